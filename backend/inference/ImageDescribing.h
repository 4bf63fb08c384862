#pragma once

#include "platform/imaging/ImageFrame.h"
#include "runtime/Clock.h"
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
    // backend's error, or CancelledError when `stop` fires. `modelTime`, when
    // given, bounds the model's work once it holds the inference lock: when it
    // is spent the model stops (between the tower's blocks or between
    // generated tokens) and the text generated so far is the description,
    // empty when none was.
    virtual std::string describeImage(const std::filesystem::path& imageFile, const std::string& prompt,
                                      std::int64_t maxTokens, std::optional<InferencePriority> priority,
                                      std::stop_token stop, std::optional<Clock::Duration> modelTime) = 0;

    // The same for an image its caller has decoded already (its RGB pixels),
    // so that a caller that also reads the image's text decodes it once.
    virtual std::string describeImage(const ImageFrame& image, const std::string& prompt,
                                      std::int64_t maxTokens, std::optional<InferencePriority> priority,
                                      std::stop_token stop, std::optional<Clock::Duration> modelTime) = 0;
};

} // namespace kelvor
