#pragma once

#include "util/Error.h"

#include <cstdint>
#include <string>

namespace kelvor {

// Errors of the language-model backend; every message begins "MLXBackend: ".
class MLXBackendError : public Error {
public:
    enum class Case {
        notImplementedYet,
        modelLoadFailed,
        unknownModelID,
        modelNotDownloaded,
        generationProducedNoOutput,
        emptyEmbeddingInput,
        imageUnreadable,
        imageTooLarge,
    };

    static MLXBackendError notImplementedYet(const std::string& name) {
        return {Case::notImplementedYet,
                "MLXBackend: " + name + " is not implemented in this tier (Tier 2.5)."};
    }
    static MLXBackendError modelLoadFailed(const std::string& name, const std::string& underlying) {
        return {Case::modelLoadFailed, "MLXBackend: failed to load model '" + name + "': " + underlying};
    }
    static MLXBackendError unknownModelID(const std::string& id) {
        return {Case::unknownModelID, "MLXBackend: model id '" + id + "' is not in SUPPORTED_MODELS"};
    }
    static MLXBackendError modelNotDownloaded(const std::string& hubID) {
        return {Case::modelNotDownloaded, "MLXBackend: model '" + hubID + "' is not downloaded"};
    }
    static MLXBackendError generationProducedNoOutput() {
        return {Case::generationProducedNoOutput, "MLXBackend: generate() produced no .chunk events"};
    }
    // A text with nothing to embed.
    static MLXBackendError emptyEmbeddingInput() {
        return {Case::emptyEmbeddingInput, "MLXBackend: cannot embed an empty text"};
    }

    // An image file to describe that does not decode.
    static MLXBackendError imageUnreadable(const std::string& path) {
        return {Case::imageUnreadable, "MLXBackend: could not decode image at " + path};
    }
    // An image above the pixel limit, refused from its header.
    static MLXBackendError imageTooLarge(std::int64_t width, std::int64_t height, std::int64_t limit) {
        return {Case::imageTooLarge, "MLXBackend: image of " + std::to_string(width) + " x " +
                                         std::to_string(height) + " pixels exceeds the limit of " +
                                         std::to_string(limit) + " pixels"};
    }

    [[nodiscard]] Case kind() const noexcept { return kind_; }

private:
    MLXBackendError(Case kind, const std::string& message) : Error(message), kind_(kind) {}
    Case kind_;
};

} // namespace kelvor
