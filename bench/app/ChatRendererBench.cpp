// The chat's rich text: the 40-line answer (headings, list, quote, inline
// code, three formulas, a Python block) rendered and laid out at 720 px,
// cold (the script engine is loaded, its caches empty: every formula and the
// code block go to its worker), with everything cached, and 50 such answers
// in one document. Runs on the offscreen platform unless QT_QPA_PLATFORM says
// otherwise; needs the script bundle of scripts/setup-deps.sh.
#include "../../tests/app/chat/ChatSamples.h"
#include "chat/markdown/ChatMarkdownRenderer.h"
#include "chat/markdown/ChatRichText.h"
#include "chat/text/BlockPanels.h"
#include "chat/text/TextDocumentWriter.h"
#include "support/BenchRichText.h"

#include <QApplication>
#include <QTextDocument>
#include <benchmark/benchmark.h>

namespace {

using kelvor::app::AttributedText;
using kelvor::app::ChatRichText;
using kelvor::app::ChatScriptEngine;
namespace ChatMarkdownRenderer = kelvor::app::ChatMarkdownRenderer;

std::shared_ptr<ChatScriptEngine> warmEngine() {
    static const auto engine = [] {
        auto created = std::make_shared<ChatScriptEngine>(ChatScriptEngine::defaultScriptPath());
        if (!created->waitUntilLoaded()) {
            qFatal("the chat script bundle did not load");
        }
        return created;
    }();
    return engine;
}

using kelvor::app::bench::waitForAnswers;

// Writes the text into a document at 720 px and lays it out with its panels.
void layOut(const AttributedText& text) {
    QTextDocument document;
    document.setDocumentMargin(24);
    document.setTextWidth(720);
    kelvor::app::setAttributedText(document, text);
    benchmark::DoNotOptimize(document.size());
    benchmark::DoNotOptimize(kelvor::app::blockPanels(document).size());
}

void BM_AnswerCold(benchmark::State& state) {
    const QString answer = kelvor::app::testing::fortyLineAnswer();
    for (auto _ : state) {
        ChatRichText richText(warmEngine());
        ChatMarkdownRenderer::render(answer, &richText);
        waitForAnswers(richText);
        layOut(ChatMarkdownRenderer::render(answer, &richText));
    }
}
BENCHMARK(BM_AnswerCold)->Unit(benchmark::kMillisecond);

void BM_AnswerCached(benchmark::State& state) {
    const QString answer = kelvor::app::testing::fortyLineAnswer();
    ChatRichText richText(warmEngine());
    ChatMarkdownRenderer::render(answer, &richText);
    waitForAnswers(richText);
    for (auto _ : state) {
        layOut(ChatMarkdownRenderer::render(answer, &richText));
    }
}
BENCHMARK(BM_AnswerCached)->Unit(benchmark::kMillisecond);

void BM_FiftyAnswersInOneDocument(benchmark::State& state) {
    const QString answer = kelvor::app::testing::fortyLineAnswer();
    ChatRichText richText(warmEngine());
    ChatMarkdownRenderer::render(answer, &richText);
    waitForAnswers(richText);
    for (auto _ : state) {
        AttributedText all;
        for (int i = 0; i < 50; ++i) {
            all.append(ChatMarkdownRenderer::render(answer, &richText));
        }
        layOut(all);
    }
}
BENCHMARK(BM_FiftyAnswersInOneDocument)->Unit(benchmark::kMillisecond);

} // namespace
