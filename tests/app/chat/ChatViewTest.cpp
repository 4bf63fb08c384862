#include "chat/view/ChatView.h"

#include "chat/ChatServicesFixture.h"
#include "chat/components/KelvorHoverIconButton.h"
#include "chat/composer/ChatComposer.h"
#include "chat/composer/ChatComposerDock.h"
#include "chat/composer/ChatComposerTextView.h"
#include "chat/composer/ComposerPieces.h"
#include "chat/transcript/ChatConversationScrollView.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QVBoxLayout>
#include <condition_variable>
#include <fstream>
#include <mutex>

namespace kelvor::testing {
namespace {

using app::ChatComposer;
using app::ChatMessage;
using app::ChatView;

// The chat pane on a temporary store: the real registry and chat services
// with the agent over the scripted fake backend and the attachment indexer,
// reached through the coordinator, shown in a window of its own.
class ChatViewTest : public ChatServicesFixture {
protected:
    ~ChatViewTest() override {
        window.reset();
        store.reset();
    }

    // Starts the backend and shows the draft's chat view.
    void showDraft() {
        attachChatBackend();
        store = loadedChatStore();
        model = store->activeModel();
        window = whitePage(QSize(960, 680));
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ChatView(*model, std::make_shared<FakeAudioDevices>());
        layout->addWidget(view);
        showActive(*window);
    }

    [[nodiscard]] ChatComposer& composer() const { return view->dock().composer(); }
    [[nodiscard]] app::ChatComposerTextView& editor() const { return composer().editor(); }

    bool waitForTurnEnd() const { return ChatServicesFixture::waitForTurnEnd(*model); }

    // Waits for a layout switch's cross-fade to end.
    bool waitForFade() const {
        return waitUntil([&] { return view->leavingPage() == nullptr; });
    }

    std::unique_ptr<app::ChatStore> store;
    std::shared_ptr<app::ChatSessionModel> model;
    std::unique_ptr<QWidget> window;
    ChatView* view = nullptr;
};

TEST_F(ChatViewTest, TheWelcomeSendsOnReturnStreamsAndStopPutsTheMessageBack) {
    showDraft();
    ASSERT_FALSE(view->hasConversation());
    ASSERT_NE(view->welcomeTitle(), nullptr);
    EXPECT_EQ(view->welcomeTitle()->text(), QStringLiteral("What can Kelvor help with?"));
    EXPECT_EQ(view->transcript(), nullptr);
    EXPECT_EQ(composer().cardRect().width(), 640) << "the welcome's composer is 640 wide";
    saveScreenshot(*window, QStringLiteral("chat-view-welcome"));

    // Two lines, Shift+Return between them, sent with Return while the model is held.
    backend->blockCalls();
    editor().setFocus();
    QTest::keyClicks(&editor(), QStringLiteral("What did I read about the budget?"));
    QTest::keyClick(&editor(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&editor(), QStringLiteral("And when?"));
    QTest::keyClick(&editor(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return view->hasConversation() && view->transcript() != nullptr; }));
    ASSERT_FALSE(model->messages().empty());
    EXPECT_EQ(model->messages().front().content, "What did I read about the budget?\nAnd when?");
    EXPECT_EQ(composer().text(), QString()) << "a fresh dock under the conversation";
    EXPECT_EQ(composer().cardRect().width(), 720) << "the conversation's composer is 720 wide";
    EXPECT_LE(view->transcript()->width(), ChatView::transcriptMaxWidth);
    ASSERT_TRUE(waitForFade());
    app::KelvorHoverIconButton& stop = composer().trailingButton();
    EXPECT_EQ(stop.look().accessibilityLabel, QStringLiteral("Stop response"));
    EXPECT_EQ(composer().attachButton(), nullptr);
    saveScreenshot(*window, QStringLiteral("chat-view-streaming"));

    QTest::mouseClick(&stop, Qt::LeftButton, {}, stop.tileRect().center().toPoint());
    EXPECT_EQ(composer().text(), QStringLiteral("What did I read about the budget?\nAnd when?"));
    EXPECT_TRUE(model->messages().empty()) << "the unanswered question leaves the thread";
    ASSERT_TRUE(waitUntil([&] { return editor().hasFocus(); }));
    backend->releaseCalls();
    ASSERT_TRUE(waitForTurnEnd());
    EXPECT_TRUE(view->hasConversation()) << "the thread was stored by its first send";

    // Sent again, the scripted answer streams in and stays.
    backend->scriptAgentTurn(FakeAgentTurnScript{
        {AgentTurnChunk::prose("You read the Q3 budget memo "), AgentTurnChunk::prose("on Tuesday morning.")},
        nullptr});
    app::KelvorHoverIconButton& send = composer().trailingButton();
    ASSERT_EQ(send.look().accessibilityLabel, QStringLiteral("Send message"));
    ASSERT_TRUE(send.look().isEnabled);
    QTest::mouseClick(&send, Qt::LeftButton, {}, send.tileRect().center().toPoint());
    ASSERT_TRUE(waitForTurnEnd());
    ASSERT_EQ(model->messages().size(), 2U);
    EXPECT_EQ(model->messages().back().role, ChatMessage::Role::assistant);
    EXPECT_EQ(model->messages().back().content, "You read the Q3 budget memo on Tuesday morning.");
    EXPECT_EQ(composer().text(), QString());
    EXPECT_EQ(composer().trailingButton().look().accessibilityLabel, QStringLiteral("Send message"));
    EXPECT_NE(view->transcript()->textView().toPlainText().indexOf(QStringLiteral("Tuesday morning")), -1);
    saveScreenshot(*window, QStringLiteral("chat-view-conversation"));
}

TEST_F(ChatViewTest, APastedFileBecomesAReadyChipAndSendShowsItsBubble) {
    showDraft();
    const auto path = files.path() / "picked" / "agenda.txt";
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "Agenda: budget, hiring, launch date.";

    auto* clip = new QMimeData;
    clip->setUrls({QUrl::fromLocalFile(QString::fromStdString(path.string()))});
    QApplication::clipboard()->setMimeData(clip);
    editor().setFocus();
    QTest::keyClick(&editor(), Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(composer().text(), QString()) << "the file is attached, not typed";
    // The first import stores the thread: the conversation takes over.
    ASSERT_TRUE(waitUntil([&] { return composer().chips().size() == 1U; }));
    ASSERT_TRUE(kelvor::testing::eventually(
        [&] { return composer().chips().front()->attachment().status == "ready"; }));
    app::ChatAttachmentChip& chip = *composer().chips().front();
    EXPECT_EQ(chip.caption(), QStringLiteral("Ready"));
    EXPECT_EQ(chip.attachment().fileName, "agenda.txt");
    ASSERT_TRUE(waitForFade());

    app::KelvorHoverIconButton& send = composer().trailingButton();
    ASSERT_TRUE(send.look().isEnabled) << "a ready file may be sent without text";
    hover(send, send.tileRect().center().toPoint());
    ASSERT_TRUE(waitUntil([&] { return send.hoverProgress() >= 1.0; }));
    ASSERT_NE(send.tooltipBubble(), nullptr);
    EXPECT_EQ(send.tooltipBubble()->accessibleName(), QStringLiteral("Send"));
    saveScreenshot(*window, QStringLiteral("chat-view-ready-chip-send-hover"));
}

// Holds a scripted turn until the test opens it (or the turn is stopped).
struct TurnGate {
    std::mutex mutex;
    std::condition_variable_any changed;
    bool open = false;

    void wait(std::stop_token stop) {
        std::unique_lock lock(mutex);
        changed.wait(lock, stop, [&] { return open; });
    }
    void release() {
        const std::lock_guard lock(mutex);
        open = true;
        changed.notify_all();
    }
};

TEST_F(ChatViewTest, TheCompactionBannerSitsBetweenTranscriptAndDockWhileCompacting) {
    showDraft();
    auto gate = std::make_shared<TurnGate>();
    app::ChatSessionModel::TurnOpener opener = [gate](ChatService&, const std::string&,
                                                      std::vector<ChatAttachmentRef>) {
        return Stream<ChatEvent>::create([gate](Stream<ChatEvent>::Sink& sink) {
            sink.yield(ChatEvent{ChatEvent::Token{"Here is the summary."}});
            sink.yield(ChatEvent{ChatEvent::Compacting{}});
            gate->wait(sink.stopToken());
            sink.yield(ChatEvent{ChatEvent::Compacted{}});
            sink.yield(ChatEvent{ChatEvent::Final{"Here is the summary."}});
        });
    };
    app::ChatSessionModel compacting(coordinator.get(), std::nullopt, nullptr, opener);
    auto page = whitePage(QSize(900, 600));
    auto* layout = new QVBoxLayout(page.get());
    layout->setContentsMargins(0, 0, 0, 0);
    auto* chat = new ChatView(compacting, std::make_shared<FakeAudioDevices>());
    layout->addWidget(chat);
    showActive(*page);

    compacting.sendMessage(QStringLiteral("Summarise everything so far"));
    ASSERT_TRUE(waitUntil([&] { return chat->compactionBanner() != nullptr; }));
    QWidget& banner = *chat->compactionBanner();
    ASSERT_NE(chat->transcript(), nullptr);
    ChatComposer& card = chat->dock().composer();
    const QRect bannerBox(banner.mapTo(chat, QPoint()), banner.size());
    const int transcriptBottom = chat->transcript()->mapTo(chat, QPoint(0, chat->transcript()->height())).y();
    const int cardTop = card.mapTo(chat, card.cardRect().topLeft().toPoint()).y();
    EXPECT_GE(bannerBox.top(), transcriptBottom);
    EXPECT_LE(bannerBox.bottom(), cardTop);
    EXPECT_NEAR(bannerBox.center().x(), chat->width() / 2, 1);
    EXPECT_EQ(banner.accessibleName(), QStringLiteral("Compacting conversation…"));
    EXPECT_EQ(card.trailingButton().look().accessibilityLabel, QStringLiteral("Stop response"))
        << "compacting shows as streaming";
    ASSERT_TRUE(waitUntil([&] { return banner.graphicsEffect() == nullptr; })) << "faded in";
    saveScreenshot(*page, QStringLiteral("chat-view-compacting"));

    gate->release();
    ASSERT_TRUE(waitUntil([&] { return !compacting.isStreaming() && !compacting.hasStreamTask(); }));
    ASSERT_TRUE(waitUntil([&] { return chat->compactionBanner() == nullptr; })) << "it fades out";
    EXPECT_EQ(card.trailingButton().look().accessibilityLabel, QStringLiteral("Send message"));
}

TEST_F(ChatViewTest, AStoredThreadShowsItsConversationBeforeItsHistoryLoads) {
    showDraft();
    app::ChatSessionModel stored(coordinator.get(), QStringLiteral("not-loaded-yet"));
    ChatView storedView(stored, std::make_shared<FakeAudioDevices>());
    EXPECT_TRUE(storedView.hasConversation());
    EXPECT_NE(storedView.transcript(), nullptr);
    EXPECT_EQ(storedView.welcomeTitle(), nullptr);
    EXPECT_EQ(storedView.compactionBanner(), nullptr);
}

} // namespace
} // namespace kelvor::testing
