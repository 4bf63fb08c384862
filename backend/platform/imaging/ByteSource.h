#pragma once

// Internal to the imaging layer: reads at offsets of a file or a buffer, for
// the header readers that walk an image's block structure.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

namespace kelvor::imaging {

// A short read means the source ends there. Not thread-safe.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // True when all of out was filled from offset on.
    virtual bool read(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
    // The source's length in bytes.
    [[nodiscard]] virtual std::uint64_t size() const = 0;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
    bool read(std::uint64_t offset, std::span<std::uint8_t> out) override;
    [[nodiscard]] std::uint64_t size() const override { return bytes_.size(); }

private:
    std::span<const std::uint8_t> bytes_;
};

// A regular file, opened without blocking (a FIFO or a device is refused, so
// it never holds the caller). nullptr when it cannot be opened.
std::unique_ptr<ByteSource> openFileSource(const std::filesystem::path& file);

} // namespace kelvor::imaging
