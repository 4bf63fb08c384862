#include "chat/transcript/TranscriptPieces.h"

#include "design/Palette.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

ChatMessageAttachment pieceAttachment(const char* id, const char* name, std::int64_t bytes) {
    return {id, name, "/nonexistent/" + std::string(name), std::nullopt, bytes};
}

TEST(TranscriptPieces, ColumnGeometryFollowsTheWidth) {
    const TranscriptColumns wide = transcriptColumns(1000);
    EXPECT_EQ(wide.column, 520);
    EXPECT_EQ(wide.userIndent, 458);
    EXPECT_EQ(wide.participantTailIndent, -466);
    const TranscriptColumns half = transcriptColumns(500);
    EXPECT_EQ(half.column, 360);
    EXPECT_EQ(half.userIndent, 118);
    EXPECT_EQ(transcriptColumns(60).userIndent, 0);
}

TEST(TranscriptPieces, ShortensFileNamesKeepingTheExtension) {
    const QString exact = QStringLiteral("abcdefghijklmnopqrstuvwxyz1234.pdf");
    ASSERT_EQ(exact.size(), 34);
    EXPECT_EQ(shortenedFileName(exact, 34), exact);
    const QString forty = QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789.pdf");
    ASSERT_EQ(forty.size(), 40);
    const QString shortened = shortenedFileName(forty, 34);
    EXPECT_EQ(shortened, QStringLiteral("abcdefghijklmnopqrstuvwxyz012\u2026.pdf"));
    EXPECT_EQ(shortened.size(), 34);
    EXPECT_EQ(shortenedFileName(QStringLiteral("abcdefghij"), 5), QStringLiteral("abcd\u2026"));
    // Characters are user-perceived: a flag is one.
    const QString flags =
        QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7xyz");
    EXPECT_EQ(shortenedFileName(flags, 5), flags);
    EXPECT_EQ(shortenedFileName(flags, 3),
              QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7\u2026"));
}

TEST(TranscriptPieces, TwoChipsWithTheirHitsAndOneSeparator) {
    const std::vector<ChatMessageAttachment> files{pieceAttachment("a", "report.pdf", 41'900'000),
                                                   pieceAttachment("b", "empty.txt", 0)};
    const AttachmentChips chips = attachmentChipsString(files, 100, 720);
    EXPECT_EQ(chips.text.text(), QStringLiteral("\uFFFC\nreport.pdf\n41.9 MB\n") + QStringLiteral("\n") +
                                     QStringLiteral("\uFFFC\nempty.txt\n"));
    ASSERT_EQ(chips.hits.size(), 2U);
    EXPECT_EQ(chips.hits[0].attachment, files[0]);
    EXPECT_EQ(chips.hits[0].location, 100);
    EXPECT_EQ(chips.hits[0].length, 21);
    EXPECT_EQ(chips.hits[1].location, 100 + 21 + 1);
    EXPECT_EQ(chips.hits[1].length, 12);
    // The separator is outside every chip: no panel, no id.
    const TextAttributes& separator = chips.text.attributesAt(21);
    EXPECT_FALSE(separator.blockBackground);
    EXPECT_FALSE(separator.attachmentID.has_value());
    EXPECT_EQ(separator.font->size, 4);
    // Every character of a chip shares its panel and id.
    const auto panel = chips.text.attributesAt(0).blockBackground;
    ASSERT_TRUE(panel);
    EXPECT_EQ(panel->color, kelvorMist());
    for (qsizetype i = 0; i < 21; ++i) {
        EXPECT_EQ(chips.text.attributesAt(i).blockBackground, panel);
        EXPECT_EQ(chips.text.attributesAt(i).attachmentID, QStringLiteral("a"));
        EXPECT_TRUE(chips.text.attributesAt(i).pointingHandCursor);
    }
    EXPECT_NE(chips.text.attributesAt(22).blockBackground->panelID, panel->panelID);
    const auto& picture = chips.text.attributesAt(0).image;
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->bounds, QRectF(0, -2, 240, 140));
    EXPECT_EQ(chips.text.attributesAt(0).paragraph->headIndent, transcriptColumns(720).userIndent);
    EXPECT_EQ(chips.text.attributesAt(0).paragraph->alignment, Qt::AlignRight);
    EXPECT_TRUE(attachmentChipsString({}, 0, 720).text.isEmpty());
}

TEST(TranscriptPieces, BubblesAndEntriesEndWithALineFeedOutsideTheirPanel) {
    const AttributedText bubble = userBubbleString(QStringLiteral("Hi there"), 1000);
    EXPECT_EQ(bubble.text(), QStringLiteral("Hi there\n"));
    EXPECT_EQ(bubble.attributesAt(0).blockBackground->color, kelvorIce());
    EXPECT_EQ(bubble.attributesAt(0).font->size, 15.5);
    EXPECT_EQ(bubble.attributesAt(0).paragraph->headIndent, 458);
    EXPECT_FALSE(bubble.attributesAt(8).blockBackground);

    const AttributedText plain = transcriptEntryString(QStringLiteral("Hello"), std::nullopt, 1000);
    EXPECT_EQ(plain.text(), QStringLiteral("Hello\n"));
    EXPECT_EQ(plain.attributesAt(0).paragraph->tailIndent, -466);
    const AttributedText labelled =
        transcriptEntryString(QStringLiteral("Hello"), QStringLiteral("Speaker 2"), 1000);
    EXPECT_EQ(labelled.text(), QStringLiteral("Speaker 2\nHello\n"));
    EXPECT_EQ(labelled.attributesAt(0).blockBackground, labelled.attributesAt(10).blockBackground);
    EXPECT_EQ(labelled.attributesAt(0).font->size, 14);
    EXPECT_EQ(labelled.attributesAt(0).foreground, kelvorGray());
    EXPECT_FALSE(labelled.attributesAt(15).blockBackground);
}

TEST(TranscriptPieces, ToolStepsSpacersAndTheTail) {
    const ChatMessage::ToolStep step{"web_search", "Searched the web", std::string()};
    EXPECT_EQ(toolStepChip(step, QStringLiteral("no.such.symbol")).text(),
              QStringLiteral("Searched the web\n"));
    const ChatMessage::ToolStep detailed{"web_search", "Searched the web", std::string("5 results")};
    const AttributedText chip = toolStepChip(detailed, QStringLiteral("pencil"));
    EXPECT_EQ(chip.text(), QStringLiteral("\uFFFC  Searched the web  \u00B7  5 results\n"));
    EXPECT_EQ(chip.attributesAt(0).paragraph->minimumLineHeight, 18);
    EXPECT_EQ(spacerString(27).attributesAt(0).paragraph->spacingAfter, 27);
    EXPECT_EQ(spacerString(27).attributesAt(0).font->size, 1);
    EXPECT_EQ(draftTailString(QStringLiteral("stream")).text(), QStringLiteral("stream"));
}

} // namespace
} // namespace kelvor::app
