#include "capture/config/AccessibilityCaptureConfig.h"
#include "capture/config/CaptureSettingsError.h"
#include "capture/config/PlatformAliases.h"
#include "capture/config/TrackingExclusions.h"
#include "capture/walk/AccessibilityTreeWalk.h"
#include "support/TempDirectory.h"
#include "util/Files.h"
#include "util/Json.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kelvor {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

class CaptureSettingsTest : public ::testing::Test {
protected:
    testing::TempDirectory directory;
    fs::path configPath = directory.path() / "accessibility" / "config.json";
    fs::path exclusionsPath = directory.path() / "accessibility" / "exclusions.json";

    void writeText(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text;
    }
    static json readBack(const fs::path& path) {
        return *readJson(readWholeFile(path), JsonFragments::allowed);
    }
    static unsigned mode(const fs::path& path) {
        struct stat info {};
        ::stat(path.c_str(), &info);
        return info.st_mode & 0777;
    }
};

TEST_F(CaptureSettingsTest, MissingFileIsWrittenWithTheDefaults) {
    EXPECT_EQ(AccessibilityCaptureConfig::load(configPath), AccessibilityCaptureConfig::defaults());
    const json stored = readBack(configPath);
    EXPECT_EQ(stored.size(), 18U);
    EXPECT_EQ(AccessibilityCaptureConfig::fromJson(stored), AccessibilityCaptureConfig::defaults());
    EXPECT_EQ(mode(configPath), 0600U);
    EXPECT_EQ(mode(configPath.parent_path()), 0700U);
    const std::string text = readWholeFile(configPath);
    EXPECT_LT(text.find("\"app_blocklist_bundle_ids\""), text.find("\"window_title_blocklist_substrings\""));
    EXPECT_NE(text.find("\n  \"max_tree_depth\": 40,\n"), std::string::npos);
}

TEST_F(CaptureSettingsTest, MissingKeysAreAddedAndUnknownKeysDropped) {
    writeText(configPath, R"({"max_tree_depth": 12, "min_dwell_seconds": 45, "favourite_colour": "green"})");
    const auto config = AccessibilityCaptureConfig::load(configPath);
    EXPECT_EQ(config.max_tree_depth, 12);
    EXPECT_EQ(config.min_dwell_seconds, 45.0);
    EXPECT_EQ(config.max_text_chars, 20000);
    const json stored = readBack(configPath);
    EXPECT_EQ(stored.size(), 18U);
    EXPECT_FALSE(stored.contains("favourite_colour"));
    EXPECT_EQ(stored["max_tree_depth"], 12);
    EXPECT_EQ(mode(configPath), 0600U);
}

TEST_F(CaptureSettingsTest, WrongTypesFailAndLeaveTheFileUntouched) {
    for (const std::string text : {R"({"max_text_chars": 5000.5})", R"({"min_dwell_seconds": "30"})",
                                   R"({"app_blocklist_names": ["a", 1]})", R"({"max_tree_depth": null})",
                                   R"({"idle_timeout_seconds": true})", "{not json"}) {
        writeText(configPath, text);
        EXPECT_THROW(AccessibilityCaptureConfig::load(configPath), CaptureSettingsError) << text;
        EXPECT_EQ(readWholeFile(configPath), text);
    }
}

TEST_F(CaptureSettingsTest, ArrayIsReplacedByTheDefaults) {
    writeText(configPath, "[1, 2]");
    EXPECT_EQ(AccessibilityCaptureConfig::load(configPath), AccessibilityCaptureConfig::defaults());
    EXPECT_EQ(readBack(configPath).size(), 18U);
}

TEST_F(CaptureSettingsTest, CompleteFileInAnotherLayoutIsNotRewritten) {
    json object = AccessibilityCaptureConfig::defaults().toJson();
    object["app_blocklist_bundle_ids"] = json::array();
    object["min_dwell_seconds"] = 30;       // an integer where the encoder writes a number
    const std::string text = object.dump(); // one line, no indentation
    writeText(configPath, text);
    const auto config = AccessibilityCaptureConfig::load(configPath);
    EXPECT_TRUE(config.app_blocklist_bundle_ids.empty());
    EXPECT_EQ(readWholeFile(configPath), text);
}

TEST(ExcludedWebsiteTest, NormalizeDomain) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"https://user:pw@www.Example.com:8080/path?q=1", "example.com"},
        {"  WWW.example.com.  ", "example.com"},
        {"example.com/path", "example.com"},
        {"user@example.com:99", "example.com"},
        {"news.example.co.uk", "news.example.co.uk"},
        {"localhost", std::nullopt},
        {"...", std::nullopt},
        {"", std::nullopt},
        {"http://", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ExcludedWebsite::normalizeDomain(text), expected) << text;
    }
}

TEST_F(CaptureSettingsTest, ExclusionsAreNormalisedOnSaveAndReadBackAsStored) {
    EXPECT_EQ(TrackingExclusions::load(exclusionsPath), TrackingExclusions::empty());
    EXPECT_EQ(readBack(exclusionsPath), (json{{"apps", json::array()}, {"websites", json::array()}}));

    TrackingExclusions::save(exclusionsPath,
                             {{" Org.Example.Mail ", "Mail"},
                              {"org.example.mail", "Other"},
                              {"org.example.Chat", "  "},
                              {" ", "x"}},
                             {{"https://www.Example.com/"}, {"example.com:443"}, {"nodot"}});
    EXPECT_EQ(TrackingExclusions::load(exclusionsPath),
              (TrackingExclusions{{{"org.example.mail", "Mail"}, {"org.example.chat", "org.example.chat"}},
                                  {{"example.com"}}}));
    EXPECT_EQ(mode(exclusionsPath), 0600U);

    writeText(exclusionsPath,
              R"({"apps": [{"bundleID": "Org.Upper", "displayName": "U"}], "websites": [], "extra": 1})");
    EXPECT_EQ(TrackingExclusions::load(exclusionsPath).apps, (std::vector<ExcludedApp>{{"Org.Upper", "U"}}));
}

TEST_F(CaptureSettingsTest, BrokenExclusionsFailToLoad) {
    for (const std::string text :
         {R"({"apps": []})", R"({"apps": [{"bundleID": "a"}], "websites": []})", "[]", "{"}) {
        writeText(exclusionsPath, text);
        EXPECT_THROW(TrackingExclusions::load(exclusionsPath), CaptureSettingsError) << text;
    }
}

TEST(TrackingExclusionsTest, MergeIsAnOrderedCaseInsensitiveUnion) {
    const auto merged = TrackingExclusions::merge(
        {{"com.lastpass.lastpass", "LastPass"}, {"org.example.b", "B"}, {"org.example.a", "A"}},
        {{"Example.org"}, {"example.org"}}, AccessibilityCaptureConfig::defaults());
    std::vector<std::string> expected = AccessibilityCaptureConfig::defaultAppBlocklistBundleIDs;
    expected.insert(expected.end(), {"org.example.b", "org.example.a"});
    EXPECT_EQ(merged.app_blocklist_bundle_ids, expected);
    EXPECT_EQ(merged.url_blocklist_hosts, (std::vector<std::string>{"example.org"}));
    EXPECT_EQ(merged.max_tree_depth, 40);
}

TEST(PlatformAliasesTest, PasswordManagersAreBlockedEvenWithAnEmptyList) {
    AccessibilityCaptureConfig config;
    const auto blocked = PlatformAliases::withPasswordManagersBlocked(config);
    for (const char* id : {"org.keepassxc.KeePassXC", "keepassxc", "bitwarden", "1password", "seahorse",
                           "gcr-prompter", "org.gnome.keyring.SystemPrompter"}) {
        EXPECT_FALSE(shouldCapture({5, std::string(id), std::nullopt}, blocked, 1)) << id;
    }
    EXPECT_TRUE(shouldCapture({5, std::string("org.gnome.TextEditor"), std::nullopt}, blocked, 1));
}

TEST(PlatformAliasesTest, EveryPasswordManagerSettingsShowsIsBlocked) {
    const auto blocked = PlatformAliases::withPasswordManagersBlocked(AccessibilityCaptureConfig{});
    std::vector<std::string> titles;
    for (const DefaultExclusion& shown : DefaultExclusion::apps()) {
        titles.push_back(shown.title);
        EXPECT_EQ(shown.subtitle, "Password manager") << shown.title;
        EXPECT_EQ(shown.systemImage, "key") << shown.title;
        ASSERT_TRUE(shown.iconBundleID.has_value()) << shown.title;
        EXPECT_FALSE(shouldCapture({5, *shown.iconBundleID, std::nullopt}, blocked, 1)) << shown.title;
    }
    EXPECT_EQ(titles,
              (std::vector<std::string>{"Passwords and Keys", "1Password", "KeePassXC", "Bitwarden"}));
}

} // namespace
} // namespace kelvor
