#pragma once

// What the tests that run a real sound server (tests/meetings/wrapper.sh)
// share: shell commands, modules loaded for one test, tones and how loud a
// tone is in a recording, and sound servers of a test's own.
#include "support/ChildProcess.h"
#include "support/Deadline.h"
#include "toolkit/audio/AudioFile.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <numbers>
#include <span>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kelvor::testing {

// The output of a shell command of the test's own making; the test fails unless it exits 0.
inline std::string outputOf(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        ADD_FAILURE() << command;
        return out;
    }
    char block[256];
    while (std::fgets(block, sizeof block, pipe) != nullptr) {
        out += block;
    }
    EXPECT_EQ(::pclose(pipe), 0) << command;
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) {
        out.pop_back();
    }
    return out;
}

// A module loaded for one test ("module-null-sink sink_name=…", with `pactl`'s
// options before it when given) and unloaded with it, unless the test unloads
// it first.
class LoadedModule {
public:
    explicit LoadedModule(const std::string& module, std::string pactlOptions = {})
        : options_(std::move(pactlOptions)),
          index_(outputOf("pactl " + options_ + " load-module " + module)) {}
    ~LoadedModule() { unload(); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;
    void unload() {
        if (!index_.empty()) {
            std::system(("pactl " + options_ + " unload-module " + index_ + " >/dev/null 2>&1").c_str());
            index_.clear();
        }
    }

private:
    std::string options_;
    std::string index_;
};

// A sine tone of amplitude 0.3 as a 16 kHz WAV file.
inline void writeTone(const std::filesystem::path& path, double frequency, double seconds) {
    std::vector<float> tone(static_cast<std::size_t>(16000 * seconds));
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = 0.3f * static_cast<float>(
                             std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(i) / 16000.0));
    }
    toolkit::writeMonoWav(path, tone, 16000);
}

// How loud a tone is in a stretch of 16 kHz audio: its power in windows of 20 ms,
// averaged (so a jump of its phase where a stream moved does not cancel it out); about
// 0.045 for a tone of amplitude 0.3, nothing for silence or another tone.
inline double toneEnergy(std::span<const float> samples, double frequency = 440.0) {
    constexpr std::size_t window = 320;
    const double step = 2.0 * std::numbers::pi * frequency / 16000.0;
    double total = 0;
    std::size_t windows = 0;
    for (std::size_t from = 0; from + window <= samples.size(); from += window, ++windows) {
        double re = 0;
        double im = 0;
        for (std::size_t i = 0; i < window; ++i) {
            re += samples[from + i] * std::cos(step * static_cast<double>(i));
            im += samples[from + i] * std::sin(step * static_cast<double>(i));
        }
        total += 2.0 * (re * re + im * im) / (window * window);
    }
    return windows == 0 ? 0.0 : total / static_cast<double>(windows);
}

// A sound server of a test's own, so that it can go: `config` holds its
// modules; it listens at socket() ("unix:" + the path, as PULSE_SERVER and
// `pactl -s` take it).
class PrivateSoundServer {
public:
    PrivateSoundServer(const std::filesystem::path& scratch, const std::string& config)
        : socket_("unix:" + (scratch / "pa.sock").string()) {
        std::filesystem::create_directories(scratch / "run");
        std::filesystem::create_directories(scratch / "state");
        ::chmod((scratch / "run").c_str(), 0700);
        std::ofstream(scratch / "pa.conf")
            << config << "load-module module-native-protocol-unix "
            << "auth-anonymous=1 socket=" << (scratch / "pa.sock").string() << "\n";
        const std::vector<std::string> environment{
            "HOME=" + scratch.string(), "XDG_RUNTIME_DIR=" + (scratch / "run").string(),
            "PULSE_RUNTIME_PATH=" + (scratch / "run").string(),
            "PULSE_STATE_PATH=" + (scratch / "state").string(), "PATH=/usr/bin:/bin"};
        process_ = std::make_unique<ChildProcess>(
            std::vector<std::string>{"/usr/bin/pulseaudio", "--daemonize=no", "-n", "-F",
                                     (scratch / "pa.conf").string(), "--exit-idle-time=-1",
                                     "--use-pid-file=no", "--system=false", "--disallow-exit",
                                     "--log-target=stderr", "--log-level=error"},
            environment);
    }

    // Whether it answers (false once the deadline passes).
    [[nodiscard]] bool answers() const {
        return process_->pid() > 0 && pollUntil([&] {
                   return std::system(("pactl -s " + socket_ + " info >/dev/null 2>&1").c_str()) == 0;
               });
    }
    [[nodiscard]] const std::string& socket() const noexcept { return socket_; }
    void end(int signal) { process_->end(signal); }

private:
    std::string socket_;
    std::unique_ptr<ChildProcess> process_;
};

} // namespace kelvor::testing
