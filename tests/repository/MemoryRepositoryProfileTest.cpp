#include "repository/RepositoryFixture.h"

namespace kelvor::testing {
namespace {

class MemoryRepositoryProfileTest : public RepositoryFixture {};

TEST_F(MemoryRepositoryProfileTest, ReadAndReplace) {
    EXPECT_EQ(repo->userProfile(), "");
    EXPECT_EQ(repo->setUserProfile("Ada, mathematician.\n  Likes engines. "),
              "Ada, mathematician.\n  Likes engines. ");
    EXPECT_EQ(repo->userProfile(), "Ada, mathematician.\n  Likes engines. ");
    EXPECT_EQ(repo->setUserProfile("second"), "second");
    EXPECT_EQ(repo->userProfile(), "second");
    EXPECT_EQ(count("user_profile"), 1);
}

TEST_F(MemoryRepositoryProfileTest, EmptyProfileIsStoredAsSuch) {
    repo->setUserProfile("");
    EXPECT_EQ(count("user_profile", "id = 1 AND profile = ''"), 1);
    EXPECT_EQ(repo->userProfile(), "");
}

TEST_F(MemoryRepositoryProfileTest, ProfileOfAnotherStorageClassReadsEmpty) {
    db->execute("INSERT INTO user_profile (id, profile) VALUES (1, X'01')");
    EXPECT_EQ(repo->userProfile(), "");
}

} // namespace
} // namespace kelvor::testing
