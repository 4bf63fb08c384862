#pragma once

#include <QEasingCurve>
#include <QtGlobal>
#include <chrono>

class QVariantAnimation;
class QWidget;

namespace kelvor::app {

// How long the interface's state changes animate; every one eases out.
namespace motion {
inline constexpr std::chrono::milliseconds buttonPress{120};
inline constexpr std::chrono::milliseconds focusRing{150};
inline constexpr std::chrono::milliseconds confirmationDialog{150};
inline constexpr std::chrono::milliseconds popUpMenu{180};
inline constexpr std::chrono::milliseconds sidebar{200};
inline constexpr std::chrono::milliseconds settingsOverlay{220};
inline constexpr std::chrono::milliseconds spinnerTurn{800};
} // namespace motion

// The ease-out curve of every interface animation: the cubic Bézier
// (0, 0, 0.58, 1), fast at first and settling gently.
QEasingCurve kelvorEaseOut();

// Restarts `animation` from the value shown now towards `target`, so a change
// of mind mid-way continues smoothly from where it is.
void retarget(QVariantAnimation& animation, qreal current, qreal target);

// Fades a presented overlay (a confirmation dialog) in (target 1) or out
// (target 0) over `motion::confirmationDialog`, easing out. Faded out, the
// widget is deleted later; the caller stops using it at once.
void fadePresented(QWidget& widget, qreal target);

} // namespace kelvor::app
