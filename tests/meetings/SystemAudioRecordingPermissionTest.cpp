#include "meetings/capture/SystemAudioRecordingPermission.h"

#include "meetings/capture/MeetingCaptureError.h"
#include "support/LogCapture.h"

#include <gtest/gtest.h>
#include <thread>

namespace kelvor::testing {
namespace {

using Authorization = SystemAudioRecordingAuthorization;

TEST(SystemAudioRecordingPermissionTest, WithoutAPrivacyServiceTheGatePasses) {
    const SystemAudioRecordingPermission& permission = SystemAudioRecordingPermission::platform();
    EXPECT_EQ(permission.status(), Authorization::unavailable);
    EXPECT_FALSE(permission.request());
    EXPECT_NO_THROW(permission.ensureSystemAudioPermission());
}

TEST(SystemAudioRecordingPermissionTest, ThePreflightDecidesWhetherToAsk) {
    struct Case {
        int preflight;
        bool grant;
        Authorization status;
        bool passes;
        int prompts;
    };
    const std::vector<Case> cases = {
        {0, false, Authorization::authorized, true, 0},    {1, true, Authorization::denied, false, 0},
        {2, true, Authorization::notDetermined, true, 1},  {2, false, Authorization::notDetermined, false, 1},
        {-7, true, Authorization::notDetermined, true, 1},
    };
    for (const Case& c : cases) {
        int prompts = 0;
        const SystemAudioRecordingPermission permission(SystemAudioRecordingPermission::Functions{
            [&] { return c.preflight; },
            [&](const std::function<void(bool)>& done) {
                ++prompts;
                std::thread([done, grant = c.grant] { done(grant); }).join();
            }});
        EXPECT_EQ(permission.status(), c.status) << c.preflight;
        if (c.passes) {
            EXPECT_NO_THROW(permission.ensureSystemAudioPermission()) << c.preflight;
        } else {
            EXPECT_THROW(
                {
                    try {
                        permission.ensureSystemAudioPermission();
                    } catch (const MeetingCaptureError& error) {
                        EXPECT_EQ(error, MeetingCaptureError::systemAudioPermissionDenied());
                        throw;
                    }
                },
                MeetingCaptureError)
                << c.preflight;
        }
        EXPECT_EQ(prompts, c.prompts) << c.preflight;
    }
}

TEST(SystemAudioRecordingPermissionTest, OnlyTheFirstAnswerCounts) {
    const LogCapture logs;
    const SystemAudioRecordingPermission permission(
        SystemAudioRecordingPermission::Functions{[] { return 2; },
                                                  [](const std::function<void(bool)>& done) {
                                                      done(true);
                                                      done(false);
                                                  }});
    EXPECT_TRUE(permission.request());
    EXPECT_EQ(logs.messages("meetings.system_audio_permission", spdlog::level::err),
              std::vector<std::string>{"system audio permission request replied more than once, ignoring"});
}

} // namespace
} // namespace kelvor::testing
