#pragma once

#include "meetings/model/MeetingFormatting.h"
#include "meetings/model/MeetingValues.h"

#include <QPointer>
#include <QWidget>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace kelvor::app {

class KelvorConfirmDialog;
class OngoingMeetingCard;
class PillButton;
class ProcessingMeetingCard;
class RecordMeetingButton;
class SelectableMeetingRow;

// The meetings pane's list: the header ("Meeting Notes" with the record
// button and its hint, or "Clear" and "Delete (N)" while meetings are
// selected), the recording error, a card per meeting being recorded or
// processed, and the finished meetings in day sections with a checkbox each.
// A meeting whose processing failed keeps its waiting card among the active
// ones, with a checkbox like a finished meeting's, so it can be deleted.
// "Delete (N)" asks with the confirmation dialog over the whole list.
//
// The view owns no meeting data: its holder hands it the groups and flags
// (`setContent`), the selection (`setSelectedSessionIDs`) and three actions.
// The selection is the holder's: the view reports each change through
// `onSelectionChanged` and shows it at once. Cards and rows are kept per
// group id across updates, so hover, scroll and running clocks survive a
// refresh. Titles, previews and errors are plain text. Main thread only.
class MeetingListView final : public QWidget {
    Q_OBJECT

public:
    struct Content {
        std::vector<MeetingGroup> groups; // the store's display order
        bool hasLoaded = false;
        bool hasLiveSession = false;
        std::optional<std::string> recordingError;
        std::optional<MeetingDate> liveStartedAt;
    };
    struct Actions {
        std::function<void()> onToggleRecording;
        std::function<void(const MeetingGroup&)> onOpen;
        std::function<void()> onDeleteSelected;
        std::function<void(const std::set<std::string>&)> onSelectionChanged;
    };

    explicit MeetingListView(Actions actions, QWidget* parent = nullptr,
                             const MeetingCalendar& calendar = MeetingCalendar::system());
    ~MeetingListView() override;

    void setContent(Content content);
    void setSelectedSessionIDs(std::set<std::string> ids);
    [[nodiscard]] const std::set<std::string>& selectedSessionIDs() const { return selection_; }
    // The time day headings are measured from; the system clock by default.
    void setClock(std::function<MeetingDate()> now);

    // What is on screen, for whoever drives the view.
    [[nodiscard]] QScrollArea& scrollArea() const { return *scroll_; }
    [[nodiscard]] RecordMeetingButton* recordButton() const;
    [[nodiscard]] PillButton* clearButton() const;
    [[nodiscard]] PillButton* deleteButton() const;
    [[nodiscard]] QString shownError() const;
    [[nodiscard]] bool showsEmptyState() const;
    [[nodiscard]] QStringList dayHeadings() const;
    [[nodiscard]] QWidget* activeCard(const std::string& groupID) const;
    [[nodiscard]] SelectableMeetingRow* row(const std::string& groupID) const;
    // The delete confirmation while it is showing (none while it fades out).
    [[nodiscard]] KelvorConfirmDialog* confirmDialog() const;

private:
    struct Section {
        QWidget* widget = nullptr;
        QLabel* heading = nullptr;
        QVBoxLayout* rows = nullptr;
    };

    void rebuild();
    void rebuildHeader();
    void rebuildActiveCards(const std::vector<const MeetingGroup*>& active);
    void rebuildSections(const std::vector<MeetingGroup>& ready);
    void refreshSelection();
    void toggleSelection(const std::string& id);
    void openGroup(const std::string& id);
    void changeSelection(std::set<std::string> ids);
    void showDeleteConfirm();
    void hideDeleteConfirm();
    [[nodiscard]] QString deleteQuestion() const;

    Actions actions_;
    const MeetingCalendar& calendar_;
    std::function<MeetingDate()> now_;
    Content content_;
    std::set<std::string> selection_;

    QScrollArea* scroll_;
    QVBoxLayout* column_;
    QWidget* selectionActions_;
    PillButton* clear_;
    PillButton* delete_;
    QWidget* recordColumn_;
    RecordMeetingButton* record_;
    QLabel* error_;
    QWidget* activeBox_;
    QVBoxLayout* activeLayout_;
    QWidget* sectionsBox_;
    QVBoxLayout* sectionsLayout_;
    QWidget* emptyState_;

    std::map<std::string, QWidget*> activeCards_;
    std::map<std::string, SelectableMeetingRow*> rows_;
    std::map<std::string, Section> sections_;
    QPointer<KelvorConfirmDialog> dialog_;
};

} // namespace kelvor::app
