#pragma once

#include "support/Eventually.h"

#include <QPoint>
#include <QString>
#include <QStringList>

class QWidget;

namespace kelvor::testing {

// Drives the X display as a person would, through xdotool (installed by
// scripts/setup-deps.sh): the pointer really moves, so the window system and
// Qt see the same enter, press and key events a user's hand makes. Each step
// fails the current test when xdotool is missing or refuses it.
class XdotoolDesk {
public:
    XdotoolDesk();

    void run(const QStringList& arguments) const;
    void moveTo(const QWidget& widget, QPoint pos) const;
    void click(const QWidget& widget) const;
    void click(const QWidget& widget, QPoint pos) const;
    // A point on the screen, e.g. a control of another process.
    void clickAt(QPoint global) const;
    // Presses at `from`, moves by `by` in two steps and releases.
    void drag(const QWidget& widget, QPoint from, QPoint by) const;
    void type(const QString& text) const;
    // An X key name, e.g. "Escape", "Return" or "ctrl+a".
    void key(const char* name) const;

private:
    QString xdotool_;
};

} // namespace kelvor::testing

// Waits (running the event loop) for what the display's events lead to.
#define EXPECT_SOON(condition)                                                                               \
    EXPECT_TRUE(kelvor::testing::eventually([&] { return (condition); })) << #condition
