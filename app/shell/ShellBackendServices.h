#pragma once

#include "coordinator/ModelSetupState.h"

#include <QObject>
#include <stop_token>

namespace kelvor::app {

// The backend operations the shell calls beyond the coordinator's start
// request and attach: model setup, the idle release of the chat model, the
// chat model's warm-up, the meetings pane's visibility and the stored
// context-collection preference. Main thread only; none of them blocks or
// throws: work runs on workers and results come back to the main thread.
class ShellBackendServices : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    [[nodiscard]] virtual ModelSetupState modelSetup() const = 0;
    // Starts provisioning unless a run is under way; `ready` at once when
    // every model is present. Reported through modelSetupChanged. A run
    // started with a token ends (failed) when the token fires.
    virtual void provisionModels(std::stop_token stop) = 0;
    void provisionModels() { provisionModels(std::stop_token()); }
    // Reads the disk; called once when the root view is created.
    [[nodiscard]] virtual bool allModelsPresent() const = 0;
    // Drops every live chat service and its model session.
    virtual void releaseIdleChat() = 0;
    virtual void warmUpChatModel() = 0;
    // Records whether the meetings pane shows and re-applies the live-notes
    // widget's rule.
    virtual void setMeetingNotesPaneVisible(bool visible) = 0;
    // "kelvor.contextCollectionEnabled", true when absent.
    [[nodiscard]] virtual bool storedContextCollectionEnabled() const = 0;

signals:
    void modelSetupChanged();
};

class BackendCoordinator;

// The services as the coordinator provides them. The coordinator outlives
// this object. Main thread only.
class CoordinatorShellServices final : public ShellBackendServices {
    Q_OBJECT

public:
    explicit CoordinatorShellServices(BackendCoordinator& coordinator, QObject* parent = nullptr);

    [[nodiscard]] ModelSetupState modelSetup() const override;
    void provisionModels(std::stop_token stop) override;
    [[nodiscard]] bool allModelsPresent() const override;
    void releaseIdleChat() override;
    void warmUpChatModel() override;
    void setMeetingNotesPaneVisible(bool visible) override;
    [[nodiscard]] bool storedContextCollectionEnabled() const override;

private:
    BackendCoordinator& coordinator_;
};

} // namespace kelvor::app
