#include "agent/web/WebAddressGuard.h"

#include "util/Text.h"

#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

namespace kelvor {

namespace {

using V4 = std::array<std::uint8_t, 4>;
using V6 = std::array<std::uint8_t, 16>;

struct Range4 {
    V4 base;
    int bits;
};

bool inRange(const V4& a, const Range4& r) {
    const std::uint32_t address =
        (std::uint32_t{a[0]} << 24) | (std::uint32_t{a[1]} << 16) | (std::uint32_t{a[2]} << 8) | a[3];
    const std::uint32_t base = (std::uint32_t{r.base[0]} << 24) | (std::uint32_t{r.base[1]} << 16) |
                               (std::uint32_t{r.base[2]} << 8) | r.base[3];
    const std::uint32_t mask = r.bits == 0 ? 0 : ~std::uint32_t{0} << (32 - r.bits);
    return (address & mask) == (base & mask);
}

bool blocked4(const V4& a) {
    static const Range4 ranges[] = {
        {{0, 0, 0, 0}, 8},      {{10, 0, 0, 0}, 8},     {{100, 64, 0, 0}, 10}, {{127, 0, 0, 0}, 8},
        {{169, 254, 0, 0}, 16}, {{172, 16, 0, 0}, 12},  {{192, 0, 0, 0}, 24},  {{192, 0, 2, 0}, 24},
        {{192, 88, 99, 0}, 24}, {{192, 168, 0, 0}, 16}, {{198, 18, 0, 0}, 15}, {{198, 51, 100, 0}, 24},
        {{203, 0, 113, 0}, 24}, {{224, 0, 0, 0}, 4},    {{240, 0, 0, 0}, 4},
    };
    for (const Range4& range : ranges) {
        if (inRange(a, range)) {
            return true;
        }
    }
    return false;
}

bool startsWith(const V6& a, std::initializer_list<std::uint8_t> prefix) {
    std::size_t i = 0;
    for (const std::uint8_t byte : prefix) {
        if (a[i++] != byte) {
            return false;
        }
    }
    return true;
}

V4 embedded(const V6& a, std::size_t at) {
    return V4{a[at], a[at + 1], a[at + 2], a[at + 3]};
}

bool blocked6(const V6& a) {
    const bool firstTenZero = std::all_of(a.begin(), a.begin() + 10, [](std::uint8_t b) { return b == 0; });
    if (firstTenZero && a[10] == 0xff && a[11] == 0xff) {
        return blocked4(embedded(a, 12)); // IPv4-mapped
    }
    if (firstTenZero && a[10] == 0 && a[11] == 0) {
        return true; // unspecified, loopback and the deprecated IPv4-compatible forms
    }
    if (startsWith(a, {0x00, 0x64, 0xff, 0x9b})) {
        return true; // NAT64, well-known and local-use prefixes: they reach IPv4 through a gateway
    }
    if (startsWith(a, {0x01, 0x00, 0, 0, 0, 0, 0, 0})) {
        return true; // discard-only
    }
    if (startsWith(a, {0x20, 0x02})) {
        return blocked4(embedded(a, 2)); // 6to4
    }
    if (startsWith(a, {0x20, 0x01, 0x00, 0x00}) || startsWith(a, {0x20, 0x01, 0x0d, 0xb8})) {
        return true; // Teredo, documentation
    }
    if ((a[0] & 0xfe) == 0xfc) {
        return true; // unique local
    }
    if (a[0] == 0xfe && (a[1] & 0x80) == 0x80) {
        return true; // link-local and site-local
    }
    return a[0] == 0xff; // multicast
}

} // namespace

std::string WebAddressGuard::normalisedHost(std::string_view host) {
    std::string text = lowercased(host);
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
        text = text.substr(1, text.size() - 2);
    }
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

std::optional<IpAddress> WebAddressGuard::literalAddress(std::string_view host) {
    const std::string text = normalisedHost(host);
    if (text.empty() || text.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    V6 v6{};
    if (inet_pton(AF_INET6, text.c_str(), v6.data()) == 1) {
        return v6;
    }
    // inet_aton reads every form the classic resolver does: dotted quads,
    // fewer parts ("127.1"), and decimal, octal and hexadecimal parts.
    in_addr v4{};
    if (inet_aton(text.c_str(), &v4) != 0) {
        V4 bytes{};
        std::memcpy(bytes.data(), &v4.s_addr, 4);
        return bytes;
    }
    return std::nullopt;
}

bool WebAddressGuard::isBlockedAddress(const IpAddress& address) {
    if (const auto* v4 = std::get_if<V4>(&address)) {
        return blocked4(*v4);
    }
    return blocked6(std::get<V6>(address));
}

bool WebAddressGuard::isBlockedHost(std::string_view host) {
    const std::string text = normalisedHost(host);
    if (text.empty() || text == "localhost" || text.ends_with(".localhost") || text.ends_with(".local")) {
        return true;
    }
    if (const auto address = literalAddress(text)) {
        return isBlockedAddress(*address);
    }
    return false;
}

bool WebAddressGuard::allowsHost(std::string_view host, const Resolver& resolver) {
    if (isBlockedHost(host)) {
        return false;
    }
    const std::string text = normalisedHost(host);
    if (literalAddress(text)) {
        return true;
    }
    const std::vector<IpAddress> addresses = resolver(text);
    if (addresses.empty()) {
        return false;
    }
    return std::none_of(addresses.begin(), addresses.end(),
                        [](const IpAddress& a) { return isBlockedAddress(a); });
}

std::vector<IpAddress> WebAddressGuard::resolveWithSystem(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) {
        return {};
    }
    std::vector<IpAddress> addresses;
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET) {
            V4 bytes{};
            std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in*>(entry->ai_addr)->sin_addr, 4);
            addresses.emplace_back(bytes);
        } else if (entry->ai_family == AF_INET6) {
            V6 bytes{};
            std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6*>(entry->ai_addr)->sin6_addr, 16);
            addresses.emplace_back(bytes);
        }
    }
    freeaddrinfo(found);
    return addresses;
}

} // namespace kelvor
