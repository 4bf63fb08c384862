#pragma once

#include <QWidget>
#include <optional>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace kelvor::app {

class KelvorPrimaryButton;
class KelvorSpinner;
class PlainTextEditor;
class SettingsBackend;

// "Profile": the plain-text profile the assistant keeps about the user, loaded
// when the section is shown, edited as a draft and saved whole ("Save"
// replaces the stored profile; "Revert" brings the saved text back). One save
// at a time; typing goes on during a save. Main thread only; answers that
// arrive after the section is gone are dropped.
class ProfileSettingsSection final : public QWidget {
    Q_OBJECT

public:
    enum class LoadState { loading, loaded, failed };

    explicit ProfileSettingsSection(SettingsBackend& backend, QWidget* parent = nullptr);

    void loadProfile();
    void saveProfile();

    [[nodiscard]] LoadState loadState() const { return loadState_; }
    [[nodiscard]] const QString& failureMessage() const { return failureMessage_; }
    [[nodiscard]] const QString& savedProfile() const { return savedProfile_; }
    [[nodiscard]] const QString& draft() const { return draft_; }
    [[nodiscard]] bool isSaving() const { return isSaving_; }
    [[nodiscard]] const std::optional<QString>& saveError() const { return saveError_; }
    [[nodiscard]] bool didSave() const { return didSave_; }
    [[nodiscard]] bool hasUnsavedChanges() const { return draft_ != savedProfile_; }
    // The status shown in the action row ("Saved", "Unsaved changes", the error), empty for none.
    [[nodiscard]] QString statusText() const;

    // The parts of the loaded state (null in the others).
    [[nodiscard]] PlainTextEditor* editor() const { return editor_; }
    [[nodiscard]] QLabel* placeholder() const { return placeholder_; }
    [[nodiscard]] QAbstractButton* revertButton() const { return revert_; }
    [[nodiscard]] KelvorPrimaryButton* saveButton() const { return save_; }
    [[nodiscard]] QLabel* statusLabel() const { return status_; }
    [[nodiscard]] KelvorSpinner* saveSpinner() const { return saveSpinner_; }
    // The failed state's button.
    [[nodiscard]] QAbstractButton* tryAgainButton() const { return tryAgain_; }

private:
    void setDraft(const QString& draft);
    void rebuildContent();
    void refreshActions();

    SettingsBackend& backend_;
    LoadState loadState_ = LoadState::loading;
    QString failureMessage_;
    QString savedProfile_;
    QString draft_;
    bool isSaving_ = false;
    std::optional<QString> saveError_;
    bool didSave_ = false;
    // Bumped by each load, so only the newest answer lands.
    int loadGeneration_ = 0;

    QWidget* card_;
    QVBoxLayout* cardRows_;
    QWidget* content_ = nullptr;
    PlainTextEditor* editor_ = nullptr;
    QLabel* placeholder_ = nullptr;
    QAbstractButton* revert_ = nullptr;
    KelvorPrimaryButton* save_ = nullptr;
    KelvorSpinner* saveSpinner_ = nullptr;
    QLabel* status_ = nullptr;
    QAbstractButton* tryAgain_ = nullptr;
};

} // namespace kelvor::app
