#include "coordinator/TranscriptAssembly.h"

#include <gtest/gtest.h>

namespace kelvor::app {
namespace {

using namespace TranscriptAssembly;
using namespace std::chrono;

const system_clock::time_point tenOClock = sys_days{year{2024} / 5 / 6} + hours{10};

RawTranscriptLine line(bool isMe, std::optional<std::int64_t> speaker, std::int64_t startMS,
                       std::int64_t endMS, std::string text) {
    return {isMe, speaker, startMS, endMS, std::move(text)};
}

TEST(TranscriptAssemblyTest, LinesOfOneSpeakerMergeUpToTheGap) {
    struct Case {
        std::int64_t secondStartMS;
        std::vector<std::string> texts;
    };
    for (const Case& c :
         {Case{9000, {"hello there"}}, Case{9001, {"hello", "there"}}, Case{500, {"hello there"}}}) {
        const auto entries = mergeTranscriptLines(
            {line(false, 1, 0, 1000, "hello"), line(false, 1, c.secondStartMS, 12000, "there")}, "N",
            tenOClock);
        std::vector<std::string> texts;
        for (const auto& entry : entries) {
            texts.push_back(entry.text);
        }
        EXPECT_EQ(texts, c.texts) << c.secondStartMS;
    }
}

TEST(TranscriptAssemblyTest, SidesAndSpeakersSplitTurns) {
    const auto split =
        mergeTranscriptLines({line(false, 1, 0, 1000, "a"), line(true, std::nullopt, 1000, 2000, "b"),
                              line(false, 1, 2000, 3000, "c")},
                             "N", tenOClock);
    ASSERT_EQ(split.size(), 3U);
    EXPECT_TRUE(split[1].isMe);

    const auto absentAndZero = mergeTranscriptLines(
        {line(false, std::nullopt, 0, 1000, "a"), line(false, 0, 1000, 2000, "b")}, "N", tenOClock);
    EXPECT_EQ(absentAndZero.size(), 2U);
    const auto bothAbsent = mergeTranscriptLines(
        {line(false, std::nullopt, 0, 1000, "a"), line(false, std::nullopt, 1000, 2000, "b")}, "N",
        tenOClock);
    ASSERT_EQ(bothAbsent.size(), 1U);
    EXPECT_EQ(bothAbsent[0].speaker, std::nullopt);
}

TEST(TranscriptAssemblyTest, IdsNamePositionsAndTimestampsCountFromTheStart) {
    const auto entries =
        mergeTranscriptLines({line(false, 2, 90000, 91000, "first"), line(false, 2, 91000, 92000, "more"),
                              line(true, std::nullopt, 93000, 94000, "mine")},
                             "N", tenOClock);
    ASSERT_EQ(entries.size(), 2U);
    EXPECT_EQ(entries[0], (MeetingTranscriptEntry{"N-0", false, "first more", tenOClock + seconds(90), 2}));
    EXPECT_EQ(entries[1].id, "N-2");
    EXPECT_EQ(entries[0].timestamp, sys_days{year{2024} / 5 / 6} + hours{10} + minutes{1} + seconds{30});
    const auto live = mergeTranscriptLines({line(true, std::nullopt, 0, 1, "x")}, "live-P", tenOClock);
    EXPECT_EQ(live.at(0).id, "live-P-0");
}

TEST(TranscriptAssemblyTest, TheJoinedGapIsMeasuredFromTheLatestLineEnd) {
    // The second line ends before the first: the third is measured from the second's end.
    const auto entries = mergeTranscriptLines(
        {line(false, 1, 0, 20000, "a"), line(false, 1, 1000, 2000, "b"), line(false, 1, 15000, 16000, "c")},
        "N", tenOClock);
    EXPECT_EQ(entries.size(), 2U);
}

TEST(TranscriptAssemblyTest, LanesAndCleanedText) {
    EXPECT_TRUE(isOwnLane("Microphone "));
    EXPECT_TRUE(isOwnLane("me"));
    EXPECT_TRUE(isOwnLane(" MIC"));
    EXPECT_FALSE(isOwnLane("system_audio"));
    EXPECT_FALSE(isOwnLane("them"));
    EXPECT_FALSE(rawLine("them", 0, 1, "<|endoftext|> <|0.00|>", std::nullopt).has_value());
    const auto kept = rawLine("me", 5, 6, "  hello   world ", 3);
    ASSERT_TRUE(kept.has_value());
    EXPECT_EQ(kept->text, "hello world");
    EXPECT_TRUE(kept->isMe);
    EXPECT_EQ(kept->speaker, 3);
}

TEST(TranscriptAssemblyTest, SessionKeyAndSegmentIndex) {
    using Json = nlohmann::json;
    EXPECT_EQ(meetingSessionKey(Json{{"session_id", "  abc \n"}}, "note"), "abc");
    EXPECT_EQ(meetingSessionKey(Json{{"session_id", "   "}}, "note"), "note");
    EXPECT_EQ(meetingSessionKey(Json{{"session_id", 5}}, "note"), "note");
    EXPECT_EQ(meetingSessionKey(Json::object(), "note"), "note");
    EXPECT_EQ(meetingSegmentIndex(Json{{"segment_index", 2.0}}), 2);
    EXPECT_EQ(meetingSegmentIndex(Json{{"segment_index", -2.7}}), -2);
    EXPECT_EQ(meetingSegmentIndex(Json{{"segment_index", 3}}), 3);
    EXPECT_EQ(meetingSegmentIndex(Json{{"segment_index", "3"}}), 0);
    EXPECT_EQ(meetingSegmentIndex(Json{{"segment_index", 1e300}}), 0);
    EXPECT_EQ(meetingSegmentIndex(Json::object()), 0);
}

} // namespace
} // namespace kelvor::app
