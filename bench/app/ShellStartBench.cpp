// The application shell's two start-up figures:
// - BM_ProcessStartToFirstPaint: from starting a process to the first paint of
//   the Kelvor window (a new user's sign-in screen), measured by re-running
//   this program as a child that reports its first paint and exits;
// - BM_UiStallWhileBackendStarts: the longest gap between two turns of the UI
//   thread's event loop while the backend starts on a worker (a stand-in start
//   that keeps one core busy for 300 ms), from the start request to attach.
// Both run on the offscreen platform unless QT_QPA_PLATFORM says otherwise.
#include "coordinator/BackendCoordinator.h"
#include "shell/AppDelegate.h"
#include "shell/ApplicationIdentity.h"
#include "shell/KelvorApp.h"
#include "shell/KelvorWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

constexpr const char* childFlag = "--first-paint-child";
QString selfPath;

// Ends the child process at the window's first paint.
class FirstPaint final : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            std::fputs("painted\n", stdout);
            std::fflush(stdout);
            std::_Exit(0);
        }
        return QObject::eventFilter(watched, event);
    }
};

int runChild(int argc, char** argv) {
    QApplication application(argc, argv);
    kelvor::app::applyApplicationIdentity();
    kelvor::app::KelvorApp::Dependencies dependencies;
    dependencies.lifecycle = {[](bool) { return kelvor::KelvorBootstrap::Handle{}; },
                              [](const kelvor::KelvorBootstrap::Handle&) {}};
    kelvor::app::KelvorApp kelvor(std::move(dependencies));
    FirstPaint watcher;
    kelvor.window().installEventFilter(&watcher);
    kelvor.launch();
    return QApplication::exec();
}

void BM_ProcessStartToFirstPaint(benchmark::State& state) {
    for (auto _ : state) {
        QProcess child;
        QElapsedTimer elapsed;
        elapsed.start();
        child.start(selfPath, {QString::fromLatin1(childFlag)});
        if (!child.waitForReadyRead(30000)) {
            state.SkipWithError("the child did not paint");
            return;
        }
        state.SetIterationTime(static_cast<double>(elapsed.nsecsElapsed()) / 1e9);
        child.waitForFinished(5000);
    }
}
BENCHMARK(BM_ProcessStartToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_UiStallWhileBackendStarts(benchmark::State& state) {
    const auto busyStart = [](bool) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
        volatile std::uint64_t sink = 0;
        while (std::chrono::steady_clock::now() < until) {
            sink = sink + 1;
        }
        return kelvor::KelvorBootstrap::Handle{};
    };
    double worst = 0.0;
    for (auto _ : state) {
        kelvor::app::KelvorApp::Dependencies dependencies;
        dependencies.lifecycle = {busyStart, [](const kelvor::KelvorBootstrap::Handle&) {}};
        kelvor::app::KelvorApp kelvor(std::move(dependencies));
        kelvor.launch();
        QApplication::processEvents();
        QElapsedTimer sinceTurn;
        double longest = 0.0;
        QTimer ticker;
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, static_cast<double>(sinceTurn.nsecsElapsed()) / 1e6);
            sinceTurn.restart();
        });
        sinceTurn.start();
        ticker.start();
        kelvor.delegate().startBackendIfNeeded();
        while (kelvor.backend().status().which != kelvor::KelvorBootstrap::Status::Case::ready) {
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        ticker.stop();
        state.SetIterationTime(longest / 1e3);
        worst = std::max(worst, longest);
    }
    state.counters["worst_stall_ms"] = worst;
}
BENCHMARK(BM_UiStallWhileBackendStarts)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    if (argc > 1 && std::strcmp(argv[1], childFlag) == 0) {
        return runChild(argc, argv);
    }
    QApplication application(argc, argv);
    kelvor::app::applyApplicationIdentity();
    selfPath = QApplication::applicationFilePath();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
