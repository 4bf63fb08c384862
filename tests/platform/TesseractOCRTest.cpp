#include "attachments/extract/ImageText.h"
#include "platform/ocr/OCR.h"
#include "support/DocumentFixtures.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

TEST(OcrLanguages, FollowTheDesktopLocaleAmongTheInstalledLanguagesThenEnglish) {
    const std::vector<std::string> installed = {"deu", "eng", "fra", "chi_tra", "srp_latn", "osd"};
    struct Case {
        std::vector<std::string> locale; // LANGUAGE, LC_ALL, LC_MESSAGES, LANG
        std::vector<std::string> expected;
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
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ocrLanguagesFor(c.locale, installed), c.expected) << ::testing::PrintToString(c.locale);
    }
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
