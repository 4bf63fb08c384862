#pragma once

#include <cstdint>
#include <filesystem>
#include <span>

namespace kelvor {

// One 16-bit PCM WAV file being written: the canonical 44-byte RIFF layout
// (WavHeader), samples interleaved, little-endian. The header carries
// provisional sizes until close() writes the final ones; a file left
// unfinished is made readable again by WavHeader::repairSizes. The file is created new (never over an
// existing file or through a link) with mode 0600. Not thread-safe.
class WavChunkFile {
public:
    // Throws std::system_error when the file cannot be created.
    WavChunkFile(const std::filesystem::path& path, int sampleRate, int channelCount);
    // Closes the file (sizes final) when still open; errors are dropped.
    ~WavChunkFile();
    WavChunkFile(const WavChunkFile&) = delete;
    WavChunkFile& operator=(const WavChunkFile&) = delete;

    // Appends interleaved float samples, ±1.0 being full scale, clipped to the
    // 16-bit range. Throws std::system_error on a failed write (nothing of the
    // buffer counts then).
    void write(std::span<const float> interleaved);
    // Puts what was written so far on the disk (a power cut keeps it).
    // Throws std::system_error.
    void sync();
    // Writes the final sizes and closes. Throws std::system_error.
    void close();

    [[nodiscard]] const std::filesystem::path& path() const noexcept { return path_; }

private:
    void writeHeader(std::uint32_t dataBytes);

    std::filesystem::path path_;
    int descriptor_ = -1;
    int sampleRate_;
    int channelCount_;
    std::uint32_t dataBytes_ = 0;
};

} // namespace kelvor
