#pragma once

#include "repository/RepositoryFixture.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kelvor::testing {

// A repository fixture with shorthands for meeting pipelines, chunks and segments.
class MeetingFixture : public RepositoryFixture {
protected:
    std::string pipeline(const std::string& id, const std::string& status = "recording") {
        return repo
            ->createMeetingPipeline(std::nullopt, std::nullopt, status, std::nullopt, std::nullopt, nullptr,
                                    id)
            .id;
    }

    // A pipeline that has stopped recording.
    std::string stoppedPipeline(const std::string& id) {
        pipeline(id);
        repo->updateMeetingPipelineStatus(id, "stopped", "2024-05-06T11:00:00Z");
        return id;
    }

    std::int64_t chunk(const std::string& pipelineID, std::int64_t endMS = 30000,
                       const std::string& lane = "me") {
        return repo
            ->addAudioChunk(pipelineID, lane, endMS - 30000, endMS, "/capture/" + pipelineID + ".wav",
                            "pending")
            .id;
    }

    static nlohmann::json segment(const std::string& lane, std::int64_t startMS, std::int64_t endMS,
                                  const std::string& text, std::optional<double> energy = std::nullopt) {
        nlohmann::json value = {{"lane", lane}, {"start_ms", startMS}, {"end_ms", endMS}, {"text", text}};
        if (energy) {
            value["energy_dbfs"] = *energy;
        }
        return value;
    }

    std::int64_t addSegment(const std::string& pipelineID, nlohmann::json value) {
        return repo->insertTranscriptSegments(pipelineID, {std::move(value)}).at(0).id;
    }

    std::optional<std::string> text(const std::string& sql, const std::vector<SQLValue>& values = {}) {
        const auto value = db->scalar(sql, values);
        return value ? value->asText() : std::nullopt;
    }

    template <typename Record> static std::vector<std::int64_t> idsOf(const std::vector<Record>& records) {
        std::vector<std::int64_t> ids;
        for (const auto& record : records) {
            ids.push_back(record.id);
        }
        return ids;
    }
};

} // namespace kelvor::testing
