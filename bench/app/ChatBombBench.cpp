// Answers that once hung or crashed the window (tests/app/chat/ChatBombs.h),
// rendered as the chat pane does: committed as a message, streamed through
// the display model, and streamed then committed. For each: the longest
// main-thread step (one event delivered, or one call the pane makes), the
// time until the view settles (the script engine idle and the view's work
// done), and the process's peak resident memory during the case. Runs on the
// offscreen platform unless QT_QPA_PLATFORM says otherwise; needs the script
// bundle of scripts/setup-deps.sh.
#include "../../tests/app/chat/ChatBombs.h"
#include "chat/markdown/ChatRichText.h"
#include "chat/transcript/ChatConversationScrollView.h"
#include "support/BenchRichText.h"

#include <QApplication>
#include <QFile>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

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
        const QByteArray what = QByteArray(receiver->metaObject()->className()) + "/" +
                                QByteArray::number(static_cast<int>(event->type()));
        const bool handled = QApplication::notify(receiver, event);
        --depth_;
        if (record(Clock::now() - start) && qEnvironmentVariableIsSet("KELVOR_BENCH_WORST")) {
            worstWhat_ = what;
        }
        return handled;
    }

    bool record(Clock::duration step) {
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

private:
    int depth_ = 0;
    Clock::duration worst_{};
    QByteArray worstWhat_;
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

// Processes events until the script engine is idle and the view has no work
// left, for at most `limit`.
void settle(ChatRichText& richText, KelvorTranscriptTextView& view, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    int quiet = 0;
    while (Clock::now() < deadline && quiet < 3) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        const bool idle = richText.isIdle() && view.isSettled();
        quiet = idle ? quiet + 1 : 0;
        if (!idle) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
        }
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
        state.counters["settled_s"] = seconds;
        state.counters["peak_rss_mb"] = peakMemoryMB();
    }
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    TimedApplication app(argc, argv);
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
