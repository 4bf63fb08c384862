#include "meetings/capture/MicrophonePermission.h"

#include "platform/audio/fake/FakeAudioDevices.h"

#include <condition_variable>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace kelvor::testing {
namespace {

// A manual clock that notes the deadline of every wait, so a test can tell
// when a sleeper will wake without waiting to see whether it does.
class DeadlineNotingClock final : public Clock {
public:
    [[nodiscard]] TimePoint now() const override { return manual.now(); }
    bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& condition,
                   TimePoint deadline, std::stop_token stop, const std::function<bool()>& ready) override {
        {
            const std::lock_guard guard(mutex_);
            deadlines_.push_back(deadline);
        }
        return manual.waitUntil(lock, condition, deadline, std::move(stop), ready);
    }
    [[nodiscard]] std::vector<TimePoint> deadlines() const {
        const std::lock_guard guard(mutex_);
        return deadlines_;
    }

    ManualClock manual;

private:
    mutable std::mutex mutex_;
    std::vector<TimePoint> deadlines_;
};

struct Microphone {
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    std::shared_ptr<DeadlineNotingClock> clock = std::make_shared<DeadlineNotingClock>();
    MicrophonePermission permission{devices, clock};
};

TEST(MicrophonePermissionTest, TheSoundServerDecidesTheStatus) {
    const std::pair<AudioInputAvailability, MicrophoneAuthorization> cases[] = {
        {AudioInputAvailability::available, MicrophoneAuthorization::authorized},
        {AudioInputAvailability::noInputDevice, MicrophoneAuthorization::denied},
        {AudioInputAvailability::serverUnreachable, MicrophoneAuthorization::notDetermined},
    };
    for (const auto& [availability, expected] : cases) {
        Microphone microphone;
        microphone.devices->setInputAvailability(availability);
        EXPECT_EQ(microphone.permission.status(), expected);
    }
}

TEST(MicrophonePermissionTest, ARequestHoldsTheMicrophoneOpenForItsHoldThenCloses) {
    Microphone microphone;
    const Clock::TimePoint asked = microphone.clock->now();
    auto answer = std::async(std::launch::async, [&] { return microphone.permission.request(); });
    microphone.clock->manual.awaitWaiters(1);
    EXPECT_TRUE(microphone.devices->microphoneRunning());
    // It sleeps until the hold ends, and only then: no earlier wake could close the microphone.
    EXPECT_EQ(microphone.clock->deadlines(),
              std::vector<Clock::TimePoint>{asked + MicrophonePermission::holdLength});
    microphone.clock->manual.advance(MicrophonePermission::holdLength);
    EXPECT_TRUE(answer.get());
    EXPECT_FALSE(microphone.devices->microphoneRunning());
    EXPECT_EQ(microphone.devices->microphoneStarts(), 1);
}

TEST(MicrophonePermissionTest, ADeviceThatDoesNotOpenRefusesAtOnce) {
    Microphone noFormat;
    noFormat.devices->failMicrophoneFormat(AudioDeviceError(AudioDeviceError::Case::noDevice, 5, "none"));
    EXPECT_FALSE(noFormat.permission.request());

    Microphone refused;
    refused.devices->failMicrophoneStart(
        AudioDeviceError(AudioDeviceError::Case::accessDenied, 1, "refused"));
    EXPECT_FALSE(refused.permission.request());
    EXPECT_TRUE(refused.clock->deadlines().empty());
}

} // namespace
} // namespace kelvor::testing
