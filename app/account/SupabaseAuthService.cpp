#include "account/SupabaseAuthService.h"

#include "account/legal/LegalConsent.h"
#include "coordinator/BackendCall.h"
#include "platform/random/SecureRandom.h"
#include "runtime/AbandonedTasks.h"
#include "runtime/HandOverLock.h"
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
const QString keyringDidNotAnswerMessage =
    QStringLiteral("Couldn't read your keyring: it didn't answer. Please try again.");

QString keyringReadFailedMessage(const std::exception_ptr& error) {
    return QStringLiteral("Couldn't read your keyring: ") + authErrorMessage(error) +
           QStringLiteral(". Please try again.");
}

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
    // Keyring calls of overlapping jobs do not interleave (a store is a
    // delete and an add). A job that is given up stops waiting for its turn.
    HandOverLock storageLock;
    // Hands a refreshed session to the main thread; set once at creation.
    std::function<void(const AuthSession&)> onRefresh;

    // One job's turn at the keyring; throws CancelledError once `turnStop` fires.
    class StorageTurn {
    public:
        StorageTurn(HandOverLock& lock, std::stop_token turnStop) : lock_(lock) {
            lock_.acquire(0, std::move(turnStop));
        }
        ~StorageTurn() { lock_.release(); }
        StorageTurn(const StorageTurn&) = delete;
        StorageTurn& operator=(const StorageTurn&) = delete;

    private:
        HandOverLock& lock_;
    };

    void store(const AuthSession& session) {
        const std::string json = session.toJSON();
        const StorageTurn turn(storageLock, stop.get_token());
        storage.store(sessionKey, KeychainItemStore::Bytes(json.begin(), json.end()));
    }

    void remove() {
        const StorageTurn turn(storageLock, stop.get_token());
        storage.remove(sessionKey);
    }

    std::optional<AuthSession> load(const std::stop_token& readStop) {
        std::optional<KeychainItemStore::Bytes> bytes;
        {
            const StorageTurn turn(storageLock, readStop);
            bytes = storage.retrieve(sessionKey, readStop);
        }
        if (!bytes) {
            return std::nullopt;
        }
        return AuthSession::fromJSON(std::string(bytes->begin(), bytes->end()), now());
    }

    // The session with an access token that has not expired: refreshed (and
    // stored) first when needed.
    AuthSession fresh(AuthSession session, const std::stop_token& refreshStop) {
        if (!session.isExpired(now())) {
            return session;
        }
        AuthSession refreshed = client.refresh(session.refreshToken, refreshStop);
        store(refreshed);
        onRefresh(refreshed);
        return refreshed;
    }

    AuthSession fresh(AuthSession session) { return fresh(std::move(session), stop.get_token()); }

    // The stored session, refreshed when it has expired and still kept when
    // the service can't be reached; `answered` runs once the keyring has.
    std::optional<AuthSession> restore(const std::stop_token& readStop,
                                       const std::function<void()>& answered) {
        std::optional<AuthSession> stored = load(readStop);
        answered();
        if (!stored) {
            return std::nullopt;
        }
        try {
            return fresh(*stored, readStop);
        } catch (const AccountError& error) {
            if (!isRefusal(error)) {
                // Offline: keep the session; it is refreshed before use.
                return stored;
            }
            Log::category("auth")->error("stored session refused, signing out");
            remove();
            return std::nullopt;
        }
    }
};

SupabaseAuthService::SupabaseAuthService(Dependencies dependencies, QObject* parent)
    : AccountService(parent),
      pool_(dependencies.pool != nullptr ? *dependencies.pool : *QThreadPool::globalInstance()),
      opener_(std::move(dependencies.opener)),
      signInTimeout_(dependencies.signInTimeout),
      keyringTimeout_(dependencies.keyringTimeout) {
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
    keyringTimer_.setSingleShot(true);
    connect(&keyringTimer_, &QTimer::timeout, this, &SupabaseAuthService::keyringDidNotAnswer);
    // A read the keyring still owes is given up before the process's last
    // check for threads still running.
    if (QCoreApplication::instance() != nullptr) {
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
                &SupabaseAuthService::abandonRestore);
    }
    restore();
}

SupabaseAuthService::~SupabaseAuthService() {
    shared_->stop.request_stop();
    if (verifying_) {
        verifying_->request_stop();
    }
    abandonRestore();
}

template <class Work, class Reply> void SupabaseAuthService::run(Work work, Reply reply) {
    BackendCall::run(this, pool_, std::move(work), std::move(reply));
}

void SupabaseAuthService::restore() {
    abandonRestore();
    const std::uint64_t attempt = ++restoreAttempt_;
    isRestoring_ = true;
    keyringHasAnswered_ = false;
    awaitingRetry_ = false;
    setErrorMessage(std::nullopt);
    setWorking(true);
    keyringTimer_.start(keyringTimeout_);
    // Created here, checked on the main thread: the thread never touches the service.
    const QPointer<QObject> guard(this);
    restoreTask_ = spawn([shared = shared_, guard, service = this, attempt](const std::stop_token& stop) {
        using Result = Outcome<std::optional<AuthSession>>;
        std::shared_ptr<Result> outcome;
        try {
            outcome = std::make_shared<Result>(Result::success(shared->restore(stop, [&] {
                BackendCall::post(guard, [service, attempt] { service->keyringAnswered(attempt); });
            })));
        } catch (...) {
            outcome = std::make_shared<Result>(Result::failure(std::current_exception()));
        }
        BackendCall::post(guard,
                          [service, attempt, outcome] { service->restored(attempt, std::move(*outcome)); });
    });
}

void SupabaseAuthService::keyringAnswered(std::uint64_t attempt) {
    if (attempt != restoreAttempt_ || !isRestoring_) {
        return;
    }
    keyringTimer_.stop();
    keyringHasAnswered_ = true;
    if (awaitingRetry_) {
        // Late, after an unlock prompt say: the read goes on as if on time.
        awaitingRetry_ = false;
        setErrorMessage(std::nullopt);
        setWorking(true);
    }
}

void SupabaseAuthService::keyringDidNotAnswer() {
    if (!isRestoring_ || awaitingRetry_) {
        return;
    }
    Log::category("auth")->error("the keyring did not answer the read of the stored session");
    awaitingRetry_ = true;
    setWorking(false);
    setErrorMessage(keyringDidNotAnswerMessage);
}

void SupabaseAuthService::keyringReadFailed(const std::exception_ptr& error) {
    Log::category("auth")->error("the keyring could not read the stored session: {}", describeError(error));
    // Only "no such item" means signed out: after an error (D-Bus's own
    // time-out ending a read the screen already gave up on, say) the
    // session is still unknown, and the message that is up stays.
    if (!awaitingRetry_) {
        awaitingRetry_ = true;
        setErrorMessage(keyringReadFailedMessage(error));
    }
    setWorking(false);
}

void SupabaseAuthService::retrySessionRead() {
    if (awaitingRetry_) {
        restore();
    }
}

void SupabaseAuthService::abandonRestore() {
    if (!restoreTask_.joinable()) {
        return;
    }
    if (restoreTask_.finished()) {
        restoreTask_.stopAndJoin();
    } else {
        // Its keyring call is cancelled; should it not end, the process's exit
        // knows it still runs.
        AbandonedTasks::process().adopt(std::move(restoreTask_));
    }
}

void SupabaseAuthService::restored(std::uint64_t attempt, Outcome<std::optional<AuthSession>> outcome) {
    if (attempt != restoreAttempt_ || !isRestoring_) {
        return;
    }
    keyringTimer_.stop();
    if (!outcome.ok() && !keyringHasAnswered_) {
        keyringReadFailed(outcome.error());
        return;
    }
    isRestoring_ = false;
    awaitingRetry_ = false;
    setWorking(false);
    setErrorMessage(std::nullopt);
    if (!outcome.ok()) {
        Log::category("auth")->error("stored session could not be read: {}", describeError(outcome.error()));
        adoptSession(std::nullopt);
        return;
    }
    adoptSession(std::move(outcome.value()));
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
    // The browser is open, or did not open and its page is still answerable,
    // or its answer is being checked.
    return verifying_ != nullptr || webAuthSession_ != nullptr;
}

void SupabaseAuthService::cancelSignIn() {
    if (verifying_) {
        // The check's answer, should it still come, finds the attempt gone.
        verifying_->request_stop();
        verifying_.reset();
        setWorking(false);
        return;
    }
    if (webAuthSession_ == nullptr) {
        return;
    }
    if (isWorking_) {
        webAuthSession_->cancel();
        return;
    }
    // The browser did not open: the address in the message no longer signs in.
    dropAttempt();
    if (errorMessage_) {
        setErrorMessage(std::nullopt);
    } else {
        emit stateChanged();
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
    // Every outcome ends the attempt, before anyone hears of the outcome.
    if (webAuthSession_ != nullptr) {
        webAuthSession_->deleteLater();
    }
    webAuthSession_ = nullptr;
    pendingState_.reset();
    if (error) {
        setWorking(false);
        if (error->which() == WebAuthSessionError::Case::timedOut) {
            setErrorMessage(timedOut);
        } else if (error->which() != WebAuthSessionError::Case::canceledLogin) {
            setErrorMessage(QString::fromUtf8(error->what()));
        }
        return;
    }
    if (!callback) {
        setWorking(false);
        return;
    }
    const QUrlQuery query(*callback);
    const auto items = query.queryItems(QUrl::FullyDecoded);
    const std::optional<QString> echoed = firstQueryValue(items, QStringLiteral("state"));
    if (items.isEmpty() || !echoed || echoed->isEmpty() || *echoed != state) {
        setWorking(false);
        setErrorMessage(couldNotVerify);
        return;
    }
    const std::optional<QString> tokenHash = firstQueryValue(items, QStringLiteral("token_hash"));
    if (!tokenHash || tokenHash->isEmpty()) {
        setWorking(false);
        setErrorMessage(didNotComplete);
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
