#include "meetings/diarization/DiarizationTracks.h"

#include "platform/paths/AppDirectories.h"
#include "runtime/Log.h"
#include "toolkit/audio/AudioFile.h"
#include "util/Uuid.h"

#include <bit>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace kelvor {

namespace fs = std::filesystem;

static_assert(std::endian::native == std::endian::little,
              "tracks are written as native little-endian floats");

namespace {

fs::filesystem_error fileError(const std::string& what, const fs::path& path) {
    return fs::filesystem_error(what, path, std::error_code(errno, std::generic_category()));
}

// Writes everything or throws.
void writeAll(int fd, const void* data, std::size_t bytes, const fs::path& path) {
    const auto* cursor = static_cast<const char*>(data);
    while (bytes > 0) {
        const ssize_t written = ::write(fd, cursor, bytes);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            throw fileError("cannot write the diarization track", path);
        }
        cursor += written;
        bytes -= static_cast<std::size_t>(written);
    }
}

} // namespace

DiarizationTracks::DiarizationTracks(fs::path directory) : directory_(std::move(directory)) {}

std::optional<fs::path> DiarizationTracks::trackPath(const std::string& pipelineID) const {
    if (!Uuid::isCanonical(pipelineID)) {
        return std::nullopt;
    }
    return directory_ / (pipelineID + ".f32");
}

void DiarizationTracks::appendToDiarizationTrack(const std::string& pipelineID, std::int64_t startMS,
                                                 const std::string& chunkPath) const {
    try {
        const std::vector<float> samples = toolkit::readMonoAudio(chunkPath, sampleRate);
        writeDiarizationTrackSamples(pipelineID, startMS, samples);
    } catch (const std::exception&) {
        Log::category("meetings.diarizer.track")->error("diarization track append failed");
    }
}

void DiarizationTracks::writeDiarizationTrackSamples(const std::string& pipelineID, std::int64_t startMS,
                                                     std::span<const float> samples) const {
    const auto path = trackPath(pipelineID);
    if (!path) {
        throw std::invalid_argument("a diarization track needs a UUID pipeline id");
    }
    if (!AppDirectories::createOwnerOnlyDirectories(directory_)) {
        throw fileError("cannot create the diarization track folder", directory_);
    }
    const int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        throw fileError("cannot open the diarization track", *path);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } const closer{fd};
    const off_t length = ::lseek(fd, 0, SEEK_END);
    if (length < 0) {
        throw fileError("cannot read the diarization track's length", *path);
    }
    const std::int64_t current = static_cast<std::int64_t>(length) / 4;
    const std::int64_t target = startMS * sampleRate / 1000;
    // Whole samples only: a torn last sample (an interrupted write) is dropped.
    if (length % 4 != 0 && ::ftruncate(fd, static_cast<off_t>(current * 4)) != 0) {
        throw fileError("cannot align the diarization track", *path);
    }
    if (current < target) {
        const std::vector<float> zeros(
            static_cast<std::size_t>(std::min<std::int64_t>(target - current, 1 << 16)));
        for (std::int64_t remaining = target - current; remaining > 0;) {
            const auto n = static_cast<std::size_t>(
                std::min<std::int64_t>(remaining, static_cast<std::int64_t>(zeros.size())));
            writeAll(fd, zeros.data(), n * sizeof(float), *path);
            remaining -= static_cast<std::int64_t>(n);
        }
    }
    writeAll(fd, samples.data(), samples.size_bytes(), *path);
}

std::optional<std::vector<float>>
DiarizationTracks::readDiarizationTrack(const std::string& pipelineID) const {
    const auto path = trackPath(pipelineID);
    if (!path) {
        return std::nullopt;
    }
    const int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } const closer{fd};
    const off_t length = ::lseek(fd, 0, SEEK_END);
    if (length < 0 || ::lseek(fd, 0, SEEK_SET) < 0) {
        return std::nullopt;
    }
    std::vector<float> samples(static_cast<std::size_t>(length) / 4);
    auto* cursor = reinterpret_cast<char*>(samples.data());
    std::size_t remaining = samples.size() * sizeof(float);
    while (remaining > 0) {
        const ssize_t got = ::read(fd, cursor, remaining);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return std::nullopt;
        }
        cursor += got;
        remaining -= static_cast<std::size_t>(got);
    }
    return samples;
}

void DiarizationTracks::deleteDiarizationTrack(const std::string& pipelineID) const {
    if (const auto path = trackPath(pipelineID)) {
        std::error_code ignored;
        fs::remove(*path, ignored);
    }
}

} // namespace kelvor
