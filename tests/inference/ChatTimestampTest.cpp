#include "inference/ChatTimestamp.h"

#include "support/TestHelpers.h"

#include <cctype>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <string_view>

using namespace kelvor;
using namespace std::chrono;

namespace {

ChatTimestamp::Time utc(int y, unsigned mo, unsigned d, int h, int mi, int s) {
    return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s};
}

struct ParseCase {
    const char* text;
    std::optional<ChatTimestamp::Time> expected;
};

void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << kelvor::testing::caseLabel(c.text);
}

class ChatTimestampParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ChatTimestampParseTest, ParsesTheAcceptedForms) {
    EXPECT_EQ(ChatTimestamp::parse(std::string(GetParam().text)), GetParam().expected) << GetParam().text;
}

const auto base = utc(2025, 3, 1, 14, 5, 9);

INSTANTIATE_TEST_SUITE_P(
    Table, ChatTimestampParseTest,
    ::testing::Values(
        ParseCase{"2025-03-01 14:05:09", base}, ParseCase{"2025-03-01T14:05:09.250Z", base + 250ms},
        ParseCase{"2025-03-01T16:05:09+02:00", base}, ParseCase{"2025-03-01T14:05:09Z", base},
        ParseCase{"2025-03-01T14:05:09+00:00", base}, ParseCase{"2025-03-01T09:35:09.5-04:30", base + 500ms},
        ParseCase{"2025-03-01T14:05:09.123456789Z", base + 123456789ns},
        ParseCase{"  \n2025-03-01 14:05:09\t\n", base},
        ParseCase{"\xC2\xA0"
                  "2025-03-01T14:05:09Z ",
                  base},
        ParseCase{"", std::nullopt}, ParseCase{" \n\t ", std::nullopt}, ParseCase{"2025-03-01", std::nullopt},
        ParseCase{"2025-03-01T14:05:09", std::nullopt}, ParseCase{"2025-03-01 14:05", std::nullopt},
        ParseCase{"2025-02-30 10:00:00", std::nullopt}, ParseCase{"2025-03-01 24:00:00", std::nullopt},
        ParseCase{"2025-03-01T14:05:09.Z", std::nullopt},
        ParseCase{"2025-03-01 14:05:09 extra", std::nullopt},
        ParseCase{"2025-03-01T14:05:09+0200", std::nullopt}, ParseCase{"March 1, 2025", std::nullopt}));

TEST(ChatTimestamp, AbsentTextGivesNoTime) {
    EXPECT_EQ(ChatTimestamp::parse(std::optional<std::string>{}), std::nullopt);
}

TEST(ChatTimestamp, DateBeforeTheEpochAndLeapDay) {
    EXPECT_EQ(ChatTimestamp::parse("1969-12-31 23:59:59"), utc(1969, 12, 31, 23, 59, 59));
    EXPECT_EQ(ChatTimestamp::parse("2024-02-29T00:00:00Z"), utc(2024, 2, 29, 0, 0, 0));
}

} // namespace
