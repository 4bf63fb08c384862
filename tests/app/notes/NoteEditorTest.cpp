#include "notes/NoteShapes.h"
#include "notes/editor/InlineFormatBar.h"
#include "notes/editor/NoteBlockEditor.h"
#include "notes/editor/NoteBlockStyle.h"
#include "notes/editor/NoteDecorations.h"
#include "notes/editor/NoteDocumentTextView.h"
#include "notes/editor/NoteEditorController.h"
#include "notes/editor/SlashMenuView.h"
#include "notes/model/NoteMarkdown.h"
#include "support/Screenshots.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <gtest/gtest.h>

namespace kelvor {
namespace {

using K = NoteBlockKind;

using testing::blocksOf;
using testing::Shape;
using testing::shapesOf;

struct Caret {
    int block = 0;
    int offset = 0;
    bool operator==(const Caret&) const = default;
};

void PrintTo(const Caret& c, std::ostream* os) {
    *os << "(" << c.block << ", " << c.offset << ")";
}

class NoteEditorTest : public ::testing::Test {
protected:
    void SetUp() override {
        editor.resize(720, 560);
        testing::showAndWait(editor);
        view().setFocus();
    }

    NoteDocumentTextView& view() { return editor.textView(); }
    NoteEditorController& controller() { return editor.controller(); }

    void load(const std::vector<Shape>& shapes, Caret caret = {}) {
        editor.setBlocks(blocksOf(shapes));
        place(caret);
    }

    void place(Caret caret, int selectionLength = 0) {
        QTextCursor cursor(view().document()->findBlockByNumber(caret.block));
        cursor.setPosition(cursor.block().position() + caret.offset);
        if (selectionLength != 0) {
            cursor.setPosition(cursor.position() + selectionLength, QTextCursor::KeepAnchor);
        }
        view().setTextCursor(cursor);
    }

    Caret caret() { return {view().textCursor().blockNumber(), view().textCursor().positionInBlock()}; }
    std::vector<Shape> model() { return shapesOf(view().model()); }
    // The document as the text holds it, read back.
    std::vector<Shape> document() { return shapesOf(view().readBackBlocks()); }
    std::string markdown() { return writeNoteMarkdown(view().model()); }

    void key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        QTest::keyClick(&view(), k, modifiers);
    }
    void type(const QString& text) { QTest::keyClicks(&view(), text); }

    NoteBlockEditor editor;
};

struct KeyCase {
    std::string name;
    std::vector<Shape> before;
    Caret at;
    std::vector<Shape> after;
    Caret caretAfter;
};

TEST_F(NoteEditorTest, ReturnSplitsOrEndsBlocksByKind) {
    const std::vector<KeyCase> cases{
        {"middle of text",
         {{K::text, "hello world"}},
         {0, 5},
         {{K::text, "hello"}, {K::text, " world"}},
         {1, 0}},
        {"styles kept on both sides",
         {{K::text, "a**bcd**"}},
         {0, 2},
         {{K::text, "a**b**"}, {K::text, "**cd**"}},
         {1, 0}},
        {"end of bulleted",
         {{K::bulleted, "item"}},
         {0, 4},
         {{K::bulleted, "item"}, {K::bulleted, ""}},
         {1, 0}},
        {"end of numbered",
         {{K::numbered, "one"}},
         {0, 3},
         {{K::numbered, "one"}, {K::numbered, ""}},
         {1, 0}},
        {"end of checked todo",
         {{K::todo, "done", true}},
         {0, 4},
         {{K::todo, "done", true}, {K::todo, ""}},
         {1, 0}},
        {"middle of todo", {{K::todo, "abcd"}}, {0, 2}, {{K::todo, "ab"}, {K::todo, "cd"}}, {1, 0}},
        {"end of quote", {{K::quote, "q"}}, {0, 1}, {{K::quote, "q"}, {K::text, ""}}, {1, 0}},
        {"end of heading 1", {{K::heading1, "H"}}, {0, 1}, {{K::heading1, "H"}, {K::text, ""}}, {1, 0}},
        {"middle of heading 2", {{K::heading2, "Ab"}}, {0, 1}, {{K::heading2, "A"}, {K::text, "b"}}, {1, 0}},
        {"end of heading 3", {{K::heading3, "H"}}, {0, 1}, {{K::heading3, "H"}, {K::text, ""}}, {1, 0}},
        {"end of code", {{K::code, "x\ny"}}, {0, 3}, {{K::code, "x\ny"}, {K::text, ""}}, {1, 0}},
        {"empty bulleted",
         {{K::bulleted, ""}, {K::text, "n"}},
         {0, 0},
         {{K::text, ""}, {K::text, "n"}},
         {0, 0}},
        {"empty numbered", {{K::numbered, ""}}, {0, 0}, {{K::text, ""}}, {0, 0}},
        {"empty todo", {{K::todo, ""}}, {0, 0}, {{K::text, ""}}, {0, 0}},
        {"empty quote", {{K::quote, ""}}, {0, 0}, {{K::text, ""}}, {0, 0}},
        {"empty text", {{K::text, ""}}, {0, 0}, {{K::text, ""}, {K::text, ""}}, {1, 0}},
        {"empty heading", {{K::heading1, ""}}, {0, 0}, {{K::heading1, ""}, {K::text, ""}}, {1, 0}},
        {"empty code", {{K::code, ""}}, {0, 0}, {{K::code, ""}, {K::text, ""}}, {1, 0}},
        {"on a divider",
         {{K::divider, ""}, {K::text, "x"}},
         {0, 0},
         {{K::divider, ""}, {K::text, ""}, {K::text, "x"}},
         {1, 0}},
        {"after an emoji",
         {{K::text, "\U0001F600x"}},
         {0, 2},
         {{K::text, "\U0001F600"}, {K::text, "x"}},
         {1, 0}},
    };
    for (const KeyCase& c : cases) {
        load(c.before, c.at);
        key(Qt::Key_Return);
        EXPECT_EQ(model(), c.after) << c.name;
        EXPECT_EQ(document(), c.after) << c.name;
        EXPECT_EQ(caret(), c.caretAfter) << c.name;
    }
}

TEST_F(NoteEditorTest, BackspaceAtABlockStartFollowsTheBlockRules) {
    const std::vector<KeyCase> cases{
        {"heading 1", {{K::text, "a"}, {K::heading1, "H"}}, {1, 0}, {{K::text, "a"}, {K::text, "H"}}, {1, 0}},
        {"heading 2", {{K::heading2, "H"}}, {0, 0}, {{K::text, "H"}}, {0, 0}},
        {"heading 3", {{K::heading3, "H"}}, {0, 0}, {{K::text, "H"}}, {0, 0}},
        {"bulleted", {{K::bulleted, "b"}}, {0, 0}, {{K::text, "b"}}, {0, 0}},
        {"numbered", {{K::numbered, "n"}}, {0, 0}, {{K::text, "n"}}, {0, 0}},
        {"checked todo", {{K::todo, "**t**", true}}, {0, 0}, {{K::text, "**t**"}}, {0, 0}},
        {"quote", {{K::quote, "q"}}, {0, 0}, {{K::text, "q"}}, {0, 0}},
        {"code", {{K::code, "c\nd"}}, {0, 0}, {{K::text, "c\nd"}}, {0, 0}},
        {"divider", {{K::divider, ""}, {K::text, "x"}}, {0, 0}, {{K::text, ""}, {K::text, "x"}}, {0, 0}},
        {"first text block", {{K::text, "a"}}, {0, 0}, {{K::text, "a"}}, {0, 0}},
        {"text after a divider",
         {{K::text, "a"}, {K::divider, ""}, {K::text, "b"}},
         {2, 0},
         {{K::text, "a"}, {K::text, "b"}},
         {1, 0}},
        {"text after a todo",
         {{K::todo, "**do**", true}, {K::text, "<mark>it</mark>"}},
         {1, 0},
         {{K::todo, "**do**<mark>it</mark>", true}},
         {0, 2}},
        {"text after an emoji",
         {{K::text, "\U0001F600"}, {K::text, "x"}},
         {1, 0},
         {{K::text, "\U0001F600x"}},
         {0, 2}},
        {"inside a block", {{K::bulleted, "ab"}}, {0, 1}, {{K::bulleted, "b"}}, {0, 0}},
    };
    for (const KeyCase& c : cases) {
        load(c.before, c.at);
        key(Qt::Key_Backspace);
        EXPECT_EQ(model(), c.after) << c.name;
        EXPECT_EQ(document(), c.after) << c.name;
        EXPECT_EQ(caret(), c.caretAfter) << c.name;
    }
}

TEST_F(NoteEditorTest, EditsAcrossBlocksJoinThroughTheTextAndKeepTheFirstKind) {
    load({{K::todo, "a**b**", true}, {K::text, "c<u>de</u>"}}, {0, 1});
    place({0, 1}, 3); // "b", the block break, "c"
    key(Qt::Key_Backspace);
    EXPECT_EQ(model(), (std::vector<Shape>{{K::todo, "a<u>de</u>", true}}));

    load({{K::bulleted, "x"}, {K::quote, "**y**"}}, {0, 1});
    key(Qt::Key_Delete);
    EXPECT_EQ(model(), (std::vector<Shape>{{K::bulleted, "x**y**"}}));
}

TEST_F(NoteEditorTest, UndoAfterARebuildRestoresTheTextAndTheBlocks) {
    load({{K::text, "hello world"}}, {0, 5});
    key(Qt::Key_Return);
    type(QStringLiteral("X"));
    ASSERT_EQ(model(), (std::vector<Shape>{{K::text, "hello"}, {K::text, "X world"}}));
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(model(), (std::vector<Shape>{{K::text, "hello"}, {K::text, " world"}}));
    key(Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(model(), (std::vector<Shape>{{K::text, "hello world"}}));
    EXPECT_EQ(document(), model());

    load({{K::text, "a"}, {K::todo, "b"}, {K::text, ""}}, {1, 0});
    key(Qt::Key_Backspace);
    place({2, 0});
    type(QStringLiteral("/hr"));
    key(Qt::Key_Return);
    ASSERT_EQ(model(), (std::vector<Shape>{{K::text, "a"}, {K::text, "b"}, {K::divider, ""}, {K::text, ""}}));
    for (int i = 0; i < 6; ++i) {
        key(Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(document(), model()) << "undo " << i;
    }
    EXPECT_EQ(model(), (std::vector<Shape>{{K::text, "a"}, {K::todo, "b"}, {K::text, ""}}));
}

TEST_F(NoteEditorTest, SlashOpensTheMenuOnlyInAnEmptyBlock) {
    load({{K::text, ""}});
    type(QStringLiteral("/"));
    EXPECT_TRUE(controller().slashOpen());
    EXPECT_EQ(controller().slashCommands().size(), 10u);
    EXPECT_EQ(controller().slashSelectedIndex(), 0);
    EXPECT_TRUE(editor.slashMenu().isVisible());

    load({{K::text, "a"}}, {0, 1});
    type(QStringLiteral("/"));
    EXPECT_FALSE(controller().slashOpen());
    EXPECT_FALSE(editor.slashMenu().isVisible());
}

TEST_F(NoteEditorTest, SlashKeysMoveThePickAndClose) {
    load({{K::text, ""}});
    type(QStringLiteral("/head"));
    ASSERT_TRUE(controller().slashOpen());
    EXPECT_EQ(controller().slashCommands().size(), 3u);
    key(Qt::Key_Up);
    EXPECT_EQ(controller().slashSelectedIndex(), 2);
    key(Qt::Key_Down);
    EXPECT_EQ(controller().slashSelectedIndex(), 0);
    key(Qt::Key_Down);
    EXPECT_EQ(editor.slashMenu().selectedIndex(), 1);
    key(Qt::Key_Return);
    EXPECT_FALSE(controller().slashOpen());
    EXPECT_EQ(model(), (std::vector<Shape>{{K::heading2, ""}}));
    EXPECT_EQ(caret(), (Caret{0, 0}));

    load({{K::text, "a"}, {K::text, ""}}, {1, 0});
    type(QStringLiteral("/LIST"));
    key(Qt::Key_Down);
    key(Qt::Key_Tab);
    EXPECT_EQ(model(), (std::vector<Shape>{{K::text, "a"}, {K::numbered, ""}}));
    EXPECT_EQ(caret(), (Caret{1, 0}));

    load({{K::text, ""}});
    type(QStringLiteral("/head"));
    key(Qt::Key_Escape);
    EXPECT_FALSE(controller().slashOpen());
    EXPECT_EQ(model(), (std::vector<Shape>{{K::text, "/head"}}));
    key(Qt::Key_Return); // the menu is closed: Return splits again
    EXPECT_EQ(model().size(), 2u);
}

TEST_F(NoteEditorTest, SlashMenuClosesWhenTheQueryStopsBeingOne) {
    struct Case {
        std::string name;
        std::function<void()> act;
    };
    const std::vector<Case> cases{
        {"a space", [&] { type(QStringLiteral(" ")); }},
        {"the slash deleted",
         [&] { key(Qt::Key_Backspace), key(Qt::Key_Backspace), key(Qt::Key_Backspace); }},
        {"the caret leaves the block",
         [&] {
             place({0, 0});
         }},
        {"a document loaded",
         [&] {
             editor.setBlocks(blocksOf({{K::text, "new"}}));
         }},
    };
    for (const Case& c : cases) {
        load({{K::text, "x"}, {K::text, ""}}, {1, 0});
        type(QStringLiteral("/he"));
        ASSERT_TRUE(controller().slashOpen()) << c.name;
        c.act();
        EXPECT_FALSE(controller().slashOpen()) << c.name;
        EXPECT_FALSE(editor.slashMenu().isVisible()) << c.name;
    }
}

TEST_F(NoteEditorTest, ReturnWithNoMatchingCommandClosesTheMenuAndInsertsNothing) {
    load({{K::text, ""}});
    type(QStringLiteral("/zzz"));
    ASSERT_TRUE(controller().slashOpen());
    EXPECT_TRUE(controller().slashCommands().empty());
    EXPECT_EQ(editor.slashMenu().height(), editor.slashMenu().sizeHint().height());
    key(Qt::Key_Return);
    EXPECT_FALSE(controller().slashOpen());
    EXPECT_EQ(model(), (std::vector<Shape>{{K::text, "/zzz"}}));
}

TEST_F(NoteEditorTest, DividerCommandLeavesATextBlockAfterIt) {
    for (const auto& before :
         {std::vector<Shape>{{K::text, ""}}, std::vector<Shape>{{K::text, ""}, {K::quote, "q"}}}) {
        load(before);
        type(QStringLiteral("/hr"));
        key(Qt::Key_Return);
        std::vector<Shape> expected{{K::divider, ""}, {K::text, ""}};
        expected.insert(expected.end(), before.begin() + 1, before.end());
        EXPECT_EQ(model(), expected);
        EXPECT_EQ(caret(), (Caret{1, 0}));
        type(QStringLiteral("t"));
        EXPECT_EQ(model()[1], (Shape{K::text, "t"}));
    }
}

TEST_F(NoteEditorTest, ClickingAMenuRowAppliesThatRow) {
    load({{K::text, ""}});
    type(QStringLiteral("/"));
    SlashMenuView& menu = editor.slashMenu();
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.rowRect(7).center()); // Quote, not the highlighted row
    EXPECT_EQ(model(), (std::vector<Shape>{{K::quote, ""}}));
    EXPECT_FALSE(menu.isVisible());
}

TEST_F(NoteEditorTest, BoldOverAPartlyBoldSelectionMakesAllOfItBoldThenNone) {
    load({{K::text, "ab**cd**ef"}});
    place({0, 1}, 4);
    ASSERT_TRUE(editor.formatBar().isVisible());
    EXPECT_FALSE(editor.formatBar().active().contains(InlineStyle::bold()));
    InlineFormatBar& bar = editor.formatBar();
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.toggleRect(0).center());
    EXPECT_EQ(model(), (std::vector<Shape>{{K::text, "a**bcde**f"}}));
    EXPECT_TRUE(bar.active().contains(InlineStyle::bold()));
    EXPECT_EQ(view().textCursor().selectedText(), QStringLiteral("bcde"));
    QTest::mouseClick(&bar, Qt::LeftButton, {}, bar.toggleRect(0).center());
    EXPECT_EQ(model(), (std::vector<Shape>{{K::text, "abcdef"}}));
    EXPECT_FALSE(bar.active().contains(InlineStyle::bold()));
    // The plain font of the block comes back.
    const QTextCharFormat plain = view().document()->begin().begin().fragment().charFormat();
    EXPECT_EQ(plain.font().weight(), noteBlockFont(K::text).weight());

    controller().toggleStyle(InlineStyle::highlight());
    EXPECT_EQ(model(), (std::vector<Shape>{{K::text, "a<mark>bcde</mark>f"}}));
    place({0, 0});
    EXPECT_FALSE(bar.isVisible());
}

TEST_F(NoteEditorTest, ToggleOnADoneTodoKeepsItsStrikethrough) {
    load({{K::todo, "done", true}});
    place({0, 0}, 4);
    controller().toggleStyle(InlineStyle::strikethrough());
    EXPECT_EQ(model(), (std::vector<Shape>{{K::todo, "~~done~~", true}}));
    controller().toggleStyle(InlineStyle::strikethrough());
    EXPECT_EQ(model(), (std::vector<Shape>{{K::todo, "done", true}}));
    EXPECT_TRUE(view().document()->begin().begin().fragment().charFormat().fontStrikeOut());
}

TEST_F(NoteEditorTest, ATodoClickNearItsBoxTogglesItAndKeepsTheSelection) {
    struct Case {
        QPointF fromBoxTopLeft;
        bool toggles;
    };
    const std::vector<Case> cases{
        {{7.5, 7.5}, true},   {{-4.5, -4.5}, true}, {{19.5, 19.5}, true},
        {{-4.5, 19.5}, true}, {{-7, 7.5}, false},   {{7.5, 22}, false},
    };
    for (const Case& c : cases) {
        load({{K::todo, "task"}, {K::text, "other words"}});
        place({1, 2}, 3);
        const QTextBlock todo = view().document()->begin();
        const auto box = todoBoxRect(todo, view().textLeft());
        ASSERT_TRUE(box.has_value());
        const QPointF scroll(view().horizontalScrollBar()->value(), view().verticalScrollBar()->value());
        const QPoint click = (box->topLeft() + c.fromBoxTopLeft - scroll).toPoint();
        QTest::mouseClick(view().viewport(), Qt::LeftButton, {}, click);
        const bool checked = view().model()[0].checked;
        EXPECT_EQ(checked, c.toggles) << c.fromBoxTopLeft.x() << "," << c.fromBoxTopLeft.y();
        if (c.toggles) {
            EXPECT_EQ(view().textCursor().selectedText(), QStringLiteral("her"));
            EXPECT_EQ(view().document()->begin().charFormat().foreground().color(),
                      noteBlockTextColor(K::todo, true));
        }
    }
}

TEST_F(NoteEditorTest, StyledPasteArrivesAsPlainTextInTheBlocksKind) {
    load({{K::heading2, "Ti"}}, {0, 1});
    auto* mime = new QMimeData;
    mime->setHtml(QStringLiteral("<b>big</b> <i>news</i>"));
    mime->setText(QStringLiteral("big news"));
    QApplication::clipboard()->setMimeData(mime);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(model(), (std::vector<Shape>{{K::heading2, "Tbig newsi"}}));
    const QTextBlock block = view().document()->begin();
    for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
        EXPECT_EQ(it.fragment().charFormat().font().weight(), noteBlockFont(K::heading2).weight());
        EXPECT_FALSE(it.fragment().charFormat().fontItalic());
    }

    load({{K::bulleted, "a"}}, {0, 1});
    auto* lines = new QMimeData;
    lines->setText(QStringLiteral("b\r\nc"));
    QApplication::clipboard()->setMimeData(lines);
    key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(model(), (std::vector<Shape>{{K::bulleted, "ab"}, {K::bulleted, "c"}}));
}

TEST_F(NoteEditorTest, CodeBlocksKeepTheirLinesInOneBlock) {
    load({{K::code, "a\n  b"}}, {0, 1});
    key(Qt::Key_Return, Qt::ShiftModifier);
    type(QStringLiteral("x"));
    EXPECT_EQ(model(), (std::vector<Shape>{{K::code, "a\nx\n  b"}}));
    EXPECT_EQ(view().document()->blockCount(), 1);
}

TEST_F(NoteEditorTest, BlocksChangedCarriesEachEditAndOnlyOutsideListsReload) {
    QSignalSpy published(&editor, &NoteBlockEditor::blocksChanged);
    load({{K::heading1, "Plan"}, {K::todo, "call"}}, {1, 2});
    EXPECT_EQ(published.count(), 0);
    type(QStringLiteral("X"));
    ASSERT_EQ(published.count(), 1);
    const auto list = published.last().at(0).value<NoteBlockList>();
    EXPECT_EQ(writeNoteMarkdown(list), "# Plan\n- [ ] caXll");
    EXPECT_EQ(editor.blocks(), list);
    EXPECT_EQ(editor.property("blocks").value<NoteBlockList>(), list);
    EXPECT_EQ(caret(), (Caret{1, 3})); // typing did not reload

    editor.setBlocks(editor.blocks()); // the host's echo
    EXPECT_EQ(caret(), (Caret{1, 3}));

    key(Qt::Key_Return);
    EXPECT_EQ(writeNoteMarkdown(published.last().at(0).value<NoteBlockList>()),
              "# Plan\n- [ ] caX\n- [ ] ll");

    const int before = published.count();
    editor.setBlocks(parseNoteMarkdown("other\nnote"));
    EXPECT_EQ(published.count(), before);
    EXPECT_EQ(view().toPlainText(), QStringLiteral("other\nnote"));
    EXPECT_EQ(view().textCursor().position(), view().document()->characterCount() - 1);

    editor.setBlocks({});
    EXPECT_TRUE(editor.blocks().empty());
    EXPECT_EQ(model(), (std::vector<Shape>{{K::text, ""}}));
    EXPECT_EQ(shapesOf(view().snapshot()), model());
}

TEST_F(NoteEditorTest, ANoteEndingInADividerKeepsItAndALineAfterIt) {
    editor.setBlocks(parseNoteMarkdown("a\n---"));
    EXPECT_EQ(model(), (std::vector<Shape>{{K::text, "a"}, {K::divider, ""}, {K::text, ""}}));
    EXPECT_EQ(caret(), (Caret{2, 0}));
    type(QStringLiteral("b"));
    EXPECT_EQ(writeNoteMarkdown(editor.blocks()), "a\n---\nb");
}

TEST_F(NoteEditorTest, AnEmptyNoteShowsThePlaceholderOnTheCaretsLine) {
    editor.setBlocks({});
    EXPECT_EQ(view().textCursor().position(), 0);
    testing::saveScreenshot(editor, QStringLiteral("notes-editor-empty"));
    load({{K::heading1, "Title"}, {K::todo, ""}, {K::numbered, "a"}, {K::numbered, ""}}, {1, 0});
    testing::saveScreenshot(editor, QStringLiteral("notes-editor-empty-todo"));
}

TEST_F(NoteEditorTest, ActionsAfterTheTextViewIsGoneDoNothing) {
    NoteEditorController lonely;
    EXPECT_FALSE(lonely.slashOpen());
    EXPECT_FALSE(lonely.formatOpen());
    EXPECT_TRUE(lonely.activeStyles().isEmpty());
    {
        NoteDocumentTextView view;
        lonely.setTextView(&view);
    }
    EXPECT_EQ(lonely.textView(), nullptr);
    lonely.pickSlashCommand(filterSlashCommands("hr").front());
    lonely.toggleStyle(InlineStyle::bold());
}

TEST(NoteBlockStyle, RestyleRebuildsTheRunFromTheBlockKind) {
    struct Case {
        std::string name;
        K kind;
        bool checked;
        InlineStyle start;
        InlineStyle flag;
        bool on;
        InlineStyle expected;
        bool bold, italic, underline, strike, highlight;
    };
    const InlineStyle B = InlineStyle::bold(), I = InlineStyle::italic(), S = InlineStyle::strikethrough(),
                      H = InlineStyle::highlight(), U = InlineStyle::underline();
    const std::vector<Case> cases{
        {"bold on", K::heading1, false, {}, B, true, B, true, false, false, false, false},
        {"bold off restores the plain font",
         K::text,
         false,
         B,
         B,
         false,
         {},
         false,
         false,
         false,
         false,
         false},
        {"italic on bold", K::code, false, B, I, true, B | I, true, true, false, false, false},
        {"underline on", K::quote, false, H, U, true, H | U, false, false, true, false, true},
        {"highlight off", K::text, false, H | U, H, false, U, false, false, true, false, false},
        {"strike off a done to-do", K::todo, true, S, S, false, {}, false, false, false, true, false},
        {"strike off an open to-do", K::todo, false, S, S, false, {}, false, false, false, false, false},
    };
    for (const Case& c : cases) {
        const NoteBlockAttributes a = noteBlockAttributes(c.kind, c.checked);
        QTextCharFormat run = inlineRunAttributes(a.chars, c.start);
        restyleForInlineStyle(c.flag, c.on, run, a.block);
        EXPECT_EQ(noteInlineStyle(run), c.expected) << c.name;
        EXPECT_EQ(run.hasProperty(noteInlineStyleProperty), !c.expected.isEmpty()) << c.name;
        EXPECT_EQ(run.font().weight() == QFont::Bold, c.bold) << c.name;
        EXPECT_EQ(run.font().italic(), c.italic) << c.name;
        EXPECT_EQ(run.font().pixelSize(), noteBlockFont(c.kind).pixelSize()) << c.name;
        EXPECT_EQ(run.font().family(), noteBlockFont(c.kind).family()) << c.name;
        EXPECT_EQ(run.fontUnderline(), c.underline) << c.name;
        EXPECT_EQ(run.fontStrikeOut(), c.strike) << c.name;
        EXPECT_EQ(run.background().style() != Qt::NoBrush, c.highlight) << c.name;
    }
}

TEST(NoteBlockStyle, ListOrdinalCountsEachRunOfNumberedBlocks) {
    const std::vector<std::pair<std::vector<K>, std::vector<int>>> cases{
        {{K::numbered, K::numbered, K::numbered}, {1, 2, 3}},
        {{K::numbered, K::numbered, K::text, K::numbered}, {1, 2, 1}},
        {{K::bulleted, K::numbered, K::divider, K::numbered, K::numbered}, {1, 1, 2}},
        {{K::numbered, K::text, K::numbered, K::numbered}, {1, 1, 2}},
    };
    for (const auto& [kinds, ordinals] : cases) {
        QTextDocument document;
        std::vector<NoteBlock> blocks;
        for (const K kind : kinds) {
            blocks.push_back(NoteBlock::make(kind, "x"));
        }
        writeNoteDocument(document, blocks);
        std::vector<int> got;
        for (QTextBlock b = document.begin(); b.isValid(); b = b.next()) {
            if (noteBlockKind(b.blockFormat()) == K::numbered) {
                got.push_back(listOrdinal(b));
            }
        }
        EXPECT_EQ(got, ordinals);
    }
}

TEST(NoteBlockStyle, DocumentHoldsOneParagraphPerBlockWithItsFormats) {
    QTextDocument document;
    writeNoteDocument(document, blocksOf({{K::divider, ""}, {K::heading1, "a **b**"}, {K::todo, "t", true}}));
    EXPECT_EQ(document.toPlainText(), QStringLiteral("\na b\nt"));
    const QTextBlock heading = document.begin().next();
    EXPECT_EQ(heading.blockFormat().property(noteBlockKindProperty).toString(), QStringLiteral("heading1"));
    const QTextCharFormat bold = (++heading.begin()).fragment().charFormat();
    EXPECT_EQ(noteInlineStyle(bold), InlineStyle::bold());
    EXPECT_EQ(bold.font().pixelSize(), 25);
    EXPECT_EQ(bold.font().weight(), QFont::Bold);
    const QTextBlock todo = heading.next();
    EXPECT_TRUE(todo.blockFormat().property(noteBlockCheckedProperty).toBool());
    EXPECT_TRUE(todo.begin().fragment().charFormat().fontStrikeOut());

    QTextDocument empty;
    writeNoteDocument(empty, {});
    EXPECT_EQ(empty.blockCount(), 1);
    EXPECT_EQ(noteBlockKind(empty.begin().blockFormat()), K::text);
    EXPECT_EQ(noteBlockPlaceholder(K::divider), QString());
    EXPECT_EQ(noteBlockPlaceholder(K::numbered), QStringLiteral("List"));
}

} // namespace
} // namespace kelvor
