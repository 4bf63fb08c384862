#include "memory/meetings/MeetingArtifacts.h"
#include "platform/random/SecureRandom.h"
#include "support/TempDirectory.h"
#include "util/Uuid.h"

#include <fstream>
#include <gtest/gtest.h>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

class MeetingArtifactPurgeTest : public ::testing::Test {
protected:
    static void touch(const fs::path& path) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "x";
    }
    fs::path captureFolder(const std::string& suffix) const {
        return root.path() / "capture" / (std::string(MeetingArtifacts::captureFolderPrefix) + suffix);
    }
    fs::path track(const std::string& name) const { return root.path() / "tracks" / name; }

    TempDirectory root;
    MeetingArtifacts artifacts{{root.path() / "capture", root.path() / "tracks"}};
};

TEST_F(MeetingArtifactPurgeTest, OrphanedTracksGoOthersStay) {
    const std::string kept = randomUuid().upperText();
    const std::string orphan = randomUuid().upperText();
    for (const auto& name :
         {kept + ".f32", orphan + ".f32", orphan + ".F32", orphan, std::string("notes.txt")}) {
        touch(track(name));
    }
    artifacts.purgeOrphanedDiarizationTracks({kept});
    EXPECT_TRUE(fs::exists(track(kept + ".f32")));
    EXPECT_FALSE(fs::exists(track(orphan + ".f32")));
    EXPECT_TRUE(fs::exists(track(orphan + ".F32")));
    EXPECT_TRUE(fs::exists(track(orphan)));
    EXPECT_TRUE(fs::exists(track("notes.txt")));
}

TEST_F(MeetingArtifactPurgeTest, OrphanedCaptureFoldersGoByName) {
    touch(captureFolder("A") / "1.wav");
    touch(captureFolder("B") / "1.wav");
    touch(root.path() / "capture" / "other-folder" / "1.wav");
    artifacts.purgeOrphanedCaptureDirectories({captureFolder("A").filename().string()});
    EXPECT_TRUE(fs::exists(captureFolder("A") / "1.wav"));
    EXPECT_FALSE(fs::exists(captureFolder("B")));
    EXPECT_TRUE(fs::exists(root.path() / "capture" / "other-folder" / "1.wav"));
}

TEST_F(MeetingArtifactPurgeTest, SweepKeepsFoldersOfRegisteredChunks) {
    touch(captureFolder("A") / "1.wav");
    touch(captureFolder("A") / "2.wav");
    touch(captureFolder("A") / "3.wav");
    touch(captureFolder("B") / "1.wav");
    artifacts.purgeOrphanedMeetingCaptureArtifacts({}, {(captureFolder("A") / "1.wav").string()});
    EXPECT_TRUE(fs::exists(captureFolder("A") / "3.wav"));
    EXPECT_FALSE(fs::exists(captureFolder("B")));
}

TEST_F(MeetingArtifactPurgeTest, PurgeAllRemovesTracksAndEveryCaptureFolder) {
    touch(track(randomUuid().upperText() + ".f32"));
    touch(captureFolder("A") / "1.wav");
    const fs::path live = artifacts.beginCapture();
    touch(live / "chunk.wav");
    touch(root.path() / "capture" / "other-folder" / "1.wav");
    artifacts.purgeAllMeetingCaptureArtifacts();
    EXPECT_FALSE(fs::exists(root.path() / "tracks"));
    EXPECT_FALSE(fs::exists(captureFolder("A")));
    EXPECT_FALSE(fs::exists(live));
    EXPECT_TRUE(fs::exists(root.path() / "capture" / "other-folder" / "1.wav"));
}

TEST_F(MeetingArtifactPurgeTest, PurgeAllWithoutTrackFolderStillClearsCaptures) {
    touch(captureFolder("A") / "1.wav");
    artifacts.purgeAllMeetingCaptureArtifacts();
    EXPECT_FALSE(fs::exists(captureFolder("A")));
}

} // namespace
} // namespace kelvor::testing
