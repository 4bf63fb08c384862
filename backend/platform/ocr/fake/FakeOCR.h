#pragma once

#include "platform/ocr/OCR.h"

#include <mutex>
#include <string>

namespace kelvor {

// An OCR for tests: answers a set text (or fails) and counts its calls.
// Thread-safe.
class FakeOCR final : public OCR {
public:
    explicit FakeOCR(std::string text = {}) : text_(std::move(text)) {}

    std::string recognizeText(const GrayBitmap& image) override {
        const std::lock_guard lock(mutex_);
        ++calls_;
        lastWidth_ = image.width;
        if (fails_) {
            throw OCRError("fake recognition failure");
        }
        return text_;
    }

    void setText(std::string text) {
        const std::lock_guard lock(mutex_);
        text_ = std::move(text);
    }
    void setFails(bool fails) {
        const std::lock_guard lock(mutex_);
        fails_ = fails;
    }
    [[nodiscard]] int calls() const {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    [[nodiscard]] int lastWidth() const {
        const std::lock_guard lock(mutex_);
        return lastWidth_;
    }

private:
    mutable std::mutex mutex_;
    std::string text_;
    bool fails_ = false;
    int calls_ = 0;
    int lastWidth_ = 0;
};

} // namespace kelvor
