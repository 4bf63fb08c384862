#include "agent/ChatSessionRegistry.h"

#include "inference/LLMBackend.h"
#include "inference/MLTasks.h"
#include "repository/MemoryRepository.h"
#include "runtime/Log.h"
#include "util/Uuid.h"

#include <spdlog/spdlog.h>
#include <system_error>

namespace kelvor {

namespace {

void requireUuid(const std::string& sessionID) {
    if (!Uuid::isCanonical(sessionID)) {
        throw ChatSessionIDError(sessionID);
    }
}

} // namespace

ChatSessionRegistry::ChatSessionRegistry(ChatServiceParts parts,
                                         std::optional<std::filesystem::path> attachmentsRoot)
    : parts_(std::move(parts)), attachmentsRoot_(std::move(attachmentsRoot)) {}

std::shared_ptr<ChatSessionRegistry>
ChatSessionRegistry::make(ChatServiceParts parts, std::optional<std::filesystem::path> attachmentsRoot) {
    return std::shared_ptr<ChatSessionRegistry>(
        new ChatSessionRegistry(std::move(parts), std::move(attachmentsRoot)));
}

ChatServiceParts ChatSessionRegistry::partsForService() {
    ChatServiceParts parts = parts_;
    parts.idlePolicy = ChatIdlePolicy{60, 120};
    parts.afterMemoryWipe = [weak = weak_from_this()] {
        if (const auto registry = weak.lock()) {
            registry->afterMemoryWipe();
        }
    };
    return parts;
}

std::vector<ChatSession> ChatSessionRegistry::listSessions(std::int64_t limit) {
    return parts_.repository->listChatSessions(limit);
}

std::optional<ChatSession> ChatSessionRegistry::updateTitle(const std::string& sessionID,
                                                            const std::optional<std::string>& title) {
    return parts_.repository->renameChatSession(sessionID, title, true);
}

std::optional<ChatSession> ChatSessionRegistry::renameSession(const std::string& sessionID,
                                                              const std::optional<std::string>& title) {
    return parts_.repository->renameChatSession(sessionID, title, false);
}

std::optional<ChatSession> ChatSessionRegistry::setPinned(const std::string& sessionID, bool pinned) {
    return parts_.repository->setChatSessionPinned(sessionID, pinned);
}

std::optional<std::string> ChatSessionRegistry::autoTitle(const std::string& sessionID,
                                                          const std::string& userText,
                                                          const std::string& assistantText) {
    std::optional<std::string> title = MLTasks::generateChatTitle(*parts_.backend, userText, assistantText);
    if (title) {
        try {
            parts_.repository->renameChatSession(sessionID, title, true);
        } catch (const std::exception&) {
            Log::category("chat.registry")->error("chat auto-title persist failed");
            title.reset();
        }
    }
    parts_.backend->unloadHeavyModel();
    return title;
}

std::shared_ptr<ChatService> ChatSessionRegistry::service(const std::string& sessionID) {
    requireUuid(sessionID);
    const std::lock_guard opening(openMutex_);
    std::shared_ptr<ChatService> live;
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = services_.find(sessionID); found != services_.end()) {
            live = found->second;
        }
    }
    if (!live) {
        live = ChatService::restore(sessionID, partsForService());
        const std::lock_guard lock(mutex_);
        services_[sessionID] = live;
    }
    activate(sessionID);
    return live;
}

std::shared_ptr<ChatService> ChatSessionRegistry::createSession(const std::optional<std::string>& title) {
    const std::lock_guard opening(openMutex_);
    const ChatSession row = parts_.repository->createChatSession(std::nullopt, title);
    auto created = ChatService::make(row.id, partsForService(), {}, std::nullopt);
    {
        const std::lock_guard lock(mutex_);
        services_[row.id] = created;
    }
    activate(row.id);
    return created;
}

void ChatSessionRegistry::release(ChatService& service) {
    service.setActiveSlot(false);
    service.cancelIdleRelease();
    // Deferred by the service itself while a generation still uses the session.
    service.releaseKVSession();
}

void ChatSessionRegistry::closeSession(const std::string& sessionID) {
    std::shared_ptr<ChatService> closed;
    {
        const std::lock_guard lock(mutex_);
        if (const auto found = services_.find(sessionID); found != services_.end()) {
            closed = std::move(found->second);
            services_.erase(found);
        }
        if (activeSessionID_ == sessionID) {
            activeSessionID_.reset();
        }
    }
    if (closed) {
        release(*closed);
    }
}

void ChatSessionRegistry::releaseAll() {
    std::map<std::string, std::shared_ptr<ChatService>> taken;
    {
        const std::lock_guard lock(mutex_);
        taken.swap(services_);
        activeSessionID_.reset();
    }
    for (const auto& [id, service] : taken) {
        release(*service);
    }
}

bool ChatSessionRegistry::deleteSession(const std::string& sessionID) {
    closeSession(sessionID);
    return parts_.repository->deleteChatSession(sessionID);
}

void ChatSessionRegistry::activate(const std::string& sessionID) {
    std::shared_ptr<ChatService> previous;
    {
        // The marks change together, so at most one live service carries one.
        const std::lock_guard lock(mutex_);
        if (activeSessionID_ != sessionID && activeSessionID_) {
            if (const auto found = services_.find(*activeSessionID_); found != services_.end()) {
                previous = found->second;
                previous->setActiveSlot(false);
            }
        }
        activeSessionID_ = sessionID;
        if (const auto found = services_.find(sessionID); found != services_.end()) {
            found->second->setActiveSlot(true);
        }
    }
    if (previous) {
        previous->cancelIdleRelease();
        // With a turn running, that turn releases the session when it ends.
        if (!previous->hasTurnInFlight()) {
            previous->releaseKVSession();
        }
    }
}

ChatSessionRegistry::LiveState ChatSessionRegistry::liveState() const {
    const std::lock_guard lock(mutex_);
    LiveState state;
    for (const auto& [id, service] : services_) {
        state.liveSessionIDs.insert(id);
    }
    state.activeSessionID = activeSessionID_;
    return state;
}

std::shared_ptr<ChatService> ChatSessionRegistry::liveService(const std::string& sessionID) const {
    const std::lock_guard lock(mutex_);
    const auto found = services_.find(sessionID);
    return found == services_.end() ? nullptr : found->second;
}

void ChatSessionRegistry::afterMemoryWipe() {
    releaseAll();
    if (!attachmentsRoot_) {
        return;
    }
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(*attachmentsRoot_, error)) {
        std::error_code ignored;
        std::filesystem::remove_all(entry.path(), ignored);
    }
}

} // namespace kelvor
