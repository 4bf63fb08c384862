#include "models/speech/FakeSpeechBackend.h"

#include "models/speech/Speech.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace kelvor {

FakeSpeechBackend::FakeSpeechBackend(std::string modelID, std::vector<std::string> texts,
                                     std::int64_t segmentDurationMS)
    : modelID_(Speech::validate(modelID)), texts_(std::move(texts)), segmentDurationMS_(segmentDurationMS) {}

bool FakeSpeechBackend::warmed() const {
    const std::lock_guard lock(mutex_);
    return warmed_;
}

bool FakeSpeechBackend::closed() const {
    const std::lock_guard lock(mutex_);
    return closed_;
}

void FakeSpeechBackend::warmUp() {
    const std::lock_guard lock(mutex_);
    warmed_ = true;
}

SpeechTranscriptionResult FakeSpeechBackend::transcribe(const std::string& /*audioPath*/,
                                                        const std::string& lane, std::int64_t startMS,
                                                        std::stop_token /*stop*/) {
    const std::lock_guard lock(mutex_);
    SpeechTranscriptionResult result{modelID_, {}, fmt::format("{}", fmt::join(texts_, " "))};
    for (std::size_t k = 0; k < texts_.size(); ++k) {
        const std::int64_t start = startMS + static_cast<std::int64_t>(k) * segmentDurationMS_;
        result.segments.push_back(
            {lane, start, start + segmentDurationMS_, texts_[k], modelID_, std::nullopt});
    }
    return result;
}

void FakeSpeechBackend::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
}

} // namespace kelvor
