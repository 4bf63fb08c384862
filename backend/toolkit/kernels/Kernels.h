#pragma once

#include "toolkit/DType.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kelvor::toolkit {

// Instruction sets the quantised kernels come in; the best one the processor has is chosen at run time.
// AvxVnni is AVX2 with the 256-bit integer dot product (vpdpbusd) of recent Intel client processors:
// its floating-point kernels are AVX2's.
enum class Isa { Generic, Avx2, AvxVnni, Avx512 };

[[nodiscard]] bool isaSupported(Isa isa) noexcept;
// The best supported set, unless KELVOR_TOOLKIT_ISA (generic, avx2, avxvnni, avx512) asks for a
// lower one (see requestedIsa). Chosen once per process.
[[nodiscard]] Isa bestIsa() noexcept;
[[nodiscard]] const char* isaName(Isa isa) noexcept;
// The set a run takes when the processor's best is `best` and KELVOR_TOOLKIT_ISA is `request`
// (empty: unset): the named set where the processor has it and it is no wider than `best`, else
// `best`. A name that is not a set's, or a set the processor cannot take, is logged as a warning
// ("ml.toolkit") with the accepted names and the set taken.
[[nodiscard]] Isa requestedIsa(Isa best, std::string_view request);

// The integer kernels behind the int8 paths (decode, prompt and encoder products with int8
// inputs): 512-bit vpdpbusd, its 256-bit AVX-VNNI form, or AVX2's vpmaddubsw and vpmaddwd. All
// compute the same integer sums, so their results agree to the last bit of the fp32 epilogue.
enum class Int8Kernels { none, avx2, avxVnni, avx512Vnni };

// The int8 kernels a model run with `isa` uses on this processor: none below AVX2; AVX-512
// without VNNI runs the 256-bit ones.
[[nodiscard]] Int8Kernels int8KernelsFor(Isa isa) noexcept;
[[nodiscard]] const char* int8KernelsName(Int8Kernels kernels) noexcept;

// What this processor runs, narrowest first: every instruction set; and one instruction set per
// distinct set of int8 kernels, so that tests and benchmarks can force each kernel set through it.
[[nodiscard]] std::vector<Isa> supportedIsas();
[[nodiscard]] std::vector<Isa> int8KernelIsas();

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
    // Set for the int8 product with decode tiles (kernels/int8/TiledQ4Matrix.h); the fp32 fields are
    // then unused.
    std::shared_ptr<const TiledQ4Input> int8;
    // Set for the int8 product that reads the file's layout (kernels/int8/Int8MatVec.h).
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
float expShiftedAvx2(const float* x, float* out, std::size_t n, float shift, float scale) noexcept;
void geluTanhAvx2(float* x, std::size_t n) noexcept;
float geluTanh(float x) noexcept;
float expShiftedAvx512(const float* x, float* out, std::size_t n, float shift, float scale) noexcept;
void dequantizeAvx512(const QuantizedMatrix& matrix, std::size_t rowBegin, std::size_t rowEnd, float* out);

// Calls `run` with std::integral_constant<DType, type> for the scale types the kernels take
// (BF16, F16, anything else as F32), so each gets its own compiled kernel.
template <class Run> void withScaleType(DType type, Run&& run) {
    switch (type) {
    case DType::BF16:
        run(std::integral_constant<DType, DType::BF16>{});
        break;
    case DType::F16:
        run(std::integral_constant<DType, DType::F16>{});
        break;
    default:
        run(std::integral_constant<DType, DType::F32>{});
        break;
    }
}
} // namespace detail

// Small dense operations on fp32 vectors.
void rmsNorm(const float* x, const float* weight, float* out, std::size_t n, float eps) noexcept;
void softmaxInPlace(float* x, std::size_t n) noexcept;
// out[i] = exp((x[i] - shift) * scale) for arguments at most 0 (x may be out); returns their sum.
// Vectorised where the processor allows, within a few units in the last place of std::exp.
float expShifted(const float* x, float* out, std::size_t n, float shift, float scale) noexcept;
// x[i] = gelu(x[i]) in its tanh form (0.5 x (1 + tanh(sqrt(2 / pi) (x + 0.044715 x^3)))),
// vectorised where the processor allows, within about 1e-6 of the value's magnitude.
void geluTanhInPlace(float* x, std::size_t n) noexcept;
// out[i] = silu(gate[i]) * up[i]
void swiglu(const float* gate, const float* up, float* out, std::size_t n) noexcept;
// Rotates the two halves of one head vector (the non-interleaved rotary layout); cos and sin hold
// headDim / 2 values for the token's position.
void applyRope(float* head, std::size_t headDim, const float* cos, const float* sin) noexcept;

} // namespace kelvor::toolkit
