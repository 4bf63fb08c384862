#include "toolkit/kernels/Kernels.h"

#include "runtime/Log.h"
#include "toolkit/Quantization.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string_view>

namespace kelvor::toolkit {

bool isaSupported(Isa isa) noexcept {
#if defined(__x86_64__)
    switch (isa) {
    case Isa::Generic:
        return true;
    case Isa::Avx2:
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
               __builtin_cpu_supports("f16c");
    case Isa::AvxVnni:
        return isaSupported(Isa::Avx2) && __builtin_cpu_supports("avxvnni");
    case Isa::Avx512:
        return isaSupported(Isa::Avx2) && __builtin_cpu_supports("avx512f") &&
               __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
    }
    return false;
#else
    return isa == Isa::Generic;
#endif
}

Isa bestIsa() noexcept {
    static const Isa chosen = [] {
        const Isa best = isaSupported(Isa::Avx512)    ? Isa::Avx512
                         : isaSupported(Isa::AvxVnni) ? Isa::AvxVnni
                         : isaSupported(Isa::Avx2)    ? Isa::Avx2
                                                      : Isa::Generic;
        const char* wanted = std::getenv("KELVOR_TOOLKIT_ISA");
        try {
            return requestedIsa(best, wanted == nullptr ? std::string_view() : std::string_view(wanted));
        } catch (...) {
            // Only the warning can throw (its logger): the request is still answered.
            return best;
        }
    }();
    return chosen;
}

Isa requestedIsa(Isa best, std::string_view request) {
    constexpr Isa kAll[] = {Isa::Generic, Isa::Avx2, Isa::AvxVnni, Isa::Avx512};
    if (request.empty()) {
        return best;
    }
    const auto named =
        std::find_if(std::begin(kAll), std::end(kAll), [&](Isa isa) { return request == isaName(isa); });
    if (named == std::end(kAll)) {
        Log::category("ml.toolkit")
            ->warn("KELVOR_TOOLKIT_ISA '{}' names no instruction set (accepted: generic, avx2, avxvnni, "
                   "avx512): taking {}",
                   request, isaName(best));
        return best;
    }
    if (static_cast<int>(*named) > static_cast<int>(best) || !isaSupported(*named)) {
        Log::category("ml.toolkit")
            ->warn("KELVOR_TOOLKIT_ISA asks for {}, which this processor cannot take: taking {}", request,
                   isaName(best));
        return best;
    }
    return *named;
}

const char* isaName(Isa isa) noexcept {
    switch (isa) {
    case Isa::Generic:
        return "generic";
    case Isa::Avx2:
        return "avx2";
    case Isa::AvxVnni:
        return "avxvnni";
    case Isa::Avx512:
        return "avx512";
    }
    return "?";
}

Int8Kernels int8KernelsFor(Isa isa) noexcept {
    if (!isaSupported(isa)) {
        return Int8Kernels::none;
    }
    switch (isa) {
    case Isa::Generic:
        return Int8Kernels::none;
    case Isa::Avx2:
        return Int8Kernels::avx2;
    case Isa::AvxVnni:
        return Int8Kernels::avxVnni;
    case Isa::Avx512:
#if defined(__x86_64__)
        if (__builtin_cpu_supports("avx512vnni")) {
            return Int8Kernels::avx512Vnni;
        }
#endif
        return isaSupported(Isa::AvxVnni) ? Int8Kernels::avxVnni : Int8Kernels::avx2;
    }
    return Int8Kernels::none;
}

std::vector<Isa> supportedIsas() {
    std::vector<Isa> isas;
    for (const Isa isa : {Isa::Generic, Isa::Avx2, Isa::AvxVnni, Isa::Avx512}) {
        if (isaSupported(isa)) {
            isas.push_back(isa);
        }
    }
    return isas;
}

std::vector<Isa> int8KernelIsas() {
    std::vector<Isa> isas;
    std::vector<Int8Kernels> seen;
    for (const Isa isa : supportedIsas()) {
        const Int8Kernels kernels = int8KernelsFor(isa);
        if (kernels != Int8Kernels::none && std::find(seen.begin(), seen.end(), kernels) == seen.end()) {
            seen.push_back(kernels);
            isas.push_back(isa);
        }
    }
    return isas;
}

const char* int8KernelsName(Int8Kernels kernels) noexcept {
    switch (kernels) {
    case Int8Kernels::none:
        return "none";
    case Int8Kernels::avx2:
        return "avx2";
    case Int8Kernels::avxVnni:
        return "avxvnni";
    case Int8Kernels::avx512Vnni:
        return "avx512vnni";
    }
    return "?";
}

namespace detail {

float scaleAt(const QuantizedMatrix& matrix, std::size_t index) noexcept {
    return loadAsFloat(matrix.scales, matrix.scaleType, index);
}

float biasAt(const QuantizedMatrix& matrix, std::size_t index) noexcept {
    return loadAsFloat(matrix.biases, matrix.scaleType, index);
}

void unpackGroup(const QuantizedMatrix& matrix, std::size_t row, std::size_t group,
                 std::uint8_t* out) noexcept {
    const auto groupSize = static_cast<std::size_t>(matrix.groupSize);
    // A group holds a whole number of 32-bit words, so it starts on a byte boundary.
    const std::byte* start = matrix.codes + row * matrix.rowBytes + group * groupSize * matrix.bits / 8;
    for (std::size_t i = 0; i < groupSize; ++i) {
        out[i] = static_cast<std::uint8_t>(unpackCode(start, i, matrix.bits));
    }
}

} // namespace detail

namespace {

// Lanes of the vector unit whose 4-bit kernel reads the input; 0 keeps natural order.
std::size_t permuteLanes(const QuantizedMatrix& matrix, Isa isa) noexcept {
    if (matrix.bits != 4) {
        return 0;
    }
    switch (isa) {
    case Isa::Avx512:
        return 16;
    case Isa::Avx2:
    case Isa::AvxVnni:
        return 8;
    case Isa::Generic:
        return 0;
    }
    return 0;
}

} // namespace

void prepareVector(const QuantizedMatrix& matrix, const float* x, Isa isa, PreparedVector& out) {
    const std::size_t cols = matrix.cols;
    const auto groupSize = static_cast<std::size_t>(matrix.groupSize);
    out.values.resize(cols);
    out.groupSums.resize(matrix.groupsPerRow());
    for (std::size_t g = 0; g < matrix.groupsPerRow(); ++g) {
        float sum = 0.0f;
        for (std::size_t i = 0; i < groupSize; ++i) {
            sum += x[g * groupSize + i];
        }
        out.groupSums[g] = sum;
    }
    const std::size_t lanes = permuteLanes(matrix, isa);
    if (lanes == 0) {
        std::copy(x, x + cols, out.values.begin());
        return;
    }
    // A load of `lanes` code bytes yields the even values (low nibbles) and then the odd ones.
    for (std::size_t base = 0; base < cols; base += 2 * lanes) {
        for (std::size_t j = 0; j < lanes; ++j) {
            out.values[base + j] = x[base + 2 * j];
            out.values[base + lanes + j] = x[base + 2 * j + 1];
        }
    }
}

namespace {

void matVecGeneric(const QuantizedMatrix& matrix, const PreparedVector& x, float* y, std::size_t rowBegin,
                   std::size_t rowEnd) {
    const auto groupSize = static_cast<std::size_t>(matrix.groupSize);
    const std::size_t groups = matrix.groupsPerRow();
    std::uint8_t codes[128];
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        float total = 0.0f;
        for (std::size_t g = 0; g < groups; ++g) {
            detail::unpackGroup(matrix, r, g, codes);
            float dot = 0.0f;
            const float* xs = x.values.data() + g * groupSize;
            for (std::size_t i = 0; i < groupSize; ++i) {
                dot += static_cast<float>(codes[i]) * xs[i];
            }
            const std::size_t index = r * groups + g;
            total += detail::scaleAt(matrix, index) * dot + detail::biasAt(matrix, index) * x.groupSums[g];
        }
        y[r - rowBegin] = total;
    }
}

void dequantizeGeneric(const QuantizedMatrix& matrix, std::size_t rowBegin, std::size_t rowEnd, float* out) {
    const auto groupSize = static_cast<std::size_t>(matrix.groupSize);
    const std::size_t groups = matrix.groupsPerRow();
    std::uint8_t codes[128];
    for (std::size_t r = rowBegin; r < rowEnd; ++r) {
        for (std::size_t g = 0; g < groups; ++g) {
            detail::unpackGroup(matrix, r, g, codes);
            const float scale = detail::scaleAt(matrix, r * groups + g);
            const float bias = detail::biasAt(matrix, r * groups + g);
            float* dst = out + (r - rowBegin) * matrix.cols + g * groupSize;
            for (std::size_t i = 0; i < groupSize; ++i) {
                dst[i] = scale * static_cast<float>(codes[i]) + bias;
            }
        }
    }
}

} // namespace

void quantizedMatVec(const QuantizedMatrix& matrix, const PreparedVector& x, Isa isa, float* y,
                     std::size_t rowBegin, std::size_t rowEnd) {
    switch (isa) {
    case Isa::Avx512:
        detail::matVecAvx512(matrix, x, y, rowBegin, rowEnd);
        return;
    case Isa::Avx2:
    case Isa::AvxVnni:
        detail::matVecAvx2(matrix, x, y, rowBegin, rowEnd);
        return;
    case Isa::Generic:
        matVecGeneric(matrix, x, y, rowBegin, rowEnd);
        return;
    }
}

void dequantizeRows(const QuantizedMatrix& matrix, Isa isa, std::size_t rowBegin, std::size_t rowEnd,
                    float* out) {
    switch (isa) {
    case Isa::Avx512:
        detail::dequantizeAvx512(matrix, rowBegin, rowEnd, out);
        return;
    case Isa::Avx2:
    case Isa::AvxVnni:
        detail::dequantizeAvx2(matrix, rowBegin, rowEnd, out);
        return;
    case Isa::Generic:
        dequantizeGeneric(matrix, rowBegin, rowEnd, out);
        return;
    }
}

void rmsNorm(const float* x, const float* weight, float* out, std::size_t n, float eps) noexcept {
    // Independent partial sums: one chain of dependent additions would make the decoder's norms,
    // which run between parallel jobs, several times slower.
    constexpr std::size_t kLanes = 8;
    double partial[kLanes] = {};
    std::size_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
        for (std::size_t lane = 0; lane < kLanes; ++lane) {
            partial[lane] += static_cast<double>(x[i + lane]) * x[i + lane];
        }
    }
    double sum = 0.0;
    for (; i < n; ++i) {
        sum += static_cast<double>(x[i]) * x[i];
    }
    for (const double value : partial) {
        sum += value;
    }
    const float inverse = 1.0f / std::sqrt(static_cast<float>(sum / static_cast<double>(n)) + eps);
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = x[i] * inverse * weight[i];
    }
}

float expShifted(const float* x, float* out, std::size_t n, float shift, float scale) noexcept {
    static const Isa isa = bestIsa();
    if (isa == Isa::Avx512) {
        return detail::expShiftedAvx512(x, out, n, shift, scale);
    }
    if (isa != Isa::Generic) {
        return detail::expShiftedAvx2(x, out, n, shift, scale);
    }
    float sum = 0.0f;
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = std::exp((x[i] - shift) * scale);
        sum += out[i];
    }
    return sum;
}

void softmaxInPlace(float* x, std::size_t n) noexcept {
    if (n == 0) {
        return;
    }
    const float peak = *std::max_element(x, x + n);
    const float sum = expShifted(x, x, n, peak, 1.0f);
    const float inverse = 1.0f / sum;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] *= inverse;
    }
}

float detail::geluTanh(float x) noexcept {
    constexpr float k = 0.7978845608028654f; // sqrt(2 / pi)
    return 0.5f * x * (1.0f + std::tanh(k * (x + 0.044715f * x * x * x)));
}

void geluTanhInPlace(float* x, std::size_t n) noexcept {
    static const bool vectorised = bestIsa() != Isa::Generic;
    if (vectorised) {
        detail::geluTanhAvx2(x, n);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = detail::geluTanh(x[i]);
    }
}

void swiglu(const float* gate, const float* up, float* out, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = gate[i] / (1.0f + std::exp(-gate[i])) * up[i];
    }
}

void applyRope(float* head, std::size_t headDim, const float* cos, const float* sin) noexcept {
    const std::size_t half = headDim / 2;
    for (std::size_t i = 0; i < half; ++i) {
        const float a = head[i];
        const float b = head[i + half];
        head[i] = a * cos[i] - b * sin[i];
        head[i + half] = b * cos[i] + a * sin[i];
    }
}

} // namespace kelvor::toolkit
