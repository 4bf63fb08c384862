#include "toolkit/audio/AudioFile.h"

#include "support/TempDirectory.h"

#include <cstdint>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace kelvor::testing {
namespace {

namespace fs = std::filesystem;

// A 16-bit PCM WAV file of silence whose header says what the case claims.
fs::path wav(const fs::path& folder, const std::string& name, std::uint32_t rate, std::uint16_t channels,
             std::uint32_t frames) {
    const auto put = [](std::ofstream& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
        }
    };
    const std::uint32_t dataBytes = frames * channels * 2;
    const fs::path path = folder / name;
    std::ofstream out(path, std::ios::binary);
    out << "RIFF";
    put(out, 36 + dataBytes, 4);
    out << "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, channels, 2);
    put(out, rate, 4);
    put(out, rate * channels * 2, 4);
    put(out, channels * 2U, 2);
    put(out, 16, 2);
    out << "data";
    put(out, dataBytes, 4);
    const std::vector<char> samples(dataBytes, 0);
    out.write(samples.data(), static_cast<std::streamsize>(samples.size()));
    return path;
}

TEST(AudioFileTest, OnlyTheFormatsAudioIsRecordedInAreRead) {
    const TempDirectory folder;
    // One frame a second would come out as 16,000 samples a frame: a few kilobytes, gigabytes read.
    EXPECT_THROW((void)toolkit::readMonoAudio(wav(folder.path(), "slow.wav", 1, 1, 50000)),
                 toolkit::AudioFileError);
    EXPECT_THROW((void)toolkit::readMonoAudio(wav(folder.path(), "odd.wav", 12345, 1, 1000)),
                 toolkit::AudioFileError);
    EXPECT_THROW((void)toolkit::readMonoAudio(wav(folder.path(), "wide.wav", 48000, 6, 480)),
                 toolkit::AudioFileError);
    // Ten minutes and a frame.
    EXPECT_THROW((void)toolkit::readMonoAudio(wav(folder.path(), "long.wav", 8000, 1, 600 * 8000 + 1)),
                 toolkit::AudioFileError);

    EXPECT_EQ(toolkit::readMonoAudio(wav(folder.path(), "mono.wav", 16000, 1, 1600)).size(), 1600U);
    EXPECT_EQ(toolkit::readMonoAudio(wav(folder.path(), "stereo.wav", 48000, 2, 4800), 48000).size(), 4800U);
    EXPECT_EQ(toolkit::readMonoAudio(wav(folder.path(), "full.wav", 8000, 1, 600 * 8000), 8000).size(),
              600U * 8000U);
}

} // namespace
} // namespace kelvor::testing
