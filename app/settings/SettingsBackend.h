#pragma once

#include "capture/config/TrackingExclusions.h"
#include "coordinator/BackendCall.h"
#include "coordinator/ContextCollectionStatus.h"
#include "memory/MemoryService.h"
#include "repository/MemoryRepository.h"

#include <QObject>
#include <memory>
#include <string>
#include <vector>

namespace kelvor::app {

class BackendCoordinator;

// What the settings reach of the backend: the profile, the deletion of recent
// memory, the context-collection switch and status, and the capture's
// exclusions. Main thread only; nothing here blocks: answers come back to the
// main thread through the Reply, later, never from inside the call.
class SettingsBackend : public QObject {
    Q_OBJECT

public:
    using QObject::QObject;

    virtual void loadUserProfile(Reply<std::string> reply) = 0;
    virtual void saveUserProfile(const std::string& profile, Reply<> reply) = 0;
    virtual void deleteRecentMemories(MemoryDeletionWindow window,
                                      Reply<MemoryRepository::RecentMemoryDeletion> reply) = 0;

    [[nodiscard]] virtual bool contextCollectionEnabled() const = 0;
    // The switch: the published value, the stored preference, then capture follows.
    virtual void setContextCollectionEnabled(bool enabled) = 0;
    [[nodiscard]] virtual ContextCollectionStatus contextCollectionStatus() const = 0;
    virtual void requestAccessibilityPermission() = 0;
    // Starts or stops capture again to match the switch; nothing before the backend runs.
    virtual void retryContextCollection() = 0;

    // Whether the backend's capture session exists yet.
    [[nodiscard]] virtual bool hasScreenCapture() const = 0;
    // The stored exclusions; BackendCoordinatorError without a capture
    // session, else the file's error when it cannot be read.
    virtual void loadExclusions(Reply<TrackingExclusions> reply) = 0;
    // Stores both lists (normalised) and applies them to a running capture;
    // BackendCoordinatorError without a capture session, else the store's error.
    virtual void updateExclusions(const std::vector<ExcludedApp>& apps,
                                  const std::vector<ExcludedWebsite>& websites, Reply<> reply) = 0;

signals:
    // contextCollectionEnabled() or contextCollectionStatus() may have changed.
    void contextCollectionChanged();
};

// The settings' backend as the coordinator provides it. The coordinator
// outlives this object. Exclusion saves run on the worker pool one after the
// other, in the order they were asked for.
class CoordinatorSettingsBackend final : public SettingsBackend {
    Q_OBJECT

public:
    explicit CoordinatorSettingsBackend(BackendCoordinator& coordinator, QObject* parent = nullptr);
    ~CoordinatorSettingsBackend() override;

    void loadUserProfile(Reply<std::string> reply) override;
    void saveUserProfile(const std::string& profile, Reply<> reply) override;
    void deleteRecentMemories(MemoryDeletionWindow window,
                              Reply<MemoryRepository::RecentMemoryDeletion> reply) override;
    [[nodiscard]] bool contextCollectionEnabled() const override;
    void setContextCollectionEnabled(bool enabled) override;
    [[nodiscard]] ContextCollectionStatus contextCollectionStatus() const override;
    void requestAccessibilityPermission() override;
    void retryContextCollection() override;
    [[nodiscard]] bool hasScreenCapture() const override;
    void loadExclusions(Reply<TrackingExclusions> reply) override;
    void updateExclusions(const std::vector<ExcludedApp>& apps, const std::vector<ExcludedWebsite>& websites,
                          Reply<> reply) override;

private:
    BackendCoordinator& coordinator_;
    std::unique_ptr<QThreadPool> exclusionQueue_;
};

} // namespace kelvor::app
