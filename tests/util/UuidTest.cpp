#include "util/Uuid.h"

#include "platform/random/SecureRandom.h"

#include <gtest/gtest.h>
#include <set>

using namespace kelvor;

namespace {

TEST(Uuid, RandomIsVersion4AndUnique) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const Uuid id = randomUuid();
        const std::string text = id.lowerText();
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
        EXPECT_TRUE(seen.insert(text).second);
    }
}

TEST(Uuid, CanonicalTextRoundTrips) {
    const auto id = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(id);
    EXPECT_EQ(id->upperText(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(id->lowerText(), "e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    EXPECT_EQ(Uuid::parse(id->upperText()), id);
    EXPECT_EQ(id->bytes()[0], 0xE6);
}

TEST(Uuid, RejectsNonCanonicalText) {
    for (const char* bad :
         {"", "e621e1f8c36c495a93fc0c247a3e6e5f", "{e621e1f8-c36c-495a-93fc-0c247a3e6e5f}",
          "e621e1f8-c36c-495a-93fc-0c247a3e6e5g", "e621e1f8-c36c-495a-93fc_0c247a3e6e5f",
          "e621e1f8-c36c-495a-93fc-0c247a3e6e5f ", "../../etc/passwd-aaaa-aaaa-aaaaaaaaa"}) {
        EXPECT_FALSE(Uuid::isCanonical(bad)) << bad;
    }
}

} // namespace
