#pragma once

#include "meetings/capture/MeetingCaptureChunk.h"
#include "runtime/Task.h"

#include <cstdint>
#include <deque>
#include <functional>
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

    // Called (on a registration's own thread) after each chunk registered;
    // set before the first record.
    void setOnRegistered(std::function<void(const MeetingCaptureChunk&)> onRegistered);
    // Starts registering the chunk and returns at once. From any thread.
    void record(const MeetingCaptureChunk& chunk);
    // Keeps an error of the recording that is not a chunk's (a lane that ended).
    void recordError(const std::string& text);
    // Returns once every registration started so far, and any started
    // meanwhile, has ended.
    void waitForPending();

    [[nodiscard]] std::int64_t recorded() const;
    [[nodiscard]] std::vector<std::string> recordErrors() const;

private:
    void registerChunk(const MeetingCaptureChunk& chunk);

    const std::shared_ptr<MemoryService> memoryService_;
    const std::string pipelineID_;
    mutable std::mutex lock_;
    std::vector<Task> pendingTasks_;                               // guarded by lock_
    std::int64_t recorded_ = 0;                                    // guarded by lock_
    std::deque<std::string> recordErrors_;                         // guarded by lock_
    std::function<void(const MeetingCaptureChunk&)> onRegistered_; // guarded by lock_
};

} // namespace kelvor
