#include "meetings/capture/WavChunkFile.h"

#include "memory/meetings/WavHeader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace kelvor {

namespace {

constexpr std::size_t headerSize = WavHeader::size;

void put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

std::system_error systemError(const char* what) {
    return {errno, std::generic_category(), what};
}

void writeAll(int descriptor, const std::uint8_t* data, std::size_t size, off_t offset) {
    while (size > 0) {
        const ssize_t written = ::pwrite(descriptor, data, size, offset);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw systemError("cannot write a meeting chunk");
        }
        data += written;
        size -= static_cast<std::size_t>(written);
        offset += written;
    }
}

std::int16_t toSample(float value) {
    const float scaled = std::nearbyint(value * 32768.0f);
    return static_cast<std::int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

} // namespace

WavChunkFile::WavChunkFile(const std::filesystem::path& path, int sampleRate, int channelCount)
    : path_(path), sampleRate_(sampleRate), channelCount_(channelCount) {
    descriptor_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor_ < 0) {
        throw systemError("cannot create a meeting chunk");
    }
    try {
        writeHeader(0);
    } catch (...) {
        ::close(descriptor_);
        descriptor_ = -1;
        throw;
    }
}

WavChunkFile::~WavChunkFile() {
    try {
        close();
    } catch (const std::system_error&) {
        // Nothing more to do for a file that cannot be finished.
    }
}

void WavChunkFile::writeHeader(std::uint32_t dataBytes) {
    const auto header = WavHeader::encode(sampleRate_, channelCount_, dataBytes);
    writeAll(descriptor_, header.data(), header.size(), 0);
}

void WavChunkFile::write(std::span<const float> interleaved) {
    const auto channels = static_cast<std::size_t>(channelCount_);
    const std::size_t count = interleaved.size() / channels * channels;
    std::vector<std::uint8_t> bytes(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        put16(&bytes[2 * i], static_cast<std::uint16_t>(toSample(interleaved[i])));
    }
    writeAll(descriptor_, bytes.data(), bytes.size(), static_cast<off_t>(headerSize + dataBytes_));
    dataBytes_ += static_cast<std::uint32_t>(bytes.size());
}

void WavChunkFile::sync() {
    if (descriptor_ >= 0 && ::fdatasync(descriptor_) != 0) {
        throw systemError("cannot flush a meeting chunk");
    }
}

void WavChunkFile::close() {
    if (descriptor_ < 0) {
        return;
    }
    const int descriptor = descriptor_;
    try {
        writeHeader(dataBytes_);
    } catch (...) {
        ::close(descriptor);
        descriptor_ = -1;
        throw;
    }
    descriptor_ = -1;
    if (::close(descriptor) != 0) {
        throw systemError("cannot close a meeting chunk");
    }
}

} // namespace kelvor
