#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace kelvor::toolkit::whisper {

// Whisper's audio front-end constants: 16 kHz audio, 25 ms Hann windows every 10 ms, 30 s windows.
inline constexpr std::size_t kSampleRate = 16000;
inline constexpr std::size_t kFftSize = 400;
inline constexpr std::size_t kHopLength = 160;
inline constexpr std::size_t kWindowSamples = 30 * kSampleRate;           // 480000
inline constexpr std::size_t kWindowFrames = kWindowSamples / kHopLength; // 3000

// Triangular mel filters on the Slaney scale with Slaney area normalisation (librosa's defaults):
// melCount rows of fftSize / 2 + 1 weights, row-major.
[[nodiscard]] std::vector<float> melFilters(std::size_t melCount, std::size_t fftSize = kFftSize,
                                            std::size_t sampleRate = kSampleRate);

// The log-mel spectrogram the encoder reads, time-major: frames x melCount values.
struct LogMelSpectrogram {
    std::size_t frames = 0;
    std::size_t melCount = 0;
    std::vector<float> values;
};

// `paddingSamples` zeros are appended to the audio first. Power spectra of centred, reflect-padded
// frames (the last frame dropped, so frames = samples / hop), mel-filtered, log10 with a floor of
// 1e-10, clamped to 8 below the maximum and scaled as (x + 4) / 4. Safe from any thread.
[[nodiscard]] LogMelSpectrogram logMelSpectrogram(std::span<const float> samples, std::size_t melCount,
                                                  std::size_t paddingSamples = 0);

// Frames [first, first + kWindowFrames) of the spectrogram, zero-filled past its end.
[[nodiscard]] std::vector<float> melWindow(const LogMelSpectrogram& mel, std::size_t first);

} // namespace kelvor::toolkit::whisper
