#pragma once

#include "bootstrap/KelvorBootstrap.h"

#include <QObject>
#include <functional>
#include <optional>

namespace kelvor::app {

// Thrown by the coordinator's backend operations until attach() has run.
class BackendCoordinatorError : public Error {
public:
    enum class Case { backendNotReady };
    BackendCoordinatorError() : Error("Kelvor backend is still starting up.") {}
    [[nodiscard]] static Case which() noexcept { return Case::backendNotReady; }
};

// The application's one bridge to the backend. Main thread only: every member
// is called there and every published property changes there; its change
// signal is emitted after the value is stored. Backend work runs on the app's
// worker pool and comes back by queued invocation guarded by a QPointer, so
// no call here ever waits on the backend. Lives as long as the application.
class BackendCoordinator : public QObject {
    Q_OBJECT

public:
    using StartRequest = std::function<void()>;

    explicit BackendCoordinator(QObject* parent = nullptr);
    ~BackendCoordinator() override;

    [[nodiscard]] const KelvorBootstrap::Status& status() const { return status_; }
    // Written by the application when a start fails (and by attach).
    void setStatus(KelvorBootstrap::Status status);
    [[nodiscard]] const std::optional<KelvorBootstrap::Handle>& handle() const { return handle_; }

    // The application's action that starts the backend. Installing one while a
    // request is pending clears the request and runs the closure once, at once.
    void setOnRequestBackendStart(StartRequest start);
    // Runs the installed closure, or keeps the request until one is installed.
    void requestBackendStart();
    [[nodiscard]] bool pendingBackendStartRequest() const { return pendingBackendStartRequest_; }

    // Connects the coordinator to a started backend. Never throws.
    void attach(const KelvorBootstrap::Handle& handle);

signals:
    void statusChanged();
    void handleChanged();

private:
    KelvorBootstrap::Status status_;
    std::optional<KelvorBootstrap::Handle> handle_;
    StartRequest onRequestBackendStart_;
    bool pendingBackendStartRequest_ = false;
};

} // namespace kelvor::app
