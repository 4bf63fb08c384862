#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelvor {

using ProcessID = std::int32_t;

// One element of an application's accessibility tree (an application, a
// window, a control). A value: copies name the same element. Elements compare
// equal when they name the same element, and an element's hash stays the same
// while it lives. The default-constructed element names nothing.
class AccessibilityElement {
public:
    // What an implementation keeps for one element.
    class Handle {
    public:
        virtual ~Handle() = default;
        [[nodiscard]] virtual bool equals(const Handle& other) const = 0;
        [[nodiscard]] virtual std::size_t hash() const = 0;
        [[nodiscard]] virtual ProcessID processID() const = 0;
    };

    AccessibilityElement() = default;
    explicit AccessibilityElement(std::shared_ptr<const Handle> handle) : handle_(std::move(handle)) {}

    [[nodiscard]] bool isNull() const noexcept { return handle_ == nullptr; }
    [[nodiscard]] const Handle* handle() const noexcept { return handle_.get(); }
    [[nodiscard]] std::size_t hash() const { return handle_ ? handle_->hash() : 0; }
    // The process that owns the element; -1 for the null element.
    [[nodiscard]] ProcessID processID() const { return handle_ ? handle_->processID() : -1; }

    friend bool operator==(const AccessibilityElement& a, const AccessibilityElement& b) {
        if (a.handle_ == b.handle_) {
            return true;
        }
        return a.handle_ && b.handle_ && a.handle_->equals(*b.handle_);
    }

private:
    std::shared_ptr<const Handle> handle_;
};

// A page address read from an element.
struct AccessibilityURL {
    std::string absoluteText;
    friend bool operator==(const AccessibilityURL&, const AccessibilityURL&) = default;
};

// An attribute's value: absent (also for a failed read), text, one element, a
// list of elements, or a page address.
using AccessibilityValue = std::variant<std::monostate, std::string, AccessibilityElement,
                                        std::vector<AccessibilityElement>, AccessibilityURL>;

// A running application as the workspace describes it. The bundle identifier
// is the platform's application id (on Linux the desktop-entry id, else the
// executable's base name).
struct RunningApplication {
    ProcessID processID = -1;
    std::optional<std::string> bundleIdentifier;
    std::optional<std::string> localizedName;
    friend bool operator==(const RunningApplication&, const RunningApplication&) = default;
};

// The serial queue on which accessibility calls are made and notifications
// delivered. Work runs one item at a time in posting order.
class AccessibilityQueue {
public:
    virtual ~AccessibilityQueue() = default;
    // Runs `work` later on the queue. Thread-safe.
    virtual void post(std::function<void()> work) = 0;
    // Runs `work` on the queue and returns when it has run; runs it at once
    // when called on the queue itself. Thread-safe.
    virtual void runSync(const std::function<void()>& work) = 0;
};

// Receives one application's notifications, on the accessibility queue:
// the element concerned and the notification's name.
using AccessibilityNotificationCallback =
    std::function<void(const AccessibilityElement& element, const std::string& notification)>;

// Notifications of one application, delivered while the observer is
// attached; detached on destruction. Used on the accessibility queue only.
class AccessibilityObserver {
public:
    virtual ~AccessibilityObserver() = default;
    // Subscribes the application's `notification`; false when refused.
    virtual bool addNotification(const AccessibilityElement& applicationElement,
                                 const std::string& notification) = 0;
    // Starts and stops delivery.
    virtual void attach() = 0;
    virtual void detach() = 0;
};

// What the workspace reports, each delivered on the accessibility queue.
struct WorkspaceHandlers {
    std::function<void(const RunningApplication&)> didActivateApplication;
    std::function<void(const RunningApplication&)> didTerminateApplication;
    std::function<void()> didHideApplication;
    std::function<void()> willSleep;
};

// A registration with the workspace; no handler runs once it is destroyed
// (destroy it on the accessibility queue, or after the queue has ended).
class WorkspaceRegistration {
public:
    virtual ~WorkspaceRegistration() = default;
};

// The accessibility bus and the workspace of running applications: what
// screen capture reads other applications with. Element, attribute, observer
// and workspace calls are made on queue(); trust checks from any thread. A
// read that fails or times out gives an absent value; nothing here throws.
class AccessibilityAPI {
public:
    virtual ~AccessibilityAPI() = default;

    // Whether the process may read other applications (no prompt).
    [[nodiscard]] virtual bool isProcessTrusted() = 0;
    // The same, first asking the system to let the user grant it; does not
    // wait for the user.
    virtual bool isProcessTrustedWithPrompt() = 0;

    [[nodiscard]] virtual AccessibilityElement systemWideElement() = 0;
    [[nodiscard]] virtual AccessibilityElement applicationElement(ProcessID processID) = 0;
    // Bounds every later call of the process, in seconds.
    virtual void setMessagingTimeout(const AccessibilityElement& element, float seconds) = 0;
    [[nodiscard]] virtual AccessibilityValue copyAttributeValue(const AccessibilityElement& element,
                                                                std::string_view attribute) = 0;
    // Whether the value was accepted.
    virtual bool setAttributeValue(const AccessibilityElement& element, std::string_view attribute,
                                   bool value) = 0;
    // An observer of one process, or null when none can be created.
    [[nodiscard]] virtual std::unique_ptr<AccessibilityObserver>
    createObserver(ProcessID processID, AccessibilityNotificationCallback callback) = 0;

    [[nodiscard]] virtual std::optional<RunningApplication> frontmostApplication() = 0;
    [[nodiscard]] virtual std::optional<RunningApplication> runningApplication(ProcessID processID) = 0;
    [[nodiscard]] virtual std::unique_ptr<WorkspaceRegistration>
    observeWorkspace(WorkspaceHandlers handlers) = 0;
    [[nodiscard]] virtual ProcessID currentProcessID() const = 0;

    [[nodiscard]] virtual AccessibilityQueue& queue() = 0;
};

// Attribute, role and notification names the callers use.
namespace AXName {
inline constexpr std::string_view role = "AXRole";
inline constexpr std::string_view subrole = "AXSubrole";
inline constexpr std::string_view title = "AXTitle";
inline constexpr std::string_view value = "AXValue";
inline constexpr std::string_view description = "AXDescription";
inline constexpr std::string_view placeholderValue = "AXPlaceholderValue";
inline constexpr std::string_view focusedWindow = "AXFocusedWindow";
inline constexpr std::string_view children = "AXChildren";
inline constexpr std::string_view url = "AXURL";
inline constexpr std::string_view manualAccessibility = "AXManualAccessibility";
inline constexpr std::string_view enhancedUserInterface = "AXEnhancedUserInterface";

inline constexpr std::string_view focusedWindowChanged = "AXFocusedWindowChanged";
inline constexpr std::string_view focusedUIElementChanged = "AXFocusedUIElementChanged";
inline constexpr std::string_view valueChanged = "AXValueChanged";
inline constexpr std::string_view titleChanged = "AXTitleChanged";
inline constexpr std::string_view windowMoved = "AXWindowMoved";
inline constexpr std::string_view elementDestroyed = "AXUIElementDestroyed";
} // namespace AXName

} // namespace kelvor
