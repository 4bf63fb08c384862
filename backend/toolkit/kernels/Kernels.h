#pragma once

#include "toolkit/DType.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace kelvor::toolkit {

// Instruction sets the quantised kernels come in; the best one the processor has is chosen at run time.
enum class Isa { Generic, Avx2, Avx512 };

[[nodiscard]] bool isaSupported(Isa isa) noexcept;
// The best supported set, unless KELVOR_TOOLKIT_ISA (generic, avx2, avx512) asks for a lower one.
[[nodiscard]] Isa bestIsa() noexcept;
[[nodiscard]] const char* isaName(Isa isa) noexcept;

// A quantised weight matrix of rows x cols in MLX layout; all pointers may be unaligned.
struct QuantizedMatrix {
    std::size_t rows = 0;
    std::size_t cols = 0;
    int bits = 4;
    int groupSize = 64;
    const std::byte* codes = nullptr; // rows x rowBytes
    std::size_t rowBytes = 0;
    const std::byte* scales = nullptr; // rows x cols / groupSize, of scaleType
    const std::byte* biases = nullptr;
    DType scaleType = DType::F32;

    [[nodiscard]] std::size_t groupsPerRow() const noexcept {
        return cols / static_cast<std::size_t>(groupSize);
    }
};

struct TiledQ4Input;
struct Int8VectorInput;

// The input of a quantised matrix-vector product, rearranged once for the kernel that will read it.
struct PreparedVector {
    std::vector<float> values;
    std::vector<float> groupSums;
    // Set for the int8 product with decode tiles (kernels/TiledQ4Matrix.h); the fp32 fields are
    // then unused.
    std::shared_ptr<const TiledQ4Input> int8;
    // Set for the int8 product that reads the file's layout (kernels/Int8MatVec.h).
    std::shared_ptr<const Int8VectorInput> int8InPlace;
};

void prepareVector(const QuantizedMatrix& matrix, const float* x, Isa isa, PreparedVector& out);

// y[r - rowBegin] = sum_k W[r, k] x[k] for rows [rowBegin, rowEnd).
void quantizedMatVec(const QuantizedMatrix& matrix, const PreparedVector& x, Isa isa, float* y,
                     std::size_t rowBegin, std::size_t rowEnd);

// Writes rows [rowBegin, rowEnd) of the dequantised matrix, row-major, to out.
void dequantizeRows(const QuantizedMatrix& matrix, Isa isa, std::size_t rowBegin, std::size_t rowEnd,
                    float* out);

namespace detail {
float scaleAt(const QuantizedMatrix& matrix, std::size_t index) noexcept;
float biasAt(const QuantizedMatrix& matrix, std::size_t index) noexcept;
// Codes of one group in natural order.
void unpackGroup(const QuantizedMatrix& matrix, std::size_t row, std::size_t group,
                 std::uint8_t* out) noexcept;

void matVecAvx2(const QuantizedMatrix& matrix, const PreparedVector& x, float* y, std::size_t rowBegin,
                std::size_t rowEnd);
void matVecAvx512(const QuantizedMatrix& matrix, const PreparedVector& x, float* y, std::size_t rowBegin,
                  std::size_t rowEnd);
void dequantizeAvx2(const QuantizedMatrix& matrix, std::size_t rowBegin, std::size_t rowEnd, float* out);
float expShiftedAvx512(const float* x, float* out, std::size_t n, float shift, float scale) noexcept;
void dequantizeAvx512(const QuantizedMatrix& matrix, std::size_t rowBegin, std::size_t rowEnd, float* out);
} // namespace detail

// Small dense operations on fp32 vectors.
void rmsNorm(const float* x, const float* weight, float* out, std::size_t n, float eps) noexcept;
void softmaxInPlace(float* x, std::size_t n) noexcept;
// out[i] = exp((x[i] - shift) * scale) for arguments at most 0 (x may be out); returns their sum.
// Vectorised where the processor allows, within a few units in the last place of std::exp.
float expShifted(const float* x, float* out, std::size_t n, float shift, float scale) noexcept;
// out[i] = silu(gate[i]) * up[i]
void swiglu(const float* gate, const float* up, float* out, std::size_t n) noexcept;
// Rotates the two halves of one head vector (the non-interleaved rotary layout); cos and sin hold
// headDim / 2 values for the token's position.
void applyRope(float* head, std::size_t headDim, const float* cos, const float* sin) noexcept;

} // namespace kelvor::toolkit
