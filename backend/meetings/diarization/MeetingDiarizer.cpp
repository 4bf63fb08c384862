#include "meetings/diarization/MeetingDiarizer.h"

#include "inference/InferenceLock.h"
#include "runtime/TaskContext.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kelvor {

namespace {

constexpr std::size_t minimumSamples = 16000;

std::int64_t toMilliseconds(float seconds) {
    return static_cast<std::int64_t>(std::llround(static_cast<double>(seconds) * 1000.0));
}

} // namespace

MeetingDiarizer::MeetingDiarizer(std::shared_ptr<InferenceLock> inferenceLock, bool download,
                                 EngineFactory factory, std::filesystem::path modelFolder)
    : inferenceLock_(std::move(inferenceLock)),
      download_(download),
      factory_(std::move(factory)),
      modelFolder_(std::move(modelFolder)) {}

SpeakerDiarizationEngine& MeetingDiarizer::loadLocked() {
    if (!pipeline_) {
        const EngineConfiguration configuration{modelFolder_, download_};
        pipeline_ = factory_ ? factory_(configuration) : std::make_unique<DiarizationEngine>();
    }
    return *pipeline_;
}

SpeakerDiarizationEngine& MeetingDiarizer::loadPipeline() {
    const std::lock_guard lock(mutex_);
    return loadLocked();
}

bool MeetingDiarizer::isLoaded() const {
    const std::lock_guard lock(mutex_);
    return pipeline_ != nullptr;
}

void MeetingDiarizer::unload() {
    const std::lock_guard lock(mutex_);
    if (pipeline_) {
        pipeline_->unload();
        pipeline_.reset();
    }
}

std::vector<MeetingDiarizer::Span> MeetingDiarizer::diarize(std::span<const float> samples,
                                                            std::stop_token stop) {
    if (samples.size() < minimumSamples) {
        return {};
    }
    const std::lock_guard lock(mutex_);
    SpeakerDiarizationEngine& engine = loadLocked();
    const auto run = [&] { return engine.diarize(samples); };
    const std::vector<DiarizationSegment> segments =
        inferenceLock_ ? inferenceLock_->withLock(currentInferencePriority(), std::move(stop), run) : run();
    std::vector<Span> spans;
    for (const DiarizationSegment& segment : segments) {
        if (segment.speakers.size() != 1) {
            continue;
        }
        const Span span{segment.speakers.front(), toMilliseconds(segment.start), toMilliseconds(segment.end)};
        if (span.startMS < span.endMS) {
            spans.push_back(span);
        }
    }
    std::stable_sort(spans.begin(), spans.end(),
                     [](const Span& a, const Span& b) { return a.startMS < b.startMS; });
    return spans;
}

std::optional<std::int64_t> dominantSpeaker(std::int64_t startMS, std::int64_t endMS,
                                            const std::vector<MeetingDiarizer::Span>& spans) {
    std::map<std::int64_t, std::int64_t> totals;
    for (const auto& span : spans) {
        const std::int64_t overlap = std::min(span.endMS, endMS) - std::max(span.startMS, startMS);
        if (overlap > 0) {
            totals[span.speaker] += overlap;
        }
    }
    std::optional<std::int64_t> best;
    std::int64_t bestTotal = 0;
    for (const auto& [speaker, total] : totals) { // ascending: the lower number wins ties
        if (!best || total > bestTotal) {
            best = speaker;
            bestTotal = total;
        }
    }
    return best;
}

} // namespace kelvor
