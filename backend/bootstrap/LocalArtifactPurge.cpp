#include "bootstrap/LocalArtifactPurge.h"

#include "memory/meetings/MeetingArtifacts.h"

namespace kelvor {

void LocalArtifactPurge::purgeModelCache() {
    std::error_code ignored;
    std::filesystem::remove_all(directory(cachesDirectory(), {"models"}), ignored);
}

void LocalArtifactPurge::purgeMeetingCaptureArtifacts() {
    MeetingArtifacts(MeetingArtifacts::defaultLocations()).purgeAllMeetingCaptureArtifacts();
}

} // namespace kelvor
