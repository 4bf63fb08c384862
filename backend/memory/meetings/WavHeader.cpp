#include "memory/meetings/WavHeader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelvor::WavHeader {

namespace {

void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>((value >> (8 * i)) & 0xFF);
    }
}

std::uint16_t get16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

std::uint32_t get32(const std::uint8_t* at) {
    return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Closes the descriptor however the repair ends.
class Descriptor {
public:
    explicit Descriptor(int value) : value_(value) {}
    ~Descriptor() {
        if (value_ >= 0) {
            ::close(value_);
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    [[nodiscard]] int get() const noexcept { return value_; }

private:
    int value_;
};

} // namespace

std::array<std::uint8_t, size> encode(int sampleRate, int channelCount, std::uint32_t dataBytes) {
    std::array<std::uint8_t, size> header{};
    const auto channels = static_cast<std::uint16_t>(channelCount);
    const auto rate = static_cast<std::uint32_t>(sampleRate);
    std::memcpy(header.data(), "RIFF", 4);
    put32(&header[4], static_cast<std::uint32_t>(size - 8) + dataBytes);
    std::memcpy(&header[8], "WAVE", 4);
    std::memcpy(&header[12], "fmt ", 4);
    put32(&header[16], 16);
    put16(&header[20], 1);
    put16(&header[22], channels);
    put32(&header[24], rate);
    put32(&header[28], rate * channels * 2);
    put16(&header[32], static_cast<std::uint16_t>(channels * 2));
    put16(&header[34], 16);
    std::memcpy(&header[36], "data", 4);
    put32(&header[40], dataBytes);
    return header;
}

bool isChunkFormat(int sampleRate, int channelCount) {
    return toolkit::isRecordedFormat(sampleRate, channelCount);
}

Format chunkFormatOf(int sampleRate, int channelCount) {
    const int channels = std::clamp(channelCount, 1, 2);
    return {isChunkFormat(sampleRate, channels) ? sampleRate : 48000, channels};
}

Repair repair(const std::filesystem::path& path) {
    using Outcome = Repair::Outcome;
    // Non-blocking: a FIFO put in a chunk's place must not hold the start up.
    const Descriptor file(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (file.get() < 0) {
        // Gone, or a link: nothing of ours to repair. Anything else may pass.
        return {errno == ENOENT || errno == ELOOP ? Outcome::notOurs : Outcome::failed, {}};
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return {Outcome::failed, {}};
    }
    if (!S_ISREG(status.st_mode) || status.st_nlink != 1) {
        return {Outcome::notOurs, {}};
    }
    const std::uint64_t length = static_cast<std::uint64_t>(status.st_size);
    if (length < size) {
        return {Outcome::noAudio, {}}; // cut off before its header was whole
    }
    std::array<std::uint8_t, size> header{};
    if (::pread(file.get(), header.data(), header.size(), 0) != static_cast<ssize_t>(header.size())) {
        return {Outcome::failed, {}};
    }
    const int channels = get16(&header[22]);
    const auto rate = static_cast<int>(get32(&header[24]));
    const bool canonical = std::memcmp(header.data(), "RIFF", 4) == 0 &&
                           std::memcmp(&header[8], "WAVE", 4) == 0 &&
                           std::memcmp(&header[12], "fmt ", 4) == 0 && get32(&header[16]) == 16 &&
                           get16(&header[20]) == 1 && get16(&header[34]) == 16 &&
                           std::memcmp(&header[36], "data", 4) == 0 && isChunkFormat(rate, channels) &&
                           get32(&header[28]) == static_cast<std::uint32_t>(rate * channels * 2) &&
                           get16(&header[32]) == channels * 2;
    if (!canonical) {
        return {Outcome::notOurs, {}};
    }
    const auto frameBytes = static_cast<std::uint64_t>(channels) * 2;
    const std::uint64_t dataBytes = (length - size) / frameBytes * frameBytes;
    if (dataBytes == 0) {
        return {Outcome::noAudio, {}};
    }
    const auto frames = static_cast<std::int64_t>(dataBytes / frameBytes);
    if (frames > maxChunkMS * rate / 1000) {
        return {Outcome::notOurs, {}};
    }
    if (size + dataBytes < length && ::ftruncate(file.get(), static_cast<off_t>(size + dataBytes)) != 0) {
        return {Outcome::failed, {}};
    }
    const auto fixed = encode(rate, channels, static_cast<std::uint32_t>(dataBytes));
    if (::pwrite(file.get(), fixed.data(), fixed.size(), 0) != static_cast<ssize_t>(fixed.size()) ||
        ::fsync(file.get()) != 0) {
        return {Outcome::failed, {}};
    }
    return {Outcome::repaired, Layout{rate, channels, frames}};
}

} // namespace kelvor::WavHeader
