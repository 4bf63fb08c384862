#pragma once

#include "platform/imaging/ImageFrame.h"
#include "runtime/InferencePriority.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>

namespace kelvor {

// Text from an image with the vision-language model.
class ImageDescribing {
public:
    virtual ~ImageDescribing() = default;

    // An absent priority means the task's currentInferencePriority. Throws the
    // backend's error, or CancelledError when `stop` fires.
    virtual std::string describeImage(const std::filesystem::path& imageFile, const std::string& prompt,
                                      std::int64_t maxTokens, std::optional<InferencePriority> priority,
                                      std::stop_token stop) = 0;

    // The same for an image its caller has decoded already (its RGB pixels),
    // so that a caller that also reads the image's text decodes it once.
    virtual std::string describeImage(const ImageFrame& image, const std::string& prompt,
                                      std::int64_t maxTokens, std::optional<InferencePriority> priority,
                                      std::stop_token stop) = 0;
};

} // namespace kelvor
