#include "store/KeychainKey.h"

#include "platform/secrets/fake/InMemorySecretStore.h"

#include <gtest/gtest.h>
#include <memory>

namespace kelvor {
namespace {

class KeychainKeyTest : public ::testing::Test {
protected:
    std::shared_ptr<InMemorySecretStore> store = std::make_shared<InMemorySecretStore>();
    KeychainKey key{"svc", "acct", "Kelvor DB Key", true, store};

    KeychainKeyError errorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const KeychainKeyError& e) {
            return e;
        }
        ADD_FAILURE() << "expected a KeychainKeyError";
        return KeychainKeyError(KeychainKeyError::Case::notFound);
    }
};

TEST_F(KeychainKeyTest, DefaultItemNames) {
    const KeychainKey& d = KeychainKey::defaultKey();
    EXPECT_EQ(d.service, "app.kelvor.db_key");
    EXPECT_EQ(d.account, "default");
    EXPECT_EQ(d.label, "Kelvor DB Key");
    EXPECT_TRUE(d.usesDataProtectionKeychain);
}

TEST_F(KeychainKeyTest, KeyTextKeepsLeadingZeros) {
    std::vector<unsigned char> bytes(32, 0xAB);
    bytes[0] = 0x00;
    bytes[1] = 0x0A;
    store->put("svc", "acct", bytes);
    const std::string text = key.read();
    EXPECT_EQ(text.size(), 64u);
    EXPECT_EQ(text.substr(0, 6), "000aab");
    EXPECT_EQ(hexByteStrings(bytes.data(), 2), (std::vector<std::string>{"00", "0a"}));
}

TEST_F(KeychainKeyTest, ReadFailures) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        KeychainKeyError expected;
    };
    const std::vector<Case> cases = {
        {"missing", [] {}, KeychainKeyError(KeychainKeyError::Case::notFound)},
        {"16 bytes", [&] { store->put("svc", "acct", std::vector<unsigned char>(16, 1)); },
         KeychainKeyError(KeychainKeyError::Case::malformedItem, 16)},
        {"no data",
         [&] {
             store->put("svc", "acct", std::vector<unsigned char>(32, 1));
             store->returnNoDataOnRead(true);
         },
         KeychainKeyError(KeychainKeyError::Case::malformedItem, -1)},
        {"auth failed", [&] { store->failReadsWith(-25293); },
         KeychainKeyError(KeychainKeyError::Case::authDenied, -25293)},
        {"entitlement", [&] { store->failReadsWith(-34018); },
         KeychainKeyError(KeychainKeyError::Case::authDenied, -34018)},
        {"other", [&] { store->failReadsWith(-25291); },
         KeychainKeyError(KeychainKeyError::Case::secItemCopyFailed, -25291)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        store = std::make_shared<InMemorySecretStore>();
        key.store = store;
        c.arrange();
        EXPECT_EQ(errorOf([&] { (void)key.read(); }), c.expected);
    }
}

TEST_F(KeychainKeyTest, MissingSecretServiceGivesAClearMessage) {
    store->failReadsWith(SecretStatus::notAvailable);
    const std::string text = errorOf([&] { (void)key.read(); }).what();
    EXPECT_NE(text.find("no Secret Service is available"), std::string::npos) << text;
}

TEST_F(KeychainKeyTest, ExistsReportsRefusalsInsteadOfFalse) {
    EXPECT_FALSE(key.exists());
    store->put("svc", "acct", std::vector<unsigned char>(32, 1));
    EXPECT_TRUE(key.exists());
    store->failExistsWith(-25293);
    EXPECT_EQ(errorOf([&] { (void)key.exists(); }),
              KeychainKeyError(KeychainKeyError::Case::secItemCopyFailed, -25293));
}

TEST_F(KeychainKeyTest, AddOfDuplicateFailsWithItsStatus) {
    key.add(std::vector<unsigned char>(32, 1));
    EXPECT_EQ(store->label("svc", "acct"), "Kelvor DB Key");
    EXPECT_EQ(errorOf([&] { key.add(std::vector<unsigned char>(32, 2)); }),
              KeychainKeyError(KeychainKeyError::Case::secItemAddFailed, -25299));
}

TEST_F(KeychainKeyTest, DeleteOfAbsentItemSucceedsOtherFailuresDoNot) {
    EXPECT_NO_THROW(key.remove());
    store->failRemovesWith(-25293);
    EXPECT_EQ(errorOf([&] { key.remove(); }),
              KeychainKeyError(KeychainKeyError::Case::secItemDeleteFailed, -25293));
}

TEST_F(KeychainKeyTest, InitializeProvisionsAndRespectsOverwrite) {
    const std::string first = key.initialize(false);
    EXPECT_EQ(first.size(), 64u);
    EXPECT_EQ(key.read(), first);

    EXPECT_EQ(errorOf([&] { (void)key.initialize(false); }),
              KeychainKeyError(KeychainKeyError::Case::alreadyExists));
    EXPECT_EQ(key.read(), first);

    const std::string second = key.initialize(true);
    EXPECT_NE(second, first);
    EXPECT_EQ(key.read(), second);
}

} // namespace
} // namespace kelvor
