#include "platform/paths/AppDirectories.h"

#include "support/ScopedEnvironment.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kelvor {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnvironment;
using testing::TempDirectory;

TEST(AppDirectoriesTest, DataFolderFollowsOverridesThenEnvironmentThenXdg) {
    const ScopedEnvironment home("HOME", "/home/someone");
    const ScopedEnvironment xdgUnset("XDG_DATA_HOME", std::nullopt);
    const ScopedEnvironment appUnset("KELVOR_APP_DATA_DIR", std::nullopt);
    EXPECT_EQ(AppDirectories::appDataDirectory(), fs::path("/home/someone/.local/share/Kelvor"));
    {
        const ScopedEnvironment relative("XDG_DATA_HOME", "relative/ignored");
        EXPECT_EQ(AppDirectories::appDataDirectory(), fs::path("/home/someone/.local/share/Kelvor"));
    }
    const ScopedEnvironment xdg("XDG_DATA_HOME", "/xdg/data");
    EXPECT_EQ(AppDirectories::appDataDirectory(), fs::path("/xdg/data/Kelvor"));
    {
        const ScopedEnvironment empty("KELVOR_APP_DATA_DIR", "");
        EXPECT_EQ(AppDirectories::appDataDirectory(), fs::path("/xdg/data/Kelvor"));
    }
    const ScopedEnvironment app("KELVOR_APP_DATA_DIR", "/custom/data");
    EXPECT_EQ(AppDirectories::appDataDirectory(), fs::path("/custom/data"));
    AppDirectories::setAppDataDirectoryOverride(fs::path("/override"));
    EXPECT_EQ(AppDirectories::appDataDirectory(), fs::path("/override"));
    AppDirectories::setAppDataDirectoryOverride(std::nullopt);
    EXPECT_EQ(AppDirectories::appDataDirectory(), fs::path("/custom/data"));
}

TEST(AppDirectoriesTest, CachesAndLogsFollowXdg) {
    const ScopedEnvironment home("HOME", "/home/someone");
    const ScopedEnvironment cache("XDG_CACHE_HOME", std::nullopt);
    const ScopedEnvironment state("XDG_STATE_HOME", "/state");
    EXPECT_EQ(AppDirectories::cachesDirectory(), fs::path("/home/someone/.cache/Kelvor"));
    EXPECT_EQ(AppDirectories::stateDirectory(), fs::path("/state/Kelvor"));
    EXPECT_EQ(AppDirectories::logsDirectory(), fs::path("/state/Kelvor/logs"));
}

TEST(AppDirectoriesTest, DirectoryCreatesTheContainingFolderAndRestrictsOnlyOwnFolders) {
    const TempDirectory dir;
    ::chmod(dir.path().c_str(), 0755);
    const fs::path result = AppDirectories::directory(dir.path(), {"a", "b", "file.raw"});
    EXPECT_EQ(result, dir.path() / "a" / "b" / "file.raw");
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b"));
    EXPECT_FALSE(fs::exists(result));
    struct stat st {};
    ::stat(dir.path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ::stat((dir.path() / "a").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // The application's own data folder is restricted even when it already existed.
    AppDirectories::setAppDataDirectoryOverride(dir.path());
    AppDirectories::directory(dir.path(), {"x"});
    AppDirectories::setAppDataDirectoryOverride(std::nullopt);
    ::stat(dir.path().c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

} // namespace
} // namespace kelvor
