#pragma once

#include "util/WallClock.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace kelvor {

// When a captured activity happened: a point in time, seconds since the Unix
// epoch (fractions allowed), or ISO 8601 text.
class EventTimestamp {
public:
    struct UnixSeconds {
        double value = 0;
        friend bool operator==(const UnixSeconds&, const UnixSeconds&) = default;
    };
    struct Iso8601 {
        std::string text;
        friend bool operator==(const Iso8601&, const Iso8601&) = default;
    };
    using Value = std::variant<WallClock::TimePoint, UnixSeconds, Iso8601>;

    static EventTimestamp date(WallClock::TimePoint time) { return EventTimestamp(Value{time}); }
    static EventTimestamp unixSeconds(double seconds) { return EventTimestamp(Value{UnixSeconds{seconds}}); }
    static EventTimestamp iso8601(std::string text) {
        return EventTimestamp(Value{Iso8601{std::move(text)}});
    }

    [[nodiscard]] const Value& value() const noexcept { return value_; }
    friend bool operator==(const EventTimestamp&, const EventTimestamp&) = default;

private:
    explicit EventTimestamp(Value value) : value_(std::move(value)) {}
    Value value_;
};

// One captured event handed to the memory engine. The two dictionaries are
// JSON objects (null counts as empty).
struct EventCreateRequest {
    std::optional<EventTimestamp> timestamp;
    std::string appName;
    std::string title;
    std::optional<std::string> category;
    nlohmann::json criticalData = nlohmann::json::object();
    nlohmann::json largeData = nlohmann::json::object();

    friend bool operator==(const EventCreateRequest&, const EventCreateRequest&) = default;

    // Refuses a blank application name, then a blank title
    // (MemoryServiceError::invalidEventPayload); the texts themselves are kept.
    void validate() const;
};

// RFC 3339 text with or without fractional seconds ("Z" accepted); nothing otherwise.
std::optional<WallClock::TimePoint> parseEventTimestamp(std::string_view text);

// The stored form of an event time, "2024-05-06T10:00:00Z" (UTC, whole seconds);
// absent means the clock's now. Throws MemoryServiceError::invalidTimestamp for
// unreadable text (quoted as given) and for epoch seconds that name no
// representable calendar second.
std::string resolveEventTimestamp(const std::optional<EventTimestamp>& timestamp, const WallClock& clock);

} // namespace kelvor
