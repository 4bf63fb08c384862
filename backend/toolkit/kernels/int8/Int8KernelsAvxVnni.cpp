// The 256-bit int8 kernels for AVX-VNNI: byte products summed into 32-bit lanes by vpdpbusd in one
// step. The same source as AVX2's (Int8Kernels256.h) with this product: its integer sums are the
// same, which the tests check on AVX2 (this machine set is not available to every test machine).
#include "toolkit/kernels/int8/Int8Avx2Kernels.h"
#include "toolkit/kernels/int8/Int8Packing.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <utility>
#include <vector>

#if defined(__x86_64__)

#pragma GCC push_options
#pragma GCC target("avx2,fma,f16c,avxvnni")

#include "toolkit/kernels/int8/Int8Kernels256.h"

namespace kelvor::toolkit::detail {

namespace {

struct VnniDot {
    static __m256i add(__m256i partial, __m256i u, __m256i s) {
        // The bare instruction (its VEX form, not AVX-512's): with the intrinsic GCC 12 stores every
        // partial of an unrolled loop to the stack after each product.
        asm("%{vex%} vpdpbusd %2, %1, %0" : "+x"(partial) : "x"(u), "x"(s));
        return partial;
    }
    static __m256i widen(__m256i partial) { return partial; }
    // 32-bit sums of products of at most 255 by 128 do not overflow within a block.
    static constexpr std::size_t addsBeforeWiden(int) { return std::size_t{1} << 16; }
    // Each product adds into its partial: eight partials (twelve in the prompt kernel) keep two
    // products issued a cycle over their latency of about four.
    static constexpr std::size_t kChains = 8;
    static constexpr std::size_t kPromptRows = 6;
};

} // namespace

const Int8Kernels256& avxVnniKernels() noexcept {
    static constexpr Int8Kernels256 kTable = kernelTable<VnniDot>();
    return kTable;
}
} // namespace kelvor::toolkit::detail

#pragma GCC pop_options

#endif
