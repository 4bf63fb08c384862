#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// The echo canceller's flat interface: six plain functions over an opaque
// handle, wrapping one webrtc-audio-processing AudioProcessing with its echo
// canceller (the full one, not the mobile one) and high-pass filter on.
// Samples are mono 32-bit floats in ±1.0, one 10 ms frame (rate / 100 samples)
// per call. Render analysis and capture processing may run on two different
// threads; each of them one call at a time.
namespace kelvor {

struct ShimHandle;

// One frame of samples at a rate.
struct ShimAudioBuffer {
    std::int32_t sampleRate = 0;
    std::vector<float> samples; // sampleRate / 100
};

// A handle for 16000, 32000 or 48000 Hz (nullptr for any other rate or when
// the library cannot be set up). The caller owns it and frees it with shim_destroy.
ShimHandle* shim_create(std::int32_t sampleRate);
// A frame buffer for the rate (used by shim_create).
std::unique_ptr<ShimAudioBuffer> shim_make_audio_buffer(std::int32_t sampleRate);
// Samples per 10 ms frame: 160, 320 or 480.
std::int32_t shim_frame_size(const ShimHandle* handle);
// Feeds one frame of far-end audio (what the speakers play).
void shim_analyze_render(ShimHandle* handle, const float* frame);
// Cleans one frame of near-end audio in place. `streamDelayMS` is how long
// ago the far-end audio whose echo this frame carries was analysed, as far as
// the caller knows (its own hold-back of capture audio included).
void shim_process_capture(ShimHandle* handle, float* frame, std::int32_t streamDelayMS);
// Frees a handle; nullptr does nothing.
void shim_destroy(ShimHandle* handle);

} // namespace kelvor
