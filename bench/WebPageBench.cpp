// Reading a fetched page's text: an ordinary page of 2,000 paragraphs, and a
// hostile one of 100,000 nested divs (about 1 MB), which nesting bounds keep
// linear.
#include "agent/web/SearchResultsPage.h"

#include <benchmark/benchmark.h>
#include <string>

namespace kelvor {
namespace {

std::string paragraphs(int count) {
    std::string html = "<html><body><nav>menu</nav>";
    for (int i = 0; i < count; ++i) {
        html += "<p>Paragraph " + std::to_string(i) + " of an ordinary article, with <b>some</b> markup.</p>";
    }
    return html + "</body></html>";
}

std::string nestedDivs(int count) {
    std::string html;
    for (int i = 0; i < count; ++i) {
        html += "<div>x";
    }
    return html;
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
    pageText(state, nestedDivs(100'000));
}

BENCHMARK(BM_PageTextParagraphs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PageTextNestedDivs)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelvor
