#include "bootstrap/LocalArtifactPurge.h"

#include "memory/meetings/MeetingArtifacts.h"

namespace kelvor {

void LocalArtifactPurge::purgeModelCache() {
    // The models, the downloads staged beside them and the hub's snapshots.
    for (const char* folder : {"models", "model-downloads", "hub"}) {
        std::error_code ignored;
        std::filesystem::remove_all(directory(cachesDirectory(), {folder}), ignored);
    }
}

void LocalArtifactPurge::purgeMeetingCaptureArtifacts() {
    MeetingArtifacts(MeetingArtifacts::defaultLocations()).purgeAllMeetingCaptureArtifacts();
}

} // namespace kelvor
