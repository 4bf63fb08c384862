#include "platform/accessibility/linux/ApplicationID.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace kelvor {
namespace {

using namespace std::string_literals;

TEST(ApplicationIDTest, DesktopEntryFromTheLauncherOnlyForThatProcess) {
    const std::string launched =
        "HOME=/home/u\0GIO_LAUNCHED_DESKTOP_FILE=/usr/share/applications/org.gnome.TextEditor.desktop\0"
        "GIO_LAUNCHED_DESKTOP_FILE_PID=42\0"s;
    EXPECT_EQ(applicationIDFromEnvironment(launched, 42), "org.gnome.TextEditor");
    EXPECT_FALSE(applicationIDFromEnvironment(launched, 43)); // inherited by a child process
    EXPECT_FALSE(applicationIDFromEnvironment("HOME=/home/u\0"s, 42));
}

TEST(ApplicationIDTest, DesktopEntryFromTheCgroupUnit) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-firefox\\x2desr-4837.scope\n",
         "firefox-esr"},
        {"0::/user.slice/user@1000.service/app.slice/app-flatpak-org.mozilla.firefox-12345.scope\n",
         "org.mozilla.firefox"},
        {"0::/user.slice/user@1000.service/app.slice/app-org.kde.konsole@0a1b2c.service\n",
         "org.kde.konsole"},
        {"0::/user.slice/user@1000.service/app.slice/app-gnome-org.gnome.Terminal.slice/vte-spawn-1.scope\n",
         std::nullopt},
        {"0::/user.slice/user@1000.service/session.slice/org.gnome.Shell@x11.service\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [cgroup, expected] : cases) {
        EXPECT_EQ(applicationIDFromCgroup(cgroup), expected) << cgroup;
    }
}

TEST(ApplicationIDTest, OwnProcessHasAnID) {
    const auto id = linuxApplicationID(static_cast<ProcessID>(::getpid()));
    ASSERT_TRUE(id);
    EXPECT_FALSE(id->empty());
    EXPECT_FALSE(linuxApplicationID(-5));
}

} // namespace
} // namespace kelvor
