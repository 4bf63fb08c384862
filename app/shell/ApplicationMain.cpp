#include "shell/ApplicationMain.h"

#include "account/wipe/LocalDataWipe.h"
#include "design/ScrollBarStyle.h"
#include "platform/WebAuthSession.h"
#include "platform/system/GLibTypes.h"
#include "runtime/AbandonedTasks.h"
#include "runtime/Log.h"
#include "shell/AppDelegate.h"
#include "shell/ApplicationIdentity.h"
#include "shell/KelvorApp.h"
#include "shell/LogFiles.h"
#include "shell/SingleInstance.h"
#include "shell/UnixSignalWatcher.h"

#include <QApplication>
#include <QThreadPool>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kelvor::app {
namespace {

// How long the process waits for the backend shutdown after the event loop.
constexpr int shutdownGraceMilliseconds = 5000;

// The kelvor: URL the desktop launched us with (a sign-in callback), if any.
QString callbackArgument(const QStringList& arguments) {
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        if (isCallbackURL(arguments[i])) {
            return arguments[i];
        }
    }
    return {};
}

bool hasDisplay() {
    const QString platform = qEnvironmentVariable("QT_QPA_PLATFORM");
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           platform.startsWith(QLatin1String("offscreen")) || platform.startsWith(QLatin1String("minimal"));
}

} // namespace

void routeInstanceRequests(SingleInstance& instance, KelvorApp& kelvor) {
    QObject::connect(&instance, &SingleInstance::showWindowRequested, &kelvor,
                     [&kelvor] { kelvor.delegate().showWindow(); });
    QObject::connect(&instance, &SingleInstance::openURLRequested, &kelvor, [&kelvor](const QString& url) {
        if (isCallbackURL(url) && WebAuthSession::deliverCallback(QUrl(url, QUrl::StrictMode))) {
            kelvor.delegate().showWindow();
        }
    });
}

int runApplication(int argc, char** argv, BackendLifecycle lifecycle) {
    if (!hasDisplay()) {
        std::fputs("kelvor: no display: Kelvor is a desktop application and needs a graphical session "
                   "(DISPLAY or WAYLAND_DISPLAY)\n",
                   stderr);
        return 1;
    }
    // Before any thread starts: the session restore reads the keyring on one
    // while the accessibility thread connects to the bus on another.
    registerGLibTypes();
    QApplication application(argc, argv);
    applyApplicationIdentity();
    applyDesignStyle();

    const QString callback = callbackArgument(QCoreApplication::arguments());
    SingleInstance instance;
    const SingleInstance::Role role = instance.claim();
    // A wipe an earlier run could not finish ends before anything opens, the
    // logs it removes included; the window does not wait for the keyring.
    const std::optional<LocalDataWipe::Report> earlierWipe =
        role != SingleInstance::Role::secondary
            ? LocalDataWipe().finishRecorded(std::chrono::steady_clock::now())
            : std::nullopt;
    installLogFiles();
    const auto log = Log::category("app");
    if (earlierWipe) {
        LocalDataWipe::logReport(*earlierWipe);
    }
    switch (role) {
    case SingleInstance::Role::secondary:
        if (callback.isEmpty() ? SingleInstance::askToShowWindow(SingleInstance::defaultDirectory())
                               : SingleInstance::askToOpenURL(SingleInstance::defaultDirectory(), callback)) {
            return 0;
        }
        std::fputs("kelvor: another Kelvor is running but does not answer\n", stderr);
        return 1;
    case SingleInstance::Role::unavailable:
        log->warn("running without the single-instance guard");
        break;
    case SingleInstance::Role::primary:
        break;
    }

    KelvorApp::Dependencies dependencies;
    if (lifecycle.start) {
        // An earlier wipe's removal of the database key may still wait for the
        // keyring: the store reads that key.
        lifecycle.start = [start = std::move(lifecycle.start)](
                              bool startCapture, std::shared_ptr<AccessibilityAPI> accessibility) {
            LocalDataWipe().awaitKeyRemoval();
            return start(startCapture, std::move(accessibility));
        };
    }
    dependencies.lifecycle = std::move(lifecycle);
    KelvorApp kelvor(std::move(dependencies));
    routeInstanceRequests(instance, kelvor);
    UnixSignalWatcher terminations({SIGTERM, SIGINT});
    QObject::connect(&terminations, &UnixSignalWatcher::received, &kelvor,
                     [&kelvor] { kelvor.delegate().quitApp(); });
    kelvor.launch();
    log->info("Kelvor started");
    const int code = QApplication::exec();
    log->info("Kelvor quitting");
    // The quit's one bound: the backend's shutdown and the wipe's keyring within it.
    const auto quitDeadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(shutdownGraceMilliseconds);

    const bool stopped = QThreadPool::globalInstance()->waitForDone(shutdownGraceMilliseconds);
    if (!stopped) {
        log->warn("backend shutdown still running at exit");
    }
    // Work the backend gave up on at shutdown (a step that ignored its stop)
    // would otherwise be waited for by the exit handlers.
    const bool givenUpStillRuns = AbandonedTasks::process().running() > 0;
    if (givenUpStillRuns) {
        log->warn("background work given up on at shutdown still running at exit");
    }
    // A wipe asked for during the run: its files go only once nothing the
    // backend started can write them again; else the relaunched start
    // finishes it before the store opens.
    LocalDataWipe().finishRequested(stopped && !givenUpStillRuns, quitDeadline);
    // A keyring that has not answered a removal of the key is not waited for.
    LocalDataWipe::abandonKeyRemoval();
    if (!stopped || AbandonedTasks::process().running() > 0) {
        log->flush();
        std::_Exit(code);
    }
    return code;
}

} // namespace kelvor::app
