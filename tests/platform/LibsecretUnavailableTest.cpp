#include "platform/secrets/linux/LibsecretSecretStore.h"
#include "store/KeychainKey.h"
#include "support/ScopedEnvironment.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

// Without a reachable Secret Service there is no key and no fallback.
TEST(LibsecretUnavailableTest, ReadFailsWithNotAvailable) {
    const testing::ScopedEnvironment bus("DBUS_SESSION_BUS_ADDRESS",
                                         "unix:path=/nonexistent/kelvor-test-bus");
    const KeychainKey key{"app.kelvor.db_key.none", "default", "Kelvor DB Key", true,
                          std::make_shared<LibsecretSecretStore>()};
    try {
        (void)key.read();
        FAIL() << "expected a failure";
    } catch (const KeychainKeyError& e) {
        EXPECT_EQ(e.which(), KeychainKeyError::Case::secItemCopyFailed);
        EXPECT_EQ(e.payload(), SecretStatus::notAvailable);
    }
}

} // namespace
} // namespace kelvor
