#pragma once

#include "coordinator/MeetingRecordingState.h"

#include <QPointer>
#include <QWidget>
#include <functional>

class QAbstractButton;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QStackedLayout;

namespace kelvor {
class NoteBlockEditor;
}

namespace kelvor::app {

class BackendCoordinator;
class LiveNotesModel;

// What the live-notes window shows. Collapsed, a white pill: the product
// mark with the status dot (a click opens the notes) and a grip by which the
// pill is dragged. Expanded, a white card: a draggable header with the mark,
// the meeting's editable title and its status, and the button back to the
// pill; the live notes; a footer with the status and the recording controls
// (Pause or Resume, End). It reads and changes the live meeting only through
// the coordinator; the title follows the coordinator's while the field is not
// focused and is committed, trimmed, on Return and when the field loses the
// focus. Titles are plain text. Main thread only; the coordinator and the
// model outlive it.
class LiveNotesWidgetView final : public QWidget {
    Q_OBJECT

public:
    LiveNotesWidgetView(BackendCoordinator& backend, LiveNotesModel& model,
                        std::function<void()> onToggleExpand, QWidget* parent = nullptr);

    // "Recording", "Paused", …, as the footer says.
    static QString statusText(MeetingRecordingState state);

    void commitTitle();
    void pauseRecording();
    void resumeRecording();
    void endMeeting();

    // What a person sees and presses, for whoever drives the view.
    [[nodiscard]] bool isExpandedForm() const;
    [[nodiscard]] QAbstractButton& markButton() const { return *mark_; }
    [[nodiscard]] QWidget& grip() const { return *grip_; }
    [[nodiscard]] QWidget& header() const { return *header_; }
    [[nodiscard]] QAbstractButton& shrinkButton() const { return *shrink_; }
    [[nodiscard]] QLineEdit& titleField() const { return *title_; }
    [[nodiscard]] NoteBlockEditor& notesEditor() const { return *notes_; }
    [[nodiscard]] QString footerStatus() const;
    [[nodiscard]] QAbstractButton* control(const QString& title) const;
    [[nodiscard]] bool showsWaveBars() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshForm();
    void refreshTitle();
    void refreshStatus();

    QPointer<BackendCoordinator> backend_;
    LiveNotesModel& model_;
    std::function<void()> onToggleExpand_;
    QStackedLayout* forms_;
    QWidget* collapsed_;
    QWidget* expanded_;
    QAbstractButton* mark_;
    QWidget* grip_;
    QWidget* header_;
    QLineEdit* title_;
    QLabel* headerStatus_;
    QAbstractButton* shrink_;
    NoteBlockEditor* notes_;
    QWidget* pillDot_;
    QWidget* footerDot_;
    QLabel* footerStatus_;
    QWidget* controls_;
    QHBoxLayout* controlsLayout_;
    int shownState_ = -1;
};

} // namespace kelvor::app
