#include "util/ByteCount.h"

#include <gtest/gtest.h>

using namespace kelvor;

namespace {

TEST(ByteCount, FileSizesInDecimalUnits) {
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {-5, "0 bytes"},
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {42'499, "42 KB"},
        {999'499, "999 KB"},
        {999'500, "1.0 MB"},
        {41'943'040, "41.9 MB"},
        {41'943'041, "41.9 MB"},
        {999'960'000, "1.00 GB"},
        {1'250'000'000, "1.25 GB"},
        {3'000'000'000'000, "3.00 TB"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(formatFileByteCount(bytes), text) << bytes;
    }
}

} // namespace
