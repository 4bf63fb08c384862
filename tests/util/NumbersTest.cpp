#include "util/Numbers.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvor {
namespace {

TEST(NumbersTest, SignedDecimalIntegers) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases{
        {"12", 12},
        {"+12", 12},
        {"-12", -12},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"+-1", std::nullopt},
        {" 12", std::nullopt},
        {"12 ", std::nullopt},
        {"12.0", std::nullopt},
        {"4x", std::nullopt},
        {"\xd9\xa3", std::nullopt}, // an Arabic-Indic digit
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(signedDecimalInteger(text), expected) << text;
    }
}

} // namespace
} // namespace kelvor
