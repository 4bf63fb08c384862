#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <functional>

namespace kelvor::app {

// In-process notifications by name, with a user-info dictionary, delivered
// synchronously to every observer in the order they registered. Main thread only.
class NotificationCenter : public QObject {
    Q_OBJECT

public:
    static inline const QString openSettings = QStringLiteral("kelvorOpenSettings");
    static inline const QString openMeetingNotes = QStringLiteral("kelvorOpenMeetingNotes");
    static inline const QString meetingSessionUpdated = QStringLiteral("kelvorMeetingSessionUpdated");

    explicit NotificationCenter(QObject* parent = nullptr) : QObject(parent) {}

    // The application's one centre (created on first use, lives until exit).
    static NotificationCenter& defaultCenter();

    void post(const QString& name, const QVariantMap& userInfo = {});
    // Calls `handler` for each notification of `name` while `context` lives.
    QMetaObject::Connection observe(const QString& name, QObject* context,
                                    std::function<void(const QVariantMap&)> handler);

signals:
    void posted(const QString& name, const QVariantMap& userInfo);
};

} // namespace kelvor::app
