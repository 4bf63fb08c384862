#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kelvor {

// The other side's audio of each meeting, kept for speaker diarisation: one
// headerless file "<pipeline id>.f32" per pipeline of little-endian 32-bit
// float samples, mono, 16 kHz, sample i at meeting time i/16 ms. Writers only
// append; a chunk lands at its meeting offset unless the track is already
// longer, and then follows the existing samples. Only canonical UUID ids name
// files: any other id is refused (writes fail, reads and deletes find nothing).
// Holds no state of its own; one writer per track (the transcription worker).
class DiarizationTracks {
public:
    static constexpr std::int64_t sampleRate = 16000;

    // The folder is created 0700 on the first write.
    explicit DiarizationTracks(std::filesystem::path directory);

    [[nodiscard]] const std::filesystem::path& directory() const noexcept { return directory_; }
    // The track file of a pipeline; none for an id that is not a UUID.
    [[nodiscard]] std::optional<std::filesystem::path> trackPath(const std::string& pipelineID) const;

    // Decodes a chunk file to 16 kHz mono and appends it; never fails towards
    // the caller (a failure is logged and the track lacks that chunk).
    void appendToDiarizationTrack(const std::string& pipelineID, std::int64_t startMS,
                                  const std::string& chunkPath) const;
    // The file step of the append: zero fill up to startMS x 16, then the
    // samples. Throws std::filesystem::filesystem_error or std::invalid_argument.
    void writeDiarizationTrackSamples(const std::string& pipelineID, std::int64_t startMS,
                                      std::span<const float> samples) const;
    // The whole track (a trailing partial sample ignored); none when missing or unreadable.
    [[nodiscard]] std::optional<std::vector<float>> readDiarizationTrack(const std::string& pipelineID) const;
    // Never fails; a missing track is not an error.
    void deleteDiarizationTrack(const std::string& pipelineID) const;

private:
    const std::filesystem::path directory_;
};

} // namespace kelvor
