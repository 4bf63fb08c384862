#include "toolkit/SafetensorsWriter.h"

#include "toolkit/ToolkitError.h"

#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

namespace kelvor::toolkit {

void SafetensorsWriter::add(const std::string& name, DType dtype, std::vector<std::size_t> shape,
                            std::span<const std::byte> bytes) {
    entries_.push_back({name, dtype, std::move(shape), {bytes.begin(), bytes.end()}});
}

void SafetensorsWriter::addF32(const std::string& name, std::vector<std::size_t> shape,
                               std::span<const float> values) {
    add(name, DType::F32, std::move(shape), std::as_bytes(values));
}

void SafetensorsWriter::addU32(const std::string& name, std::vector<std::size_t> shape,
                               std::span<const std::uint32_t> values) {
    add(name, DType::U32, std::move(shape), std::as_bytes(values));
}

void SafetensorsWriter::addFloats(const std::string& name, DType dtype, std::vector<std::size_t> shape,
                                  std::span<const float> values) {
    if (dtype == DType::F32) {
        addF32(name, std::move(shape), values);
        return;
    }
    std::vector<std::uint16_t> narrow(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        narrow[i] = dtype == DType::BF16 ? floatToBf16(values[i]) : floatToF16(values[i]);
    }
    add(name, dtype, std::move(shape), std::as_bytes(std::span<const std::uint16_t>(narrow)));
}

void SafetensorsWriter::write(const std::filesystem::path& path) const {
    nlohmann::json header = nlohmann::json::object();
    std::size_t offset = 0;
    for (const auto& entry : entries_) {
        header[entry.name] = {{"dtype", dtypeName(entry.dtype)},
                              {"shape", entry.shape},
                              {"data_offsets", {offset, offset + entry.bytes.size()}}};
        offset += entry.bytes.size();
    }
    header["__metadata__"] = {{"format", "mlx"}};
    std::string text = header.dump();
    text.append((8 - text.size() % 8) % 8, ' ');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    const std::uint64_t size = text.size();
    out.write(reinterpret_cast<const char*>(&size), 8);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    for (const auto& entry : entries_) {
        out.write(reinterpret_cast<const char*>(entry.bytes.data()),
                  static_cast<std::streamsize>(entry.bytes.size()));
    }
    if (!out) {
        throw ToolkitError("cannot write '" + path.string() + "'");
    }
}

} // namespace kelvor::toolkit
