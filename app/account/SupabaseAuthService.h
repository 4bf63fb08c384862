#pragma once

#include "account/AccountService.h"
#include "account/client/AccountClient.h"
#include "account/session/KeychainItemStore.h"
#include "coordinator/BackendCall.h"
#include "platform/WebAuthSession.h"
#include "runtime/Task.h"

#include <QPointer>
#include <QThreadPool>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>

namespace kelvor::app {

// The application's one account object: browser sign-in through the
// "kelvor" URL scheme, the session kept in the desktop keyring (one item,
// service "app.kelvor.auth", account "session"), sign-out, the display name,
// account deletion and the consent record.
//
// Main thread only. Network and keyring work runs on the pool and comes back
// to the main thread; the service's stop source cancels it at destruction.
// Failures land in errorMessage() (plain text for the screen) and the "auth"
// log; tokens, headers and callback URLs are never logged. At creation the
// stored session is read (refreshed first when it has expired): that read is
// the first session report, with or without a session; only a keyring that
// answers "no such item" reports none. It runs on a thread of its own: a
// keyring that has not answered it within `keyringTimeout` ends the wait with
// a message and canRetrySessionRead() (an answer that comes later is still
// taken), and a read that ends in an error (the keyring's, or D-Bus's own
// time-out) logs it and leaves the same, with no report; asking again gives
// an unanswered read up to the process's AbandonedTasks, as does the
// service's end.
class SupabaseAuthService final : public AccountService {
    Q_OBJECT

public:
    static constexpr const char* keychainService = "app.kelvor.auth";
    static constexpr const char* sessionKey = "session";
    static constexpr const char* callbackScheme = "kelvor";

    struct Dependencies {
        AccountConfiguration configuration;
        std::shared_ptr<HttpClient> http;
        std::shared_ptr<SecretStore> secrets;
        // Empty: the default browser.
        WebAuthSession::Opener opener;
        // Unix seconds; empty: the system clock.
        std::function<std::int64_t()> now;
        // Empty: the global pool.
        QThreadPool* pool = nullptr;
        // A browser sign-in unanswered this long ends with a message.
        std::chrono::milliseconds signInTimeout = WebAuthSession::defaultTimeout;
        // The read of the stored session waits this long for the keyring.
        std::chrono::milliseconds keyringTimeout = defaultKeyringTimeout;
    };

    // A keyring answers a read in milliseconds, a few seconds when D-Bus
    // starts it on a loaded machine; D-Bus itself gives a call up after 25 s.
    static constexpr std::chrono::milliseconds defaultKeyringTimeout = std::chrono::seconds(12);

    explicit SupabaseAuthService(Dependencies dependencies, QObject* parent = nullptr);
    ~SupabaseAuthService() override;

    [[nodiscard]] bool isWorking() const override { return isWorking_; }
    [[nodiscard]] std::optional<QString> errorMessage() const override { return errorMessage_; }
    [[nodiscard]] bool hasSession() const override { return session_.has_value(); }
    [[nodiscard]] std::optional<QString> accessToken() const override;
    [[nodiscard]] std::optional<QString> displayName() const override;
    [[nodiscard]] std::optional<QString> email() const override;
    void beginSignIn() override { signIn(); }
    [[nodiscard]] bool canCancelSignIn() const override;
    void cancelSignIn() override;
    [[nodiscard]] bool canRetrySessionRead() const override { return awaitingRetry_; }
    void retrySessionRead() override;
    void signOut() override { signOut({}); }
    void recordLegalConsent(const QString& version, const QString& accessToken) override;

    // Opens the sign-in page; the outcome comes through isWorking,
    // errorMessage and the session report. When the browser cannot be
    // opened, the attempt stops working with a message naming the page's
    // address, and stays answerable until it times out, another starts or it
    // is called off.
    void signIn();
    // Ends the session here and on the service; `done` runs afterwards. The
    // stored session is removed even when the service can't be reached.
    void signOut(std::function<void()> done);
    // Deletes the account on the service; `done` gets true once it was
    // deleted (and the session signed out).
    void deleteAccount(std::function<void(bool deleted)> done) override;

    [[nodiscard]] const std::optional<AuthSession>& currentSession() const { return session_; }
    [[nodiscard]] const std::optional<QString>& pendingState() const { return pendingState_; }
    [[nodiscard]] WebAuthSession* webAuthSession() const { return webAuthSession_; }
    // True until the stored session has been read.
    [[nodiscard]] bool isRestoring() const { return isRestoring_; }

private:
    struct Shared;

    void restore();
    void restored(std::uint64_t attempt, Outcome<std::optional<AuthSession>> outcome);
    void keyringAnswered(std::uint64_t attempt);
    void keyringDidNotAnswer();
    void keyringReadFailed(const std::exception_ptr& error);
    void abandonRestore();
    void completeSignIn(const std::optional<QUrl>& callback, const std::optional<WebAuthSessionError>& error,
                        const QString& state);
    void adoptSession(std::optional<AuthSession> session);
    void browserDidNotOpen(const QUrl& page);
    void dropAttempt();
    void setWorking(bool working);
    void setErrorMessage(std::optional<QString> message);
    template <class Work, class Reply> void run(Work work, Reply reply);

    std::shared_ptr<Shared> shared_;
    QThreadPool& pool_;
    WebAuthSession::Opener opener_;
    std::chrono::milliseconds signInTimeout_;
    std::chrono::milliseconds keyringTimeout_;
    std::optional<AuthSession> session_;
    bool isWorking_ = false;
    bool isRestoring_ = true;
    // The read of the stored session: its thread, which read it is (a later
    // one replaces an unanswered one), whether the keyring has answered it,
    // and whether it missed its time or failed, so that Try Again reads again.
    Task restoreTask_;
    std::uint64_t restoreAttempt_ = 0;
    QTimer keyringTimer_;
    bool keyringHasAnswered_ = false;
    bool awaitingRetry_ = false;
    std::optional<QString> errorMessage_;
    QPointer<WebAuthSession> webAuthSession_;
    std::optional<QString> pendingState_;
    // Set while the answer of a sign-in is being checked; cancelSignIn stops it.
    std::shared_ptr<std::stop_source> verifying_;
};

// The text a user sees for a failure.
[[nodiscard]] QString authErrorMessage(const std::exception_ptr& error);

} // namespace kelvor::app
