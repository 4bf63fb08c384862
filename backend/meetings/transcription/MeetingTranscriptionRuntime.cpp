#include "meetings/transcription/MeetingTranscriptionRuntime.h"

#include "models/speech/SpeechToTextBackend.h"
#include "runtime/CancelledError.h"
#include "runtime/Log.h"

namespace kelvor {

namespace {

std::string joinedLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) {
        if (!out.empty()) {
            out += '\n';
        }
        out += line;
    }
    return out;
}

} // namespace

MeetingTranscriptionRuntime::MeetingTranscriptionRuntime(Configuration configuration)
    // The burst under way is never cut: stop waits for it, so the loop's token is not passed on.
    : configuration_(std::move(configuration)), loop_([this](std::stop_token) { burst(); }) {}

MeetingTranscriptionRuntime::~MeetingTranscriptionRuntime() {
    stop();
}

void MeetingTranscriptionRuntime::setOnError(ErrorHandler handler) {
    const std::lock_guard lock(mutex_);
    onError_ = std::move(handler);
}

bool MeetingTranscriptionRuntime::isRunning() const {
    return loop_.isRunning();
}

std::optional<MeetingTranscriptionBurstResult> MeetingTranscriptionRuntime::lastDrainResult() const {
    const std::lock_guard lock(mutex_);
    return lastDrainResult_;
}

void MeetingTranscriptionRuntime::wake() {
    loop_.start();
    loop_.wake();
}

void MeetingTranscriptionRuntime::stop() {
    loop_.stop();
    const std::lock_guard lock(mutex_);
    worker_.reset();
}

bool MeetingTranscriptionRuntime::waitUntilIdle(std::chrono::duration<double> timeout) {
    return loop_.waitUntilIdle(timeout);
}

void MeetingTranscriptionRuntime::burst() {
    ErrorHandler onError;
    std::optional<MeetingTranscriptionBurstResult> result;
    std::string failure;
    try {
        if (!worker_) {
            configuration_.speechBackend->warmUp();
            MeetingTranscriptionWorker::Configuration worker;
            worker.repository = configuration_.repository;
            worker.speechBackend = configuration_.speechBackend;
            worker.tracks = configuration_.tracks;
            worker.onPipelineReady = configuration_.onPipelineReady;
            worker.leaseTimeoutSeconds = leaseTimeoutSeconds;
            worker.clock = configuration_.clock;
            worker_ = std::make_unique<MeetingTranscriptionWorker>(std::move(worker));
        }
        result = worker_->transcribeBurst(configuration_.burstLimit);
    } catch (const CancelledError&) {
        // The chunk under way went back to the queue; nothing failed.
    } catch (const std::exception& error) {
        Log::category("meetings.transcription_runtime")->error("meeting transcription runtime drain failed");
        failure = error.what();
        result = MeetingTranscriptionBurstResult{};
        result->failed = 1;
        result->errors = {failure};
    }
    if (result) {
        {
            const std::lock_guard lock(mutex_);
            lastDrainResult_ = result;
            onError = onError_;
        }
        if (!result->errors.empty() && onError) {
            onError(failure.empty() ? joinedLines(result->errors) : failure);
        }
        if (failure.empty() && result->processed >= 1 && configuration_.onDrained) {
            configuration_.onDrained();
        }
    }
}

} // namespace kelvor
