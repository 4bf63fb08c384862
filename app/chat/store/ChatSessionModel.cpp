#include "chat/store/ChatSessionModel.h"

#include "coordinator/BackendCoordinator.h"

namespace kelvor::app {

ChatSessionModel::ChatSessionModel(BackendCoordinator* coordinator, std::optional<QString> sessionID)
    : coordinator_(coordinator), sessionID_(std::move(sessionID)) {}

BackendCoordinator* ChatSessionModel::coordinator() const {
    return coordinator_;
}

void ChatSessionModel::sessionCreated(const QString& id) {
    sessionID_ = id;
    if (onSessionCreated) {
        // A copy: the callback may replace itself.
        const auto callback = onSessionCreated;
        callback(id);
    }
}

void ChatSessionModel::turnDidComplete() {
    if (onTurnDidComplete) {
        const auto callback = onTurnDidComplete;
        callback();
    }
}

void ChatSessionModel::hydrateIfNeeded() {
    // The history loads once; the chat pane's model fills this in.
    ++hydrations_;
}

void ChatSessionModel::tearDown() {
    tornDown_ = true;
}

} // namespace kelvor::app
