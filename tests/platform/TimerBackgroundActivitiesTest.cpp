#include "platform/activities/TimerBackgroundActivities.h"

#include "support/TempDirectory.h"
#include "util/Files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kelvor::testing {
namespace {

using namespace std::chrono;

// One simulated process lifetime: its own timers over a shared pair of clocks.
class Lifetime {
public:
    Lifetime(const std::shared_ptr<ManualClock>& clock, const std::shared_ptr<ManualWallClock>& wall,
             const std::filesystem::path& file)
        : timers(std::make_shared<TimerQueue>(clock)), activities(timers, wall, file) {}

    std::shared_ptr<TimerQueue> timers;
    TimerBackgroundActivities activities;
};

class TimerBackgroundActivitiesTest : public ::testing::Test {
protected:
    void advance(seconds by) {
        clock->advance(by);
        wall->advance(by);
    }

    ActivityHandler recorder(std::vector<std::shared_ptr<BackgroundActivity>>& runs) {
        return [&runs](const std::shared_ptr<BackgroundActivity>& activity) { runs.push_back(activity); };
    }

    static ActivityCriteria every(std::int64_t seconds) {
        ActivityCriteria criteria;
        criteria.interval = seconds;
        return criteria;
    }

    TempDirectory directory;
    std::filesystem::path file = directory.path() / "background-activities.json";
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<ManualWallClock> wall = std::make_shared<ManualWallClock>(sys_days{year{2024} / 5 / 6});
};

TEST_F(TimerBackgroundActivitiesTest, DueAnIntervalAfterTheLastCompletedRun) {
    Lifetime life(clock, wall, file);
    std::vector<std::shared_ptr<BackgroundActivity>> runs;
    life.activities.registerActivity("a", every(1200), recorder(runs));
    advance(seconds{1199});
    life.timers->runDue();
    EXPECT_TRUE(runs.empty());
    advance(seconds{1});
    life.timers->runDue();
    ASSERT_EQ(runs.size(), 1U);
    // No second run while the first has no state.
    advance(seconds{5000});
    life.timers->runDue();
    EXPECT_EQ(runs.size(), 1U);
    EXPECT_TRUE(life.activities.setState(runs[0], ActivityState::done));
    EXPECT_FALSE(life.activities.setState(runs[0], ActivityState::done));
    advance(seconds{1200});
    life.timers->runDue();
    EXPECT_EQ(runs.size(), 2U);
}

TEST_F(TimerBackgroundActivitiesTest, ADeferredRunIsOfferedAgainSoon) {
    Lifetime life(clock, wall, file);
    std::vector<std::shared_ptr<BackgroundActivity>> runs;
    life.activities.registerActivity("weekly", every(604800), recorder(runs));
    advance(seconds{604800});
    life.timers->runDue();
    ASSERT_EQ(runs.size(), 1U);
    life.activities.setState(runs[0], ActivityState::deferred);
    advance(TimerBackgroundActivities::deferRetryDelay);
    life.timers->runDue();
    EXPECT_EQ(runs.size(), 2U);
}

TEST_F(TimerBackgroundActivitiesTest, AWeeklyJobRunsAWeekAfterItsLastRunAcrossRestarts) {
    std::vector<std::shared_ptr<BackgroundActivity>> runs;
    {
        Lifetime first(clock, wall, file);
        first.activities.registerActivity("weekly", every(604800), recorder(runs));
        advance(days{7});
        first.timers->runDue();
        ASSERT_EQ(runs.size(), 1U);
        first.activities.setState(runs[0], ActivityState::done);
        advance(days{3}); // quit three days after the run
    }
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    {
        Lifetime second(clock, wall, file);
        second.activities.registerActivity("weekly", every(604800), recorder(runs));
        advance(days{3} + hours{23});
        second.timers->runDue();
        EXPECT_EQ(runs.size(), 1U);
        advance(hours{1});
        second.timers->runDue();
        EXPECT_EQ(runs.size(), 2U);
    }
}

TEST_F(TimerBackgroundActivitiesTest, UnregisteredActivitiesNeverRunAndAnUnreadableFileStartsAfresh) {
    writeFileAtomically(file, "not json");
    Lifetime life(clock, wall, file);
    std::vector<std::shared_ptr<BackgroundActivity>> runs;
    life.activities.registerActivity("a", every(60), recorder(runs));
    life.activities.unregister("a");
    advance(seconds{120});
    life.timers->runDue();
    EXPECT_TRUE(runs.empty());
    EXPECT_TRUE(life.activities.lastRun("a").has_value());
}

} // namespace
} // namespace kelvor::testing
