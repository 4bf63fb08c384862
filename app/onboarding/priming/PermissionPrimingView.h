#pragma once

#include "onboarding/OnboardingServices.h"
#include "onboarding/priming/PermissionStatus.h"

#include <QWidget>
#include <functional>

namespace kelvor::app {

class KelvorPrimaryButton;
class PrimingRow;

// The onboarding step that asks for the two audio permissions meeting
// recording needs: the microphone (the user's voice) and system audio (the
// other participants). Each row shows Allow, Allow with a spinner while its
// request runs, Open Settings (refused) or Granted. Both statuses are read,
// off the main thread, when the screen is shown; the microphone's request
// answers granted or refused, and the system-audio request reads both
// statuses again (a granted answer wins over that read). The two rows are
// independent. Continue always moves on. Main thread only.
class PermissionPrimingView final : public QWidget {
    Q_OBJECT

public:
    PermissionPrimingView(OnboardingServices services, std::function<void()> onContinue,
                          QWidget* parent = nullptr);

    [[nodiscard]] PermissionStatus micStatus() const { return micStatus_; }
    [[nodiscard]] PermissionStatus systemAudioStatus() const { return systemAudioStatus_; }
    [[nodiscard]] bool isRequestingMic() const { return isRequestingMic_; }
    [[nodiscard]] bool isRequestingSystemAudio() const { return isRequestingSystemAudio_; }
    PrimingRow& microphoneRow() const { return *microphoneRow_; }
    PrimingRow& systemAudioRow() const { return *systemAudioRow_; }
    KelvorPrimaryButton& continueButton() const { return *continue_; }

    // Reads both statuses off the main thread and shows them when they arrive.
    void refreshStatuses();
    void startMicrophoneRequest();
    void startSystemAudioRequest();

signals:
    // Both statuses of a refresh have been shown (tests wait for it).
    void statusesRefreshed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Statuses {
        PermissionStatus microphone;
        PermissionStatus systemAudio;
    };
    static Statuses readStatuses(const std::shared_ptr<const MicrophonePermission>& microphone,
                                 const std::shared_ptr<const SystemAudioRecordingPermission>& systemAudio);
    void showStatuses(const Statuses& statuses);
    void showRows();

    OnboardingServices services_;
    PermissionStatus micStatus_ = PermissionStatus::unknown;
    PermissionStatus systemAudioStatus_ = PermissionStatus::unknown;
    bool isRequestingMic_ = false;
    bool isRequestingSystemAudio_ = false;
    PrimingRow* microphoneRow_;
    PrimingRow* systemAudioRow_;
    KelvorPrimaryButton* continue_;
};

} // namespace kelvor::app
