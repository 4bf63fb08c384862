#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <functional>

class QWidget;

namespace kelvor::app {

// One timer shared by every view that redraws on the clock (pulsing dots,
// activity bars, running clocks), so views in step stay in step and a screen
// full of them wakes once per tick. The timer runs only while some widget is
// subscribed; widgets subscribe while shown (`followWhileVisible`). Main
// thread only.
class SharedTicker final : public QObject {
    Q_OBJECT

public:
    // About 30 ticks a second, for animations.
    static SharedTicker& frames();
    // Once a second, for clocks.
    static SharedTicker& seconds();

    [[nodiscard]] bool isRunning() const { return timer_.isActive(); }

    // Calls `onTick` (by default the widget's update()) on every tick while
    // the widget is visible. The subscription ends with the widget.
    void followWhileVisible(QWidget& widget, std::function<void()> onTick = {});

signals:
    void tick();

private:
    explicit SharedTicker(std::chrono::milliseconds interval);
    void subscribe();
    void unsubscribe();

    QTimer timer_;
    int subscribers_ = 0;

    friend class TickerSubscription;
};

} // namespace kelvor::app
