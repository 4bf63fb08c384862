#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>

namespace kelvor::app {

class BackendCoordinator;

// The model of one chat session as the thread list needs it: its thread id
// (none for an unsent draft), the coordinator it was made with (held weakly),
// and the two callbacks the store installs. Loading its history and tearing
// it down do nothing yet: the chat pane's own model takes over both.
// Main thread only.
class ChatSessionModel final : public QObject {
    Q_OBJECT

public:
    ChatSessionModel(BackendCoordinator* coordinator, std::optional<QString> sessionID);

    [[nodiscard]] const std::optional<QString>& sessionID() const { return sessionID_; }
    [[nodiscard]] BackendCoordinator* coordinator() const;

    // Called with the new id once the model's first send has stored its session.
    std::function<void(const QString& sessionID)> onSessionCreated;
    // Called at the end of every turn.
    std::function<void()> onTurnDidComplete;

    // The first send stored the session under `id`: the model takes the id and
    // reports it.
    void sessionCreated(const QString& id);
    void turnDidComplete();

    void hydrateIfNeeded();
    void tearDown();

    [[nodiscard]] int hydrations() const { return hydrations_; }
    [[nodiscard]] bool isTornDown() const { return tornDown_; }

private:
    QPointer<BackendCoordinator> coordinator_;
    std::optional<QString> sessionID_;
    int hydrations_ = 0;
    bool tornDown_ = false;
};

} // namespace kelvor::app
