#include "platform/secrets/linux/LibsecretSecretStore.h"
#include "store/Connection.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

// Runs against a real Secret Service (a private gnome-keyring session).
TEST(LibsecretSecretStoreIntegrationTest, StoresReadsAndDeletesBinaryItems) {
    LibsecretSecretStore store;
    const std::vector<unsigned char> bytes = {0x00, 0x0A, 0xFF, 0x00, 0x7F};
    EXPECT_EQ(store.exists("app.kelvor.test", "acct"), SecretStatus::itemNotFound);
    EXPECT_EQ(store.read("app.kelvor.test", "acct").status, SecretStatus::itemNotFound);

    ASSERT_EQ(store.add("app.kelvor.test", "acct", "Kelvor Test", bytes), SecretStatus::success);
    EXPECT_EQ(store.exists("app.kelvor.test", "acct"), SecretStatus::success);
    const SecretReadResult read = store.read("app.kelvor.test", "acct");
    EXPECT_EQ(read.status, SecretStatus::success);
    EXPECT_EQ(read.data, bytes);
    EXPECT_EQ(store.exists("app.kelvor.test", "other"), SecretStatus::itemNotFound);

    EXPECT_EQ(store.add("app.kelvor.test", "acct", "Kelvor Test", bytes), SecretStatus::duplicateItem);
    EXPECT_EQ(store.remove("app.kelvor.test", "acct"), SecretStatus::success);
    EXPECT_EQ(store.remove("app.kelvor.test", "acct"), SecretStatus::itemNotFound);
}

TEST(LibsecretSecretStoreIntegrationTest, ProvisionedKeyOpensTheStore) {
    const testing::TempDirectory dir;
    const std::string path = (dir.path() / "memory_store.db").string();
    const KeychainKey key{"app.kelvor.db_key.itest", "default", "Kelvor DB Key", true,
                          std::make_shared<LibsecretSecretStore>()};
    const std::string text = Connection::startupKey(path, key);
    Connection::openWriter(path, std::nullopt, key)->execute("CREATE TABLE t (a)");
    EXPECT_EQ(Connection::startupKey(path, key), text);
    key.remove();
    EXPECT_FALSE(key.exists());
}

} // namespace
} // namespace kelvor
