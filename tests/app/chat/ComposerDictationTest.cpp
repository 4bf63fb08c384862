#include "chat/composer/ChatComposer.h"
#include "chat/composer/ChatComposerDock.h"
#include "chat/composer/ChatComposerTextView.h"
#include "chat/composer/ChatSpeechRecorder.h"
#include "models/speech/ChatDictationSession.h"
#include "platform/audio/fake/FakeAudioDevices.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QTest>
#include <QThreadPool>
#include <QVBoxLayout>
#include <cmath>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>

namespace kelvor::app {
namespace {

// A transcriber that answers each utterance with the next scripted text (or
// fails when told to); it counts the samples it was given.
class ScriptedTranscriber final : public ChatSpeechSegmentTranscriber {
public:
    explicit ScriptedTranscriber(std::deque<std::string> texts, bool fails = false)
        : texts_(std::move(texts)), fails_(fails) {}

    std::string transcribeSegment(std::span<const float> samples, std::stop_token) override {
        const std::lock_guard lock(mutex_);
        ++calls_;
        samples_ += samples.size();
        if (fails_) {
            throw std::runtime_error("speech model missing");
        }
        if (texts_.empty()) {
            return {};
        }
        std::string text = texts_.front();
        texts_.pop_front();
        return text;
    }

    int calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }

private:
    mutable std::mutex mutex_;
    std::deque<std::string> texts_;
    bool fails_;
    int calls_ = 0;
    std::size_t samples_ = 0;
};

// ---- Recorder ----

TEST(ChatSpeechRecorder, InputLevels) {
    const std::vector<float> zeros(4096, 0.0f);
    std::vector<float> square(4096);
    for (std::size_t i = 0; i < square.size(); ++i) {
        square[i] = i % 2 == 0 ? 1.0f : -1.0f;
    }
    std::vector<float> constant(1365);
    for (std::size_t i = 0; i < constant.size(); ++i) {
        constant[i] = i % 3 == 0 ? -0.05f : 0.05f;
    }
    EXPECT_EQ(ChatSpeechRecorder::inputLevel({}), 0);
    EXPECT_EQ(ChatSpeechRecorder::inputLevel(zeros), 0);
    EXPECT_EQ(ChatSpeechRecorder::inputLevel(square), 1);
    EXPECT_NEAR(ChatSpeechRecorder::inputLevel(constant), 0.6, 1e-5);
    EXPECT_EQ(ChatSpeechRecorder::inputLevel(std::vector<float>(10, 0.5f)), 1) << "capped at 1";
}

TEST(ChatSpeechRecorder, KeepsTheLast48Levels) {
    ChatSpeechRecorder recorder(std::make_shared<FakeAudioDevices>());
    for (int i = 0; i < 49; ++i) {
        recorder.appendLevel(i / 100.0);
    }
    ASSERT_EQ(recorder.levels().size(), 48U);
    EXPECT_DOUBLE_EQ(recorder.levels().front(), 0.01);
    EXPECT_DOUBLE_EQ(recorder.levels().back(), 0.48);
}

struct RecorderRun {
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    ChatSpeechRecorder recorder{devices};
    std::mutex mutex;
    std::vector<std::size_t> sizes;

    explicit RecorderRun(AudioFormat format) {
        devices->setMicrophoneFormat(format);
        recorder.onFrames = [this](std::vector<float> samples) {
            const std::lock_guard lock(mutex);
            sizes.push_back(samples.size());
        };
    }

    std::exception_ptr start() {
        bool replied = false;
        std::exception_ptr error;
        recorder.start([&](std::exception_ptr e) {
            replied = true;
            error = e;
        });
        EXPECT_TRUE(kelvor::testing::eventually([&] { return replied; }));
        return error;
    }
};

TEST(ChatSpeechRecorder, ConvertsTapBuffersTo16kMono) {
    {
        RecorderRun run({48000, 1});
        ASSERT_EQ(run.start(), nullptr);
        EXPECT_TRUE(run.recorder.isRecording());
        run.devices->feedMicrophone(4096 * 12, 0.05f);
        std::size_t total = 0;
        {
            // The converter hands its output over in uneven pieces and holds a
            // few hundred samples back for its filter; nothing is lost.
            const std::lock_guard lock(run.mutex);
            ASSERT_GE(run.sizes.size(), 11U);
            for (std::size_t i = 1; i < run.sizes.size(); ++i) {
                EXPECT_NEAR(static_cast<double>(run.sizes[i]), 1365.3, 400) << "buffer " << i;
            }
            for (const std::size_t size : run.sizes) {
                total += size;
            }
        }
        EXPECT_NEAR(static_cast<double>(total), 4096 * 12 / 3.0, 600);
        EXPECT_LE(total, 4096U * 12 / 3);
        ASSERT_TRUE(
            kelvor::testing::eventually([&] { return run.recorder.levels().size() == run.sizes.size(); }));
        EXPECT_NEAR(run.recorder.levels().back(), 0.6, 0.01);
        run.recorder.stop();
    }
    {
        RecorderRun run({16000, 2});
        ASSERT_EQ(run.start(), nullptr);
        run.devices->feedMicrophone(4096 * 3, 0.25f);
        const std::lock_guard lock(run.mutex);
        EXPECT_EQ(run.sizes, (std::vector<std::size_t>{4096, 4096, 4096}));
        run.recorder.stop();
    }
    QThreadPool::globalInstance()->waitForDone();
}

TEST(ChatSpeechRecorder, StartsOnceAndStopEndsDeliveryAtOnce) {
    RecorderRun run({48000, 1});
    ASSERT_EQ(run.start(), nullptr);
    bool secondReplied = false;
    run.recorder.start([&](std::exception_ptr) { secondReplied = true; });
    QCoreApplication::processEvents();
    EXPECT_FALSE(secondReplied) << "no second tap";
    EXPECT_EQ(run.devices->microphoneStarts(), 1);
    run.devices->feedMicrophone(4096 * 2);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return !run.recorder.levels().empty(); }));

    run.recorder.stop();
    EXPECT_FALSE(run.recorder.isRecording());
    EXPECT_TRUE(run.recorder.levels().empty());
    const std::size_t before = [&] {
        const std::lock_guard lock(run.mutex);
        return run.sizes.size();
    }();
    run.devices->feedMicrophone(4096 * 2);
    {
        const std::lock_guard lock(run.mutex);
        EXPECT_EQ(run.sizes.size(), before) << "nothing reaches onFrames after stop";
    }
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(run.devices->microphoneRunning()) << "the stream is closed on a worker";
}

TEST(ChatSpeechRecorder, Failures) {
    struct Case {
        const char* name;
        std::function<void(FakeAudioDevices&)> arrange;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"refused",
         [](FakeAudioDevices& d) {
             d.failMicrophoneStart(
                 AudioDeviceError(AudioDeviceError::Case::accessDenied, 1, "Access denied"));
         },
         "Microphone access is off. Enable Kelvor under the desktop's settings."},
        {"no source",
         [](FakeAudioDevices& d) {
             d.failMicrophoneFormat(
                 AudioDeviceError(AudioDeviceError::Case::noDevice, 5, "no default input device"));
         },
         "The microphone returned an unusable format."},
        {"rate 0",
         [](FakeAudioDevices& d) {
             d.setMicrophoneFormat({0, 1});
         },
         "The microphone returned an unusable format."},
        {"no server",
         [](FakeAudioDevices& d) {
             d.failMicrophoneFormat(AudioDeviceError(AudioDeviceError::Case::failed, 6,
                                                     "cannot reach the sound server: Connection refused"));
         },
         "cannot reach the sound server: Connection refused"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecorderRun run({48000, 1});
        c.arrange(*run.devices);
        const std::exception_ptr error = run.start();
        ASSERT_NE(error, nullptr);
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        EXPECT_FALSE(run.recorder.isRecording());
        EXPECT_FALSE(run.recorder.isStarting());
    }
}

// ---- Dock ----

TEST(ComposerDock, InsertDictatedText) {
    struct Case {
        QString input;
        QString text;
        QString expected;
    };
    const std::vector<Case> cases = {
        {QString(), QStringLiteral("Hello there."), QStringLiteral("Hello there.")},
        {QStringLiteral("Hello there."), QStringLiteral("How are you?"),
         QStringLiteral("Hello there. How are you?")},
        {QStringLiteral("Note "), QStringLiteral("this"), QStringLiteral("Note this")},
        {QStringLiteral("Agenda:"), QStringLiteral("first item"), QStringLiteral("Agenda: first item")},
        {QStringLiteral("Line one\n"), QStringLiteral("two"), QStringLiteral("Line one\n two")},
        {QStringLiteral("Tab\t"), QStringLiteral("x"), QStringLiteral("Tab\t x")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChatComposerDock::appendingDictation(c.input, c.text), c.expected) << c.input.toStdString();
    }
}

// A dock on a white page over a fake session and a fake microphone.
struct DockPage {
    std::unique_ptr<QWidget> page = kelvor::testing::whitePage(QSize(700, 260));
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    std::shared_ptr<ScriptedTranscriber> transcriber;
    bool backendStarted = true;
    bool canSend = true;
    std::vector<QString> sent;
    std::optional<QString> cancelledText;
    int cancels = 0;
    std::vector<QList<QUrl>> added;
    ChatComposerDock* dock = nullptr;

    explicit DockPage(std::deque<std::string> texts = {}, bool fails = false)
        : transcriber(std::make_shared<ScriptedTranscriber>(std::move(texts), fails)) {
        ChatComposerDock::Session session;
        session.canSend = [this] { return canSend; };
        session.sendMessage = [this](const QString& text) { sent.push_back(text); };
        session.cancelTurn = [this] {
            ++cancels;
            return cancelledText;
        };
        session.addAttachments = [this](QList<QUrl> urls) { added.push_back(std::move(urls)); };
        session.makeDictationSession = [this]() -> std::unique_ptr<ChatDictationSession> {
            if (!backendStarted) {
                return nullptr;
            }
            return std::make_unique<ChatDictationSession>(transcriber, ChatDictationSession::Options{});
        };
        dock = new ChatComposerDock(std::move(session), devices);
        auto* layout = new QVBoxLayout(page.get());
        layout->setContentsMargins(24, 12, 24, 20);
        layout->addStretch();
        layout->addWidget(dock);
        kelvor::testing::showActive(*page);
    }

    ~DockPage() {
        page.reset();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Half a second of speech, then a second of silence, as the microphone hears it.
    void speak() const {
        devices->feedMicrophone(24000, 0.25f);
        devices->feedMicrophone(48000, 0.0f);
    }

    void waitIdle() const {
        ASSERT_TRUE(kelvor::testing::eventually(
            [&] { return dock->dictationState() == ChatComposerDock::DictationState::idle; }));
    }
};

TEST(ComposerDock, SubmitTakesTheTextAndStopPutsItBack) {
    DockPage page;
    ChatComposerTextView& editor = page.dock->composer().editor();
    editor.setFocus();
    QTest::keyClicks(&editor, QStringLiteral("Summarise my day"));
    EXPECT_EQ(page.dock->inputText(), QStringLiteral("Summarise my day"));

    page.canSend = false;
    QTest::keyClick(&editor, Qt::Key_Return);
    EXPECT_TRUE(page.sent.empty());
    EXPECT_EQ(page.dock->inputText(), QStringLiteral("Summarise my day")) << "the text stays";

    page.canSend = true;
    QTest::keyClick(&editor, Qt::Key_Return);
    EXPECT_EQ(page.sent, std::vector<QString>{QStringLiteral("Summarise my day")});
    EXPECT_EQ(page.dock->inputText(), QString());
    EXPECT_EQ(page.dock->composer().text(), QString());

    // Compacting shows as streaming: the stop button replaces send.
    page.dock->setSessionState({false, true, {}});
    EXPECT_EQ(page.dock->composer().trailingButton().look().accessibilityLabel,
              QStringLiteral("Stop response"));
    page.cancelledText = QStringLiteral("Summarise my day");
    const int focusBefore = page.dock->focusRequest();
    QTest::mouseClick(&page.dock->composer().trailingButton(), Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_EQ(page.cancels, 1);
    EXPECT_EQ(page.dock->composer().text(), QStringLiteral("Summarise my day"));
    EXPECT_EQ(page.dock->focusRequest(), focusBefore + 1);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return editor.hasFocus(); }));

    // Without a text from the model the editor keeps its own and still takes the focus.
    page.cancelledText.reset();
    page.dock->setInputText(QStringLiteral("draft"));
    page.dock->stopResponse();
    EXPECT_EQ(page.dock->inputText(), QStringLiteral("draft"));
    EXPECT_EQ(page.dock->focusRequest(), focusBefore + 2);

    // Attachments not all ready: the send button is off.
    ChatAttachmentItem chunking;
    chunking.id = "1";
    chunking.fileName = "a.pdf";
    chunking.status = "chunking";
    page.dock->setSessionState({false, false, {chunking}});
    EXPECT_FALSE(page.dock->attachmentsReady());
    EXPECT_FALSE(page.dock->composer().trailingButton().look().isEnabled);
}

TEST(ComposerDock, DictationPutsWhatWasSaidIntoTheEditor) {
    DockPage page({"Hello there.", "Second thought."});
    page.dock->setInputText(QStringLiteral("Note:"));
    ASSERT_NE(page.dock->composer().micButton(), nullptr);
    QTest::mouseClick(page.dock->composer().micButton(), Qt::LeftButton, {}, QPoint(16, 16));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return page.dock->recorder().isRecording(); }));
    EXPECT_EQ(page.dock->dictationState(), ChatComposerDock::DictationState::recording);
    EXPECT_EQ(page.dock->composer().micButton()->look().accessibilityLabel, QStringLiteral("Stop dictation"));

    page.speak();
    ASSERT_TRUE(kelvor::testing::eventually(
        [&] { return page.dock->inputText() == QStringLiteral("Note: Hello there."); }));
    EXPECT_FALSE(page.dock->recorder().levels().empty());
    kelvor::testing::saveScreenshot(*page.page, QStringLiteral("chat-dock-recording"));

    page.devices->feedMicrophone(24000, 0.25f); // still speaking when stop is pressed
    QTest::mouseClick(page.dock->composer().micButton(), Qt::LeftButton, {}, QPoint(16, 16));
    EXPECT_TRUE(page.dock->isTranscribing());
    EXPECT_NE(page.dock->composer().transcribingStatus(), nullptr);
    EXPECT_EQ(page.dock->composer().micButton(), nullptr);
    page.waitIdle();
    EXPECT_EQ(page.dock->inputText(), QStringLiteral("Note: Hello there. Second thought."));
    EXPECT_FALSE(page.dock->speechError().has_value());
    EXPECT_EQ(page.transcriber->calls(), 2);
    ASSERT_TRUE(kelvor::testing::eventually([&] { return page.dock->composer().editor().hasFocus(); }));
}

TEST(ComposerDock, DictationMessages) {
    {
        SCOPED_TRACE("backend not started");
        DockPage page;
        page.backendStarted = false;
        page.dock->toggleDictation();
        EXPECT_EQ(page.dock->speechError(), ChatComposerDock::speechNotReadyMessage);
        EXPECT_EQ(page.dock->dictationState(), ChatComposerDock::DictationState::idle);
        EXPECT_EQ(page.devices->microphoneStarts(), 0);
        ASSERT_TRUE(kelvor::testing::eventually([&] {
            const auto* fade =
                static_cast<QGraphicsOpacityEffect*>(page.dock->speechErrorLabel().graphicsEffect());
            return page.dock->speechErrorLabel().isVisible() && fade->opacity() >= 1.0;
        })) << "the message fades in";
        kelvor::testing::saveScreenshot(*page.page, QStringLiteral("chat-dock-speech-error"));
    }
    {
        SCOPED_TRACE("nothing said");
        DockPage page;
        page.dock->toggleDictation();
        ASSERT_TRUE(kelvor::testing::eventually([&] { return page.dock->recorder().isRecording(); }));
        page.devices->feedMicrophone(48000, 0.0f);
        page.dock->toggleDictation();
        page.waitIdle();
        EXPECT_EQ(page.dock->speechError(), ChatComposerDock::nothingHeardMessage);
        ASSERT_TRUE(kelvor::testing::eventually([&] { return page.dock->composer().editor().hasFocus(); }));
        // It stays through a send and goes when the next dictation starts.
        page.dock->setInputText(QStringLiteral("x"));
        page.dock->submit();
        EXPECT_EQ(page.dock->speechError(), ChatComposerDock::nothingHeardMessage);
        page.dock->toggleDictation();
        EXPECT_FALSE(page.dock->speechError().has_value());
        ASSERT_TRUE(kelvor::testing::eventually([&] { return page.dock->recorder().isRecording(); }));
        page.dock->toggleDictation();
        page.waitIdle();
    }
    {
        SCOPED_TRACE("transcription fails");
        DockPage page({}, true);
        page.dock->setInputText(QStringLiteral("kept"));
        page.dock->toggleDictation();
        ASSERT_TRUE(kelvor::testing::eventually([&] { return page.dock->recorder().isRecording(); }));
        page.speak();
        ASSERT_TRUE(kelvor::testing::eventually([&] { return page.dock->speechError().has_value(); }));
        EXPECT_EQ(page.dock->speechError(), ChatComposerDock::transcriptionFailedMessage);
        EXPECT_FALSE(page.dock->recorder().isRecording());
        EXPECT_EQ(page.dock->dictationState(), ChatComposerDock::DictationState::idle);
        EXPECT_EQ(page.dock->inputText(), QStringLiteral("kept"));
    }
    for (const auto& [name, error, message] : std::vector<std::tuple<const char*, AudioDeviceError, QString>>{
             {"refused", AudioDeviceError(AudioDeviceError::Case::accessDenied, 1, "Access denied"),
              QStringLiteral("Microphone access is off. Enable Kelvor under the desktop's settings.")},
             {"no source", AudioDeviceError(AudioDeviceError::Case::noDevice, 5, "no default input device"),
              QStringLiteral("The microphone returned an unusable format.")}}) {
        SCOPED_TRACE(name);
        DockPage page;
        page.devices->failMicrophoneStart(error);
        for (int attempt = 0; attempt < 2; ++attempt) {
            page.dock->toggleDictation();
            ASSERT_TRUE(kelvor::testing::eventually([&] { return page.dock->speechError() == message; }));
            EXPECT_EQ(page.dock->dictationState(), ChatComposerDock::DictationState::idle);
            EXPECT_FALSE(page.dock->isTranscribing());
            QCoreApplication::processEvents();
            EXPECT_EQ(page.dock->speechError(), message) << "the recorder's message stays";
        }
    }
}

TEST(ComposerDock, LeavingWhileRecordingStopsTheMicrophoneAndInsertsNothing) {
    auto page = std::make_unique<DockPage>(std::deque<std::string>{"Too late."});
    page->dock->toggleDictation();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return page->dock->recorder().isRecording(); }));
    page->devices->feedMicrophone(24000, 0.25f);
    auto devices = page->devices;
    page.reset(); // the dock leaves with speech still buffered
    EXPECT_FALSE(devices->microphoneRunning());
    QCoreApplication::processEvents();
}

} // namespace
} // namespace kelvor::app
