// Reading a fetched page's text: an ordinary page of 2,000 paragraphs, and
// hostile pages of about 1 MB whose markup nests without end, hides its nesting
// from a reader that is not the parser, or makes the parser reopen formatting
// elements at every paragraph. The parser's bounds keep each linear: two of
// them run at a quarter and at the whole of a megabyte.
#include "agent/web/SearchResultsPage.h"

#include <benchmark/benchmark.h>
#include <string>

namespace kelvor {
namespace {

constexpr std::size_t megabyte = std::size_t{1} << 20;

std::string paragraphs(int count) {
    std::string html = "<html><body><nav>menu</nav>";
    for (int i = 0; i < count; ++i) {
        html += "<p>Paragraph " + std::to_string(i) + " of an ordinary article, with <b>some</b> markup.</p>";
    }
    return html + "</body></html>";
}

std::string upTo(std::string_view piece, std::size_t bytes) {
    std::string html;
    while (html.size() + piece.size() <= bytes) {
        html += piece;
    }
    return html;
}

std::string reopenedFormatting(std::size_t bytes) {
    std::string html = "<div>";
    for (int i = 0; i < 300; ++i) {
        html += "<b id=" + std::to_string(i) + ">";
    }
    return html + "</div>" + upTo("<div>x</div>", bytes);
}

void pageText(benchmark::State& state, const std::string& html) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(SearchResultsPage::htmlToText(html, 16000));
    }
    state.counters["bytes"] = static_cast<double>(html.size());
}

void BM_PageTextParagraphs(benchmark::State& state) {
    pageText(state, paragraphs(2000));
}
void BM_PageTextNestedDivs(benchmark::State& state) {
    pageText(state, upTo("<div>x", static_cast<std::size_t>(state.range(0)) << 10));
}
void BM_PageTextDivsInSvgTitle(benchmark::State& state) {
    pageText(state, "<svg><title>" + upTo("<div>", megabyte));
}
void BM_PageTextDivsAfterEmptyComment(benchmark::State& state) {
    pageText(state, "<!-->" + upTo("<div>", megabyte));
}
void BM_PageTextEndTagsInIframes(benchmark::State& state) {
    pageText(state, upTo("<div><iframe></div></iframe>", megabyte));
}
void BM_PageTextEndTagsInBogusComments(benchmark::State& state) {
    pageText(state, upTo("<div><! </div>>", megabyte));
}
void BM_PageTextDottedTagNames(benchmark::State& state) {
    pageText(state, upTo("<a.b></a.c>", megabyte));
}
void BM_PageTextReopenedFormatting(benchmark::State& state) {
    pageText(state, reopenedFormatting(static_cast<std::size_t>(state.range(0)) << 10));
}

BENCHMARK(BM_PageTextParagraphs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTextNestedDivs)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTextDivsInSvgTitle)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTextDivsAfterEmptyComment)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTextEndTagsInIframes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTextEndTagsInBogusComments)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTextDottedTagNames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTextReopenedFormatting)->Arg(256)->Arg(1024)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelvor
