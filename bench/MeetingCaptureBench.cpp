// CPU time of the meeting capture path per second of audio: both lanes'
// buffers of 1024 frames, conversion to the canceller's format, the canceller
// itself (far end analysed, microphone cleaned) and both WAV chunk writers,
// as the two lanes' threads run them. The sound server's own work is not in it.
#include "meetings/capture/MeetingAudioChunkWriter.h"
#include "meetings/capture/MeetingEchoCanceller.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <numbers>
#include <random>

namespace kelvor {
namespace {

namespace fs = std::filesystem;

AudioBuffer noiseBuffer(AudioFormat format, std::mt19937& random, float level) {
    std::normal_distribution<float> noise(0.0f, level);
    AudioBuffer buffer{format, std::vector<float>(AudioDevices::framesPerBuffer *
                                                  static_cast<std::size_t>(format.channelCount))};
    for (float& sample : buffer.samples) {
        sample = noise(random);
    }
    return buffer;
}

// One iteration is one second of audio on both lanes: its CPU time is the
// figure. Arguments: the
// microphone's rate and channel count (48000 mono needs no conversion).
void BM_CapturePath(benchmark::State& state) {
    const AudioFormat microphone{static_cast<int>(state.range(0)), static_cast<int>(state.range(1))};
    const AudioFormat system{48000, 2};
    char pattern[] = "/tmp/kelvor-bench-XXXXXX";
    const fs::path folder = ::mkdtemp(pattern);
    std::int64_t chunks = 0;
    const auto count = [&chunks](const MeetingCaptureChunk&) { ++chunks; };
    const auto canceller = MeetingEchoCanceller::create(200);
    MeetingAudioChunkWriter microphoneWriter("microphone", folder, 30000,
                                             MeetingEchoCanceller::processingFormat, count);
    MeetingAudioChunkWriter systemWriter("system_audio", folder, 30000, system, count);
    std::mt19937 random(1);
    // A few distinct buffers, reused: generating noise is not what is measured.
    std::vector<AudioBuffer> far;
    std::vector<AudioBuffer> near;
    for (int i = 0; i < 8; ++i) {
        far.push_back(noiseBuffer(system, random, 0.1f));
        near.push_back(noiseBuffer(microphone, random, 0.05f));
    }
    std::size_t index = 0;
    double farFrames = 0;
    double nearFrames = 0;
    for (auto _ : state) {
        while (farFrames < system.sampleRate || nearFrames < microphone.sampleRate) {
            if (farFrames <= nearFrames * system.sampleRate / microphone.sampleRate) {
                const AudioBuffer& buffer = far[index % far.size()];
                canceller->analyzeRender(buffer);
                systemWriter.write(buffer);
                farFrames += static_cast<double>(buffer.frameLength());
            } else {
                const AudioBuffer& buffer = near[index % near.size()];
                if (const auto cleaned = canceller->processCapture(buffer)) {
                    microphoneWriter.write(*cleaned);
                }
                nearFrames += static_cast<double>(buffer.frameLength());
            }
            ++index;
        }
        farFrames -= system.sampleRate;
        nearFrames -= microphone.sampleRate;
    }
    microphoneWriter.finish();
    systemWriter.finish();
    fs::remove_all(folder);
    benchmark::DoNotOptimize(chunks);
}
BENCHMARK(BM_CapturePath)->Args({48000, 1})->Args({44100, 2})->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelvor
