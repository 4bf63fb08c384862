#pragma once

#include <QString>
#include <chrono>
#include <optional>

namespace kelvor::app {

// One chat thread as the sidebar lists it. The title is never empty: a
// stored title that is absent or blank reads "New Chat".
struct ChatThreadSummary {
    QString id;
    QString title;
    std::chrono::system_clock::time_point updatedAt;
    bool isPinned = false;

    friend bool operator==(const ChatThreadSummary&, const ChatThreadSummary&) = default;
};

// What the sidebar shows as selected: a stored thread by id, or the unsent
// draft (no session id).
struct ChatSelection {
    std::optional<QString> sessionID;

    static ChatSelection draft() { return {}; }
    static ChatSelection session(QString id) { return {std::move(id)}; }
    [[nodiscard]] bool isDraft() const { return !sessionID.has_value(); }
    [[nodiscard]] bool isSession(const QString& id) const { return sessionID == id; }

    friend bool operator==(const ChatSelection&, const ChatSelection&) = default;
};

} // namespace kelvor::app
