#include "chat/composer/ChatSpeechRecorder.h"

#include "coordinator/BackendCall.h"
#include "platform/audio/AudioDevices.h"
#include "runtime/Log.h"
#include "toolkit/audio/StreamingResampler.h"

#include <QPointer>
#include <atomic>
#include <cmath>
#include <mutex>

namespace kelvor::app {

ChatSpeechRecorderError::ChatSpeechRecorderError(Case which) : Error(description(which)), case_(which) {}

std::string ChatSpeechRecorderError::description(Case which) {
    switch (which) {
    case Case::microphonePermissionDenied:
        return "Microphone access is off. Enable Kelvor under the desktop's settings.";
    case Case::microphoneFormatUnavailable:
        return "The microphone returned an unusable format.";
    }
    return {};
}

// The capture side of one recording: gathers the stream's buffers into tap
// buffers of 4096 frames, converts each to 16 kHz mono and hands it on. It is
// touched by the capture thread only, except `active`, which stop() clears.
class ChatSpeechRecorder::MicTap {
public:
    MicTap(FramesHandler onFrames, QPointer<QObject> recorder)
        : onFrames_(std::move(onFrames)), recorder_(std::move(recorder)) {}

    // Makes the converter for the source's format; false when there is none.
    bool prepare(AudioFormat format) {
        if (format.sampleRate <= 0 || format.channelCount <= 0) {
            return false;
        }
        try {
            resampler_ = std::make_unique<toolkit::StreamingResampler>(format.sampleRate, format.channelCount,
                                                                       ChatSpeechRecorder::sampleRate);
        } catch (const std::exception&) {
            return false;
        }
        channels_ = static_cast<std::size_t>(format.channelCount);
        pending_.reserve(framesPerTapBuffer * channels_);
        return true;
    }

    void deactivate() noexcept { active_.store(false); }

    // On the capture thread, one buffer at a time.
    void deliver(const AudioBuffer& buffer) {
        if (!active_.load() || buffer.format.channelCount != static_cast<int>(channels_)) {
            return;
        }
        pending_.insert(pending_.end(), buffer.samples.begin(), buffer.samples.end());
        if (pending_.size() < framesPerTapBuffer * channels_) {
            return;
        }
        std::vector<float> converted;
        try {
            converted = resampler_->process(pending_);
        } catch (const std::exception&) {
            converted.clear(); // a buffer that cannot be converted is dropped
        }
        pending_.clear();
        if (converted.empty() || !active_.load()) {
            return;
        }
        const qreal level = inputLevel(converted);
        if (onFrames_) {
            onFrames_(std::move(converted));
        }
        BackendCall::post(recorder_, [recorder = recorder_, level] {
            static_cast<ChatSpeechRecorder*>(recorder.data())->appendLevel(level);
        });
    }

private:
    FramesHandler onFrames_;
    // Only ever read as a QObject off the main thread (never converted to the
    // recorder there, which may be going away).
    QPointer<QObject> recorder_;
    std::atomic<bool> active_{true};
    std::unique_ptr<toolkit::StreamingResampler> resampler_;
    std::size_t channels_ = 1;
    std::vector<float> pending_;
};

// The open stream of a recording, with the sound layer it came from (kept
// until the stream is closed). Closing waits for the sound server, so it
// happens on a worker, never on the main thread.
struct ChatSpeechRecorder::Running {
    Running(std::shared_ptr<AudioDevices> d, std::unique_ptr<AudioCaptureStream> s)
        : devices(std::move(d)), stream(std::move(s)) {}
    ~Running() {
        if (stream) {
            auto closing = std::make_shared<std::unique_ptr<AudioCaptureStream>>(std::move(stream));
            QThreadPool::globalInstance()->start(
                [devices = std::move(devices), closing] { (*closing)->stop(); });
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    std::shared_ptr<AudioDevices> devices;
    std::unique_ptr<AudioCaptureStream> stream;
};

ChatSpeechRecorder::ChatSpeechRecorder(std::shared_ptr<AudioDevices> devices, QThreadPool* pool,
                                       QObject* parent)
    : QObject(parent),
      devices_(std::move(devices)),
      pool_(pool != nullptr ? *pool : *QThreadPool::globalInstance()) {}

ChatSpeechRecorder::~ChatSpeechRecorder() {
    if (tap_) {
        tap_->deactivate();
    }
}

void ChatSpeechRecorder::start(StartReply reply) {
    if (recording_ || starting_) {
        return;
    }
    starting_ = true;
    const std::uint64_t generation = ++generation_;
    auto tap = std::make_shared<MicTap>(onFrames, QPointer<QObject>(this));
    const QPointer<QObject> guard(this);
    pool_.start([devices = devices_, tap, guard, generation, reply = std::move(reply)] {
        std::shared_ptr<Running> running;
        std::exception_ptr error;
        try {
            if (!devices) {
                throw ChatSpeechRecorderError(ChatSpeechRecorderError::Case::microphoneFormatUnavailable);
            }
            const AudioFormat format = devices->microphoneFormat();
            if (!tap->prepare(format)) {
                throw ChatSpeechRecorderError(ChatSpeechRecorderError::Case::microphoneFormatUnavailable);
            }
            running = std::make_shared<Running>(
                devices,
                devices->startMicrophone(format, [tap](AudioBuffer buffer) { tap->deliver(buffer); }, {}));
        } catch (const AudioDeviceError& failure) {
            tap->deactivate();
            switch (failure.which()) {
            case AudioDeviceError::Case::accessDenied:
                error = std::make_exception_ptr(
                    ChatSpeechRecorderError(ChatSpeechRecorderError::Case::microphonePermissionDenied));
                break;
            case AudioDeviceError::Case::noDevice:
                error = std::make_exception_ptr(
                    ChatSpeechRecorderError(ChatSpeechRecorderError::Case::microphoneFormatUnavailable));
                break;
            case AudioDeviceError::Case::failed:
                Log::category("chat.speech_recorder")->error("dictation engine start failed");
                error = std::current_exception();
                break;
            }
        } catch (...) {
            tap->deactivate();
            error = std::current_exception();
        }
        BackendCall::post(guard, [guard, generation, tap, running, error, reply] {
            static_cast<ChatSpeechRecorder*>(guard.data())->started(generation, tap, running, error, reply);
        });
    });
}

void ChatSpeechRecorder::started(std::uint64_t generation, std::shared_ptr<MicTap> tap,
                                 std::shared_ptr<Running> running, std::exception_ptr error,
                                 const StartReply& reply) {
    if (generation != generation_) {
        // A stop() came first: this stream closes with `running`.
        tap->deactivate();
        return;
    }
    starting_ = false;
    if (!error) {
        tap_ = std::move(tap);
        running_ = std::move(running);
        levels_.clear();
        recording_ = true;
        emit changed();
    }
    if (reply) {
        reply(error);
    }
}

void ChatSpeechRecorder::stop() {
    ++generation_;
    starting_ = false;
    if (tap_) {
        tap_->deactivate();
    }
    tap_.reset();
    running_.reset();
    const bool wasShowing = recording_ || !levels_.empty();
    recording_ = false;
    levels_.clear();
    if (wasShowing) {
        emit changed();
    }
}

qreal ChatSpeechRecorder::inputLevel(std::span<const float> samples) {
    if (samples.empty()) {
        return 0;
    }
    float sum = 0;
    for (const float sample : samples) {
        sum += sample * sample;
    }
    const float rms = std::sqrt(sum / static_cast<float>(samples.size()));
    return static_cast<qreal>(std::min(rms * 12.0f, 1.0f));
}

void ChatSpeechRecorder::appendLevel(qreal level) {
    levels_.push_back(level);
    if (levels_.size() > keptLevels) {
        levels_.erase(levels_.begin(), levels_.end() - static_cast<std::ptrdiff_t>(keptLevels));
    }
    emit changed();
}

} // namespace kelvor::app
