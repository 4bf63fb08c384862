// Answers that once hung or crashed the window (tests/app/chat/ChatBombs.h),
// rendered as the chat pane does: committed as a message, streamed through
// the display model, and streamed then committed. For each: the longest
// main-thread step (one event delivered, or one call the pane makes) and how
// many steps took over 100 ms; how many of the round trips a thread of its
// own makes to the main thread every 50 ms took over 100 ms (the window's
// answer to a person); the time until the view settles (the script engine
// idle and the view's work done); and the process's peak resident memory
// during the case. BM_IdleWindow measures the same of a window with nothing
// to render, for the load the machine is under. Runs on the offscreen
// platform unless QT_QPA_PLATFORM says otherwise; needs the script bundle of
// scripts/setup-deps.sh.
#include "../../tests/app/chat/ChatBombs.h"
#include "chat/markdown/ChatRichText.h"
#include "chat/transcript/ChatConversationScrollView.h"
#include "support/BenchRichText.h"

#include <QApplication>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using namespace kelvor::app;
using Clock = std::chrono::steady_clock;

// Times every event delivered from the event loop (the outermost only).
class TimedApplication final : public QApplication {
public:
    using QApplication::QApplication;

    bool notify(QObject* receiver, QEvent* event) override {
        if (depth_++ > 0) {
            const bool handled = QApplication::notify(receiver, event);
            --depth_;
            return handled;
        }
        const auto start = Clock::now();
        const auto startCpu = threadCpuTime();
        QByteArray what = QByteArray(receiver->metaObject()->className()) + "/" +
                          QByteArray::number(static_cast<int>(event->type()));
        if (!receiver->objectName().isEmpty()) {
            what += " (" + receiver->objectName().toUtf8() + ")";
        }
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        const auto took = Clock::now() - start;
        if (record(took) && qEnvironmentVariableIsSet("KELVOR_BENCH_WORST")) {
            worstWhat_ = what;
        }
        if (took > longStep && qEnvironmentVariableIsSet("KELVOR_BENCH_WORST")) {
            // Long on the wall clock, and how much of it the thread ran: the
            // rest it waited for a core.
            std::fprintf(stderr, "long step: %s %.0f ms, %.0f ms of it running\n", what.constData(),
                         std::chrono::duration<double, std::milli>(took).count(),
                         std::chrono::duration<double, std::milli>(threadCpuTime() - startCpu).count());
        }
        return handled;
    }

    static std::chrono::nanoseconds threadCpuTime() {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    }

    bool record(Clock::duration step) {
        if (step > longStep) {
            ++longSteps_;
        }
        if (step <= worst_) {
            return false;
        }
        worst_ = step;
        worstWhat_ = "a call";
        return true;
    }
    Clock::duration takeWorst() {
        if (qEnvironmentVariableIsSet("KELVOR_BENCH_WORST")) {
            std::fprintf(stderr, "worst step: %s\n", worstWhat_.constData());
        }
        return std::exchange(worst_, Clock::duration::zero());
    }
    int takeLongSteps() { return std::exchange(longSteps_, 0); }

    static constexpr Clock::duration longStep = std::chrono::milliseconds(100);

private:
    int depth_ = 0;
    Clock::duration worst_{};
    int longSteps_ = 0;
    QByteArray worstWhat_;
};

// A thread that asks the main thread for a round trip every 50 ms while it
// lives, and counts how many took over 100 ms: what a person would feel as
// the window stalling, whether a step ran long or the thread waited for a core.
class RoundTrips {
public:
    RoundTrips()
        : probe_([this](std::stop_token stop) {
              while (!stop.stop_requested()) {
                  const auto sent = Clock::now();
                  auto answered = std::make_shared<std::promise<void>>();
                  auto future = answered->get_future();
                  QMetaObject::invokeMethod(
                      QCoreApplication::instance(), [answered] { answered->set_value(); },
                      Qt::QueuedConnection);
                  while (future.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
                      if (stop.stop_requested()) {
                          return;
                      }
                  }
                  const auto took = Clock::now() - sent;
                  {
                      const std::lock_guard lock(mutex_);
                      ++count_;
                      slow_ += took > TimedApplication::longStep ? 1 : 0;
                      worst_ = std::max(worst_, took);
                  }
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
              }
          }) {}

    void report(benchmark::State& state) {
        probe_.request_stop();
        probe_.join();
        state.counters["round_trips"] = count_;
        state.counters["round_trips_over_100ms"] = slow_;
        state.counters["worst_round_trip_ms"] = std::chrono::duration<double, std::milli>(worst_).count();
    }

private:
    std::mutex mutex_;
    int count_ = 0;
    int slow_ = 0;
    Clock::duration worst_{};
    std::jthread probe_;
};

TimedApplication& timed() {
    return *static_cast<TimedApplication*>(QCoreApplication::instance());
}

// Times a call made on the main thread as one step.
template <typename F> void step(F&& call) {
    const auto start = Clock::now();
    call();
    timed().record(Clock::now() - start);
}

using bench::warmRichText;

void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

double peakMemoryMB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:")) {
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
        }
    }
    return 0;
}

// Runs the event loop until the script engine is idle and the view has no
// work left, for at most `limit`. The loop sleeps between events, as the
// application's does: a main thread spinning here would take the cores the
// chat's background work needs.
void settle(ChatRichText& richText, KelvorTranscriptTextView& view, std::chrono::seconds limit) {
    QTimer look; // wakes the loop to look again
    look.start(20);
    const auto deadline = Clock::now() + limit;
    int quiet = 0;
    while (Clock::now() < deadline && quiet < 3) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        quiet = richText.isIdle() && view.isSettled() ? quiet + 1 : 0;
    }
}

// Runs the event loop for `duration`, sleeping between events.
void idleFor(std::chrono::seconds duration) {
    QTimer look;
    look.start(20);
    const auto end = Clock::now() + duration;
    while (Clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

ChatMessage message(std::string id, ChatMessage::Role role, std::string content) {
    ChatMessage m;
    m.id = std::move(id);
    m.role = role;
    m.content = std::move(content);
    return m;
}

enum class Mode { commit, stream, streamThenCommit };

void BM_Bomb(benchmark::State& state, const std::string& name, Mode mode) {
    const auto bombs = testing::chatBombs();
    const auto found = std::ranges::find(bombs, name, &testing::ChatBomb::name);
    const std::string& text = found->text;
    ChatRichText& richText = warmRichText();
    for (auto _ : state) {
        ChatConversationScrollView host(&richText);
        host.resize(760, 900);
        host.show();
        StreamingDisplayModel model;
        const ChatMessage question = message("q", ChatMessage::Role::user, "Show me the page.");
        step([&] { host.updateConversation({question}, model, mode != Mode::commit); });
        QCoreApplication::processEvents();
        resetPeakMemory();
        timed().takeWorst();
        timed().takeLongSteps();
        RoundTrips roundTrips;
        const auto start = Clock::now();
        if (mode != Mode::commit) {
            const std::size_t chunk = std::max<std::size_t>(512, text.size() / 200);
            for (std::size_t at = 0; at < text.size(); at += chunk) {
                step([&] { model.appendAnswerText(text.substr(at, chunk)); });
                QCoreApplication::processEvents();
            }
        }
        if (mode != Mode::stream) {
            step([&] {
                host.updateConversation({question, message("a", ChatMessage::Role::assistant, text)}, model,
                                        false);
                model.reset();
            });
        }
        settle(richText, host.textView(), std::chrono::seconds(180));
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        state.counters["worst_step_ms"] =
            std::chrono::duration<double, std::milli>(timed().takeWorst()).count();
        state.counters["steps_over_100ms"] = timed().takeLongSteps();
        roundTrips.report(state);
        state.counters["settled_s"] = seconds;
        state.counters["peak_rss_mb"] = peakMemoryMB();
    }
}

// A window with a short conversation and nothing left to render, its event
// loop running for KELVOR_BENCH_IDLE_SECONDS (30 by default): the steps and
// round trips the machine's load alone makes long.
void BM_IdleWindow(benchmark::State& state) {
    ChatRichText& richText = warmRichText();
    const int seconds = qEnvironmentVariableIsSet("KELVOR_BENCH_IDLE_SECONDS")
                            ? qEnvironmentVariableIntValue("KELVOR_BENCH_IDLE_SECONDS")
                            : 30;
    for (auto _ : state) {
        ChatConversationScrollView host(&richText);
        host.resize(760, 900);
        host.show();
        StreamingDisplayModel model;
        host.updateConversation({message("q", ChatMessage::Role::user, "Show me the page."),
                                 message("a", ChatMessage::Role::assistant, "A short answer.")},
                                model, false);
        settle(richText, host.textView(), std::chrono::seconds(180));
        timed().takeWorst();
        timed().takeLongSteps();
        RoundTrips roundTrips;
        idleFor(std::chrono::seconds(seconds));
        state.counters["worst_step_ms"] =
            std::chrono::duration<double, std::milli>(timed().takeWorst()).count();
        state.counters["steps_over_100ms"] = timed().takeLongSteps();
        roundTrips.report(state);
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TimedApplication app(argc, argv);
    benchmark::RegisterBenchmark("BM_IdleWindow", BM_IdleWindow)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1);
    for (const auto& bomb : testing::chatBombs()) {
        for (const auto& [label, mode] :
             {std::pair{"commit", Mode::commit}, std::pair{"stream", Mode::stream},
              std::pair{"stream_then_commit", Mode::streamThenCommit}}) {
            benchmark::RegisterBenchmark(("BM_Bomb/" + bomb.name + "/" + label).c_str(), BM_Bomb, bomb.name,
                                         mode)
                ->Unit(benchmark::kMillisecond)
                ->Iterations(1);
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
