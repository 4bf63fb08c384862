#include "design/SharedTicker.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

namespace kelvor::app {

// Subscribes its widget while it is visible; a child of the widget, so it
// goes with it (and unsubscribes then).
class TickerSubscription final : public QObject {
public:
    TickerSubscription(SharedTicker& ticker, QWidget& widget, std::function<void()> onTick)
        : QObject(&widget), ticker_(ticker), widget_(widget) {
        widget.installEventFilter(this);
        if (!onTick) {
            onTick = [this] { widget_.update(); };
        }
        connect(&ticker, &SharedTicker::tick, this, std::move(onTick));
        setActive(widget.isVisible());
    }
    ~TickerSubscription() override { setActive(false); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &widget_) {
            if (event->type() == QEvent::Show) {
                setActive(true);
            } else if (event->type() == QEvent::Hide) {
                setActive(false);
            }
        }
        return false;
    }

private:
    void setActive(bool active) {
        if (active == active_) {
            return;
        }
        active_ = active;
        active ? ticker_.subscribe() : ticker_.unsubscribe();
    }

    SharedTicker& ticker_;
    QWidget& widget_;
    bool active_ = false;
};

SharedTicker::SharedTicker(std::chrono::milliseconds interval) : QObject(QCoreApplication::instance()) {
    timer_.setInterval(interval);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &SharedTicker::tick);
}

SharedTicker& SharedTicker::frames() {
    static SharedTicker* ticker = new SharedTicker(std::chrono::milliseconds(33));
    return *ticker;
}

SharedTicker& SharedTicker::seconds() {
    static SharedTicker* ticker = new SharedTicker(std::chrono::milliseconds(1000));
    return *ticker;
}

void SharedTicker::followWhileVisible(QWidget& widget, std::function<void()> onTick) {
    new TickerSubscription(*this, widget, std::move(onTick));
}

void SharedTicker::subscribe() {
    if (subscribers_++ == 0) {
        timer_.start();
    }
}

void SharedTicker::unsubscribe() {
    if (--subscribers_ == 0) {
        timer_.stop();
    }
}

} // namespace kelvor::app
