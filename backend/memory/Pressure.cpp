#include "memory/Pressure.h"

#include <charconv>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>

namespace kelvor {

namespace {

std::mutex overrideMutex;
std::function<std::int64_t()> overrideHook; // guarded by overrideMutex

std::optional<std::string> readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        return std::nullopt;
    }
    return text.str();
}

// The avg10 figure of the PSI line that starts with `kind` ("some" or "full").
std::optional<double> stallAverage(std::string_view text, std::string_view kind) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with(kind) || line.size() == kind.size() || line[kind.size()] != ' ') {
            continue;
        }
        const std::size_t at = line.find("avg10=");
        if (at == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string number(line.substr(at + 6, line.find(' ', at) - (at + 6)));
        try {
            std::size_t used = 0;
            const double value = std::stod(number, &used);
            return used == number.size() ? std::optional<double>(value) : std::nullopt;
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

// A "Name:   123 kB" field of /proc/meminfo, in kB.
std::optional<std::uint64_t> memInfoField(std::string_view text, std::string_view name) {
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') {
            continue;
        }
        line.remove_prefix(name.size() + 1);
        while (!line.empty() && line.front() == ' ') {
            line.remove_prefix(1);
        }
        std::uint64_t value = 0;
        const auto [ptr, ec] = std::from_chars(line.data(), line.data() + line.size(), value);
        if (ec != std::errc() || ptr == line.data()) {
            return std::nullopt;
        }
        return value;
    }
    return std::nullopt;
}

} // namespace

std::int64_t Pressure::level() {
    std::function<std::int64_t()> hook;
    {
        const std::lock_guard lock(overrideMutex);
        hook = overrideHook;
    }
    if (hook) {
        return hook();
    }
    return level(Sources{});
}

std::int64_t Pressure::level(const Sources& sources) {
    std::int64_t result = normal;
    if (const auto psi = readFile(sources.pressureStall)) {
        if (stallAverage(*psi, "full").value_or(0) >= 10) {
            return critical;
        }
        if (stallAverage(*psi, "some").value_or(0) >= 10) {
            result = warning;
        }
    }
    if (const auto info = readFile(sources.memoryInfo)) {
        const auto total = memInfoField(*info, "MemTotal");
        const auto available = memInfoField(*info, "MemAvailable");
        if (total && available && *total > 0) {
            // Compared in integers: available / total < 5 % ⇔ 20 × available < total.
            if (*available * 20 < *total) {
                return critical;
            }
            if (*available * 10 < *total) {
                result = warning;
            }
        }
    }
    return result;
}

void Pressure::setOverride(std::function<std::int64_t()> override) {
    const std::lock_guard lock(overrideMutex);
    overrideHook = std::move(override);
}

} // namespace kelvor
