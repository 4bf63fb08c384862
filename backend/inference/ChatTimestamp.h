#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

// Reads the times chat messages and meetings carry as text.
struct ChatTimestamp {
    using Time = std::chrono::system_clock::time_point;

    // Accepts, after trimming, an ISO 8601 internet date-time with or without
    // fractional seconds ("Z" or a ±hh:mm offset) and the database's
    // "yyyy-MM-dd HH:mm:ss" form read in UTC. Anything else gives nothing.
    static std::optional<Time> parse(std::optional<std::string_view> text);

    // An RFC 3339 internet date-time, untrimmed: "Z" stands for "+00:00"; with
    // fractional seconds first, then without. Anything else gives nothing.
    static std::optional<Time> parseInternetDateTime(std::string_view text);
};

} // namespace kelvor
