#include "platform/accessibility/linux/AtspiAccessibility.h"

#include "platform/accessibility/linux/ApplicationID.h"
#include "runtime/Log.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <dbus/dbus.h>
#include <gio/gio.h>
#include <latch>
#include <map>
#include <mutex>
#include <set>
#include <unistd.h>

// libatspi's headers predate C++ warnings policy.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
#include <atspi/atspi.h>
#pragma GCC diagnostic pop

namespace kelvor {

namespace {

constexpr int textReadLimit = 65536;    // characters of one text value
constexpr int childrenReadLimit = 4096; // children of one element
constexpr int busCallTimeoutMs = 2000;

void clearError(GError*& error) {
    if (error != nullptr) {
        g_error_free(error);
        error = nullptr;
    }
}

std::string takeString(gchar* text) {
    if (text == nullptr) {
        return {};
    }
    std::string result(text);
    g_free(text);
    return result;
}

} // namespace

// The thread's main context, shared with every element so that references
// are always released on the thread that owns libatspi.
class AtspiAccessibility::Loop final : public AccessibilityQueue {
public:
    Loop() : context_(g_main_context_new()), mainLoop_(g_main_loop_new(context_, FALSE)) {}
    ~Loop() override {
        g_main_loop_unref(mainLoop_);
        g_main_context_unref(context_);
    }
    Loop(const Loop&) = delete;
    Loop& operator=(const Loop&) = delete;

    [[nodiscard]] GMainContext* context() const noexcept { return context_; }
    [[nodiscard]] GMainLoop* mainLoop() const noexcept { return mainLoop_; }

    void setRunning(bool running) {
        const std::lock_guard lock(mutex_);
        running_ = running;
        threadID_ = running ? std::this_thread::get_id() : std::thread::id();
    }

    [[nodiscard]] bool onThread() const {
        const std::lock_guard lock(mutex_);
        return running_ && threadID_ == std::this_thread::get_id();
    }

    // False when the loop no longer runs (the work was not queued).
    bool tryPost(std::function<void()> work) {
        const std::lock_guard lock(mutex_);
        if (!running_) {
            return false;
        }
        GSource* source = g_idle_source_new();
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(
            source,
            [](gpointer data) -> gboolean {
                try {
                    (*static_cast<std::function<void()>*>(data))();
                } catch (const std::exception& failure) {
                    Log::category("accessibility.capture")
                        ->error("accessibility work failed: {}", failure.what());
                }
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(work)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
        g_source_attach(source, context_);
        g_source_unref(source);
        return true;
    }

    void post(std::function<void()> work) override { tryPost(std::move(work)); }

    void runSync(const std::function<void()>& work) override {
        if (onThread()) {
            work();
            return;
        }
        std::latch done(1);
        std::exception_ptr failure;
        const bool queued = tryPost([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            done.count_down();
        });
        if (!queued) {
            work(); // the thread has ended: nothing else uses libatspi now
            return;
        }
        done.wait();
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

private:
    GMainContext* context_;
    GMainLoop* mainLoop_;
    mutable std::mutex mutex_;
    bool running_ = false;
    std::thread::id threadID_;
};

namespace {

class AtspiHandle final : public AccessibilityElement::Handle {
public:
    AtspiHandle(AtspiAccessible* accessible, ProcessID processID,
                std::shared_ptr<AtspiAccessibility::Loop> loop)
        : accessible_(static_cast<AtspiAccessible*>(g_object_ref(accessible))),
          processID_(processID),
          loop_(std::move(loop)) {
        const AtspiObject& object = accessible->parent;
        busName_ = object.app != nullptr && object.app->bus_name != nullptr ? object.app->bus_name : "";
        path_ = object.path != nullptr ? object.path : "";
    }
    ~AtspiHandle() override {
        AtspiAccessible* accessible = accessible_;
        if (loop_->onThread() || !loop_->tryPost([accessible] { g_object_unref(accessible); })) {
            g_object_unref(accessible);
        }
    }
    AtspiHandle(const AtspiHandle&) = delete;
    AtspiHandle& operator=(const AtspiHandle&) = delete;

    bool equals(const Handle& other) const override {
        const auto* handle = dynamic_cast<const AtspiHandle*>(&other);
        return handle != nullptr && handle->busName_ == busName_ && handle->path_ == path_;
    }
    std::size_t hash() const override { return std::hash<std::string>()(busName_ + '\n' + path_); }
    ProcessID processID() const override { return processID_; }
    [[nodiscard]] AtspiAccessible* accessible() const noexcept { return accessible_; }

private:
    AtspiAccessible* accessible_;
    ProcessID processID_;
    std::shared_ptr<AtspiAccessibility::Loop> loop_;
    std::string busName_;
    std::string path_;
};

AtspiAccessible* accessibleOf(const AccessibilityElement& element) {
    const auto* handle = dynamic_cast<const AtspiHandle*>(element.handle());
    return handle == nullptr ? nullptr : handle->accessible();
}

bool hasState(AtspiAccessible* accessible, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(accessible);
    if (states == nullptr) {
        return false;
    }
    const bool contains = atspi_state_set_contains(states, state) != FALSE;
    g_object_unref(states);
    return contains;
}

bool isWindowRole(AtspiRole role) {
    return role == ATSPI_ROLE_FRAME || role == ATSPI_ROLE_WINDOW || role == ATSPI_ROLE_DIALOG ||
           role == ATSPI_ROLE_ALERT || role == ATSPI_ROLE_FILE_CHOOSER;
}

std::optional<std::string> objectAttribute(AtspiAccessible* accessible, const char* name) {
    GError* error = nullptr;
    GHashTable* attributes = atspi_accessible_get_attributes(accessible, &error);
    clearError(error);
    if (attributes == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> value;
    if (const auto* found = static_cast<const char*>(g_hash_table_lookup(attributes, name))) {
        value = found;
    }
    g_hash_table_unref(attributes);
    return value;
}

// "push button" → "AXPushButton".
std::string axNameOfRole(AtspiRole role) {
    const std::string name = takeString(atspi_role_get_name(role));
    std::string out = "AX";
    bool upper = true;
    for (const char c : name) {
        if (c == ' ' || c == '-' || c == '_') {
            upper = true;
            continue;
        }
        out += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
        upper = false;
    }
    return out;
}

std::optional<std::string> axRole(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (error != nullptr) {
        clearError(error);
        return std::nullopt;
    }
    switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT:
        return "AXSecureTextField";
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_SPIN_BUTTON:
        return "AXTextField";
    case ATSPI_ROLE_TEXT:
        return hasState(accessible, ATSPI_STATE_SINGLE_LINE) ? "AXTextField" : "AXTextArea";
    case ATSPI_ROLE_DOCUMENT_TEXT:
        return "AXTextArea";
    case ATSPI_ROLE_PUSH_BUTTON:
    case ATSPI_ROLE_TOGGLE_BUTTON:
        return "AXButton";
    case ATSPI_ROLE_PUSH_BUTTON_MENU:
        return "AXMenuButton";
    case ATSPI_ROLE_MENU_ITEM:
    case ATSPI_ROLE_CHECK_MENU_ITEM:
    case ATSPI_ROLE_RADIO_MENU_ITEM:
    case ATSPI_ROLE_TEAROFF_MENU_ITEM:
        return "AXMenuItem";
    case ATSPI_ROLE_MENU_BAR:
        return "AXMenuBar";
    case ATSPI_ROLE_MENU:
    case ATSPI_ROLE_POPUP_MENU:
        return "AXMenu";
    case ATSPI_ROLE_PAGE_TAB: {
        // A tab that only labels is skipped; a notebook page that holds its
        // content (as GTK's do) is walked.
        GError* countError = nullptr;
        const int children = atspi_accessible_get_child_count(accessible, &countError);
        clearError(countError);
        return children <= 0 ? "AXTab" : "AXGroup";
    }
    case ATSPI_ROLE_PAGE_TAB_LIST:
        return "AXGroup";
    case ATSPI_ROLE_LINK:
        return "AXLink";
    case ATSPI_ROLE_DOCUMENT_WEB:
        return "AXWebArea";
    case ATSPI_ROLE_FRAME:
    case ATSPI_ROLE_WINDOW:
    case ATSPI_ROLE_DIALOG:
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER:
        return "AXWindow";
    case ATSPI_ROLE_APPLICATION:
        return "AXApplication";
    case ATSPI_ROLE_LANDMARK:
    case ATSPI_ROLE_SECTION:
    case ATSPI_ROLE_PANEL:
        return "AXGroup";
    case ATSPI_ROLE_LABEL:
    case ATSPI_ROLE_STATIC:
        return "AXStaticText";
    default:
        return axNameOfRole(role);
    }
}

std::optional<std::string> axSubrole(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    if (error != nullptr) {
        clearError(error);
        return std::nullopt;
    }
    if (role != ATSPI_ROLE_LANDMARK && role != ATSPI_ROLE_SECTION && role != ATSPI_ROLE_HEADER &&
        role != ATSPI_ROLE_FOOTER) {
        return std::nullopt;
    }
    const auto xmlRoles = objectAttribute(accessible, "xml-roles");
    if (!xmlRoles) {
        return std::nullopt;
    }
    static const std::map<std::string, std::string, std::less<>> landmarks = {
        {"banner", "AXLandmarkBanner"},
        {"navigation", "AXLandmarkNavigation"},
        {"contentinfo", "AXLandmarkContentInfo"},
        {"complementary", "AXLandmarkComplementary"},
        {"main", "AXLandmarkMain"},
        {"search", "AXLandmarkSearch"},
        {"region", "AXLandmarkRegion"},
        {"form", "AXLandmarkForm"}};
    // The first word is the element's own role.
    const std::string first = xmlRoles->substr(0, xmlRoles->find(' '));
    const auto found = landmarks.find(first);
    if (found == landmarks.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<std::string> textContent(AtspiAccessible* accessible) {
    GError* error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(accessible, &error);
    clearError(error);
    if (role == ATSPI_ROLE_PASSWORD_TEXT) {
        return std::nullopt; // never, whoever asks
    }
    AtspiText* text = atspi_accessible_get_text_iface(accessible);
    if (text == nullptr) {
        return std::nullopt;
    }
    const int count = atspi_text_get_character_count(text, &error);
    std::optional<std::string> result;
    if (error == nullptr && count > 0) {
        gchar* content = atspi_text_get_text(text, 0, std::min(count, textReadLimit), &error);
        if (error == nullptr && content != nullptr) {
            result = takeString(content);
        } else {
            g_free(content);
        }
    } else if (error == nullptr) {
        result = std::string();
    }
    clearError(error);
    g_object_unref(text);
    return result;
}

std::optional<std::string> documentAddress(AtspiAccessible* accessible) {
    AtspiDocument* document = atspi_accessible_get_document_iface(accessible);
    if (document == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> address;
    for (std::string name : {"DocURL", "URI"}) {
        GError* error = nullptr;
        gchar* value = atspi_document_get_document_attribute_value(document, name.data(), &error);
        clearError(error);
        if (value != nullptr && *value != '\0') {
            address = takeString(value);
            break;
        }
        g_free(value);
    }
    g_object_unref(document);
    return address;
}

std::optional<bool> readBusEnabled() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        clearError(error);
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE,
        busCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    if (reply == nullptr) {
        clearError(error);
        return std::nullopt;
    }
    GVariant* boxed = nullptr;
    g_variant_get(reply, "(v)", &boxed);
    std::optional<bool> enabled;
    if (boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN)) {
        enabled = g_variant_get_boolean(boxed) != FALSE;
    }
    if (boxed != nullptr) {
        g_variant_unref(boxed);
    }
    g_variant_unref(reply);
    return enabled;
}

bool enableBus() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (bus == nullptr) {
        clearError(error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties", "Set",
        g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)), nullptr,
        G_DBUS_CALL_FLAGS_NONE, busCallTimeoutMs, nullptr, &error);
    g_object_unref(bus);
    clearError(error);
    if (reply != nullptr) {
        g_variant_unref(reply);
        return true;
    }
    return false;
}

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
    explicit State(std::shared_ptr<Loop> loop) : loop_(std::move(loop)) {}

    struct ObserverState {
        ProcessID processID;
        AccessibilityNotificationCallback callback;
        std::set<std::string, std::less<>> notifications;
        bool attached = false;
    };

    bool initialise() {
        const int result = atspi_init();
        if (result != 0 && result != 1) {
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
        subscribeToSleep();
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

    std::shared_ptr<Loop> loop_;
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
    : options_(std::move(options)), loop_(std::make_shared<Loop>()), state_(std::make_unique<State>(loop_)) {
    std::latch ready(1);
    thread_ = spawn([this, &ready] {
        g_main_context_push_thread_default(loop_->context());
        loop_->setRunning(true);
        const bool reachable = state_->initialise();
        busReachable_ = reachable;
        if (!reachable) {
            Log::category("accessibility.capture")->warn("the accessibility bus is not reachable");
        }
        ready.count_down();
        g_main_loop_run(loop_->mainLoop());
        state_->shutdown();
        loop_->setRunning(false);
        while (g_main_context_pending(loop_->context()) != FALSE) {
            g_main_context_iteration(loop_->context(), FALSE);
        }
        g_main_context_pop_thread_default(loop_->context());
    });
    ready.wait();
}

AtspiAccessibility::~AtspiAccessibility() {
    g_main_loop_quit(loop_->mainLoop());
    g_main_context_wakeup(loop_->context());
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
    AtspiAccessible* desktop = atspi_get_desktop(0);
    if (desktop == nullptr) {
        return {};
    }
    AccessibilityElement element = state_->element(desktop);
    g_object_unref(desktop);
    return element;
}

AccessibilityElement AtspiAccessibility::applicationElement(ProcessID processID) {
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
