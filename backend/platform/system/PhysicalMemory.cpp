#include "platform/system/PhysicalMemory.h"

#include "platform/system/ControlGroups.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace kelvor {

namespace {

std::optional<std::string> firstLine(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) {
        return std::nullopt;
    }
    return line;
}

std::optional<std::uint64_t> parseUnsigned(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

// A limit file holds a byte count, or "max" (v2) when there is no limit.
std::optional<std::uint64_t> readLimit(const std::filesystem::path& file) {
    const auto line = firstLine(file);
    if (!line) {
        return std::nullopt;
    }
    return parseUnsigned(*line);
}

std::optional<std::uint64_t> meminfoTotal(const std::filesystem::path& meminfo) {
    std::ifstream in(meminfo);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.starts_with("MemTotal:")) {
            continue;
        }
        std::istringstream fields(line.substr(9));
        std::uint64_t kibibytes = 0;
        std::string unit;
        if (!(fields >> kibibytes)) {
            return std::nullopt;
        }
        fields >> unit;
        if (!unit.empty() && unit != "kB") {
            return std::nullopt;
        }
        return kibibytes * 1024;
    }
    return std::nullopt;
}

std::optional<std::uint64_t> machineMemory(const PhysicalMemorySources& sources) {
    if (sources.useSysconf) {
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages > 0 && pageSize > 0) {
            return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
        }
    }
    return meminfoTotal(sources.meminfo);
}

} // namespace

std::optional<std::uint64_t> cgroupMemoryLimitBytes(const PhysicalMemorySources& sources) {
    std::optional<std::uint64_t> tightest;
    forEachControlGroup({sources.selfCgroup, sources.cgroupRoot}, "memory",
                        [&](const std::filesystem::path& group, ControlGroupVersion version) {
                            const auto limit = readLimit(group / (version == ControlGroupVersion::v2
                                                                      ? "memory.max"
                                                                      : "memory.limit_in_bytes"));
                            if (limit) {
                                tightest = tightest ? std::min(*tightest, *limit) : *limit;
                            }
                        });
    return tightest;
}

std::uint64_t physicalMemoryBytes(const PhysicalMemorySources& sources) {
    const auto machine = machineMemory(sources);
    if (!machine || *machine == 0) {
        return 0;
    }
    const auto limit = cgroupMemoryLimitBytes(sources);
    return limit && *limit > 0 ? std::min(*machine, *limit) : *machine;
}

} // namespace kelvor
