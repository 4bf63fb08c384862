#pragma once

#include "toolkit/tokenizer/TokenId.h"

#include <nlohmann/json.hpp>
#include <vector>

namespace kelvor::toolkit {

// Adds a model's special tokens around an encoded sequence (for example a
// closing end-of-text marker for an embedding model).
class PostProcessor {
public:
    PostProcessor() = default;
    // Reads the "post_processor" member of tokenizer.json (null for none).
    // Throws TokenizerError for malformed or unsupported post-processors.
    static PostProcessor fromJson(const nlohmann::json& config);

    // The ids of a single sequence with the special tokens added.
    [[nodiscard]] std::vector<TokenId> apply(std::vector<TokenId> ids) const;

private:
    // One template: a list of pieces, each either the sequence itself or
    // fixed special-token ids.
    struct Piece {
        bool sequence = false;
        std::vector<TokenId> ids;
    };
    using Template = std::vector<Piece>;

    static void collect(const nlohmann::json& config, int depth, std::vector<Template>& templates);
    static Template templateFrom(const nlohmann::json& config);
    static Template wrapperFrom(const nlohmann::json& config, const char* type);

    std::vector<Template> templates_;
};

} // namespace kelvor::toolkit
