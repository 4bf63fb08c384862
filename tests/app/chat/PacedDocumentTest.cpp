#include "chat/text/PacedDocument.h"

#include "chat/text/TextDocumentWriter.h"
#include "support/Eventually.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTextBlock>
#include <QTextDocument>
#include <chrono>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvor::app {
namespace {

// A paragraph with its own spacing and indent, so that a block that took the
// wrong format shows.
AttributedText paragraph(const QString& text, qreal before, qreal after, qreal indent = 0) {
    TextAttributes attributes;
    attributes.font = TextFont{15};
    attributes.paragraph = [&] {
        ParagraphStyle style;
        style.spacingBefore = before;
        style.spacingAfter = after;
        style.headIndent = indent;
        style.firstLineHeadIndent = indent;
        return style;
    }();
    return AttributedText(text + QLatin1Char('\n'), attributes);
}

// What a person would see of a document: each block's text and the formats
// that place it.
struct BlockLook {
    QString text;
    qreal top;
    qreal bottom;
    qreal left;
    qreal indent;

    friend bool operator==(const BlockLook&, const BlockLook&) = default;
};

std::vector<BlockLook> look(const QTextDocument& document) {
    std::vector<BlockLook> blocks;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QTextBlockFormat format = block.blockFormat();
        blocks.push_back({block.text(), format.topMargin(), format.bottomMargin(), format.leftMargin(),
                          format.textIndent()});
    }
    return blocks;
}

// The document written in one go.
std::vector<BlockLook> reference(const std::vector<AttributedText>& parts) {
    QTextDocument document;
    AttributedText all;
    for (const AttributedText& part : parts) {
        all.append(part);
    }
    setAttributedText(document, all);
    return look(document);
}

const AttributedText a = paragraph(QStringLiteral("alpha"), 14, 12, 20);
const AttributedText b = paragraph(QStringLiteral("bravo"), 26, 16);
const AttributedText c = paragraph(QStringLiteral("charlie"), 0, 5, 40);
const AttributedText d = paragraph(QStringLiteral("delta"), 8, 8);

TEST(AttributedTextWriter, InsertingAndRemovingParagraphsMatchesWritingThemInOneGo) {
    struct Case {
        const char* what;
        std::vector<AttributedText> start;
        // Inserted before the paragraph at `at` (at the end when past it), or removed.
        std::size_t at;
        std::optional<AttributedText> insert;
        std::vector<AttributedText> expected;
    };
    const Case cases[] = {
        {"insert first", {a, b, c}, 0, d, {d, a, b, c}},
        {"insert between", {a, b, c}, 1, d, {a, d, b, c}},
        {"insert last", {a, b, c}, 3, d, {a, b, c, d}},
        {"insert into nothing", {}, 0, d, {d}},
        {"remove first", {a, b, c}, 0, std::nullopt, {b, c}},
        {"remove between", {a, b, c}, 1, std::nullopt, {a, c}},
        {"remove last", {a, b, c}, 2, std::nullopt, {a, b}},
        {"remove the only one", {a}, 0, std::nullopt, {}},
    };
    for (const Case& k : cases) {
        QTextDocument document;
        qsizetype position = 0;
        qsizetype length = 0;
        for (std::size_t i = 0; i < k.start.size(); ++i) {
            const qsizetype before = attributedLength(document);
            appendAttributedText(document, k.start[i]);
            if (i < k.at) {
                position = attributedLength(document);
            } else if (i == k.at) {
                length = attributedLength(document) - before;
            }
        }
        if (k.insert) {
            insertAttributedText(document, position, *k.insert);
        } else {
            removeAttributedParagraphs(document, position, length);
        }
        EXPECT_EQ(look(document), reference(k.expected)) << k.what;
        // More text goes on where it should.
        appendAttributedText(document, a);
        std::vector<AttributedText> more = k.expected;
        more.push_back(a);
        EXPECT_EQ(look(document), reference(more)) << k.what << ", then appended";
    }
}

TEST(AttributedTextWriter, AParagraphLongerThanABlockGoesOnInFurtherBlocks) {
    // Prose breaks after a space; code (lines joined by line separators)
    // at a line separator, which the block break stands for.
    const QString prose = QString(QStringLiteral("word ")).repeated(4000);
    QString code;
    for (int i = 0; i < 2000; ++i) {
        code += QStringLiteral("int x = %1;").arg(i) + QChar::LineSeparator;
    }
    code.chop(1);
    for (const QString& text : {prose, code}) {
        QTextDocument document;
        appendAttributedText(document, paragraph(QStringLiteral("before"), 0, 0));
        appendAttributedText(document, paragraph(text, 26, 16, 14));
        const std::vector<BlockLook> blocks = look(document);
        ASSERT_GT(blocks.size(), 3U);
        QString joined;
        for (std::size_t i = 1; i < blocks.size(); ++i) {
            EXPECT_LE(blocks[i].text.size(), maximumBlockCharacters);
            joined += blocks[i].text;
            const bool last = i + 1 == blocks.size();
            // The first part is spaced from what is before it; the last carries the space after.
            EXPECT_EQ(blocks[i].bottom, last ? 16 : 0) << i;
            EXPECT_EQ(blocks[i].left, 14);
            if (!last && text == code) {
                joined += QChar::LineSeparator;
            }
        }
        EXPECT_EQ(blocks.front().bottom, 26);
        EXPECT_EQ(joined, text);
    }
}

TEST(AttributedTextWriter, WritingInSlicesMatchesWritingAtOnce) {
    AttributedText text;
    for (int i = 0; i < 12; ++i) {
        text.append(paragraph(QStringLiteral("paragraph %1 with some words").arg(i), i % 3 * 4, i % 2 * 6));
    }
    for (const qsizetype slice : {1, 7, 40}) {
        QTextDocument document;
        appendAttributedText(document, a);
        AttributedTextWriter writer(document, attributedLength(document));
        for (qsizetype at = 0; at < text.length(); at += slice) {
            writer.write(text, at, at + slice);
        }
        writer.finish();
        EXPECT_EQ(look(document), reference({a, text})) << slice;
    }
}

// Processes events until `paced` settles.
void settle(PacedDocument& paced) {
    const QDeadlineTimer deadline(kelvor::testing::eventuallyMilliseconds);
    while (!paced.isSettled() && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    ASSERT_TRUE(paced.isSettled());
}

std::shared_ptr<const AttributedText> shared(const AttributedText& text) {
    return std::make_shared<const AttributedText>(text);
}

TEST(PacedDocument, KeepsTheDocumentEqualToItsPiecesWithinItsBudgetPerStep) {
    QTextDocument document;
    const PacingBudget budget{64, 8, 96};
    PacedDocument paced(document, budget);
    AttributedText longText;
    for (int i = 0; i < 40; ++i) {
        longText.append(paragraph(QStringLiteral("line %1 of a long piece").arg(i), 0, i % 2 * 4));
    }
    const auto pieceA = shared(a);
    const auto pieceLong = shared(longText);
    const auto pieceC = shared(c);
    const auto pieceD = shared(d);
    struct Change {
        const char* what;
        std::vector<DocumentPiece> pieces;
        std::vector<AttributedText> expected;
    };
    const std::vector<Change> changes = {
        {"first pieces", {{"a", pieceA}, {"long", pieceLong}, {"c", pieceC}}, {a, longText, c}},
        {"one appended",
         {{"a", pieceA}, {"long", pieceLong}, {"c", pieceC}, {"d", pieceD}},
         {a, longText, c, d}},
        {"one put in before another",
         {{"a", pieceA}, {"d", pieceD}, {"long", pieceLong}, {"c", pieceC}},
         {a, d, longText, c}},
        {"one replaced in place",
         {{"a", pieceA}, {"d", shared(b)}, {"long", pieceLong}, {"c", pieceC}},
         {a, b, longText, c}},
        {"the long one dropped", {{"a", pieceA}, {"d", shared(b)}, {"c", pieceC}}, {a, b, c}},
        {"everything dropped", {}, {}},
    };
    for (const Change& change : changes) {
        paced.setPieces(change.pieces);
        settle(paced);
        EXPECT_EQ(look(document), reference(change.expected)) << change.what;
        EXPECT_EQ(attributedLength(document), [&] {
            qsizetype length = 0;
            for (const auto& [key, placed] : paced.placements()) {
                length += placed.length;
            }
            return length;
        }()) << change.what;
    }
    const PacingRecord& record = paced.record();
    EXPECT_LE(record.mostWritten, budget.writeCharacters);
    EXPECT_LE(record.mostRuns, budget.writeRuns);
    EXPECT_LE(record.mostRemoved, budget.removeCharacters);
    EXPECT_GT(record.steps, 10) << "the long piece came in several steps";
}

// However long the machine keeps a step from finishing, each makes one
// change, and the document still comes to equal its pieces.
TEST(PacedDocument, AStepOutOfTimeStillMakesOneChange) {
    QTextDocument document;
    PacingBudget budget;
    budget.time = std::chrono::steady_clock::duration::zero();
    budget.untimed = 0;
    PacedDocument paced(document, budget);
    std::vector<DocumentPiece> pieces;
    std::vector<AttributedText> expected;
    for (int i = 0; i < 12; ++i) {
        AttributedText piece;
        piece.append(paragraph(QStringLiteral("piece %1").arg(i), 0, 0));
        pieces.push_back({"p" + std::to_string(i), shared(piece)});
        expected.push_back(piece);
    }
    paced.setPieces(pieces);
    settle(paced);
    EXPECT_EQ(look(document), reference(expected));
    EXPECT_EQ(paced.record().mostOperations, 1);
    EXPECT_GE(paced.record().steps, 12);
    paced.setPieces({});
    settle(paced);
    EXPECT_TRUE(document.toPlainText().isEmpty());
}

TEST(PacedDocument, APieceChangedWhileItIsWrittenIsReplacedWhole) {
    QTextDocument document;
    PacedDocument paced(document, PacingBudget{32, 4, 32});
    AttributedText first;
    AttributedText second;
    for (int i = 0; i < 10; ++i) {
        first.append(paragraph(QStringLiteral("first version, line %1").arg(i), 0, 0));
        second.append(paragraph(QStringLiteral("second version, line %1").arg(i), 0, 0));
    }
    paced.setPieces({{"a", shared(a)}, {"body", shared(first)}, {"d", shared(d)}});
    // Steps until the body is started: each makes at least one change (how
    // many more depends on how long the machine lets a step run).
    for (int step = 0; step < 8 && !paced.placement("body"); ++step) {
        paced.update();
    }
    ASSERT_TRUE(paced.placement("body").has_value()) << "the body is being written";
    ASSERT_FALSE(paced.isSettled());
    ASSERT_FALSE(paced.placement("body")->complete) << "the body takes several steps";
    paced.setPieces({{"a", shared(a)}, {"body", shared(second)}, {"d", shared(d)}});
    settle(paced);
    EXPECT_EQ(look(document), reference({a, second, d}));
}

} // namespace
} // namespace kelvor::app
