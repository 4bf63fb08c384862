#pragma once

#include "onboarding/profile/StartingProfile.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kelvor::app {

class BackendCoordinator;
class KelvorPrimaryButton;
class KelvorSpinner;
class NotesField;

// The last onboarding step: four optional questions whose answers become a
// few lines appended to the user's profile. "Save & finish" (or "Finish"
// while every answer is blank, which finishes at once) loads the stored
// profile, appends the answers' lines and saves it, then calls `onFinish`.
// A failed load or save stores nothing, shows why and keeps the answers; a
// stored profile that could not be read is never replaced. While saving, the
// buttons are disabled and a spinner shows. "Skip for now" finishes without
// loading or saving. Main thread only.
class StartingContextView final : public QWidget {
    Q_OBJECT

public:
    StartingContextView(BackendCoordinator& backend, std::function<void()> onFinish,
                        QWidget* parent = nullptr);

    [[nodiscard]] StartingAnswers answers() const;
    [[nodiscard]] bool isSaving() const { return isSaving_; }
    [[nodiscard]] const std::optional<QString>& saveError() const { return saveError_; }

    QLineEdit& nameField() const { return *name_; }
    QLineEdit& roleField() const { return *role_; }
    QLineEdit& focusField() const { return *focus_; }
    NotesField& notesField() const { return *notes_; }
    KelvorPrimaryButton& saveButton() const { return *save_; }
    QPushButton& skipButton() const { return *skip_; }
    QLabel& errorLabel() const { return *error_; }
    // The primary button's title: "Save & finish", or "Finish" while every answer is blank.
    [[nodiscard]] QString saveTitle() const;

    // The primary button's action.
    void save();

private:
    void failSave(const std::exception_ptr& error);
    void setSaving(bool saving);
    void showSaveTitle();

    BackendCoordinator& backend_;
    std::function<void()> onFinish_;
    bool isSaving_ = false;
    std::optional<QString> saveError_;
    QLineEdit* name_;
    QLineEdit* role_;
    QLineEdit* focus_;
    NotesField* notes_;
    QLabel* error_;
    KelvorPrimaryButton* save_;
    QWidget* saveLabel_;
    QLabel* saveLabelText_;
    KelvorSpinner* spinner_;
    QPushButton* skip_;
};

} // namespace kelvor::app
