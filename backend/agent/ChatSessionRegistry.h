#pragma once

#include "agent/ChatService.h"
#include "util/Error.h"

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvor {

// A session id that is not a UUID: refused before it names anything.
class ChatSessionIDError : public Error {
public:
    explicit ChatSessionIDError(const std::string&) : Error("invalid chat session id") {}
};

// The open chat threads: at most one live ChatService per session id, the one
// active session (only it keeps its KV session between turns and runs idle
// timers), and the thread operations on the store. A monitor: thread-safe;
// its map is guarded by one mutex never held while the store, a service or
// the model runs. Opening is serialised, so concurrent opens of one id get
// the same service. Create with make().
class ChatSessionRegistry : public std::enable_shared_from_this<ChatSessionRegistry> {
public:
    // `parts` are handed to every service (its idle policy is fixed at
    // 60 s / 120 s here). `attachmentsRoot`, when given, is the folder of the
    // attached files' copies, emptied after a confirmed wipe.
    static std::shared_ptr<ChatSessionRegistry> make(ChatServiceParts parts,
                                                     std::optional<std::filesystem::path> attachmentsRoot);

    ChatSessionRegistry(const ChatSessionRegistry&) = delete;
    ChatSessionRegistry& operator=(const ChatSessionRegistry&) = delete;

    std::vector<ChatSession> listSessions(std::int64_t limit);
    // Retitles and moves the thread up; none for an unknown id.
    std::optional<ChatSession> updateTitle(const std::string& sessionID,
                                           const std::optional<std::string>& title);
    // Retitles in place; none for an unknown id.
    std::optional<ChatSession> renameSession(const std::string& sessionID,
                                             const std::optional<std::string>& title);
    std::optional<ChatSession> setPinned(const std::string& sessionID, bool pinned);
    // A generated title stored like updateTitle; never throws. The heavy model
    // is offered for unloading afterwards in every case.
    std::optional<std::string> autoTitle(const std::string& sessionID, const std::string& userText,
                                         const std::string& assistantText);

    // The live service of the id, or one restored from the store (the row is
    // created when missing); it becomes the active session. Throws
    // ChatSessionIDError for an id that is not a UUID, and the store's errors.
    std::shared_ptr<ChatService> service(const std::string& sessionID);
    // A new thread, live and active.
    std::shared_ptr<ChatService> createSession(const std::optional<std::string>& title);
    // Forgets the id's service after releasing its KV session and timers.
    void closeSession(const std::string& sessionID);
    // Forgets every service after releasing its KV session and timers.
    void releaseAll();
    // Closes the session, then deletes its row with its messages and chunks;
    // whether a row was deleted. Files on disk stay.
    bool deleteSession(const std::string& sessionID);
    void activate(const std::string& sessionID);

    struct LiveState {
        std::set<std::string> liveSessionIDs;
        std::optional<std::string> activeSessionID;
        friend bool operator==(const LiveState&, const LiveState&) = default;
    };
    [[nodiscard]] LiveState liveState() const;
    // The live service of the id without activating it; null when not live.
    [[nodiscard]] std::shared_ptr<ChatService> liveService(const std::string& sessionID) const;

private:
    ChatSessionRegistry(ChatServiceParts parts, std::optional<std::filesystem::path> attachmentsRoot);

    ChatServiceParts partsForService();
    static void release(ChatService& service);
    // After a confirmed wipe: no service may write into a deleted thread, and
    // the copies of attached files go with their rows.
    void afterMemoryWipe();

    const ChatServiceParts parts_;
    const std::optional<std::filesystem::path> attachmentsRoot_;

    std::mutex openMutex_; // serialises opening and creating
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<ChatService>> services_;
    std::optional<std::string> activeSessionID_;
};

} // namespace kelvor
