#include "toolkit/SafetensorsFile.h"

#include "toolkit/ToolkitError.h"
#include "util/Json.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace kelvor::toolkit {

std::string shapeText(const std::vector<std::size_t>& shape) {
    std::string text = "[";
    for (std::size_t i = 0; i < shape.size(); ++i) {
        text += (i ? ", " : "") + std::to_string(shape[i]);
    }
    return text + "]";
}

namespace {

[[noreturn]] void refuse(const std::string& source, const std::string& why) {
    throw ToolkitError("malformed safetensors file '" + source + "': " + why);
}

std::size_t readSize(const nlohmann::json& value, const std::string& source, const std::string& what) {
    if (!value.is_number_unsigned()) {
        refuse(source, what + " is not a non-negative integer");
    }
    return value.get<std::size_t>();
}

} // namespace

std::map<std::string, TensorView> parseSafetensors(std::span<const std::byte> image,
                                                   const std::string& source) {
    if (image.size() < 8) {
        refuse(source, "shorter than its 8-byte header length");
    }
    std::uint64_t headerSize = 0;
    std::memcpy(&headerSize, image.data(), 8); // little-endian host
    if (headerSize > kMaxSafetensorsHeaderBytes) {
        refuse(source, "header of " + std::to_string(headerSize) + " bytes exceeds the limit");
    }
    if (headerSize > image.size() - 8) {
        refuse(source, "header runs past the end of the file");
    }
    const auto* headerBegin = reinterpret_cast<const char*>(image.data() + 8);
    // Read as every file of a download is: nested no deeper than any reader allows.
    const auto parsed = readJsonObject(std::string_view(headerBegin, headerSize));
    if (!parsed) {
        refuse(source,
               "header is not a JSON object nested at most " + std::to_string(maxJsonDepth) + " levels deep");
    }
    const nlohmann::json& header = *parsed;
    const auto data = image.subspan(8 + headerSize);

    std::map<std::string, TensorView> tensors;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
    for (const auto& [name, entry] : header.items()) {
        if (name == "__metadata__") {
            continue;
        }
        if (!entry.is_object()) {
            refuse(source, "entry '" + name + "' is not an object");
        }
        const auto dtypeIt = entry.find("dtype");
        const auto shapeIt = entry.find("shape");
        const auto offsetsIt = entry.find("data_offsets");
        if (dtypeIt == entry.end() || shapeIt == entry.end() || offsetsIt == entry.end()) {
            refuse(source, "entry '" + name + "' lacks dtype, shape or data_offsets");
        }
        if (!dtypeIt->is_string()) {
            refuse(source, "entry '" + name + "' has a dtype that is not text");
        }
        const auto dtype = dtypeFromName(dtypeIt->get<std::string>());
        if (!dtype) {
            refuse(source, "entry '" + name + "' has unsupported dtype " + dtypeIt->get<std::string>());
        }
        if (!shapeIt->is_array() || shapeIt->size() > 8) {
            refuse(source, "entry '" + name + "' has an invalid shape");
        }
        TensorView view;
        view.dtype = *dtype;
        std::size_t byteCount = dtypeSize(*dtype);
        for (const auto& dim : *shapeIt) {
            const auto size = readSize(dim, source, "a dimension of '" + name + "'");
            if (size != 0 && byteCount > std::numeric_limits<std::size_t>::max() / size) {
                refuse(source, "entry '" + name + "' is too large");
            }
            byteCount *= size;
            view.shape.push_back(size);
        }
        if (!offsetsIt->is_array() || offsetsIt->size() != 2) {
            refuse(source, "entry '" + name + "' has invalid data_offsets");
        }
        const auto begin = readSize((*offsetsIt)[0], source, "an offset of '" + name + "'");
        const auto end = readSize((*offsetsIt)[1], source, "an offset of '" + name + "'");
        if (begin > end || end > data.size()) {
            refuse(source, "entry '" + name + "' lies outside the data section");
        }
        if (end - begin != byteCount) {
            refuse(source, "entry '" + name + "' holds " + std::to_string(end - begin) + " bytes but " +
                               std::string(dtypeName(*dtype)) + " " + shapeText(view.shape) + " needs " +
                               std::to_string(byteCount));
        }
        view.bytes = data.subspan(begin, end - begin);
        if (begin != end) {
            ranges.emplace_back(begin, end);
        }
        tensors.emplace(name, std::move(view));
    }
    std::sort(ranges.begin(), ranges.end());
    for (std::size_t i = 1; i < ranges.size(); ++i) {
        if (ranges[i].first < ranges[i - 1].second) {
            refuse(source, "two tensors overlap in the data section");
        }
    }
    return tensors;
}

SafetensorsFile::SafetensorsFile(const std::filesystem::path& path)
    : file_(path), tensors_(parseSafetensors(file_.bytes(), path.filename().string())) {}

} // namespace kelvor::toolkit
