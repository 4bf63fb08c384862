#include "platform/ApplicationState.h"

#include <QGuiApplication>
#include <QWindow>

namespace kelvor::app {

ApplicationState::ApplicationState(QObject* parent, bool followApplication) : QObject(parent) {
    if (followApplication && qGuiApp != nullptr) {
        active_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &ApplicationState::report);
        // A floating panel taking the focus leaves the application inactive.
        connect(qGuiApp, &QGuiApplication::focusWindowChanged, this,
                [this] { report(QGuiApplication::applicationState()); });
    }
}

bool ApplicationState::isFloatingPanel(const QWindow* window) {
    return window != nullptr && window->property(floatingPanelProperty).toBool();
}

void ApplicationState::report(Qt::ApplicationState state) {
    const bool active = state == Qt::ApplicationActive &&
                        !(qGuiApp != nullptr && isFloatingPanel(QGuiApplication::focusWindow()));
    if (active == active_) {
        return;
    }
    active_ = active;
    if (active) {
        emit becameActive();
    } else {
        emit resignedActive();
    }
}

} // namespace kelvor::app
