#include "inference/ThinkingStripper.h"

#include "util/Text.h"

#include <algorithm>

namespace kelvor {

ThinkingStripper::ThinkingStripper(const ModelFormat& format)
    : open_(format.thinkOpen.value_or("")), close_(format.thinkClose.value_or("")) {
    active_ = !open_.empty() && !close_.empty();
    if (active_) {
        guardLen_ = std::max(graphemeCount(open_), graphemeCount(close_)) - 1;
    }
}

std::string ThinkingStripper::feed(std::string_view piece) {
    if (!active_) {
        return std::string(piece);
    }
    buf_.append(piece);
    std::string released;
    while (true) {
        if (!inThink_) {
            const std::size_t at = buf_.find(open_);
            if (at == std::string::npos) {
                const std::size_t keepFrom = graphemeSuffixOffset(buf_, guardLen_);
                released.append(buf_, 0, keepFrom);
                buf_.erase(0, keepFrom);
                break;
            }
            released.append(buf_, 0, at);
            buf_.erase(0, at + open_.size());
            inThink_ = true;
        } else {
            const std::size_t at = buf_.find(close_);
            if (at == std::string::npos) {
                // Think text is dropped; keep only what may begin the close tag.
                if (guardLen_ > 0) {
                    buf_.erase(0, graphemeSuffixOffset(buf_, guardLen_));
                }
                break;
            }
            buf_.erase(0, at + close_.size());
            inThink_ = false;
        }
    }
    return released;
}

std::string ThinkingStripper::flush() {
    if (!active_ || inThink_) {
        buf_.clear();
        return {};
    }
    std::string rest;
    rest.swap(buf_);
    return rest;
}

} // namespace kelvor
