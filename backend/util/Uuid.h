#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor {

// A 128-bit universally unique identifier.
class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    explicit Uuid(const Bytes& bytes) noexcept : bytes_(bytes) {}

    // A version 4 identifier made from 16 random bytes (the version and
    // variant bits are set here). platform/random's randomUuid() supplies them.
    static Uuid fromRandomBytes(Bytes bytes) noexcept;

    // Reads the canonical 8-4-4-4-12 hexadecimal form, either letter case.
    static std::optional<Uuid> parse(std::string_view text) noexcept;

    static bool isCanonical(std::string_view text) noexcept { return parse(text).has_value(); }

    const Bytes& bytes() const noexcept { return bytes_; }

    // Canonical text, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F" or its lower-case form.
    std::string upperText() const;
    std::string lowerText() const;

    bool operator==(const Uuid&) const = default;
    auto operator<=>(const Uuid&) const = default;

private:
    Bytes bytes_;
};

} // namespace kelvor
