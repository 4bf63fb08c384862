#include "memory/MeetingActivityProbe.h"

#include "repository/RepositoryFixture.h"

#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

class MeetingActivityProbeTest : public RepositoryFixture {
protected:
    void addPipeline(const std::string& id, const std::string& status, const std::string& updatedAt) {
        db->run("INSERT INTO meeting_pipeline (id, started_at, status, created_at, updated_at) VALUES (?, ?, "
                "?, ?, ?)",
                {id, "2024-05-06T09:00:00Z", status, updatedAt, updatedAt});
    }

    std::shared_ptr<MemoryRepository> repository{repo.get(), [](MemoryRepository*) {}};
};

TEST_F(MeetingActivityProbeTest, FreshActivePipelinesCountStaleOnesDoNot) {
    MeetingActivityProbe probe(repository, clock);
    EXPECT_FALSE(probe());
    addPipeline("done", "failed", "2024-05-06 09:59:00");
    EXPECT_FALSE(probe());
    addPipeline("stuck", "transcribing", "2024-05-04 09:00:00"); // two days before the clock
    EXPECT_FALSE(probe());
    EXPECT_FALSE(probe());
    addPipeline("live", "recording", "2024-05-06T09:30:00Z");
    EXPECT_TRUE(probe());
    clock->advance(std::chrono::hours{25});
    EXPECT_FALSE(probe());
}

TEST_F(MeetingActivityProbeTest, AFailedReadAnswersFalse) {
    addPipeline("live", "recording", "2024-05-06 09:30:00");
    MeetingActivityProbe probe(repository, clock);
    EXPECT_TRUE(probe());
    db->execute("DROP TABLE meeting_pipeline");
    EXPECT_FALSE(probe());
}

} // namespace
} // namespace kelvor::testing
