#include "chat/markdown/CodeHighlighting.h"

#include "ChatTestSupport.h"
#include "chat/markdown/AnswerPrefetcher.h"
#include "chat/markdown/ChatBackgroundWork.h"
#include "chat/text/TextPalette.h"
#include "design/Palette.h"
#include "runtime/ThreadPriority.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <ctime>
#include <gtest/gtest.h>
#include <latch>
#include <mutex>
#include <sched.h>
#include <thread>

namespace kelvor::app {
namespace {

using testing::waitForAnswers;
using testing::warmRichText;

TEST(CodeHighlighting, NormalisesFenceLanguages) {
    const std::pair<std::optional<QString>, std::optional<QString>> cases[] = {
        {QStringLiteral("JS "), QStringLiteral("javascript")},
        {QStringLiteral("YML"), QStringLiteral("yaml")},
        {QStringLiteral("c++"), QStringLiteral("cpp")},
        {QStringLiteral("objective-c"), QStringLiteral("objectivec")},
        {QStringLiteral("zsh"), QStringLiteral("bash")},
        {QStringLiteral("Haskell"), QStringLiteral("haskell")},
        {QStringLiteral(" \n"), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(normalizedCodeLanguage(input), expected) << input.value_or("<none>").toStdString();
    }
}

QSet<QRgb> colours(const AttributedText& text) {
    QSet<QRgb> result;
    for (const auto& run : text.runs()) {
        if (run.attributes.foreground) {
            result.insert(run.attributes.foreground->rgb());
        }
    }
    return result;
}

TEST(CodeHighlighting, ColoursKnownLanguagesByTokenAndFallsBackForOthers) {
    ChatRichText& richText = warmRichText();
    const QString code = QStringLiteral("def f(x):\n    return \"hi\" + str(x * 2)  # twice");
    highlightCode(code, QStringLiteral("py"), &richText);
    waitForAnswers(richText);
    const AttributedText text = highlightCode(code, QStringLiteral("py"), &richText);
    EXPECT_EQ(text.text(), code);
    EXPECT_GE(colours(text).size(), 3);
    for (const auto& run : text.runs()) {
        ASSERT_TRUE(run.attributes.font.has_value());
        EXPECT_TRUE(run.attributes.font->monospaced);
        EXPECT_EQ(run.attributes.font->size, 13);
        EXPECT_FALSE(run.attributes.font->italic);
    }

    // An unknown language, and no engine at all, give plain code text.
    const QString plain = QStringLiteral("some code");
    highlightCode(plain, QStringLiteral("nosuchlang"), &richText);
    waitForAnswers(richText);
    for (ChatRichText* source : {&richText, static_cast<ChatRichText*>(nullptr)}) {
        const AttributedText fallback = highlightCode(plain, QStringLiteral("nosuchlang"), source);
        ASSERT_EQ(fallback.runs().size(), 1U);
        EXPECT_EQ(fallback.runs()[0].attributes.foreground, kelvorCodeText());
        EXPECT_EQ(fallback.runs()[0].attributes.font->weight, QFont::Normal);
    }
    // A miss shows the fallback at once.
    const AttributedText first =
        highlightCode(QStringLiteral("x = 1 # new"), QStringLiteral("python"), &richText);
    EXPECT_EQ(first.runs().size(), 1U);
    EXPECT_EQ(first.runs()[0].attributes.foreground, kelvorCodeText());
    waitForAnswers(richText);
}

TEST(CodeHighlighting, ThemeBoldTokensAreSemiboldAndTheBaseColourFillsPlainText) {
    const CodeTheme theme = parseCodeTheme(
        QStringLiteral("/* comment { color: red } */ .hljs { color: #abb2bf; background: #282c34; }\n"
                       ".hljs-keyword, .hljs-section { color: #c678dd; font-weight: bold; }\n"
                       ".hljs-emphasis { font-style: italic; }\n.hljs a:hover { color: red; }"));
    EXPECT_EQ(theme.base, QColor(0xab, 0xb2, 0xbf));
    const auto tokens =
        codeTokensFromHtml(QStringLiteral("<span class=\"hljs-keyword\">def</span> a &lt; b &amp;&amp; <span "
                                          "class=\"hljs-emphasis\">c</span>"),
                           theme);
    ASSERT_EQ(tokens.size(), 2U);
    EXPECT_EQ(tokens[0], (CodeToken{QStringLiteral("def"), QColor(0xc6, 0x78, 0xdd), true}));
    EXPECT_EQ(tokens[1], (CodeToken{QStringLiteral(" a < b && c"), QColor(0xab, 0xb2, 0xbf), false}));
}

TEST(ChatScriptEngine, MissingBundleAnswersNothing) {
    ChatScriptEngine engine(QStringLiteral("/nonexistent/kelvor-chat.js"));
    EXPECT_FALSE(engine.waitUntilLoaded());
    std::latch done(2);
    bool highlighted = true;
    bool typeset = true;
    engine.highlight(QStringLiteral("x"), QStringLiteral("python"), [&](auto tokens) {
        highlighted = tokens.has_value();
        done.count_down();
    });
    engine.typeset(QStringLiteral("x"), false, 15, Qt::black, 1, [&](auto image) {
        typeset = image.has_value();
        done.count_down();
    });
    done.wait();
    EXPECT_FALSE(highlighted);
    EXPECT_FALSE(typeset);
}

TEST(ChatScriptEngine, ARunawayCallIsInterruptedAndTheEngineStaysUsable) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = testing::writeScriptFile(
        folder, QStringLiteral("loop.js"),
        testing::standInTheme + "function kelvorHighlight(code, language) {\n"
                                "  if (code === 'loop') { for (;;) {} }\n"
                                "  return '<span class=\"hljs-keyword\">' + code + '</span>';\n"
                                "}\n"
                                "function kelvorTypeset(latex, display) { for (;;) {} }\n");
    ChatScriptEngine engine(path, std::chrono::milliseconds(150));
    ASSERT_TRUE(engine.waitUntilLoaded());
    std::latch done(3);
    std::optional<std::vector<CodeToken>> looped;
    std::optional<std::vector<CodeToken>> after;
    std::optional<QImage> math;
    engine.highlight(QStringLiteral("loop"), QStringLiteral("x"), [&](auto tokens) {
        looped = std::move(tokens);
        done.count_down();
    });
    engine.typeset(QStringLiteral("x"), true, 17, Qt::black, 1, [&](auto image) {
        math = std::move(image);
        done.count_down();
    });
    engine.highlight(QStringLiteral("fine"), QStringLiteral("x"), [&](auto tokens) {
        after = std::move(tokens);
        done.count_down();
    });
    done.wait();
    EXPECT_FALSE(looped.has_value());
    EXPECT_FALSE(math.has_value());
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->front().color, QColor(0xc6, 0x78, 0xdd));
}

// The engine's calls are background work: its thread stands below the
// caller's (the window's) in scheduling priority, and the caller keeps its own.
TEST(ChatScriptEngine, ItsThreadStandsBelowTheCallersInPriority) {
    const int callers = currentThreadNiceness();
    ChatScriptEngine engine(QStringLiteral("/nonexistent/kelvor-chat.js"));
    std::latch done(1);
    int engines = callers;
    engine.highlight(QStringLiteral("x"), QStringLiteral("python"), [&](auto) {
        engines = currentThreadNiceness();
        done.count_down();
    });
    done.wait();
    EXPECT_EQ(engines, std::min(callers + backgroundNiceness, 19));
    EXPECT_EQ(currentThreadNiceness(), callers);
}

TEST(ChatBackgroundWork, RunsBelowTheCallersPriorityAndLeavesTheCallerAlone) {
    const int callers = currentThreadNiceness();
    std::latch done(8);
    std::mutex mutex;
    std::vector<int> seen;
    for (int i = 0; i < 8; ++i) {
        runChatBackgroundWork([&] {
            {
                const std::lock_guard lock(mutex);
                seen.push_back(currentThreadNiceness());
            }
            done.count_down();
        });
    }
    done.wait();
    EXPECT_EQ(seen, std::vector<int>(8, std::min(callers + backgroundNiceness, 19)))
        << "every thread of the pool, each lowered once";
    EXPECT_EQ(currentThreadNiceness(), callers);
}

// Keeps the calling thread, and the threads it starts, on the one core it
// runs on, until it goes.
class OneCore {
public:
    OneCore() {
        sched_getaffinity(0, sizeof(before_), &before_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
    }
    ~OneCore() { sched_setaffinity(0, sizeof(before_), &before_); }
    OneCore(const OneCore&) = delete;
    OneCore& operator=(const OneCore&) = delete;
    [[nodiscard]] bool pinned() const { return pinned_; }

private:
    cpu_set_t before_{};
    bool pinned_ = false;
};

TEST(ChatScriptEngine, ACallWaitingForACoreIsNotCutShort) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = testing::writeScriptFile(
        folder, QStringLiteral("work.js"),
        testing::standInTheme + "function kelvorHighlight(code, language) {\n"
                                "  var n = parseInt(code), x = 0;\n"
                                "  for (var i = 0; i < n; ++i) { x = (x * 31 + i) % 1000003; }\n"
                                "  return '<span class=\"hljs-keyword\">' + x + '</span>';\n"
                                "}\n"
                                "function kelvorTypeset(latex, display) { return ''; }\n");
    // The engine's threads share this one core with three busy ones below:
    // a call gets a quarter of the core, as on a machine loaded four times over.
    const OneCore core;
    ASSERT_TRUE(core.pinned());
    constexpr auto limit = std::chrono::milliseconds(250);
    ChatScriptEngine engine(path, limit);
    ASSERT_TRUE(engine.waitUntilLoaded());
    // The CPU time the process spends on a call: this thread only waits for
    // the answer, so it is the engine thread's, however loaded the machine.
    const auto processTime = [] {
        timespec now{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
        return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
    };
    const auto highlight = [&](long iterations) {
        std::latch done(1);
        std::optional<std::vector<CodeToken>> tokens;
        const auto start = processTime();
        engine.highlight(QString::number(iterations), QStringLiteral("x"), [&](auto answer) {
            tokens = std::move(answer);
            done.count_down();
        });
        done.wait();
        return std::pair{tokens.has_value(), processTime() - start};
    };
    // About 80 ms of CPU time, whatever share of the core the calls get.
    long iterations = 10'000;
    auto [answered, took] = highlight(iterations);
    while (answered && took < std::chrono::milliseconds(20)) {
        iterations *= 2;
        std::tie(answered, took) = highlight(iterations);
    }
    ASSERT_TRUE(answered);
    iterations = std::max<long>(
        1, static_cast<long>(iterations *
                             (std::chrono::duration<double>(std::chrono::milliseconds(80)) / took)));
    std::atomic<bool> spin = true;
    {
        std::vector<std::jthread> busy;
        for (int i = 0; i < 3; ++i) {
            busy.emplace_back([&] {
                while (spin.load(std::memory_order_relaxed)) {
                }
            });
        }
        const auto start = std::chrono::steady_clock::now();
        const bool loadedAnswered = highlight(iterations).first;
        const auto loadedTook = std::chrono::steady_clock::now() - start;
        spin = false;
        // Several times the limit on the wall clock, a third of it in CPU time.
        EXPECT_TRUE(loadedAnswered)
            << "cut off after " << std::chrono::duration_cast<std::chrono::milliseconds>(loadedTook).count()
            << " ms on the wall clock";
    }
}

} // namespace
} // namespace kelvor::app

namespace kelvor::app {
namespace {

// A stand-in bundle: every language is known, every formula a small square.
QString writeStandInScript(const QTemporaryDir& folder) {
    return testing::writeScriptFile(
        folder, QStringLiteral("stand-in.js"),
        testing::standInTheme +
            "function kelvorHighlight(code, language) {\n"
            "  return '<span class=\"hljs-keyword\">' + code + '</span>';\n"
            "}\n"
            "function kelvorTypeset(latex, display) {\n"
            "  return '<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 -800 1000 1000\">'\n"
            "       + '<rect x=\"0\" y=\"-800\" width=\"1000\" height=\"1000\" "
            "fill=\"currentColor\"/></svg>';\n"
            "}\n");
}

TEST(ChatScriptEngine, StoppingDropsQueuedWorkAndInterruptsTheRunningScript) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path =
        testing::writeScriptFile(folder, QStringLiteral("endless.js"),
                                 "var kelvorThemes = {'atom-one-dark': '.hljs { color: #abb2bf; }'};\n"
                                 "function kelvorHighlight(code, language) { while (true) {} }\n"
                                 "function kelvorTypeset(latex, display) { while (true) {} }\n");
    std::atomic<int> answers = 0;
    {
        // Only a stop can end a call: the limit is an hour.
        ChatScriptEngine engine(path, std::chrono::hours(1));
        ASSERT_TRUE(engine.waitUntilLoaded());
        for (int i = 0; i < 50; ++i) {
            engine.typeset(QStringLiteral("x_%1").arg(i), false, 15, Qt::black, 1,
                           [&](std::optional<QImage>) { ++answers; });
        }
        // The engine goes with the first call running and 49 queued: it must
        // not wait for them (an endless script would hold it for ever).
    }
    EXPECT_LE(answers.load(), 1) << "queued work is dropped unanswered";
}

TEST(ChatRichText, AStreamingTailSendsItsClosedFencesAndFormulasAhead) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto engine = std::make_shared<ChatScriptEngine>(writeStandInScript(folder));
    ASSERT_TRUE(engine->waitUntilLoaded());
    ChatRichText richText(engine);
    AnswerPrefetcher prefetcher(&richText);
    MathBudget budget;
    // The tail grows over two updates; each finished line is read once.
    prefetcher.update("Intro $x^2$ and\n\n```py\nprint(1)\n", budget);
    prefetcher.update("Intro $x^2$ and\n\n```py\nprint(1)\n\n```\n\n```js\nstill open", budget);
    EXPECT_FALSE(richText.isIdle());
    testing::waitForAnswers(richText);
    // The committed paragraph finds both cached: nothing more is asked.
    const AttributedText text =
        ChatMarkdownRenderer::render(QStringLiteral("Intro $x^2$ and\n\n```py\nprint(1)\n\n```"), &richText);
    EXPECT_TRUE(richText.isIdle());
    EXPECT_EQ(text.text().count(QChar::ObjectReplacementCharacter), 1);
    const auto code = text.text().indexOf(QLatin1String("print(1)"));
    ASSERT_GE(code, 0);
    EXPECT_EQ(text.attributesAt(code).foreground, QColor(0xc6, 0x78, 0xdd));
    // The open fence was not sent.
    EXPECT_EQ(richText.highlight(QStringLiteral("still open"), QStringLiteral("javascript")).state,
              ChatRichText::State::pending);
    testing::waitForAnswers(richText);
}

} // namespace
} // namespace kelvor::app
