#pragma once

#include "meetings/pane/MeetingPaneModel.h"

#include <QWidget>
#include <memory>

class QStackedLayout;

namespace kelvor::app {

class BackendCoordinator;
class MeetingListView;
class MeetingPaneBackend;
class MeetingWorkspaceView;
class NotificationCenter;

// The meetings pane: the list, the live workspace or a stored meeting's
// workspace, as its model (`MeetingPaneModel`) decides. While on screen it
// cross-fades from one to the next over the model's transition time (a
// switch during a fade blends on from what is shown, and ends on the model's
// content, fully opaque). It feeds the list and the two workspaces from the
// model and the coordinator's published state and hands their actions and edits back. The main window creates
// it once and tells it whether it is the pane on screen. Main thread only; the coordinator outlives it.
class MeetingNotesView final : public QWidget {
    Q_OBJECT

public:
    MeetingNotesView(BackendCoordinator& backend, NotificationCenter& notifications,
                     QWidget* parent = nullptr);
    // Over another backend (tests); `coordinator` still feeds the live workspace.
    MeetingNotesView(BackendCoordinator& coordinator, std::shared_ptr<MeetingPaneBackend> backend,
                     QWidget* parent = nullptr);
    ~MeetingNotesView() override;

    void setPaneVisible(bool visible);
    [[nodiscard]] bool isPaneVisible() const { return model_->isPaneVisible(); }

    [[nodiscard]] MeetingPaneModel& model() const { return *model_; }
    [[nodiscard]] MeetingListView& list() const { return *list_; }
    [[nodiscard]] MeetingWorkspaceView& liveWorkspace() const { return *live_; }
    [[nodiscard]] MeetingWorkspaceView& storedWorkspace() const { return *stored_; }
    // The content on screen: the list or one of the workspaces.
    [[nodiscard]] QWidget* shownContent() const;
    // A switch between list and workspaces is still fading.
    [[nodiscard]] bool isSwitching() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void refreshShown(bool animated);
    void refreshList();
    void refreshLive();
    void refreshStored();
    void pushStoredEdits();

    BackendCoordinator& coordinator_;
    std::unique_ptr<MeetingPaneModel> model_;
    QStackedLayout* stack_;
    MeetingListView* list_;
    MeetingWorkspaceView* live_;
    MeetingWorkspaceView* stored_;
    bool appeared_ = false;
};

} // namespace kelvor::app
