#include <filesystem>
#include <gtest/gtest.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>

extern char** environ;

namespace kelvor {
namespace {

namespace fs = std::filesystem;

// How long one run may take before it counts as hung: the deadline the suite's
// waits share, which only ends a run that fails anyway.
constexpr int deadlineSeconds = 120;

// The race happens at most once per process, and rarely: without the
// registration at start about 2 runs in 100 deadlocked here.
constexpr int runs = 300;

// Built beside this program.
fs::path raceProgram() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "kelvor_glib_race";
}

// Runs the program once; its wait status.
int runOnce(const fs::path& program) {
    const std::string path = program.string();
    const std::string deadline = std::to_string(deadlineSeconds);
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>(deadline.c_str()), nullptr};
    pid_t pid = -1;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        return -1;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
}

// Runs under a private D-Bus session with a keyring (wrapper.sh).
TEST(GLibTypesIntegrationTest, AKeyringLookupAndABusConnectionStartingTogetherInAFreshProcessBothEnd) {
    const fs::path program = raceProgram();
    ASSERT_TRUE(fs::exists(program)) << program;
    for (int run = 0; run < runs; ++run) {
        const int status = runOnce(program);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "run " << run << ": "
            << (WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) +
                                          (WTERMSIG(status) == SIGALRM ? " (hung past its deadline)" : "")
                                    : "status " + std::to_string(status));
    }
}

} // namespace
} // namespace kelvor
