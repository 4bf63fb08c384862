#pragma once

#include "account/AccountService.h"
#include "coordinator/BackendCoordinator.h"
#include "platform/Preferences.h"
#include "settings/SettingsBackend.h"
#include "settings/SettingsView.h"
#include "support/TempDirectory.h"

#include <QCoreApplication>
#include <QTest>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kelvor::app::testing {

// The settings' backend as a test scripts it. Answers come later, as the
// coordinator's do; saves can be held until the test lets them go.
class FakeSettingsBackend final : public SettingsBackend {
public:
    // Profile.
    std::string profile;
    std::optional<std::string> loadFailure; // "notReady": the coordinator's not-ready error
    std::optional<std::string> saveFailure;
    bool holdSaves = false;
    std::vector<std::string> saves;
    std::vector<std::function<void()>> heldSaves;
    int loads = 0;
    // Recent memory.
    MemoryRepository::RecentMemoryDeletion deletion{1, 1};
    bool deletionNotReady = false;
    std::vector<MemoryDeletionWindow> deletions;
    // Context collection.
    bool enabled = true;
    ContextCollectionStatus status{ContextCollectionStatus::Case::collecting, {}};
    int accessibilityRequests = 0;
    int retries = 0;
    // Exclusions.
    bool capture = true;
    TrackingExclusions stored;
    std::optional<std::string> loadExclusionsFailure;
    std::optional<std::string> updateFailure;
    int updates = 0;

    void loadUserProfile(Reply<std::string> reply) override {
        ++loads;
        if (loadFailure) {
            deliver(std::move(reply), Outcome<std::string>::failure(failure(*loadFailure)));
        } else {
            deliver(std::move(reply), Outcome<std::string>::success(profile));
        }
    }
    void saveUserProfile(const std::string& text, Reply<> reply) override {
        auto answer = [this, text, reply = std::move(reply)]() mutable {
            if (saveFailure) {
                deliver(std::move(reply), Outcome<>::failure(failure(*saveFailure)));
                return;
            }
            profile = text;
            saves.push_back(text);
            deliver(std::move(reply), Outcome<>::success({}));
        };
        if (holdSaves) {
            heldSaves.push_back(std::move(answer));
        } else {
            answer();
        }
    }
    void releaseSaves() {
        auto held = std::move(heldSaves);
        heldSaves.clear();
        for (auto& answer : held) {
            answer();
        }
    }
    void deleteRecentMemories(MemoryDeletionWindow window,
                              Reply<MemoryRepository::RecentMemoryDeletion> reply) override {
        deletions.push_back(window);
        if (deletionNotReady) {
            deliver(std::move(reply), Outcome<MemoryRepository::RecentMemoryDeletion>::failure(
                                          std::make_exception_ptr(BackendCoordinatorError())));
        } else {
            deliver(std::move(reply), Outcome<MemoryRepository::RecentMemoryDeletion>::success(deletion));
        }
    }
    bool contextCollectionEnabled() const override { return enabled; }
    void setContextCollectionEnabled(bool value) override {
        enabled = value;
        status = {value ? ContextCollectionStatus::Case::collecting : ContextCollectionStatus::Case::paused,
                  {}};
        emit contextCollectionChanged();
    }
    ContextCollectionStatus contextCollectionStatus() const override { return status; }
    void setStatus(ContextCollectionStatus next) {
        status = std::move(next);
        emit contextCollectionChanged();
    }
    void requestAccessibilityPermission() override { ++accessibilityRequests; }
    void retryContextCollection() override { ++retries; }
    bool hasScreenCapture() const override { return capture; }
    void loadExclusions(Reply<TrackingExclusions> reply) override {
        if (!capture || loadExclusionsFailure) {
            deliver(std::move(reply), Outcome<TrackingExclusions>::failure(
                                          failure(capture ? *loadExclusionsFailure : "notReady")));
            return;
        }
        deliver(std::move(reply), Outcome<TrackingExclusions>::success(stored));
    }
    void updateExclusions(const std::vector<ExcludedApp>& apps, const std::vector<ExcludedWebsite>& websites,
                          Reply<> reply) override {
        ++updates;
        if (!capture) {
            deliver(std::move(reply), Outcome<>::failure(std::make_exception_ptr(BackendCoordinatorError())));
            return;
        }
        if (updateFailure) {
            deliver(std::move(reply), Outcome<>::failure(failure(*updateFailure)));
            return;
        }
        stored = TrackingExclusions::make(apps, websites);
        deliver(std::move(reply), Outcome<>::success({}));
    }

private:
    static std::exception_ptr failure(const std::string& text) {
        if (text == "notReady") {
            return std::make_exception_ptr(BackendCoordinatorError());
        }
        return std::make_exception_ptr(std::runtime_error(text));
    }
    template <class V> void deliver(Reply<V> reply, Outcome<V> outcome) {
        BackendCall::deliver(this, std::move(reply), std::move(outcome));
    }
};

// An account with or without a session and an e-mail address.
class FakeSettingsAccount final : public AccountService {
public:
    std::optional<QString> address = QStringLiteral("ada@example.com");
    int signOuts = 0;
    std::vector<std::function<void(bool)>> deletions;
    bool working = false;
    std::optional<QString> error;

    // Answers the oldest deletion: refused with `reason`, or done.
    void answerDeletion(bool deleted, std::optional<QString> reason = std::nullopt) {
        working = false;
        error = std::move(reason);
        emit stateChanged();
        auto done = std::move(deletions.front());
        deletions.erase(deletions.begin());
        done(deleted);
    }

    bool hasSession() const override { return address.has_value(); }
    bool isWorking() const override { return working; }
    std::optional<QString> errorMessage() const override { return error; }
    std::optional<QString> accessToken() const override { return std::nullopt; }
    std::optional<QString> displayName() const override { return std::nullopt; }
    std::optional<QString> email() const override { return address; }
    void beginSignIn() override {}
    void signOut() override { ++signOuts; }
    void deleteAccount(std::function<void(bool)> done) override {
        deletions.push_back(std::move(done));
        working = true;
        emit stateChanged();
    }
    void recordLegalConsent(const QString&, const QString&) override {}
};

} // namespace kelvor::app::testing
