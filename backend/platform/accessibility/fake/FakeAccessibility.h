#pragma once

#include "platform/accessibility/AccessibilityAPI.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <set>

namespace kelvor {

// A queue that runs its work only when drained: tests drive it from their own
// thread, which then plays the part of the queue's thread.
class ManualAccessibilityQueue final : public AccessibilityQueue {
public:
    void post(std::function<void()> work) override;
    // Runs at once on the calling thread (the test is the queue).
    void runSync(const std::function<void()>& work) override;
    // Runs posted work, including work posted meanwhile, until none is left;
    // returns how many items ran.
    std::size_t drain();
    [[nodiscard]] std::size_t pendingCount() const;
    // Runs on the posting thread after each post, outside the queue's lock:
    // a test acts at the moment a caller hands work over.
    void setOnPost(std::function<void()> onPost);

private:
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> work_;
    std::function<void()> onPost_;
};

// An element of a fake tree; tests build trees from these and read back
// which attributes capture asked for.
struct FakeElementNode {
    ProcessID processID = 1;
    std::map<std::string, AccessibilityValue, std::less<>> attributes;
    // Attribute names read, in order.
    std::vector<std::string> reads;
    std::vector<std::pair<std::string, bool>> writes;
};

// An in-memory accessibility bus and workspace for tests: applications with
// focused windows over element trees, a frontmost application, notifications
// the test sends, and the trust flag. Notifications and workspace events are
// posted to the queue, which the test drains. Not thread-safe beyond the queue,
// except the trust flag and its checks.
class FakeAccessibility final : public AccessibilityAPI {
public:
    FakeAccessibility();

    // A new element of `processID` with these attributes.
    AccessibilityElement makeElement(ProcessID processID,
                                     std::map<std::string, AccessibilityValue, std::less<>> attributes);
    // The node behind an element made here.
    [[nodiscard]] static FakeElementNode& node(const AccessibilityElement& element);
    static void setAttribute(const AccessibilityElement& element, std::string_view name,
                             AccessibilityValue value);

    // Registers a running application and returns its application element.
    AccessibilityElement addApplication(const RunningApplication& application);
    void setFocusedWindow(ProcessID processID, const AccessibilityElement& window);

    // Workspace events, delivered through the queue.
    void activate(ProcessID processID);
    void terminate(ProcessID processID);
    void hideApplication();
    void sleepSystem();
    void setFrontmost(std::optional<ProcessID> processID) { frontmost_ = processID; }

    // Sends `notification` about `element` to the attached observers of its process.
    void notify(const AccessibilityElement& element, std::string_view notification);

    void setTrusted(bool trusted) { trusted_ = trusted; }
    void setObserverCreationFails(bool fails) { observerCreationFails_ = fails; }
    [[nodiscard]] std::optional<float> messagingTimeout() const { return messagingTimeout_; }
    [[nodiscard]] int promptCount() const { return promptCount_; }
    [[nodiscard]] std::size_t attachedObserverCount() const;
    [[nodiscard]] std::size_t workspaceRegistrationCount() const { return registrations_.size(); }
    [[nodiscard]] ManualAccessibilityQueue& manualQueue() { return queue_; }
    void setCurrentProcessID(ProcessID processID) { currentProcessID_ = processID; }

    bool isProcessTrusted() override { return trusted_; }
    bool isProcessTrustedWithPrompt() override;
    AccessibilityElement systemWideElement() override { return systemWide_; }
    AccessibilityElement applicationElement(ProcessID processID) override;
    void setMessagingTimeout(const AccessibilityElement& element, float seconds) override;
    AccessibilityValue copyAttributeValue(const AccessibilityElement& element,
                                          std::string_view attribute) override;
    bool setAttributeValue(const AccessibilityElement& element, std::string_view attribute,
                           bool value) override;
    std::unique_ptr<AccessibilityObserver>
    createObserver(ProcessID processID, AccessibilityNotificationCallback callback) override;
    std::optional<RunningApplication> frontmostApplication() override;
    std::optional<RunningApplication> runningApplication(ProcessID processID) override;
    std::unique_ptr<WorkspaceRegistration> observeWorkspace(WorkspaceHandlers handlers) override;
    ProcessID currentProcessID() const override { return currentProcessID_; }
    AccessibilityQueue& queue() override { return queue_; }

private:
    struct ObserverState {
        ProcessID processID;
        AccessibilityNotificationCallback callback;
        std::set<std::string, std::less<>> notifications;
        bool attached = false;
    };
    class Observer;
    class Registration;

    void postToRegistrations(const std::function<void(const WorkspaceHandlers&)>& call);

    ManualAccessibilityQueue queue_;
    AccessibilityElement systemWide_;
    std::map<ProcessID, RunningApplication> applications_;
    std::map<ProcessID, AccessibilityElement> applicationElements_;
    std::optional<ProcessID> frontmost_;
    std::set<std::shared_ptr<ObserverState>> observers_;
    std::set<std::shared_ptr<WorkspaceHandlers>> registrations_;
    std::optional<float> messagingTimeout_;
    ProcessID currentProcessID_ = 4242;
    std::atomic<bool> trusted_ = true; // trust checks come from any thread
    bool observerCreationFails_ = false;
    std::atomic<int> promptCount_ = 0;
};

} // namespace kelvor
