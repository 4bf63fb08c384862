#pragma once

#include "coordinator/TranscriptAssembly.h"

#include <QWidget>
#include <vector>

class QLabel;
class QStackedLayout;

namespace kelvor::app {

class MeetingTranscriptScrollView;

// A meeting's Transcript tab: the date range over the lines shown by the
// chat's meeting transcript view (the user's own lines on the right, the
// others on the left with their speaker, each line's time beside it on
// hover), or the empty state ("Transcript will appear as people speak" while
// live, "No transcript captured" otherwise). Lines are plain text. Live, it
// follows the newest line while the reader is at the end. Main thread only.
class MeetingTranscriptPane final : public QWidget {
    Q_OBJECT

public:
    explicit MeetingTranscriptPane(QWidget* parent = nullptr);

    void setEntries(const std::vector<MeetingTranscriptEntry>& entries, bool live);

    [[nodiscard]] bool showsEmptyState() const;
    [[nodiscard]] QString emptyText() const;
    [[nodiscard]] QString dateRangeText() const;
    [[nodiscard]] QString shownText() const;

private:
    void render();

    std::vector<MeetingTranscriptEntry> entries_;
    bool live_ = false;
    bool rendered_ = false;
    QStackedLayout* stack_;
    QWidget* empty_;
    QLabel* emptyLabel_;
    QWidget* filled_;
    QLabel* dateRange_;
    MeetingTranscriptScrollView* text_;
};

} // namespace kelvor::app
