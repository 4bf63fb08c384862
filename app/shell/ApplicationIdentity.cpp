#include "shell/ApplicationIdentity.h"

#include <QGuiApplication>

namespace kelvor::app {

void applyApplicationIdentity() {
    QGuiApplication::setApplicationName(QStringLiteral("Kelvor"));
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Kelvor"));
    QGuiApplication::setOrganizationName(QStringLiteral("Kelvor"));
    QGuiApplication::setDesktopFileName(QStringLiteral("kelvor"));
}

} // namespace kelvor::app
