#include "attachments/extract/ImageText.h"
#include "platform/ocr/OCR.h"
#include "support/DocumentFixtures.h"
#include "support/FileContents.h"
#include "support/LogCapture.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace kelvor {
namespace {

TEST(OcrLanguages, FollowTheDesktopLocaleAmongTheInstalledLanguagesThenEnglish) {
    const std::vector<std::string> installed = {"deu", "eng", "fra", "chi_tra", "srp_latn",
                                                "osd", "ita", "por", "nld",     "pol"};
    struct Case {
        std::vector<std::string> locale; // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
        std::vector<std::string> expected;
        std::vector<std::string> leftOut = {};
    };
    const std::vector<Case> cases = {
        {{"", "", "", "de_DE.UTF-8"}, {"deu", "eng"}},
        {{"fr_CA:de", "", "", "en_US.UTF-8"}, {"fra", "deu", "eng"}},
        {{"", "", "fr_FR.UTF-8", "de_AT.UTF-8"}, {"fra", "deu", "eng"}},
        {{"", "C.UTF-8", "", "POSIX"}, {"eng"}},
        {{"", "", "", "es_ES.UTF-8"}, {"eng"}}, // Spanish is not installed
        {{"zh_TW:zh_CN", "", "", ""}, {"chi_tra", "eng"}},
        {{"", "", "", "sr_RS.UTF-8@latin"}, {"srp_latn", "eng"}},
        {{"de:de_CH", "", "", "de_DE"}, {"deu", "eng"}},
        {{"", "", "", ""}, {"eng"}},
        // The first three the desktop names, then English; the rest are left out.
        {{"it:pt:nl:pl:de", "", "", "fr_FR.UTF-8"}, {"ita", "por", "nld", "eng"}, {"pol", "deu", "fra"}},
        // English, read anyway, does not count among the three, and keeps its place.
        {{"en_GB:pl:nl", "", "", "de_DE.UTF-8"}, {"eng", "pol", "nld", "deu"}},
    };
    for (const Case& c : cases) {
        const OcrLanguages chosen = ocrLanguagesFor(c.locale, installed);
        EXPECT_EQ(chosen.languages, c.expected) << ::testing::PrintToString(c.locale);
        EXPECT_EQ(chosen.leftOut, c.leftOut) << ::testing::PrintToString(c.locale);
    }
}

// The folder of the installed Tesseract data, when it holds English.
std::optional<std::filesystem::path> tesseractDataFolder() {
    const char* prefix = std::getenv("TESSDATA_PREFIX");
    for (const std::filesystem::path& folder :
         {std::filesystem::path(prefix != nullptr ? prefix : ""),
          std::filesystem::path("/usr/share/tesseract-ocr/5/tessdata")}) {
        if (!folder.empty() && std::filesystem::exists(folder / "eng.traineddata")) {
            return folder;
        }
    }
    return std::nullopt;
}

TEST(TesseractOCR, LogsTheLanguagesItLeavesOutAndTheDataItCannotLoad) {
    const auto installed = tesseractDataFolder();
    if (!installed) {
        GTEST_SKIP() << "Tesseract's English data is not installed";
    }
    // A data folder of its own: English under five names (each loads as a language of
    // its own), and German and the orientation data cut short, as by a broken download.
    const testing::TempDirectory dir;
    const auto data = dir.path() / "tessdata";
    std::filesystem::create_directory(data);
    for (const char* language : {"eng", "ita", "por", "nld", "pol"}) {
        std::filesystem::create_symlink(*installed / "eng.traineddata",
                                        data / (std::string(language) + ".traineddata"));
    }
    const std::string english = testing::fileContents(*installed / "eng.traineddata");
    testing::writeFile(data / "deu.traineddata", english.substr(0, 65536));
    testing::writeFile(data / "osd.traineddata", english.substr(0, 4096));

    const testing::ScopedEnvironment prefix("TESSDATA_PREFIX", data.string() + "/");
    const testing::ScopedEnvironment language("LANGUAGE", "de:it:pt:nl:pl");
    const testing::ScopedEnvironment all("LC_ALL", std::nullopt);
    const testing::ScopedEnvironment messages("LC_MESSAGES", std::nullopt);
    const testing::ScopedEnvironment lang("LANG", "de_DE.UTF-8");
    const auto file = dir.path() / "text.png";
    testing::writeTextPng(file, {"Boarding pass", "Gate twelve"}, 420, 90);
    const testing::LogCapture logs;
    EXPECT_NE(ocrImageFile(*makeTesseractOCR(), file).find("Boarding"), std::string::npos)
        << "read on without the data it could not load";
    const std::string folder = data.string() + "/";
    EXPECT_EQ(logs.messages("attachments.ocr", spdlog::level::info),
              std::vector<std::string>{
                  "text recognition reads deu, ita, por, eng; the desktop's languages nld, pol "
                  "are left out (at most 3 besides English)"});
    EXPECT_EQ(
        logs.messages("attachments.ocr", spdlog::level::warn),
        (std::vector<std::string>{
            "text recognition reads without orientation detection: Tesseract could not load " + folder +
                "osd.traineddata",
            "text recognition reads without deu: Tesseract could not load " + folder + "deu.traineddata"}));
}

// Text drawn in a language, recognised under a desktop locale of that language.
struct LocaleText {
    std::string language; // Tesseract's name
    std::string package;  // Debian's package of its data
    std::string locale;
    std::vector<std::string> lines;
    std::vector<std::string> expected; // read back with every mark
};

void PrintTo(const LocaleText& text, std::ostream* out) {
    *out << text.language;
}

class LocaleOcr : public ::testing::TestWithParam<LocaleText> {};

TEST_P(LocaleOcr, KeepsTheLanguagesMarksUnderADesktopOfThatLanguage) {
    const LocaleText& text = GetParam();
    const std::vector<std::string> installed = installedTesseractLanguages();
    if (std::find(installed.begin(), installed.end(), text.language) == installed.end()) {
        GTEST_SKIP() << "Tesseract's data for " << text.language
                     << " is not installed (Debian: " << text.package << ")";
    }
    const testing::ScopedEnvironment language("LANGUAGE", std::nullopt);
    const testing::ScopedEnvironment all("LC_ALL", std::nullopt);
    const testing::ScopedEnvironment messages("LC_MESSAGES", std::nullopt);
    const testing::ScopedEnvironment lang("LANG", text.locale);
    const testing::TempDirectory dir;
    const auto file = dir.path() / "text.png";
    testing::writeTextPng(file, text.lines, 520, 90);
    const std::string read = ocrImageFile(*makeTesseractOCR(), file);
    for (const std::string& expected : text.expected) {
        EXPECT_NE(read.find(expected), std::string::npos) << read;
    }
}

INSTANTIATE_TEST_SUITE_P(Languages, LocaleOcr,
                         ::testing::Values(LocaleText{"deu",
                                                      "tesseract-ocr-deu",
                                                      "de_DE.UTF-8",
                                                      {"Grüße aus München", "Die Brücke über den Fluss"},
                                                      {"Grüße aus München", "Brücke über"}},
                                           LocaleText{"fra",
                                                      "tesseract-ocr-fra",
                                                      "fr_FR.UTF-8",
                                                      {"Déjà vu au café", "Une crème brûlée à côté"},
                                                      {"Déjà vu au café", "crème brûlée à côté"}}));

TEST(TesseractOCR, RecognitionStopsWhenAsked) {
    testing::TempDirectory dir;
    const auto file = dir.path() / "text.png";
    testing::writeTextPng(file, {"A line of words to read", "and another line of words"}, 420, 90);
    const auto ocr = makeTesseractOCR();
    const auto frame = ImageFrame::decode(file, maximumImagePixels);
    const auto gray = frame.frame->gray();
    int asked = 0;
    EXPECT_THROW((void)ocr->recognizeText(*gray, [&] { return ++asked > 0; }), OCRInterrupted);
    EXPECT_GT(asked, 0);
    // Never asked to stop, the same engine reads the words.
    EXPECT_NE(ocr->recognizeText(*gray, [] { return false; }).find("words"), std::string::npos);
}

} // namespace
} // namespace kelvor
