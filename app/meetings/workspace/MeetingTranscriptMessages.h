#pragma once

#include "chat/ChatMessage.h"
#include "coordinator/TranscriptAssembly.h"
#include "meetings/model/MeetingFormatting.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvor::app {

// A message id that depends only on `s` (two 64-bit FNV-1a passes, the
// second from the FNV prime, each little-endian; no version bits), so a
// transcript line keeps its message id across rebuilds. Upper-case UUID text.
std::string stableMessageID(std::string_view s);

// A transcript as chat messages: one per entry, in order; the user's own
// lines as user messages, the rest as assistant messages labelled
// "Speaker N" (the diarised number plus one) once two or more remote
// speakers are known; side labels hold each line's time. Pure.
struct TranscriptMessages {
    std::vector<ChatMessage> messages;
    std::map<std::string, std::string> sideLabels; // by message id
};
TranscriptMessages transcriptMessages(const std::vector<MeetingTranscriptEntry>& entries, MeetingDate now,
                                      const MeetingCalendar& calendar = MeetingCalendar::system());

// The first and the last entry's dates ("first – last", or one date when
// they are the same); none for no entries.
std::optional<std::string>
transcriptDateRangeLabel(const std::vector<MeetingTranscriptEntry>& entries,
                         const MeetingCalendar& calendar = MeetingCalendar::system());

} // namespace kelvor::app
