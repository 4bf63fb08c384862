#include "attachments/extract/OfficeText.h"

#include "AttachmentTestSupport.h"
#include "attachments/ChatAttachmentError.h"
#include "attachments/ChatAttachmentStore.h"
#include "attachments/extract/DocumentText.h"
#include "platform/ocr/fake/FakeOCR.h"
#include "support/DocumentFixtures.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::testing;
namespace fs = std::filesystem;

namespace {

std::string paragraph(const std::string& text) {
    return "<w:p><w:r><w:t>" + text + "</w:t></w:r></w:p>";
}

std::string tableRow(const std::vector<std::string>& cells) {
    std::string row = "<w:tr>";
    for (const auto& cell : cells) {
        row += "<w:tc>" + cell + "</w:tc>";
    }
    return row + "</w:tr>";
}

std::string workbookXml(const std::vector<std::string>& names, bool withRelIds = true) {
    std::string xml =
        R"(<workbook xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets>)";
    for (std::size_t i = 0; i < names.size(); ++i) {
        xml += "<sheet name=\"" + names[i] + "\"";
        if (withRelIds) {
            xml += " r:id=\"rId" + std::to_string(i + 1) + "\"";
        }
        xml += "/>";
    }
    return xml + "</sheets></workbook>";
}

std::string sheetXml(const std::string& rows) {
    return "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
}

std::string slideXml(const std::vector<std::string>& paragraphs) {
    std::string xml = R"(<p:sld xmlns:p="p" xmlns:a="a"><p:cSld><p:spTree><p:sp><p:txBody>)";
    for (const auto& p : paragraphs) {
        xml += "<a:p><a:r><a:t>" + p + "</a:t></a:r></a:p>";
    }
    return xml + "</p:txBody></p:sp></p:spTree></p:cSld></p:sld>";
}

class OfficeTextTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return dir.path() / name; }

    ExtractedDocument whole(const std::string& name, OOXMLKind kind) const {
        return extractOfficeText(file(name), kind, PageWindow::all());
    }

    TempDirectory dir;
};

TEST_F(OfficeTextTest, WordParagraphsAndTablesBecomeBlocks) {
    const std::string body =
        paragraph("First paragraph") + "<w:p></w:p>" +
        "<w:p><w:pPr><w:tabs><w:tab/></w:tabs></w:pPr><w:r><w:t>Second</w:t><w:tab/><w:t>col</w:t><w:br/"
        "><w:t>line</w:t></w:r></w:p>" +
        "<w:tbl>" + tableRow({paragraph("Name"), paragraph("Note")}) +
        tableRow({paragraph("a|b"), paragraph("one") + paragraph("two")}) + tableRow({paragraph(" "), ""}) +
        "</w:tbl>" + "<w:tbl>" +
        tableRow({paragraph("outer") + "<w:tbl>" + tableRow({paragraph("inner")}) + "</w:tbl>"}) + "</w:tbl>";
    writeZip(file("doc.docx"), {{"word/document.xml", docxDocumentXml(body)}});
    const ExtractedDocument document = whole("doc.docx", OOXMLKind::docx);
    ASSERT_EQ(document.pages.size(), 1U);
    EXPECT_EQ(document.pages[0].method, "office-docx");
    EXPECT_EQ(document.pages[0].text, "First paragraph\n\n"
                                      "Second\tcol\nline\n\n"
                                      "| Name | Note |\n"
                                      "| --- | --- |\n"
                                      "| a\\|b | one two |\n\n"
                                      "| outer inner |\n"
                                      "| --- |");
    EXPECT_EQ(officeUnitCount(file("doc.docx"), OOXMLKind::docx), 1);
}

TEST_F(OfficeTextTest, LongWordDocumentsAreCutIntoSegments) {
    const std::string text(6000, 'w');
    writeZip(file("long.docx"), {{"word/document.xml", docxDocumentXml(paragraph(text))}});
    EXPECT_EQ(officeUnitCount(file("long.docx"), OOXMLKind::docx), 3);
    const ExtractedDocument window = extractOfficeText(file("long.docx"), OOXMLKind::docx, {1, 3, false});
    const OfficeWindow read = extractOfficeWindow(file("long.docx"), OOXMLKind::docx, {1, 3, false});
    EXPECT_EQ(read.unitCount, 3);
    EXPECT_EQ(read.document, window);
    ASSERT_EQ(window.pages.size(), 2U);
    EXPECT_EQ(window.pages[0].pageNumber, 2);
    EXPECT_EQ(window.pages[1].text, std::string(400, 'w'));

    writeZip(file("empty.docx"), {{"word/document.xml", docxDocumentXml("<w:p/>")}});
    EXPECT_TRUE(whole("empty.docx", OOXMLKind::docx).pages.empty());
    EXPECT_EQ(officeUnitCount(file("empty.docx"), OOXMLKind::docx), 1);
}

TEST_F(OfficeTextTest, WorkbookSheetsBecomeMarkdownTables) {
    const std::string shared = R"(<sst><si><t>Name</t></si><si><r><t>Ri</t></r><r><t>ta</t></r></si></sst>)";
    const std::string rels = R"(<Relationships>)"
                             R"(<Relationship Id="rId1" Target="worksheets/first.xml"/>)"
                             R"(<Relationship Id="rId2" Target="/xl/worksheets/empty.xml"/>)"
                             R"(<Relationship Id="rId3" Target="worksheets/third.xml"/></Relationships>)";
    const std::string first =
        sheetXml(R"(<row><c r="A1" t="s"><v>0</v></c><c r="C1" t="s"><v> 1 </v></c></row>)"
                 R"(<row><c r="A2"><v>42.5</v></c><c r="B2" t="b"><v>1</v></c>)"
                 R"(<c r="C2" t="b"><v>0</v></c></row>)"
                 R"(<row><c r="a3" t="s"><v>7</v></c><c r="B3" t="s"><v>x</v></c>)"
                 R"(<c r="C3" t="inlineStr"><is><t>in</t><t>line</t></is></c>)"
                 R"(<c t="str"><v>no reference</v></c><c r="ZZZZ3"><v>far</v></c></row>)");
    const std::string third = sheetXml(R"(<row><c r="B1" t="str"><v>only B</v></c></row>)");
    writeZip(file("book.xlsx"), {{"xl/workbook.xml", workbookXml({"People", "Empty", "Third"})},
                                 {"xl/_rels/workbook.xml.rels", rels},
                                 {"xl/sharedStrings.xml", shared},
                                 {"xl/worksheets/first.xml", first},
                                 {"xl/worksheets/empty.xml", sheetXml("")},
                                 {"xl/worksheets/third.xml", third}});
    const ExtractedDocument document = whole("book.xlsx", OOXMLKind::xlsx);
    ASSERT_EQ(document.pages.size(), 2U);
    EXPECT_EQ(document.pages[0], (ExtractedPage{1,
                                                "## People\n\n"
                                                "| Name |  | Rita |\n"
                                                "| --- | --- | --- |\n"
                                                "| 42.5 | TRUE | FALSE |\n"
                                                "|  |  | inline |",
                                                "office-xlsx"}));
    EXPECT_EQ(document.pages[1],
              (ExtractedPage{3, "## Third\n\n|  | only B |\n| --- | --- |", "office-xlsx"}));
    EXPECT_EQ(officeUnitCount(file("book.xlsx"), OOXMLKind::xlsx), 3);
    EXPECT_EQ(extractOfficeText(file("book.xlsx"), OOXMLKind::xlsx, {2, 50, false}).pages.size(), 1U);
}

TEST_F(OfficeTextTest, WorkbookWithoutRelationshipsReadsSheetsByPosition) {
    writeZip(file("plain.xlsx"),
             {{"xl/workbook.xml", workbookXml({"One", "Two"}, false)},
              {"xl/worksheets/sheet1.xml", sheetXml(R"(<row><c r="A1" t="str"><v>a</v></c></row>)")},
              {"xl/worksheets/sheet2.xml", sheetXml(R"(<row><c r="A1" t="str"><v>b</v></c></row>)")}});
    const ExtractedDocument document = whole("plain.xlsx", OOXMLKind::xlsx);
    ASSERT_EQ(document.pages.size(), 2U);
    EXPECT_EQ(document.pages[1].text, "## Two\n\n| b |\n| --- |");
}

TEST_F(OfficeTextTest, SlidesInNumberOrderWithSpeakerNotes) {
    const std::string notesRels = R"(<Relationships><Relationship Id="rId2" )"
                                  R"(Target="../notesSlides/notesSlide1.xml"/></Relationships>)";
    writeZip(file("deck.pptx"), {{"ppt/slides/slide10.xml", slideXml({"Ten"})},
                                 {"ppt/slides/slide2.xml", slideXml({})},
                                 {"ppt/slides/_rels/slide2.xml.rels", notesRels},
                                 {"ppt/notesSlides/notesSlide1.xml", slideXml({"Say hello", "then wave"})},
                                 {"ppt/slides/slide1.xml", slideXml({"Title", "  ", "Point"})},
                                 {"ppt/slides/slideX.xml", slideXml({"ignored"})},
                                 {"ppt/slides/slide3.xml", "<not-closed>"}});
    const ExtractedDocument document = whole("deck.pptx", OOXMLKind::pptx);
    ASSERT_EQ(document.pages.size(), 3U);
    EXPECT_EQ(document.pages[0], (ExtractedPage{1, "Title\nPoint", "office-pptx"}));
    EXPECT_EQ(document.pages[1], (ExtractedPage{2, "Notes:\nSay hello\nthen wave", "office-pptx"}));
    EXPECT_EQ(document.pages[2], (ExtractedPage{4, "Ten", "office-pptx"}));
    EXPECT_EQ(officeUnitCount(file("deck.pptx"), OOXMLKind::pptx), 4);
}

TEST_F(OfficeTextTest, BrokenArchivesAndPartsAreReported) {
    writeFile(file("fake.docx"), "not a zip");
    const ChatAttachmentError notZip = attachmentErrorOf([&] { whole("fake.docx", OOXMLKind::docx); });
    EXPECT_STREQ(notZip.what(), "Couldn't read this file: could not open Office file (not a valid archive)");

    writeZip(file("nobody.docx"), {{"word/other.xml", "<x/>"}});
    writeZip(file("badbody.docx"), {{"word/document.xml", "<w:document><w:body>"}});
    writeZip(file("nobook.xlsx"), {{"xl/other.xml", "<x/>"}});
    writeZip(file("badbook.xlsx"), {{"xl/workbook.xml", "<workbook"}});
    const std::vector<std::tuple<std::string, OOXMLKind, std::string>> cases = {
        {"nobody.docx", OOXMLKind::docx, "docx missing word/document.xml"},
        {"badbody.docx", OOXMLKind::docx, "could not parse docx XML"},
        {"nobook.xlsx", OOXMLKind::xlsx, "xlsx missing xl/workbook.xml"},
        {"badbook.xlsx", OOXMLKind::xlsx, "could not parse xlsx workbook"},
    };
    for (const auto& [name, kind, reason] : cases) {
        EXPECT_EQ(attachmentErrorOf([&] { whole(name, kind); }),
                  ChatAttachmentError::extractionFailed(reason))
            << name;
    }
}

TEST_F(OfficeTextTest, EntityDeclarationsAreRefusedSoNothingExternalIsRead) {
    const fs::path secret = file("secret.txt");
    writeFile(secret, "TOP SECRET");
    const std::string external =
        R"(<!DOCTYPE w:document [<!ENTITY x SYSTEM "file://)" + secret.string() +
        R"(">]><w:document><w:body><w:p><w:r><w:t>&x;</w:t></w:r></w:p></w:body></w:document>)";
    std::string laughs = R"(<!DOCTYPE w:document [<!ENTITY a "aaaaaaaaaa">)";
    for (char c = 'b'; c <= 'j'; ++c) {
        laughs += std::string("<!ENTITY ") + c + " \"";
        for (int i = 0; i < 10; ++i) {
            laughs += std::string("&") + static_cast<char>(c - 1) + ";";
        }
        laughs += "\">";
    }
    laughs += R"(]><w:document><w:body><w:p><w:r><w:t>&j;</w:t></w:r></w:p></w:body></w:document>)";
    for (const std::string& body : {external, laughs}) {
        writeZip(file("entity.docx"), {{"word/document.xml", body}});
        EXPECT_EQ(attachmentErrorOf([&] { whole("entity.docx", OOXMLKind::docx); }),
                  ChatAttachmentError::extractionFailed("could not parse docx XML"));
    }
}

TEST_F(OfficeTextTest, SheetsThatWouldSpreadOverMillionsOfCellsAreRefused) {
    // One far-right cell per row: a few kilobytes that would pad out to 3.3 million cells.
    std::string rows;
    for (int i = 1; i <= 200; ++i) {
        rows += "<row><c r=\"XFD" + std::to_string(i) + "\" t=\"str\"><v>x</v></c></row>";
    }
    writeZip(file("wide.xlsx"), {{"xl/workbook.xml", workbookXml({"Wide"}, false)},
                                 {"xl/worksheets/sheet1.xml", sheetXml(rows)}});
    EXPECT_EQ(attachmentErrorOf([&] { whole("wide.xlsx", OOXMLKind::xlsx); }),
              ChatAttachmentError::extractionFailed(
                  "sheet \"Wide\" is too large to read (more than 2000000 cells)"));

    std::vector<std::vector<std::string>> table(2001, std::vector<std::string>(1, "x"));
    table[0].resize(1000);
    EXPECT_EQ(attachmentErrorOf([&] { markdownTable(table); }),
              ChatAttachmentError::extractionFailed("table is too large to read (more than 2000000 cells)"));
}

TEST_F(OfficeTextTest, CellsThatExpandOneSharedStringStopAtTheWindowsTextBudget) {
    // A few kilobytes of archive: 5 sheets of 60 cells that all show the same
    // 1 MB string, 60 MB of text a sheet once expanded.
    const std::string big(1 << 20, 'y');
    const auto workbookOfCells = [&](const std::string& name, int sheets, int cells) {
        std::string rows;
        for (int i = 1; i <= cells; ++i) {
            rows += "<row><c r=\"A" + std::to_string(i) + "\" t=\"s\"><v>0</v></c></row>";
        }
        std::vector<std::pair<std::string, std::string>> parts = {
            {"xl/sharedStrings.xml", "<sst><si><t>" + big + "</t></si></sst>"}};
        std::vector<std::string> names;
        for (int sheet = 1; sheet <= sheets; ++sheet) {
            names.push_back("S" + std::to_string(sheet));
            parts.emplace_back("xl/worksheets/sheet" + std::to_string(sheet) + ".xml", sheetXml(rows));
        }
        parts.emplace_back("xl/workbook.xml", workbookXml(names, false));
        writeZip(file(name), parts);
    };
    workbookOfCells("bomb.xlsx", 5, 60);
    const auto source = openOfficeSource(file("bomb.xlsx"), OOXMLKind::xlsx);
    const WindowBudget budget;
    // Each window holds its budget: the sheet that passes it alone keeps the
    // rows up to it and a note, and the next window goes on with the next sheet.
    for (std::int64_t sheet = 0; sheet < 5; ++sheet) {
        const ExtractedWindow read = source->read({sheet, sheet + 50, false}, budget);
        EXPECT_EQ(read.end, sheet + 1);
        EXPECT_TRUE(read.cut);
        ASSERT_EQ(read.document.pages.size(), 1U);
        const std::string& text = read.document.pages[0].text;
        const std::string note = "[The rest of page " + std::to_string(sheet + 1) +
                                 " was not read: its text is larger than 8.4 MB.]";
        EXPECT_TRUE(text.ends_with("\n\n" + note)) << text.substr(text.size() - 200);
        EXPECT_LE(text.size(), budget.textBytes() + 2 + note.size());
        EXPECT_TRUE(text.starts_with("## S" + std::to_string(sheet + 1) + "\n\n| " + big));
    }
    // Below the budget the same cells read as ever.
    workbookOfCells("fine.xlsx", 1, 3);
    const ExtractedDocument fine = whole("fine.xlsx", OOXMLKind::xlsx);
    ASSERT_EQ(fine.pages.size(), 1U);
    EXPECT_EQ(std::ranges::count(fine.pages[0].text, '\n'), 5);
}

TEST_F(OfficeTextTest, WholeFileDispatchFindsOfficeKindByMimeType) {
    writeZip(file("upload.bin"), {{"word/document.xml", docxDocumentXml(paragraph("By MIME type"))}});
    FakeOCR ocr;
    EXPECT_EQ(extractDocumentText(ocr, file("upload.bin"),
                                  "application/vnd.openxmlformats-officedocument.wordprocessingml.document"),
              ExtractedDocument({ExtractedPage{1, "By MIME type", "office-docx"}}));
}

TEST(OfficeHelpers, ColumnsPartPathsAndTables) {
    const std::vector<std::pair<std::string, std::int64_t>> columns = {
        {"A1", 0}, {"Z3", 25}, {"AA10", 26}, {"b2", 1}, {"", -1}, {"12", -1}, {"XFD1", 16383}, {"XFE1", -1},
    };
    for (const auto& [reference, column] : columns) {
        EXPECT_EQ(columnIndex(reference), column) << reference;
    }
    EXPECT_EQ(resolvePartPath("xl/", "worksheets/sheet2.xml"), "xl/worksheets/sheet2.xml");
    EXPECT_EQ(resolvePartPath("xl/", "/xl/worksheets/sheet2.xml"), "xl/worksheets/sheet2.xml");
    EXPECT_EQ(resolvePartPath("ppt/slides/", "../notesSlides/notesSlide3.xml"),
              "ppt/notesSlides/notesSlide3.xml");
    EXPECT_EQ(resolvePartPath("xl/", "../../../x.xml"), "x.xml");
    EXPECT_EQ(markdownTable({{"a", "b"}, {"", "\t"}, {"c"}}), "| a | b |\n| --- | --- |\n| c |  |");
    EXPECT_EQ(markdownTable({{" "}, {}}), "");
}

} // namespace
