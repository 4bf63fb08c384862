#include "meetings/summary/MeetingRollingSummarizer.h"

#include "inference/LLMBackend.h"
#include "inference/MLTasks.h"
#include "meetings/summary/MeetingFoldLocks.h"
#include "meetings/summary/TranscriptRows.h"
#include "repository/MemoryRepository.h"
#include "runtime/Log.h"
#include "runtime/TaskContext.h"
#include "util/Text.h"

namespace kelvor {

namespace {

auto summarizerLog() {
    return Log::category("meetings.rolling_summary");
}

} // namespace

MeetingRollingSummarizer::MeetingRollingSummarizer(Configuration configuration)
    : configuration_(std::move(configuration)),
      foldLocks_(std::make_unique<MeetingFoldLocks>()),
      loop_([this](std::stop_token stop) { pass(stop); }) {}

MeetingRollingSummarizer::~MeetingRollingSummarizer() {
    stop();
}

bool MeetingRollingSummarizer::isRunning() const {
    return loop_.isRunning() && !isStopping();
}

bool MeetingRollingSummarizer::isStopping() const {
    const std::lock_guard lock(mutex_);
    return stopping_;
}

void MeetingRollingSummarizer::setStreamHandler(StreamHandler handler) {
    const std::lock_guard lock(mutex_);
    streamHandler_ = std::move(handler);
}

void MeetingRollingSummarizer::setFinalizeHandler(FinalizeHandler handler) {
    const std::lock_guard lock(mutex_);
    finalizeHandler_ = std::move(handler);
}

MeetingRollingSummarizer::StreamHandler MeetingRollingSummarizer::streamHandler() const {
    const std::lock_guard lock(mutex_);
    return streamHandler_;
}

MeetingRollingSummarizer::FinalizeHandler MeetingRollingSummarizer::finalizeHandler() const {
    const std::lock_guard lock(mutex_);
    return finalizeHandler_;
}

void MeetingRollingSummarizer::wake() {
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
    }
    loop_.start();
    loop_.wake();
}

void MeetingRollingSummarizer::stop() {
    std::list<Finalization> finalizations;
    {
        const std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        stopping_ = true;
        finalizations.swap(finalizations_);
    }
    for (Finalization& finalization : finalizations) {
        finalization.task.requestStop();
    }
    loop_.stop();
    for (Finalization& finalization : finalizations) {
        finalization.task.stopAndJoin();
    }
}

bool MeetingRollingSummarizer::waitUntilIdle(std::chrono::duration<double> timeout) {
    return loop_.waitUntilIdle(timeout);
}

void MeetingRollingSummarizer::pass(const std::stop_token& stop) {
    foldActivePipelines(stop);
}

void MeetingRollingSummarizer::foldActivePipelines(std::stop_token stop) {
    std::vector<MeetingPipeline> pipelines;
    try {
        for (const char* status : {"recording", "transcribing"}) {
            auto listed =
                configuration_.repository->listMeetingPipelines(activePipelineLimit, std::string(status));
            pipelines.insert(pipelines.end(), listed.begin(), listed.end());
        }
    } catch (const std::exception&) {
        summarizerLog()->error("rolling summary list pipelines failed");
        return;
    }
    for (const MeetingPipeline& pipeline : pipelines) {
        // stop() marks itself before it reaches the loop's token: check both.
        if (stop.stop_requested() || isStopping()) {
            return;
        }
        try {
            foldPipeline(pipeline.id, false);
        } catch (const std::exception&) {
            summarizerLog()->error("rolling fold failed");
        }
    }
}

std::string MeetingRollingSummarizer::profileText() const {
    try {
        return configuration_.repository->userProfile();
    } catch (const std::exception&) {
        return {};
    }
}

bool MeetingRollingSummarizer::foldPipeline(const std::string& pipelineID, bool force) {
    MemoryRepository& repository = *configuration_.repository;
    // One fold of a pipeline at a time: the next starts from the summary this one stores.
    const auto held = foldLocks_->hold(pipelineID);
    const auto pipeline = repository.meetingPipeline(pipelineID);
    if (!pipeline) {
        return false;
    }
    const auto segments =
        repository.transcriptSegments(pipelineID, std::vector<std::string>{"pending_summary"});
    if (segments.empty()) {
        return false;
    }
    if (!force) {
        const std::int64_t span = std::max<std::int64_t>(0, segments.back().endMS - segments.front().startMS);
        if (span < configuration_.foldThresholdMS) {
            return false;
        }
    }
    const std::string transcript = MLTasks::renderTranscriptLines(transcript_rows::inputs(segments));
    const std::string profile = profileText();
    const std::string current = pipeline->rollingSummary.value_or("");
    const StreamHandler handler = force ? StreamHandler{} : streamHandler();
    LLMBackend& backend = *configuration_.backend;
    const std::string summary = inModelEnvironment([&] {
        if (force) {
            return MLTasks::updateRollingMeetingSummary(backend, current, transcript, profile);
        }
        return MLTasks::streamRollingMeetingSummary(backend, current, transcript, profile, handler,
                                                    pipelineID);
    });
    repository.foldSegments(transcript_rows::ids(segments), pipelineID, summary, backend.modelDescription());
    if (handler) {
        handler(pipelineID, summary, true);
    }
    return true;
}

} // namespace kelvor
