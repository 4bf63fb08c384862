#include "platform/accessibility/fake/FakeAccessibility.h"

#include <functional>

namespace kelvor {

namespace {

class FakeHandle final : public AccessibilityElement::Handle {
public:
    explicit FakeHandle(std::shared_ptr<FakeElementNode> node) : node_(std::move(node)) {}

    bool equals(const Handle& other) const override {
        const auto* fake = dynamic_cast<const FakeHandle*>(&other);
        return fake != nullptr && fake->node_ == node_;
    }
    std::size_t hash() const override { return std::hash<const void*>()(node_.get()); }
    ProcessID processID() const override { return node_->processID; }
    [[nodiscard]] FakeElementNode& node() const { return *node_; }

private:
    std::shared_ptr<FakeElementNode> node_;
};

} // namespace

void ManualAccessibilityQueue::post(std::function<void()> work) {
    std::function<void()> onPost;
    {
        const std::lock_guard lock(mutex_);
        work_.push_back(std::move(work));
        onPost = onPost_;
    }
    if (onPost) {
        onPost();
    }
}

void ManualAccessibilityQueue::setOnPost(std::function<void()> onPost) {
    const std::lock_guard lock(mutex_);
    onPost_ = std::move(onPost);
}

void ManualAccessibilityQueue::runSync(const std::function<void()>& work) {
    work();
}

std::size_t ManualAccessibilityQueue::drain() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> work;
        {
            const std::lock_guard lock(mutex_);
            if (work_.empty()) {
                return ran;
            }
            work = std::move(work_.front());
            work_.pop_front();
        }
        work();
        ++ran;
    }
}

std::size_t ManualAccessibilityQueue::pendingCount() const {
    const std::lock_guard lock(mutex_);
    return work_.size();
}

class FakeAccessibility::Observer final : public AccessibilityObserver {
public:
    Observer(FakeAccessibility& owner, std::shared_ptr<ObserverState> state)
        : owner_(owner), state_(std::move(state)) {
        owner_.observers_.insert(state_);
    }
    ~Observer() override { owner_.observers_.erase(state_); }
    Observer(const Observer&) = delete;
    Observer& operator=(const Observer&) = delete;

    bool addNotification(const AccessibilityElement&, const std::string& notification) override {
        state_->notifications.insert(notification);
        return true;
    }
    void attach() override { state_->attached = true; }
    void detach() override { state_->attached = false; }

private:
    FakeAccessibility& owner_;
    std::shared_ptr<ObserverState> state_;
};

class FakeAccessibility::Registration final : public WorkspaceRegistration {
public:
    Registration(FakeAccessibility& owner, std::shared_ptr<WorkspaceHandlers> handlers)
        : owner_(owner), handlers_(std::move(handlers)) {
        owner_.registrations_.insert(handlers_);
    }
    ~Registration() override { owner_.registrations_.erase(handlers_); }
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

private:
    FakeAccessibility& owner_;
    std::shared_ptr<WorkspaceHandlers> handlers_;
};

FakeAccessibility::FakeAccessibility() : systemWide_(makeElement(0, {})) {}

AccessibilityElement
FakeAccessibility::makeElement(ProcessID processID,
                               std::map<std::string, AccessibilityValue, std::less<>> attributes) {
    auto node = std::make_shared<FakeElementNode>();
    node->processID = processID;
    node->attributes = std::move(attributes);
    return AccessibilityElement(std::make_shared<FakeHandle>(std::move(node)));
}

FakeElementNode& FakeAccessibility::node(const AccessibilityElement& element) {
    return dynamic_cast<const FakeHandle&>(*element.handle()).node();
}

void FakeAccessibility::setAttribute(const AccessibilityElement& element, std::string_view name,
                                     AccessibilityValue value) {
    node(element).attributes.insert_or_assign(std::string(name), std::move(value));
}

AccessibilityElement FakeAccessibility::addApplication(const RunningApplication& application) {
    applications_[application.processID] = application;
    auto element = makeElement(application.processID, {{"AXRole", std::string("AXApplication")}});
    applicationElements_[application.processID] = element;
    return element;
}

void FakeAccessibility::setFocusedWindow(ProcessID processID, const AccessibilityElement& window) {
    setAttribute(applicationElements_.at(processID), AXName::focusedWindow,
                 window.isNull() ? AccessibilityValue() : AccessibilityValue(window));
}

void FakeAccessibility::postToRegistrations(const std::function<void(const WorkspaceHandlers&)>& call) {
    for (const auto& handlers : registrations_) {
        queue_.post([weak = std::weak_ptr(handlers), call] {
            if (auto strong = weak.lock()) {
                call(*strong);
            }
        });
    }
}

void FakeAccessibility::activate(ProcessID processID) {
    frontmost_ = processID;
    postToRegistrations([application = applications_.at(processID)](const WorkspaceHandlers& handlers) {
        if (handlers.didActivateApplication) {
            handlers.didActivateApplication(application);
        }
    });
}

void FakeAccessibility::terminate(ProcessID processID) {
    const RunningApplication application = applications_.at(processID);
    applications_.erase(processID);
    if (frontmost_ == processID) {
        frontmost_.reset();
    }
    postToRegistrations([application](const WorkspaceHandlers& handlers) {
        if (handlers.didTerminateApplication) {
            handlers.didTerminateApplication(application);
        }
    });
}

void FakeAccessibility::hideApplication() {
    postToRegistrations([](const WorkspaceHandlers& handlers) {
        if (handlers.didHideApplication) {
            handlers.didHideApplication();
        }
    });
}

void FakeAccessibility::sleepSystem() {
    postToRegistrations([](const WorkspaceHandlers& handlers) {
        if (handlers.willSleep) {
            handlers.willSleep();
        }
    });
}

void FakeAccessibility::notify(const AccessibilityElement& element, std::string_view notification) {
    for (const auto& observer : observers_) {
        if (observer->attached && observer->processID == element.processID() &&
            observer->notifications.contains(notification)) {
            queue_.post([weak = std::weak_ptr(observer), element, name = std::string(notification)] {
                if (auto strong = weak.lock(); strong && strong->attached) {
                    strong->callback(element, name);
                }
            });
        }
    }
}

std::size_t FakeAccessibility::attachedObserverCount() const {
    std::size_t count = 0;
    for (const auto& observer : observers_) {
        count += observer->attached ? 1 : 0;
    }
    return count;
}

bool FakeAccessibility::isProcessTrustedWithPrompt() {
    ++promptCount_;
    return trusted_;
}

AccessibilityElement FakeAccessibility::applicationElement(ProcessID processID) {
    const auto found = applicationElements_.find(processID);
    return found == applicationElements_.end() ? makeElement(processID, {}) : found->second;
}

void FakeAccessibility::setMessagingTimeout(const AccessibilityElement&, float seconds) {
    messagingTimeout_ = seconds;
}

AccessibilityValue FakeAccessibility::copyAttributeValue(const AccessibilityElement& element,
                                                         std::string_view attribute) {
    if (element.isNull()) {
        return {};
    }
    FakeElementNode& fake = node(element);
    fake.reads.emplace_back(attribute);
    const auto found = fake.attributes.find(attribute);
    return found == fake.attributes.end() ? AccessibilityValue() : found->second;
}

bool FakeAccessibility::setAttributeValue(const AccessibilityElement& element, std::string_view attribute,
                                          bool value) {
    node(element).writes.emplace_back(std::string(attribute), value);
    return true;
}

std::unique_ptr<AccessibilityObserver>
FakeAccessibility::createObserver(ProcessID processID, AccessibilityNotificationCallback callback) {
    if (observerCreationFails_) {
        return nullptr;
    }
    auto state = std::make_shared<ObserverState>(ObserverState{processID, std::move(callback), {}, false});
    return std::make_unique<Observer>(*this, std::move(state));
}

std::optional<RunningApplication> FakeAccessibility::frontmostApplication() {
    if (!frontmost_) {
        return std::nullopt;
    }
    return runningApplication(*frontmost_);
}

std::optional<RunningApplication> FakeAccessibility::runningApplication(ProcessID processID) {
    const auto found = applications_.find(processID);
    if (found == applications_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::unique_ptr<WorkspaceRegistration> FakeAccessibility::observeWorkspace(WorkspaceHandlers handlers) {
    return std::make_unique<Registration>(*this, std::make_shared<WorkspaceHandlers>(std::move(handlers)));
}

} // namespace kelvor
