// The meeting's live summary as the coordinator streams it: a Markdown
// summary (headings, paragraphs, bullet lists, a code block) growing to
// 20 KB in steps of 40 characters, one step per 0.1 s update. Each case
// times ten updates (render and layout at 720 px) starting from a summary
// that is already 1, 5, 10, 15 or 19 KB long: with the sealed prefix plus
// tail the time per update stays flat as the summary grows. The chat
// renderer runs without its script engine (formulas and code fall back), so
// the figures are the text view's own. The time shown is per ten updates;
// items_per_second counts updates.
#include "chat/markdown/ChatMarkdownRenderer.h"
#include "chat/markdown/ChatRichText.h"
#include "meetings/workspace/MeetingLiveSummaryView.h"

#include <QTextDocument>
#include <benchmark/benchmark.h>
#include <string>

namespace {

using kelvor::app::ChatRichText;
using kelvor::app::KelvorMarkdownTextView;

// About `bytes` of summary Markdown, ASCII only.
std::string summaryText(std::size_t bytes) {
    std::string text;
    for (int section = 0; text.size() < bytes; ++section) {
        text += "## Topic " + std::to_string(section) + "\n\n";
        text += "The team went through item " + std::to_string(section) +
                " of the agenda and agreed on **next steps**, with `owners` and dates set for each one. "
                "Open questions were parked for the follow-up call later this week.\n\n";
        text += "- Decision: ship the change behind a flag\n- Action: Ann writes the rollout note\n"
                "- Action: Bob checks the numbers with finance\n\n";
        if (section % 4 == 3) {
            text += "```\nrollout --stage beta --percent 10\n```\n\n";
        }
    }
    return text;
}

void BM_LiveSummaryUpdate(benchmark::State& state) {
    static const std::string full = summaryText(24 * 1024);
    constexpr std::size_t step = 40;
    constexpr int updates = 10;
    const std::size_t start = static_cast<std::size_t>(state.range(0)) * 1024;
    ChatRichText richText(nullptr);
    KelvorMarkdownTextView view([&richText](const QString& markdown) {
        return kelvor::app::ChatMarkdownRenderer::render(markdown, &richText);
    });
    view.resize(720, 600);
    for (auto _ : state) {
        state.PauseTiming();
        view.reset();
        view.applyMarkdown(full.substr(0, start));
        benchmark::DoNotOptimize(view.document()->size());
        state.ResumeTiming();
        for (int update = 1; update <= updates; ++update) {
            view.applyMarkdown(full.substr(0, start + update * step));
            benchmark::DoNotOptimize(view.document()->size());
        }
    }
    state.SetItemsProcessed(state.iterations() * updates);
}
BENCHMARK(BM_LiveSummaryUpdate)->Arg(1)->Arg(5)->Arg(10)->Arg(15)->Arg(19)->Unit(benchmark::kMicrosecond);

} // namespace
