#include "toolkit/ModelFiles.h"

#include "util/Json.h"

#include <array>
#include <fstream>

namespace kelvor::toolkit {

namespace detail {

std::optional<std::string> readModelFileText(const std::filesystem::path& path, std::uintmax_t maxBytes,
                                             std::string& problem) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        problem = "cannot find " + path.string();
        return std::nullopt;
    }
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    if (error) {
        problem = "cannot read " + path.string() + ": " + error.message();
        return std::nullopt;
    }
    const std::string tooLarge =
        path.filename().string() + " is larger than the " + std::to_string(maxBytes) + " bytes it may have";
    if (size > maxBytes) {
        problem = tooLarge;
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    std::string text;
    text.reserve(static_cast<std::size_t>(size));
    std::array<char, 1 << 16> buffer{};
    while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
        const auto count = static_cast<std::size_t>(in.gcount());
        if (text.size() + count > maxBytes) {
            problem = tooLarge;
            return std::nullopt;
        }
        text.append(buffer.data(), count);
    }
    if (in.bad() || !in.eof()) {
        problem = "cannot read " + path.string();
        return std::nullopt;
    }
    return text;
}

} // namespace detail

nlohmann::json readModelJson(const std::filesystem::path& path, std::uintmax_t maxBytes) {
    auto value = readJsonObject(readModelFile(path, maxBytes));
    if (!value) {
        throw ToolkitError("'" + path.filename().string() + "' is not a JSON object nested at most " +
                           std::to_string(maxJsonDepth) + " levels deep");
    }
    return std::move(*value);
}

} // namespace kelvor::toolkit
