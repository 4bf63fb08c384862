#include "onboarding/priming/PermissionPrimingView.h"

#include "coordinator/BackendCall.h"
#include "design/PrimaryButton.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/priming/PrimingRow.h"

#include <QBoxLayout>
#include <QPointer>
#include <QThreadPool>

namespace kelvor::app {

namespace {

PrimingRow::Control controlOf(PermissionStatus status) {
    switch (status) {
    case PermissionStatus::granted:
        return PrimingRow::Control::granted;
    case PermissionStatus::denied:
        return PrimingRow::Control::openSettings;
    case PermissionStatus::unknown:
        break;
    }
    return PrimingRow::Control::allow;
}

} // namespace

PermissionPrimingView::PermissionPrimingView(OnboardingServices services, std::function<void()> onContinue,
                                             QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(40, 40, 40, 40);
    page->setSpacing(28);
    page->addStretch(1);
    addPrimingHeader(
        *page, QStringLiteral("waveform.badge.mic"), QStringLiteral("Let Kelvor hear your meetings"),
        QStringLiteral("To transcribe and summarize your calls, Kelvor needs to capture both sides "
                       "of the conversation. Everything is processed **on your computer**, so audio "
                       "never leaves your device."));
    auto* rows = new QVBoxLayout();
    rows->setSpacing(12);
    microphoneRow_ = new PrimingRow(QStringLiteral("mic.fill"), QStringLiteral("Microphone"),
                                    QStringLiteral("Captures your voice during a meeting."), this);
    systemAudioRow_ = new PrimingRow(QStringLiteral("speaker.wave.2.fill"), QStringLiteral("Audio Recording"),
                                     QStringLiteral("Captures the other participants' audio."), this);
    rows->addWidget(microphoneRow_, 0, Qt::AlignHCenter);
    rows->addWidget(systemAudioRow_, 0, Qt::AlignHCenter);
    page->addLayout(rows);
    continue_ = addPrimingFooter(
        *page, QStringLiteral("You can change these anytime in your desktop's sound settings."));
    page->addStretch(1);

    connect(microphoneRow_, &PrimingRow::allowClicked, this, &PermissionPrimingView::startMicrophoneRequest);
    connect(systemAudioRow_, &PrimingRow::allowClicked, this,
            &PermissionPrimingView::startSystemAudioRequest);
    for (PrimingRow* row : {microphoneRow_, systemAudioRow_}) {
        connect(row, &PrimingRow::openSettingsClicked, this,
                [this] { services_.openSettings(DesktopSettingsPane::sound); });
    }
    connect(continue_, &QAbstractButton::clicked, this,
            [onContinue = std::move(onContinue)] { onContinue(); });
    showRows();
}

void PermissionPrimingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshStatuses();
}

PermissionPrimingView::Statuses PermissionPrimingView::readStatuses(
    const std::shared_ptr<const MicrophonePermission>& microphone,
    const std::shared_ptr<const SystemAudioRecordingPermission>& systemAudio) {
    return {permissionStatus(microphone->status()), permissionStatus(systemAudio->status())};
}

void PermissionPrimingView::refreshStatuses() {
    const QPointer<QObject> guard(this);
    // The work holds the permissions, never the view, which may be gone when it runs.
    services_.pool->start(
        [guard, this, microphone = services_.microphone, systemAudio = services_.systemAudio] {
            const Statuses statuses = readStatuses(microphone, systemAudio);
            BackendCall::post(guard, [this, statuses] {
                showStatuses(statuses);
                emit statusesRefreshed();
            });
        });
}

void PermissionPrimingView::startMicrophoneRequest() {
    if (isRequestingMic_) {
        return;
    }
    isRequestingMic_ = true;
    showRows();
    const std::shared_ptr<const MicrophonePermission> microphone = services_.microphone;
    const QPointer<QObject> guard(this);
    services_.pool->start([microphone, guard, this] {
        const bool granted = microphone->request();
        BackendCall::post(guard, [this, granted] {
            micStatus_ = granted ? PermissionStatus::granted : PermissionStatus::denied;
            isRequestingMic_ = false;
            showRows();
        });
    });
}

void PermissionPrimingView::startSystemAudioRequest() {
    if (isRequestingSystemAudio_) {
        return;
    }
    isRequestingSystemAudio_ = true;
    showRows();
    const QPointer<QObject> guard(this);
    services_.pool->start(
        [guard, this, microphone = services_.microphone, systemAudio = services_.systemAudio] {
            const bool granted = systemAudio->request();
            const Statuses statuses = readStatuses(microphone, systemAudio);
            BackendCall::post(guard, [this, granted, statuses] {
                showStatuses(statuses);
                if (granted) {
                    systemAudioStatus_ = PermissionStatus::granted;
                }
                isRequestingSystemAudio_ = false;
                showRows();
            });
        });
}

void PermissionPrimingView::showStatuses(const Statuses& statuses) {
    micStatus_ = statuses.microphone;
    systemAudioStatus_ = statuses.systemAudio;
    showRows();
}

void PermissionPrimingView::showRows() {
    microphoneRow_->setControl(controlOf(micStatus_), isRequestingMic_);
    systemAudioRow_->setControl(controlOf(systemAudioStatus_), isRequestingSystemAudio_);
}

} // namespace kelvor::app
