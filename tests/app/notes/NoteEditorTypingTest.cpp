#include "notes/editor/InlineFormatBar.h"
#include "notes/editor/NoteBlockEditor.h"
#include "notes/editor/NoteDecorations.h"
#include "notes/editor/NoteDocumentTextView.h"
#include "notes/editor/NoteEditorController.h"
#include "notes/model/NoteMarkdown.h"
#include "support/Eventually.h"
#include "support/Screenshots.h"

#include <QProcess>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace kelvor {
namespace {

// Drives the real X server's keyboard and pointer, like a person at the desk.
void xdotool(const QStringList& arguments) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), arguments), 0)
        << arguments.join(' ').toStdString();
}

void clickAt(QPoint global, int clicks = 1) {
    xdotool({QStringLiteral("mousemove"), QString::number(global.x()), QString::number(global.y())});
    xdotool(
        {QStringLiteral("click"), QStringLiteral("--repeat"), QString::number(clicks), QStringLiteral("1")});
}

TEST(NoteEditorTyping, APersonWritesANoteWithEveryBlockKind) {
    NoteBlockEditor editor;
    editor.setWindowTitle(QStringLiteral("Notes"));
    editor.resize(760, 820);
    testing::showAndWait(editor);
    editor.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&editor));
    editor.textView().setFocus();
    QSignalSpy published(&editor, &NoteBlockEditor::blocksChanged);

    // Each step: a "/" command, then the block's words; Return starts the next block.
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("2"), QStringLiteral("/h1")});
    const QStringList script{
        "key", "Return", "type", "Weekly sync", "key", "Return", "type", "/h2",
        "key", "Return", "type", "Agenda",      "key", "Return", "type", "/h3",
        "key", "Return", "type", "Details",     "key", "Return", "type", "/bullet",
        "key", "Return", "type", "first point", "key", "Return", "type", "/number",
        "key", "Return", "type", "step one",    "key", "Return", "type", "step two",
        "key", "Return", "type", "/todo",       "key", "Return", "type", "ship it",
        "key", "Return", "type", "/quote",      "key", "Return", "type", "well said",
        "key", "Return", "type", "/hr",         "key", "Return", "type", "/code",
        "key", "Return", "type", "let x = 1",   "key", "Return", "type", "/text",
        "key", "Return", "type", "plain end",
    };
    for (qsizetype i = 0; i + 1 < script.size(); i += 2) {
        if (script[i] == QStringLiteral("type")) {
            xdotool({script[i], QStringLiteral("--delay"), QStringLiteral("2"), script[i + 1]});
        } else {
            xdotool({script[i], script[i + 1]});
        }
    }
    const std::string typed =
        "# Weekly sync\n## Agenda\n### Details\n- first point\n1. step one\n2. step two\n"
        "- [ ] ship it\n> well said\n---\n```\nlet x = 1\n```\nplain end";
    EXPECT_TRUE(kelvor::testing::eventually([&] { return writeNoteMarkdown(editor.blocks()) == typed; }))
        << writeNoteMarkdown(editor.blocks());

    // Double-click "plain" and make it bold with the format bar.
    NoteDocumentTextView& view = editor.textView();
    QTextCursor word(view.document()->lastBlock());
    word.setPosition(word.block().position() + 2);
    clickAt(view.viewport()->mapToGlobal(view.cursorRect(word).center()), 2);
    ASSERT_TRUE(kelvor::testing::eventually(
        [&] { return view.textCursor().selectedText() == QStringLiteral("plain"); }));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return editor.formatBar().isVisible(); }));
    InlineFormatBar& bar = editor.formatBar();
    clickAt(bar.mapToGlobal(bar.toggleRect(0).center()));
    ASSERT_TRUE(kelvor::testing::eventually([&] { return bar.active().contains(InlineStyle::bold()); }));

    // Tick the to-do by its box.
    QTextBlock todo = view.document()->begin();
    while (todo.isValid() && todo.text() != QStringLiteral("ship it")) {
        todo = todo.next();
    }
    ASSERT_TRUE(todo.isValid());
    const QPointF scroll(view.horizontalScrollBar()->value(), view.verticalScrollBar()->value());
    const QPointF box = todoBoxRect(todo, view.textLeft())->center() - scroll;
    clickAt(view.viewport()->mapToGlobal(box.toPoint()));

    const std::string expected =
        "# Weekly sync\n## Agenda\n### Details\n- first point\n1. step one\n2. step two\n"
        "- [x] ship it\n> well said\n---\n```\nlet x = 1\n```\n**plain** end";
    EXPECT_TRUE(kelvor::testing::eventually([&] { return writeNoteMarkdown(editor.blocks()) == expected; }))
        << writeNoteMarkdown(editor.blocks());
    ASSERT_FALSE(published.isEmpty());
    EXPECT_EQ(writeNoteMarkdown(published.last().at(0).value<NoteBlockList>()), expected);
    EXPECT_EQ(view.textCursor().selectedText(), QStringLiteral("plain"));
    testing::saveScreenshot(editor, QStringLiteral("notes-editor-typed-note"));

    // A fresh "/" shows the menu for review.
    QTextCursor end(view.document());
    end.movePosition(QTextCursor::End);
    view.setTextCursor(end);
    xdotool({QStringLiteral("key"), QStringLiteral("Return"), QStringLiteral("type"), QStringLiteral("/")});
    ASSERT_TRUE(kelvor::testing::eventually([&] { return editor.controller().slashOpen(); }));
    testing::saveScreenshot(editor, QStringLiteral("notes-editor-slash-menu"));
}

} // namespace
} // namespace kelvor
