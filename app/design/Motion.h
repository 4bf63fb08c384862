#pragma once

#include <QEasingCurve>
#include <QtGlobal>
#include <chrono>
#include <functional>

class QObject;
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
// The ease-in-out curve of switches between whole views: the cubic Bézier
// (0.42, 0, 0.58, 1), slow at both ends.
QEasingCurve kelvorEaseInOut();

// Runs `apply` with the progress from 0 to 1 over `duration`, easing out,
// then `done`; the first `apply(0)` happens at once. The motion is a child of
// `owner` (and ends with it); tests may pause it part-way.
QVariantAnimation* animateProgress(QObject& owner, std::chrono::milliseconds duration,
                                   std::function<void(qreal)> apply, std::function<void()> done = {});

// Restarts `animation` from the value shown now towards `target`, so a change
// of mind mid-way continues smoothly from where it is.
void retarget(QVariantAnimation& animation, qreal current, qreal target);

// Fades a presented overlay (a confirmation dialog) in (target 1) or out
// (target 0), over `motion::confirmationDialog` easing out unless told
// otherwise. Faded out, the widget is deleted later; the caller stops using
// it at once.
void fadePresented(QWidget& widget, qreal target,
                   std::chrono::milliseconds duration = motion::confirmationDialog,
                   const QEasingCurve& curve = kelvorEaseOut());

// Cross-fades `host`'s content from what `outgoing` (a child of `host`) shows
// now: a still picture of it is laid over its place and faded out (see
// fadePresented), so whatever the caller shows there next appears as the
// picture goes. The new content is never itself made transparent (it may
// carry graphics effects of its own) and takes input at once: the picture
// lets every click through. A switch during a fade lays its picture under
// the pictures still fading, so the blend goes on from what is on screen;
// while the lowest picture has not started to fade, the content under it
// has not shown and no picture is added. Main thread only; the pictures belong to
// `host` and delete themselves when faded out, or at once when `host` changes size.
void crossFadeFrom(QWidget& outgoing, QWidget& host, std::chrono::milliseconds duration,
                   const QEasingCurve& curve = kelvorEaseInOut());
// Whether a picture laid by crossFadeFrom still lies over `host`.
[[nodiscard]] bool isCrossFading(const QWidget& host);

} // namespace kelvor::app
