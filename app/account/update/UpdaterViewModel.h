#pragma once

#include "account/update/Appcast.h"
#include "platform/http/HttpClient.h"

#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

class QAction;

namespace kelvor::app {

// The update check. It reads an appcast feed (KELVOR_UPDATE_FEED_URL, else
// the address built in; HTTPS, or HTTP on loopback) and tells the user
// whether a newer version exists, offering its page in the browser; nothing
// is downloaded or run. `canCheckForUpdates` is false until the updater has
// started (never, without a feed) and while a check runs. Main thread only;
// the feed is fetched on the pool.
class UpdaterViewModel final : public QObject {
    Q_OBJECT

public:
    struct Dependencies {
        // Empty: from the environment, else built in.
        std::optional<std::string> feedURL;
        std::shared_ptr<HttpClient> http;
        // Absent: this build's version and build number.
        std::optional<InstalledVersion> installedVersion;
        // Opens a release page; empty: the desktop's browser.
        std::function<void(const QString& url)> openPage;
        QThreadPool* pool = nullptr;
    };

    explicit UpdaterViewModel(Dependencies dependencies, QObject* parent = nullptr);
    ~UpdaterViewModel() override;

    [[nodiscard]] bool canCheckForUpdates() const { return canCheckForUpdates_; }
    // Fetches the feed and shows the answer in a dialog.
    void checkForUpdates();
    // The dialog of the last check while it is open.
    [[nodiscard]] QMessageBox* dialog() const { return dialog_; }
    [[nodiscard]] const InstalledVersion& installedVersion() const { return installed_; }

    // "Check for Updates…", enabled while a check can start.
    void bind(QAction& command);

signals:
    void canCheckForUpdatesChanged(bool canCheck);

private:
    void setCanCheck(bool canCheck);
    void show(const std::optional<AppcastItem>& update, bool failed);

    std::string feedURL_;
    std::shared_ptr<HttpClient> http_;
    InstalledVersion installed_;
    std::function<void(const QString&)> openPage_;
    QThreadPool& pool_;
    std::stop_source stop_;
    bool started_ = false;
    bool canCheckForUpdates_ = false;
    QPointer<QMessageBox> dialog_;
};

} // namespace kelvor::app
