#pragma once

#include "platform/audio/AudioDevices.h"

#include <functional>
#include <mutex>
#include <optional>

namespace kelvor {

// An in-memory sound system for tests. The test sets the formats, the errors
// each call throws and the processes capturing input, and plays buffers into
// the running streams itself: feedMicrophone and feedSystemAudio run the
// stream's handler on the calling thread, as the real stream's thread would.
// Thread-safe.
class FakeAudioDevices final : public AudioDevices {
public:
    AudioFormat microphoneFormat() override;
    std::unique_ptr<AudioCaptureStream> startMicrophone(AudioFormat format, BufferHandler handler,
                                                        FailureHandler onFailure) override;
    AudioFormat systemAudioFormat() override;
    std::unique_ptr<AudioCaptureStream> startSystemAudio(AudioFormat format, BufferHandler handler,
                                                         FailureHandler onFailure) override;
    std::vector<std::int32_t> processesCapturingInput() override;
    AudioInputAvailability inputAvailability() override;

    void setInputAvailability(AudioInputAvailability availability);
    void setMicrophoneFormat(AudioFormat format);
    void setSystemAudioFormat(AudioFormat format);
    // The next calls of that operation throw `error` until cleared with nullopt.
    void failMicrophoneFormat(std::optional<AudioDeviceError> error);
    void failMicrophoneStart(std::optional<AudioDeviceError> error);
    void failSystemAudioStart(std::optional<AudioDeviceError> error);
    void failProcessList(std::optional<AudioDeviceError> error);
    void setProcessesCapturingInput(std::vector<std::int32_t> processes);
    // Run right after a stream of that lane has started (before its start
    // returns), for tests that need audio to flow, or a lane to end, at that moment.
    void onMicrophoneStarted(std::function<void()> action);
    void onSystemAudioStarted(std::function<void()> action);

    // Plays `frames` frames of `value` in the running stream's format, in
    // buffers of framesPerBuffer (the last one shorter); false without a stream.
    bool feedMicrophone(std::size_t frames, float value = 0.25f);
    bool feedSystemAudio(std::size_t frames, float value = 0.25f);
    // Plays one buffer as given.
    bool feedMicrophone(const AudioBuffer& buffer);
    bool feedSystemAudio(const AudioBuffer& buffer);
    // Ends the running stream for good, as a lost sound server or input
    // device does: its failure handler runs on the calling thread; false
    // without a stream.
    bool endMicrophone(const AudioDeviceError& error);
    bool endSystemAudio(const AudioDeviceError& error);

    [[nodiscard]] bool microphoneRunning() const;
    [[nodiscard]] bool systemAudioRunning() const;
    [[nodiscard]] int microphoneStarts() const;
    [[nodiscard]] int systemAudioStarts() const;

private:
    struct Lane {
        std::shared_ptr<BufferHandler> handler; // present while the stream runs
        FailureHandler onFailure;
        AudioFormat format;
        int starts = 0;
    };
    class Stream;

    bool feed(Lane& lane, std::size_t frames, float value);
    bool feed(Lane& lane, const AudioBuffer& buffer);
    bool end(Lane& lane, const AudioDeviceError& error);
    // Starts `lane` unless `refusal` is set, then runs `onStarted` (both read under the lock).
    std::unique_ptr<AudioCaptureStream> start(Lane& lane, const std::optional<AudioDeviceError>& refusal,
                                              const std::function<void()>& onStarted, AudioFormat format,
                                              BufferHandler handler, FailureHandler onFailure);

    mutable std::mutex mutex_;
    std::mutex feedMutex_; // one buffer handed over at a time, as a stream's thread would
    AudioFormat microphoneFormat_{48000, 1};
    AudioFormat systemAudioFormat_{48000, 2};
    std::optional<AudioDeviceError> microphoneFormatError_;
    std::optional<AudioDeviceError> microphoneStartError_;
    std::optional<AudioDeviceError> systemAudioStartError_;
    std::optional<AudioDeviceError> processListError_;
    std::vector<std::int32_t> processes_;
    AudioInputAvailability inputAvailability_ = AudioInputAvailability::available;
    std::function<void()> onMicrophoneStarted_;
    std::function<void()> onSystemAudioStarted_;
    Lane microphone_;
    Lane systemAudio_;
};

} // namespace kelvor
