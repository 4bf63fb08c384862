#pragma once

#include "platform/imaging/GrayBitmap.h"
#include "util/Error.h"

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

// The Tesseract languages to read with: those of the desktop's locale
// variables (LANGUAGE's list, LC_ALL, LC_MESSAGES, LANG, in that order; each
// a locale such as "de_DE.UTF-8" or a language such as "fr") that are among
// `installed`, then English, without repeats. Locales Tesseract has no
// language for ("C", "POSIX") are skipped.
std::vector<std::string> ocrLanguagesFor(const std::vector<std::string>& localeValues,
                                         const std::vector<std::string>& installed);

// The languages whose Tesseract data is installed ("eng", "deu", "osd", ...);
// empty when Tesseract cannot start.
std::vector<std::string> installedTesseractLanguages();

// Tesseract (LSTM engine) with the desktop locale's installed languages plus
// English (ocrLanguagesFor, read from the environment when the first
// recognition starts), and page segmentation with orientation and script
// detection when its OSD data is installed.
std::shared_ptr<OCR> makeTesseractOCR();

} // namespace kelvor
