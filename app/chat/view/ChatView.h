#pragma once

#include "chat/composer/ChatComposerDock.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QGraphicsOpacityEffect;
class QLabel;

namespace kelvor {
class AudioDevices;
}

namespace kelvor::app {

class ChatConversationScrollView;
class ChatSessionModel;

// The chat pane's content for one chat session: a new chat that has nothing
// in it yet shows the welcome ("What can Kelvor help with?") with a composer
// dock under it; any other the conversation (the transcript column, the
// "Compacting conversation…" banner while compacting, a composer dock under
// them). Switching layouts cross-fades over 0.28 s and makes a fresh dock
// (the old one's dictation is torn down). The view keeps no state of its own:
// it follows the session model's change signals. The session model must
// outlive the view. Main thread only.
class ChatView final : public QWidget {
    Q_OBJECT

public:
    static constexpr int defaultContentMaxWidth = 720;
    static constexpr int defaultComposerMaxWidth = 640;
    static constexpr int transcriptMaxWidth = 720;

    ChatView(ChatSessionModel& session, std::shared_ptr<AudioDevices> audio,
             int contentMaxWidth = defaultContentMaxWidth, int composerMaxWidth = defaultComposerMaxWidth,
             QWidget* parent = nullptr);
    ~ChatView() override;

    [[nodiscard]] ChatSessionModel& session() const { return session_; }
    // A stored session, messages, or an answer running.
    [[nodiscard]] bool hasConversation() const;

    // Parts a person sees (null while absent).
    [[nodiscard]] ChatComposerDock& dock() const { return *dock_; }
    [[nodiscard]] ChatConversationScrollView* transcript() const { return transcript_; }
    [[nodiscard]] QWidget* compactionBanner() const;
    [[nodiscard]] QLabel* welcomeTitle() const { return welcomeTitle_; }
    [[nodiscard]] QWidget& currentPage() const { return *page_; }
    // The page fading out after a switch, if any.
    [[nodiscard]] QWidget* leavingPage() const { return leaving_; }

    // How the dock drives a session model.
    [[nodiscard]] static ChatComposerDock::Session dockSession(ChatSessionModel& session);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void showLayout(bool conversation, bool animated);
    QWidget* makeConversation();
    QWidget* makeWelcome();
    ChatComposerDock* makeDock(QWidget* parent);
    void refreshDock();
    void refreshTranscript();
    void refreshBanner();
    void onSessionChanged();

    ChatSessionModel& session_;
    std::shared_ptr<AudioDevices> audio_;
    const int contentMaxWidth_;
    const int composerMaxWidth_;

    bool showsConversation_ = false;
    QWidget* page_ = nullptr;
    QPointer<QWidget> leaving_;
    ChatComposerDock* dock_ = nullptr;
    ChatConversationScrollView* transcript_ = nullptr;
    QWidget* banner_ = nullptr;
    QGraphicsOpacityEffect* bannerFade_ = nullptr;
    QLabel* welcomeTitle_ = nullptr;
};

} // namespace kelvor::app
