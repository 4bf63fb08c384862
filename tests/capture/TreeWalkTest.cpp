#include "CaptureHarness.h"
#include "capture/walk/AccessibilityTreeWalk.h"
#include "util/Text.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

using testing::fakeNode;

constexpr ProcessID appPID = 77;

class TreeWalkTest : public ::testing::Test {
protected:
    FakeAccessibility api;
    AccessibilityCaptureConfig cfg = AccessibilityCaptureConfig::defaults();
    ManualWallClock clock{testing::CaptureHarness::epochStart()};
    RunningApplication editor{appPID, std::string("org.example.Editor"), std::string("Editor")};

    AccessibilityElement node(const std::string& role,
                              std::map<std::string, AccessibilityValue, std::less<>> attributes = {},
                              std::vector<AccessibilityElement> children = {}) {
        return fakeNode(api, appPID, role, std::move(attributes), std::move(children));
    }

    std::vector<std::string> walk(const AccessibilityElement& root) {
        WalkContext context{{}, 0, cfg};
        walkAccessibilityTree(api, root, context, 0);
        return context.lines;
    }

    // Installs `window` as the focused window of `application` and captures it.
    std::optional<CapturePayload> capture(const RunningApplication& application,
                                          const AccessibilityElement& window) {
        const AccessibilityElement appElement = api.addApplication(application);
        api.setFocusedWindow(application.processID, window);
        return capturePayload(api, application, appElement, "focus", cfg, clock);
    }
};

TEST_F(TreeWalkTest, PlaceholderValueIsSkippedButTitleAndDescriptionAreRead) {
    const auto field = node("AXTextField", {{"AXValue", std::string("Search")},
                                            {"AXPlaceholderValue", std::string("Search")},
                                            {"AXTitle", std::string("Query")},
                                            {"AXDescription", std::string("Find files")}});
    EXPECT_EQ(walk(field), (std::vector<std::string>{"Query", "Find files"}));
    FakeAccessibility::setAttribute(field, "AXValue", std::string("river ecology"));
    EXPECT_EQ(walk(field), (std::vector<std::string>{"river ecology", "Query", "Find files"}));
}

TEST_F(TreeWalkTest, SecureFieldIsNeverReadBeyondItsRole) {
    const auto secret = node("AXStaticText", {{"AXValue", std::string("hunter2")}});
    const auto password =
        node("AXSecureTextField", {{"AXValue", std::string("hunter2")}, {"AXTitle", std::string("Password")}},
             {secret});
    const auto window =
        node("AXWindow", {}, {node("AXStaticText", {{"AXValue", std::string("Sign in")}}), password});
    EXPECT_EQ(walk(window), (std::vector<std::string>{"Sign in"}));
    EXPECT_EQ(FakeAccessibility::node(password).reads, (std::vector<std::string>{"AXRole"}));
    EXPECT_TRUE(FakeAccessibility::node(secret).reads.empty());
}

TEST_F(TreeWalkTest, AFieldShowingOnlyMaskCharactersIsTreatedAsAPasswordField) {
    struct Case {
        std::string role;
        std::string value;
        bool masked;
    };
    const std::vector<Case> cases = {
        {"AXTextField", "\u25CF\u25CF\u25CF\u25CF", true},
        {"AXTextField", "\u2022\u2022\u2022", true},
        {"AXTextField", "\u2217", true},
        {"AXTextField", "\u2022\u25CF\u2217", true},
        {"AXTextField", "\u2731\u2731\u2731\u2731\u2731", true}, // GTK's fallback masks
        {"AXTextField", "\u273A\u273A", true},
        {"AXTextField", "**************", true}, // an entry whose invisible character is ASCII
        {"AXTextArea", "***", true},
        {"AXGroup", "\u2731\u2731\u2731", true}, // an entry exposed under another role
        // Asterisks outside a text input, or among other text, are ordinary text.
        {"AXStaticText", "*****", false},
        {"AXTextField", "**a*", false},
        {"AXTextField", "* * *", false},
        {"AXStaticText", "\u2022 milk", false},
    };
    for (const Case& c : cases) {
        const auto child = node("AXStaticText", {{"AXValue", std::string("inside")}});
        const auto entry =
            node(c.role, {{"AXValue", c.value}, {"AXTitle", std::string("Password")}}, {child});
        const auto window =
            node("AXWindow", {}, {node("AXStaticText", {{"AXValue", std::string("Sign in")}}), entry});
        const auto expected = c.masked ? std::vector<std::string>{"Sign in"}
                                       : std::vector<std::string>{"Sign in", c.value, "Password", "inside"};
        EXPECT_EQ(walk(window), expected) << c.role << " " << c.value;
        EXPECT_EQ(FakeAccessibility::node(child).reads.empty(), c.masked) << c.role << " " << c.value;
    }
}

TEST_F(TreeWalkTest, PrunedSubtrees) {
    const auto link = node("AXLink", {{"AXTitle", std::string("Read more")}},
                           {node("AXStaticText", {{"AXValue", std::string("inside link")}})});
    const auto navigation = node("AXGroup", {{"AXSubrole", std::string("AXLandmarkNavigation")}},
                                 {node("AXStaticText", {{"AXValue", std::string("Home About")}})});
    const auto menu = node("AXMenuBar", {}, {node("AXMenuItem", {{"AXTitle", std::string("File")}})});
    const auto button = node("AXButton", {{"AXTitle", std::string("Save")}});
    const auto window = node("AXWindow", {}, {navigation, menu, button, link});
    EXPECT_EQ(walk(window), (std::vector<std::string>{"Read more"}));
}

TEST_F(TreeWalkTest, DepthLimitKeepsLevelsZeroToForty) {
    AccessibilityElement chain = node("AXStaticText", {{"AXValue", std::string("level 50")}});
    for (int level = 49; level >= 0; --level) {
        chain = node("AXGroup", {{"AXValue", "level " + std::to_string(level)}}, {chain});
    }
    const auto lines = walk(chain);
    ASSERT_EQ(lines.size(), 41U);
    EXPECT_EQ(lines.back(), "level 40");
}

TEST_F(TreeWalkTest, TreeThatLoopsBackOnItselfEnds) {
    // Each element lists itself twice: without a bound the walk would visit 2^41 elements.
    const auto loop = node("AXGroup");
    FakeAccessibility::setAttribute(loop, "AXChildren", std::vector<AccessibilityElement>{loop, loop});
    EXPECT_TRUE(walk(loop).empty());
    EXPECT_FALSE(findWebArea(api, loop));
    const auto payload = capture(editor, node("AXWindow", {{"AXTitle", std::string("Loop")}}, {loop}));
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["text"], "Loop");
    FakeAccessibility::setAttribute(loop, "AXChildren", AccessibilityValue()); // lets the fake tree go
}

TEST_F(TreeWalkTest, CharacterLimitIsCheckedOnEnteringAnElement) {
    cfg.max_text_chars = 10;
    const auto window = node("AXWindow", {},
                             {node("AXStaticText", {{"AXValue", std::string("0123456789")}}),
                              node("AXStaticText", {{"AXValue", std::string("abcdefghijkl")}}),
                              node("AXStaticText", {{"AXValue", std::string("never read")}})});
    EXPECT_EQ(walk(window), (std::vector<std::string>{"0123456789", "abcdefghijkl"}));
}

TEST(CleanCapturedLinesTest, Rules) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::optional<std::string> url;
        std::string title;
        std::string expected;
    };
    const std::string longLine(100, 'x');
    const std::vector<Case> cases = {
        {"short and empty pieces dropped", {"a\n\nab\ncd"}, std::nullopt, "", "ab\ncd"},
        {"noise",
         {"Opens in a new window", "x Opens side panel", "View source details here", "kept line"},
         std::nullopt,
         "",
         "kept line"},
        {"page address with and without scheme",
         {"https://example.com/a", "example.com/a/b", "about example.com/a"},
         "https://example.com/a",
         "",
         "about example.com/a"},
        {"title pieces of eight or more",
         {"Quarterly", "Report", "body text"},
         std::nullopt,
         "Quarterly Report",
         "Report\nbody text"},
        {"duplicates keep the first", {"same", "other", "same"}, std::nullopt, "", "same\nother"},
        {"short piece inside a twice-longer predecessor dropped",
         {"Weather forecast for today", "forecast"},
         std::nullopt,
         "",
         "Weather forecast for today"},
        {"containment is case-sensitive",
         {"Weather forecast for today", "Forecast"},
         std::nullopt,
         "",
         "Weather forecast for today\nForecast"},
        {"long pieces always kept",
         {longLine + longLine, longLine},
         std::nullopt,
         "",
         longLine + longLine + "\n" + longLine},
        {"trimmed pieces", {"  padded  \n\tline\t"}, std::nullopt, "", "padded\nline"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cleanCapturedLines(c.lines, c.url, c.title), c.expected) << c.name;
    }
}

TEST_F(TreeWalkTest, CapturePayloadOfAPlainWindow) {
    const auto window =
        node("AXWindow", {{"AXTitle", std::string("Notes")}},
             {node("AXTextArea", {{"AXValue", std::string("The river report is due Friday.")}})});
    const auto payload = capture(editor, window);
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["app"], "Editor");
    EXPECT_EQ((*payload)["bundle_id"], "org.example.Editor");
    EXPECT_EQ((*payload)["window_title"], "Notes");
    EXPECT_EQ((*payload)["text"], "Notes\nThe river report is due Friday.");
    EXPECT_EQ((*payload)["trigger"], "focus");
    EXPECT_FALSE(payload->contains("url"));
    EXPECT_DOUBLE_EQ((*payload)["ts"].get<double>(), 1'772'355'600.0);
}

TEST_F(TreeWalkTest, WindowsThatAreNeverCaptured) {
    const RunningApplication browser{appPID, std::string("firefox"), std::string("Firefox")};
    struct Case {
        const char* name;
        RunningApplication application;
        std::map<std::string, AccessibilityValue, std::less<>> windowAttributes;
        std::optional<std::string> pageURL; // a web area with this address
    };
    const std::vector<Case> cases = {
        {"private window", editor, {{"AXSubrole", std::string("AXPrivateWindow")}}, std::nullopt},
        {"blocked title",
         editor,
         {{"AXTitle", std::string("Mozilla Firefox — private browsing")}},
         std::nullopt},
        {"browser without web area", browser, {{"AXTitle", std::string("Settings")}}, std::nullopt},
        {"blocked address substring", browser, {}, std::string("https://www.MyBank.example/login")},
        {"sign-in page", browser, {}, std::string("https://accounts.google.com/signin/v2")},
    };
    for (const Case& c : cases) {
        std::vector<AccessibilityElement> children = {
            node("AXStaticText", {{"AXValue", std::string("visible text")}})};
        if (c.pageURL) {
            children.push_back(node("AXWebArea", {{"AXURL", AccessibilityURL{*c.pageURL}}}, children));
        }
        auto attributes = c.windowAttributes;
        const auto window = node("AXWindow", std::move(attributes), children);
        EXPECT_FALSE(capture(c.application, window)) << c.name;
    }
}

TEST_F(TreeWalkTest, HostBlocklistMatchesTheHostAndItsSubdomains) {
    cfg.url_blocklist_hosts = {"Example.org"};
    const RunningApplication browser{appPID, std::string("com.google.Chrome"), std::string("Chrome")};
    const std::vector<std::pair<std::string, bool>> cases = {{"https://example.org/a", false},
                                                             {"https://NEWS.example.org/a", false},
                                                             {"https://badexample.org/a", true},
                                                             {"not a url at all", true}};
    for (const auto& [address, captured] : cases) {
        const auto webArea = node("AXWebArea", {{"AXURL", AccessibilityURL{address}}},
                                  {node("AXStaticText", {{"AXValue", std::string("article body")}})});
        EXPECT_EQ(capture(browser, node("AXWindow", {}, {webArea})).has_value(), captured) << address;
    }
}

TEST_F(TreeWalkTest, WebAreaRootsTheWalkAndGivesTheAddressInAnyApplication) {
    const auto webArea = node("AXWebArea", {{"AXURL", std::string("https://docs.example.com/guide")}},
                              {node("AXStaticText", {{"AXValue", std::string("Guide body")}})});
    const auto window = node("AXWindow", {{"AXTitle", std::string("Help")}},
                             {node("AXStaticText", {{"AXValue", std::string("Toolbar text")}}), webArea});
    const auto payload = capture(editor, window);
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["url"], "https://docs.example.com/guide");
    EXPECT_EQ((*payload)["text"], "Guide body");
}

TEST_F(TreeWalkTest, AddressWithoutTextStillGivesAPayloadButNothingGivesNone) {
    const RunningApplication browser{appPID, std::string("org.mozilla.firefox"), std::string("Firefox")};
    auto payload =
        capture(browser, node("AXWindow", {},
                              {node("AXWebArea", {{"AXURL", AccessibilityURL{"https://a.example/"}}})}));
    ASSERT_TRUE(payload);
    EXPECT_EQ((*payload)["text"], "");
    EXPECT_FALSE(capture(editor, node("AXWindow", {}, {node("AXGroup")})));
}

TEST_F(TreeWalkTest, TextIsCutToTheCharacterLimit) {
    const auto window = node("AXWindow", {}, {node("AXStaticText", {{"AXValue", std::string(25000, 'a')}})});
    const auto payload = capture(editor, window);
    ASSERT_TRUE(payload);
    EXPECT_EQ(graphemeCount((*payload)["text"].get<std::string>()), 20000U);
}

TEST(ShouldCaptureTest, BlocklistsAndOwnProcess) {
    AccessibilityCaptureConfig cfg;
    cfg.app_blocklist_bundle_ids = {"com.apple.safari"};
    cfg.app_blocklist_names = {"Secrets"};
    const std::vector<std::pair<RunningApplication, bool>> cases = {
        {{5, std::string("com.apple.Safari"), std::string("Safari")}, false},
        {{5, std::string("COM.APPLE.SAFARI"), std::nullopt}, false},
        {{5, std::nullopt, std::string("Secrets")}, false},
        {{5, std::nullopt, std::string("secrets")}, true},
        {{9, std::string("org.example"), std::string("Kelvor")}, false}, // our own process
        {{5, std::nullopt, std::nullopt}, true},
    };
    for (const auto& [application, expected] : cases) {
        EXPECT_EQ(shouldCapture(application, cfg, 9), expected) << application.bundleIdentifier.value_or("-");
    }
}

TEST(IsBrowserTest, MacAndLinuxIdentifiers) {
    for (const char* id : {"com.apple.Safari", "firefox", "firefox-esr", "chromium", "google-chrome",
                           "brave-browser", "org.gnome.Epiphany"}) {
        EXPECT_TRUE(isBrowser({1, std::string(id), std::nullopt})) << id;
    }
    EXPECT_FALSE(isBrowser({1, std::string("org.gnome.TextEditor"), std::nullopt}));
    EXPECT_FALSE(isBrowser({1, std::nullopt, std::string("Firefox")}));
}

} // namespace
} // namespace kelvor
