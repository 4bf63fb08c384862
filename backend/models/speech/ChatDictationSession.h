#pragma once

#include "models/speech/SpeechToTextBackend.h"
#include "runtime/Stream.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace kelvor {

// One dictation: live 16 kHz mono samples in, recognised utterances out, while the user speaks.
// An energy detector cuts the signal into utterances (at a pause of endpointSilenceSeconds, or at
// maxSegmentSeconds of speech); one transcription loop turns them into text strictly in the order
// they were cut and yields each non-empty text on textSegments(). finish() cuts what is buffered
// and ends the stream after the last queued utterance; a transcriber failure ends the stream with
// that error and the session accepts nothing more.
//
// appendSamples and finish may come from any thread (one mutex, never held while transcribing).
// Destroying the session finishes it; destroying the stream stops the loop.
class ChatDictationSession {
public:
    struct Options {
        std::int64_t sampleRate = 16000;
        float frameLength = 0.1f;
        float energyThreshold = 0.02f;
        float endpointSilenceSeconds = 0.7f;
        float maxSegmentSeconds = 30.0f;
        float minSpeechSeconds = 0.2f;
    };

    ChatDictationSession(std::shared_ptr<ChatSpeechSegmentTranscriber> transcriber, const Options& options);
    ~ChatDictationSession();
    ChatDictationSession(const ChatDictationSession&) = delete;
    ChatDictationSession& operator=(const ChatDictationSession&) = delete;

    // The texts, once: a second call returns an already finished stream.
    [[nodiscard]] Stream<std::string> textSegments();
    void appendSamples(std::span<const float> samples);
    void finish();

    // Diagnostics: samples waiting to be cut, and utterances handed to the loop so far.
    [[nodiscard]] std::size_t bufferedSamples() const;
    [[nodiscard]] std::size_t queuedUtterances() const;

    struct State;

private:
    std::shared_ptr<State> state_;
    std::optional<Stream<std::string>> stream_;
};

} // namespace kelvor
