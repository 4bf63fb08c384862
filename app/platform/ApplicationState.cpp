#include "platform/ApplicationState.h"

#include <QGuiApplication>

namespace kelvor::app {

ApplicationState::ApplicationState(QObject* parent, bool followApplication) : QObject(parent) {
    if (followApplication && qGuiApp != nullptr) {
        active_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
        connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, &ApplicationState::report);
    }
}

void ApplicationState::report(Qt::ApplicationState state) {
    const bool active = state == Qt::ApplicationActive;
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
