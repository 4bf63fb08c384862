#include "XdotoolDesk.h"

#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <gtest/gtest.h>

namespace kelvor::testing {

XdotoolDesk::XdotoolDesk() : xdotool_(QStandardPaths::findExecutable(QStringLiteral("xdotool"))) {}

void XdotoolDesk::run(const QStringList& arguments) const {
    ASSERT_FALSE(xdotool_.isEmpty()) << "xdotool is installed by scripts/setup-deps.sh";
    ASSERT_EQ(QProcess::execute(xdotool_, arguments), 0) << arguments.join(' ').toStdString();
}

void XdotoolDesk::moveTo(const QWidget& widget, QPoint pos) const {
    const QPoint global = widget.mapToGlobal(pos);
    run({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
}

void XdotoolDesk::click(const QWidget& widget) const {
    click(widget, widget.rect().center());
}

void XdotoolDesk::click(const QWidget& widget, QPoint pos) const {
    clickAt(widget.mapToGlobal(pos));
}

void XdotoolDesk::clickAt(QPoint global) const {
    run({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    run({QStringLiteral("click"), QStringLiteral("1")});
}

void XdotoolDesk::drag(const QWidget& widget, QPoint from, QPoint by) const {
    moveTo(widget, from);
    run({QStringLiteral("mousedown"), QStringLiteral("1")});
    const QPoint to = widget.mapToGlobal(from + by);
    run({QStringLiteral("mousemove"), QString::number(to.x() - by.x() / 2),
         QString::number(to.y() - by.y() / 2)});
    run({QStringLiteral("mousemove"), QString::number(to.x()), QString::number(to.y())});
    run({QStringLiteral("mouseup"), QStringLiteral("1")});
}

void XdotoolDesk::type(const QString& text) const {
    run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("1"), text});
}

void XdotoolDesk::key(const char* name) const {
    run({QStringLiteral("key"), QString::fromLatin1(name)});
}

} // namespace kelvor::testing
