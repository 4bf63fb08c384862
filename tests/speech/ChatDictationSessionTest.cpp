#include "models/speech/ChatDictationSession.h"

#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

namespace kelvor {
namespace {

constexpr std::size_t kFrame = 1600;

// Records the length of every utterance and answers with scripted texts; a text "!fail" throws.
// With holdFirst, the first call waits until release() so that utterances queue up behind it.
class ScriptedTranscriber final : public ChatSpeechSegmentTranscriber {
public:
    explicit ScriptedTranscriber(std::vector<std::string> texts, bool holdFirst = false)
        : texts_(std::move(texts)), held_(holdFirst) {}

    std::string transcribeSegment(std::span<const float> samples, std::stop_token) override {
        std::unique_lock lock(mutex_);
        const std::size_t index = lengths_.size();
        lengths_.push_back(samples.size());
        if (index == 0) {
            changed_.wait(lock, [&] { return !held_; });
        }
        const std::string text = index < texts_.size() ? texts_[index] : "text " + std::to_string(index);
        if (text == "!fail") {
            throw std::runtime_error("recogniser broke");
        }
        return text;
    }
    void release() {
        const std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    std::vector<std::size_t> lengths() const {
        const std::lock_guard lock(mutex_);
        return lengths_;
    }

private:
    std::vector<std::string> texts_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_;
    std::vector<std::size_t> lengths_;
};

std::vector<float> speech(std::size_t frames) {
    std::vector<float> samples(frames * kFrame);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = (i % 40 < 20) ? 0.1f : -0.1f; // a 400 Hz square wave, RMS 0.1
    }
    return samples;
}

std::vector<float> silence(std::size_t frames, std::size_t extra = 0) {
    return std::vector<float>(frames * kFrame + extra, 0.001f);
}

std::vector<std::string> drain(Stream<std::string>& stream) {
    std::vector<std::string> texts;
    while (auto text = stream.next()) {
        texts.push_back(*text);
    }
    return texts;
}

class ChatDictationSessionTest : public ::testing::Test {
protected:
    std::unique_ptr<ChatDictationSession> start(std::shared_ptr<ScriptedTranscriber> transcriber) {
        transcriber_ = std::move(transcriber);
        return std::make_unique<ChatDictationSession>(transcriber_, ChatDictationSession::Options{});
    }
    std::shared_ptr<ScriptedTranscriber> transcriber_;
};

TEST_F(ChatDictationSessionTest, APauseOfSevenFramesEndsAnUtterance) {
    struct Case {
        std::size_t silentFrames;
        std::size_t extraSamples;
        std::size_t cut;
    };
    // Six full silent frames are not enough; a seventh counts even when it is only partial.
    for (const auto& c : {Case{6, 0, 0}, Case{6, 10, 1}, Case{7, 0, 1}}) {
        const auto session = start(std::make_shared<ScriptedTranscriber>(std::vector<std::string>{"hello"}));
        auto stream = session->textSegments();
        session->appendSamples(silence(1));
        session->appendSamples(speech(5));
        session->appendSamples(silence(c.silentFrames, c.extraSamples));
        EXPECT_EQ(session->queuedUtterances(), c.cut) << c.silentFrames << "+" << c.extraSamples;
        if (c.cut == 1) {
            EXPECT_EQ(session->bufferedSamples(), 0u);
            session->finish();
            EXPECT_EQ(drain(stream), std::vector<std::string>{"hello"});
            EXPECT_EQ(transcriber_->lengths(), std::vector<std::size_t>{6 * kFrame}); // lead-in and speech
        }
    }
}

TEST_F(ChatDictationSessionTest, LongSpeechIsCutAtThirtySeconds) {
    const auto session =
        start(std::make_shared<ScriptedTranscriber>(std::vector<std::string>{"first", "second"}));
    auto stream = session->textSegments();
    const auto halfSecond = speech(5);
    for (int i = 0; i < 70; ++i) { // 35 s
        session->appendSamples(halfSecond);
        EXPECT_EQ(session->queuedUtterances(), i >= 59 ? 1u : 0u) << i;
    }
    session->finish();
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(transcriber_->lengths(), (std::vector<std::size_t>{480000, 80000}));
}

TEST_F(ChatDictationSessionTest, AClickNeedsLeadInToBeLongEnough) {
    for (const bool leadIn : {false, true}) {
        const auto session = start(std::make_shared<ScriptedTranscriber>(std::vector<std::string>{"click"}));
        auto stream = session->textSegments();
        if (leadIn) {
            session->appendSamples(silence(1));
        }
        session->appendSamples(speech(1));
        session->appendSamples(silence(8));
        session->finish();
        EXPECT_EQ(drain(stream), leadIn ? std::vector<std::string>{"click"} : std::vector<std::string>{});
        EXPECT_EQ(transcriber_->lengths(),
                  leadIn ? std::vector<std::size_t>{2 * kFrame} : std::vector<std::size_t>{});
    }
}

TEST_F(ChatDictationSessionTest, SilenceKeepsAtMostTwoFramesAndYieldsNothing) {
    const auto session = start(std::make_shared<ScriptedTranscriber>(std::vector<std::string>{}));
    auto stream = session->textSegments();
    for (const std::size_t samples : {1000u, 1000u, 1500u, 5000u, 700u, 1u}) {
        session->appendSamples(std::vector<float>(samples, 0.005f));
        EXPECT_LE(session->bufferedSamples(), 2 * kFrame);
    }
    session->finish();
    EXPECT_TRUE(drain(stream).empty());
    EXPECT_TRUE(transcriber_->lengths().empty());
}

TEST_F(ChatDictationSessionTest, FinishingMidSpeechCutsAtTheLastVoicedFrame) {
    const auto session = start(std::make_shared<ScriptedTranscriber>(std::vector<std::string>{"  words\n"}));
    auto stream = session->textSegments();
    session->appendSamples(speech(10));
    session->appendSamples(silence(3));
    session->finish();
    session->appendSamples(speech(20)); // after finishing: ignored
    session->finish();
    EXPECT_EQ(drain(stream), std::vector<std::string>{"words"});
    EXPECT_EQ(transcriber_->lengths(), std::vector<std::size_t>{10 * kFrame});
}

TEST_F(ChatDictationSessionTest, BlankTextsAreSkippedAndTheStreamGoesOn) {
    const auto session =
        start(std::make_shared<ScriptedTranscriber>(std::vector<std::string>{" \n\t", "after"}));
    auto stream = session->textSegments();
    for (int i = 0; i < 2; ++i) {
        session->appendSamples(speech(3));
        session->appendSamples(silence(7));
    }
    session->appendSamples({});
    session->finish();
    EXPECT_EQ(drain(stream), std::vector<std::string>{"after"});
}

TEST_F(ChatDictationSessionTest, AFailureEndsTheStreamAfterEarlierTexts) {
    const auto transcriber =
        std::make_shared<ScriptedTranscriber>(std::vector<std::string>{"one", "!fail", "three"}, true);
    const auto session = start(transcriber);
    auto stream = session->textSegments();
    for (int i = 0; i < 3; ++i) {
        session->appendSamples(speech(3));
        session->appendSamples(silence(7));
    }
    EXPECT_EQ(session->queuedUtterances(), 3u);
    transcriber->release();
    EXPECT_EQ(stream.next(), std::optional<std::string>("one"));
    EXPECT_THROW((void)stream.next(), std::runtime_error);
    EXPECT_EQ(transcriber->lengths().size(), 2u); // the third is never transcribed
    session->appendSamples(speech(3));
    session->appendSamples(silence(7));
    EXPECT_EQ(session->queuedUtterances(), 3u);
}

TEST_F(ChatDictationSessionTest, UtterancesAreTranscribedInOrderWhileSpeechGoesOn) {
    const auto transcriber =
        std::make_shared<ScriptedTranscriber>(std::vector<std::string>{"a", "b", "c"}, true);
    const auto session = start(transcriber);
    auto stream = session->textSegments();
    for (std::size_t i = 0; i < 3; ++i) {
        session->appendSamples(speech(3 + i));
        session->appendSamples(silence(7));
    }
    session->finish();
    transcriber->release();
    EXPECT_EQ(drain(stream), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(transcriber->lengths(), (std::vector<std::size_t>{3 * kFrame, 4 * kFrame, 5 * kFrame}));
}

} // namespace
} // namespace kelvor
