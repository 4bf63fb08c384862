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

WebAuthSessionError::WebAuthSessionError(Case which)
    : Error(which == Case::timedOut ? "The sign-in timed out." : "The sign-in was cancelled."),
      which_(which) {}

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
            [this] { finish(std::nullopt, WebAuthSessionError(WebAuthSessionError::Case::timedOut)); });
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
    const auto failed = [self = QPointer<WebAuthSession>(this)] {
        if (self && self->pending_ && self->onOpenFailed_) {
            self->onOpenFailed_();
        }
    };
    if (!opener_ || !opener_(page_, failed)) {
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

bool WebAuthSession::openInBrowser(const QUrl& page, const OpenFailed& failed) {
    registerURLSchemeHandler(QCoreApplication::applicationFilePath());
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty()) {
        Log::category("auth")->error("xdg-open not found");
        return false;
    }
    // Watched to its exit status: xdg-open with no browser to run exits 3.
    // It may run as long as the browser it starts, so it belongs to the
    // application, not to the attempt.
    auto* process = new QProcess(QCoreApplication::instance());
    process->setProgram(opener);
    process->setArguments({QString::fromUtf8(page.toEncoded())});
    process->setStandardInputFile(QProcess::nullDevice());
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    const auto report = [process, failed](const char* what, int status) {
        Log::category("auth")->error("xdg-open failed: {} {}", what, status);
        process->deleteLater();
        if (failed) {
            failed();
        }
    };
    QObject::connect(process, &QProcess::finished, process,
                     [process, report](int code, QProcess::ExitStatus status) {
                         if (status == QProcess::NormalExit && code == 0) {
                             process->deleteLater();
                         } else if (status == QProcess::NormalExit) {
                             report("exit status", code);
                         } else {
                             report("crashed, exit status", code);
                         }
                     });
    QObject::connect(process, &QProcess::errorOccurred, process, [report](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart) {
            report("could not start, error", static_cast<int>(error));
        }
    });
    process->start();
    return true;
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
