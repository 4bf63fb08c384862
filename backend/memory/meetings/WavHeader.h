#pragma once

#include "toolkit/audio/AudioFile.h"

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

// Whether chunk files are written at this rate and channel count: the
// common rates up to 48 kHz, one or two channels. The writers record in
// nothing else (chunkFormatOf), and a header that claims another is none of
// ours.
bool isChunkFormat(int sampleRate, int channelCount);
// The format to record a device of `sampleRate` and `channelCount` in: its own
// when it is a chunk format, else 48 kHz and at most two channels (the sound
// server converts).
struct Format {
    int sampleRate = 0;
    int channelCount = 0;
};
Format chunkFormatOf(int sampleRate, int channelCount);

// The longest chunk a writer makes is a few buffers past its nominal length
// (30 s); one that claims more is none of ours.
inline constexpr std::int64_t maxChunkMS = toolkit::maxRecordedMS;

// Makes a chunk file whose writer never finished it readable again: its
// sizes are set from the file's length (a last partial frame is cut off).
// Only a regular file of one link (never a link, a FIFO, or a file also
// named elsewhere) with a canonical header of ours in a chunk format is
// touched. Never throws.
struct Repair {
    enum class Outcome {
        repaired, // `layout` holds what it now says
        noAudio,  // ours, provably without a whole frame (or without even a header): may go
        notOurs,  // not a chunk file of ours, or gone: left alone
        failed,   // could not be read or written now (no descriptor, I/O): left for a later try
    };
    Outcome outcome = Outcome::failed;
    Layout layout;
};
Repair repair(const std::filesystem::path& path);

} // namespace WavHeader
} // namespace kelvor
