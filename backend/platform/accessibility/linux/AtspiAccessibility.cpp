#include "platform/accessibility/linux/AtspiAccessibility.h"

#include "platform/accessibility/linux/ApplicationID.h"
#include "platform/accessibility/linux/AtspiBusStatus.h"
#include "platform/accessibility/linux/AtspiElements.h"
#include "platform/system/GLibTypes.h"
#include "runtime/Log.h"

#include <algorithm>
#include <dbus/dbus.h>
#include <gio/gio.h>
#include <map>
#include <pthread.h>
#include <set>
#include <stop_token>
#include <unistd.h>

namespace kelvor {

using namespace atspi;

namespace {

constexpr const char* listenedEvents[] = {"window:activate",
                                          "window:deactivate",
                                          "window:minimize",
                                          "window:destroy",
                                          "object:state-changed:focused",
                                          "object:text-changed",
                                          "object:property-change:accessible-name",
                                          "document:load-complete"};

} // namespace

// Everything the thread owns; used only on the thread.
class AtspiAccessibility::State {
public:
    explicit State(std::shared_ptr<AtspiLoop> loop) : loop_(std::move(loop)) {}

    struct ObserverState {
        ProcessID processID;
        AccessibilityNotificationCallback callback;
        std::set<std::string, std::less<>> notifications;
        bool attached = false;
    };

    // Connects to the accessibility bus and starts listening; stops between
    // steps once `stop` is requested. False when the bus is not reachable.
    bool initialise(const std::stop_token& stop) {
        const int result = atspi_init();
        // 1 means an earlier layer of this process initialised libatspi: ask
        // again whether the bus is there rather than trusting its answer.
        if ((result != 0 && result != 1) || atspi_get_a11y_bus() == nullptr) {
            return false;
        }
        atspi_set_main_context(loop_->context());
        listener_ = atspi_event_listener_new(&State::onEvent, this, nullptr);
        for (const char* event : listenedEvents) {
            GError* error = nullptr;
            atspi_event_listener_register(listener_, event, &error);
            clearError(error);
        }
        if (DBusConnection* bus = atspi_get_a11y_bus()) {
            dbus_bus_add_match(bus,
                               "type='signal',sender='org.freedesktop.DBus',interface='org.freedesktop.DBus',"
                               "member='NameOwnerChanged'",
                               nullptr);
            dbus_connection_add_filter(bus, &State::onBusMessage, this, nullptr);
            a11yBus_ = bus;
        }
        if (stop.stop_requested()) {
            return true;
        }
        subscribeToSleep();
        if (stop.stop_requested()) {
            return true;
        }
        findFrontmost();
        return true;
    }

    void shutdown() {
        if (listener_ != nullptr) {
            for (const char* event : listenedEvents) {
                GError* error = nullptr;
                atspi_event_listener_deregister(listener_, event, &error);
                clearError(error);
            }
            g_object_unref(listener_);
            listener_ = nullptr;
        }
        if (a11yBus_ != nullptr) {
            dbus_connection_remove_filter(a11yBus_, &State::onBusMessage, this);
            a11yBus_ = nullptr;
        }
        if (systemBus_ != nullptr) {
            g_dbus_connection_signal_unsubscribe(systemBus_, sleepSubscription_);
            g_object_unref(systemBus_);
            systemBus_ = nullptr;
        }
        observers_.clear();
        registrations_.clear();
        applicationElements_.clear();
    }

    AccessibilityElement element(AtspiAccessible* accessible) {
        return AccessibilityElement(
            std::make_shared<AtspiHandle>(accessible, processIDOf(accessible), loop_));
    }

    ProcessID processIDOf(AtspiAccessible* accessible) {
        const AtspiObject& object = accessible->parent;
        const std::string busName =
            object.app != nullptr && object.app->bus_name != nullptr ? object.app->bus_name : "";
        if (const auto found = processIDs_.find(busName); found != processIDs_.end()) {
            return found->second;
        }
        GError* error = nullptr;
        const guint processID = atspi_accessible_get_process_id(accessible, &error);
        if (error != nullptr) {
            clearError(error);
            return -1;
        }
        processIDs_[busName] = static_cast<ProcessID>(processID);
        return static_cast<ProcessID>(processID);
    }

    // Every application on the desktop with its process id.
    void scanDesktop() {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (desktop == nullptr) {
            return;
        }
        GError* error = nullptr;
        const int count = atspi_accessible_get_child_count(desktop, &error);
        clearError(error);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible* application = atspi_accessible_get_child_at_index(desktop, i, &error);
            clearError(error);
            if (application == nullptr) {
                continue;
            }
            const ProcessID processID = processIDOf(application);
            if (processID >= 0) {
                applicationElements_[processID] = element(application);
            }
            g_object_unref(application);
        }
        g_object_unref(desktop);
    }

    std::optional<AccessibilityElement> applicationElement(ProcessID processID) {
        if (!applicationElements_.contains(processID)) {
            scanDesktop();
        }
        const auto found = applicationElements_.find(processID);
        if (found == applicationElements_.end()) {
            return std::nullopt;
        }
        return found->second;
    }

    std::optional<RunningApplication> runningApplication(ProcessID processID) {
        if (const auto found = applications_.find(processID); found != applications_.end()) {
            return found->second;
        }
        const auto appElement = applicationElement(processID);
        if (!appElement) {
            return std::nullopt;
        }
        GError* error = nullptr;
        std::string name = takeString(atspi_accessible_get_name(accessibleOf(*appElement), &error));
        clearError(error);
        RunningApplication application{processID, linuxApplicationID(processID),
                                       name.empty() ? std::nullopt : std::optional(name)};
        applications_[processID] = application;
        return application;
    }

    std::optional<AccessibilityElement> focusedWindow(AtspiAccessible* application) {
        GError* error = nullptr;
        const int count = std::min(atspi_accessible_get_child_count(application, &error), childrenReadLimit);
        clearError(error);
        for (int i = 0; i < count; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(application, i, &error);
            clearError(error);
            if (child == nullptr) {
                continue;
            }
            const AtspiRole role = atspi_accessible_get_role(child, &error);
            clearError(error);
            std::optional<AccessibilityElement> window;
            if (isWindowRole(role) && hasState(child, ATSPI_STATE_ACTIVE)) {
                window = element(child);
            }
            g_object_unref(child);
            if (window) {
                return window;
            }
        }
        return std::nullopt;
    }

    std::vector<AccessibilityElement> children(AtspiAccessible* accessible) {
        GError* error = nullptr;
        const int count = std::min(atspi_accessible_get_child_count(accessible, &error), childrenReadLimit);
        clearError(error);
        std::vector<AccessibilityElement> result;
        for (int i = 0; i < count; ++i) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(accessible, i, &error);
            clearError(error);
            if (child != nullptr) {
                result.push_back(element(child));
                g_object_unref(child);
            }
        }
        return result;
    }

    void findFrontmost() {
        scanDesktop();
        for (const auto& [processID, appElement] : applicationElements_) {
            if (auto window = focusedWindow(accessibleOf(appElement))) {
                frontmost_ = runningApplication(processID);
                activeWindow_ = *window;
                return;
            }
        }
    }

    std::optional<RunningApplication> frontmost() const { return frontmost_; }

    std::shared_ptr<ObserverState> addObserver(ProcessID processID,
                                               AccessibilityNotificationCallback callback) {
        auto state =
            std::make_shared<ObserverState>(ObserverState{processID, std::move(callback), {}, false});
        observers_.emplace(processID, state);
        return state;
    }
    void removeObserver(const std::shared_ptr<ObserverState>& state) {
        std::erase_if(observers_, [&](const auto& entry) { return entry.second == state; });
    }
    void addRegistration(const std::shared_ptr<WorkspaceHandlers>& handlers) {
        registrations_.insert(handlers);
    }
    void removeRegistration(const std::shared_ptr<WorkspaceHandlers>& handlers) {
        registrations_.erase(handlers);
    }

private:
    static void onEvent(AtspiEvent* event, void* data) {
        try {
            static_cast<State*>(data)->handleEvent(*event);
        } catch (const std::exception& failure) {
            Log::category("accessibility.capture")->error("accessibility event failed: {}", failure.what());
        }
        g_boxed_free(ATSPI_TYPE_EVENT, event);
    }

    static DBusHandlerResult onBusMessage(DBusConnection*, DBusMessage* message, void* data) {
        if (dbus_message_is_signal(message, "org.freedesktop.DBus", "NameOwnerChanged") != 0) {
            const char* name = nullptr;
            const char* oldOwner = nullptr;
            const char* newOwner = nullptr;
            if (dbus_message_get_args(message, nullptr, DBUS_TYPE_STRING, &name, DBUS_TYPE_STRING, &oldOwner,
                                      DBUS_TYPE_STRING, &newOwner, DBUS_TYPE_INVALID) != 0 &&
                newOwner != nullptr && *newOwner == '\0' && name != nullptr) {
                static_cast<State*>(data)->busNameLeft(name);
            }
        }
        return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }

    void busNameLeft(const std::string& busName) {
        const auto found = processIDs_.find(busName);
        if (found == processIDs_.end()) {
            return;
        }
        const ProcessID processID = found->second;
        processIDs_.erase(found);
        const auto application = applications_.contains(processID)
                                     ? applications_[processID]
                                     : RunningApplication{processID, std::nullopt, std::nullopt};
        applications_.erase(processID);
        applicationElements_.erase(processID);
        if (frontmost_ && frontmost_->processID == processID) {
            frontmost_.reset();
            activeWindow_.reset();
        }
        forEachRegistration([application](const WorkspaceHandlers& handlers) {
            if (handlers.didTerminateApplication) {
                handlers.didTerminateApplication(application);
            }
        });
    }

    void subscribeToSleep() {
        GError* error = nullptr;
        systemBus_ = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        clearError(error);
        if (systemBus_ == nullptr) {
            return;
        }
        sleepSubscription_ = g_dbus_connection_signal_subscribe(
            systemBus_, "org.freedesktop.login1", "org.freedesktop.login1.Manager", "PrepareForSleep",
            "/org/freedesktop/login1", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
               gpointer data) {
                gboolean sleeping = FALSE;
                g_variant_get(parameters, "(b)", &sleeping);
                if (sleeping != FALSE) {
                    static_cast<State*>(data)->forEachRegistration([](const WorkspaceHandlers& handlers) {
                        if (handlers.willSleep) {
                            handlers.willSleep();
                        }
                    });
                }
            },
            this, nullptr);
    }

    // Handlers run later on the queue, so one may remove its registration.
    void forEachRegistration(const std::function<void(const WorkspaceHandlers&)>& call) {
        for (const auto& handlers : registrations_) {
            loop_->post([weak = std::weak_ptr(handlers), call] {
                if (auto strong = weak.lock()) {
                    call(*strong);
                }
            });
        }
    }

    void deliver(ProcessID processID, const AccessibilityElement& source, std::string_view notification) {
        const auto [first, last] = observers_.equal_range(processID);
        for (auto it = first; it != last; ++it) {
            const auto& state = it->second;
            if (!state->attached || !state->notifications.contains(notification)) {
                continue;
            }
            loop_->post([weak = std::weak_ptr(state), source, name = std::string(notification)] {
                if (auto strong = weak.lock(); strong && strong->attached) {
                    strong->callback(source, name);
                }
            });
        }
    }

    void handleEvent(const AtspiEvent& event) {
        if (event.source == nullptr || event.type == nullptr) {
            return;
        }
        const std::string_view type = event.type;
        const ProcessID processID = processIDOf(event.source);
        if (processID < 0) {
            return;
        }
        const AccessibilityElement source = element(event.source);
        if (type.starts_with("window:activate")) {
            const auto application = runningApplication(processID);
            if (!application) {
                return;
            }
            const bool changed = !frontmost_ || frontmost_->processID != processID;
            frontmost_ = application;
            activeWindow_ = source;
            if (changed) {
                forEachRegistration([application = *application](const WorkspaceHandlers& handlers) {
                    if (handlers.didActivateApplication) {
                        handlers.didActivateApplication(application);
                    }
                });
            } else {
                deliver(processID, source, AXName::focusedWindowChanged);
            }
        } else if (type.starts_with("window:deactivate")) {
            if (frontmost_ && frontmost_->processID == processID && activeWindow_ == source) {
                frontmost_.reset();
                activeWindow_.reset();
            }
        } else if (type.starts_with("window:minimize")) {
            forEachRegistration([](const WorkspaceHandlers& handlers) {
                if (handlers.didHideApplication) {
                    handlers.didHideApplication();
                }
            });
        } else if (type.starts_with("window:destroy")) {
            deliver(processID, source, AXName::elementDestroyed);
        } else if (type.starts_with("object:state-changed:focused")) {
            if (event.detail1 != 0) {
                deliver(processID, source, AXName::focusedUIElementChanged);
            }
        } else if (type.starts_with("object:text-changed")) {
            deliver(processID, source, AXName::valueChanged);
        } else if (type.starts_with("object:property-change:accessible-name")) {
            GError* error = nullptr;
            const AtspiRole role = atspi_accessible_get_role(event.source, &error);
            clearError(error);
            if (isWindowRole(role)) {
                deliver(processID, source, AXName::titleChanged);
            }
        } else if (type.starts_with("document:load-complete")) {
            deliver(processID, source, AXName::titleChanged);
        }
    }

    std::shared_ptr<AtspiLoop> loop_;
    AtspiEventListener* listener_ = nullptr;
    DBusConnection* a11yBus_ = nullptr;
    GDBusConnection* systemBus_ = nullptr;
    guint sleepSubscription_ = 0;
    std::map<std::string, ProcessID> processIDs_;
    std::map<ProcessID, RunningApplication> applications_;
    std::map<ProcessID, AccessibilityElement> applicationElements_;
    std::optional<RunningApplication> frontmost_;
    std::optional<AccessibilityElement> activeWindow_;
    std::multimap<ProcessID, std::shared_ptr<ObserverState>> observers_;
    std::set<std::shared_ptr<WorkspaceHandlers>> registrations_;
};

namespace {

class AtspiObserver final : public AccessibilityObserver {
public:
    AtspiObserver(AtspiAccessibility::State& state,
                  std::shared_ptr<AtspiAccessibility::State::ObserverState> observer)
        : state_(state), observer_(std::move(observer)) {}
    ~AtspiObserver() override { state_.removeObserver(observer_); }
    AtspiObserver(const AtspiObserver&) = delete;
    AtspiObserver& operator=(const AtspiObserver&) = delete;

    bool addNotification(const AccessibilityElement&, const std::string& notification) override {
        observer_->notifications.insert(notification);
        return true;
    }
    void attach() override { observer_->attached = true; }
    void detach() override { observer_->attached = false; }

private:
    AtspiAccessibility::State& state_;
    std::shared_ptr<AtspiAccessibility::State::ObserverState> observer_;
};

class AtspiRegistration final : public WorkspaceRegistration {
public:
    AtspiRegistration(AtspiAccessibility::State& state, std::shared_ptr<WorkspaceHandlers> handlers)
        : state_(state), handlers_(std::move(handlers)) {
        state_.addRegistration(handlers_);
    }
    ~AtspiRegistration() override { state_.removeRegistration(handlers_); }
    AtspiRegistration(const AtspiRegistration&) = delete;
    AtspiRegistration& operator=(const AtspiRegistration&) = delete;

private:
    AtspiAccessibility::State& state_;
    std::shared_ptr<WorkspaceHandlers> handlers_;
};

} // namespace

AtspiAccessibility::AtspiAccessibility(Options options)
    : options_(std::move(options)),
      loop_(std::make_shared<AtspiLoop>()),
      state_(std::make_unique<State>(loop_)) {
    // The thread connects to the buses while other threads may read the keyring.
    registerGLibTypes();
    // The bus is reached on the thread: without one, libatspi's calls wait out
    // D-Bus timeouts, and the layer is built on the GUI thread.
    thread_ = spawn([this](const std::stop_token& stop) {
        pthread_setname_np(pthread_self(), "kelvor-axd");
        g_main_context_push_thread_default(loop_->context());
        loop_->setRunning(true);
        const bool reachable = state_->initialise(stop);
        busReachable_ = reachable;
        if (!reachable && !stop.stop_requested()) {
            Log::category("accessibility.capture")->warn("the accessibility bus is not reachable");
        }
        if (!stop.stop_requested()) {
            g_main_loop_run(loop_->mainLoop());
        }
        busReachable_ = false;
        state_->shutdown();
        loop_->setRunning(false);
        while (g_main_context_pending(loop_->context()) != FALSE) {
            g_main_context_iteration(loop_->context(), FALSE);
        }
        g_main_context_pop_thread_default(loop_->context());
    });
}

AtspiAccessibility::~AtspiAccessibility() {
    // A layer still connecting skips its loop; one that has entered it (or is
    // about to) quits from inside: a quit that landed before the thread
    // entered g_main_loop_run would be forgotten, and the join would wait for ever.
    thread_.requestStop();
    GSource* quit = g_idle_source_new();
    g_source_set_callback(
        quit,
        [](gpointer loop) -> gboolean {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
        },
        loop_->mainLoop(), nullptr);
    g_source_attach(quit, loop_->context());
    g_source_unref(quit);
    thread_.join();
}

bool AtspiAccessibility::isBusReachable() const {
    return busReachable_;
}

bool AtspiAccessibility::isProcessTrusted() {
    if (!options_.userHasOptedIn() || !isBusReachable()) {
        return false;
    }
    return readBusEnabled().value_or(false);
}

bool AtspiAccessibility::isProcessTrustedWithPrompt() {
    if (options_.userHasOptedIn() && isBusReachable() && !readBusEnabled().value_or(false)) {
        enableBus();
    }
    return isProcessTrusted();
}

AccessibilityElement AtspiAccessibility::systemWideElement() {
    if (!isBusReachable()) {
        return {};
    }
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) {
        return {};
    }
    AccessibilityElement element = state_->element(desktop);
    g_object_unref(desktop);
    return element;
}

AccessibilityElement AtspiAccessibility::applicationElement(ProcessID processID) {
    if (!isBusReachable()) {
        return {};
    }
    return state_->applicationElement(processID).value_or(AccessibilityElement());
}

void AtspiAccessibility::setMessagingTimeout(const AccessibilityElement&, float seconds) {
    const int milliseconds = static_cast<int>(std::clamp(seconds, 0.001F, 600.0F) * 1000.0F);
    atspi_set_timeout(milliseconds, std::max(milliseconds, 15000));
}

AccessibilityValue AtspiAccessibility::copyAttributeValue(const AccessibilityElement& element,
                                                          std::string_view attribute) {
    AtspiAccessible* accessible = accessibleOf(element);
    if (accessible == nullptr) {
        return {};
    }
    const auto text = [](std::optional<std::string> value) -> AccessibilityValue {
        if (!value) {
            return {};
        }
        return std::move(*value);
    };
    GError* error = nullptr;
    if (attribute == AXName::role) {
        return text(axRole(accessible));
    }
    if (attribute == AXName::subrole) {
        return text(axSubrole(accessible));
    }
    if (attribute == AXName::title || attribute == AXName::description) {
        std::string value =
            takeString(attribute == AXName::title ? atspi_accessible_get_name(accessible, &error)
                                                  : atspi_accessible_get_description(accessible, &error));
        if (error != nullptr) {
            clearError(error);
            return {};
        }
        return value;
    }
    if (attribute == AXName::value) {
        return text(textContent(accessible));
    }
    if (attribute == AXName::placeholderValue) {
        return text(objectAttribute(accessible, "placeholder-text"));
    }
    if (attribute == AXName::focusedWindow) {
        if (auto window = state_->focusedWindow(accessible)) {
            return *window;
        }
        return {};
    }
    if (attribute == AXName::children) {
        return state_->children(accessible);
    }
    if (attribute == AXName::url) {
        if (auto address = documentAddress(accessible)) {
            return AccessibilityURL{std::move(*address)};
        }
        return {};
    }
    return {};
}

bool AtspiAccessibility::setAttributeValue(const AccessibilityElement&, std::string_view, bool) {
    return false; // AT-SPI toolkits expose their trees without being asked
}

std::unique_ptr<AccessibilityObserver>
AtspiAccessibility::createObserver(ProcessID processID, AccessibilityNotificationCallback callback) {
    if (!isBusReachable()) {
        return nullptr;
    }
    return std::make_unique<AtspiObserver>(*state_, state_->addObserver(processID, std::move(callback)));
}

std::optional<RunningApplication> AtspiAccessibility::frontmostApplication() {
    return state_->frontmost();
}

std::optional<RunningApplication> AtspiAccessibility::runningApplication(ProcessID processID) {
    if (!isBusReachable()) {
        return std::nullopt;
    }
    return state_->runningApplication(processID);
}

std::unique_ptr<WorkspaceRegistration> AtspiAccessibility::observeWorkspace(WorkspaceHandlers handlers) {
    return std::make_unique<AtspiRegistration>(*state_,
                                               std::make_shared<WorkspaceHandlers>(std::move(handlers)));
}

ProcessID AtspiAccessibility::currentProcessID() const {
    return static_cast<ProcessID>(::getpid());
}

AccessibilityQueue& AtspiAccessibility::queue() {
    return *loop_;
}

} // namespace kelvor
