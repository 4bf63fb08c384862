#include "AttachmentTestSupport.h"
#include "attachments/ChatAttachmentError.h"
#include "attachments/ChatAttachmentStore.h"
#include "attachments/extract/DocumentSource.h"
#include "attachments/extract/DocumentText.h"
#include "attachments/extract/FileTypes.h"
#include "attachments/extract/ImageText.h"
#include "attachments/extract/PdfText.h"
#include "platform/ocr/fake/FakeOCR.h"
#include "platform/pdf/PDFDocument.h"
#include "runtime/CancelledError.h"
#include "support/DocumentFixtures.h"
#include "support/TempDirectory.h"
#include "util/Text.h"

#include <gtest/gtest.h>

using namespace kelvor;
using namespace kelvor::testing;
namespace fs = std::filesystem;

namespace {

// Tesseract is shared by the tests of this file: one engine pool.
OCR& tesseract() {
    static const std::shared_ptr<OCR> ocr = makeTesseractOCR();
    return *ocr;
}

std::string pageSummary(const ExtractedDocument& document) {
    std::string summary;
    for (const auto& page : document.pages) {
        summary += std::to_string(page.pageNumber) + ":" + page.method + " ";
    }
    return summary;
}

class ExtractionTest : public ::testing::Test {
protected:
    fs::path file(const std::string& name) const { return dir.path() / name; }
    TempDirectory dir;
    FakeOCR fakeOCR{"RECOGNISED"};
};

constexpr const char* thirtyCharacters = "abcdefghij klmnopqrst uvwxyz12"; // 30 characters
constexpr const char* twentyNine = "abcdefghij klmnopqrst uvwxyz1";

TEST_F(ExtractionTest, TypedPdfPagesGiveTheirTrimmedTextAndShortPagesGoToOcr) {
    writeTextPdf(file("typed.pdf"),
                 {{thirtyCharacters}, {twentyNine}, {"Second line of page three here", "and more"}});
    const ExtractedDocument document = extractPDFText(fakeOCR, file("typed.pdf"), PageWindow::all(), false);
    EXPECT_EQ(pageSummary(document), "1:pdf-text 2:ocr 3:pdf-text ");
    EXPECT_EQ(document.pages[0].text, thirtyCharacters);
    EXPECT_EQ(document.pages[1].text, "RECOGNISED");
    EXPECT_EQ(document.pages[2].text, "Second line of page three here\nand more");
    EXPECT_EQ(document.fullText,
              std::string(thirtyCharacters) + "\n\nRECOGNISED\n\n" + document.pages[2].text);
    EXPECT_EQ(document.charCount, static_cast<std::int64_t>(graphemeCount(document.fullText)));
    EXPECT_EQ(fakeOCR.lastWidth(), 840) << "rendered at twice the page width";
}

TEST_F(ExtractionTest, PdfWindowsClampAndAnEmptyWindowIsAllowedOnlyWithPagesAfterIt) {
    writeTextPdf(file("four.pdf"),
                 {{thirtyCharacters}, {thirtyCharacters}, {thirtyCharacters}, {thirtyCharacters}});
    EXPECT_EQ(pageSummary(extractPDFText(fakeOCR, file("four.pdf"), {1, 50, false}, false)),
              "2:pdf-text 3:pdf-text 4:pdf-text ");
    EXPECT_EQ(pageSummary(extractPDFText(fakeOCR, file("four.pdf"), {-3, 1, false}, false)), "1:pdf-text ");
    EXPECT_EQ(attachmentErrorOf([&] {
                  extractPDFText(fakeOCR, file("four.pdf"), {4, 10, false}, true);
              }),
              ChatAttachmentError::extractionFailed("no text extracted from PDF"));

    writeTextPdf(file("blank.pdf"), {{}, {}, {}});
    fakeOCR.setText("");
    EXPECT_TRUE(extractPDFText(fakeOCR, file("blank.pdf"), {0, 2, false}, true).pages.empty());
    EXPECT_EQ(attachmentErrorOf([&] {
                  extractPDFText(fakeOCR, file("blank.pdf"), {0, 3, false}, true);
              }),
              ChatAttachmentError::extractionFailed("no text extracted from PDF"));
    EXPECT_EQ(attachmentErrorOf([&] {
                  extractPDFText(fakeOCR, file("blank.pdf"), {0, 2, false}, false);
              }),
              ChatAttachmentError::extractionFailed("no text extracted from PDF"));

    fakeOCR.setFails(true);
    EXPECT_EQ(
        attachmentErrorOf([&] { extractPDFText(fakeOCR, file("blank.pdf"), PageWindow::all(), false); }),
        ChatAttachmentError::extractionFailed("no text extracted from PDF"));
}

TEST_F(ExtractionTest, PageRendersAreCappedInPixels) {
    writeTextPdf(file("poster.pdf"), {{}}, 14400, 14400); // the largest page PDF allows
    const auto document = PDFDocument::open(file("poster.pdf"));
    ASSERT_TRUE(document);
    const auto bitmap = document->renderPage(0, 2.0, 40'000);
    ASSERT_TRUE(bitmap);
    EXPECT_LE(static_cast<std::int64_t>(bitmap->width) * bitmap->height, 40'000);
    EXPECT_GE(static_cast<std::int64_t>(bitmap->width) * bitmap->height, 39'000);
    EXPECT_EQ(bitmap->pixels.size(), static_cast<std::size_t>(bitmap->width) * bitmap->height);
    EXPECT_FALSE(document->renderPage(1, 2.0, 40'000)) << "no such page";
}

// A light typed page (no OCR), a heavy one, and another light one.
void writeHeavyMiddlePagePdf(const fs::path& file) {
    writeRawPdf(file, {pdfTextContent("The first page, typed and short enough"), heavyPdfPageContent(),
                       pdfTextContent("The third page, typed and short enough")});
}

TEST_F(ExtractionTest, APdfPageStopsAtTheFirstCheckThatSaysSo) {
    writeHeavyMiddlePagePdf(file("heavy.pdf"));
    const auto document = PDFDocument::open(file("heavy.pdf"));
    ASSERT_TRUE(document);
    ASSERT_EQ(document->pageCount(), 3);
    struct CheckFailure {};
    struct Case {
        const char* name;
        std::function<void(const PDFDocument::InterruptCheck&)> read;
    };
    const std::vector<Case> cases = {
        {"text", [&](const auto& check) { static_cast<void>(document->pageText(1, check)); }},
        {"render",
         [&](const auto& check) { static_cast<void>(document->renderPage(1, 2.0, 40'000'000, check)); }},
    };
    for (const Case& c : cases) {
        int asked = 0;
        EXPECT_THROW(c.read([&asked] { return ++asked == 5; }), PDFPageInterrupted) << c.name;
        EXPECT_EQ(asked, 5) << c.name << ": the page went on after its check said stop";
        EXPECT_THROW(c.read([]() -> bool { throw CheckFailure(); }), CheckFailure) << c.name;
    }
    // An interrupted page leaves the document readable.
    EXPECT_EQ(trimmed(document->pageText(2, [] { return false; }).value_or("")),
              "The third page, typed and short enough");
    EXPECT_TRUE(document->renderPage(0, 1.0, 40'000, [] { return false; }));
}

TEST_F(ExtractionTest, AHeavyPdfPageEndsItsWindowAndIsSkippedWithANoteWhenItFillsOne) {
    using std::chrono::seconds;
    writeHeavyMiddlePagePdf(file("heavy.pdf"));
    const auto source = openPDFSource(fakeOCR, file("heavy.pdf"));
    ReadStepClock clock;
    const auto window = [&](std::int64_t start) {
        return source->read({start, start + 50, false}, WindowBudget(clock, seconds(30), {}));
    };

    const ExtractedWindow first = window(0);
    EXPECT_EQ(pageSummary(first.document), "1:pdf-text ");
    EXPECT_EQ(first.end, 1) << "the window ends before the page it could not finish";
    EXPECT_LT(clock.reads(), 40) << "the page was cut at the window's 30 s, not read to its end";

    // The page had a whole window and still did not finish: reading it again
    // would never end, so it is skipped with a note.
    const ExtractedWindow second = window(1);
    EXPECT_EQ(second.end, 2);
    ASSERT_EQ(pageSummary(second.document), "2:note ");
    EXPECT_EQ(second.document.pages[0].text, "[Page 2 was not read: reading it takes longer than 30 s.]");

    const ExtractedWindow third = window(2);
    EXPECT_EQ(third.end, 3);
    EXPECT_EQ(pageSummary(third.document), "3:pdf-text ");
}

TEST_F(ExtractionTest, APdfPageWhoseTextPassesTheWindowsBudgetStopsAsItIsDrawn) {
    // The middle page draws one line 5000 times: 250 KB of characters for the
    // text device to hold, from a few kilobytes of file.
    std::string drawn = "BT /F1 10 Tf 10 100 Td";
    for (int i = 0; i < 5000; ++i) {
        drawn += " (Fifty characters of the same line, drawn again.) Tj";
    }
    writeRawPdf(file("drawn.pdf"), {pdfTextContent("The first page, typed and short enough"), drawn + " ET",
                                    pdfTextContent("The third page, typed and short enough")});
    const auto document = PDFDocument::open(file("drawn.pdf"));
    ASSERT_TRUE(document);
    EXPECT_THROW(static_cast<void>(document->pageText(1, {}, 10'000)), PDFPageTextTooLarge);
    EXPECT_TRUE(document->pageText(1)) << "without a limit the page is read whole";

    const auto source = openPDFSource(fakeOCR, file("drawn.pdf"));
    const ManualClock clock;
    const auto window = [&](std::int64_t start) {
        return source->read({start, 3, false}, WindowBudget(clock, std::chrono::hours(1), {}, 10'000));
    };
    const ExtractedWindow first = window(0);
    EXPECT_EQ(pageSummary(first.document), "1:pdf-text ");
    EXPECT_EQ(first.end, 1) << "the window ends before the page that passes what is left of it";
    const ExtractedWindow second = window(1);
    EXPECT_EQ(second.end, 2);
    EXPECT_TRUE(second.cut);
    ASSERT_EQ(pageSummary(second.document), "2:note ");
    EXPECT_EQ(second.document.pages[0].text, "[Page 2 was not read: its text is larger than 10 KB.]");
    EXPECT_EQ(pageSummary(window(2).document), "3:pdf-text ");
}

TEST_F(ExtractionTest, AStopCutsAPdfPagePartWayAndTheWindowIsNotRead) {
    using std::chrono::hours;
    writeHeavyMiddlePagePdf(file("heavy.pdf"));
    const auto source = openPDFSource(fakeOCR, file("heavy.pdf"));
    for (const std::int64_t start : {0, 1}) {
        ReadStepClock clock;
        std::stop_source stop;
        constexpr int stopAtRead = 12; // inside the heavy page either way
        clock.onRead = [&stop](int read) {
            if (read == stopAtRead) {
                stop.request_stop();
            }
        };
        EXPECT_THROW(static_cast<void>(
                         source->read({start, 3, false}, WindowBudget(clock, hours(1), stop.get_token()))),
                     CancelledError)
            << "window from page " << start + 1;
        EXPECT_EQ(clock.reads(), stopAtRead) << "the page went on after the stop";
    }
    // The source reads on: the stopped window is simply read again later.
    EXPECT_EQ(pageSummary(source->read({0, 1, false}).document), "1:pdf-text ");
}

// Asks for the window's stop as a page's recognition begins, then asks the page's check.
class StopWhileRecognising final : public OCR {
public:
    explicit StopWhileRecognising(std::stop_source stop) : stop_(std::move(stop)) {}
    std::string recognizeText(const GrayBitmap&) override { return "recognised whatever the stop"; }
    std::string recognizeText(const GrayBitmap& image, const InterruptCheck& interrupted) override {
        stop_.request_stop();
        if (interrupted && interrupted()) {
            throw OCRInterrupted();
        }
        return recognizeText(image);
    }

private:
    std::stop_source stop_;
};

TEST_F(ExtractionTest, AStopWhileAPageIsRecognisedStopsTheWindow) {
    writeScannedPdf(file("scan.pdf"), {{"Quarterly revenue grew strongly"}});
    std::stop_source stop;
    StopWhileRecognising ocr(stop);
    const auto source = openPDFSource(ocr, file("scan.pdf"));
    const ManualClock clock;
    EXPECT_THROW(static_cast<void>(source->read(
                     {0, 1, false}, WindowBudget(clock, std::chrono::hours(1), stop.get_token()))),
                 CancelledError);
}

TEST_F(ExtractionTest, NotAPdfCannotBeOpened) {
    writeFile(file("fake.pdf"), "%PDF-1.4 this is not really a PDF");
    EXPECT_EQ(attachmentErrorOf([&] { extractPDFText(fakeOCR, file("fake.pdf"), PageWindow::all(), false); }),
              ChatAttachmentError::unreadableFile("could not open PDF"));
    EXPECT_THROW(pdfPageCount(file("fake.pdf")), ChatAttachmentError);
}

// Tesseract's start-up dominates under the sanitizers, so one test holds every real recognition.
TEST_F(ExtractionTest, TesseractReadsScannedPagesAndImages) {
    writeScannedPdf(file("scan.pdf"), {{"Quarterly revenue grew strongly"}});
    const ExtractedDocument scanned = extractPDFText(tesseract(), file("scan.pdf"), PageWindow::all(), false);
    ASSERT_EQ(pageSummary(scanned), "1:ocr ");
    EXPECT_NE(scanned.pages[0].text.find("Quarterly revenue"), std::string::npos) << scanned.pages[0].text;
    EXPECT_EQ(scanned.pages[0].text, trimmed(scanned.pages[0].text));

    writeTextPng(file("note.png"), {"Meeting moved to Thursday", "", "Bring the invoices"});
    const std::string text = ocrImageFile(tesseract(), file("note.png"));
    EXPECT_NE(text.find("Thursday"), std::string::npos) << text;
    EXPECT_NE(text.find("invoices"), std::string::npos) << text;
    EXPECT_EQ(text.find("\n\n"), std::string::npos) << "lines joined by single line breaks";

    writeTextPng(file("clear.png"), {"Transparent background"}, 600, 80, true);
    EXPECT_NE(ocrImageFile(tesseract(), file("clear.png")).find("Transparent"), std::string::npos);

    writeTextPng(file("blank.png"), {});
    EXPECT_EQ(extractDocumentText(tesseract(), file("blank.png"), std::nullopt),
              ExtractedDocument({ExtractedPage{1, "", "ocr"}}));
}

TEST_F(ExtractionTest, UndecodableAndHugeImagesAreRefused) {
    writeFile(file("text.png"), "not an image");
    EXPECT_EQ(attachmentErrorOf([&] { ocrImageFile(fakeOCR, file("text.png")); }),
              ChatAttachmentError::unreadableFile("could not decode image at " + file("text.png").string()));
    EXPECT_STREQ(attachmentErrorOf([&] { ocrImageFile(fakeOCR, file("text.png")); }).what(),
                 ("Couldn't read this file: could not decode image at " + file("text.png").string()).c_str());

    writePngHeaderOnly(file("bomb.png"), 8000, 6000); // 48 megapixels, never decoded
    const ChatAttachmentError bomb = attachmentErrorOf([&] { ocrImageFile(fakeOCR, file("bomb.png")); });
    EXPECT_EQ(bomb.errorCase(), ChatAttachmentError::Case::extractionFailed);
    EXPECT_NE(std::string(bomb.what()).find("too large"), std::string::npos);
    EXPECT_EQ(fakeOCR.calls(), 0);
}

TEST_F(ExtractionTest, PlainTextSegmentsKeepTheirWhiteSpace) {
    const std::string text = "  " + std::string(2796, 'a') + " \n" + "b";
    writeFile(file("long.txt"), text);
    const ExtractedDocument segments = readUTF8Text(file("long.txt"), {0, 100, false});
    ASSERT_EQ(segments.pages.size(), 2U);
    EXPECT_EQ(segments.pages[0].text, text.substr(0, 2800));
    EXPECT_EQ(segments.pages[1], (ExtractedPage{2, "b", "plain-text"}));
    EXPECT_EQ(pageSummary(readUTF8Text(file("long.txt"), {1, 2, false})), "2:plain-text ");
    EXPECT_EQ(readUTF8Text(file("long.txt"), PageWindow::all()),
              ExtractedDocument({ExtractedPage{1, text, "plain-text"}}));

    writeFile(file("empty.txt"), "");
    EXPECT_TRUE(readUTF8Text(file("empty.txt"), {0, 100, false}).pages.empty());

    writeFile(file("latin1.txt"), "caf\xE9");
    EXPECT_EQ(attachmentErrorOf([&] { readUTF8Text(file("latin1.txt"), PageWindow::all()); }),
              ChatAttachmentError::unreadableFile("file is not valid UTF-8"));
    EXPECT_THROW(readUTF8Text(file("missing.txt"), PageWindow::all()), std::system_error);
}

TEST_F(ExtractionTest, SegmentsAreCutEvery2800CharactersWhateverTheirBytes) {
    // Line ends, flags and accents of several bytes, and one character of 40,001 bytes.
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        text += i % 3 == 0 ? "\r\n" : i % 3 == 1 ? "\U0001F1EB\U0001F1F7" : "e\u0301";
    }
    text += "e";
    for (int i = 0; i < 20'000; ++i) {
        text += "\u0301";
    }
    text += std::string(5000, 'a');
    const std::vector<std::size_t> bounds = graphemeBoundaries(text);
    const std::size_t characters = bounds.size() - 1;
    SegmentedTextSource source(text, "plain-text");
    EXPECT_EQ(source.characterCount(), static_cast<std::int64_t>(characters));
    const ExtractedDocument document = source.read(PageWindow::all()).document;
    ASSERT_EQ(static_cast<std::int64_t>(document.pages.size()), source.unitCount());
    for (std::size_t s = 0; s < document.pages.size(); ++s) {
        const std::size_t from = bounds[s * 2800];
        const std::size_t to = bounds[std::min((s + 1) * 2800, characters)];
        EXPECT_EQ(document.pages[s].text, text.substr(from, to - from)) << "segment " << s + 1;
    }
}

TEST_F(ExtractionTest, AWindowEndsBetweenUnitsOnceItsTimeOrTextIsSpent) {
    using std::chrono::hours;
    using std::chrono::seconds;
    std::string text;
    for (int i = 0; i < 5 * 2800; ++i) {
        text += "\u00E9"; // two bytes, one character
    }
    SegmentedTextSource source(text, "plain-text");
    ASSERT_EQ(source.unitCount(), 5);
    const ManualClock clock;
    struct Case {
        const char* name;
        WindowBudget budget;
        std::int64_t end;
    };
    const std::vector<Case> cases = {
        {"no budget reads the whole window", WindowBudget(), 5},
        {"time left reads on", WindowBudget(clock, hours(1), {}), 5},
        {"spent time still reads one unit", WindowBudget(clock, seconds(0), {}), 2},
        {"text ends the window after the unit that reaches it", WindowBudget(clock, hours(1), {}, 2 * 5600),
         3},
    };
    for (const Case& c : cases) {
        const ExtractedWindow read = source.read({1, 5, false}, c.budget);
        EXPECT_EQ(read.end, c.end) << c.name;
        ASSERT_EQ(static_cast<std::int64_t>(read.document.pages.size()), c.end - 1) << c.name;
        EXPECT_EQ(read.document.pages.front().pageNumber, 2) << c.name;
        EXPECT_EQ(read.document.pages.back().text.size(), 5600U) << c.name;
    }
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(
        static_cast<void>(source.read({1, 5, false}, WindowBudget(clock, hours(1), stop.get_token()))),
        CancelledError);
}

TEST_F(ExtractionTest, FileKindsAndWholeFileDispatch) {
    EXPECT_TRUE(isPDFAttachment("a.PDF", std::nullopt));
    EXPECT_TRUE(isPDFAttachment("a", "application/pdf"));
    EXPECT_FALSE(isPlainTextAttachment("a.md", "application/pdf"));
    EXPECT_FALSE(isPlainTextAttachment("a.txt", "image/png"));
    EXPECT_TRUE(isPlainTextAttachment("a.SQL", std::nullopt));
    EXPECT_TRUE(isPlainTextAttachment("a.log", "text/x-log"));
    EXPECT_FALSE(isPlainTextAttachment("a.log", std::nullopt));
    EXPECT_EQ(officeKindOf("a.bin", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"),
              OOXMLKind::xlsx);
    EXPECT_EQ(officeKindOf("a.PPTX", std::nullopt), OOXMLKind::pptx);

    writeFile(file("data.bin"), "x");
    writeFile(file("noext"), "x");
    EXPECT_EQ(attachmentErrorOf([&] { extractDocumentText(fakeOCR, file("data.bin"), std::nullopt); }),
              ChatAttachmentError::unsupportedFileType("bin"));
    EXPECT_EQ(attachmentErrorOf([&] { extractDocumentText(fakeOCR, file("noext"), std::nullopt); }),
              ChatAttachmentError::unsupportedFileType("unknown"));
    EXPECT_EQ(attachmentErrorOf([&] { extractDocumentText(fakeOCR, file("noext"), "application/x-thing"); }),
              ChatAttachmentError::unsupportedFileType("application/x-thing"));

    writeFile(file("notes.log"), "log line");
    EXPECT_EQ(extractDocumentText(fakeOCR, file("notes.log"), "text/x-log"),
              ExtractedDocument({ExtractedPage{1, "log line", "plain-text"}}));
}

} // namespace
