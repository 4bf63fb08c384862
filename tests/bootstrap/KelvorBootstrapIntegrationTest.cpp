#include "bootstrap/BootstrapBackground.h"
#include "bootstrap/KelvorBootstrap.h"
#include "models/speech/FakeSpeechBackend.h"
#include "models/speech/Speech.h"
#include "platform/accessibility/fake/FakeAccessibility.h"
#include "platform/audio/fake/FakeAudioDevices.h"
#include "platform/secrets/SecretStore.h"
#include "repository/MemoryRepository.h"
#include "support/FakeLLMBackend.h"
#include "support/FileContents.h"
#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

// Start-up against the session's real keyring (a private, unlocked one).
TEST(KelvorBootstrapKeyring, FirstLaunchKeysTheDatabaseTheSecondReusesItAndALostKeyIsRefused) {
    const TempDirectory home;
    const ScopedEnvironment cacheHome("XDG_CACHE_HOME", (home.path() / "cache").string());
    const ScopedEnvironment dataDirectory("KELVOR_APP_DATA_DIR", std::nullopt);
    const ScopedEnvironment dataHome("XDG_DATA_HOME", (home.path() / "data").string());
    const KeychainKey key{"app.kelvor.db_key.integration", "default", "Kelvor DB Key", true,
                          platformSecretStore()};
    const std::string path = (home.path() / "data" / "Kelvor" / "memory_store.db").string();
    const auto options = [] {
        KelvorBootstrap::Options options;
        options.accessibility = std::make_shared<FakeAccessibility>();
        options.audio = std::make_shared<FakeAudioDevices>();
        options.languageModelBackend = std::make_shared<FakeLLMBackend>();
        options.speechBackend =
            std::make_shared<FakeSpeechBackend>(Speech::resolveModelID(), std::vector<std::string>{}, 1000);
        return options;
    };

    std::string firstKey;
    {
        const auto handle = KelvorBootstrap::start(std::nullopt, key, false, false, options());
        handle.background->waitForTasks();
        KelvorBootstrap::shutdown(handle);
        firstKey = key.read();
    }
    EXPECT_EQ(firstKey.size(), 64U);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777U, 0600U);
    EXPECT_FALSE(fileContents(path).starts_with("SQLite format 3"));
    {
        const auto handle = KelvorBootstrap::start(std::nullopt, key, false, false, options());
        EXPECT_NO_THROW((void)handle.repository->listMeetingPipelines(5));
        KelvorBootstrap::shutdown(handle);
        EXPECT_EQ(key.read(), firstKey);
    }

    key.remove();
    const std::string before = fileContents(path);
    try {
        (void)KelvorBootstrap::start(std::nullopt, key, false, false, options());
        ADD_FAILURE() << "a database without its key was opened";
    } catch (const KelvorBootstrap::BootstrapError& error) {
        EXPECT_EQ(error.which(), KelvorBootstrap::BootstrapError::Case::keychainKeyMissing);
        EXPECT_EQ(std::string(error.what()), "keychain key missing but DB file exists at " + path +
                                                 "; refusing to overwrite with a new key");
    }
    EXPECT_EQ(fileContents(path), before);
    EXPECT_THROW((void)key.read(), KeychainKeyError);
}

} // namespace
} // namespace kelvor::testing
