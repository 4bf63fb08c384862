#include "platform/NotificationCenter.h"

namespace kelvor::app {

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* const center = new NotificationCenter(); // lives as long as the process
    return *center;
}

void NotificationCenter::post(const QString& name, const QVariantMap& userInfo) {
    emit posted(name, userInfo);
}

QMetaObject::Connection NotificationCenter::observe(const QString& name, QObject* context,
                                                    std::function<void(const QVariantMap&)> handler) {
    return connect(this, &NotificationCenter::posted, context,
                   [name, handler = std::move(handler)](const QString& posted, const QVariantMap& userInfo) {
                       if (posted == name) {
                           handler(userInfo);
                       }
                   });
}

} // namespace kelvor::app
