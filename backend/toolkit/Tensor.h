#pragma once

#include "toolkit/DType.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kelvor::toolkit {

// A read-only view of one stored tensor; the bytes belong to the WeightStore that handed it out.
struct TensorView {
    DType dtype = DType::F32;
    std::vector<std::size_t> shape;
    std::span<const std::byte> bytes;

    [[nodiscard]] std::size_t elementCount() const noexcept {
        std::size_t count = 1;
        for (const auto dim : shape) {
            count *= dim;
        }
        return count;
    }
};

[[nodiscard]] std::string shapeText(const std::vector<std::size_t>& shape);

} // namespace kelvor::toolkit
