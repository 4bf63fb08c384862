#include "onboarding/priming/AccessibilityPrimingView.h"

#include "capture/trust/AccessibilityTrust.h"
#include "coordinator/BackendCoordinator.h"
#include "design/PrimaryButton.h"
#include "onboarding/OnboardingTicker.h"
#include "onboarding/OnboardingWidgets.h"
#include "onboarding/priming/PrimingRow.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QPointer>
#include <QThreadPool>

namespace kelvor::app {

const QString AccessibilityPrimingView::grantedSubtitle =
    QStringLiteral("Lets Kelvor read on-screen text into your memory.");
const QString AccessibilityPrimingView::requestedSubtitle =
    QStringLiteral("Turn on accessibility in your desktop's settings, then return here.");

AccessibilityPrimingView::AccessibilityPrimingView(OnboardingServices services,
                                                   std::function<void()> onContinue, QWidget* parent)
    : QWidget(parent), services_(std::move(services)), isTrusted_(services_.backend.accessibilityTrusted()) {
    auto* page = new QVBoxLayout(this);
    page->setContentsMargins(40, 40, 40, 40);
    page->setSpacing(28);
    page->addStretch(1);
    addPrimingHeader(
        *page, QStringLiteral("rectangle.and.text.magnifyingglass"),
        QStringLiteral("Let Kelvor build your memory"),
        QStringLiteral("Kelvor reads on-screen text through the desktop's accessibility service to "
                       "quietly build your memory. Everything stays **on your computer**, and you "
                       "can pause it anytime."));
    row_ = new PrimingRow(QStringLiteral("accessibility"), QStringLiteral("Accessibility"), grantedSubtitle,
                          this);
    page->addWidget(row_, 0, Qt::AlignHCenter);
    continue_ = addPrimingFooter(
        *page, QStringLiteral("You can change this anytime in Kelvor's Settings \u203A Privacy."));
    page->addStretch(1);

    connect(row_, &PrimingRow::allowClicked, this, &AccessibilityPrimingView::requestAccess);
    connect(row_, &PrimingRow::openSettingsClicked, this,
            [this] { services_.openSettings(DesktopSettingsPane::accessibility); });
    connect(continue_, &QAbstractButton::clicked, this,
            [onContinue = std::move(onContinue)] { onContinue(); });
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible()) {
            refreshTrust();
        }
    });
    poll_ = new OnboardingTicker(
        services_.backend.timers(), std::chrono::seconds(1), [this] { refreshTrust(); }, this);
    showState();
}

AccessibilityPrimingView::~AccessibilityPrimingView() = default;

void AccessibilityPrimingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshTrust();
    poll_->start();
}

void AccessibilityPrimingView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    poll_->stop();
}

void AccessibilityPrimingView::refreshTrust() {
    const std::shared_ptr<AccessibilityAPI> api = services_.backend.accessibilityAPI();
    const QPointer<QObject> guard(this);
    services_.pool->start([api, guard, this] {
        const bool trusted = AccessibilityTrust::isTrusted(*api);
        BackendCall::post(guard, [this, trusted] { setTrusted(trusted); });
    });
}

void AccessibilityPrimingView::requestAccess() {
    hasRequested_ = true;
    showState();
    services_.backend.requestAccessibilityPermission(
        [self = QPointer<AccessibilityPrimingView>(this)](bool trusted) {
            if (!self) {
                return;
            }
            self->setTrusted(trusted);
            if (!trusted) {
                self->services_.openSettings(DesktopSettingsPane::accessibility);
            }
        });
}

void AccessibilityPrimingView::setTrusted(bool trusted) {
    if (trusted == isTrusted_) {
        return;
    }
    isTrusted_ = trusted;
    showState();
}

void AccessibilityPrimingView::showState() {
    if (isTrusted_) {
        row_->setSubtitle(grantedSubtitle);
        row_->setControl(PrimingRow::Control::granted);
    } else if (hasRequested_) {
        row_->setSubtitle(requestedSubtitle);
        row_->setControl(PrimingRow::Control::openSettings);
    } else {
        row_->setSubtitle(grantedSubtitle);
        row_->setControl(PrimingRow::Control::allow);
    }
}

} // namespace kelvor::app
