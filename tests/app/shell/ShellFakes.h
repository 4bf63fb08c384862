#pragma once

#include "account/AccountService.h"
#include "coordinator/BackendCoordinator.h"
#include "platform/accessibility/fake/FakeAccessibility.h"
#include "runtime/Clock.h"
#include "shell/BackendLifecycle.h"
#include "shell/OneShotTimer.h"
#include "shell/ShellBackendServices.h"
#include "shell/ShellPreferences.h"
#include "support/Eventually.h"

#include <QCoreApplication>
#include <QTest>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kelvor::app::testing {

// An account whose session the test opens and ends.
class FakeAccount final : public AccountService {
public:
    bool session = false;
    int signOuts = 0;
    std::vector<QString> consents;

    void signIn() {
        session = true;
        reportSessionChange(true);
    }
    bool hasSession() const override { return session; }
    std::optional<QString> accessToken() const override {
        return session ? std::optional<QString>(QStringLiteral("token")) : std::nullopt;
    }
    std::optional<QString> displayName() const override {
        return session ? std::optional<QString>(QStringLiteral("<b>Ada</b>")) : std::nullopt;
    }
    void beginSignIn() override { signIn(); }
    void signOut() override {
        ++signOuts;
        session = false;
        reportSessionChange(false);
    }
    void recordLegalConsent(const QString& version, const QString& /*token*/) override {
        consents.push_back(version);
    }
};

// Model setup the test moves by hand; records what the shell asked.
class FakeBackendServices final : public ShellBackendServices {
public:
    ModelSetupState state;
    bool modelsPresent = true;
    int provisions = 0;
    int idleReleases = 0;
    int warmUps = 0;
    std::vector<bool> paneVisibility;
    bool contextCollection = true;

    void set(ModelSetupState next) {
        state = std::move(next);
        emit modelSetupChanged();
    }
    ModelSetupState modelSetup() const override { return state; }
    using ShellBackendServices::provisionModels;
    void provisionModels(std::stop_token /*stop*/) override { ++provisions; }
    bool allModelsPresent() const override { return modelsPresent; }
    void releaseIdleChat() override { ++idleReleases; }
    void warmUpChatModel() override { ++warmUps; }
    void setMeetingNotesPaneVisible(bool visible) override { paneVisibility.push_back(visible); }
    bool storedContextCollectionEnabled() const override { return contextCollection; }
};

// A one-shot timer on a manual clock: it fires when advance() carries the
// clock to its deadline.
class ManualOneShotTimer final : public OneShotTimer {
public:
    explicit ManualOneShotTimer(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

    void start(std::chrono::milliseconds interval, std::function<void()> action) override {
        deadline_ = clock_->now() + interval;
        action_ = std::move(action);
    }
    void cancel() override { action_ = nullptr; }
    bool isActive() const override { return action_ != nullptr; }

    void advance(Clock::Duration duration) {
        clock_->advance(duration);
        if (action_ && clock_->now() >= deadline_) {
            auto action = std::move(action_);
            action_ = nullptr;
            action();
        }
    }

private:
    std::shared_ptr<ManualClock> clock_;
    Clock::TimePoint deadline_{};
    std::function<void()> action_;
};

// A backend that starts and stops instantly (or fails), counting both.
struct FakeBackend {
    struct State {
        std::atomic<int> starts{0};
        std::atomic<int> shutdowns{0};
        std::atomic<bool> lastStartCapture{false};
        std::atomic<bool> shutdownOffMainThread{false};
        const std::thread::id mainThread = std::this_thread::get_id();
        std::string failure; // non-empty: start throws it
        // While held, start() waits for release().
        std::mutex mutex;
        std::condition_variable changed;
        bool held = false;

        void hold() {
            const std::lock_guard lock(mutex);
            held = true;
        }
        void release() {
            {
                const std::lock_guard lock(mutex);
                held = false;
            }
            changed.notify_all();
        }
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    BackendLifecycle lifecycle() const {
        return {
            [state = state](bool startCapture, const std::shared_ptr<AccessibilityAPI>&) {
                ++state->starts;
                state->lastStartCapture = startCapture;
                {
                    std::unique_lock lock(state->mutex);
                    state->changed.wait(lock, [&] { return !state->held; });
                }
                if (!state->failure.empty()) {
                    throw std::runtime_error(state->failure);
                }
                return KelvorBootstrap::Handle{};
            },
            [state = state](const KelvorBootstrap::Handle& /*handle*/) {
                state->shutdownOffMainThread = std::this_thread::get_id() != state->mainThread;
                ++state->shutdowns;
                state->changed.notify_all();
            },
        };
    }

    // Waits (processing events) until the shutdown ran `count` times.
    bool awaitShutdowns(int count) const {
        return kelvor::testing::eventually([&] { return state->shutdowns.load() >= count; });
    }
};

// A coordinator that reaches no accessibility bus.
inline BackendCoordinator::Environment quietCoordinator() {
    BackendCoordinator::Environment environment;
    environment.accessibility = std::make_shared<FakeAccessibility>();
    return environment;
}

// Each test starts from empty preferences.
inline void clearPreferences() {
    Preferences& preferences = ShellPreferences().preferences();
    for (const auto key : {Preferences::onboardingCompletedKey, Preferences::legalAcceptedVersionKey,
                           Preferences::contextCollectionEnabledKey}) {
        preferences.remove(key);
    }
}

} // namespace kelvor::app::testing
