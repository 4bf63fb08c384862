#pragma once

#include "platform/imaging/GrayBitmap.h"
#include "util/Error.h"

#include <memory>
#include <string>

namespace kelvor {

// A failure of the recogniser itself.
class OCRError : public Error {
public:
    using Error::Error;
};

// On-device text recognition of a bitmap, upright, at the accurate level.
class OCR {
public:
    virtual ~OCR() = default;

    // The recognised lines in the recogniser's order, joined by "\n" and
    // trimmed; empty when no text is found. Throws OCRError when the
    // recogniser fails. Implementations are thread-safe.
    virtual std::string recognizeText(const GrayBitmap& image) = 0;
};

// Tesseract (LSTM engine, English data of the system's tessdata folder).
std::shared_ptr<OCR> makeTesseractOCR();

} // namespace kelvor
