#include "chat/components/AnimationClock.h"

#include <chrono>

namespace kelvor::app::AnimationClock {
namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds.
constexpr double referenceDate = 978'307'200.0;

std::optional<double>& frozen() {
    static std::optional<double> seconds;
    return seconds;
}

} // namespace

double now() {
    if (frozen()) {
        return *frozen();
    }
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    return std::chrono::duration<double>(sinceEpoch).count() - referenceDate;
}

void freezeAt(std::optional<double> seconds) {
    frozen() = seconds;
}

} // namespace kelvor::app::AnimationClock
