#pragma once

#include "runtime/TimerQueue.h"

#include <QString>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>
#include <memory>
#include <vector>

class QLabel;

namespace kelvor::app {

class OnboardingTicker;
namespace mockup {
class Shape;
}

// The four pictures of the onboarding tour, each a still imitation of a part
// of Kelvor with fixed sample content telling one story: the "Launch
// planning sync" meeting, the launch moved to Nov 14, the colleague took the
// press kit and the user the pricing. Nothing in them takes the mouse or the
// keyboard; only the workspace's tabs move. Main thread only.

// The chat pane: one question, the start of an answer, the composer bar.
class ChatTourMockup final : public QWidget {
    Q_OBJECT

public:
    explicit ChatTourMockup(QWidget* parent = nullptr);
};

// The meetings list: the header with the record pill, then one row per
// meeting given, in order.
class MeetingsListTourMockup final : public QWidget {
    Q_OBJECT

public:
    struct Row {
        QString title;
        QString meta;
    };

    explicit MeetingsListTourMockup(std::vector<Row> rows, QWidget* parent = nullptr);

    // The three meetings the tour shows.
    static std::vector<Row> tourRows();
    [[nodiscard]] const std::vector<Row>& rows() const { return rows_; }

private:
    std::vector<Row> rows_;
};

// A meeting's workspace: the title, the tabs "Notes", "Summary",
// "Transcript" and the selected tab's content. It opens on "Summary" and
// moves to the next tab every 2.4 s on the given timer queue while shown.
class MeetingWorkspaceTourMockup final : public QWidget {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds cycleInterval{2400};

    explicit MeetingWorkspaceTourMockup(std::shared_ptr<TimerQueue> timers, QWidget* parent = nullptr);

    [[nodiscard]] int tabIndex() const { return tabIndex_; }
    [[nodiscard]] const QStringList& tabs() const { return tabs_; }
    [[nodiscard]] QString selectedTab() const { return tabs_.at(tabIndex_); }
    [[nodiscard]] bool isSwitching() const { return switch_.state() == QAbstractAnimation::Running; }
    // The next tab, as a tick of the cycle moves it.
    void advanceTab();

signals:
    void tabChanged(int index);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class TabPages;
    void showTab();

    const QStringList tabs_;
    int tabIndex_ = 1;
    // A tick eases the chips from the previous tab to the new one over 0.35 s.
    int previousTabIndex_ = 1;
    qreal switchProgress_ = 1.0;
    QVariantAnimation switch_;
    std::vector<mockup::Shape*> chips_;
    std::vector<QLabel*> chipTitles_;
    TabPages* content_;
    OnboardingTicker* cycle_;
};

// The sidebar with the context-collection control, next to the panel that
// explains collection and offers to pause it.
class ContextControlTourMockup final : public QWidget {
    Q_OBJECT

public:
    explicit ContextControlTourMockup(QWidget* parent = nullptr);
};

} // namespace kelvor::app
