// The chat transcript view: a 2,000-token answer with code blocks and
// formulas streamed into it in 32 ms batches through the display model (time
// per draft update: median and worst batch), and the full re-render of a
// 50-message conversation. Runs on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise; needs the script bundle of
// scripts/setup-deps.sh (caches warmed before timing).
#include "../../tests/app/chat/ChatSamples.h"
#include "chat/markdown/ChatRichText.h"
#include "chat/transcript/ChatConversationScrollView.h"
#include "support/BenchRichText.h"

#include <QApplication>
#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>

namespace {

using namespace kelvor::app;

using bench::waitForAnswers;
using bench::warmRichText;

// About 2,000 tokens (four characters each): the 40-line answer, whose
// formulas and Python block recur, with its headings renumbered.
std::string longAnswer() {
    std::string answer;
    for (int part = 1; answer.size() < 8000; ++part) {
        std::string piece = testing::fortyLineAnswer().toStdString();
        piece.replace(piece.find("Weekly summary"), 14, "Part " + std::to_string(part));
        answer += piece + "\n\n";
    }
    return answer;
}

// Characters per 32 ms batch at about 60 tokens a second.
constexpr std::size_t batchCharacters = 8;

std::vector<ChatMessage> conversation(int count) {
    std::vector<ChatMessage> messages;
    const std::string answer = testing::fortyLineAnswer().toStdString();
    for (int i = 0; i < count; ++i) {
        ChatMessage message;
        message.id = "m" + std::to_string(i);
        message.role = i % 2 == 0 ? ChatMessage::Role::user : ChatMessage::Role::assistant;
        message.content =
            i % 2 == 0 ? "Question " + std::to_string(i) + ": what happened this week?" : answer;
        if (i % 2 == 1) {
            message.toolSteps = {{"search_events", "Searched your activity", "4 results"}};
        }
        messages.push_back(std::move(message));
    }
    return messages;
}

void BM_StreamLongAnswer(benchmark::State& state) {
    ChatRichText& richText = warmRichText();
    const std::string answer = longAnswer();
    std::vector<double> batches;
    for (auto _ : state) {
        state.PauseTiming();
        ChatConversationScrollView host(&richText);
        host.resize(760, 900);
        host.show();
        StreamingDisplayModel model;
        host.updateConversation(conversation(4), model, true);
        model.reset();
        waitForAnswers(richText);
        state.ResumeTiming();
        for (std::size_t at = 0; at < answer.size(); at += batchCharacters) {
            const auto start = std::chrono::steady_clock::now();
            model.appendAnswerText(answer.substr(at, batchCharacters));
            batches.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        state.PauseTiming();
        // The second pass finds code and formulas cached, as a later turn does.
        waitForAnswers(richText);
        state.ResumeTiming();
    }
    std::ranges::sort(batches);
    state.counters["batches"] = static_cast<double>(answer.size() / batchCharacters + 1);
    state.counters["median_ms"] = batches[batches.size() / 2];
    state.counters["p99_ms"] = batches[batches.size() * 99 / 100];
    state.counters["worst_ms"] = batches.back();
}
BENCHMARK(BM_StreamLongAnswer)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_FullRenderFiftyMessages(benchmark::State& state) {
    ChatRichText& richText = warmRichText();
    ChatConversationScrollView host(&richText);
    host.resize(760, 900);
    host.show();
    StreamingDisplayModel model;
    std::vector<ChatMessage> messages = conversation(50);
    host.updateConversation(messages, model, false);
    waitForAnswers(richText);
    int serial = 0;
    for (auto _ : state) {
        // A new last id: the whole conversation is rendered again.
        messages.back().id = "last-" + std::to_string(++serial);
        host.updateConversation(messages, model, false);
        benchmark::DoNotOptimize(host.textView().storageLength());
    }
}
BENCHMARK(BM_FullRenderFiftyMessages)->Unit(benchmark::kMillisecond);

} // namespace
