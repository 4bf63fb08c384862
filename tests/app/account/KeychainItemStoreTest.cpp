#include "account/session/KeychainItemStore.h"

#include "platform/secrets/fake/InMemorySecretStore.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using Bytes = KeychainItemStore::Bytes;
const std::string service = "app.kelvor.auth";

Bytes bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

struct Fixture {
    std::shared_ptr<InMemorySecretStore> secrets = std::make_shared<InMemorySecretStore>();
    KeychainItemStore keychain{secrets, service};
};

template <class F> KeychainItemError thrown(F&& f) {
    try {
        f();
    } catch (const KeychainItemError& error) {
        return error;
    }
    ADD_FAILURE() << "no KeychainItemError";
    return {KeychainItemError::Case::notFound, -1};
}

TEST(KeychainItemStoreTest, StoringReplacesTheOneItemAndReadsItBack) {
    Fixture f;
    f.keychain.store(bytes("old"), "session");
    f.keychain.store(bytes("new"), "session");
    EXPECT_EQ(f.secrets->item(service, "session"), bytes("new"));
    EXPECT_EQ(f.keychain.read("session"), bytes("new"));
    EXPECT_EQ(f.keychain.readIfPresent("session"), bytes("new"));
    // Another account name is another item.
    EXPECT_EQ(f.keychain.readIfPresent("other"), std::nullopt);
}

TEST(KeychainItemStoreTest, AFailedDeleteDuringStoreKeepsTheOldItem) {
    Fixture f;
    f.keychain.store(bytes("old"), "session");
    f.secrets->failRemovesWith(SecretStatus::interactionNotAllowed);
    EXPECT_EQ(thrown([&] { f.keychain.store(bytes("new"), "session"); }),
              KeychainItemError(KeychainItemError::Case::deleteFailed, SecretStatus::interactionNotAllowed));
    f.secrets->failRemovesWith(std::nullopt);
    EXPECT_EQ(f.keychain.read("session"), bytes("old"));
}

TEST(KeychainItemStoreTest, MissingItemsReadAsNotFoundOrNoneAndRemoveTwice) {
    Fixture f;
    EXPECT_EQ(thrown([&] { (void)f.keychain.read("session"); }),
              KeychainItemError(KeychainItemError::Case::notFound, 0));
    EXPECT_EQ(f.keychain.readIfPresent("session"), std::nullopt);
    const KeychainAuthStorage storage(f.keychain);
    EXPECT_EQ(storage.retrieve("session"), std::nullopt);
    EXPECT_NO_THROW(storage.remove("session"));
    EXPECT_NO_THROW(storage.remove("session"));
    storage.store("session", bytes("s"));
    EXPECT_EQ(storage.retrieve("session"), bytes("s"));
    storage.remove("session");
    EXPECT_EQ(f.secrets->item(service, "session"), std::nullopt);
}

// How each failing status of the store maps to the error's case.
TEST(KeychainItemStoreTest, StatusesMapToCases) {
    using Case = KeychainItemError::Case;
    struct Row {
        const char* operation;
        std::int32_t status;
        Case expected;
    };
    const Row rows[] = {
        {"add", SecretStatus::missingEntitlement, Case::authDenied},
        {"add", SecretStatus::authFailed, Case::authDenied},
        {"add", SecretStatus::duplicateItem, Case::writeFailed},
        {"add", SecretStatus::notAvailable, Case::writeFailed},
        {"read", SecretStatus::missingEntitlement, Case::authDenied},
        {"read", SecretStatus::authFailed, Case::authDenied},
        {"read", SecretStatus::notAvailable, Case::readFailed},
        {"read", SecretStatus::decode, Case::readFailed},
        {"remove", SecretStatus::notAvailable, Case::deleteFailed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.operation) + " " + std::to_string(row.status));
        Fixture f;
        f.secrets->put(service, "session", bytes("kept"));
        const std::string op = row.operation;
        if (op == "add") {
            f.secrets->failAddsWith(row.status);
            EXPECT_EQ(thrown([&] { f.keychain.store(bytes("x"), "session"); }),
                      KeychainItemError(row.expected, row.status));
        } else if (op == "read") {
            f.secrets->failReadsWith(row.status);
            EXPECT_EQ(thrown([&] { (void)f.keychain.read("session"); }),
                      KeychainItemError(row.expected, row.status));
            EXPECT_EQ(thrown([&] { (void)f.keychain.readIfPresent("session"); }),
                      KeychainItemError(row.expected, row.status));
        } else {
            f.secrets->failRemovesWith(row.status);
            EXPECT_EQ(thrown([&] { f.keychain.remove("session"); }),
                      KeychainItemError(row.expected, row.status));
        }
    }
}

TEST(KeychainItemStoreTest, AReadWithoutDataIsReadFailedWithStatusZero) {
    Fixture f;
    f.secrets->put(service, "session", bytes("x"));
    f.secrets->returnNoDataOnRead(true);
    EXPECT_EQ(thrown([&] { (void)f.keychain.read("session"); }),
              KeychainItemError(KeychainItemError::Case::readFailed, 0));
}

} // namespace
} // namespace kelvor::app
