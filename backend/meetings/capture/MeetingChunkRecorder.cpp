#include "meetings/capture/MeetingChunkRecorder.h"

#include "memory/MemoryService.h"
#include "runtime/Log.h"

#include <exception>
#include <utility>

namespace kelvor {

MeetingChunkRecorder::MeetingChunkRecorder(std::shared_ptr<MemoryService> memoryService,
                                           std::string pipelineID)
    : memoryService_(std::move(memoryService)), pipelineID_(std::move(pipelineID)) {}

MeetingChunkRecorder::~MeetingChunkRecorder() {
    waitForPending();
}

void MeetingChunkRecorder::record(const MeetingCaptureChunk& chunk) {
    Task task = spawn([this, chunk] { registerChunk(chunk); });
    const std::lock_guard lock(lock_);
    pendingTasks_.push_back(std::move(task));
}

void MeetingChunkRecorder::registerChunk(const MeetingCaptureChunk& chunk) {
    try {
        const MeetingCaptureChunk valid = chunk.validated();
        memoryService_->recordMeetingChunk(pipelineID_, valid.lane, valid.startMS, valid.endMS, valid.path);
    } catch (const std::exception& error) {
        Log::category("meetings.capture")->error("meeting capture chunk persist failed");
        recordError(error.what());
        return;
    }
    std::function<void(const MeetingCaptureChunk&)> onRegistered;
    {
        const std::lock_guard lock(lock_);
        ++recorded_;
        onRegistered = onRegistered_;
    }
    if (onRegistered) {
        onRegistered(chunk);
    }
}

void MeetingChunkRecorder::setOnRegistered(std::function<void(const MeetingCaptureChunk&)> onRegistered) {
    const std::lock_guard lock(lock_);
    onRegistered_ = std::move(onRegistered);
}

void MeetingChunkRecorder::recordError(const std::string& text) {
    const std::lock_guard lock(lock_);
    recordErrors_.push_back(text);
    while (recordErrors_.size() > retainedErrors) {
        recordErrors_.pop_front();
    }
}

void MeetingChunkRecorder::waitForPending() {
    for (;;) {
        std::vector<Task> taken;
        {
            const std::lock_guard lock(lock_);
            taken.swap(pendingTasks_);
        }
        if (taken.empty()) {
            return;
        }
        for (Task& task : taken) {
            task.join();
        }
    }
}

std::int64_t MeetingChunkRecorder::recorded() const {
    const std::lock_guard lock(lock_);
    return recorded_;
}

std::vector<std::string> MeetingChunkRecorder::recordErrors() const {
    const std::lock_guard lock(lock_);
    return {recordErrors_.begin(), recordErrors_.end()};
}

} // namespace kelvor
