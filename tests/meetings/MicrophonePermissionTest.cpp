#include "meetings/capture/MicrophonePermission.h"

#include "platform/audio/fake/FakeAudioDevices.h"

#include <future>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

struct Microphone {
    std::shared_ptr<FakeAudioDevices> devices = std::make_shared<FakeAudioDevices>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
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
    auto answer = std::async(std::launch::async, [&] { return microphone.permission.request(); });
    microphone.clock->awaitWaiters(1);
    EXPECT_TRUE(microphone.devices->microphoneRunning());
    microphone.clock->advance(MicrophonePermission::holdLength - std::chrono::milliseconds(1));
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(20)), std::future_status::timeout);
    microphone.clock->advance(std::chrono::milliseconds(1));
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
    EXPECT_EQ(refused.clock->waiterCount(), 0U);
}

} // namespace
} // namespace kelvor::testing
