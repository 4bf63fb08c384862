#include "memory/meetings/MeetingArtifacts.h"

#include "memory/meetings/MeetingCaptureJournal.h"
#include "memory/meetings/WavHeader.h"
#include "platform/paths/AppDirectories.h"
#include "platform/random/SecureRandom.h"
#include "runtime/Log.h"
#include "util/Uuid.h"

#include <limits>
#include <optional>
#include <sys/stat.h>

namespace kelvor {

namespace fs = std::filesystem;

namespace {

// Removes the entry itself: a link is unlinked, a folder removed with its
// contents without following links inside it.
void removeEntry(const fs::path& path) {
    std::error_code error;
    const fs::file_status status = fs::symlink_status(path, error);
    if (error || !fs::exists(status)) {
        return;
    }
    if (fs::is_directory(status)) {
        fs::remove_all(path, error);
    } else {
        fs::remove(path, error);
    }
}

// Calls f with every entry of a real folder; a folder replaced by a link is not
// ours to sweep, and an unreadable one is skipped.
template <typename F> void forEachEntry(const fs::path& folder, F&& f) {
    std::error_code error;
    if (!fs::is_directory(fs::symlink_status(folder, error)) || error) {
        return;
    }
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        entries.push_back(it->path());
    }
    for (const fs::path& entry : entries) {
        f(entry);
    }
}

fs::path normalised(const fs::path& path) {
    return path.lexically_normal();
}

// A chunk file name as the writers make them, nothing that could lead out of its folder.
bool isChunkFileName(const std::string& name) {
    return name.starts_with("chunk-") && name.ends_with(".wav") && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

auto recoveryLog() {
    return Log::category("meetings.capture");
}

// When the entry itself (never a link's target, nor a file also named elsewhere) was last written.
std::optional<std::chrono::system_clock::time_point> lastWritten(const fs::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1) {
        return std::nullopt;
    }
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::seconds(status.st_mtim.tv_sec) + std::chrono::nanoseconds(status.st_mtim.tv_nsec)));
}

void keepLatest(std::optional<std::chrono::system_clock::time_point>& latest,
                std::optional<std::chrono::system_clock::time_point> candidate) {
    if (candidate && (!latest || *candidate > *latest)) {
        latest = candidate;
    }
}

} // namespace

MeetingArtifacts::Locations MeetingArtifacts::defaultLocations() {
    return Locations{AppDirectories::cachesDirectory() / "meeting-capture",
                     AppDirectories::cachesDirectory() / "meeting-diarization"};
}

MeetingArtifacts::MeetingArtifacts(Locations locations)
    : locations_{normalised(locations.captureRoot), normalised(locations.diarizationDirectory)} {}

fs::path MeetingArtifacts::beginCapture() {
    if (!AppDirectories::createOwnerOnlyDirectories(locations_.captureRoot)) {
        throw fs::filesystem_error("cannot create the meeting capture folder", locations_.captureRoot,
                                   std::make_error_code(std::errc::permission_denied));
    }
    const fs::path folder =
        locations_.captureRoot / (std::string(captureFolderPrefix) + randomUuid().upperText());
    // Created and marked live in one step: a sweep running now never sees it unmarked.
    const std::lock_guard lock(mutex_);
    fs::create_directory(folder);
    ::chmod(folder.c_str(), 0700);
    liveFolders_.insert(folder);
    return folder;
}

void MeetingArtifacts::endCapture(const fs::path& folder) {
    const std::lock_guard lock(mutex_);
    liveFolders_.erase(normalised(folder));
}

std::optional<fs::path> MeetingArtifacts::captureFolderOf(const std::string& chunkPath) const {
    const fs::path path = normalised(fs::path(chunkPath));
    if (!path.is_absolute() || !path.has_parent_path()) {
        return std::nullopt;
    }
    const fs::path folder = path.parent_path();
    if (folder.parent_path() != locations_.captureRoot ||
        !folder.filename().string().starts_with(captureFolderPrefix)) {
        return std::nullopt;
    }
    return folder;
}

bool MeetingArtifacts::isRealFolder(const fs::path& folder) {
    // Neither the root nor the capture folder may be a link: a file "inside" a
    // linked folder lies somewhere else.
    std::error_code error;
    const fs::path root = folder.parent_path();
    return fs::is_directory(fs::symlink_status(root, error)) && !error &&
           fs::is_directory(fs::symlink_status(folder, error)) && !error;
}

void MeetingArtifacts::deleteMeetingChunkFiles(const std::vector<std::string>& chunkPaths) {
    std::set<fs::path> folders;
    for (const std::string& chunkPath : chunkPaths) {
        const auto folder = captureFolderOf(chunkPath);
        if (!folder) {
            continue;
        }
        if (isRealFolder(*folder)) {
            removeEntry(normalised(fs::path(chunkPath)));
        }
        folders.insert(*folder);
    }
    for (const fs::path& folder : folders) {
        removeEntry(folder);
    }
}

void MeetingArtifacts::deleteDiarizationTrack(const std::string& pipelineID) {
    if (!Uuid::isCanonical(pipelineID)) {
        return;
    }
    removeEntry(locations_.diarizationDirectory / (pipelineID + ".f32"));
}

void MeetingArtifacts::purgeOrphanedMeetingCaptureArtifacts(const std::set<std::string>& keepPipelineIDs,
                                                            const std::vector<std::string>& liveChunkPaths) {
    purgeOrphanedDiarizationTracks(keepPipelineIDs);
    std::set<std::string> inUse;
    for (const std::string& chunkPath : liveChunkPaths) {
        if (const auto folder = captureFolderOf(chunkPath)) {
            inUse.insert(folder->filename().string());
        }
    }
    // A folder still journalled for a meeting that exists may hold audio its
    // recovery could not take up yet; one whose journal cannot be read now
    // may too.
    forEachEntry(locations_.captureRoot, [&](const fs::path& folder) {
        if (!folder.filename().string().starts_with(captureFolderPrefix) || !isRealFolder(folder)) {
            return;
        }
        const MeetingCaptureJournal::Reading journal = MeetingCaptureJournal::read(folder);
        if (journal.failed || (journal.found && keepPipelineIDs.contains(journal.found->pipelineID))) {
            inUse.insert(folder.filename().string());
        }
    });
    purgeOrphanedCaptureDirectories(inUse);
}

void MeetingArtifacts::purgeOrphanedDiarizationTracks(const std::set<std::string>& keepPipelineIDs) {
    forEachEntry(locations_.diarizationDirectory, [&](const fs::path& path) {
        if (path.extension() == ".f32" && !keepPipelineIDs.contains(path.stem().string())) {
            removeEntry(path);
        }
    });
}

void MeetingArtifacts::purgeOrphanedCaptureDirectories(const std::set<std::string>& keepFolderNames) {
    // Held for the whole sweep, so a capture begun meanwhile waits rather than
    // having its new folder taken for an orphan.
    const std::lock_guard lock(mutex_);
    forEachEntry(locations_.captureRoot, [&](const fs::path& path) {
        const std::string name = path.filename().string();
        if (name.starts_with(captureFolderPrefix) && !keepFolderNames.contains(name) &&
            !liveFolders_.contains(normalised(path))) {
            removeEntry(path);
        }
    });
}

void MeetingArtifacts::purgeAllMeetingCaptureArtifacts() {
    removeEntry(locations_.diarizationDirectory);
    {
        const std::lock_guard lock(mutex_);
        liveFolders_.clear();
    }
    purgeOrphanedCaptureDirectories({});
}

MeetingArtifacts::InterruptedCapture
MeetingArtifacts::interruptedCapture(const std::string& pipelineID,
                                     const std::set<std::string>& registeredPaths) const {
    InterruptedCapture found;
    forEachEntry(locations_.captureRoot, [&](const fs::path& folder) {
        if (!folder.filename().string().starts_with(captureFolderPrefix) || !isRealFolder(folder)) {
            return;
        }
        const MeetingCaptureJournal::Reading journal = MeetingCaptureJournal::read(folder);
        if (journal.failed) {
            recoveryLog()->error("interrupted meeting journal unreadable");
            found.incomplete = true; // it may be this meeting's
            return;
        }
        if (!journal.found || journal.found->pipelineID != pipelineID) {
            return;
        }
        keepLatest(found.lastAudio, lastWritten(folder / MeetingCaptureJournal::fileName));
        for (const auto& opened : journal.found->opened) {
            // No chunk is longer than maxChunkMS, so its end is always a time.
            if (!isChunkFileName(opened.file) || (opened.lane != "me" && opened.lane != "them") ||
                opened.startMS < 0 ||
                opened.startMS > std::numeric_limits<std::int64_t>::max() - WavHeader::maxChunkMS) {
                recoveryLog()->error("interrupted meeting chunk entry skipped");
                continue;
            }
            const fs::path path = folder / opened.file;
            // Read before the repair, which writes the file again.
            const auto written = lastWritten(path);
            if (!written) {
                continue; // transcribed and deleted, never made, or none of ours
            }
            keepLatest(found.lastAudio, written);
            if (journal.found->registered.contains(opened.file) || registeredPaths.contains(path.string())) {
                continue;
            }
            const WavHeader::Repair repaired = WavHeader::repair(path);
            switch (repaired.outcome) {
            case WavHeader::Repair::Outcome::noAudio:
                removeEntry(path);
                continue;
            case WavHeader::Repair::Outcome::notOurs:
                recoveryLog()->error("interrupted meeting chunk skipped");
                continue;
            case WavHeader::Repair::Outcome::failed:
                recoveryLog()->error("interrupted meeting chunk kept for a later try");
                found.incomplete = true;
                continue;
            case WavHeader::Repair::Outcome::repaired:
                break;
            }
            const std::int64_t durationMS = repaired.layout.frames * 1000 / repaired.layout.sampleRate;
            if (durationMS <= 0) {
                removeEntry(path); // less than a millisecond: nothing to hear
                continue;
            }
            found.unregistered.push_back(
                {opened.lane, opened.startMS, opened.startMS + durationMS, path.string()});
        }
    });
    return found;
}

} // namespace kelvor
