#include "memory/EventQueueing.h"

#include "inference/ChatTimestamp.h"
#include "memory/MemoryServiceError.h"
#include "store/Timestamps.h"
#include "util/Text.h"

#include <chrono>
#include <cmath>
#include <fmt/format.h>

namespace kelvor {

namespace {

using namespace std::chrono;

// Years 0001 to 9999: what the four-digit stored form can hold.
constexpr double earliestSeconds = -62135596800.0; // 0001-01-01T00:00:00Z
constexpr double latestSeconds = 253402300799.0;   // 9999-12-31T23:59:59Z

WallClock::TimePoint fromUnixSeconds(double value) {
    const double whole = std::floor(value);
    if (!std::isfinite(whole) || whole < earliestSeconds || whole > latestSeconds) {
        throw MemoryServiceError::invalidTimestamp(fmt::format("{}", value));
    }
    return WallClock::TimePoint{sys_seconds{seconds{static_cast<seconds::rep>(whole)}}};
}

} // namespace

void EventCreateRequest::validate() const {
    if (trimmedView(appName).empty()) {
        throw MemoryServiceError::invalidEventPayload("app_name must not be empty");
    }
    if (trimmedView(title).empty()) {
        throw MemoryServiceError::invalidEventPayload("title must not be empty");
    }
}

std::optional<WallClock::TimePoint> parseEventTimestamp(std::string_view text) {
    return ChatTimestamp::parseInternetDateTime(text);
}

std::string resolveEventTimestamp(const std::optional<EventTimestamp>& timestamp, const WallClock& clock) {
    if (!timestamp) {
        return isoTimestamp(clock.now());
    }
    const auto& value = timestamp->value();
    if (const auto* time = std::get_if<WallClock::TimePoint>(&value)) {
        return isoTimestamp(*time);
    }
    if (const auto* epoch = std::get_if<EventTimestamp::UnixSeconds>(&value)) {
        return isoTimestamp(fromUnixSeconds(epoch->value));
    }
    const auto& text = std::get<EventTimestamp::Iso8601>(value).text;
    const auto parsed = parseEventTimestamp(text);
    if (!parsed) {
        throw MemoryServiceError::invalidTimestamp(text);
    }
    return isoTimestamp(*parsed);
}

} // namespace kelvor
