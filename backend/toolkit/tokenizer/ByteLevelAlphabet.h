#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelvor::toolkit {

// The reversible byte-to-character mapping of byte-level BPE: every byte
// becomes one printable code point, so a vocabulary of text tokens can spell
// any byte sequence. Printable Latin-1 bytes map to themselves, the rest to
// code points from U+0100 upwards, in byte order.
class ByteLevelAlphabet {
public:
    static const ByteLevelAlphabet& instance();

    // The UTF-8 spelling of every byte of the input, one character per byte.
    [[nodiscard]] std::string encode(std::string_view bytes) const;
    // The code point that stands for the byte.
    [[nodiscard]] char32_t codePoint(std::uint8_t byte) const noexcept { return codePoints_[byte]; }
    // The UTF-8 spelling of the byte's character (one to two bytes).
    [[nodiscard]] std::string_view spelling(std::uint8_t byte) const noexcept;
    // The byte a code point stands for, or nothing when it is not in the alphabet.
    [[nodiscard]] std::optional<std::uint8_t> byteOf(char32_t codePoint) const noexcept;
    // Appends the bytes the token spells; false (and nothing appended) when the
    // token holds a character outside the alphabet or is not valid UTF-8.
    bool decodeInto(std::string_view token, std::string& out) const;

private:
    ByteLevelAlphabet();

    std::array<char32_t, 256> codePoints_{};
    std::array<std::array<char, 2>, 256> spellings_{};
    std::array<std::uint8_t, 256> spellingLengths_{};
    // Every code point of the alphabet is below U+0144.
    std::array<std::int16_t, 0x144> bytes_{};
};

} // namespace kelvor::toolkit
