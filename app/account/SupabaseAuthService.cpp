#include "account/SupabaseAuthService.h"

#include "account/legal/LegalConsent.h"
#include "coordinator/BackendCall.h"
#include "platform/random/SecureRandom.h"
#include "runtime/Log.h"

#include <QUrlQuery>
#include <chrono>
#include <mutex>

namespace kelvor::app {
namespace {

std::int64_t systemNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

const QString couldNotOpen = QStringLiteral("Couldn't open sign-in. Please try again.");
const QString couldNotVerify = QStringLiteral("Sign-in couldn't be verified. Please try again.");
const QString didNotComplete = QStringLiteral("Sign-in didn't complete. Please try again.");
const QString timedOut = QStringLiteral("Sign-in timed out. Please try again.");

QString browserDidNotOpenMessage(const QUrl& page) {
    return QStringLiteral("Couldn't open your browser. To sign in, open this address in a browser: ") +
           QString::fromUtf8(page.toEncoded());
}

// The first query item named `name` and its decoded value; nullopt without one.
std::optional<QString> firstQueryValue(const QList<QPair<QString, QString>>& items, const QString& name) {
    for (const auto& [key, value] : items) {
        if (key == name) {
            return value;
        }
    }
    return std::nullopt;
}

// A refresh token the service refused: the session is over.
bool isRefusal(const AccountError& error) {
    return error.status() && *error.status() >= 400 && *error.status() < 500;
}

} // namespace

QString authErrorMessage(const std::exception_ptr& error) {
    return QString::fromStdString(describeError(error));
}

// What the worker jobs share with the service: they may outlive it.
struct SupabaseAuthService::Shared {
    Shared(AccountClient accountClient, KeychainAuthStorage sessionStorage,
           std::function<std::int64_t()> clock)
        : client(std::move(accountClient)), storage(std::move(sessionStorage)), now(std::move(clock)) {}

    AccountClient client;
    KeychainAuthStorage storage;
    std::function<std::int64_t()> now;
    std::stop_source stop;
    // Keyring writes of overlapping jobs do not interleave.
    std::mutex storageMutex;
    // Hands a refreshed session to the main thread; set once at creation.
    std::function<void(const AuthSession&)> onRefresh;

    void store(const AuthSession& session) {
        const std::string json = session.toJSON();
        const std::lock_guard lock(storageMutex);
        storage.store(sessionKey, KeychainItemStore::Bytes(json.begin(), json.end()));
    }

    void remove() {
        const std::lock_guard lock(storageMutex);
        storage.remove(sessionKey);
    }

    std::optional<AuthSession> load() {
        std::optional<KeychainItemStore::Bytes> bytes;
        {
            const std::lock_guard lock(storageMutex);
            bytes = storage.retrieve(sessionKey);
        }
        if (!bytes) {
            return std::nullopt;
        }
        return AuthSession::fromJSON(std::string(bytes->begin(), bytes->end()), now());
    }

    // The session with an access token that has not expired: refreshed (and
    // stored) first when needed.
    AuthSession fresh(AuthSession session) {
        if (!session.isExpired(now())) {
            return session;
        }
        AuthSession refreshed = client.refresh(session.refreshToken, stop.get_token());
        store(refreshed);
        onRefresh(refreshed);
        return refreshed;
    }
};

SupabaseAuthService::SupabaseAuthService(Dependencies dependencies, QObject* parent)
    : AccountService(parent),
      pool_(dependencies.pool != nullptr ? *dependencies.pool : *QThreadPool::globalInstance()),
      opener_(std::move(dependencies.opener)),
      signInTimeout_(dependencies.signInTimeout) {
    auto now = dependencies.now ? std::move(dependencies.now) : std::function<std::int64_t()>(&systemNow);
    shared_ = std::make_shared<Shared>(
        AccountClient(std::move(dependencies.configuration), std::move(dependencies.http), now),
        KeychainAuthStorage(KeychainItemStore(std::move(dependencies.secrets), keychainService)), now);
    shared_->onRefresh = [self = QPointer<SupabaseAuthService>(this)](const AuthSession& session) {
        BackendCall::post(self, [self, session] {
            if (self->session_) {
                self->session_ = session;
            }
        });
    };
    restore();
}

SupabaseAuthService::~SupabaseAuthService() {
    shared_->stop.request_stop();
    if (verifying_) {
        verifying_->request_stop();
    }
}

template <class Work, class Reply> void SupabaseAuthService::run(Work work, Reply reply) {
    BackendCall::run(this, pool_, std::move(work), std::move(reply));
}

void SupabaseAuthService::restore() {
    isRestoring_ = true;
    setWorking(true);
    const std::shared_ptr<Shared> shared = shared_;
    run(
        [shared]() -> std::optional<AuthSession> {
            std::optional<AuthSession> stored = shared->load();
            if (!stored) {
                return std::nullopt;
            }
            try {
                return shared->fresh(std::move(*stored));
            } catch (const AccountError& error) {
                if (!isRefusal(error)) {
                    // Offline: keep the session; it is refreshed before use.
                    return stored;
                }
                Log::category("auth")->error("stored session refused, signing out");
                shared->remove();
                return std::nullopt;
            }
        },
        Reply<std::optional<AuthSession>>([this](Outcome<std::optional<AuthSession>> outcome) {
            isRestoring_ = false;
            setWorking(false);
            if (!outcome.ok()) {
                Log::category("auth")->error("stored session could not be read: {}",
                                             describeError(outcome.error()));
                adoptSession(std::nullopt);
                return;
            }
            adoptSession(std::move(outcome.value()));
        }));
}

void SupabaseAuthService::adoptSession(std::optional<AuthSession> session) {
    const bool began = !session_ && session;
    const bool ended = session_ && !session;
    session_ = std::move(session);
    // A message about the session that was (a refused deletion, say) no
    // longer applies once it has ended or another has begun.
    if (began || ended) {
        setErrorMessage(std::nullopt);
    }
    reportSessionChange(session_.has_value());
}

void SupabaseAuthService::setWorking(bool working) {
    if (isWorking_ != working) {
        isWorking_ = working;
        emit stateChanged();
    }
}

void SupabaseAuthService::setErrorMessage(std::optional<QString> message) {
    if (errorMessage_ != message) {
        errorMessage_ = std::move(message);
        emit stateChanged();
    }
}

std::optional<QString> SupabaseAuthService::accessToken() const {
    if (!session_) {
        return std::nullopt;
    }
    return QString::fromStdString(session_->accessToken);
}

std::optional<QString> SupabaseAuthService::email() const {
    if (!session_ || !session_->email || session_->email->empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(*session_->email);
}

std::optional<QString> SupabaseAuthService::displayName() const {
    if (!session_ || !session_->email) {
        return std::nullopt;
    }
    const QStringList pieces =
        QString::fromStdString(*session_->email).split(QLatin1Char('@'), Qt::SkipEmptyParts);
    if (pieces.isEmpty()) {
        return std::nullopt;
    }
    QString name = pieces.front();
    name[0] = name[0].toUpper();
    return name;
}

bool SupabaseAuthService::canCancelSignIn() const {
    return verifying_ != nullptr || (webAuthSession_ != nullptr && isWorking_);
}

void SupabaseAuthService::cancelSignIn() {
    if (verifying_) {
        // The check's answer, should it still come, finds the attempt gone.
        verifying_->request_stop();
        verifying_.reset();
        setWorking(false);
        return;
    }
    if (webAuthSession_ != nullptr && isWorking_) {
        webAuthSession_->cancel();
    }
}

void SupabaseAuthService::dropAttempt() {
    if (webAuthSession_ == nullptr) {
        return;
    }
    WebAuthSession* earlier = webAuthSession_;
    webAuthSession_ = nullptr;
    pendingState_.reset();
    // Its completion finds no attempt of its state and is dropped.
    earlier->cancel();
    earlier->deleteLater();
}

void SupabaseAuthService::browserDidNotOpen(const QUrl& page) {
    // The attempt stays pending: the user may still open the page by hand.
    setWorking(false);
    setErrorMessage(browserDidNotOpenMessage(page));
}

void SupabaseAuthService::signIn() {
    // One working attempt at a time, and not before the stored session is
    // known. One whose browser did not open no longer works: a new one replaces it.
    if (isRestoring_ || verifying_ || (webAuthSession_ != nullptr && isWorking_)) {
        return;
    }
    dropAttempt();
    QString state;
    try {
        state = QString::fromStdString(randomUuid().upperText());
    } catch (const std::exception&) {
        setErrorMessage(couldNotOpen);
        return;
    }
    pendingState_ = state;
    const std::string& pageText = shared_->client.configuration().signInPageURL;
    QUrl page(QString::fromStdString(pageText), QUrl::StrictMode);
    if (pageText.empty() || !page.isValid() || !AccountConfiguration::isAllowedURL(pageText)) {
        if (!pageText.empty()) {
            Log::category("auth")->error("sign-in page address refused: not HTTPS");
        }
        pendingState_.reset();
        setErrorMessage(couldNotOpen);
        return;
    }
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("state"), state);
    page.setQuery(query);

    auto* session = new WebAuthSession(
        page, QLatin1String(callbackScheme),
        [self = QPointer<SupabaseAuthService>(this), state](std::optional<QUrl> callback,
                                                            std::optional<WebAuthSessionError> error) {
            // Handled on a later turn: the session object may be dropped here.
            BackendCall::post(self, [self, callback = std::move(callback), error = std::move(error), state] {
                self->completeSignIn(callback, error, state);
            });
        },
        this);
    if (opener_) {
        session->setOpener(opener_);
    }
    session->setOnOpenFailed([self = QPointer<SupabaseAuthService>(this), page] {
        if (self) {
            self->browserDidNotOpen(page);
        }
    });
    session->setTimeout(signInTimeout_);
    webAuthSession_ = session;
    setErrorMessage(std::nullopt);
    setWorking(true);
    if (!session->start()) {
        webAuthSession_ = nullptr;
        session->deleteLater();
        pendingState_.reset();
        setWorking(false);
        setErrorMessage(couldNotOpen);
    }
}

void SupabaseAuthService::completeSignIn(const std::optional<QUrl>& callback,
                                         const std::optional<WebAuthSessionError>& error,
                                         const QString& state) {
    // The end of an attempt that another replaced.
    if (pendingState_ != state) {
        return;
    }
    const auto finish = [this] {
        if (webAuthSession_ != nullptr) {
            webAuthSession_->deleteLater();
        }
        webAuthSession_ = nullptr;
        pendingState_.reset();
    };
    if (error) {
        setWorking(false);
        if (error->which() == WebAuthSessionError::Case::timedOut) {
            setErrorMessage(timedOut);
        } else if (error->which() != WebAuthSessionError::Case::canceledLogin) {
            setErrorMessage(QString::fromUtf8(error->what()));
        }
        finish();
        return;
    }
    if (!callback) {
        setWorking(false);
        finish();
        return;
    }
    const QUrlQuery query(*callback);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    const std::optional<QString> echoed = firstQueryValue(items, QStringLiteral("state"));
    if (items.isEmpty() || !echoed || echoed->isEmpty() || *echoed != state) {
        setWorking(false);
        setErrorMessage(couldNotVerify);
        finish();
        return;
    }
    const std::optional<QString> tokenHash = firstQueryValue(items, QStringLiteral("token_hash"));
    if (!tokenHash || tokenHash->isEmpty()) {
        setWorking(false);
        setErrorMessage(didNotComplete);
        finish();
        return;
    }
    const std::shared_ptr<Shared> shared = shared_;
    const auto stop = std::make_shared<std::stop_source>();
    verifying_ = stop;
    // Working again when the answer comes after the browser failed to open.
    setWorking(true);
    run(
        [shared, stop, hash = tokenHash->toStdString()] {
            const std::stop_callback serviceGone(shared->stop.get_token(), [stop] { stop->request_stop(); });
            AuthSession session = shared->client.verifyMagicLink(hash, stop->get_token());
            shared->store(session);
            return session;
        },
        Reply<AuthSession>([this, stop](Outcome<AuthSession> outcome) {
            // Called off meanwhile: the user has moved on, and only a session
            // the keyring already holds is taken.
            const bool calledOff = verifying_ != stop;
            if (!calledOff) {
                verifying_.reset();
            }
            if (outcome.ok()) {
                adoptSession(std::move(outcome.value()));
            } else if (!calledOff) {
                setErrorMessage(authErrorMessage(outcome.error()));
                Log::category("auth")->error("handoff verifyOTP failed");
            }
            if (!calledOff) {
                setWorking(false);
            }
        }));
    finish();
}

void SupabaseAuthService::signOut(std::function<void()> done) {
    const std::optional<AuthSession> session = session_;
    const std::shared_ptr<Shared> shared = shared_;
    run(
        [shared, session] {
            std::exception_ptr failure;
            if (session) {
                try {
                    shared->client.logout(shared->fresh(*session).accessToken, shared->stop.get_token());
                } catch (...) {
                    failure = std::current_exception();
                }
            }
            // The stored session goes whatever the service said.
            shared->remove();
            if (failure) {
                std::rethrow_exception(failure);
            }
        },
        Reply<>([this, done = std::move(done)](const Outcome<>& outcome) {
            if (!outcome.ok()) {
                Log::category("auth")->error("auth sign-out failed");
            }
            adoptSession(std::nullopt);
            if (done) {
                done();
            }
        }));
}

void SupabaseAuthService::deleteAccount(std::function<void(bool deleted)> done) {
    if (!session_) {
        setErrorMessage(QStringLiteral("You must be signed in to delete your account."));
        if (done) {
            done(false);
        }
        return;
    }
    setWorking(true);
    setErrorMessage(std::nullopt);
    const std::shared_ptr<Shared> shared = shared_;
    run(
        [shared, session = *session_] {
            return shared->client.callFunction("delete-account", shared->fresh(session).accessToken,
                                               std::nullopt, shared->stop.get_token());
        },
        Reply<long>([this, done = std::move(done)](Outcome<long> outcome) {
            if (!outcome.ok()) {
                Log::category("auth")->error("auth request failed");
                setErrorMessage(authErrorMessage(outcome.error()));
                setWorking(false);
                if (done) {
                    done(false);
                }
                return;
            }
            const long status = outcome.value();
            if (status >= 200 && status <= 299) {
                signOut([this, done] {
                    setWorking(false);
                    if (done) {
                        done(true);
                    }
                });
                return;
            }
            Log::category("auth")->error("delete-account failed status={}", status);
            setErrorMessage(QStringLiteral("Couldn't delete your account (server error ") +
                            QString::number(status) + QStringLiteral("). Please try again."));
            setWorking(false);
            if (done) {
                done(false);
            }
        }));
}

void SupabaseAuthService::recordLegalConsent(const QString& version, const QString& accessToken) {
    const std::shared_ptr<Shared> shared = shared_;
    // The current session's token is refreshed first when it has expired.
    std::optional<AuthSession> session;
    if (session_ && QString::fromStdString(session_->accessToken) == accessToken) {
        session = session_;
    }
    pool_.start([shared, session, version = version.toStdString(), token = accessToken.toStdString()] {
        std::string bearer = token;
        if (session) {
            try {
                bearer = shared->fresh(*session).accessToken;
            } catch (const std::exception&) {
                Log::category("legal")->error("record-consent request failed");
                return;
            }
        }
        kelvor::app::recordLegalConsent(shared->client, version, bearer, shared->stop.get_token());
    });
}

} // namespace kelvor::app
