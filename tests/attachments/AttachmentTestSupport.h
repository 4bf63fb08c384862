#pragma once

#include "attachments/ChatAttachmentError.h"
#include "runtime/Clock.h"

#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <string>

namespace kelvor::testing {

// The ChatAttachmentError the call throws; a test failure when it throws none.
template <class F> ChatAttachmentError attachmentErrorOf(F&& call) {
    try {
        call();
    } catch (const ChatAttachmentError& error) {
        return error;
    }
    ADD_FAILURE() << "no ChatAttachmentError";
    return ChatAttachmentError::extractionFailed("<none>");
}

// A clock that moves one second each time it is read, and counts its reads: a
// PDF page's interrupt checks read it while the page is drawn, so time passes
// with the work done. `onRead` (set before use) sees each read's number.
class ReadStepClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override {
        const int read = ++reads_;
        if (onRead) {
            onRead(read);
        }
        return TimePoint(std::chrono::seconds(read));
    }
    // Never waits: the tests that use it do not sleep on it.
    bool waitUntil(std::unique_lock<std::mutex>&, std::condition_variable_any&, TimePoint, std::stop_token,
                   const std::function<bool()>& ready) override {
        return ready();
    }
    [[nodiscard]] int reads() const { return reads_; }

    std::function<void(int)> onRead;

private:
    mutable std::atomic<int> reads_{0};
};

// A PDF page whose content stream is megabytes of cheap operators: read to its
// end it would ask its interrupt check hundreds of thousands of times.
inline std::string heavyPdfPageContent() {
    std::string block;
    for (int i = 0; i < 1024; ++i) {
        block += "q Q\n";
    }
    std::string content;
    constexpr int blocks = 2048; // 8 MB, two million operators
    content.reserve(block.size() * blocks);
    for (int i = 0; i < blocks; ++i) {
        content += block;
    }
    return content;
}

} // namespace kelvor::testing
