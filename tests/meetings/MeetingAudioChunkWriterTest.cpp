#include "meetings/capture/MeetingAudioChunkWriter.h"

#include "support/LogCapture.h"
#include "support/TempDirectory.h"

#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <sndfile.h>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

class MeetingAudioChunkWriterTest : public ::testing::Test {
protected:
    MeetingAudioChunkWriter writer(std::int64_t chunkMS, AudioFormat format, std::int64_t offsetMS = 0,
                                   const std::string& lane = "microphone") {
        return MeetingAudioChunkWriter(
            lane, folder.path(), chunkMS, format,
            [this](const MeetingCaptureChunk& chunk) { chunks.push_back(chunk); }, offsetMS);
    }

    static AudioBuffer buffer(AudioFormat format, std::size_t frames, float value = 0.25f) {
        return {format, std::vector<float>(frames * static_cast<std::size_t>(format.channelCount), value)};
    }

    static std::vector<std::uint8_t> bytesOf(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

    static std::uint32_t le32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
        return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
               static_cast<std::uint32_t>(bytes[at + 3]) << 24;
    }
    static std::uint16_t le16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
        return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8);
    }

    TempDirectory folder;
    std::vector<MeetingCaptureChunk> chunks;
};

TEST_F(MeetingAudioChunkWriterTest, AChunkClosesWithTheBufferThatFillsIt) {
    const AudioFormat format{48000, 1};
    auto lane = writer(30000, format);
    EXPECT_EQ(lane.samplesPerChunk(), 48000 * 30);
    int buffers = 0;
    while (chunks.empty()) {
        lane.write(buffer(format, 1024));
        ++buffers;
    }
    EXPECT_EQ(buffers, 1407); // the first whole number of buffers past 30 s
    EXPECT_EQ(chunks[0], (MeetingCaptureChunk{"microphone", 0, 30016,
                                              (folder.path() / "chunk-microphone-00000.wav").string()}));
    for (int i = 0; i < 1407; ++i) {
        lane.write(buffer(format, 1024));
    }
    ASSERT_EQ(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].startMS, 30016);
    EXPECT_TRUE(chunks[1].path.ends_with("chunk-microphone-00001.wav"));
    EXPECT_EQ(MeetingAudioChunkWriter::fileName("system_audio", 123456), "chunk-system_audio-123456.wav");
    // At 44.1 kHz each chunk's length is not a whole number of milliseconds: the ends still meet.
    chunks.clear();
    auto odd = writer(100, {44100, 1}, 0, "system_audio");
    for (int i = 0; i < 200; ++i) {
        odd.write(buffer({44100, 1}, 1000));
    }
    ASSERT_EQ(chunks.size(), 40u); // five buffers a chunk
    for (std::size_t i = 1; i < chunks.size(); ++i) {
        EXPECT_EQ(chunks[i].startMS, chunks[i - 1].endMS) << i;
    }
}

TEST_F(MeetingAudioChunkWriterTest, TheStartOffsetPlacesTheFirstChunk) {
    const AudioFormat format{16000, 1};
    auto lane = writer(1000, format, 60000, "system_audio");
    EXPECT_EQ(lane.elapsedMS(), 60000);
    lane.write(buffer(format, 16000));
    ASSERT_EQ(chunks.size(), 1u);
    EXPECT_EQ(chunks[0].startMS, 60000);
    EXPECT_EQ(chunks[0].endMS, 61000);
    EXPECT_TRUE(chunks[0].path.ends_with("chunk-system_audio-00000.wav"));
}

TEST_F(MeetingAudioChunkWriterTest, FinishEmitsThePartialChunkOnly) {
    const AudioFormat format{48000, 1};
    {
        auto lane = writer(30000, format);
        lane.write(buffer(format, 480000)); // 10 s
        lane.finish();
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].endMS - chunks[0].startMS, 10000);
        // Later buffers are ignored and make no file.
        lane.write(buffer(format, 1024));
        EXPECT_EQ(chunks.size(), 1u);
        EXPECT_FALSE(fs::exists(folder.path() / "chunk-microphone-00001.wav"));
    }
    chunks.clear();
    fs::remove_all(folder.path() / "chunk-microphone-00000.wav");
    auto lane = writer(1000, format);
    lane.write(buffer(format, 48000)); // exactly one chunk
    ASSERT_EQ(chunks.size(), 1u);
    lane.finish();
    EXPECT_EQ(chunks.size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

TEST_F(MeetingAudioChunkWriterTest, ALastChunkShorterThanAMillisecondIsRegisteredWithValidTimes) {
    // 20 frames at 48 kHz: the running count's milliseconds do not move.
    const AudioFormat format{48000, 1};
    for (const std::size_t before : {std::size_t{0}, std::size_t{48000}}) {
        SCOPED_TRACE(before);
        chunks.clear();
        fs::remove_all(folder.path());
        fs::create_directories(folder.path());
        auto lane = writer(1000, format);
        if (before > 0) {
            lane.write(buffer(format, before)); // one whole chunk first
        }
        lane.write(buffer(format, 20));
        lane.finish();
        ASSERT_FALSE(chunks.empty());
        const MeetingCaptureChunk& last = chunks.back();
        EXPECT_LT(last.startMS, last.endMS);
        EXPECT_NO_THROW(static_cast<void>(last.validated()));
        EXPECT_TRUE(fs::exists(last.path));
    }
}

TEST_F(MeetingAudioChunkWriterTest, AnUnwritableFolderDropsBuffersAndGoesOn) {
    const LogCapture logs;
    std::ofstream(folder.path() / "not-a-folder") << "x";
    MeetingAudioChunkWriter lane("microphone", folder.path() / "not-a-folder", 100, {16000, 1},
                                 [this](const MeetingCaptureChunk& chunk) { chunks.push_back(chunk); });
    for (int i = 0; i < 3; ++i) {
        lane.write(buffer({16000, 1}, 1600));
    }
    lane.finish();
    EXPECT_TRUE(chunks.empty());
    EXPECT_EQ(logs.messages("meetings.capture", spdlog::level::err),
              std::vector<std::string>(3, "meeting capture chunk write failed"));
}

TEST_F(MeetingAudioChunkWriterTest, TheFileIsCanonicalSixteenBitPcm) {
    const AudioFormat format{16000, 2};
    auto lane = writer(1000, format);
    // Left, right: half scale and minus full scale; beyond full scale clips.
    lane.write(AudioBuffer{format, {0.5f, -1.0f, 2.0f, -3.0f, 0.0f, 1.0f}});
    lane.finish();
    ASSERT_EQ(chunks.size(), 1u);
    const auto bytes = bytesOf(chunks[0].path);
    ASSERT_EQ(bytes.size(), 44u + 12u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ(le32(bytes, 16), 16u);
    EXPECT_EQ(le16(bytes, 20), 1u);
    EXPECT_EQ(le16(bytes, 22), 2u);
    EXPECT_EQ(le32(bytes, 24), 16000u);
    EXPECT_EQ(le32(bytes, 28), 64000u);
    EXPECT_EQ(le16(bytes, 32), 4u);
    EXPECT_EQ(le16(bytes, 34), 16u);
    EXPECT_EQ(std::string(bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ(le32(bytes, 40), 12u);
    EXPECT_EQ(static_cast<std::int16_t>(le16(bytes, 44)), 16384);
    EXPECT_EQ(static_cast<std::int16_t>(le16(bytes, 46)), -32768);
    EXPECT_EQ(static_cast<std::int16_t>(le16(bytes, 48)), 32767);
    EXPECT_EQ(static_cast<std::int16_t>(le16(bytes, 50)), -32768);

    // A general reader agrees.
    SF_INFO info{};
    SNDFILE* file = sf_open(chunks[0].path.c_str(), SFM_READ, &info);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(info.samplerate, 16000);
    EXPECT_EQ(info.channels, 2);
    EXPECT_EQ(info.frames, 3);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::array<short, 6> samples{};
    EXPECT_EQ(sf_readf_short(file, samples.data(), 3), 3);
    EXPECT_EQ(samples, (std::array<short, 6>{16384, -32768, 32767, -32768, 0, 32767}));
    sf_close(file);
}

} // namespace
} // namespace kelvor::testing
