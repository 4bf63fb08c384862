#include "platform/system/CpuBudget.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sched.h>
#include <string>
#include <thread>

namespace kelvor {

namespace {

std::optional<double> readNumber(std::istream& in) {
    std::string word;
    if (!(in >> word) || word == "max") {
        return std::nullopt;
    }
    try {
        std::size_t used = 0;
        const double value = std::stod(word, &used);
        return used == word.size() && std::isfinite(value) ? std::optional(value) : std::nullopt;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Processors a group may use: quota over period, when both are set and positive.
std::optional<double> groupQuota(const std::filesystem::path& group, ControlGroupVersion version) {
    std::optional<double> quota;
    std::optional<double> period;
    if (version == ControlGroupVersion::v2) {
        std::ifstream in(group / "cpu.max"); // "max 100000" or "150000 100000"
        quota = readNumber(in);
        period = readNumber(in);
    } else {
        std::ifstream quotaFile(group / "cpu.cfs_quota_us"); // -1 when unlimited
        std::ifstream periodFile(group / "cpu.cfs_period_us");
        quota = readNumber(quotaFile);
        period = readNumber(periodFile);
    }
    if (!quota || !period || *quota <= 0.0 || *period <= 0.0) {
        return std::nullopt;
    }
    return *quota / *period;
}

std::size_t affinityCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        if (const int count = CPU_COUNT(&set); count > 0) {
            return static_cast<std::size_t>(count);
        }
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace

std::optional<double> cgroupCpuQuota(const ControlGroupPaths& paths) {
    std::optional<double> tightest;
    forEachControlGroup(paths, "cpu", [&](const std::filesystem::path& group, ControlGroupVersion version) {
        if (const auto quota = groupQuota(group, version)) {
            tightest = tightest ? std::min(*tightest, *quota) : *quota;
        }
    });
    return tightest;
}

std::size_t availableCpuCount(const CpuBudgetSources& sources) {
    std::size_t count = sources.affinityCount.value_or(affinityCount());
    if (const auto quota = cgroupCpuQuota(sources.groups)) {
        count = std::min(count, static_cast<std::size_t>(std::ceil(*quota)));
    }
    return std::max<std::size_t>(1, count);
}

} // namespace kelvor
