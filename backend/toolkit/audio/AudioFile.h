#pragma once

#include "util/Error.h"

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace kelvor::toolkit {

class AudioFileError : public Error {
public:
    using Error::Error;
};

// The formats audio is recorded in, and so the only ones read: the common rates from 8 to 48 kHz,
// one or two channels, at most ten minutes a file.
inline constexpr std::array<int, 8> recordedSampleRates{8000,  11025, 16000, 22050,
                                                        24000, 32000, 44100, 48000};
inline constexpr int maxRecordedChannels = 2;
inline constexpr std::int64_t maxRecordedMS = 10 * 60 * 1000;
[[nodiscard]] bool isRecordedFormat(int sampleRate, int channelCount);

// Reads an audio file (any format libsndfile knows) as mono samples at `sampleRate`: the channels
// are summed into one and the signal is resampled with libsoxr when its rate differs. A file in no
// recorded format (a rate, channel count or length outside the limits above, whatever its header
// says) is refused before its samples are read. Throws AudioFileError when the file cannot be
// read. Safe from any thread.
[[nodiscard]] std::vector<float> readMonoAudio(const std::filesystem::path& path,
                                               std::size_t sampleRate = 16000);

// Resamples mono samples between two rates (high quality); throws AudioFileError on failure.
[[nodiscard]] std::vector<float> resample(std::span<const float> samples, double fromRate, double toRate);

// Writes mono 32-bit float samples as a WAV file (tests and tools).
void writeMonoWav(const std::filesystem::path& path, std::span<const float> samples, int sampleRate);

} // namespace kelvor::toolkit
