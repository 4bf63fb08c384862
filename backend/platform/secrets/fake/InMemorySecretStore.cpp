#include "platform/secrets/fake/InMemorySecretStore.h"

namespace kelvor {

SecretReadResult InMemorySecretStore::read(const std::string& service, const std::string& account) {
    return read(service, account, std::stop_token());
}

SecretReadResult InMemorySecretStore::read(const std::string& service, const std::string& account,
                                           const std::stop_token& stop) {
    std::unique_lock lock(mutex_);
    ++waitingReads_;
    changed_.notify_all();
    const auto released = [this] { return !readsHeld_; };
    bool answered = true;
    if (holdIgnoresStop_) {
        changed_.wait(lock, released);
    } else {
        answered = changed_.wait(lock, stop, released);
    }
    --waitingReads_;
    changed_.notify_all();
    if (!answered) {
        return {SecretStatus::userCanceled, std::nullopt};
    }
    return readLocked(service, account);
}

SecretReadResult InMemorySecretStore::readLocked(const std::string& service,
                                                 const std::string& account) const {
    if (readFailure_) {
        return {*readFailure_, std::nullopt};
    }
    const auto it = items_.find({service, account});
    if (it == items_.end()) {
        return {SecretStatus::itemNotFound, std::nullopt};
    }
    if (noDataOnRead_) {
        return {SecretStatus::success, std::nullopt};
    }
    return {SecretStatus::success, it->second.data};
}

std::int32_t InMemorySecretStore::exists(const std::string& service, const std::string& account) {
    const std::lock_guard lock(mutex_);
    if (existsFailure_) {
        return *existsFailure_;
    }
    return items_.contains({service, account}) ? SecretStatus::success : SecretStatus::itemNotFound;
}

std::int32_t InMemorySecretStore::add(const std::string& service, const std::string& account,
                                      const std::string& label, const std::vector<unsigned char>& data) {
    const std::lock_guard lock(mutex_);
    if (addFailure_) {
        return *addFailure_;
    }
    if (items_.contains({service, account})) {
        return SecretStatus::duplicateItem;
    }
    items_.emplace(Key{service, account}, Item{label, data});
    return SecretStatus::success;
}

std::int32_t InMemorySecretStore::remove(const std::string& service, const std::string& account) {
    const std::lock_guard lock(mutex_);
    if (removeFailure_) {
        return *removeFailure_;
    }
    return items_.erase({service, account}) > 0 ? SecretStatus::success : SecretStatus::itemNotFound;
}

void InMemorySecretStore::put(const std::string& service, const std::string& account,
                              std::vector<unsigned char> data) {
    const std::lock_guard lock(mutex_);
    items_.insert_or_assign(Key{service, account}, Item{"", std::move(data)});
}

std::optional<std::vector<unsigned char>> InMemorySecretStore::item(const std::string& service,
                                                                    const std::string& account) const {
    const std::lock_guard lock(mutex_);
    const auto it = items_.find({service, account});
    if (it == items_.end()) {
        return std::nullopt;
    }
    return it->second.data;
}

std::optional<std::string> InMemorySecretStore::label(const std::string& service,
                                                      const std::string& account) const {
    const std::lock_guard lock(mutex_);
    const auto it = items_.find({service, account});
    if (it == items_.end()) {
        return std::nullopt;
    }
    return it->second.label;
}

void InMemorySecretStore::failReadsWith(std::optional<std::int32_t> status) {
    const std::lock_guard lock(mutex_);
    readFailure_ = status;
}

void InMemorySecretStore::failExistsWith(std::optional<std::int32_t> status) {
    const std::lock_guard lock(mutex_);
    existsFailure_ = status;
}

void InMemorySecretStore::failAddsWith(std::optional<std::int32_t> status) {
    const std::lock_guard lock(mutex_);
    addFailure_ = status;
}

void InMemorySecretStore::failRemovesWith(std::optional<std::int32_t> status) {
    const std::lock_guard lock(mutex_);
    removeFailure_ = status;
}

void InMemorySecretStore::returnNoDataOnRead(bool on) {
    const std::lock_guard lock(mutex_);
    noDataOnRead_ = on;
}

void InMemorySecretStore::holdReads(bool held, bool ignoringStop) {
    const std::lock_guard lock(mutex_);
    readsHeld_ = held;
    holdIgnoresStop_ = held && ignoringStop;
    changed_.notify_all();
}

int InMemorySecretStore::waitingReads() const {
    const std::lock_guard lock(mutex_);
    return waitingReads_;
}

} // namespace kelvor
