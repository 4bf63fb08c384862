#pragma once

#include <QObject>
#include <QString>
#include <optional>

namespace kelvor::app {

class BackendCoordinator;

// What the root view needs of the chat list store it owns: the coordinator
// hook-up, the reload once the backend is ready, and the pending delete it
// asks the user to confirm. Main thread only.
class RootChatStore : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void attachCoordinator(BackendCoordinator& coordinator) = 0;
    virtual void reload() = 0;
    // The chat the user asked to delete, until confirmed or cancelled.
    [[nodiscard]] virtual std::optional<QString> pendingDeleteChatID() const = 0;
    // That chat's title when the list knows it.
    [[nodiscard]] virtual std::optional<QString> pendingDeleteTitle() const = 0;
    virtual void cancelPendingDelete() = 0;
    // Clears the pending id and deletes the chat.
    virtual void confirmPendingDelete() = 0;

signals:
    void pendingDeleteChanged();
};

// An empty chat list, until the chat interface provides the real one.
class EmptyChatStore final : public RootChatStore {
    Q_OBJECT

public:
    using RootChatStore::RootChatStore;

    void attachCoordinator(BackendCoordinator& /*coordinator*/) override {}
    void reload() override {}
    [[nodiscard]] std::optional<QString> pendingDeleteChatID() const override { return std::nullopt; }
    [[nodiscard]] std::optional<QString> pendingDeleteTitle() const override { return std::nullopt; }
    void cancelPendingDelete() override {}
    void confirmPendingDelete() override {}
};

} // namespace kelvor::app
