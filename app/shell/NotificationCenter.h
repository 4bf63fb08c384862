#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>

namespace kelvor::app {

// The application's in-process notifications ("kelvorOpenSettings",
// "kelvorOpenMeetingNotes", "kelvorMeetingSessionUpdated"): whoever posts
// names the notification, every observer of `posted` sees it at once, in
// connection order. Main thread only.
class NotificationCenter final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* openSettings = "kelvorOpenSettings";
    static constexpr const char* openMeetingNotes = "kelvorOpenMeetingNotes";
    static constexpr const char* meetingSessionUpdated = "kelvorMeetingSessionUpdated";

    // The process's one centre; created on first use, lives until exit.
    static NotificationCenter& defaultCenter();

    void post(const QString& name, const QVariantMap& userInfo = {});

signals:
    void posted(const QString& name, const QVariantMap& userInfo);
};

} // namespace kelvor::app
