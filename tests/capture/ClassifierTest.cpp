#include "capture/classify/AccessibilityClassifier.h"

#include <gtest/gtest.h>
#include <limits>

namespace kelvor {
namespace {

using json = nlohmann::json;
using Category = AccessibilityActivityCategory;

TEST(ClassifierTest, Rules) {
    struct Case {
        const char* name;
        json payload;
        Category expected;
    };
    const std::vector<Case> cases = {
        {"empty payload", json::object(), Category::browse},
        {"zoom in upper case", {{"bundle_id", "US.ZOOM.XOS"}}, Category::chat},
        {"chat web client in a browser",
         {{"bundle_id", "firefox"}, {"url", "https://web.whatsapp.com/"}},
         Category::chat},
        {"www form of a stream host", {{"url", "https://www.youtube.com/watch?v=1"}}, Category::stream},
        {"unlisted subdomain", {{"url", "https://uk.youtube.com/watch"}}, Category::browse},
        {"code before compose",
         {{"bundle_id", "com.microsoft.VSCode"}, {"had_input_focus", true}, {"input_value_changes", 5}},
         Category::code},
        {"system application", {{"bundle_id", "com.apple.finder"}}, Category::system},
        {"search host", {{"url", "https://duckduckgo.com/?q=x"}}, Category::search},
        {"compose from strings",
         {{"had_input_focus", "Yes"}, {"focused_input_chars", "30"}},
         Category::compose},
        {"below both compose thresholds",
         {{"had_input_focus", true}, {"input_value_changes", 4}, {"focused_input_chars", 29}},
         Category::browse},
        {"five changes compose",
         {{"had_input_focus", true}, {"input_value_changes", 5}, {"focused_input_chars", 29}},
         Category::compose},
        {"changes without focus", {{"input_value_changes", 50}}, Category::browse},
        {"799 characters, 119.9 s",
         {{"text", std::string(799, 'a')}, {"session_duration_seconds", 119.9}},
         Category::browse},
        {"800 characters", {{"text", std::string(800, 'a')}}, Category::read},
        {"120 s", {{"session_duration_seconds", 120}}, Category::read},
        {"120 s as text", {{"session_duration_seconds", "120"}}, Category::read},
        {"characters are graphemes",
         {{"text",
           [] {
               std::string text;
               for (int i = 0; i < 799; ++i) {
                   text += "e\u0301";
               }
               return text;
           }()}},
         Category::browse},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AccessibilityClassifier::classify(c.payload), c.expected) << c.name;
    }
}

TEST(ClassifierTest, Coercions) {
    const json yes = "YES", one = 1, zero = 0, fraction = 2.9, negative = -2.9, text = "+42", bad = "4x",
               plusMinus = "+-4";
    const json infinity = std::numeric_limits<double>::infinity(),
               nan = std::numeric_limits<double>::quiet_NaN();
    const json huge = 1e19, boolean = true, numberText = "1.5e2";
    EXPECT_TRUE(AccessibilityClassifier::boolValue(&yes));
    EXPECT_TRUE(AccessibilityClassifier::boolValue(&one));
    EXPECT_FALSE(AccessibilityClassifier::boolValue(&zero));
    EXPECT_FALSE(AccessibilityClassifier::boolValue(&fraction));
    EXPECT_FALSE(AccessibilityClassifier::boolValue(nullptr));
    EXPECT_EQ(AccessibilityClassifier::intValue(&fraction), 2);
    EXPECT_EQ(AccessibilityClassifier::intValue(&negative), -2);
    EXPECT_EQ(AccessibilityClassifier::intValue(&text), 42);
    EXPECT_FALSE(AccessibilityClassifier::intValue(&bad));
    EXPECT_FALSE(AccessibilityClassifier::intValue(&plusMinus));
    EXPECT_FALSE(AccessibilityClassifier::intValue(&infinity));
    EXPECT_FALSE(AccessibilityClassifier::intValue(&nan));
    EXPECT_FALSE(AccessibilityClassifier::intValue(&huge));
    EXPECT_FALSE(AccessibilityClassifier::intValue(&boolean));
    EXPECT_EQ(AccessibilityClassifier::doubleValue(&numberText), 150.0);
    EXPECT_FALSE(AccessibilityClassifier::doubleValue(&boolean));
    EXPECT_FALSE(AccessibilityClassifier::doubleValue(&bad));
}

TEST(ClassifierTest, HostAndCategoryNames) {
    EXPECT_EQ(AccessibilityClassifier::host(std::string("https://WWW.Example.COM/Path")), "www.example.com");
    EXPECT_FALSE(AccessibilityClassifier::host(std::nullopt));
    EXPECT_FALSE(AccessibilityClassifier::host(std::string("no host here")));
    EXPECT_EQ(
        AccessibilityActivity::validNames(std::vector<std::string>{"chat", "Chat", "chat", "code", "x"}),
        (std::vector<std::string>{"chat", "code"}));
    EXPECT_TRUE(AccessibilityActivity::validNames(std::nullopt).empty());
    std::vector<std::string> raw;
    for (const auto category : AccessibilityActivity::allCases) {
        raw.emplace_back(AccessibilityActivity::rawValue(category));
        EXPECT_EQ(AccessibilityActivity::fromRawValue(raw.back()), category);
    }
    EXPECT_EQ(raw, (std::vector<std::string>{"read", "browse", "compose", "chat", "code", "stream", "search",
                                             "system"}));
}

} // namespace
} // namespace kelvor
