#include "inference/ModelFormat.h"
#include "inference/ThinkingStripper.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace kelvor;

namespace {

std::string feedAll(ThinkingStripper& stripper, const std::vector<std::string>& pieces,
                    std::vector<std::string>* released = nullptr) {
    std::string out;
    for (const std::string& piece : pieces) {
        std::string part = stripper.feed(piece);
        if (released != nullptr) {
            released->push_back(part);
        }
        out += part;
    }
    std::string rest = stripper.flush();
    if (released != nullptr) {
        released->push_back(rest);
    }
    return out + rest;
}

ModelFormat withoutTags() {
    ModelFormat format = ModelFormat::defaultFormat();
    format.name = "plain";
    format.thinkOpen.reset();
    format.toolCallClose.reset();
    return format;
}

TEST(ModelFormat, DefaultFormatAndLookup) {
    const ModelFormat& format = ModelFormat::defaultFormat();
    EXPECT_EQ(format.name, "qwen3.5");
    EXPECT_EQ(format.thinkOpen, "<think>");
    EXPECT_EQ(format.thinkClose, "</think>");
    EXPECT_EQ(format.thinkingTemplateKwarg, "enable_thinking");
    EXPECT_EQ(format.toolCallOpen, "<tool_call>");
    EXPECT_EQ(format.toolCallClose, "</tool_call>");
    EXPECT_EQ(format.toolCallFormat, "xml_coder");
    EXPECT_EQ(format.argumentsKey, "arguments");
    EXPECT_FALSE(format.toolCallsArray);
    EXPECT_EQ(ModelFormat::registry().size(), 1u);

    EXPECT_EQ(ModelFormat::forModelID("mlx-community/QWEN3.5-27B-4bit"), format);
    EXPECT_EQ(ModelFormat::forModelID("some/other-model"), format);
    EXPECT_EQ(ModelFormat::forModelID(""), format);
    EXPECT_NE(withoutTags(), format);
}

TEST(ModelFormat, ExtractThinking) {
    const ModelFormat& format = ModelFormat::defaultFormat();
    EXPECT_EQ(format.extractThinking("<think>\n plan \n</think>answer"), "plan");
    EXPECT_EQ(format.extractThinking("<think>  </think>answer"), std::nullopt);
    EXPECT_EQ(format.extractThinking("just an answer"), std::nullopt);
    EXPECT_EQ(format.extractThinking("<think>unfinished thought"), "unfinished thought");
    EXPECT_EQ(format.extractThinking("</think>x<think>a</think><think>b</think>"), "a");
    EXPECT_EQ(withoutTags().extractThinking("<think>a</think>"), std::nullopt);
}

TEST(ThinkingStripper, TagsSplitAcrossPiecesAreRemoved) {
    ThinkingStripper stripper(ModelFormat::defaultFormat());
    EXPECT_EQ(stripper.guardLength(), 7u);
    std::vector<std::string> released;
    const std::string visible =
        feedAll(stripper, {"Hel", "lo <thi", "nk>hidden</thi", "nk> world"}, &released);
    EXPECT_EQ(visible, "Hello  world");
    EXPECT_EQ(released, (std::vector<std::string>{"", "Hel", "lo ", "", " world"}));
}

TEST(ThinkingStripper, HoldsTheLastCharactersUntilFlush) {
    ThinkingStripper stripper(ModelFormat::defaultFormat());
    EXPECT_EQ(stripper.feed("abc"), "");
    EXPECT_EQ(stripper.feed("defghij"), "abc");
    EXPECT_EQ(stripper.flush(), "defghij");
}

TEST(ThinkingStripper, GuardCountsCharactersNotBytes) {
    ThinkingStripper stripper(ModelFormat::defaultFormat());
    const std::string flag = "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7";
    std::string eight;
    for (int i = 0; i < 8; ++i) {
        eight += flag;
    }
    EXPECT_EQ(stripper.feed(eight), flag);
    // An accent arriving later joins the last held character.
    EXPECT_EQ(stripper.feed("e"), flag);
    EXPECT_EQ(stripper.feed("\xCC\x81"), "");
    EXPECT_EQ(stripper.flush(), std::string(flag + flag + flag + flag + flag + flag) + "e\xCC\x81");
}

TEST(ThinkingStripper, UnclosedThinkSectionSwallowsTheRest) {
    ThinkingStripper stripper(ModelFormat::defaultFormat());
    EXPECT_EQ(feedAll(stripper, {"before <think>secret", " more secret </thi", "nk"}), "before ");
    EXPECT_TRUE(stripper.isInThink());
}

TEST(ThinkingStripper, CloseTagWithoutOpenTagIsVisible) {
    ThinkingStripper stripper(ModelFormat::defaultFormat());
    EXPECT_EQ(feedAll(stripper, {"a </think> b"}), "a </think> b");
}

TEST(ThinkingStripper, SeveralSectionsAndEveryWayOfSplitting) {
    const std::string reply = "<think>plan</think>Hi <think>more\nthought</think>there.\n";
    const std::string expected = "Hi there.\n";
    for (std::size_t size = 1; size <= reply.size(); ++size) {
        std::vector<std::string> pieces;
        for (std::size_t i = 0; i < reply.size(); i += size) {
            pieces.push_back(reply.substr(i, size));
        }
        ThinkingStripper stripper(ModelFormat::defaultFormat());
        EXPECT_EQ(feedAll(stripper, pieces), expected) << "piece size " << size;
    }
}

TEST(ThinkingStripper, FormatWithoutThinkTagsPassesTextThrough) {
    ThinkingStripper stripper(withoutTags());
    EXPECT_FALSE(stripper.isActive());
    EXPECT_EQ(stripper.feed("<think>x"), "<think>x");
    EXPECT_EQ(stripper.flush(), "");
}

} // namespace
