#pragma once

#include "util/WallClock.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

namespace kelvor {

// When an event happened: a time, seconds since 1970, or ISO 8601 text.
struct EventTimestamp {
    std::variant<WallClock::TimePoint, double, std::string> value;
    friend bool operator==(const EventTimestamp&, const EventTimestamp&) = default;

    static EventTimestamp date(WallClock::TimePoint time) { return {time}; }
    static EventTimestamp unixSeconds(double seconds) { return {seconds}; }
    static EventTimestamp iso8601(std::string text) { return {std::move(text)}; }
};

// A captured event handed to the memory engine.
struct EventCreateRequest {
    std::optional<EventTimestamp> timestamp;
    std::string appName;
    std::string title;
    std::optional<std::string> category; // a raw value of AccessibilityActivityCategory
    nlohmann::json criticalData = nlohmann::json::object();
    nlohmann::json largeData = nlohmann::json::object();
    friend bool operator==(const EventCreateRequest&, const EventCreateRequest&) = default;
};

// Where screen capture queues its events: the memory service implements it.
class MemoryEventQueue {
public:
    virtual ~MemoryEventQueue() = default;
    // Validates the request and queues it in the ingestion inbox. Blocking;
    // thread-safe. Throws (an Error whose text describes the failure) when the
    // request is refused, the service is closed or the store fails.
    virtual void queueEvent(const EventCreateRequest& request) = 0;
};

} // namespace kelvor
