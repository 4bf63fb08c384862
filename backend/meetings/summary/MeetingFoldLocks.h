#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kelvor {

// One mutex per pipeline id, made on demand and dropped once nobody holds or
// waits for it. Thread-safe.
class MeetingFoldLocks {
public:
    class Hold {
    public:
        Hold(MeetingFoldLocks& owner, std::string id);
        ~Hold();
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;

    private:
        MeetingFoldLocks& owner_;
        const std::string id_;
    };

    // Blocks until the pipeline's fold lock is the caller's.
    [[nodiscard]] std::unique_ptr<Hold> hold(const std::string& pipelineID);

private:
    struct Entry {
        std::mutex mutex;
        std::size_t users = 0;
    };

    std::mutex mutex_;
    std::map<std::string, std::unique_ptr<Entry>> entries_; // guarded by mutex_
};

} // namespace kelvor
