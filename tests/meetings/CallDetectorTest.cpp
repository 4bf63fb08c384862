#include "meetings/calls/CallDetector.h"

#include "meetings/calls/CallApps.h"
#include "platform/audio/fake/FakeAudioDevices.h"
#include "runtime/Clock.h"
#include "runtime/TimerQueue.h"

#include <gtest/gtest.h>
#include <map>

namespace kelvor::testing {
namespace {

using namespace std::chrono_literals;

class CallDetectorTest : public ::testing::Test {
protected:
    CallDetectorTest() {
        detector = std::make_shared<CallDetector>(devices, timers, 4s, [this](std::int32_t id) {
            const auto it = applications.find(id);
            return it == applications.end() ? std::nullopt : std::optional(it->second);
        });
        detector->setOnChange([this](const std::optional<DetectedCall>& call) { reports.push_back(call); });
    }

    // Runs the first poll, then one per interval.
    void pollTimes(int count) {
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                clock->advance(4s);
            }
            timers->runDue();
        }
    }

    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<TimerQueue> timers = std::make_shared<TimerQueue>(clock);
    std::map<std::int32_t, std::string> applications{
        {100, "zoom"}, {200, "teams-for-linux"}, {300, "org.gnome.Fractal"}, {400, "firefox-esr"}};
    std::shared_ptr<CallDetector> detector;
    std::vector<std::optional<DetectedCall>> reports;
};

const DetectedCall zoom{"us.zoom.xos", "Zoom"};
const DetectedCall teams{"com.microsoft.teams", "Microsoft Teams"};

TEST_F(CallDetectorTest, ReportsACallOnceWhenItStartsAndOnceWhenItEnds) {
    detector->start();
    devices->setProcessesCapturingInput({100});
    pollTimes(3);
    devices->setProcessesCapturingInput({});
    clock->advance(4s);
    timers->runDue();
    clock->advance(4s);
    timers->runDue();
    EXPECT_EQ(reports, (std::vector<std::optional<DetectedCall>>{zoom, std::nullopt}));
}

TEST_F(CallDetectorTest, TheFirstCapturingCallAppWinsAndTheOtherFollows) {
    devices->setProcessesCapturingInput({300, 200, 100});
    detector->start();
    pollTimes(1);
    devices->setProcessesCapturingInput({300, 100});
    pollTimes(1);
    clock->advance(4s);
    timers->runDue();
    EXPECT_EQ(reports, (std::vector<std::optional<DetectedCall>>{teams, zoom}));
}

TEST_F(CallDetectorTest, OtherApplicationsAndFailedQueriesAreNoCall) {
    devices->setProcessesCapturingInput({300, 999, -1});
    EXPECT_EQ(detector->detectActiveCall(), std::nullopt);
    devices->setProcessesCapturingInput({100});
    devices->failProcessList(AudioDeviceError(AudioDeviceError::Case::failed, 6, "gone"));
    EXPECT_EQ(detector->detectActiveCall(), std::nullopt);
    devices->failProcessList(std::nullopt);
    EXPECT_EQ(detector->detectActiveCall(), zoom);
}

TEST_F(CallDetectorTest, StartingTwicePollsOnceAndARestartReportsOnlyDifferences) {
    devices->setProcessesCapturingInput({100});
    detector->start();
    detector->start();
    EXPECT_EQ(timers->pendingCount(), 2u); // the first poll and the repeating one
    timers->runDue();
    detector->stop();
    EXPECT_EQ(timers->pendingCount(), 0u);
    detector->start();
    timers->runDue();
    EXPECT_EQ(reports, (std::vector<std::optional<DetectedCall>>{zoom}));
    devices->setProcessesCapturingInput({400});
    clock->advance(4s);
    timers->runDue();
    EXPECT_EQ(reports.back(), (DetectedCall{"org.mozilla.firefox", "Firefox"}));
}

TEST(CallAppsTest, LinuxIdsMeetTheTableRows) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"zoom", "Zoom"},
        {"us.zoom.Zoom", "Zoom"},
        {"us.zoom.xos", "Zoom"},
        {"teams-for-linux", "Microsoft Teams"},
        {"com.microsoft.teams2", "Microsoft Teams"},
        {"google-chrome", "Google Chrome"},
        {"google-chrome-stable", "Google Chrome"},
        {"com.google.Chrome", "Google Chrome"},
        {"microsoft-edge", "Microsoft Edge"},
        {"brave-browser", "Brave"},
        {"chromium", "Chromium"},
        {"org.chromium.Chromium", "Chromium"},
        {"firefox", "Firefox"},
        {"org.mozilla.firefox", "Firefox"},
        {"whatsapp-for-linux", "WhatsApp"},
        {"webex", "Webex"},
        {"com.apple.FaceTime", "FaceTime"},
        {"org.gnome.Nautilus", std::nullopt},
        {"parecord", std::nullopt},
    };
    for (const auto& [id, name] : cases) {
        const auto identifier = CallApps::identifierForLinuxApplicationID(id);
        EXPECT_EQ(identifier ? CallApps::appName(*identifier) : std::nullopt, name) << id;
    }
    // The table keeps its rows, in order, with Linux's two browsers after them.
    ASSERT_EQ(CallApps::table().size(), 15u);
    EXPECT_EQ(CallApps::table().front(), (std::pair<std::string, std::string>{"us.zoom.xos", "Zoom"}));
    EXPECT_EQ(CallApps::table()[12], (std::pair<std::string, std::string>{"com.brave.Browser", "Brave"}));
}

} // namespace
} // namespace kelvor::testing
