#include "meetings/capture/EchoCancellerShim.h"

#include <algorithm>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

namespace kelvor {

struct ShimHandle {
    std::unique_ptr<webrtc::AudioProcessing> processing;
    std::unique_ptr<ShimAudioBuffer> render;
    std::unique_ptr<ShimAudioBuffer> capture;
    webrtc::StreamConfig config;
};

std::unique_ptr<ShimAudioBuffer> shim_make_audio_buffer(std::int32_t sampleRate) {
    auto buffer = std::make_unique<ShimAudioBuffer>();
    buffer->sampleRate = sampleRate;
    buffer->samples.assign(static_cast<std::size_t>(std::max(sampleRate, 0) / 100), 0.0f);
    return buffer;
}

ShimHandle* shim_create(std::int32_t sampleRate) {
    if (sampleRate != 16000 && sampleRate != 32000 && sampleRate != 48000) {
        return nullptr;
    }
    webrtc::Config config;
    // The longer filter keeps the echo within reach behind the caller's
    // hold-back of capture audio. The library's own delay estimation made it
    // worse here (it lost a 48 ms echo behind a 200 ms hold-back).
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    std::unique_ptr<webrtc::AudioProcessing> processing(webrtc::AudioProcessing::Create(config));
    if (!processing) {
        return nullptr;
    }
    const webrtc::ProcessingConfig formats{
        {webrtc::StreamConfig(sampleRate, 1), webrtc::StreamConfig(sampleRate, 1),
         webrtc::StreamConfig(sampleRate, 1), webrtc::StreamConfig(sampleRate, 1)}};
    if (processing->Initialize(formats) != webrtc::AudioProcessing::kNoError ||
        processing->echo_cancellation()->enable_drift_compensation(false) !=
            webrtc::AudioProcessing::kNoError ||
        processing->echo_cancellation()->Enable(true) != webrtc::AudioProcessing::kNoError ||
        processing->high_pass_filter()->Enable(true) != webrtc::AudioProcessing::kNoError) {
        return nullptr;
    }
    auto handle = std::make_unique<ShimHandle>();
    handle->processing = std::move(processing);
    handle->render = shim_make_audio_buffer(sampleRate);
    handle->capture = shim_make_audio_buffer(sampleRate);
    handle->config = webrtc::StreamConfig(sampleRate, 1, false);
    return handle.release();
}

std::int32_t shim_frame_size(const ShimHandle* handle) {
    return static_cast<std::int32_t>(handle->config.num_frames());
}

void shim_analyze_render(ShimHandle* handle, const float* frame) {
    std::vector<float>& samples = handle->render->samples;
    std::copy_n(frame, samples.size(), samples.begin());
    const float* const source[] = {samples.data()};
    float* const destination[] = {samples.data()};
    handle->processing->ProcessReverseStream(source, handle->config, handle->config, destination);
}

void shim_process_capture(ShimHandle* handle, float* frame, std::int32_t streamDelayMS) {
    std::vector<float>& samples = handle->capture->samples;
    std::copy_n(frame, samples.size(), samples.begin());
    handle->processing->set_stream_delay_ms(std::max(streamDelayMS, 0));
    const float* const source[] = {samples.data()};
    float* const destination[] = {samples.data()};
    handle->processing->ProcessStream(source, handle->config, handle->config, destination);
    std::copy(samples.begin(), samples.end(), frame);
}

void shim_destroy(ShimHandle* handle) {
    if (handle == nullptr) {
        return;
    }
    handle->capture.reset();
    handle->render.reset();
    handle->processing.reset();
    delete handle; // NOLINT: the flat interface hands out the owning pointer
}

} // namespace kelvor
