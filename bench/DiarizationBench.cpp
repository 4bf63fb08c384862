// Speaker diarisation of a 60-minute meeting track, the work done between Stop and the meeting
// note: the track is read from its file and diarised by our engine. The audio is synthetic
// speech-like sound: two voices (voiced harmonics under distinct spectral envelopes, pitch
// contours and syllable-rate loudness) taking turns of 2-6 s with pauses. Reports the wall time
// and the process's peak resident memory (the 230 MB track included).
#include "meetings/diarization/DiarizationTracks.h"
#include "meetings/diarization/MeetingDiarizer.h"

#include <benchmark/benchmark.h>
#include <cmath>
#include <filesystem>
#include <numbers>
#include <random>
#include <sys/resource.h>
#include <unistd.h>

namespace {

using namespace kelvor;

constexpr std::size_t rate = 16000;

std::vector<float> syntheticMeeting(std::size_t seconds) {
    struct Voice {
        double pitch;
        std::vector<double> formants;
    };
    const std::vector<Voice> voices{{105.0, {600.0, 1100.0, 2400.0}}, {215.0, {850.0, 1900.0, 3100.0}}};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    std::vector<float> samples;
    samples.reserve((seconds + 10) * rate); // the last turn runs over: no regrowth
    std::size_t turn = 0;
    while (samples.size() < seconds * rate) {
        const Voice& voice = voices[turn++ % voices.size()];
        const auto length = static_cast<std::size_t>((2.0 + 4.0 * uniform(random)) * rate);
        double phase = 0.0;
        for (std::size_t i = 0; i < length; ++i) {
            const double t = static_cast<double>(i) / rate;
            const double f0 = voice.pitch * (1.0 + 0.08 * std::sin(2.0 * std::numbers::pi * 0.7 * t));
            phase += 2.0 * std::numbers::pi * f0 / rate;
            double value = 0.0;
            for (int h = 1; h * f0 < 4000.0; ++h) {
                double gain = 0.0;
                for (const double formant : voice.formants) {
                    const double d = (h * f0 - formant) / 150.0;
                    gain += std::exp(-d * d);
                }
                value += gain * std::sin(h * phase) / h;
            }
            const double syllables = 0.5 + 0.5 * std::sin(2.0 * std::numbers::pi * 4.0 * t);
            samples.push_back(static_cast<float>(0.1 * syllables * value + 0.001 * (uniform(random) - 0.5)));
        }
        const auto pause = static_cast<std::size_t>((0.4 + 0.6 * uniform(random)) * rate);
        for (std::size_t i = 0; i < pause; ++i) {
            samples.push_back(static_cast<float>(0.001 * (uniform(random) - 0.5)));
        }
    }
    samples.resize(seconds * rate);
    return samples;
}

void BM_DiarizeSixtyMinuteTrack(benchmark::State& state) {
    const auto folder =
        std::filesystem::temp_directory_path() / ("kelvor-diarization-bench-" + std::to_string(::getpid()));
    const DiarizationTracks tracks(folder);
    const std::string id = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
    tracks.writeDiarizationTrackSamples(id, 0,
                                        syntheticMeeting(static_cast<std::size_t>(state.range(0)) * 60));
    MeetingDiarizer diarizer(nullptr, false);
    std::size_t spans = 0;
    for (auto _ : state) {
        const auto samples = tracks.readDiarizationTrack(id);
        const auto found = diarizer.diarize(*samples);
        diarizer.unload();
        spans = found.size();
        benchmark::DoNotOptimize(found.data());
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    state.counters["spans"] = static_cast<double>(spans);
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
    std::filesystem::remove_all(folder);
}

BENCHMARK(BM_DiarizeSixtyMinuteTrack)->Arg(60)->Unit(benchmark::kSecond)->Iterations(2);

} // namespace
