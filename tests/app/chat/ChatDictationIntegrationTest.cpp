#include "chat/composer/ChatComposer.h"
#include "chat/composer/ChatComposerDock.h"
#include "chat/composer/ChatSpeechRecorder.h"
#include "models/speech/ChatDictationSession.h"
#include "platform/audio/AudioDevices.h"
#include "support/Eventually.h"
#include "support/ScopedEnvironment.h"
#include "support/Screenshots.h"
#include "support/TempDirectory.h"
#include "support/WidgetProbes.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <gtest/gtest.h>
#include <mutex>

namespace kelvor::app {
namespace {

// Hears whole utterances and answers each with one fixed text.
class RecordingTranscriber final : public ChatSpeechSegmentTranscriber {
public:
    std::string transcribeSegment(std::span<const float> samples, std::stop_token) override {
        const std::lock_guard lock(mutex_);
        lengths_.push_back(samples.size());
        return "  meet me at noon \n";
    }
    std::vector<std::size_t> lengths() const {
        const std::lock_guard lock(mutex_);
        return lengths_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::size_t> lengths_;
};

struct DictationPage {
    std::unique_ptr<QWidget> page = testing::whitePage(QSize(700, 220));
    std::shared_ptr<RecordingTranscriber> transcriber = std::make_shared<RecordingTranscriber>();
    ChatComposerDock* dock = nullptr;

    DictationPage() {
        ChatComposerDock::Session session;
        session.makeDictationSession = [this] {
            return std::make_unique<ChatDictationSession>(transcriber, ChatDictationSession::Options{});
        };
        dock = new ChatComposerDock(std::move(session), platformAudioDevices());
        auto* layout = new QVBoxLayout(page.get());
        layout->setContentsMargins(24, 12, 24, 20);
        layout->addStretch();
        layout->addWidget(dock);
        testing::showActive(*page);
    }
    ~DictationPage() {
        page.reset();
        QThreadPool::globalInstance()->waitForDone();
    }
};

TEST(ChatDictationIntegration, SpeechPlayedIntoTheMicrophoneLandsInTheEditor) {
    const testing::TempDirectory folder;
    const std::string wav = (folder.path() / "phrase.wav").string();
    ASSERT_EQ(
        std::system(("espeak-ng -v en -s 150 -w '" + wav + "' 'Meet me at noon by the river.'").c_str()), 0);

    DictationPage page;
    page.dock->setInputText(QStringLiteral("Plan:"));
    page.dock->toggleDictation();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return page.dock->recorder().isRecording(); }))
        << (page.dock->speechError() ? page.dock->speechError()->toStdString() : "");

    QProcess player;
    player.start(QStringLiteral("paplay"),
                 {QStringLiteral("-d"), QStringLiteral("room"), QString::fromStdString(wav)});
    ASSERT_TRUE(player.waitForStarted(kelvor::testing::eventuallyMilliseconds));
    ASSERT_TRUE(
        kelvor::testing::eventually([&] { return page.dock->inputText() != QStringLiteral("Plan:"); }));
    EXPECT_EQ(page.dock->inputText(), QStringLiteral("Plan: meet me at noon"));
    EXPECT_FALSE(page.dock->recorder().levels().empty());
    testing::saveScreenshot(*page.page, QStringLiteral("chat-dictation-live"));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return player.state() == QProcess::NotRunning; }));

    page.dock->toggleDictation();
    ASSERT_TRUE(kelvor::testing::eventually(
        [&] { return page.dock->dictationState() == ChatComposerDock::DictationState::idle; }));
    const std::vector<std::size_t> lengths = page.transcriber->lengths();
    ASSERT_EQ(lengths.size(), 1U) << "the phrase is one utterance";
    EXPECT_GT(lengths[0], 16000U) << "about two seconds of speech";
    EXPECT_LT(lengths[0], 16000U * 5);
    EXPECT_FALSE(page.dock->speechError().has_value());
}

TEST(ChatDictationIntegration, WithoutASoundServerTheDockSaysSoAndStaysIdle) {
    const testing::TempDirectory folder;
    const testing::ScopedEnvironment server("PULSE_SERVER", "unix:" + (folder.path() / "nobody").string());
    DictationPage page;
    page.dock->toggleDictation();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return page.dock->speechError().has_value(); }));
    EXPECT_TRUE(page.dock->speechError()->startsWith(QStringLiteral("Cannot reach the sound server")))
        << page.dock->speechError()->toStdString();
    EXPECT_EQ(page.dock->dictationState(), ChatComposerDock::DictationState::idle);
    EXPECT_FALSE(page.dock->isTranscribing());
    ASSERT_NE(page.dock->composer().micButton(), nullptr);
    ASSERT_TRUE(kelvor::testing::eventually([&] {
        const auto* fade =
            static_cast<QGraphicsOpacityEffect*>(page.dock->speechErrorLabel().graphicsEffect());
        return page.dock->speechErrorLabel().isVisible() && fade->opacity() >= 1.0;
    })) << "the message fades in";
    testing::saveScreenshot(*page.page, QStringLiteral("chat-dictation-no-server"));
}

} // namespace
} // namespace kelvor::app
