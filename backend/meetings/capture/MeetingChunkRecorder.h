#pragma once

#include "meetings/capture/MeetingCaptureChunk.h"
#include "runtime/Task.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kelvor {

class MemoryService;

// Hands a recording's finished chunks to the memory engine, each on a task of
// its own so the lanes never wait for the database. A chunk that fails
// validation or registration is logged ("meeting capture chunk persist
// failed", category "meetings.capture") and its error text kept (the 50 most
// recent). Thread-safe; destruction waits for the registrations still running.
class MeetingChunkRecorder {
public:
    static constexpr std::size_t retainedErrors = 50;

    MeetingChunkRecorder(std::shared_ptr<MemoryService> memoryService, std::string pipelineID);
    ~MeetingChunkRecorder();
    MeetingChunkRecorder(const MeetingChunkRecorder&) = delete;
    MeetingChunkRecorder& operator=(const MeetingChunkRecorder&) = delete;

    // Starts registering the chunk and returns at once. From any thread.
    void record(const MeetingCaptureChunk& chunk);
    // Returns once every registration started so far, and any started
    // meanwhile, has ended.
    void waitForPending();

    [[nodiscard]] std::int64_t recorded() const;
    [[nodiscard]] std::vector<std::string> recordErrors() const;

private:
    void registerChunk(const MeetingCaptureChunk& chunk);
    void appendError(const std::string& text);

    const std::shared_ptr<MemoryService> memoryService_;
    const std::string pipelineID_;
    mutable std::mutex lock_;
    std::vector<Task> pendingTasks_;       // guarded by lock_
    std::int64_t recorded_ = 0;            // guarded by lock_
    std::deque<std::string> recordErrors_; // guarded by lock_
};

} // namespace kelvor
