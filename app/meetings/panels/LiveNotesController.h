#pragma once

#include "coordinator/CoordinatorPanels.h"
#include "meetings/panels/LiveNotesWidgetView.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelvor::app {

// The widget window's sizes and placement rules. Pure; Qt's coordinates
// (y grows downwards).
namespace LiveNotesGeometry {
inline constexpr QSize collapsedSize{78, 44};
inline constexpr QSize initialExpandedSize{360, 480};
inline constexpr QSize minExpanded{300, 340};
inline constexpr QSize maxExpanded{720, 960};
inline constexpr int inset = 24;
// The clear margin around the panel in its window, where its shadow falls.
inline constexpr int shadowMargin = 16;

// `frame` moved inside `area` (unchanged for an empty area); when it is
// wider or taller than the area, its right or top edge wins.
QRect clamped(const QRect& frame, const QRect& area);
// A frame of `size` with the same top-right corner as `current`.
QRect keepingTopRight(const QRect& current, QSize size);
// Where the first show puts a window of `size`: `inset` in from the area's top-right corner.
QPoint initialTopLeft(const QRect& area, QSize size);
// A press released less than 3 from where the window started is a click.
bool isClick(QPoint windowStart, QPoint windowEnd);
} // namespace LiveNotesGeometry

// Whether the widget shows its notes card or the pill; written only by the controller.
class LiveNotesModel final : public QObject {
    Q_OBJECT

public:
    [[nodiscard]] bool isExpanded() const { return isExpanded_; }
    void setExpanded(bool expanded);

signals:
    void expandedChanged();

private:
    bool isExpanded_ = false;
};

// A transparent area that moves its window with the pointer: pressed and
// dragged by hand; a press whose window moved less than 3 is a click
// (`onClick`, when there is one). Main thread only.
class DragHandleView final : public QWidget {
    Q_OBJECT

public:
    explicit DragHandleView(std::function<void()> onClick = {}, QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onClick_;
    std::optional<QPoint> pressGlobal_;
    QPoint windowStart_;
};

// The live-notes widget as the coordinator drives it: one floating window,
// made on the first show and kept, placed once 24 in from the top-right
// corner of the primary screen's available area, then wherever the user
// drags it. Its widget view is built once per meeting (a show for the same
// meeting keeps it, with its focus and cursor, and only brings the window
// up when it is hidden; the view follows the coordinator itself), expands into a
// resizable card (keeping its top-right corner, inside the screen, at the
// size the user last gave it) and collapses back into the pill; hiding
// collapses it first. It takes the focus when clicked; the application
// stays inactive. The panel casts a soft shadow inside its window's clear
// margin (`LiveNotesGeometry::shadowMargin`); the sizes and places above are
// the panel's. Main thread only; the coordinator outlives it.
class LiveNotesController final : public QObject, public LiveNotesPanel {
    Q_OBJECT

public:
    LiveNotesController();
    ~LiveNotesController() override;

    void show(BackendCoordinator& coordinator) override;
    [[nodiscard]] bool isPanelVisible() const override;
    void collapse() override;
    void orderOut() override;

    void toggleExpanded();
    void applyExpansion(bool animated);

    [[nodiscard]] LiveNotesModel& model() { return model_; }
    [[nodiscard]] QWidget* window() const { return window_.get(); }
    // The panel itself (the pill or the card) on the screen: the window less
    // its shadow's margin. Empty before the first show.
    [[nodiscard]] QRect panelFrame() const;
    [[nodiscard]] LiveNotesWidgetView* widget() const { return widget_; }
    [[nodiscard]] QSize expandedSize() const { return expandedSize_; }
    // How many widget views the controller has built (one per meeting).
    [[nodiscard]] int widgetsBuilt() const { return widgetsBuilt_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void windowDidResize();

    std::unique_ptr<QWidget> window_;
    QPointer<LiveNotesWidgetView> widget_;
    const BackendCoordinator* widgetCoordinator_ = nullptr; // what widget_ shows
    std::optional<std::string> widgetMeeting_;
    int widgetsBuilt_ = 0;
    QWidget* sizeGrip_ = nullptr;
    LiveNotesModel model_;
    bool hasPositioned_ = false;
    QSize expandedSize_ = LiveNotesGeometry::initialExpandedSize;
};

} // namespace kelvor::app
