#pragma once

#include "util/Error.h"

#include <filesystem>
#include <span>
#include <vector>

namespace kelvor::toolkit {

class AudioFileError : public Error {
public:
    using Error::Error;
};

// Reads an audio file (any format libsndfile knows) as mono samples at `sampleRate`: the channels
// are summed into one and the signal is resampled with libsoxr when its rate differs. Throws
// AudioFileError when the file cannot be read. Safe from any thread.
[[nodiscard]] std::vector<float> readMonoAudio(const std::filesystem::path& path,
                                               std::size_t sampleRate = 16000);

// Resamples mono samples between two rates (high quality); throws AudioFileError on failure.
[[nodiscard]] std::vector<float> resample(std::span<const float> samples, double fromRate, double toRate);

// Writes mono 32-bit float samples as a WAV file (tests and tools).
void writeMonoWav(const std::filesystem::path& path, std::span<const float> samples, int sampleRate);

} // namespace kelvor::toolkit
