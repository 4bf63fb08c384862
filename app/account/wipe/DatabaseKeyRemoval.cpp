#include "account/wipe/DatabaseKeyRemoval.h"

#include "runtime/AbandonedTasks.h"
#include "util/FileDigest.h"
#include "util/SecureWipe.h"

#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace kelvor::app {

namespace fs = std::filesystem;

struct DatabaseKeyRemoval::State {
    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    std::optional<std::string> fingerprint;
    std::optional<Result> result;
    std::function<void(const Result&)> settle;
};

namespace {

DatabaseKeyRemoval::Outcome removeIfStillTheWipes(const DatabaseKeyRemoval::Plan& plan,
                                                  const std::optional<std::string>& fingerprint,
                                                  std::int32_t readStatus, const std::stop_token& stop) {
    if (readStatus == SecretStatus::itemNotFound) {
        return DatabaseKeyRemoval::Outcome::gone;
    }
    // Given up: nothing more is asked of the keyring.
    if (stop.stop_requested()) {
        return DatabaseKeyRemoval::Outcome::failed;
    }
    if (plan.laterRunBegan) {
        if (readStatus != SecretStatus::success) {
            return DatabaseKeyRemoval::Outcome::failed;
        }
        if (plan.fingerprint && fingerprint != plan.fingerprint) {
            return DatabaseKeyRemoval::Outcome::gone;
        }
        std::error_code ignored;
        if (fs::exists(fs::symlink_status(plan.database, ignored))) {
            return DatabaseKeyRemoval::Outcome::inUse;
        }
    }
    const std::int32_t status = plan.key.store->remove(plan.key.service, plan.key.account);
    return status == SecretStatus::success || status == SecretStatus::itemNotFound
               ? DatabaseKeyRemoval::Outcome::removed
               : DatabaseKeyRemoval::Outcome::failed;
}

} // namespace

std::string DatabaseKeyRemoval::keyFingerprint(const std::string& wipeID,
                                               const std::vector<unsigned char>& key) {
    WipedString material(wipeID + ":");
    material.mutableStr().append(key.begin(), key.end());
    return hexDigestOf(material.str(), DigestAlgorithm::sha256);
}

std::shared_ptr<DatabaseKeyRemoval> DatabaseKeyRemoval::start(Plan plan) {
    std::shared_ptr<DatabaseKeyRemoval> removal(new DatabaseKeyRemoval());
    removal->state_ = std::make_shared<State>();
    removal->task_ = spawn([plan = std::move(plan), state = removal->state_](const std::stop_token& stop) {
        SecretReadResult read = plan.key.store->read(plan.key.service, plan.key.account, stop);
        std::optional<std::string> fingerprint;
        if (read.status == SecretStatus::success && read.data) {
            fingerprint = keyFingerprint(plan.wipeID, *read.data);
            secureWipe(*read.data);
        }
        {
            const std::lock_guard lock(state->mutex);
            state->fingerprint = fingerprint;
        }
        Result result{removeIfStillTheWipes(plan, fingerprint, read.status, stop), fingerprint};
        std::function<void(const Result&)> settle;
        {
            const std::lock_guard lock(state->mutex);
            state->result = result;
            settle = std::move(state->settle);
        }
        state->changed.notify_all();
        if (settle) {
            settle(result);
        }
    });
    return removal;
}

std::optional<DatabaseKeyRemoval::Result>
DatabaseKeyRemoval::waitUntil(std::optional<Deadline> deadline) const {
    std::unique_lock lock(state_->mutex);
    const auto came = [this] { return state_->result.has_value(); };
    if (deadline) {
        state_->changed.wait_until(lock, *deadline, came);
    } else {
        state_->changed.wait(lock, came);
    }
    return state_->result;
}

std::optional<std::string> DatabaseKeyRemoval::fingerprint() const {
    const std::lock_guard lock(state_->mutex);
    return state_->fingerprint;
}

void DatabaseKeyRemoval::whenDone(std::function<void(const Result&)> settle) {
    std::optional<Result> result;
    {
        const std::lock_guard lock(state_->mutex);
        result = state_->result;
        if (!result) {
            state_->settle = std::move(settle);
            return;
        }
    }
    settle(*result);
}

void DatabaseKeyRemoval::stopAndWait() {
    task_.stopAndJoin();
}

void DatabaseKeyRemoval::abandon() {
    if (task_.finished()) {
        task_.stopAndJoin();
    } else {
        AbandonedTasks::process().adopt(std::move(task_));
    }
}

} // namespace kelvor::app
