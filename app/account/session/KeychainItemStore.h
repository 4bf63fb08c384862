#pragma once

#include "platform/secrets/SecretStore.h"
#include "util/Error.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace kelvor::app {

// A failed secret-store operation with the store's status.
class KeychainItemError : public Error {
public:
    enum class Case { authDenied, readFailed, writeFailed, deleteFailed, notFound };

    KeychainItemError(Case which, std::int32_t status);

    [[nodiscard]] Case which() const noexcept { return which_; }
    // 0 for notFound.
    [[nodiscard]] std::int32_t status() const noexcept { return status_; }

    friend bool operator==(const KeychainItemError& a, const KeychainItemError& b) noexcept {
        return a.which_ == b.which_ && a.status_ == b.status_;
    }

private:
    Case which_;
    std::int32_t status_;
};

// One secret item per account name under a fixed service. Every call goes to
// the store; nothing is cached. Thread-safe as far as the store is. Items
// are replaced by deleting and adding anew, so no attribute of an older item
// survives a store.
class KeychainItemStore {
public:
    using Bytes = std::vector<unsigned char>;

    KeychainItemStore(std::shared_ptr<SecretStore> store, std::string service);

    [[nodiscard]] const std::string& service() const noexcept { return service_; }

    // Keeps `data` as the item's only value. Throws deleteFailed (the old item
    // stays), authDenied or writeFailed.
    void store(const Bytes& data, const std::string& account) const;
    // Throws notFound, authDenied or readFailed; CancelledError once `stop`
    // fires before the store answers.
    [[nodiscard]] Bytes read(const std::string& account, const std::stop_token& stop = {}) const;
    // nullopt where read throws notFound.
    [[nodiscard]] std::optional<Bytes> readIfPresent(const std::string& account,
                                                     const std::stop_token& stop = {}) const;
    // A missing item counts as removed; throws deleteFailed otherwise.
    void remove(const std::string& account) const;

private:
    std::shared_ptr<SecretStore> store_;
    std::string service_;
};

// The session storage of the account client: each key is the account name of
// one item.
class KeychainAuthStorage {
public:
    explicit KeychainAuthStorage(KeychainItemStore keychain) : keychain_(std::move(keychain)) {}

    void store(const std::string& key, const KeychainItemStore::Bytes& value) const {
        keychain_.store(value, key);
    }
    [[nodiscard]] std::optional<KeychainItemStore::Bytes> retrieve(const std::string& key,
                                                                   const std::stop_token& stop = {}) const {
        return keychain_.readIfPresent(key, stop);
    }
    void remove(const std::string& key) const { keychain_.remove(key); }

    [[nodiscard]] const KeychainItemStore& keychain() const noexcept { return keychain_; }

private:
    KeychainItemStore keychain_;
};

} // namespace kelvor::app
