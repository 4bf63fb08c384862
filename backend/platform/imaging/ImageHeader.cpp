#include "platform/imaging/ImageHeader.h"

#include "platform/imaging/ByteSource.h"
#include "platform/imaging/FormatReaders.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace kelvor {

namespace {

using imaging::ByteSource;
using imaging::gifFirstDescriptor;
using imaging::heifSize;
using imaging::isHeif;
using imaging::MemorySource;

// Block walks (JPEG segments) give up after this many steps.
constexpr int maximumSteps = 1 << 16;

std::uint32_t bigEndian(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value = (value << 8) | p[i];
    }
    return value;
}

std::uint32_t littleEndian(const std::uint8_t* p, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) {
        value = (value << 8) | p[i];
    }
    return value;
}

std::optional<ImageSize> sized(std::int64_t width, std::int64_t height) {
    if (width <= 0 || height <= 0) {
        return std::nullopt;
    }
    return ImageSize{width, height};
}

std::optional<ImageSize> pngSize(ByteSource& source) {
    std::array<std::uint8_t, 24> b{};
    if (!source.read(0, b) || std::string_view(reinterpret_cast<const char*>(b.data() + 12), 4) != "IHDR") {
        return std::nullopt;
    }
    return sized(bigEndian(b.data() + 16, 4), bigEndian(b.data() + 20, 4));
}

std::optional<ImageSize> jpegSize(ByteSource& source) {
    std::uint64_t offset = 2; // after SOI
    for (int step = 0; step < maximumSteps; ++step) {
        std::array<std::uint8_t, 2> marker{};
        if (!source.read(offset, marker) || marker[0] != 0xFF) {
            return std::nullopt;
        }
        if (marker[1] == 0xFF) { // fill byte
            ++offset;
            continue;
        }
        offset += 2;
        const std::uint8_t code = marker[1];
        if (code == 0x01 || (code >= 0xD0 && code <= 0xD7)) { // no length
            continue;
        }
        if (code == 0xD9 || code == 0xDA) { // end of image, or scan data before any frame header
            return std::nullopt;
        }
        std::array<std::uint8_t, 7> segment{};
        if (!source.read(offset, std::span(segment).first(2))) {
            return std::nullopt;
        }
        const std::uint32_t length = bigEndian(segment.data(), 2);
        if (length < 2) {
            return std::nullopt;
        }
        const bool frameHeader = code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
        if (frameHeader) {
            if (length < 7 || !source.read(offset, segment)) {
                return std::nullopt;
            }
            return sized(bigEndian(segment.data() + 5, 2), bigEndian(segment.data() + 3, 2));
        }
        offset += length;
    }
    return std::nullopt;
}

std::optional<ImageSize> gifSize(ByteSource& source) {
    const auto descriptor = gifFirstDescriptor(source); // the first frame: the one that is decoded
    std::array<std::uint8_t, 9> bytes{};
    if (!descriptor || !source.read(*descriptor + 1, bytes)) {
        return std::nullopt;
    }
    return sized(littleEndian(bytes.data() + 4, 2), littleEndian(bytes.data() + 6, 2));
}

std::optional<ImageSize> bmpSize(ByteSource& source) {
    std::array<std::uint8_t, 26> b{};
    if (!source.read(0, b)) {
        return std::nullopt;
    }
    const std::uint32_t headerSize = littleEndian(b.data() + 14, 4);
    if (headerSize == 12) { // the old core header: 16-bit sizes
        return sized(littleEndian(b.data() + 18, 2), littleEndian(b.data() + 20, 2));
    }
    if (headerSize < 40) {
        return std::nullopt;
    }
    const auto width = static_cast<std::int32_t>(littleEndian(b.data() + 18, 4));
    const auto height = static_cast<std::int32_t>(littleEndian(b.data() + 22, 4));
    // A negative height marks rows stored top to bottom.
    return sized(width, height == INT32_MIN ? 0 : std::abs(static_cast<std::int64_t>(height)));
}

std::optional<ImageSize> tiffSize(ByteSource& source) {
    std::array<std::uint8_t, 8> b{};
    if (!source.read(0, b)) {
        return std::nullopt;
    }
    const bool little = b[0] == 'I';
    auto number = [little](const std::uint8_t* p, int bytes) {
        return little ? littleEndian(p, bytes) : bigEndian(p, bytes);
    };
    if (number(b.data() + 2, 2) != 42) {
        return std::nullopt;
    }
    const std::uint64_t directory = number(b.data() + 4, 4);
    std::array<std::uint8_t, 2> countBytes{};
    if (!source.read(directory, countBytes)) {
        return std::nullopt;
    }
    const std::uint32_t count = number(countBytes.data(), 2);
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(count) * 12);
    if (!source.read(directory + 2, entries)) {
        return std::nullopt;
    }
    std::int64_t width = 0;
    std::int64_t height = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = entries.data() + static_cast<std::size_t>(i) * 12;
        const std::uint32_t tag = number(entry, 2);
        const std::uint32_t type = number(entry + 2, 2);
        if (tag != 256 && tag != 257) {
            continue;
        }
        std::int64_t value = 0;
        if (type == 3) { // SHORT, left-justified in the value field
            value = number(entry + 8, 2);
        } else if (type == 4) { // LONG
            value = number(entry + 8, 4);
        } else {
            return std::nullopt;
        }
        (tag == 256 ? width : height) = value;
    }
    return sized(width, height);
}

std::optional<ImageSize> webpSize(ByteSource& source) {
    std::array<std::uint8_t, 30> b{};
    if (!source.read(0, b)) {
        return std::nullopt;
    }
    const std::string_view chunk(reinterpret_cast<const char*>(b.data() + 12), 4);
    const std::uint8_t* data = b.data() + 20;
    if (chunk == "VP8 ") { // lossy: a key frame's start code, then 14-bit sizes
        if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) {
            return std::nullopt;
        }
        return sized(littleEndian(data + 6, 2) & 0x3FFF, littleEndian(data + 8, 2) & 0x3FFF);
    }
    if (chunk == "VP8L") { // lossless: a signature byte, then 14-bit sizes less one
        if (data[0] != 0x2F) {
            return std::nullopt;
        }
        const std::uint32_t bits = littleEndian(data + 1, 4);
        return sized((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (chunk == "VP8X") { // extended: the canvas size, 24 bits less one
        return sized(littleEndian(data + 4, 3) + 1, littleEndian(data + 7, 3) + 1);
    }
    return std::nullopt;
}

// PNM headers are text: a magic number, then whitespace-separated numbers with
// "#" comments; PAM (P7) has "WIDTH" and "HEIGHT" lines instead.
std::optional<ImageSize> pnmSize(ByteSource& source, char kind) {
    std::vector<std::uint8_t> head(4096);
    std::size_t available = head.size();
    while (available > 0 && !source.read(0, std::span(head).first(available))) {
        available = available > 64 ? available / 2 : available - 1;
    }
    const std::string_view text(reinterpret_cast<const char*>(head.data()), available);
    std::vector<std::int64_t> numbers;
    std::string_view::size_type at = 2;
    std::string_view lastWord;
    std::int64_t width = 0;
    std::int64_t height = 0;
    while (at < text.size() && numbers.size() < 2) {
        const char c = text[at];
        if (c == '#') {
            at = text.find('\n', at);
            continue;
        }
        if (std::isspace(static_cast<unsigned char>(c)) != 0) {
            ++at;
            continue;
        }
        const auto end = std::min(text.find_first_of(" \t\r\n#", at), text.size());
        const std::string_view word = text.substr(at, end - at);
        at = end;
        if (end == text.size()) {
            break; // a word cut by the end of what was read
        }
        if (kind == '7') {
            if (word == "ENDHDR") {
                break;
            }
            if ((lastWord == "WIDTH" || lastWord == "HEIGHT") && word.size() <= 9 &&
                std::all_of(word.begin(), word.end(), [](char d) { return d >= '0' && d <= '9'; })) {
                (lastWord == "WIDTH" ? width : height) = std::stoll(std::string(word));
            }
            lastWord = word;
            continue;
        }
        if (word.empty() || word.size() > 9 ||
            !std::all_of(word.begin(), word.end(), [](char d) { return d >= '0' && d <= '9'; })) {
            return std::nullopt;
        }
        numbers.push_back(std::stoll(std::string(word)));
    }
    if (kind == '7') {
        return sized(width, height);
    }
    if (numbers.size() < 2) {
        return std::nullopt;
    }
    return sized(numbers[0], numbers[1]);
}

std::optional<ImageHeader> withFormat(ImageFormat format, std::optional<ImageSize> size) {
    if (!size) {
        return std::nullopt;
    }
    return ImageHeader{format, *size};
}

std::optional<ImageHeader> readHeader(ByteSource& source) {
    std::array<std::uint8_t, 32> head{};
    const std::size_t available = std::min<std::uint64_t>(source.size(), head.size());
    if (available < 2 || !source.read(0, std::span(head).first(available))) {
        return std::nullopt;
    }
    const auto starts = [&](std::string_view prefix) {
        return prefix.size() <= available && std::memcmp(head.data(), prefix.data(), prefix.size()) == 0;
    };
    if (starts("\x89PNG\r\n\x1a\n")) {
        return withFormat(ImageFormat::png, pngSize(source));
    }
    if (head[0] == 0xFF && head[1] == 0xD8) {
        return withFormat(ImageFormat::jpeg, jpegSize(source));
    }
    if (starts("GIF87a") || starts("GIF89a")) {
        return withFormat(ImageFormat::gif, gifSize(source));
    }
    if (starts(std::string_view("II*\0", 4)) || starts(std::string_view("MM\0*", 4))) {
        return withFormat(ImageFormat::tiff, tiffSize(source));
    }
    if (starts("RIFF") && available >= 12 && std::memcmp(head.data() + 8, "WEBP", 4) == 0) {
        return withFormat(ImageFormat::webp, webpSize(source));
    }
    if (starts("BM")) {
        return withFormat(ImageFormat::bmp, bmpSize(source));
    }
    if (head[0] == 'P' && head[1] >= '1' && head[1] <= '7') {
        return withFormat(ImageFormat::pnm, pnmSize(source, static_cast<char>(head[1])));
    }
    if (isHeif(std::span(head).first(available))) {
        return withFormat(ImageFormat::heif, heifSize(source));
    }
    return std::nullopt;
}

} // namespace

std::optional<ImageHeader> readImageHeader(const std::filesystem::path& file) {
    const std::unique_ptr<imaging::ByteSource> source = imaging::openFileSource(file);
    return source ? readHeader(*source) : std::nullopt;
}

std::optional<ImageHeader> readImageHeader(std::span<const std::uint8_t> bytes) {
    MemorySource source(bytes);
    return readHeader(source);
}

std::optional<ImageSize> readImageSize(const std::filesystem::path& file) {
    const auto header = readImageHeader(file);
    return header ? std::optional(header->size) : std::nullopt;
}

std::optional<ImageSize> readImageSize(std::span<const std::uint8_t> bytes) {
    const auto header = readImageHeader(bytes);
    return header ? std::optional(header->size) : std::nullopt;
}

} // namespace kelvor
