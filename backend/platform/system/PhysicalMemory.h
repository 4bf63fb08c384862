#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kelvor {

// Where the memory size is read from; the defaults are the live system's.
struct PhysicalMemorySources {
    std::filesystem::path meminfo = "/proc/meminfo";
    std::filesystem::path selfCgroup = "/proc/self/cgroup";
    std::filesystem::path cgroupRoot = "/sys/fs/cgroup";
    // Ask sysconf first (the live system); meminfo is the fallback.
    bool useSysconf = true;
};

// The memory this process may use, in bytes: the machine's physical memory, or
// the memory limit of the process's control group (v2 or v1, the tightest of
// its own and its ancestors') when that is smaller. 0 when the machine's
// memory cannot be read.
[[nodiscard]] std::uint64_t physicalMemoryBytes(const PhysicalMemorySources& sources = {});

// The tightest control-group memory limit of this process, when one is set.
[[nodiscard]] std::optional<std::uint64_t> cgroupMemoryLimitBytes(const PhysicalMemorySources& sources = {});

} // namespace kelvor
