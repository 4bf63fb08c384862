#pragma once

#include "chat/session/ChatSessionModel.h"
#include "chat/store/ChatThreadSummary.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kelvor {
struct ChatSession;
}

namespace kelvor::app {

class BackendCoordinator;

// The application's list of chat threads and the owner of their session
// models: the threads the sidebar shows (at most 200, in the backend's
// order), the selection (a thread or the draft), the thread waiting for
// delete confirmation, and the model the chat pane shows (never absent).
// One model per opened thread stays cached for the process, so switching
// threads keeps a running turn alive. It reaches the backend only through
// the coordinator, which it holds weakly.
//
// Main thread only. The operations marked async return at once and finish on
// a later turn of the main loop; `done` (optional) runs when they have,
// unless the store is gone. None of them reports a failure: a failed list
// keeps the previous threads, a failed rename, pin or delete still reloads.
class ChatStore final : public QObject {
    Q_OBJECT

public:
    using Done = std::function<void()>;
    static constexpr int listLimit = 200;

    explicit ChatStore(QObject* parent = nullptr);
    ~ChatStore() override;

    [[nodiscard]] const std::vector<ChatThreadSummary>& sessions() const { return sessions_; }
    [[nodiscard]] const ChatSelection& selection() const { return selection_; }
    [[nodiscard]] const std::optional<QString>& pendingDeleteChatID() const { return pendingDeleteChatID_; }
    [[nodiscard]] const std::shared_ptr<ChatSessionModel>& activeModel() const { return activeModel_; }
    [[nodiscard]] BackendCoordinator* coordinator() const;
    // The title of the listed thread whose delete is pending; none when
    // nothing is pending or the thread is not listed.
    [[nodiscard]] std::optional<QString> pendingDeleteTitle() const;
    // The cached model of a stored thread, if one was made.
    [[nodiscard]] std::shared_ptr<ChatSessionModel> cachedModel(const QString& id) const;

    void setSelection(ChatSelection selection);
    void setActiveModel(std::shared_ptr<ChatSessionModel> model);
    void setPendingDeleteChatID(std::optional<QString> id);

    // Keeps the coordinator; while the draft is selected, a fresh draft bound
    // to it becomes the active model.
    void attachCoordinator(BackendCoordinator& coordinator);
    // A new draft model with the store's coordinator, wired by bindSessionCallbacks.
    [[nodiscard]] std::shared_ptr<ChatSessionModel> makeDraftModel();
    // Selects the thread, makes its (cached or new) model active and starts
    // loading its history.
    void select(const QString& id);
    // The cached model for `id`, or a new one made, wired and cached.
    std::shared_ptr<ChatSessionModel> sessionModel(const QString& id);
    // Installs the session-created and turn-completed callbacks on `model`.
    void bindSessionCallbacks(const std::shared_ptr<ChatSessionModel>& model);

    // Async: lists the threads through the coordinator and publishes them.
    void reload(Done done = {});
    // Async: renames to the trimmed title (nothing for a blank one), then reloads.
    void rename(const QString& id, const QString& title, Done done = {});
    // Async: flips the listed pin state (pins an unlisted id), then reloads.
    void togglePin(const QString& id, Done done = {});
    // Async: deletes the thread, forgets its model, moves a selected thread
    // to a new draft, then reloads.
    void deleteChat(const QString& id, Done done = {});
    // Async: clears the pending id and deletes that thread; nothing pending, nothing done.
    void confirmPendingDelete(Done done = {});

    // The summary of one stored row; `now` stands in for an unreadable update time.
    static ChatThreadSummary summaryOf(const ChatSession& row, std::chrono::system_clock::time_point now);

signals:
    void sessionsChanged();
    void selectionChanged();
    void pendingDeleteChanged();
    void activeModelChanged();

private:
    void finish(const Done& done);

    std::vector<ChatThreadSummary> sessions_;
    ChatSelection selection_;
    std::optional<QString> pendingDeleteChatID_;
    std::shared_ptr<ChatSessionModel> activeModel_;
    std::map<QString, std::shared_ptr<ChatSessionModel>> models_;
    QPointer<BackendCoordinator> coordinator_;
};

} // namespace kelvor::app
