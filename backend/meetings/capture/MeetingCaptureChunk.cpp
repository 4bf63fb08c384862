#include "meetings/capture/MeetingCaptureChunk.h"

#include "meetings/capture/MeetingCaptureError.h"

#include <algorithm>
#include <cctype>

namespace kelvor {

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string trimmed(const std::string& text) {
    const auto first = std::find_if_not(text.begin(), text.end(), isSpace);
    const auto last = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    return first < last ? std::string(first, last) : std::string();
}

} // namespace

std::string MeetingCaptureChunk::normalizedLane(const std::string& lane) {
    std::string key = trimmed(lane);
    std::transform(key.begin(), key.end(), key.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (key == "me" || key == "microphone" || key == "mic") {
        return "me";
    }
    if (key == "them" || key == "system" || key == "system_audio") {
        return "them";
    }
    throw MeetingCaptureError::invalidLane(lane);
}

MeetingCaptureChunk MeetingCaptureChunk::validated() const {
    std::string normalLane = normalizedLane(lane);
    if (startMS < 0 || startMS >= endMS) {
        throw MeetingCaptureError::invalidChunkTimes(startMS, endMS);
    }
    std::string trimmedPath = trimmed(path);
    if (trimmedPath.empty()) {
        throw MeetingCaptureError::emptyPath();
    }
    return {std::move(normalLane), startMS, endMS, std::move(trimmedPath)};
}

void to_json(nlohmann::json& json, const MeetingCaptureChunk& chunk) {
    json = nlohmann::json{
        {"lane", chunk.lane}, {"start_ms", chunk.startMS}, {"end_ms", chunk.endMS}, {"path", chunk.path}};
}

void from_json(const nlohmann::json& json, MeetingCaptureChunk& chunk) {
    json.at("lane").get_to(chunk.lane);
    json.at("start_ms").get_to(chunk.startMS);
    json.at("end_ms").get_to(chunk.endMS);
    json.at("path").get_to(chunk.path);
}

} // namespace kelvor
