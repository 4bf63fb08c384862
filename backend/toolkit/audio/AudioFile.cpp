#include "toolkit/audio/AudioFile.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <sndfile.h>
#include <soxr.h>

namespace kelvor::toolkit {

namespace {

struct SndfileCloser {
    void operator()(SNDFILE* file) const noexcept { sf_close(file); }
};
using SndfileHandle = std::unique_ptr<SNDFILE, SndfileCloser>;

} // namespace

std::vector<float> resample(std::span<const float> samples, double fromRate, double toRate) {
    if (samples.empty() || fromRate == toRate) {
        return {samples.begin(), samples.end()};
    }
    const auto outLength =
        static_cast<std::size_t>(std::ceil(static_cast<double>(samples.size()) * toRate / fromRate));
    std::vector<float> out(outLength + 16);
    std::size_t written = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    if (const soxr_error_t error = soxr_oneshot(fromRate, toRate, 1, samples.data(), samples.size(), nullptr,
                                                out.data(), out.size(), &written, &io, &quality, nullptr)) {
        throw AudioFileError(std::string("cannot resample audio: ") + error);
    }
    out.resize(written);
    return out;
}

bool isRecordedFormat(int sampleRate, int channelCount) {
    return channelCount >= 1 && channelCount <= maxRecordedChannels &&
           std::ranges::find(recordedSampleRates, sampleRate) != recordedSampleRates.end();
}

std::vector<float> readMonoAudio(const std::filesystem::path& path, std::size_t sampleRate) {
    SF_INFO info{};
    const SndfileHandle file(sf_open(path.c_str(), SFM_READ, &info));
    if (!file) {
        throw AudioFileError("cannot read audio file " + path.string() + ": " + sf_strerror(nullptr));
    }
    // A header's word is all a rate rests on: one frame a second would come out
    // 16,000 times longer, and a few kilobytes would take gigabytes.
    const sf_count_t maxFrames = maxRecordedMS * info.samplerate / 1000;
    if (!isRecordedFormat(info.samplerate, info.channels) || info.frames > maxFrames) {
        throw AudioFileError("audio file " + path.string() + " is in no format audio is recorded in");
    }
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<float> mono;
    mono.reserve(static_cast<std::size_t>(std::max<sf_count_t>(info.frames, 0)));
    // Read in pieces of 1024 frames, summing the channels.
    std::vector<float> piece(1024 * channels);
    for (;;) {
        const sf_count_t frames = sf_readf_float(file.get(), piece.data(), 1024);
        if (frames <= 0) {
            break;
        }
        if (static_cast<sf_count_t>(mono.size()) + frames > maxFrames) {
            throw AudioFileError("audio file " + path.string() + " is longer than audio is recorded");
        }
        for (sf_count_t f = 0; f < frames; ++f) {
            float sum = 0.0f;
            for (std::size_t c = 0; c < channels; ++c) {
                sum += piece[static_cast<std::size_t>(f) * channels + c];
            }
            mono.push_back(sum);
        }
    }
    if (sf_error(file.get()) != SF_ERR_NO_ERROR) {
        throw AudioFileError("cannot read audio file " + path.string() + ": " + sf_strerror(file.get()));
    }
    return resample(mono, info.samplerate, static_cast<double>(sampleRate));
}

void writeMonoWav(const std::filesystem::path& path, std::span<const float> samples, int sampleRate) {
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    const SndfileHandle file(sf_open(path.c_str(), SFM_WRITE, &info));
    if (!file) {
        throw AudioFileError("cannot write audio file " + path.string() + ": " + sf_strerror(nullptr));
    }
    if (sf_writef_float(file.get(), samples.data(), static_cast<sf_count_t>(samples.size())) !=
        static_cast<sf_count_t>(samples.size())) {
        throw AudioFileError("cannot write audio file " + path.string());
    }
}

} // namespace kelvor::toolkit
