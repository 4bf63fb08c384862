#include "chat/markdown/CodeHighlighting.h"

#include "ChatTestSupport.h"
#include "chat/markdown/AnswerPrefetcher.h"
#include "chat/text/TextPalette.h"
#include "design/Palette.h"

#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <atomic>
#include <gtest/gtest.h>
#include <latch>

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
        "var kelvorThemes = {'atom-one-dark': '.hljs { color: #abb2bf; } .hljs-keyword { color: "
        "#c678dd; }'};\n"
        "function kelvorHighlight(code, language) {\n"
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

} // namespace
} // namespace kelvor::app

namespace kelvor::app {
namespace {

// A stand-in bundle: every language is known, every formula a small square.
QString writeStandInScript(const QTemporaryDir& folder) {
    return testing::writeScriptFile(
        folder, QStringLiteral("stand-in.js"),
        "var kelvorThemes = {'atom-one-dark': '.hljs { color: #abb2bf; } .hljs-keyword { color: #c678dd; "
        "}'};\n"
        "function kelvorHighlight(code, language) {\n"
        "  return '<span class=\"hljs-keyword\">' + code + '</span>';\n"
        "}\n"
        "function kelvorTypeset(latex, display) {\n"
        "  return '<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 -800 1000 1000\">'\n"
        "       + '<rect x=\"0\" y=\"-800\" width=\"1000\" height=\"1000\" fill=\"currentColor\"/></svg>';\n"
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
