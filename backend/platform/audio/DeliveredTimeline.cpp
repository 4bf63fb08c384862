#include "platform/audio/DeliveredTimeline.h"

#include <algorithm>

namespace kelvor {

std::int64_t DeliveredTimeline::place(TimePoint now, std::int64_t arrived, bool takenUp) {
    std::int64_t silence = 0;
    if (!origin_) {
        // The timeline begins with the first audio heard.
        origin_ = now - std::chrono::duration_cast<TimePoint::duration>(
                            std::chrono::duration<double>(static_cast<double>(arrived) / sampleRate_));
    } else if (takenUp) {
        const auto expected =
            static_cast<std::int64_t>(std::chrono::duration<double>(now - *origin_).count() * sampleRate_);
        silence = std::max<std::int64_t>(expected - frames_ - arrived, 0);
    }
    frames_ += silence + arrived;
    return silence;
}

} // namespace kelvor
