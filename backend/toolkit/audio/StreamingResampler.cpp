#include "toolkit/audio/StreamingResampler.h"

#include "toolkit/audio/AudioFile.h"

#include <cmath>
#include <soxr.h>
#include <string>

namespace kelvor::toolkit {

void StreamingResampler::Deleter::operator()(soxr* state) const noexcept {
    soxr_delete(state);
}

StreamingResampler::StreamingResampler(double fromRate, int channelCount, double toRate)
    : fromRate_(fromRate), channelCount_(channelCount), toRate_(toRate) {
    if (!(fromRate > 0) || !(toRate > 0) || channelCount <= 0) {
        throw AudioFileError("cannot resample from " + std::to_string(fromRate) + " Hz, " +
                             std::to_string(channelCount) + " channels to " + std::to_string(toRate) + " Hz");
    }
    if (fromRate != toRate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        state_.reset(soxr_create(fromRate, toRate, 1, &error, &io, &quality, nullptr));
        if (error != nullptr || !state_) {
            throw AudioFileError(std::string("cannot create a resampler: ") +
                                 (error != nullptr ? error : "unknown"));
        }
    }
}

StreamingResampler::~StreamingResampler() = default;

std::vector<float> StreamingResampler::process(std::span<const float> interleaved) {
    const auto channels = static_cast<std::size_t>(channelCount_);
    const std::size_t frames = interleaved.size() / channels;
    mono_.resize(frames);
    for (std::size_t f = 0; f < frames; ++f) {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += interleaved[f * channels + c];
        }
        mono_[f] = channels == 1 ? sum : sum / static_cast<float>(channels);
    }
    if (!state_) {
        return mono_;
    }
    // Room for what this buffer yields, plus what the filter may release from before.
    const auto capacity =
        static_cast<std::size_t>(std::ceil(toRate_ / fromRate_ * static_cast<double>(frames))) + 64;
    std::vector<float> out(capacity);
    std::size_t produced = 0;
    std::size_t consumed = 0;
    // soxr may stop short of the input when the output is full: give it more room.
    for (int round = 0; round < 16; ++round) {
        std::size_t used = 0;
        std::size_t done = 0;
        if (const soxr_error_t error =
                soxr_process(state_.get(), mono_.data() + consumed, frames - consumed, &used,
                             out.data() + produced, out.size() - produced, &done)) {
            throw AudioFileError(std::string("cannot resample audio: ") + error);
        }
        consumed += used;
        produced += done;
        if (consumed >= frames) {
            break;
        }
        out.resize(out.size() + capacity);
    }
    out.resize(produced);
    return out;
}

} // namespace kelvor::toolkit
