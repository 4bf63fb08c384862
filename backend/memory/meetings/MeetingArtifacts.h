#pragma once

#include <chrono>
#include <cstdint>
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
    // hold a live chunk, nor belong to a session still recording, nor keep the
    // journal of a pipeline kept (or one that cannot be read now).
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

    // What a recording of `pipelineID` cut off by a crash left in its capture
    // folders (found by their journals, MeetingCaptureJournal): every chunk
    // file opened and never registered (nor among `registeredPaths`), made
    // readable again (WavHeader::repair) with its end on the timeline from its
    // length, in the order they were opened, each once; and when its audio was
    // last written (the newest write of its chunk files and journals). Files
    // left by a crash are taken for no more than they show: a chunk file that
    // provably holds no audio is removed; one that is not ours (a link, a
    // FIFO, a file also named elsewhere, a foreign or implausible header), and
    // an entry whose times make no sense, are logged and skipped, the file
    // left alone; one that cannot be read or repaired now is kept, logged,
    // and marks the capture `incomplete`, so that a later start tries again.
    struct InterruptedCapture {
        struct Chunk {
            std::string lane; // "me" or "them"
            std::int64_t startMS = 0;
            std::int64_t endMS = 0;
            std::string path;
        };
        std::vector<Chunk> unregistered;
        std::optional<std::chrono::system_clock::time_point> lastAudio;
        bool incomplete = false;
    };
    InterruptedCapture interruptedCapture(const std::string& pipelineID,
                                          const std::set<std::string>& registeredPaths) const;

private:
    // The capture folder a chunk path lies in (directly under the root), if any.
    [[nodiscard]] std::optional<std::filesystem::path> captureFolderOf(const std::string& chunkPath) const;
    static bool isRealFolder(const std::filesystem::path& folder);

    const Locations locations_;
    mutable std::mutex mutex_;
    std::set<std::filesystem::path> liveFolders_; // guarded by mutex_
};

} // namespace kelvor
