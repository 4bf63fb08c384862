#pragma once

#include <QRect>
#include <functional>

class QWidget;

namespace kelvor::app {

// What the two floating panels (the record-this-call prompt and the
// live-notes widget) share on X11 (XWayland on Wayland desktops): a
// frameless tool window above the others, on every desktop
// (_NET_WM_STATE_STICKY), shown without taking the activation, and faded in
// and out when a compositor draws window opacity. The panels are marked so
// that their focus never counts as the application being active. Main thread only.
namespace FloatingPanel {

// Sets the window flags and attributes; `takesFocus` false also refuses the focus.
void configure(QWidget& window, bool takesFocus);
// Shows the window above others on every desktop, without activating it.
void present(QWidget& window);
// Whether a compositing manager runs on the window's screen.
bool hasCompositor();
// The primary screen's available area (the screen less panels and docks); empty without a screen.
QRect availableArea();
// Animates the window's opacity to `target` over `milliseconds` with a
// compositor; without one it jumps there. `done` runs at the end.
void fade(QWidget& window, qreal target, int milliseconds, std::function<void()> done = {});

} // namespace FloatingPanel
} // namespace kelvor::app
