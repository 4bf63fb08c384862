// Answers that once hung or crashed the window, rendered as the chat pane
// does: committed as a message, streamed through the display model, and
// streamed then committed. Each must leave the process alive, its peak memory
// bounded, and every main-thread step within the budgets that keep it short:
// the work of a step is bounded by construction (characters written and
// removed, Markdown rendered, the longest block Qt lays out at once), which
// a loaded machine cannot make flaky. The wall-clock figures are the
// benchmark's (bench_ChatBombBench).
#include "ChatBombs.h"
#include "ChatTestSupport.h"
#include "TranscriptSamples.h"
#include "chat/text/TextDocumentWriter.h"
#include "chat/transcript/ChatConversationScrollView.h"
#include "support/Screenshots.h"
#include "support/WidgetProbes.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <cctype>
#include <fstream>
#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using testing::assistantMessage;
using testing::userMessage;

// A stand-in for the highlighter and the typesetter that answers at once:
// code comes back as one keyword, and a formula's picture is as large as
// the LaTeX says (a \rule of N em is N em wide), so a huge rule is a huge
// picture to refuse.
QString writeQuickScript(const QTemporaryDir& folder) {
    return testing::writeScriptFile(folder, QStringLiteral("stand-in.js"), R"(
var kelvorThemes = {'atom-one-dark': '.hljs { color: #abb2bf; } .hljs-keyword { color: #c678dd; }'};
function kelvorHighlight(code, language) {
  return '<span class="hljs-keyword">' + code.replace(/&/g, '&amp;').replace(/</g, '&lt;') + '</span>';
}
function kelvorTypeset(latex, display) {
  var rule = /\\rule\{(\d+)em\}\{(\d+)em\}/.exec(latex);
  var w = rule ? parseInt(rule[1]) * 1000 : 400 * Math.min(latex.length, 40);
  var h = rule ? parseInt(rule[2]) * 1000 : 1000;
  return '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 -' + h + ' ' + w + ' ' + h + '">'
       + '<rect x="0" y="-' + h + '" width="' + w + '" height="' + h + '" fill="currentColor"/></svg>';
}
)");
}

// The peak resident memory since the last reset, in MiB.
void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}
double memoryMiB(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field)) {
            return line.mid(static_cast<qsizetype>(std::strlen(field)))
                       .trimmed()
                       .split(' ')
                       .front()
                       .toDouble() /
                   1024.0;
        }
    }
    return 0;
}

enum class Mode { commit, stream, streamThenCommit };

struct BombOutcome {
    KelvorTranscriptTextView::StepRecord steps;
    int fullRenders = 0;
    qsizetype longestBlock = 0;
    int pictures = 0;
    QString text;
    double peakGrowthMiB = 0;
};

// One bomb per test, so the shards share them out.
class ChatBombTest : public ::testing::TestWithParam<std::size_t> {
protected:
    ChatBombTest()
        : engine_(std::make_shared<ChatScriptEngine>(writeQuickScript(folder_))), richText_(engine_) {
        EXPECT_TRUE(engine_->waitUntilLoaded());
    }

    // Renders `text` as the pane does in `mode` and waits until the view has
    // nothing left to do.
    BombOutcome run(const std::string& text, Mode mode) {
        ChatConversationScrollView host(&richText_);
        host.resize(760, 900);
        kelvor::testing::showAndWait(host);
        KelvorTranscriptTextView& view = host.textView();
        StreamingDisplayModel model;
        const ChatMessage question = userMessage("q", "Show me the page.");
        host.updateConversation({question}, model, mode != Mode::commit);
        const int rendersBefore = view.fullRenderCount();
        const double before = memoryMiB("VmRSS:");
        resetPeakMemory();
        if (mode != Mode::commit) {
            const std::size_t chunk = std::max<std::size_t>(512, text.size() / 64);
            for (std::size_t at = 0; at < text.size(); at += chunk) {
                model.appendAnswerText(text.substr(at, chunk));
                QCoreApplication::processEvents();
            }
        }
        if (mode != Mode::stream) {
            host.updateConversation({question, assistantMessage("a", text)}, model, false);
            model.reset();
        }
        const QDeadlineTimer deadline(600'000);
        while (!(view.isSettled() && richText_.isIdle()) && !deadline.hasExpired()) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        EXPECT_TRUE(view.isSettled() && richText_.isIdle()) << "the view settles";
        BombOutcome outcome;
        outcome.peakGrowthMiB = memoryMiB("VmHWM:") - before;
        outcome.steps = view.stepRecord();
        outcome.fullRenders = view.fullRenderCount() - rendersBefore;
        for (QTextBlock block = view.document()->begin(); block.isValid(); block = block.next()) {
            outcome.longestBlock = std::max<qsizetype>(outcome.longestBlock, block.length() - 1);
        }
        outcome.text = view.storageText(0, view.storageLength());
        outcome.pictures = static_cast<int>(outcome.text.count(QChar::ObjectReplacementCharacter));
        return outcome;
    }

    QTemporaryDir folder_;
    std::shared_ptr<ChatScriptEngine> engine_;
    ChatRichText richText_;
};

TEST_P(ChatBombTest, NoAnswerCrashesTheWindowHoldsItOrTakesUnboundedMemory) {
    const KelvorTranscriptTextView::Pacing pacing;
    // The chips of the question and the rules' TeX aside, pictures are
    // formulas: at most an answer's budget of them.
    constexpr int mostPictures = MathBudget::maximumFormulas + 8;
    {
        const testing::ChatBomb bomb = testing::chatBombs(testing::BombScale::test).at(GetParam());
        for (const auto& [label, mode] :
             {std::pair{"commit", Mode::commit}, std::pair{"stream", Mode::stream},
              std::pair{"stream then commit", Mode::streamThenCommit}}) {
            SCOPED_TRACE(bomb.name + ", " + label);
            const BombOutcome outcome = run(bomb.text, mode);
            // Every step within its budget.
            EXPECT_LE(outcome.steps.document.mostWritten, pacing.document.writeCharacters);
            EXPECT_LE(outcome.steps.document.mostRuns, pacing.document.writeRuns);
            EXPECT_LE(outcome.steps.document.mostRemoved, pacing.document.removeCharacters);
            EXPECT_LE(outcome.steps.document.widestSpan, pacing.document.window);
            EXPECT_LE(outcome.steps.document.mostOperations, pacing.document.operations);
            EXPECT_LE(outcome.steps.mostRendered, pacing.renderCharacters);
            EXPECT_LE(outcome.steps.largestSingleBlock, ChatMarkdownRenderer::maximumFormattedBlock);
            EXPECT_LE(outcome.steps.mostParsed, pacing.parseOnMainThread);
            EXPECT_LE(outcome.longestBlock, maximumBlockCharacters) << "Qt lays a block out whole";
            // Math arriving renders blocks again in place, never the whole text.
            EXPECT_LE(outcome.fullRenders, mode == Mode::stream ? 0 : 1);
            EXPECT_LE(outcome.pictures, mostPictures);
            // (Under the address sanitizer, whose own bookkeeping is counted in.)
            EXPECT_LT(outcome.peakGrowthMiB, bomb.small ? 128 : 1024) << "peak memory";
            // And the answer shows: its last words are there.
            EXPECT_TRUE(outcome.text.contains(QString::fromStdString(bomb.lastWords))) << bomb.lastWords;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Bombs, ChatBombTest,
                         ::testing::Range<std::size_t>(0,
                                                       testing::chatBombs(testing::BombScale::test).size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                             const auto bombs = testing::chatBombs(testing::BombScale::test);
                             std::string name;
                             for (const char c : bombs[info.param].name) {
                                 if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                                     name += c;
                                 }
                             }
                             return name;
                         });

} // namespace
} // namespace kelvor::app
