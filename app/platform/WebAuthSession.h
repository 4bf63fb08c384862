#pragma once

#include "util/Error.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <optional>

namespace kelvor::app {

// Why a browser sign-in ended without a callback: called off, or no answer
// within the time-out.
class WebAuthSessionError : public Error {
public:
    enum class Case { canceledLogin = 1, timedOut };
    explicit WebAuthSessionError(Case which);
    [[nodiscard]] Case which() const noexcept { return which_; }

private:
    Case which_;
};

// A sign-in in the user's default browser that returns to the application
// through its own URL scheme. start() opens the page; the attempt ends once,
// with the first callback URL of the scheme that reaches the process
// (deliverCallback, fed by the single-instance socket), with cancel()
// (canceledLogin), or with timedOut when no answer came within the time-out.
// An opener that fails only later (the browser launcher's exit status) is
// reported to `onOpenFailed` and leaves the attempt pending: the user may
// still open the page by hand. Only one attempt is pending at a time:
// starting another cancels the earlier one. Main thread only.
class WebAuthSession final : public QObject {
    Q_OBJECT

public:
    using Completion = std::function<void(std::optional<QUrl> callback, std::optional<WebAuthSessionError>)>;
    // Runs at most once, on the main thread, when the opener finds out later
    // that the page did not open.
    using OpenFailed = std::function<void()>;
    // Shows the page to the user; false when it could not be opened at all.
    using Opener = std::function<bool(const QUrl& page, OpenFailed failed)>;

    static constexpr std::chrono::milliseconds defaultTimeout = std::chrono::minutes(10);
    // Longer callback URLs are refused.
    static constexpr qsizetype maxCallbackBytes = 4096;

    WebAuthSession(QUrl page, QString callbackScheme, Completion completion, QObject* parent = nullptr);
    ~WebAuthSession() override;

    void setOpener(Opener opener) { opener_ = std::move(opener); }
    void setTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
    void setOnOpenFailed(std::function<void()> onOpenFailed) { onOpenFailed_ = std::move(onOpenFailed); }

    // Opens the page; false (and nothing pending) when it could not be opened.
    bool start();
    // Ends a pending attempt as canceledLogin.
    void cancel();

    // Hands a URL that reached the application to the pending attempt; true
    // when one took it. Refused: no attempt pending, another scheme, too long.
    static bool deliverCallback(const QUrl& url);

    // The default opener: registers the scheme's handler, then runs xdg-open
    // and reports a failing exit status (no browser, say) to `failed`.
    static bool openInBrowser(const QUrl& page, const OpenFailed& failed);

private:
    void finish(std::optional<QUrl> callback, std::optional<WebAuthSessionError> error);

    QUrl page_;
    QString callbackScheme_;
    Completion completion_;
    Opener opener_ = &WebAuthSession::openInBrowser;
    std::function<void()> onOpenFailed_;
    std::chrono::milliseconds timeout_ = defaultTimeout;
    QTimer timer_;
    bool pending_ = false;
};

// Writes the user's desktop entry for Kelvor with the "kelvor" URL scheme as
// a handled type and makes it the scheme's default handler (xdg-mime). Runs
// its commands without waiting; false when the entry could not be written.
bool registerURLSchemeHandler(const QString& executable);

// True for a URL of the application's callback scheme short enough to take.
[[nodiscard]] bool isCallbackURL(const QString& text, const QString& scheme = QStringLiteral("kelvor"));

} // namespace kelvor::app
