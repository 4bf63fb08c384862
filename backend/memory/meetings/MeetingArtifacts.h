#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kelvor {

// The files a meeting leaves on disk: one capture folder per capture session
// ("kelvor-meeting-capture-" and a UUID) under a private capture root, holding
// its chunk WAV files, and one diarisation track per pipeline ("<id>.f32").
// Removal is confined to those two folders: paths the database names outside
// them are ignored, symbolic links are removed as links and never followed,
// and ids that would become file names are accepted only in UUID form.
// Capture folders of sessions still recording are registered as live and never
// purged. File-system failures are ignored. Thread-safe.
class MeetingArtifacts {
public:
    static constexpr std::string_view captureFolderPrefix = "kelvor-meeting-capture-";

    struct Locations {
        std::filesystem::path captureRoot;          // folders 0700
        std::filesystem::path diarizationDirectory; // "<id>.f32" files
    };
    // The caches folder's "meeting-capture" and "meeting-diarization".
    static Locations defaultLocations();

    explicit MeetingArtifacts(Locations locations);

    [[nodiscard]] const Locations& locations() const noexcept { return locations_; }

    // A new capture folder (0700, the root created 0700 when missing), live
    // until endCapture. Throws std::filesystem::filesystem_error when it
    // cannot be made.
    std::filesystem::path beginCapture();
    void endCapture(const std::filesystem::path& folder);

    // Removes the chunk files, then every distinct capture folder that held one, whole.
    void deleteMeetingChunkFiles(const std::vector<std::string>& chunkPaths);
    void deleteDiarizationTrack(const std::string& pipelineID);
    // Removes tracks of pipelines not kept, and capture folders that neither
    // hold a live chunk nor belong to a session still recording.
    void purgeOrphanedMeetingCaptureArtifacts(const std::set<std::string>& keepPipelineIDs,
                                              const std::vector<std::string>& liveChunkPaths);
    // Removes every "<id>.f32" track whose id is not kept; other entries stay.
    void purgeOrphanedDiarizationTracks(const std::set<std::string>& keepPipelineIDs);
    // Removes every capture folder whose name is not kept, except those of
    // sessions still recording.
    void purgeOrphanedCaptureDirectories(const std::set<std::string>& keepFolderNames);
    // The local data wipe: the whole track folder and every capture folder,
    // also those of a session still recording.
    void purgeAllMeetingCaptureArtifacts();

private:
    // The capture folder a chunk path lies in (directly under the root), if any.
    [[nodiscard]] std::optional<std::filesystem::path> captureFolderOf(const std::string& chunkPath) const;
    static bool isRealFolder(const std::filesystem::path& folder);

    const Locations locations_;
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> liveFolders_; // guarded by mutex_
};

} // namespace kelvor
