#pragma once

#include "ChatSamples.h"
#include "chat/markdown/ChatMarkdownRenderer.h"
#include "chat/markdown/ChatRichText.h"
#include "chat/text/AttributedText.h"
#include "support/Eventually.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <vector>

namespace kelvor::app::testing {

// The program's one warm script engine and its caches: the bundle loads once
// per test program.
inline ChatRichText& warmRichText() {
    static ChatRichText* richText = [] {
        auto engine = std::make_shared<ChatScriptEngine>(ChatScriptEngine::defaultScriptPath());
        EXPECT_TRUE(engine->waitUntilLoaded())
            << "the chat script bundle did not load; run scripts/setup-deps.sh";
        return new ChatRichText(std::move(engine), QCoreApplication::instance());
    }();
    return *richText;
}

// Processes events until `richText` has no request in flight.
inline void waitForAnswers(ChatRichText& richText) {
    const QDeadlineTimer deadline(kelvor::testing::eventuallyMilliseconds);
    while (!richText.isIdle() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    }
    ASSERT_TRUE(richText.isIdle()) << "the script engine did not answer";
    QCoreApplication::processEvents();
}

// Processes events until `richText` has no request in flight and `view` has
// shown what arrived (a transcript gathers answers before rendering again).
template <typename View> void waitUntilShown(ChatRichText& richText, const View& view) {
    const QDeadlineTimer deadline(kelvor::testing::eventuallyMilliseconds);
    while ((!richText.isIdle() || !view.isSettled()) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_TRUE(richText.isIdle() && view.isSettled()) << "the view did not settle";
    QCoreApplication::processEvents();
}

// Renders `markdown`, lets the worker answer what it missed, renders again.
inline AttributedText renderAnswered(const QString& markdown, ChatRichText& richText) {
    ChatMarkdownRenderer::render(markdown, &richText);
    waitForAnswers(richText);
    return ChatMarkdownRenderer::render(markdown, &richText);
}

// The theme a stand-in script starts with: keywords are #c678dd.
inline const QByteArray standInTheme =
    "var kelvorThemes = {'atom-one-dark': '.hljs { color: #abb2bf; } .hljs-keyword { color: #c678dd; }'};\n";

// Writes a script for a stand-in engine into `folder` and returns its path.
inline QString writeScriptFile(const QTemporaryDir& folder, const QString& name, const QByteArray& source) {
    const QString path = folder.filePath(name);
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    script.write(source);
    return path;
}

struct RunText {
    QString text;
    TextAttributes attributes;
};

inline std::vector<RunText> runTexts(const AttributedText& text) {
    std::vector<RunText> result;
    qsizetype at = 0;
    for (const auto& run : text.runs()) {
        result.push_back({text.text().mid(at, run.length), run.attributes});
        at += run.length;
    }
    return result;
}

// The first run whose text contains `needle`, or null.
inline const RunText* findRun(const std::vector<RunText>& runs, const QString& needle) {
    for (const RunText& run : runs) {
        if (run.text.contains(needle)) {
            return &run;
        }
    }
    return nullptr;
}

} // namespace kelvor::app::testing
