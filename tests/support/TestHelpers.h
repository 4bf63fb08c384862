#pragma once

#include <algorithm>
#include <cctype>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

// Small helpers several test programs share.
namespace kelvor::testing {

// Short ASCII label for a case in test listings; a digest keeps labels unique
// where the readable part coincides.
inline std::string caseLabel(std::string_view s) {
    std::string out;
    for (const char c : s.substr(0, 24)) {
        out.push_back(c >= '0' && c <= 'z' && std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
    }
    return out + "_" + std::to_string(std::hash<std::string_view>{}(s) % 100000);
}

// Blocks until the token fires; the usual shape of a cancellable wait.
inline void waitForStop(const std::stop_token& stop) {
    std::mutex mutex;
    std::condition_variable_any condition;
    std::unique_lock lock(mutex);
    condition.wait(lock, stop, [] { return false; });
}

// Runs a shell command of the test's own making; the test fails unless it exits 0.
inline void runOrFail(const std::string& command) {
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Largest difference relative to the largest reference magnitude.
inline double relativeError(const std::vector<float>& actual, const std::vector<float>& expected) {
    EXPECT_EQ(actual.size(), expected.size());
    double peak = 1e-12;
    double worst = 0.0;
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        peak = std::max(peak, std::fabs(double(expected[i])));
        worst = std::max(worst, std::fabs(double(actual[i]) - expected[i]));
    }
    return worst / peak;
}

} // namespace kelvor::testing
