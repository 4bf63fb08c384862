#include "account/session/KeychainItemStore.h"

#include "runtime/CancelledError.h"

#include <string_view>

namespace kelvor::app {
namespace {

std::string_view caseName(KeychainItemError::Case which) {
    switch (which) {
    case KeychainItemError::Case::authDenied:
        return "access to the keyring was denied";
    case KeychainItemError::Case::readFailed:
        return "the keyring item could not be read";
    case KeychainItemError::Case::writeFailed:
        return "the keyring item could not be written";
    case KeychainItemError::Case::deleteFailed:
        return "the keyring item could not be deleted";
    case KeychainItemError::Case::notFound:
        return "the keyring item was not found";
    }
    return "keyring failure";
}

std::string describe(KeychainItemError::Case which, std::int32_t status) {
    std::string text(caseName(which));
    if (which != KeychainItemError::Case::notFound) {
        text += " (status " + std::to_string(status);
        const std::string detail = describeSecretStatus(status);
        if (!detail.empty()) {
            text += ": " + detail;
        }
        text += ")";
    }
    return text;
}

bool isDenial(std::int32_t status) {
    return status == SecretStatus::missingEntitlement || status == SecretStatus::authFailed;
}

// The label the desktop's keyring manager shows for the item.
constexpr const char* itemLabel = "Kelvor account session";

} // namespace

KeychainItemError::KeychainItemError(Case which, std::int32_t status)
    : Error(describe(which, status)), which_(which), status_(status) {}

KeychainItemStore::KeychainItemStore(std::shared_ptr<SecretStore> store, std::string service)
    : store_(std::move(store)), service_(std::move(service)) {}

void KeychainItemStore::store(const Bytes& data, const std::string& account) const {
    const std::int32_t deleted = store_->remove(service_, account);
    if (deleted != SecretStatus::success && deleted != SecretStatus::itemNotFound) {
        throw KeychainItemError(KeychainItemError::Case::deleteFailed, deleted);
    }
    const std::int32_t added = store_->add(service_, account, itemLabel, data);
    if (added == SecretStatus::success) {
        return;
    }
    throw KeychainItemError(
        isDenial(added) ? KeychainItemError::Case::authDenied : KeychainItemError::Case::writeFailed, added);
}

KeychainItemStore::Bytes KeychainItemStore::read(const std::string& account,
                                                 const std::stop_token& stop) const {
    SecretReadResult result = store_->read(service_, account, stop);
    if (result.status == SecretStatus::userCanceled && stop.stop_requested()) {
        throw CancelledError();
    }
    if (result.status == SecretStatus::success) {
        if (!result.data) {
            throw KeychainItemError(KeychainItemError::Case::readFailed, SecretStatus::success);
        }
        return std::move(*result.data);
    }
    if (isDenial(result.status)) {
        throw KeychainItemError(KeychainItemError::Case::authDenied, result.status);
    }
    if (result.status == SecretStatus::itemNotFound) {
        throw KeychainItemError(KeychainItemError::Case::notFound, 0);
    }
    throw KeychainItemError(KeychainItemError::Case::readFailed, result.status);
}

std::optional<KeychainItemStore::Bytes> KeychainItemStore::readIfPresent(const std::string& account,
                                                                         const std::stop_token& stop) const {
    try {
        return read(account, stop);
    } catch (const KeychainItemError& error) {
        if (error.which() == KeychainItemError::Case::notFound) {
            return std::nullopt;
        }
        throw;
    }
}

void KeychainItemStore::remove(const std::string& account) const {
    const std::int32_t status = store_->remove(service_, account);
    if (status != SecretStatus::success && status != SecretStatus::itemNotFound) {
        throw KeychainItemError(KeychainItemError::Case::deleteFailed, status);
    }
}

} // namespace kelvor::app
