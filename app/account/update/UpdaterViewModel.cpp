#include "account/update/UpdaterViewModel.h"

#include "account/client/AccountConfiguration.h"
#include "coordinator/BackendCall.h"
#include "platform/ProductInfo.h"
#include "runtime/Log.h"

#include <QAction>
#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>
#include <cstdlib>

#ifndef KELVOR_DEFAULT_UPDATE_FEED_URL
#define KELVOR_DEFAULT_UPDATE_FEED_URL ""
#endif

namespace kelvor::app {
namespace {

std::string configuredFeedURL() {
    const char* value = std::getenv("KELVOR_UPDATE_FEED_URL");
    return value != nullptr && *value != '\0' ? std::string(value)
                                              : std::string(KELVOR_DEFAULT_UPDATE_FEED_URL);
}

InstalledVersion thisBuild() {
    InstalledVersion version{.shortVersion = ProductInfo::shortVersion().toStdString(), .buildNumber = {}};
    if (const auto build = ProductInfo::buildNumber()) {
        version.buildNumber = build->toStdString();
    }
    return version;
}

bool isWebPage(const QString& url) {
    const QUrl page(url, QUrl::StrictMode);
    const QString scheme = page.scheme().toLower();
    return page.isValid() && !page.host().isEmpty() &&
           (scheme == QLatin1String("https") || scheme == QLatin1String("http"));
}

} // namespace

UpdaterViewModel::UpdaterViewModel(Dependencies dependencies, QObject* parent)
    : QObject(parent),
      feedURL_(dependencies.feedURL ? *dependencies.feedURL : configuredFeedURL()),
      http_(dependencies.http ? std::move(dependencies.http) : makeCurlHttpClient()),
      installed_(dependencies.installedVersion ? std::move(*dependencies.installedVersion) : thisBuild()),
      openPage_(std::move(dependencies.openPage)),
      pool_(dependencies.pool != nullptr ? *dependencies.pool : *QThreadPool::globalInstance()) {
    const auto log = Log::category("updater");
    if (feedURL_.empty()) {
        log->info("updater not started: no update feed configured");
        return;
    }
    if (!AccountConfiguration::isAllowedURL(feedURL_)) {
        log->error("updater not started: the update feed is not HTTPS");
        return;
    }
    started_ = true;
    setCanCheck(true);
    log->info("updater started");
}

UpdaterViewModel::~UpdaterViewModel() {
    stop_.request_stop();
}

void UpdaterViewModel::setCanCheck(bool canCheck) {
    if (canCheckForUpdates_ != canCheck) {
        canCheckForUpdates_ = canCheck;
        emit canCheckForUpdatesChanged(canCheck);
    }
}

void UpdaterViewModel::bind(QAction& command) {
    command.setText(QStringLiteral("Check for Updates…"));
    command.setEnabled(canCheckForUpdates_);
    connect(this, &UpdaterViewModel::canCheckForUpdatesChanged, &command, &QAction::setEnabled);
    connect(&command, &QAction::triggered, this, &UpdaterViewModel::checkForUpdates);
}

void UpdaterViewModel::checkForUpdates() {
    if (!started_ || !canCheckForUpdates_) {
        return;
    }
    setCanCheck(false);
    HttpRequest request;
    request.url = feedURL_;
    request.totalTimeout = std::chrono::seconds(60);
    request.maxBodyBytes = std::size_t{4} << 20;
    BackendCall::run(
        this, pool_,
        [http = http_, request, stop = stop_.get_token(),
         installed = installed_]() -> std::optional<AppcastItem> {
            const HttpResponse response = http->get(request, stop);
            if (response.status < 200 || response.status > 299) {
                throw Error("the update feed answered with status " + std::to_string(response.status));
            }
            const auto items = parseAppcast(response.body);
            if (!items) {
                throw Error("the update feed could not be read");
            }
            return newestUpdate(*items, installed);
        },
        Reply<std::optional<AppcastItem>>([this](Outcome<std::optional<AppcastItem>> outcome) {
            setCanCheck(true);
            if (!outcome.ok()) {
                Log::category("updater")->error("update check failed: {}", describeError(outcome.error()));
                show(std::nullopt, true);
                return;
            }
            show(outcome.value(), false);
        }));
}

void UpdaterViewModel::show(const std::optional<AppcastItem>& update, bool failed) {
    if (dialog_ != nullptr) {
        dialog_->close();
    }
    auto* box = new QMessageBox(QApplication::activeWindow());
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(QStringLiteral("Software Update"));
    const QString current = QString::fromStdString(installed_.shortVersion);
    if (failed) {
        box->setIcon(QMessageBox::Warning);
        box->setText(QStringLiteral("Update Error!"));
        box->setInformativeText(
            QStringLiteral("An error occurred in retrieving update information. Please try again later."));
        box->addButton(QMessageBox::Ok);
    } else if (!update) {
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("You're up to date!"));
        box->setInformativeText(QStringLiteral("Kelvor ") + current +
                                QStringLiteral(" is currently the newest version available."));
        box->addButton(QMessageBox::Ok);
    } else {
        box->setIcon(QMessageBox::Information);
        box->setText(QStringLiteral("A new version of Kelvor is available!"));
        box->setInformativeText(QStringLiteral("Kelvor ") + QString::fromStdString(update->displayVersion) +
                                QStringLiteral(" is now available—you have ") + current +
                                QStringLiteral(". Would you like to learn more?"));
        const QString page = QString::fromStdString(update->pageURL);
        if (isWebPage(page)) {
            auto* learnMore = box->addButton(QStringLiteral("Learn More…"), QMessageBox::AcceptRole);
            connect(learnMore, &QAbstractButton::clicked, this, [this, page] {
                if (openPage_) {
                    openPage_(page);
                } else {
                    QDesktopServices::openUrl(QUrl(page));
                }
            });
        }
        box->addButton(QStringLiteral("Later"), QMessageBox::RejectRole);
    }
    dialog_ = box;
    box->open();
}

} // namespace kelvor::app
