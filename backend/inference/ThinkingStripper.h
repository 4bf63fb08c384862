#pragma once

#include "inference/ModelFormat.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvor {

// Removes think sections from streamed text. Outside a section the last
// guardLen characters are held back (they may be the start of a tag), so the
// visible text lags the model by at most that many characters until the next
// piece or the flush. One stripper serves one generation.
class ThinkingStripper {
public:
    explicit ThinkingStripper(const ModelFormat& format);

    // The visible text this piece releases (possibly empty).
    std::string feed(std::string_view piece);

    // At the end of the stream: the visible text still held. Text inside an
    // unclosed think section is dropped.
    std::string flush();

    bool isActive() const noexcept { return active_; }
    bool isInThink() const noexcept { return inThink_; }
    std::size_t guardLength() const noexcept { return guardLen_; }

private:
    std::string open_;
    std::string close_;
    std::size_t guardLen_ = 0;
    std::string buf_;
    bool active_ = false;
    bool inThink_ = false;
};

} // namespace kelvor
