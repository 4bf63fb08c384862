#pragma once

#include "util/Error.h"

#include <QObject>
#include <QThreadPool>
#include <exception>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace kelvor {
class AudioDevices;
}

namespace kelvor::app {

// The recorder's own two failures; what() is the text the user sees.
class ChatSpeechRecorderError : public Error {
public:
    enum class Case { microphonePermissionDenied, microphoneFormatUnavailable };

    explicit ChatSpeechRecorderError(Case which);
    [[nodiscard]] Case which() const noexcept { return case_; }
    [[nodiscard]] static std::string description(Case which);

private:
    Case case_;
};

// Records the default microphone for chat dictation. While it records, every
// captured buffer of 4096 frames, at the source's own rate and channels, is
// mixed to mono and converted to 16 kHz 32-bit float (the converter's
// remainder carried to the next buffer) and handed to `onFrames` on the
// capture thread; its level (RMS × 12, at most 1) reaches `levels` (the last
// 48, oldest first) on the main thread.
//
// start() opens the stream on a worker (the sound server is a round trip
// away) and reports on the main thread: nullptr on success, else
// ChatSpeechRecorderError (microphonePermissionDenied when the server refuses
// the client or stream; microphoneFormatUnavailable without a source, with a
// rate of 0 or no converter) or the sound layer's own error (a server that
// cannot be reached). stop() ends recording at once: no buffer reaches
// `onFrames` afterwards, and the stream is closed on a worker. A start that a
// stop() overtakes is dropped without a report. The recorder itself is used
// on the main thread only; `onFrames` must be safe on the capture thread and
// must not block it.
class ChatSpeechRecorder final : public QObject {
    Q_OBJECT

public:
    using FramesHandler = std::function<void(std::vector<float>)>;
    using StartReply = std::function<void(std::exception_ptr)>;

    static constexpr int sampleRate = 16000;
    static constexpr std::size_t framesPerTapBuffer = 4096;
    static constexpr std::size_t keptLevels = 48;

    explicit ChatSpeechRecorder(std::shared_ptr<AudioDevices> devices, QThreadPool* pool = nullptr,
                                QObject* parent = nullptr);
    ~ChatSpeechRecorder() override;

    // Taken when start() is called; later changes reach the next recording.
    FramesHandler onFrames;

    [[nodiscard]] bool isRecording() const { return recording_; }
    [[nodiscard]] bool isStarting() const { return starting_; }
    [[nodiscard]] const std::vector<qreal>& levels() const { return levels_; }

    // Does nothing (and never replies) while recording or starting.
    void start(StartReply reply);
    void stop();

    // RMS × 12 of the samples, at most 1; 0 for none.
    [[nodiscard]] static qreal inputLevel(std::span<const float> samples);
    // Keeps the last 48.
    void appendLevel(qreal level);

signals:
    // isRecording or levels changed.
    void changed();

private:
    class MicTap;
    struct Running;

    void started(std::uint64_t generation, std::shared_ptr<MicTap> tap, std::shared_ptr<Running> running,
                 std::exception_ptr error, const StartReply& reply);

    std::shared_ptr<AudioDevices> devices_;
    QThreadPool& pool_;
    bool recording_ = false;
    bool starting_ = false;
    std::uint64_t generation_ = 0;
    std::vector<qreal> levels_;
    std::shared_ptr<MicTap> tap_;
    std::shared_ptr<Running> running_;
};

} // namespace kelvor::app
