#pragma once

#include "platform/secrets/fake/InMemorySecretStore.h"
#include "store/Connection.h"
#include "support/TempDirectory.h"

#include <memory>
#include <string>

namespace kelvor::testing {

// A real encrypted store in a temporary folder, keyed from an in-memory secret store.
class TestStore {
public:
    TestStore();

    [[nodiscard]] std::string databasePath() const {
        return (directory_.path() / "memory_store.db").string();
    }
    [[nodiscard]] const KeychainKey& keychainKey() const noexcept { return key_; }
    [[nodiscard]] InMemorySecretStore& secrets() const noexcept { return *secrets_; }
    [[nodiscard]] const TempDirectory& directory() const noexcept { return directory_; }

    // Opens (creating on first use) the writer connection of the store.
    [[nodiscard]] std::shared_ptr<Database> open() const;

private:
    TempDirectory directory_;
    std::shared_ptr<InMemorySecretStore> secrets_;
    KeychainKey key_;
};

} // namespace kelvor::testing
