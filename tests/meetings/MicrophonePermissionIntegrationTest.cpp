// Runs under tests/meetings/wrapper.sh: a private PulseAudio daemon whose
#include "support/TestHelpers.h"
// default source "microphone" is a remap of the null sink "room"'s monitor.
#include "meetings/capture/MicrophonePermission.h"
#include "platform/audio/linux/PulseAudioDevices.h"
#include "support/ScopedEnvironment.h"

#include <cstdlib>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

MicrophonePermission realMicrophone() {
    return MicrophonePermission(std::make_shared<PulseAudioDevices>(), Clock::steady());
}

TEST(MicrophonePermissionIntegrationTest, AServerWithAnInputGrantsTheMicrophone) {
    const MicrophonePermission microphone = realMicrophone();
    EXPECT_EQ(microphone.status(), MicrophoneAuthorization::authorized);
    EXPECT_TRUE(microphone.request());
}

TEST(MicrophonePermissionIntegrationTest, OnlyTheMonitorsOfOutputsLeftMeansDenied) {
    runOrFail("pactl unload-module module-remap-source");
    const MicrophonePermission microphone = realMicrophone();
    EXPECT_EQ(microphone.status(), MicrophoneAuthorization::denied);
    runOrFail(
        "pactl load-module module-remap-source source_name=microphone master=room.monitor >/dev/null && "
        "pactl set-default-source microphone");
    EXPECT_EQ(microphone.status(), MicrophoneAuthorization::authorized);
}

TEST(MicrophonePermissionIntegrationTest, NoServerLeavesItUnknown) {
    const ScopedEnvironment noServer("PULSE_SERVER", std::string("unix:/nonexistent/kelvor-no-pulse"));
    const MicrophonePermission microphone = realMicrophone();
    EXPECT_EQ(microphone.status(), MicrophoneAuthorization::notDetermined);
    EXPECT_FALSE(microphone.request());
}

} // namespace
} // namespace kelvor::testing
