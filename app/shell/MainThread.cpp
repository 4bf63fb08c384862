#include "shell/MainThread.h"

#include <QCoreApplication>

namespace kelvor::app {

void postToMainThread(std::function<void()> work) {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    }
}

} // namespace kelvor::app
