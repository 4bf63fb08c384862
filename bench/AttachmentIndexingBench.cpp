// Extraction and indexing of attached PDFs: a 50-page typed PDF (text layer)
// and a 10-page scanned one (pictures only, read by Tesseract). Indexing is the
// whole pipeline from attaching to "ready": copy, extraction, chunking and the
// chunk rows in an encrypted store; embeddings come from the tests' fake
// backend, so model time is not part of the figure. Also one later window (50
// segments) of a long Word document: opened and parsed again, as every window
// once did, and read from the document its first window left open.
#include "attachments/ChatAttachmentIndexer.h"
#include "attachments/extract/OfficeText.h"
#include "attachments/extract/PdfText.h"
#include "platform/ocr/OCR.h"
#include "platform/paths/AppDirectories.h"
#include "repository/MemoryRepository.h"
#include "store/Connection.h"
#include "support/DocumentFixtures.h"
#include "support/FakeLLMBackend.h"
#include "support/TempDirectory.h"
#include "support/TestStore.h"

#include <benchmark/benchmark.h>
#include <memory>
#include <string>
#include <vector>

namespace kelvor {
namespace {

using namespace kelvor::testing;

constexpr double letterWidth = 612;
constexpr double letterHeight = 792;

// About 2,000 characters per page: 30 lines of prose.
std::vector<std::vector<std::string>> pages(int count) {
    static const std::vector<std::string> words = {
        "quarterly", "revenue", "grew",  "across", "every", "region", "while", "costs",  "held", "steady",
        "and",       "the",     "board", "agreed", "to",    "invest", "in",    "hiring", "more", "engineers"};
    std::vector<std::vector<std::string>> result;
    for (int page = 0; page < count; ++page) {
        std::vector<std::string> lines;
        for (int line = 0; line < 30; ++line) {
            std::string text;
            for (int word = 0; text.size() < 66; ++word) {
                text += words[static_cast<std::size_t>(page * 7 + line * 3 + word) % words.size()] + " ";
            }
            lines.push_back(text);
        }
        result.push_back(std::move(lines));
    }
    return result;
}

// A Word body of 60,000 paragraphs of prose, about 4.2 million characters (1,500 segments).
std::string wordBody() {
    std::string body;
    for (const auto& page : pages(2000)) {
        for (const std::string& line : page) {
            body += "<w:p><w:r><w:t>" + line + "</w:t></w:r></w:p>";
        }
    }
    return body;
}

struct Documents {
    TempDirectory folder;
    std::filesystem::path typed = folder.path() / "typed-50.pdf";
    std::filesystem::path scanned = folder.path() / "scanned-10.pdf";
    std::filesystem::path word = folder.path() / "long.docx";
    Documents() {
        writeTextPdf(typed, pages(50), letterWidth, letterHeight);
        writeScannedPdf(scanned, pages(10), letterWidth, letterHeight);
        writeZip(word, {{"word/document.xml", docxDocumentXml(wordBody())}});
    }
};

Documents& documents() {
    static Documents shared;
    return shared;
}

OCR& tesseract() {
    static const std::shared_ptr<OCR> ocr = makeTesseractOCR();
    return *ocr;
}

void extract(benchmark::State& state, const std::filesystem::path& file) {
    std::int64_t characters = 0;
    for (auto _ : state) {
        const ExtractedDocument document = extractPDFText(tesseract(), file, PageWindow::all(), false);
        characters = document.charCount;
        benchmark::DoNotOptimize(document);
    }
    state.counters["characters"] = static_cast<double>(characters);
}

void index(benchmark::State& state, const std::filesystem::path& file) {
    const std::string session = "0F8FAD5B-D9CB-469F-A165-70867728950E";
    std::int64_t chunks = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const TestStore store;
        const TempDirectory data;
        AppDirectories::setAppDataDirectoryOverride(data.path());
        auto db = store.open();
        Connection::migrate(*db);
        auto repository = std::make_shared<MemoryRepository>(db, std::make_shared<FakeLLMBackend>());
        repository->createChatSession(session);
        ChatAttachmentIndexer indexer(repository, nullptr, std::shared_ptr<OCR>(&tesseract(), [](OCR*) {}));
        state.ResumeTiming();

        const ChatAttachment pending = indexer.ingest(session, file, file.filename().string(), std::nullopt);
        indexer.waitForBackgroundWork();
        const ChatAttachment ready = *repository->chatAttachment(pending.id);

        state.PauseTiming();
        if (ready.status != "ready") {
            state.SkipWithError(ready.lastError.value_or("indexing failed").c_str());
        }
        chunks = repository->countAttachmentChunks(pending.id);
        indexer.shutdown();
        AppDirectories::setAppDataDirectoryOverride(std::nullopt);
        state.ResumeTiming();
    }
    state.counters["chunks"] = static_cast<double>(chunks);
}

void BM_ExtractTypedPdf50(benchmark::State& state) {
    extract(state, documents().typed);
}
void BM_IndexTypedPdf50(benchmark::State& state) {
    index(state, documents().typed);
}
void BM_ExtractScannedPdf10(benchmark::State& state) {
    extract(state, documents().scanned);
}
void BM_IndexScannedPdf10(benchmark::State& state) {
    index(state, documents().scanned);
}

// A window from the middle of the document.
constexpr PageWindow laterWindow{500, 550, false};

void BM_WordWindowReopened(benchmark::State& state) {
    const std::filesystem::path& file = documents().word;
    for (auto _ : state) {
        benchmark::DoNotOptimize(extractOfficeText(file, OOXMLKind::docx, laterWindow));
    }
}
void BM_WordWindowFromOpenDocument(benchmark::State& state) {
    const auto source = openOfficeSource(documents().word, OOXMLKind::docx);
    state.counters["segments"] = static_cast<double>(source->unitCount());
    for (auto _ : state) {
        benchmark::DoNotOptimize(source->read(laterWindow));
    }
}

BENCHMARK(BM_ExtractTypedPdf50)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_IndexTypedPdf50)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ExtractScannedPdf10)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_IndexScannedPdf10)->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK(BM_WordWindowReopened)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WordWindowFromOpenDocument)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace kelvor
