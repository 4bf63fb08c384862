#include "meetings/workspace/MeetingTranscriptMessages.h"

#include "util/Uuid.h"

#include <set>

namespace kelvor::app {

namespace {

std::uint64_t fnv1a(std::string_view s, std::uint64_t h) {
    for (const char c : s) {
        h = (h ^ static_cast<unsigned char>(c)) * 0x100000001B3ULL;
    }
    return h;
}

} // namespace

std::string stableMessageID(std::string_view s) {
    const std::uint64_t first = fnv1a(s, 0xCBF29CE484222325ULL);
    const std::uint64_t second = fnv1a(s, 0x100000001B3ULL);
    Uuid::Bytes bytes{};
    for (int i = 0; i < 8; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first >> (8 * i));
        bytes[static_cast<std::size_t>(8 + i)] = static_cast<std::uint8_t>(second >> (8 * i));
    }
    return Uuid(bytes).upperText();
}

TranscriptMessages transcriptMessages(const std::vector<MeetingTranscriptEntry>& entries, MeetingDate now,
                                      const MeetingCalendar& calendar) {
    std::set<std::int64_t> speakers;
    for (const MeetingTranscriptEntry& entry : entries) {
        if (!entry.isMe && entry.speaker) {
            speakers.insert(*entry.speaker);
        }
    }
    TranscriptMessages result;
    for (const MeetingTranscriptEntry& entry : entries) {
        ChatMessage message;
        message.id = stableMessageID(entry.id);
        message.role = entry.isMe ? ChatMessage::Role::user : ChatMessage::Role::assistant;
        message.content = entry.text;
        message.timestamp = now;
        if (speakers.size() >= 2 && !entry.isMe && entry.speaker) {
            message.speakerLabel = "Speaker " + std::to_string(*entry.speaker + 1);
        }
        result.sideLabels[message.id] = calendar.time(entry.timestamp);
        result.messages.push_back(std::move(message));
    }
    return result;
}

std::optional<std::string> transcriptDateRangeLabel(const std::vector<MeetingTranscriptEntry>& entries,
                                                    const MeetingCalendar& calendar) {
    if (entries.empty()) {
        return std::nullopt;
    }
    const std::string first = calendar.longDate(entries.front().timestamp);
    const std::string last = calendar.longDate(entries.back().timestamp);
    return first == last ? first : first + " \u2013 " + last;
}

} // namespace kelvor::app
