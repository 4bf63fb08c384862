#include "platform/system/PhysicalMemory.h"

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

// The tightest limit in `file` of the group at `relative` under `mount` and of
// each ancestor up to the mount's root. When the process's group is not
// visible under the mount (a cgroup namespace shows its own group as the
// root), only the root is read.
std::optional<std::uint64_t> tightestLimit(const std::filesystem::path& mount, std::string relative,
                                           const char* file) {
    std::optional<std::uint64_t> tightest;
    auto consider = [&](const std::filesystem::path& group) {
        if (const auto limit = readLimit(group / file)) {
            tightest = tightest ? std::min(*tightest, *limit) : *limit;
        }
    };
    std::error_code error;
    while (!relative.empty() && relative.front() == '/') {
        relative.erase(0, 1);
    }
    std::filesystem::path group = mount / relative;
    if (relative.empty() || !std::filesystem::is_directory(group, error)) {
        consider(mount);
        return tightest;
    }
    for (std::filesystem::path rel = relative; !rel.empty(); rel = rel.parent_path()) {
        consider(mount / rel);
    }
    consider(mount);
    return tightest;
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
    std::ifstream in(sources.selfCgroup);
    std::string line;
    std::optional<std::uint64_t> tightest;
    auto take = [&](std::optional<std::uint64_t> limit) {
        if (limit) {
            tightest = tightest ? std::min(*tightest, *limit) : *limit;
        }
    };
    // Lines are "hierarchy-id:controllers:path"; v2 has the single line "0::path".
    while (std::getline(in, line)) {
        const auto first = line.find(':');
        const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
        if (second == std::string::npos) {
            continue;
        }
        const std::string id = line.substr(0, first);
        const std::string controllers = line.substr(first + 1, second - first - 1);
        const std::string path = line.substr(second + 1);
        if (id == "0" && controllers.empty()) {
            std::error_code error;
            if (std::filesystem::exists(sources.cgroupRoot / "cgroup.controllers", error)) {
                take(tightestLimit(sources.cgroupRoot, path, "memory.max"));
            }
            continue;
        }
        std::vector<std::string> names;
        std::istringstream list(controllers);
        for (std::string name; std::getline(list, name, ',');) {
            names.push_back(name);
        }
        if (std::ranges::find(names, "memory") != names.end()) {
            take(tightestLimit(sources.cgroupRoot / "memory", path, "memory.limit_in_bytes"));
        }
    }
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
