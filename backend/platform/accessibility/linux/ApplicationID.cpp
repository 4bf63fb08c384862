#include "platform/accessibility/linux/ApplicationID.h"

#include "util/Files.h"

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

namespace kelvor {

namespace {

// systemd escapes "-" and other bytes in unit names as "\xNN".
std::string unescapeUnitName(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 3]))) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 2, 2)), nullptr, 16));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string desktopFileID(std::string_view path) {
    std::string_view name = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
    if (name.ends_with(".desktop")) {
        name.remove_suffix(std::string_view(".desktop").size());
    }
    return std::string(name);
}

std::optional<std::string> readFile(const std::string& path) {
    try {
        return readWholeFile(path);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> applicationIDFromEnvironment(std::string_view environment, ProcessID processID) {
    std::optional<std::string> desktopFile;
    bool launchedAsThisProcess = false;
    std::size_t start = 0;
    while (start < environment.size()) {
        const auto end = std::min(environment.find('\0', start), environment.size());
        const std::string_view entry = environment.substr(start, end - start);
        start = end + 1;
        if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE=")) {
            desktopFile = std::string(entry.substr(std::string_view("GIO_LAUNCHED_DESKTOP_FILE=").size()));
        } else if (entry.starts_with("GIO_LAUNCHED_DESKTOP_FILE_PID=")) {
            launchedAsThisProcess = entry.substr(std::string_view("GIO_LAUNCHED_DESKTOP_FILE_PID=").size()) ==
                                    std::to_string(processID);
        }
    }
    if (!desktopFile || !launchedAsThisProcess) {
        return std::nullopt;
    }
    std::string id = desktopFileID(*desktopFile);
    return id.empty() ? std::nullopt : std::optional(id);
}

std::optional<std::string> applicationIDFromCgroup(std::string_view cgroup) {
    std::size_t start = 0;
    while (start < cgroup.size()) {
        const auto end = std::min(cgroup.find('\n', start), cgroup.size());
        const std::string_view line = cgroup.substr(start, end - start);
        start = end + 1;
        const auto slash = line.rfind('/');
        if (slash == std::string_view::npos) {
            continue;
        }
        std::string_view unit = line.substr(slash + 1);
        bool scope = false;
        if (unit.ends_with(".scope")) {
            unit.remove_suffix(6);
            scope = true;
        } else if (unit.ends_with(".service")) {
            unit.remove_suffix(8);
        } else {
            continue;
        }
        if (!unit.starts_with("app-")) {
            continue;
        }
        unit.remove_prefix(4);
        if (const auto at = unit.find('@'); at != std::string_view::npos) {
            unit = unit.substr(0, at);
        }
        std::vector<std::string_view> pieces;
        std::size_t pieceStart = 0;
        while (pieceStart <= unit.size()) {
            const auto dash = std::min(unit.find('-', pieceStart), unit.size());
            pieces.push_back(unit.substr(pieceStart, dash - pieceStart));
            pieceStart = dash + 1;
        }
        if (scope && pieces.size() > 1) {
            pieces.pop_back(); // the random part
        }
        if (pieces.empty() || pieces.back().empty()) {
            continue;
        }
        return unescapeUnitName(pieces.back());
    }
    return std::nullopt;
}

std::optional<std::string> linuxApplicationID(ProcessID processID) {
    const std::string proc = "/proc/" + std::to_string(processID);
    if (const auto environment = readFile(proc + "/environ")) {
        if (auto id = applicationIDFromEnvironment(*environment, processID)) {
            return id;
        }
    }
    if (const auto cgroup = readFile(proc + "/cgroup")) {
        if (auto id = applicationIDFromCgroup(*cgroup)) {
            return id;
        }
    }
    std::error_code error;
    const auto executable = std::filesystem::read_symlink(proc + "/exe", error);
    if (!error && !executable.filename().empty()) {
        return executable.filename().string();
    }
    if (auto comm = readFile(proc + "/comm")) {
        while (!comm->empty() && comm->back() == '\n') {
            comm->pop_back();
        }
        if (!comm->empty()) {
            return comm;
        }
    }
    return std::nullopt;
}

} // namespace kelvor
