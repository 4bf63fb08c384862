#include "inference/MLTasks.h"
#include "inference/ModelFormat.h"

#include <gtest/gtest.h>

namespace kelvor {
namespace {

// Untrusted JSON nested this deep would overflow the stack when copied or printed.
std::string nested(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(DeepJsonTest, ToolCallArgumentsNestedTooDeeplyAreNotReadAsJson) {
    const std::string deep = nested(100'000);
    const ModelFormat xml = ModelFormat::defaultFormat();
    const auto calls =
        xml.parseToolCallBody("<function=search><parameter=query>" + deep + "</parameter></function>");
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].arguments.at("query"), nlohmann::json(deep)); // kept as text

    ModelFormat json = ModelFormat::defaultFormat();
    json.toolCallFormat = "json";
    EXPECT_TRUE(json.parseToolCallBody("{\"name\": \"search\", \"arguments\": " + deep + "}").empty());
    const auto stringArguments = json.parseToolCallBody("{\"name\": \"search\", \"arguments\": \"" +
                                                        std::string(100'000, '{') + "\"}");
    ASSERT_EQ(stringArguments.size(), 1U);
    EXPECT_EQ(stringArguments[0].arguments, nlohmann::json::object());
}

TEST(DeepJsonTest, ModelRepliesNestedTooDeeplyFailAsUnreadable) {
    EXPECT_THROW(MLTasks::parseJSON(nested(100'000)), nlohmann::json::parse_error);
    EXPECT_NO_THROW(MLTasks::parseJSON(nested(300)));
    try {
        MLTasks::parseMeetingNote("{\"title\": " + nested(100'000) + "}", "extract_meeting_structure");
        FAIL() << "expected MLTasksError";
    } catch (const MLTasksError& error) {
        EXPECT_EQ(error.which(), MLTasksError::Case::invalidMeetingNoteJSON);
    }
}

} // namespace
} // namespace kelvor
