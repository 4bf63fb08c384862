#pragma once

#include "platform/accessibility/AccessibilityAPI.h"
#include "runtime/Task.h"

#include <atomic>
#include <functional>
#include <memory>

namespace kelvor {

class AtspiLoop;

// The accessibility layer over AT-SPI (libatspi). One thread of its own runs
// a GLib main context: every libatspi call and every notification happens
// there, and it is also the queue() on which capture runs. Notifications come
// from one global event listener and are filtered by process:
//   window:activate      the application's activation, or AXFocusedWindowChanged
//   window:minimize      an application was hidden
//   window:destroy       AXUIElementDestroyed
//   object:state-changed:focused      AXFocusedUIElementChanged
//   object:text-changed:*             AXValueChanged
//   accessible-name of a window, document:load-complete   AXTitleChanged
// and the end of an application from its bus name's owner leaving the bus.
// Roles are reported in the AX vocabulary (a password field is
// "AXSecureTextField" and its text is never read; a web document is
// "AXWebArea"; landmarks are subroles). A process is trusted when the user has
// opted in inside the app, the accessibility bus is reachable and
// accessibility is enabled on it; asking with a prompt enables it (only after
// the opt-in). Construction returns at once and the thread connects to the
// bus: until it has, the bus is not reachable, nothing is trusted, and work on
// queue() waits for the connection. One instance per process; its destructor
// stops the thread, after the libatspi call in flight when still connecting
// (each is bounded by a D-Bus timeout).
class AtspiAccessibility final : public AccessibilityAPI {
public:
    struct Options {
        // The user's opt-in to screen capture; nothing is trusted before it.
        std::function<bool()> userHasOptedIn = [] { return false; };
    };

    explicit AtspiAccessibility(Options options);
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    // Whether libatspi has reached the accessibility bus (false while connecting).
    [[nodiscard]] bool isBusReachable() const;

    bool isProcessTrusted() override;
    bool isProcessTrustedWithPrompt() override;
    AccessibilityElement systemWideElement() override;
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
    ProcessID currentProcessID() const override;
    AccessibilityQueue& queue() override;

    class State;

private:
    const Options options_;
    std::shared_ptr<AtspiLoop> loop_;
    std::unique_ptr<State> state_;
    std::atomic<bool> busReachable_ = false;
    Task thread_;
};

} // namespace kelvor
