#include "toolkit/tokenizer/ByteLevelAlphabet.h"

namespace kelvor::toolkit {

namespace {

bool mapsToItself(unsigned byte) {
    return (byte >= 0x21 && byte <= 0x7E) || (byte >= 0xA1 && byte <= 0xAC) || (byte >= 0xAE && byte <= 0xFF);
}

} // namespace

const ByteLevelAlphabet& ByteLevelAlphabet::instance() {
    static const ByteLevelAlphabet alphabet;
    return alphabet;
}

ByteLevelAlphabet::ByteLevelAlphabet() {
    bytes_.fill(-1);
    char32_t next = 0x100;
    for (unsigned byte = 0; byte < 256; ++byte) {
        const char32_t cp = mapsToItself(byte) ? static_cast<char32_t>(byte) : next++;
        codePoints_[byte] = cp;
        bytes_[cp] = static_cast<std::int16_t>(byte);
        if (cp < 0x80) {
            spellings_[byte] = {static_cast<char>(cp), 0};
            spellingLengths_[byte] = 1;
        } else {
            spellings_[byte] = {static_cast<char>(0xC0 | (cp >> 6)), static_cast<char>(0x80 | (cp & 0x3F))};
            spellingLengths_[byte] = 2;
        }
    }
}

std::string_view ByteLevelAlphabet::spelling(std::uint8_t byte) const noexcept {
    return {spellings_[byte].data(), spellingLengths_[byte]};
}

std::string ByteLevelAlphabet::encode(std::string_view bytes) const {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        out.append(spelling(static_cast<std::uint8_t>(c)));
    }
    return out;
}

std::optional<std::uint8_t> ByteLevelAlphabet::byteOf(char32_t codePoint) const noexcept {
    if (codePoint >= bytes_.size() || bytes_[codePoint] < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint8_t>(bytes_[codePoint]);
}

bool ByteLevelAlphabet::decodeInto(std::string_view token, std::string& out) const {
    const std::size_t start = out.size();
    std::size_t i = 0;
    while (i < token.size()) {
        const auto b0 = static_cast<std::uint8_t>(token[i]);
        char32_t cp = 0;
        if (b0 < 0x80) {
            cp = b0;
            i += 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF && i + 1 < token.size() &&
                   (static_cast<std::uint8_t>(token[i + 1]) & 0xC0) == 0x80) {
            cp = (static_cast<char32_t>(b0 & 0x1F) << 6) | (static_cast<std::uint8_t>(token[i + 1]) & 0x3F);
            i += 2;
        } else {
            // Every character of the alphabet takes at most two bytes.
            out.resize(start);
            return false;
        }
        const auto byte = byteOf(cp);
        if (!byte) {
            out.resize(start);
            return false;
        }
        out.push_back(static_cast<char>(*byte));
    }
    return true;
}

} // namespace kelvor::toolkit
