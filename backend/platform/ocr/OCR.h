#pragma once

#include "platform/imaging/GrayBitmap.h"
#include "util/Error.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor {

// A failure of the recogniser itself.
class OCRError : public Error {
public:
    using Error::Error;
};

// Recognition stopped part-way by its interrupt check.
class OCRInterrupted : public OCRError {
public:
    OCRInterrupted() : OCRError("text recognition interrupted") {}
};

// On-device text recognition of a bitmap at the accurate level.
class OCR {
public:
    // Asked while a recognition runs (between words); true stops it. Called
    // on the recognising thread.
    using InterruptCheck = std::function<bool()>;

    virtual ~OCR() = default;

    // The recognised lines in the recogniser's order, joined by "\n" and
    // trimmed; empty when no text is found. Throws OCRError when the
    // recogniser fails. Implementations are thread-safe.
    virtual std::string recognizeText(const GrayBitmap& image) = 0;

    // The same, stopped with OCRInterrupted once `interrupted` answers true.
    // A recogniser that cannot stop part-way asks only before it starts.
    virtual std::string recognizeText(const GrayBitmap& image, const InterruptCheck& interrupted) {
        if (interrupted && interrupted()) {
            throw OCRInterrupted();
        }
        return recognizeText(image);
    }
};

// Languages taken from the desktop's locale besides English. Each one adds
// its model to every recognition engine (with 100 languages the first
// recognition took 36 s and 1.4 GB) and a pass over the words the others are
// unsure of; three cover the usual multilingual desktop.
inline constexpr std::size_t maximumLocaleOcrLanguages = 3;

// The Tesseract languages to read with: the first maximumLocaleOcrLanguages
// languages other than English that the desktop's locale variables name
// (LANGUAGE's list, LC_ALL, LC_MESSAGES, LANG, in that order; each a locale
// such as "de_DE.UTF-8" or a language such as "fr") and that are among
// `installed`, and English where they name it or else last, without
// repeats. Locales Tesseract has no language for ("C", "POSIX") are skipped.
struct OcrLanguages {
    std::vector<std::string> languages; // in reading order
    std::vector<std::string> leftOut;   // installed and named, past the first few
};
OcrLanguages ocrLanguagesFor(const std::vector<std::string>& localeValues,
                             const std::vector<std::string>& installed);

// The languages whose Tesseract data is installed ("eng", "deu", "osd", ...);
// empty when Tesseract cannot start.
std::vector<std::string> installedTesseractLanguages();

// Tesseract (LSTM engine) with the desktop locale's installed languages plus
// English (ocrLanguagesFor, read from the environment when the first
// recognition starts), and page segmentation with orientation and script
// detection when its OSD data is installed. The languages left out, and any
// whose data Tesseract fails to load (it reads on without them), are logged
// under "attachments.ocr".
std::shared_ptr<OCR> makeTesseractOCR();

} // namespace kelvor
