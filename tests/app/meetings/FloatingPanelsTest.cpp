#include "../coordinator/CoordinatorFixture.h"
#include "design/Palette.h"
#include "meetings/panels/CallPromptController.h"
#include "meetings/panels/FloatingPanel.h"
#include "meetings/panels/LiveNotesController.h"
#include "meetings/panels/LiveNotesWidgetView.h"
#include "notes/editor/NoteBlockEditor.h"
#include "notes/editor/NoteDocumentTextView.h"
#include "platform/ApplicationState.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"
#include "support/XdotoolDesk.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

using app::CallPromptCountdown;
namespace Geometry = app::LiveNotesGeometry;

TEST(CallPromptCountdown, AnUntouchedPromptDismissesOnceOnTheTwoHundredFortiethTick) {
    CallPromptCountdown countdown;
    std::vector<int> expiries;
    for (int tick = 1; tick <= 300; ++tick) {
        if (countdown.tick()) {
            expiries.push_back(tick);
        }
    }
    EXPECT_EQ(expiries, std::vector<int>{240});
    EXPECT_EQ(countdown.fraction(), 0.0);
}

TEST(CallPromptCountdown, HoveringRefillsAndHolds) {
    CallPromptCountdown countdown;
    for (int tick = 0; tick < 238; ++tick) {
        ASSERT_FALSE(countdown.tick());
    }
    countdown.setHovering(true);
    EXPECT_EQ(countdown.remaining, 12.0);
    for (int tick = 0; tick < 500; ++tick) {
        ASSERT_FALSE(countdown.tick()) << "held while hovered";
    }
    countdown.setHovering(false);
    int ticks = 0;
    while (!countdown.tick()) {
        ++ticks;
    }
    EXPECT_EQ(ticks + 1, 240) << "leaving starts a full twelve seconds";
}

TEST(LiveNotesGeometry, PlacementExpansionAndClamping) {
    const QRect area(0, 30, 1600, 970); // the available area under a top panel
    const QPoint first = Geometry::initialTopLeft(area, Geometry::collapsedSize);
    EXPECT_EQ(first, QPoint(1600 - 78 - 24, 30 + 24));

    // Expanding keeps the top-right corner.
    const QRect pill(QPoint(922, 200), Geometry::collapsedSize);
    const QRect card = Geometry::keepingTopRight(pill, Geometry::initialExpandedSize);
    EXPECT_EQ(card.x() + card.width(), pill.x() + pill.width());
    EXPECT_EQ(card.y(), pill.y());
    EXPECT_EQ(Geometry::clamped(card, area), card);

    // Near the bottom-left the card is moved inside.
    const QRect low = Geometry::keepingTopRight(QRect(QPoint(10, 900), Geometry::collapsedSize), {360, 480});
    EXPECT_EQ(Geometry::clamped(low, area), QRect(QPoint(0, 1000 - 480), QSize(360, 480)));
    // Larger than the area: the right and top edges win.
    EXPECT_EQ(Geometry::clamped(QRect(50, 50, 2000, 2000), area), QRect(1600 - 2000, 30, 2000, 2000));
    // No screen: unchanged.
    EXPECT_EQ(Geometry::clamped(low, QRect()), low);

    EXPECT_TRUE(Geometry::isClick({100, 100}, {102, 100}));
    EXPECT_TRUE(Geometry::isClick({100, 100}, {102, 102}));
    EXPECT_FALSE(Geometry::isClick({100, 100}, {103, 100}));
}

// openbox on the test display, and what xprop says about windows.
class WindowManager {
public:
    static bool start() {
        static QProcess* openbox = nullptr;
        if (openbox != nullptr) {
            return true;
        }
        const QString program = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (program.isEmpty()) {
            return false;
        }
        openbox = new QProcess;
        openbox->start(program, {QStringLiteral("--sm-disable")});
        if (!kelvor::testing::eventually([] {
                return rootProperty("_NET_SUPPORTING_WM_CHECK").contains(QLatin1String("window id"));
            })) {
            return false;
        }
        // openbox marks the display as its own before it has finished
        // starting, and what reaches it meanwhile is lost (a window mapped
        // then is never shown): a desktop switch it carries out, there and
        // back, shows that it is serving. The switch is asked again until it is.
        for (const int desktop : {1, 0}) {
            const QString wanted = QStringLiteral("= %1").arg(desktop);
            if (!kelvor::testing::eventually([&] {
                    QProcess::execute(QStringLiteral("xdotool"),
                                      {QStringLiteral("set_desktop"), QString::number(desktop)});
                    return rootProperty("_NET_CURRENT_DESKTOP").trimmed().endsWith(wanted);
                })) {
                return false;
            }
        }
        return true;
    }
    static QString rootProperty(const char* name) {
        return xprop({QStringLiteral("-root"), QString::fromLatin1(name)});
    }
    static QString property(const QWidget& window, const char* name) {
        return xprop({QStringLiteral("-id"), QString::number(window.winId()), QString::fromLatin1(name)});
    }

private:
    static QString xprop(const QStringList& arguments) {
        QProcess process;
        process.start(QStringLiteral("xprop"), arguments);
        process.waitForFinished(kelvor::testing::eventuallyMilliseconds);
        return QString::fromUtf8(process.readAllStandardOutput());
    }
};

// Above the others, and on every desktop: openbox has no sticky state and
// shows a window everywhere by its desktop number 0xFFFFFFFF instead.
void expectAboveOnEveryDesktop(const QWidget& window) {
    EXPECT_TRUE(kelvor::testing::eventually([&] {
        return WindowManager::property(window, "_NET_WM_STATE")
            .contains(QLatin1String("_NET_WM_STATE_ABOVE"));
    })) << WindowManager::property(window, "_NET_WM_STATE").toStdString();
    const QString desktop = WindowManager::property(window, "_NET_WM_DESKTOP");
    const QString state = WindowManager::property(window, "_NET_WM_STATE");
    EXPECT_TRUE(desktop.contains(QLatin1String("4294967295")) ||
                state.contains(QLatin1String("_NET_WM_STATE_STICKY")))
        << desktop.toStdString() << state.toStdString();
}

struct PanelsFixture : CoordinatorFixture {
    XdotoolDesk desk;
    std::unique_ptr<QWidget> mainWindow;

    void SetUp() override {
        ASSERT_TRUE(WindowManager::start()) << "openbox is installed by scripts/setup-deps.sh";
        mainWindow = whitePage({600, 400});
        mainWindow->setWindowTitle(QStringLiteral("Kelvor"));
        showActive(*mainWindow);
    }
};

TEST_F(PanelsFixture, ThePromptFloatsOnEveryDesktopAndNeverTakesTheFocus) {
    app::CallPromptController prompt;
    prompt.fadeOut(); // before any show: nothing
    EXPECT_EQ(prompt.window(), nullptr);
    int records = 0;
    int dismissals = 0;
    prompt.show(
        DetectedCall{"us.zoom.xos", "Zoom"}, [&] { ++records; }, [&] { ++dismissals; });
    QWidget& window = *prompt.window();
    EXPECT_SOON(window.isVisible() && window.windowHandle()->isExposed());
    const QRect area = app::FloatingPanel::availableArea();
    EXPECT_SOON(window.frameGeometry().topRight() == QPoint(area.right() - 16, area.top() + 16));
    EXPECT_EQ(prompt.card()->message(),
              QStringLiteral("Zoom is in a call. Kelvor can take notes and summarize it."));

    expectAboveOnEveryDesktop(window);
    EXPECT_TRUE(mainWindow->isActiveWindow()) << "showing the prompt leaves the main window active";
    saveScreenshot(window, QStringLiteral("meetings-call-prompt"));

    // A long name wraps; the card grows and stays in the corner.
    prompt.show(
        DetectedCall{"com.example", "A video conferencing application with a very long name indeed"},
        [&] { ++records; }, [&] { ++dismissals; });
    EXPECT_SOON(window.frameGeometry().topRight() == QPoint(area.right() - 16, area.top() + 16));
    EXPECT_EQ(prompt.card()->countdown().remaining, CallPromptCountdown::total) << "a fresh countdown";
    saveScreenshot(window, QStringLiteral("meetings-call-prompt-long-name"));

    // Hovering holds the countdown; clicking a button takes no focus.
    desk.moveTo(*prompt.card(), QPoint(40, 40));
    EXPECT_SOON(prompt.card()->countdown().isHovering);
    desk.click(prompt.card()->notNowButton());
    EXPECT_SOON(dismissals == 1);
    EXPECT_EQ(records, 0);
    // The click took the focus, if it did, before the button saw it: the
    // window manager focuses on the press, or asks the window to (which it
    // does before it reads the release). A round trip with the display
    // brings in whatever focus change that made.
    QGuiApplication::sync();
    EXPECT_TRUE(mainWindow->isActiveWindow()) << "clicking the prompt does not activate it";
    EXPECT_NE(QGuiApplication::focusWindow(), window.windowHandle());
    prompt.fadeOut();
    EXPECT_SOON(!window.isVisible());
    prompt.fadeOut(); // again: nothing
}

TEST_F(PanelsFixture, TheWidgetExpandsDragsAndDrivesTheRecording) {
    auto& c = attached();
    ASSERT_TRUE(await<>([&](auto r) { c.startMeetingRecording(std::nullopt, r); }).ok());
    c.setMeetingTitle("Weekly sync");
    ASSERT_EQ(c.meetingRecording(), app::MeetingRecordingState::recording);

    app::LiveNotesController controller;
    controller.show(c);
    QWidget& window = *controller.window();
    EXPECT_SOON(window.isVisible() && window.windowHandle()->isExposed());
    const QRect area = app::FloatingPanel::availableArea();
    EXPECT_EQ(controller.panelFrame(),
              QRect(Geometry::initialTopLeft(area, Geometry::collapsedSize), Geometry::collapsedSize));
    const QMargins shadow(Geometry::shadowMargin, Geometry::shadowMargin, Geometry::shadowMargin,
                          Geometry::shadowMargin);
    EXPECT_EQ(window.geometry(), controller.panelFrame() + shadow) << "the shadow's margin lies around it";
    expectAboveOnEveryDesktop(window);
    app::LiveNotesWidgetView& widget = *controller.widget();
    EXPECT_FALSE(widget.isExpandedForm());
    saveScreenshot(window, QStringLiteral("meetings-live-notes-pill"));

    // Drag the pill by its grip: the window follows, and no click happens.
    const QPoint before = window.pos();
    desk.drag(widget.grip(), widget.grip().rect().center(), QPoint(-200, 150));
    EXPECT_SOON(window.pos() == before + QPoint(-200, 150));
    EXPECT_FALSE(controller.model().isExpanded());

    // A click on the mark expands the card, keeping the top-right corner.
    const int right = controller.panelFrame().right();
    const int top = controller.panelFrame().top();
    desk.click(widget.markButton());
    EXPECT_SOON(controller.panelFrame().size() == Geometry::initialExpandedSize);
    EXPECT_TRUE(widget.isExpandedForm());
    EXPECT_EQ(controller.panelFrame().right(), right);
    EXPECT_EQ(controller.panelFrame().top(), top);
    EXPECT_EQ(widget.titleField().text(), QStringLiteral("Weekly sync"));
    EXPECT_EQ(widget.footerStatus(), QStringLiteral("Recording"));
    // The header's title and status lines keep their padding of 10 and their own height.
    const QLineEdit& title = widget.titleField();
    const QRect titleInHeader(title.mapTo(&widget.header(), QPoint(0, 0)), title.size());
    EXPECT_GE(widget.header().height(), 44);
    EXPECT_EQ(titleInHeader.top(), 10);
    EXPECT_GE(title.height(), title.sizeHint().height());
    const QLabel* status = nullptr;
    for (const QLabel* label : widget.header().findChildren<QLabel*>()) {
        if (label->text() == QStringLiteral("Recording")) {
            status = label;
        }
    }
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->mapTo(&widget.header(), QPoint(0, status->height())).y(),
              widget.header().height() - 10);
    EXPECT_GE(status->height(), status->sizeHint().height());
    saveScreenshot(window, QStringLiteral("meetings-live-notes-card"));
    EXPECT_EQ(window.minimumSize(), Geometry::minExpanded.grownBy(shadow));
    EXPECT_EQ(window.maximumSize(), Geometry::maxExpanded.grownBy(shadow));
    // Its shadow falls in the margin below the card; the shrink button is a mist circle.
    const QImage shot = window.grab().toImage();
    const QRect panel(QPoint(Geometry::shadowMargin, Geometry::shadowMargin), controller.panelFrame().size());
    EXPECT_GT(qAlpha(shot.pixel(panel.center().x(), panel.bottom() + 4)), 0) << "a shadow under the card";
    EXPECT_EQ(qAlpha(shot.pixel(2, 2)), 0) << "nothing in the corner of the margin";
    const QImage shrink = widget.shrinkButton().grab().toImage();
    EXPECT_EQ(shrink.pixelColor(3, 12).rgb(), app::kelvorMist().rgb());

    // A size the user gives the card comes back on the next expansion.
    window.resize(QSize(500, 600).grownBy(shadow));
    EXPECT_SOON(controller.expandedSize() == QSize(500, 600));
    controller.toggleExpanded();
    EXPECT_SOON(controller.panelFrame().size() == Geometry::collapsedSize);
    EXPECT_EQ(window.minimumSize(), Geometry::collapsedSize.grownBy(shadow));
    controller.toggleExpanded();
    EXPECT_SOON(controller.panelFrame().size() == QSize(500, 600));

    // Typing a title takes the focus while the main window keeps the application's state.
    desk.click(widget.titleField());
    EXPECT_SOON(widget.titleField().hasFocus());
    desk.key("ctrl+a");
    desk.type(QStringLiteral("  Board call  "));
    desk.key("Return");
    EXPECT_SOON(c.meetingTitle() == "Board call");
    EXPECT_EQ(widget.titleField().text(), QStringLiteral("Board call"));

    // Pause, then End.
    desk.click(*widget.control(QStringLiteral("Pause")));
    EXPECT_SOON(c.meetingRecording() == app::MeetingRecordingState::paused);
    EXPECT_SOON(widget.control(QStringLiteral("Resume")) != nullptr);
    EXPECT_EQ(widget.footerStatus(), QStringLiteral("Paused"));
    saveScreenshot(window, QStringLiteral("meetings-live-notes-paused"));
    desk.click(*widget.control(QStringLiteral("End")));
    EXPECT_SOON(c.meetingFinalizing());

    // Hiding collapses; the next show is the pill at the same place.
    const QPoint topRight = controller.panelFrame().topRight();
    controller.collapse();
    controller.orderOut();
    EXPECT_FALSE(controller.isPanelVisible());
    controller.show(c);
    EXPECT_SOON(window.isVisible());
    EXPECT_EQ(controller.panelFrame().size(), Geometry::collapsedSize);
    EXPECT_EQ(controller.panelFrame().topRight(), topRight);
    controller.orderOut();
    c.resetLiveMeetingState();
    settle();
}

TEST_F(PanelsFixture, TheWidgetKeepsTheClicksThatChangeTheApplicationsActivity) {
    // The real widget and the application's real activity, through the coordinator: every
    // change of that activity shows the widget again, and a click into the widget is one.
    const auto widgetPanel = std::make_shared<app::LiveNotesController>();
    app::ApplicationState activity;
    int activityChanges = 0;
    QObject::connect(&activity, &app::ApplicationState::becameActive, [&] { ++activityChanges; });
    QObject::connect(&activity, &app::ApplicationState::resignedActive, [&] { ++activityChanges; });
    app::BackendCoordinator::Environment env = environment();
    env.liveNotesWidget = widgetPanel;
    env.applicationState = &activity;
    coordinator = std::make_unique<app::BackendCoordinator>(std::move(env));
    app::BackendCoordinator& c = *coordinator;
    c.attach(handle());
    settle();
    ASSERT_TRUE(await<>([&](auto r) { c.startMeetingRecording(std::nullopt, r); }).ok());
    c.setMeetingTitle("Weekly sync");
    ASSERT_NE(widgetPanel->window(), nullptr) << "the user is not in the live workspace: the widget shows";
    QWidget& window = *widgetPanel->window();
    EXPECT_SOON(window.isVisible() && window.windowHandle()->isExposed());
    app::LiveNotesWidgetView* const widget = widgetPanel->widget();
    ASSERT_NE(widget, nullptr);

    desk.click(widget->markButton());
    EXPECT_SOON(widgetPanel->panelFrame().size() == Geometry::initialExpandedSize);
    NoteBlockEditor& notes = widget->notesEditor();
    desk.click(notes, QPoint(60, 20));
    EXPECT_SOON(notes.textView().hasFocus());
    desk.type(QStringLiteral("Agenda"));
    EXPECT_SOON(!c.liveNotes().empty() && c.liveNotes().front().text == "Agenda");
    EXPECT_GE(activityChanges, 1) << "the clicks changed the application's activity";
    EXPECT_EQ(widgetPanel->widget(), widget) << "the widget that took the clicks is still the one shown";
    EXPECT_EQ(widgetPanel->widgetsBuilt(), 1);
    EXPECT_TRUE(widget->isExpandedForm());
    EXPECT_EQ(notes.textView().textCursor().position(), 6) << "the cursor stays where the typing left it";
    saveScreenshot(window, QStringLiteral("meetings-live-notes-after-click"));

    // A new meeting is a new widget.
    widgetPanel->orderOut();
    c.resetLiveMeetingState();
    settle();
    ASSERT_TRUE(await<>([&](auto r) { c.startMeetingRecording(std::nullopt, r); }).ok());
    EXPECT_SOON(window.isVisible());
    EXPECT_EQ(widgetPanel->widgetsBuilt(), 2);
    widgetPanel->orderOut();
    c.resetLiveMeetingState();
    settle();
    coordinator.reset(); // before the activity it follows goes
}

} // namespace
} // namespace kelvor::testing
