#pragma once

#include "runtime/Task.h"
#include "store/KeychainKey.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kelvor::app {

// The local wipe's removal of the database key, on a thread of its own: a
// keyring that does not answer (D-Bus gives a call up only after 25 s)
// holds no caller longer than it chooses to wait.
//
// Which key goes: while no run has started since the wipe, the key found
// is the wiped run's and goes. Once one has, it goes only when it is the
// key the wipe found (its fingerprint, a digest of the wipe's id and the
// key, is the recorded one, or none was recorded) and no database uses it
// (the later run found it and made its database with it); any other key is
// that run's and stays.
//
// Thread-safe. The removal ends on its own; a caller that stops waiting
// either hands the result on (whenDone) or abandons it to the process's
// AbandonedTasks (a read still waiting ends, a deletion already asked for
// may still happen). Destroying one that still runs waits for it.
class DatabaseKeyRemoval {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    enum class Outcome {
        // The key was deleted.
        removed,
        // There was no key, or only a later run's own.
        gone,
        // A later run's database was made with it: it stays.
        inUse,
        // The keyring refused or did not answer; tried again at a later start.
        failed,
    };

    struct Plan {
        KeychainKey key;
        std::string wipeID;
        // The fingerprint the wipe recorded, if it read the key.
        std::optional<std::string> fingerprint;
        bool laterRunBegan = false;
        // The database this run's settings name.
        std::filesystem::path database;
    };

    struct Result {
        Outcome outcome = Outcome::failed;
        // The key's fingerprint, when it was read.
        std::optional<std::string> fingerprint;
    };

    // Starts the removal.
    static std::shared_ptr<DatabaseKeyRemoval> start(Plan plan);

    DatabaseKeyRemoval(const DatabaseKeyRemoval&) = delete;
    DatabaseKeyRemoval& operator=(const DatabaseKeyRemoval&) = delete;
    ~DatabaseKeyRemoval() = default;

    // The result once it has come, waiting for it until `deadline` (absent:
    // as long as it takes); nullopt when it has not come by then.
    [[nodiscard]] std::optional<Result> waitUntil(std::optional<Deadline> deadline) const;
    // The key's fingerprint, once read (the result may still be to come).
    [[nodiscard]] std::optional<std::string> fingerprint() const;
    // Runs `settle` with the result: now when it has come, else on the
    // removal's thread when it comes.
    void whenDone(std::function<void(const Result&)> settle);
    // Asks a read still waiting to end, then waits for the removal's end.
    void stopAndWait();
    // Leaves the removal, if it still runs, to the process's AbandonedTasks.
    void abandon();

    // The fingerprint of key bytes for the wipe `wipeID`.
    [[nodiscard]] static std::string keyFingerprint(const std::string& wipeID,
                                                    const std::vector<unsigned char>& key);

private:
    struct State;

    DatabaseKeyRemoval() = default;

    std::shared_ptr<State> state_;
    Task task_;
};

} // namespace kelvor::app
