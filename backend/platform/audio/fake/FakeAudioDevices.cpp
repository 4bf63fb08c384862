#include "platform/audio/fake/FakeAudioDevices.h"

#include <algorithm>
#include <utility>

namespace kelvor {

class FakeAudioDevices::Stream final : public AudioCaptureStream {
public:
    Stream(FakeAudioDevices& devices, Lane& lane) : devices_(devices), lane_(lane) {}
    ~Stream() override { stop(); }
    void stop() override {
        // Waits for a buffer being handed over, as a real stream's stop does.
        const std::lock_guard feeding(devices_.feedMutex_);
        const std::lock_guard lock(devices_.mutex_);
        lane_.handler.reset();
    }

private:
    FakeAudioDevices& devices_;
    Lane& lane_;
};

AudioFormat FakeAudioDevices::microphoneFormat() {
    const std::lock_guard lock(mutex_);
    if (microphoneFormatError_) {
        throw *microphoneFormatError_;
    }
    if (microphoneFormat_.sampleRate <= 0 || microphoneFormat_.channelCount <= 0) {
        throw AudioDeviceError(AudioDeviceError::Case::noDevice, 0, "no usable input device");
    }
    return microphoneFormat_;
}

std::unique_ptr<AudioCaptureStream>
FakeAudioDevices::startMicrophone(AudioFormat format, BufferHandler handler, FailureHandler onFailure) {
    return start(microphone_, microphoneStartError_, onMicrophoneStarted_, format, std::move(handler),
                 std::move(onFailure));
}

AudioFormat FakeAudioDevices::systemAudioFormat() {
    const std::lock_guard lock(mutex_);
    if (systemAudioStartError_) {
        throw *systemAudioStartError_;
    }
    return systemAudioFormat_;
}

std::unique_ptr<AudioCaptureStream>
FakeAudioDevices::startSystemAudio(AudioFormat format, BufferHandler handler, FailureHandler onFailure) {
    return start(systemAudio_, systemAudioStartError_, onSystemAudioStarted_, format, std::move(handler),
                 std::move(onFailure));
}

bool FakeAudioDevices::endMicrophone(const AudioDeviceError& error) {
    return end(microphone_, error);
}

bool FakeAudioDevices::endSystemAudio(const AudioDeviceError& error) {
    return end(systemAudio_, error);
}

bool FakeAudioDevices::end(Lane& lane, const AudioDeviceError& error) {
    FailureHandler onFailure;
    {
        const std::lock_guard feeding(feedMutex_);
        const std::lock_guard lock(mutex_);
        if (!lane.handler) {
            return false;
        }
        lane.handler.reset();
        onFailure = std::move(lane.onFailure);
        lane.onFailure = nullptr;
    }
    if (onFailure) {
        onFailure(error);
    }
    return true;
}

std::unique_ptr<AudioCaptureStream> FakeAudioDevices::start(Lane& lane,
                                                            const std::optional<AudioDeviceError>& refusal,
                                                            const std::function<void()>& onStarted,
                                                            AudioFormat format, BufferHandler handler,
                                                            FailureHandler onFailure) {
    std::function<void()> started;
    std::unique_ptr<AudioCaptureStream> stream;
    {
        const std::lock_guard lock(mutex_);
        if (refusal) {
            throw *refusal;
        }
        lane.handler = std::make_shared<BufferHandler>(std::move(handler));
        lane.onFailure = std::move(onFailure);
        lane.format = format;
        ++lane.starts;
        stream = std::make_unique<Stream>(*this, lane);
        started = onStarted;
    }
    if (started) {
        started();
    }
    return stream;
}

std::vector<std::int32_t> FakeAudioDevices::processesCapturingInput() {
    const std::lock_guard lock(mutex_);
    if (processListError_) {
        throw *processListError_;
    }
    return processes_;
}

AudioInputAvailability FakeAudioDevices::inputAvailability() {
    const std::lock_guard lock(mutex_);
    return inputAvailability_;
}

void FakeAudioDevices::setInputAvailability(AudioInputAvailability availability) {
    const std::lock_guard lock(mutex_);
    inputAvailability_ = availability;
}

void FakeAudioDevices::setMicrophoneFormat(AudioFormat format) {
    const std::lock_guard lock(mutex_);
    microphoneFormat_ = format;
}
void FakeAudioDevices::setSystemAudioFormat(AudioFormat format) {
    const std::lock_guard lock(mutex_);
    systemAudioFormat_ = format;
}
void FakeAudioDevices::failMicrophoneFormat(std::optional<AudioDeviceError> error) {
    const std::lock_guard lock(mutex_);
    microphoneFormatError_ = std::move(error);
}
void FakeAudioDevices::failMicrophoneStart(std::optional<AudioDeviceError> error) {
    const std::lock_guard lock(mutex_);
    microphoneStartError_ = std::move(error);
}
void FakeAudioDevices::failSystemAudioStart(std::optional<AudioDeviceError> error) {
    const std::lock_guard lock(mutex_);
    systemAudioStartError_ = std::move(error);
}
void FakeAudioDevices::failProcessList(std::optional<AudioDeviceError> error) {
    const std::lock_guard lock(mutex_);
    processListError_ = std::move(error);
}
void FakeAudioDevices::setProcessesCapturingInput(std::vector<std::int32_t> processes) {
    const std::lock_guard lock(mutex_);
    processes_ = std::move(processes);
}
void FakeAudioDevices::onMicrophoneStarted(std::function<void()> action) {
    const std::lock_guard lock(mutex_);
    onMicrophoneStarted_ = std::move(action);
}

void FakeAudioDevices::onSystemAudioStarted(std::function<void()> action) {
    const std::lock_guard lock(mutex_);
    onSystemAudioStarted_ = std::move(action);
}

bool FakeAudioDevices::feed(Lane& lane, std::size_t frames, float value) {
    AudioFormat format;
    {
        const std::lock_guard lock(mutex_);
        if (!lane.handler) {
            return false;
        }
        format = lane.format;
    }
    const auto channels = static_cast<std::size_t>(format.channelCount);
    while (frames > 0) {
        const std::size_t now = std::min(frames, framesPerBuffer);
        if (!feed(lane, AudioBuffer{format, std::vector<float>(now * channels, value)})) {
            return false;
        }
        frames -= now;
    }
    return true;
}

bool FakeAudioDevices::feed(Lane& lane, const AudioBuffer& buffer) {
    const std::lock_guard feeding(feedMutex_);
    std::shared_ptr<BufferHandler> handler;
    {
        const std::lock_guard lock(mutex_);
        handler = lane.handler;
    }
    if (!handler) {
        return false;
    }
    (*handler)(buffer);
    return true;
}

bool FakeAudioDevices::feedMicrophone(std::size_t frames, float value) {
    return feed(microphone_, frames, value);
}
bool FakeAudioDevices::feedSystemAudio(std::size_t frames, float value) {
    return feed(systemAudio_, frames, value);
}
bool FakeAudioDevices::feedMicrophone(const AudioBuffer& buffer) {
    return feed(microphone_, buffer);
}
bool FakeAudioDevices::feedSystemAudio(const AudioBuffer& buffer) {
    return feed(systemAudio_, buffer);
}

bool FakeAudioDevices::microphoneRunning() const {
    const std::lock_guard lock(mutex_);
    return microphone_.handler != nullptr;
}
bool FakeAudioDevices::systemAudioRunning() const {
    const std::lock_guard lock(mutex_);
    return systemAudio_.handler != nullptr;
}
int FakeAudioDevices::microphoneStarts() const {
    const std::lock_guard lock(mutex_);
    return microphone_.starts;
}
int FakeAudioDevices::systemAudioStarts() const {
    const std::lock_guard lock(mutex_);
    return systemAudio_.starts;
}

} // namespace kelvor
