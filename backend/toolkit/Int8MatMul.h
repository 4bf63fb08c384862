#pragma once

#include "toolkit/Kernels.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvor::toolkit {

// Activations quantised to int8 per row and weight group, for the integer matrix product of prefill.
struct QuantizedActivations {
    std::size_t rows = 0;
    std::size_t cols = 0;
    std::size_t groupSize = 0;
    std::vector<std::int8_t> values; // rows x cols
    std::vector<float> scales;       // rows x groups
    std::vector<float> sums;         // rows x groups: exact sums of the float inputs
};

// True when the processor has AVX-512 VNNI, which the integer product needs.
[[nodiscard]] bool int8MatMulSupported() noexcept;

// Quantises rows [rowBegin, rowEnd) of x (rows x cols); `out` must already be sized by prepare.
void prepareActivations(std::size_t rows, std::size_t cols, std::size_t groupSize, QuantizedActivations& out);
void quantizeActivationRows(const float* x, std::size_t rowBegin, std::size_t rowEnd,
                            QuantizedActivations& out);

// Y[:, colBegin:colEnd] = X W^T for weight rows [colBegin, colEnd), with X as int8 activations.
// colBegin must be a multiple of 32; ldy is Y's row stride.
void int8MatMul(const QuantizedMatrix& weights, const QuantizedActivations& x, std::size_t colBegin,
                std::size_t colEnd, float* y, std::size_t ldy);

} // namespace kelvor::toolkit
