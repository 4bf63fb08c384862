#pragma once

#include "platform/secrets/SecretStore.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

namespace kelvor {

// A secret store held in memory, for tests. Each operation can be made to fail
// with a chosen status.
class InMemorySecretStore final : public SecretStore {
public:
    SecretReadResult read(const std::string& service, const std::string& account) override;
    SecretReadResult read(const std::string& service, const std::string& account,
                          const std::stop_token& stop) override;
    std::int32_t exists(const std::string& service, const std::string& account) override;
    std::int32_t add(const std::string& service, const std::string& account, const std::string& label,
                     const std::vector<unsigned char>& data) override;
    std::int32_t remove(const std::string& service, const std::string& account) override;

    // Stores bytes directly (e.g. a malformed item), replacing any present item.
    void put(const std::string& service, const std::string& account, std::vector<unsigned char> data);
    [[nodiscard]] std::optional<std::vector<unsigned char>> item(const std::string& service,
                                                                 const std::string& account) const;
    [[nodiscard]] std::optional<std::string> label(const std::string& service,
                                                   const std::string& account) const;

    void failReadsWith(std::optional<std::int32_t> status);
    void failExistsWith(std::optional<std::int32_t> status);
    void failAddsWith(std::optional<std::int32_t> status);
    void failRemovesWith(std::optional<std::int32_t> status);
    // The next read succeeds but returns no data.
    void returnNoDataOnRead(bool on);
    // While held, reads wait as they do on a keyring that does not answer; one
    // given a stop token ends with userCanceled once it fires, unless
    // `ignoringStop` (a call that can't be given up). Released, they go on.
    void holdReads(bool held, bool ignoringStop = false);
    // Reads waiting now.
    [[nodiscard]] int waitingReads() const;

private:
    struct Item {
        std::string label;
        std::vector<unsigned char> data;
    };
    using Key = std::pair<std::string, std::string>;

    SecretReadResult readLocked(const std::string& service, const std::string& account) const;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::map<Key, Item> items_;
    std::optional<std::int32_t> readFailure_;
    std::optional<std::int32_t> existsFailure_;
    std::optional<std::int32_t> addFailure_;
    std::optional<std::int32_t> removeFailure_;
    bool noDataOnRead_ = false;
    bool readsHeld_ = false;
    bool holdIgnoresStop_ = false;
    int waitingReads_ = 0;
};

} // namespace kelvor
