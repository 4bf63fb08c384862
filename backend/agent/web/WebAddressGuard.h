#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvor {

// An IPv4 (4 bytes) or IPv6 (16 bytes) address.
using IpAddress = std::variant<std::array<std::uint8_t, 4>, std::array<std::uint8_t, 16>>;

// Keeps page fetches off the local machine and private networks. Host texts
// are normalised the way the HTTP client reads them (case, brackets, trailing
// dots, every numeric IPv4 form such as "2130706433", "0x7f.1" or "0177.0.0.1")
// before they are judged, and every address a name resolves to, and the
// address finally connected, is judged again. Stateless and thread-safe.
class WebAddressGuard {
public:
    // Addresses of a host name; empty when it does not resolve.
    using Resolver = std::function<std::vector<IpAddress>(const std::string& host)>;

    // Lower case, without brackets and trailing dots.
    static std::string normalisedHost(std::string_view host);
    // The address a host text spells, in any form the client accepts; nothing for names.
    static std::optional<IpAddress> literalAddress(std::string_view host);

    // Refused by its text alone: localhost names, ".local", and literal
    // addresses that addressBlocked refuses.
    static bool isBlockedHost(std::string_view host);
    // Loopback, unspecified, private, carrier-grade shared, link-local,
    // documentation, benchmarking, reserved, broadcast and multicast ranges;
    // IPv6 unique-local, site-local, link-local, multicast, discard; IPv4
    // addresses embedded in mapped, compatible, NAT64 and 6to4 forms are
    // judged as IPv4.
    static bool isBlockedAddress(const IpAddress& address);

    // The host passes when its text passes and it resolves only to allowed
    // addresses (a name that does not resolve is refused).
    static bool allowsHost(std::string_view host, const Resolver& resolver);

    // The system resolver (getaddrinfo).
    static std::vector<IpAddress> resolveWithSystem(const std::string& host);
};

} // namespace kelvor
