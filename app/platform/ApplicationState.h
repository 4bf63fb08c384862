#pragma once

#include <QObject>

namespace kelvor::app {

// Whether the application is the active one, following
// QGuiApplication::applicationStateChanged: becameActive and resignedActive
// fire on each change between active and any other state. Main thread only.
class ApplicationState : public QObject {
    Q_OBJECT

public:
    // Follows the running application when `followApplication` (tests report states themselves).
    explicit ApplicationState(QObject* parent = nullptr, bool followApplication = true);

    [[nodiscard]] bool isActive() const noexcept { return active_; }
    // A new state of the application.
    void report(Qt::ApplicationState state);

signals:
    void becameActive();
    void resignedActive();

private:
    bool active_ = false;
};

} // namespace kelvor::app
