#include "meetings/diarization/MeetingDiarizer.h"

#include "inference/InferenceLock.h"
#include "meetings/diarization/DiarizationTracks.h"
#include "platform/random/SecureRandom.h"
#include "runtime/CancelledError.h"
#include "support/TempDirectory.h"
#include "toolkit/audio/AudioFile.h"
#include "util/Uuid.h"

#include <fstream>
#include <gtest/gtest.h>
#include <thread>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

// An engine that answers with the test's segments and records what it saw.
class CannedEngine final : public SpeakerDiarizationEngine {
public:
    struct Log {
        int created = 0;
        int runs = 0;
        int unloads = 0;
        bool lockHeldDuringRun = false;
    };

    CannedEngine(std::vector<DiarizationSegment> segments, std::shared_ptr<Log> log,
                 std::shared_ptr<InferenceLock> lock)
        : segments_(std::move(segments)), log_(std::move(log)), lock_(std::move(lock)) {
        ++log_->created;
    }
    std::vector<DiarizationSegment> diarize(std::span<const float>) override {
        ++log_->runs;
        log_->lockHeldDuringRun = lock_ && lock_->isOwned();
        return segments_;
    }
    void unload() override { ++log_->unloads; }

private:
    std::vector<DiarizationSegment> segments_;
    std::shared_ptr<Log> log_;
    std::shared_ptr<InferenceLock> lock_;
};

struct DiarizerUnderTest {
    explicit DiarizerUnderTest(std::vector<DiarizationSegment> segments)
        : diarizer(lock, true, [this, segments](const MeetingDiarizer::EngineConfiguration& configuration) {
              downloadAllowed = configuration.download;
              return std::make_unique<CannedEngine>(segments, log, lock);
          }) {}

    std::shared_ptr<InferenceLock> lock = std::make_shared<InferenceLock>();
    std::shared_ptr<CannedEngine::Log> log = std::make_shared<CannedEngine::Log>();
    bool downloadAllowed = false;
    MeetingDiarizer diarizer;
};

TEST(MeetingDiarizer, ShortAudioSkipsTheEngine) {
    DiarizerUnderTest under({{0.0F, 1.0F, {0}}});
    EXPECT_TRUE(under.diarizer.diarize(std::vector<float>(15999)).empty());
    EXPECT_EQ(under.log->created, 0);
    EXPECT_EQ(under.diarizer.diarize(std::vector<float>(16000)).size(), 1U);
    EXPECT_EQ(under.log->runs, 1);
    EXPECT_TRUE(under.log->lockHeldDuringRun);
    EXPECT_FALSE(under.lock->isOwned());
    EXPECT_TRUE(under.downloadAllowed);
}

TEST(MeetingDiarizer, SegmentsBecomeRoundedSortedSpans) {
    DiarizerUnderTest under({
        {3.0F, 4.0F, {1}},
        {1.2344F, 1.2346F, {0}}, // 1234 to 1235 ms
        {2.0002F, 2.0004F, {0}}, // rounds to an empty span
        {5.0F, 6.0F, {0, 1}},    // several speakers
        {6.0F, 7.0F, {}},        // no match
        {0.5F, 0.75F, {2}},
        {3.0F, 3.5F, {0}}, // same start as the first: keeps the engine's order
    });
    const auto spans = under.diarizer.diarize(std::vector<float>(32000));
    const std::vector<MeetingDiarizer::Span> expected{
        {2, 500, 750}, {0, 1234, 1235}, {1, 3000, 4000}, {0, 3000, 3500}};
    EXPECT_EQ(spans, expected);
}

TEST(MeetingDiarizer, CancelledLockWaitLeavesTheLockFree) {
    DiarizerUnderTest under({{0.0F, 1.0F, {0}}});
    under.lock->acquire(InferencePriority::interactive, {});
    std::stop_source stop;
    std::exception_ptr error;
    std::thread waiter([&] {
        try {
            under.diarizer.diarize(std::vector<float>(16000), stop.get_token());
        } catch (...) {
            error = std::current_exception();
        }
    });
    under.lock->awaitWaiterCount(1);
    stop.request_stop();
    waiter.join();
    EXPECT_THROW(std::rethrow_exception(error), CancelledError);
    under.lock->release();
    EXPECT_FALSE(under.lock->isOwned());
    EXPECT_EQ(under.log->runs, 0);
}

TEST(MeetingDiarizer, UnloadDropsTheEngineOnce) {
    DiarizerUnderTest under({});
    under.diarizer.unload();
    EXPECT_EQ(under.log->unloads, 0);
    under.diarizer.diarize(std::vector<float>(16000));
    under.diarizer.diarize(std::vector<float>(16000));
    EXPECT_EQ(under.log->created, 1);
    under.diarizer.unload();
    EXPECT_EQ(under.log->unloads, 1);
    EXPECT_FALSE(under.diarizer.isLoaded());
}

TEST(DominantSpeaker, Table) {
    using Span = MeetingDiarizer::Span;
    struct Case {
        std::int64_t start;
        std::int64_t end;
        std::vector<Span> spans;
        std::optional<std::int64_t> expected;
    };
    const std::vector<Case> cases{
        {1000, 2000, {{2, 500, 1500}, {1, 1500, 2500}}, 1},             // equal totals: the lower number
        {1000, 2000, {{1, 1500, 2500}, {2, 500, 1500}}, 1},             // whatever the order
        {1000, 2000, {{0, 2000, 3000}}, std::nullopt},                  // touching is no overlap
        {0, 6000, {{1, 0, 3000}, {0, 3000, 6000}}, 0},                  // 3 s each
        {0, 6000, {{0, 0, 2000}, {1, 2000, 6000}}, 1},                  // 2 s against 4 s
        {0, 6000, {{0, 0, 1000}, {1, 1000, 2500}, {0, 3000, 4000}}, 0}, // totals add up
        {0, 1000, {}, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dominantSpeaker(c.start, c.end, c.spans), c.expected) << c.start << "-" << c.end;
    }
}

class DiarizationTracksTest : public ::testing::Test {
protected:
    std::vector<float> track() { return tracks.readDiarizationTrack(id).value_or(std::vector<float>{}); }

    TempDirectory folder;
    DiarizationTracks tracks{folder.path() / "meeting-diarization"};
    std::string id = randomUuid().upperText();
};

TEST_F(DiarizationTracksTest, FirstChunkIsPlacedAtItsOffset) {
    tracks.writeDiarizationTrackSamples(id, 30000, std::vector<float>(3, 0.5F));
    const auto samples = track();
    ASSERT_EQ(samples.size(), 480003U);
    EXPECT_TRUE(std::all_of(samples.begin(), samples.begin() + 480000, [](float v) { return v == 0.0F; }));
    EXPECT_EQ(samples[480000], 0.5F);
    EXPECT_EQ(fs::status(folder.path() / "meeting-diarization").permissions() & fs::perms::all,
              fs::perms::owner_all);
}

TEST_F(DiarizationTracksTest, ConsecutiveChunksAndShift) {
    tracks.writeDiarizationTrackSamples(id, 0,
                                        std::vector<float>(480000 + 10, 0.25F)); // ten samples too long
    tracks.writeDiarizationTrackSamples(id, 30000, std::vector<float>(480000, 0.5F));
    const auto samples = track();
    ASSERT_EQ(samples.size(), 960010U);
    EXPECT_EQ(samples[480009], 0.25F);
    EXPECT_EQ(samples[480010], 0.5F); // shifted by ten, nothing overwritten
}

TEST_F(DiarizationTracksTest, FailedMiddleChunkIsFilledWithZeros) {
    const TempDirectory chunks;
    const auto wav = [&](const std::string& name, float value) {
        const auto path = chunks.path() / name;
        toolkit::writeMonoWav(path, std::vector<float>(16000, value), 16000);
        return path.string();
    };
    tracks.appendToDiarizationTrack(id, 0, wav("a.wav", 0.25F));
    tracks.appendToDiarizationTrack(id, 1000, (chunks.path() / "missing.wav").string()); // logged, skipped
    tracks.appendToDiarizationTrack(id, 2000, wav("c.wav", 0.5F));
    const auto samples = track();
    ASSERT_EQ(samples.size(), 48000U);
    EXPECT_NEAR(samples[8000], 0.25F, 1e-4);
    EXPECT_EQ(samples[24000], 0.0F);
    EXPECT_NEAR(samples[40000], 0.5F, 1e-4);
}

TEST_F(DiarizationTracksTest, TornTailAndIdsOutsideUuidForm) {
    tracks.writeDiarizationTrackSamples(id, 0, std::vector<float>(2, 1.0F));
    {
        std::ofstream out(*tracks.trackPath(id), std::ios::app | std::ios::binary);
        out.write("\x01\x02", 2);
    }
    EXPECT_EQ(track().size(), 2U); // the partial sample is not read
    tracks.writeDiarizationTrackSamples(id, 0, std::vector<float>(1, 0.5F));
    EXPECT_EQ(track(), (std::vector<float>{1.0F, 1.0F, 0.5F}));
    EXPECT_THROW(tracks.writeDiarizationTrackSamples("../escape", 0, std::vector<float>(1)),
                 std::invalid_argument);
    EXPECT_FALSE(tracks.readDiarizationTrack("../escape"));
    tracks.deleteDiarizationTrack(id);
    tracks.deleteDiarizationTrack(id); // missing: nothing happens
    EXPECT_FALSE(tracks.readDiarizationTrack(id));
}

} // namespace
} // namespace kelvor::testing
