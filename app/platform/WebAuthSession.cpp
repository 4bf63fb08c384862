#include "platform/WebAuthSession.h"

#include "platform/DesktopEntry.h"
#include "runtime/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

namespace kelvor::app {
namespace {

QPointer<WebAuthSession>& pendingSession() {
    static QPointer<WebAuthSession> pending;
    return pending;
}

} // namespace

WebAuthSessionError::WebAuthSessionError(Case which) : Error("The sign-in was cancelled."), which_(which) {}

bool isCallbackURL(const QString& text, const QString& scheme) {
    if (text.toUtf8().size() >= WebAuthSession::maxCallbackBytes) {
        return false;
    }
    const QUrl url(text, QUrl::StrictMode);
    return url.isValid() && url.scheme().compare(scheme, Qt::CaseInsensitive) == 0;
}

WebAuthSession::WebAuthSession(QUrl page, QString callbackScheme, Completion completion, QObject* parent)
    : QObject(parent),
      page_(std::move(page)),
      callbackScheme_(std::move(callbackScheme)),
      completion_(std::move(completion)) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this,
            [this] { finish(std::nullopt, WebAuthSessionError(WebAuthSessionError::Case::canceledLogin)); });
}

WebAuthSession::~WebAuthSession() {
    if (pendingSession() == this) {
        pendingSession() = nullptr;
    }
}

bool WebAuthSession::start() {
    if (pending_ || !page_.isValid()) {
        return false;
    }
    if (!opener_ || !opener_(page_)) {
        return false;
    }
    if (WebAuthSession* earlier = pendingSession(); earlier != nullptr && earlier != this) {
        earlier->cancel();
    }
    pending_ = true;
    pendingSession() = this;
    timer_.start(timeout_);
    return true;
}

void WebAuthSession::cancel() {
    if (pending_) {
        finish(std::nullopt, WebAuthSessionError(WebAuthSessionError::Case::canceledLogin));
    }
}

bool WebAuthSession::deliverCallback(const QUrl& url) {
    WebAuthSession* session = pendingSession();
    if (session == nullptr || !session->pending_) {
        return false;
    }
    if (!isCallbackURL(QString::fromUtf8(url.toEncoded()), session->callbackScheme_)) {
        return false;
    }
    session->finish(url, std::nullopt);
    return true;
}

void WebAuthSession::finish(std::optional<QUrl> callback, std::optional<WebAuthSessionError> error) {
    if (!pending_) {
        return;
    }
    pending_ = false;
    timer_.stop();
    if (pendingSession() == this) {
        pendingSession() = nullptr;
    }
    // The completion may drop this object.
    const Completion completion = completion_;
    if (completion) {
        completion(std::move(callback), std::move(error));
    }
}

bool WebAuthSession::openInBrowser(const QUrl& page) {
    registerURLSchemeHandler(QCoreApplication::applicationFilePath());
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        Log::category("auth")->error("xdg-open not found");
        return false;
    }
    return QProcess::startDetached(opener, {QString::fromUtf8(page.toEncoded())});
}

bool registerURLSchemeHandler(const QString& executable) {
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                               .filePath(QStringLiteral("applications"));
    if (!QDir().mkpath(folder)) {
        return false;
    }
    const QString entry = QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=Kelvor\n"
                                         "Comment=Private, on-device assistant\n"
                                         "Exec=%1 %u\n"
                                         "Terminal=false\n"
                                         "NoDisplay=true\n"
                                         "MimeType=x-scheme-handler/kelvor;\n")
                              .arg(quotedExecArgument(executable));
    QSaveFile file(QDir(folder).filePath(QStringLiteral("kelvor.desktop")));
    if (!file.open(QIODevice::WriteOnly) || file.write(entry.toUtf8()) < 0 || !file.commit()) {
        Log::category("auth")->error("desktop entry not written");
        return false;
    }
    const QString mime = QStandardPaths::findExecutable(QStringLiteral("xdg-mime"));
    if (mime.isEmpty()) {
        Log::category("auth")->warn("xdg-mime not found: the kelvor scheme is not registered");
        return true;
    }
    QProcess::startDetached(mime, {QStringLiteral("default"), QStringLiteral("kelvor.desktop"),
                                   QStringLiteral("x-scheme-handler/kelvor")});
    return true;
}

} // namespace kelvor::app
