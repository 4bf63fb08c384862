#pragma once

#include <QObject>
#include <QString>

namespace kelvor::app {

// Where the on-device models stand, as the model setup screen shows it.
struct ModelSetupState {
    enum class Case { idle, downloading, failed, ready };
    Case which = Case::idle;
    double fraction = 0.0; // downloading only, 0…1
    QString message;       // downloading: the step; failed: the error's description

    static ModelSetupState idle() { return {}; }
    static ModelSetupState downloading(double fraction, QString message) {
        return {Case::downloading, fraction, std::move(message)};
    }
    static ModelSetupState failed(QString message) { return {Case::failed, 0.0, std::move(message)}; }
    static ModelSetupState ready() { return {Case::ready, 0.0, {}}; }
    friend bool operator==(const ModelSetupState&, const ModelSetupState&) = default;
};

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
    // every model is present. Reported through modelSetupChanged.
    virtual void provisionModels() = 0;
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

// The services until the coordinator provides them: model setup runs the
// model provisioner on a worker; the chat and meetings operations have no
// chat or meetings to act on yet and only log. Main thread only.
class StandInShellBackendServices final : public ShellBackendServices {
    Q_OBJECT

public:
    using ShellBackendServices::ShellBackendServices;

    [[nodiscard]] ModelSetupState modelSetup() const override { return modelSetup_; }
    void provisionModels() override;
    [[nodiscard]] bool allModelsPresent() const override;
    void releaseIdleChat() override;
    void warmUpChatModel() override {}
    void setMeetingNotesPaneVisible(bool /*visible*/) override {}
    [[nodiscard]] bool storedContextCollectionEnabled() const override;

private:
    void publish(ModelSetupState state);

    ModelSetupState modelSetup_;
    bool isProvisioningModels_ = false;
};

} // namespace kelvor::app
