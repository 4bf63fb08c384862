#include "onboarding/OnboardingTicker.h"

#include "coordinator/BackendCall.h"

#include <QPointer>

namespace kelvor::app {

OnboardingTicker::OnboardingTicker(std::shared_ptr<TimerQueue> timers, Clock::Duration interval,
                                   std::function<void()> onTick, QObject* parent)
    : QObject(parent), timers_(std::move(timers)), interval_(interval), onTick_(std::move(onTick)) {}

OnboardingTicker::~OnboardingTicker() {
    stop();
}

void OnboardingTicker::start() {
    if (timer_) {
        return;
    }
    const QPointer<QObject> guard(this);
    // The queue's thread only hands the tick over; the guard is read on the main thread.
    timer_ = timers_->scheduleRepeating(interval_, [guard, this] {
        BackendCall::post(guard, [this] {
            if (timer_ && onTick_) {
                onTick_();
            }
        });
    });
}

void OnboardingTicker::stop() {
    if (timer_) {
        timers_->cancel(*timer_);
        timer_.reset();
    }
}

} // namespace kelvor::app
