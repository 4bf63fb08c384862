#include "capture/config/SettingsFile.h"

#include "capture/config/CaptureSettingsError.h"
#include "platform/paths/AppDirectories.h"
#include "util/Files.h"
#include "util/Json.h"

#include <fmt/format.h>

namespace kelvor::SettingsFile {

namespace fs = std::filesystem;

void createFolder(const fs::path& file) {
    const fs::path folder = file.parent_path();
    if (folder.empty()) {
        return;
    }
    if (!AppDirectories::createOwnerOnlyDirectories(folder)) {
        throw CaptureSettingsError(fmt::format("cannot create the folder {}", folder.string()));
    }
}

std::optional<nlohmann::json> read(const fs::path& file) {
    std::error_code error;
    if (!fs::exists(file, error)) {
        if (error) {
            throw CaptureSettingsError(fmt::format("cannot read {}: {}", file.string(), error.message()));
        }
        return std::nullopt;
    }
    std::string text;
    try {
        text = readWholeFile(file);
    } catch (const fs::filesystem_error& failure) {
        throw CaptureSettingsError(
            fmt::format("cannot read {}: {}", file.string(), failure.code().message()));
    }
    auto parsed = readJson(text, JsonFragments::allowed);
    if (!parsed) {
        throw CaptureSettingsError(fmt::format("{} is not valid JSON", file.string()));
    }
    return parsed;
}

namespace {

template <typename Write> auto writing(const fs::path& file, Write write) {
    try {
        return write();
    } catch (const fs::filesystem_error& failure) {
        throw CaptureSettingsError(
            fmt::format("cannot write {}: {}", file.string(), failure.code().message()));
    }
}

} // namespace

void write(const fs::path& file, const nlohmann::json& value) {
    writing(file, [&] { writeFileAtomically(file, writeJsonPretty(value) + "\n"); });
}

bool create(const fs::path& file, const nlohmann::json& value) {
    return writing(file, [&] { return createFileAtomically(file, writeJsonPretty(value) + "\n"); });
}

} // namespace kelvor::SettingsFile
