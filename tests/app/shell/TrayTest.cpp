#include "AppFixture.h"
#include "shell/StatusBarController.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using testing::AppFixture;

// `trayer` as the display's tray host, for as long as the test runs.
class TrayHost {
public:
    TrayHost() {
        process_.setProgram(QStringLiteral("trayer"));
        process_.setArguments({QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                               QStringLiteral("right"), QStringLiteral("--widthtype"),
                               QStringLiteral("pixel"), QStringLiteral("--width"), QStringLiteral("120"),
                               QStringLiteral("--height"), QStringLiteral("28"),
                               QStringLiteral("--SetDockType"), QStringLiteral("false"),
                               QStringLiteral("--transparent"), QStringLiteral("false"),
                               QStringLiteral("--tint"), QStringLiteral("0x2b2f3a")});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
    }
    ~TrayHost() {
        process_.terminate();
        if (!process_.waitForFinished(3000)) {
            process_.kill();
            process_.waitForFinished(3000);
        }
    }

    // The tray is up once its selection has an owner.
    bool awaitAvailable() {
        return process_.waitForStarted(5000) &&
               kelvor::testing::eventually([] { return QSystemTrayIcon::isSystemTrayAvailable(); });
    }

private:
    QProcess process_;
};

// A click of the display's own pointer, as a person makes it on the tray.
bool clickOnScreen(QPoint point) {
    return QProcess::execute(QStringLiteral("xdotool"),
                             {QStringLiteral("mousemove"), QString::number(point.x()),
                              QString::number(point.y()), QStringLiteral("click"), QStringLiteral("1")}) == 0;
}

void saveScreenArea(const QRect& area, const QString& name) {
    QLabel shot;
    shot.setPixmap(
        QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()));
    shot.resize(area.size());
    kelvor::testing::saveScreenshot(shot, name);
}

QMenu& openTrayMenu(StatusBarController& tray) {
    QSystemTrayIcon& item = *tray.statusItem();
    EXPECT_TRUE(
        kelvor::testing::eventually([&] { return item.geometry().isValid() && !item.geometry().isEmpty(); }));
    EXPECT_TRUE(clickOnScreen(item.geometry().center()));
    EXPECT_TRUE(kelvor::testing::eventually([&] { return tray.menu().isVisible(); }));
    return tray.menu();
}

void choose(QMenu& menu, QAction& action) {
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(&action).center());
}

TEST(Tray, TheItemOpensItsMenuShowsTheWindowAndQuitsThroughTheShutdown) {
    TrayHost host;
    ASSERT_TRUE(host.awaitAvailable()) << "trayer did not provide a system tray";

    AppFixture f(true, [] { QCoreApplication::exit(0); });
    f.launch();
    ASSERT_TRUE(f.awaitReady());
    StatusBarController& tray = f.app->delegate().statusBar();
    ASSERT_NE(tray.statusItem(), nullptr);
    EXPECT_EQ(tray.statusItem()->toolTip(), QStringLiteral("Kelvor"));
    tray.installStatusItem(); // a second install keeps the one item

    QStringList texts;
    for (const QAction* action : tray.menu().actions()) {
        texts << (action->isSeparator()
                      ? QStringLiteral("—")
                      : action->text() + (action->isEnabled() ? QString() : QStringLiteral(" (off)")));
    }
    EXPECT_EQ(texts, (QStringList{QStringLiteral("Show Kelvor Window"), QStringLiteral("—"),
                                  QStringLiteral("Kelvor (off)"), QStringLiteral("—"),
                                  QStringLiteral("Quit Kelvor")}));

    // Closed window, then back through the tray.
    f.window().windowHandle()->close();
    QCoreApplication::processEvents();
    ASSERT_FALSE(f.window().isVisible());
    QMenu& menu = openTrayMenu(tray);
    const QRect icon = tray.statusItem()->geometry();
    saveScreenArea(icon.adjusted(-40, -4, 40, 4), QStringLiteral("tray-item"));
    kelvor::testing::saveScreenshot(menu, QStringLiteral("tray-menu"));
    choose(menu, tray.showWindowAction());
    EXPECT_TRUE(kelvor::testing::eventually([&] { return f.window().isVisible(); }));

    // "Quit Kelvor" leaves the event loop; the termination that follows
    // starts the backend shutdown and removes the item.
    QMenu& again = openTrayMenu(tray);
    QTimer::singleShot(0, [&] { choose(again, tray.quitAction()); });
    QTimer failsafe;
    failsafe.setSingleShot(true);
    QObject::connect(&failsafe, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    failsafe.start(10000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    failsafe.stop();
    EXPECT_EQ(f.quitRequests, 1);
    EXPECT_TRUE(f.app->delegate().isTerminating());
    EXPECT_EQ(tray.statusItem(), nullptr);
    EXPECT_TRUE(f.backend.awaitShutdowns(1));
    EXPECT_TRUE(f.backend.state->shutdownOffMainThread.load());
}

} // namespace
} // namespace kelvor::app
