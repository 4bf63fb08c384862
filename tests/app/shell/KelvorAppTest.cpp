#include "AppFixture.h"
#include "chat/markdown/ChatRichText.h"
#include "design/PrimaryButton.h"
#include "runtime/Log.h"
#include "shell/ApplicationMain.h"
#include "shell/LogFiles.h"
#include "shell/SingleInstance.h"
#include "shell/UnixSignalWatcher.h"
#include "shell/gate/AuthLaunchView.h"
#include "support/Eventually.h"
#include "support/FileContents.h"
#include "support/Screenshots.h"

#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>

namespace kelvor::app {
namespace {

using testing::AppFixture;

QStringList actionTexts(const QMenu& menu) {
    QStringList texts;
    for (const QAction* action : menu.actions()) {
        texts << (action->isSeparator() ? QStringLiteral("—") : action->text());
    }
    return texts;
}

TEST(KelvorApp, OneWindowNamedKelvorWithItsMenuAndTheMainView) {
    AppFixture f;
    f.launch();
    EXPECT_EQ(f.window().windowTitle(), QStringLiteral("Kelvor"));
    EXPECT_EQ(f.window().size(), QSize(1100, 720));
    EXPECT_EQ(f.window().minimumSize(), QSize(700, 500));
    EXPECT_FALSE(f.window().windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(f.app->content().screen(), ContentView::Screen::main);

    const QList<QAction*> menus = f.window().menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus.front()->text(), QStringLiteral("Kelvor"));
    EXPECT_EQ(actionTexts(f.window().kelvorMenu()),
              (QStringList{QStringLiteral("Check for Updates…"), QStringLiteral("—"),
                           QStringLiteral("Settings…"), QStringLiteral("—"), QStringLiteral("Quit Kelvor")}));
    EXPECT_EQ(f.window().settingsAction().shortcut(), QKeySequence(QStringLiteral("Ctrl+,")));
    EXPECT_EQ(f.window().quitAction().shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    kelvor::testing::saveScreenshot(f.window(), QStringLiteral("app-window-main"));

    // The menu, opened by a click on its title.
    QMenuBar& bar = *f.window().menuBar();
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.actionGeometry(menus.front()).center());
    ASSERT_TRUE(kelvor::testing::eventually([&] { return f.window().kelvorMenu().isVisible(); }));
    kelvor::testing::saveScreenshot(f.window().kelvorMenu(), QStringLiteral("app-kelvor-menu"));
    QTest::keyClick(&f.window().kelvorMenu(), Qt::Key_Escape);
    EXPECT_TRUE(kelvor::testing::eventually([&] { return !f.window().kelvorMenu().isVisible(); }));
}

TEST(KelvorApp, LaunchingWarmsTheChatScriptEngineUp) {
    AppFixture f;
    f.launch();
    // A formula and a line of code were asked of the engine at launch: once it
    // has answered, the first answer finds it loaded and warm.
    ChatRichText& richText = ChatRichText::shared();
    ASSERT_TRUE(kelvor::testing::eventually([&] { return richText.isIdle(); }));
    const quint64 misses = richText.missCount();
    EXPECT_EQ(richText.math(QStringLiteral("x^2"), false).state, ChatRichText::State::ready);
    EXPECT_EQ(richText.missCount(), misses);
}

TEST(KelvorApp, CtrlCommaPostsOpenSettingsOnceAndCtrlNDoesNothing) {
    AppFixture f;
    f.launch();
    const auto windowsBefore = QApplication::topLevelWidgets().size();
    QTest::keyClick(f.window().windowHandle(), Qt::Key_N, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_TRUE(f.posted.empty());
    EXPECT_EQ(QApplication::topLevelWidgets().size(), windowsBefore);

    QTest::keyClick(f.window().windowHandle(), Qt::Key_Comma, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.posted, std::vector<QString>{QStringLiteral("kelvorOpenSettings")});
    EXPECT_TRUE(f.app->content().isShowingSettings());
    kelvor::testing::saveScreenshot(f.window(), QStringLiteral("app-window-settings"));

    QTest::keyClick(f.window().windowHandle(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(f.quitRequests, 1);
}

TEST(KelvorApp, AStartRequestedBeforeTheWindowAppearedStartsWhenTheWiringRuns) {
    AppFixture f;
    EXPECT_TRUE(f.app->backend().pendingBackendStartRequest());
    EXPECT_EQ(f.backend.state->starts.load(), 0);
    f.launch();
    ASSERT_TRUE(f.awaitReady());
    EXPECT_EQ(f.backend.state->starts.load(), 1);
    EXPECT_TRUE(f.app->delegate().backendHandle().has_value());
}

TEST(KelvorApp, SigningInStartsTheBackendOnce) {
    AppFixture f(false);
    f.launch();
    EXPECT_FALSE(f.app->backend().pendingBackendStartRequest());
    auto* signIn = qobject_cast<AuthLaunchView*>(f.app->content().screenWidget());
    ASSERT_NE(signIn, nullptr);
    kelvor::testing::saveScreenshot(f.window(), QStringLiteral("app-window-sign-in"));
    QTest::mouseClick(&signIn->signInButton(), Qt::LeftButton);
    ASSERT_TRUE(f.awaitReady());
    f.auth->signOut();
    f.auth->signIn();
    QCoreApplication::processEvents();
    EXPECT_EQ(f.backend.state->starts.load(), 1);
}

TEST(KelvorApp, TheCloseButtonHidesTheWindowAndASecondLaunchShowsIt) {
    AppFixture f;
    f.launch();
    QTemporaryDir runtime;
    const QString folder = runtime.filePath(QStringLiteral("Kelvor"));
    SingleInstance instance(folder);
    ASSERT_EQ(instance.claim(), SingleInstance::Role::primary);
    QObject::connect(&instance, &SingleInstance::showWindowRequested,
                     [&] { f.app->delegate().showWindow(); });

    f.window().windowHandle()->close();
    QCoreApplication::processEvents();
    EXPECT_FALSE(f.window().isVisible());
    EXPECT_FALSE(f.app->delegate().isTerminating());

    // A second launch finds the lock taken and asks the first over the socket.
    SingleInstance second(folder);
    EXPECT_EQ(second.claim(), SingleInstance::Role::secondary);
    auto asked = std::async(std::launch::async, [&] { return SingleInstance::askToShowWindow(folder); });
    ASSERT_TRUE(kelvor::testing::eventually(
        [&] { return asked.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    EXPECT_TRUE(asked.get());
    EXPECT_TRUE(f.window().isVisible());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&f.window()));

    // The socket and its folder are the user's own.
    EXPECT_EQ(QFileInfo(folder).permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::ExeOther),
              QFileDevice::Permissions());
}

TEST(KelvorApp, ASecondLaunchWithoutARunningInstanceGetsNoAnswer) {
    QTemporaryDir runtime;
    EXPECT_FALSE(SingleInstance::askToShowWindow(runtime.filePath(QStringLiteral("Kelvor")),
                                                 std::chrono::milliseconds(200)));
}

TEST(KelvorApp, TerminationSignalsArriveOnTheMainThread) {
    UnixSignalWatcher watcher({SIGTERM, SIGINT});
    QSignalSpy received(&watcher, &UnixSignalWatcher::received);
    ASSERT_EQ(::raise(SIGTERM), 0);
    ASSERT_TRUE(received.wait(2000));
    EXPECT_EQ(received.front().front().toInt(), SIGTERM);
    ASSERT_EQ(::raise(SIGINT), 0);
    ASSERT_TRUE(received.count() == 2 || received.wait(2000));
    EXPECT_EQ(received.back().front().toInt(), SIGINT);
}

TEST(KelvorApp, LogsGoToOwnerOnlyFilesInTheStateFolder) {
    const auto file = installLogFiles();
    ASSERT_TRUE(file.has_value());
    const std::filesystem::path expected =
        std::filesystem::path(qEnvironmentVariable("XDG_STATE_HOME").toStdString()) / "Kelvor" / "logs" /
        "kelvor.log";
    EXPECT_EQ(*file, expected);
    struct stat info {};
    ASSERT_EQ(::stat(file->c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file->parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A run that crashes or is killed keeps what it logged: every line at info
// and above is in the file as soon as it is written. Each child (a fresh run
// of this program) logs one line and is killed at once.
TEST(KelvorApp, ALineLoggedRightBeforeAKillIsInTheFile) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::filesystem::path file =
        std::filesystem::path(qEnvironmentVariable("XDG_STATE_HOME").toStdString()) / "Kelvor" / "logs" /
        "kelvor.log";
    for (const spdlog::level::level_enum level :
         {spdlog::level::info, spdlog::level::warn, spdlog::level::err}) {
        const std::string line =
            "the last line before a kill, at " + std::string(spdlog::level::to_string_view(level).data());
        const std::size_t before = kelvor::testing::fileContents(file).size();
        EXPECT_EXIT(
            {
                installLogFiles();
                Log::category("app")->log(level, "{}", line);
                ::raise(SIGKILL);
            },
            ::testing::KilledBySignal(SIGKILL), "");
        const std::string written = kelvor::testing::fileContents(file);
        ASSERT_GE(written.size(), before);
        EXPECT_NE(written.find(line, before), std::string::npos) << line;
    }
}

TEST(KelvorApp, WithoutADisplayItSaysSoAndFails) {
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qunsetenv("DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
    char name[] = "kelvor";
    char* argv[] = {name, nullptr};
    ::testing::internal::CaptureStderr();
    const int code = runApplication(1, argv, {});
    const std::string said = ::testing::internal::GetCapturedStderr();
    qputenv("DISPLAY", display);
    qputenv("QT_QPA_PLATFORM", platform);
    EXPECT_NE(code, 0);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("no display"), std::string::npos);
}

} // namespace
} // namespace kelvor::app
