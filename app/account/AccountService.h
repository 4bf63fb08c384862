#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

namespace kelvor::app {

// The account service as the shell sees it: whether a session exists, its
// access token, the account's name, sign-out and the consent record. Every
// change of the session is reported through the session-change callback with
// true when a session exists. Main thread only.
class AccountService : public QObject {
    Q_OBJECT

public:
    using SessionChange = std::function<void(bool hasSession)>;

    using QObject::QObject;

    [[nodiscard]] virtual bool hasSession() const = 0;
    // A sign-in or an account request is running (the sign-in button waits).
    [[nodiscard]] virtual bool isWorking() const { return false; }
    // The last failure to show to the user; plain text.
    [[nodiscard]] virtual std::optional<QString> errorMessage() const { return std::nullopt; }
    // The current session's access token; nullopt without a session.
    [[nodiscard]] virtual std::optional<QString> accessToken() const = 0;
    // The part of the e-mail address before its first "@", first character
    // upper-cased; nullopt without a session or an e-mail address.
    [[nodiscard]] virtual std::optional<QString> displayName() const = 0;
    // The current session's e-mail address; nullopt without a session or address.
    [[nodiscard]] virtual std::optional<QString> email() const { return std::nullopt; }
    // Starts the sign-in; a session report follows when it succeeds.
    virtual void beginSignIn() = 0;
    // A sign-in is running that the user may still call off: the browser is
    // open or its answer is being checked.
    [[nodiscard]] virtual bool canCancelSignIn() const { return false; }
    // Calls the running sign-in off: no session and no message follow.
    virtual void cancelSignIn() {}
    // Whether the stored session is still unknown because the keyring did not
    // answer in time or its read failed (errorMessage() says so);
    // retrySessionRead() asks again.
    [[nodiscard]] virtual bool canRetrySessionRead() const { return false; }
    virtual void retrySessionRead() {}
    // Ends the session; the session report follows. A failure is only logged.
    virtual void signOut() = 0;
    // Deletes the account on the service; `done` gets true once it was deleted
    // (and the session signed out), false when the service refused or can't
    // be reached (the reason then in errorMessage()). An account service
    // that can't delete accounts answers false.
    virtual void deleteAccount(std::function<void(bool deleted)> done) {
        if (done) {
            done(false);
        }
    }
    // Records the user's acceptance of the legal terms; never fails to the caller.
    virtual void recordLegalConsent(const QString& version, const QString& accessToken) = 0;

    void setOnSessionChange(SessionChange callback) { onSessionChange_ = std::move(callback); }

signals:
    // isWorking() or errorMessage() changed.
    void stateChanged();

protected:
    void reportSessionChange(bool hasSession) const {
        if (onSessionChange_) {
            onSessionChange_(hasSession);
        }
    }

private:
    SessionChange onSessionChange_;
};

} // namespace kelvor::app
