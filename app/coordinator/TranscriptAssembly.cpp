#include "coordinator/TranscriptAssembly.h"

#include "meetings/transcription/SpeechSpecialTokens.h"
#include "store/MeetingRecords.h"
#include "util/Text.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelvor::app::TranscriptAssembly {

bool isOwnLane(std::string_view lane) {
    const std::string name = lowercased(trimmedView(lane));
    return name == "me" || name == "microphone" || name == "mic";
}

std::optional<RawTranscriptLine> rawLine(std::string_view lane, std::int64_t startMS, std::int64_t endMS,
                                         std::string_view text, std::optional<std::int64_t> speaker) {
    std::string cleaned = stripSpeechSpecialTokens(text);
    if (cleaned.empty()) {
        return std::nullopt;
    }
    return RawTranscriptLine{isOwnLane(lane), speaker, startMS, endMS, std::move(cleaned)};
}

std::vector<MeetingTranscriptEntry> mergeTranscriptLines(const std::vector<RawTranscriptLine>& lines,
                                                         const std::string& idPrefix,
                                                         std::chrono::system_clock::time_point start) {
    struct Turn {
        std::size_t first = 0;
        const RawTranscriptLine* opening = nullptr;
        std::string text;
        std::int64_t lastEndMS = 0;
    };
    std::vector<MeetingTranscriptEntry> entries;
    std::optional<Turn> turn;
    const auto emitTurn = [&] {
        entries.push_back({idPrefix + "-" + std::to_string(turn->first), turn->opening->isMe,
                           std::move(turn->text), start + std::chrono::milliseconds(turn->opening->startMS),
                           turn->opening->speaker});
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const RawTranscriptLine& line = lines[i];
        const bool joins = turn && line.isMe == turn->opening->isMe &&
                           line.speaker == turn->opening->speaker &&
                           line.startMS - turn->lastEndMS <= mergeGapMS;
        if (joins) {
            turn->text += " " + line.text;
            turn->lastEndMS = line.endMS;
            continue;
        }
        if (turn) {
            emitTurn();
        }
        turn = Turn{i, &line, line.text, line.endMS};
    }
    if (turn) {
        emitTurn();
    }
    return entries;
}

std::string meetingSessionKey(const nlohmann::json& metadata, const std::string& fallback) {
    if (metadata.is_object()) {
        const auto found = metadata.find(MeetingMetadataKey::sessionID);
        if (found != metadata.end() && found->is_string()) {
            std::string key = trimmed(found->get_ref<const std::string&>());
            if (!key.empty()) {
                return key;
            }
        }
    }
    return fallback;
}

std::int64_t meetingSegmentIndex(const nlohmann::json& metadata) {
    if (!metadata.is_object()) {
        return 0;
    }
    const auto found = metadata.find(MeetingMetadataKey::segmentIndex);
    if (found == metadata.end()) {
        return 0;
    }
    if (found->is_number_integer()) {
        return found->is_number_unsigned()
                   ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                         found->get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()))
                   : found->get<std::int64_t>();
    }
    if (found->is_number_float()) {
        const double value = std::trunc(found->get<double>());
        constexpr double limit = 9223372036854775808.0; // 2^63
        if (!std::isfinite(value) || value >= limit || value < -limit) {
            return 0;
        }
        return static_cast<std::int64_t>(value);
    }
    return 0;
}

} // namespace kelvor::app::TranscriptAssembly
