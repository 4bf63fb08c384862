#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace kelvor {

// The canonical 44-byte header of a meeting chunk file: RIFF/WAVE, a 16-byte
// "fmt " chunk of 16-bit PCM, then "data". The writer puts provisional sizes
// in it and the final ones when it closes the file; a file whose writer died
// keeps the provisional ones.
namespace WavHeader {

inline constexpr std::size_t size = 44;

struct Layout {
    int sampleRate = 0;
    int channelCount = 0;
    std::int64_t frames = 0;
};

// The header of a file holding `dataBytes` of samples, little-endian.
std::array<std::uint8_t, size> encode(int sampleRate, int channelCount, std::uint32_t dataBytes);

// Makes a chunk file whose writer never finished it readable: its sizes are
// set from the file's length (a last partial frame is cut off). None when the
// path is not a regular file with a canonical header of ours, or holds no
// whole frame; such a file is left as it is. Never follows a link.
std::optional<Layout> repairSizes(const std::filesystem::path& path);

} // namespace WavHeader
} // namespace kelvor
