#pragma once

// The 256-bit int8 kernels, written once for AVX2 and AVX-VNNI. Only Int8KernelsAvx2.cpp and
// Int8KernelsAvxVnni.cpp include this, each inside a `#pragma GCC target` region for its set and
// after every header this one needs, so that all of it is compiled for that set; everything here
// is local to the including file. `Dot` is the set's byte product:
//
//   static __m256i add(__m256i partial, __m256i u, __m256i s)
//       partial plus the products of the unsigned bytes of u and the signed bytes of s, summed
//       per 32-bit lane in the set's partial form;
//   static __m256i widen(__m256i partial)
//       the partial form as 32-bit lane sums;
//   static constexpr std::size_t addsBeforeWiden(int bits)
//       how many add()s of unsigned bytes of `bits` bits a partial holds exactly;
//   static constexpr std::size_t kChains
//       how many partials the decode kernels keep per sum so that add() does not wait for the
//       one before it (1, 2 or a multiple of 2): vpdpbusd adds into its partial, so each
//       partial is a chain of its latency (about 4 cycles, two issued a cycle), while AVX2's
//       products are independent and only a one-cycle add joins them;
//   static constexpr std::size_t kPromptRows
//       activation rows the prompt kernel meets at once (each row two partials), for the same
//       reason.
//
// Every kernel sums the same integer products as the 512-bit ones and meets the same scales, so
// the three kernel sets agree up to the order of their floating-point sums.

#include "toolkit/DType.h"
#include "toolkit/kernels/int8/Int8Avx2Kernels.h"
#include "toolkit/kernels/int8/Int8MatMul.h"
#include "toolkit/kernels/int8/Int8MatVec.h"
#include "toolkit/kernels/int8/Int8Packing.h"
#include "toolkit/kernels/int8/TiledQ4Matrix.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <utility>

namespace kelvor::toolkit::detail {
namespace {

inline float horizontalSum(__m256 v) {
    const __m128 folded = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    const __m128 pairs = _mm_add_ps(folded, _mm_movehl_ps(folded, folded));
    return _mm_cvtss_f32(_mm_add_ss(pairs, _mm_shuffle_ps(pairs, pairs, 1)));
}

inline std::int32_t horizontalSum(__m128i v) {
    const __m128i pairs = _mm_add_epi32(v, _mm_shuffle_epi32(v, 0x4E));
    return _mm_cvtsi128_si32(_mm_add_epi32(pairs, _mm_shuffle_epi32(pairs, 0xB1)));
}

// `count` (at most 8) MLX scales or biases of Type from `data` as floats; lanes past `count` are 0
// and nothing past the values is read.
template <DType Type> inline __m256 eightValues(const std::byte* data) {
    if constexpr (Type == DType::F32) {
        return _mm256_loadu_ps(reinterpret_cast<const float*>(data));
    } else {
        const __m128i halves = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
        if constexpr (Type == DType::BF16) {
            return _mm256_castsi256_ps(_mm256_slli_epi32(_mm256_cvtepu16_epi32(halves), 16));
        } else {
            return _mm256_cvtph_ps(halves);
        }
    }
}

template <DType Type> __attribute__((noinline)) __m256 fewValues(const std::byte* data, std::size_t count) {
    alignas(32) std::byte padded[32] = {};
    std::memcpy(padded, data, count * (Type == DType::F32 ? 4 : 2));
    return eightValues<Type>(padded);
}

template <DType Type> inline __m256 groupValues(const std::byte* data, std::size_t count) {
    return count == 8 ? eightValues<Type>(data) : fewValues<Type>(data, count);
}

// A 32-bit lane mask of the first `lanes` lanes (at most 8).
inline __m256i laneMask(std::size_t lanes) {
    const __m256i index = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(lanes)), index);
}

// The low and high nibbles of 32 code bytes against their input bytes: one step of Dot's partial.
template <class Dot>
inline __m256i nibbleProducts(__m256i partial, __m256i packed, __m256i lowInput, __m256i highInput) {
    const __m256i lowMask = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_and_si256(packed, lowMask);
    const __m256i high = _mm256_and_si256(_mm256_srli_epi16(packed, 4), lowMask);
    return Dot::add(Dot::add(partial, low, lowInput), high, highInput);
}

// The same step into Chains partials (Dot::kChains, or fewer where registers are short): with one,
// as nibbleProducts; with more, the low nibbles go to partial `pair` (of Chains / 2) and the high
// ones to the next, so that no add() waits for the one before it.
template <class Dot, std::size_t Chains>
inline void nibbleProductsInto(__m256i* partials, std::size_t pair, __m256i packed, __m256i lowInput,
                               __m256i highInput) {
    if constexpr (Chains == 1) {
        partials[0] = nibbleProducts<Dot>(partials[0], packed, lowInput, highInput);
    } else {
        static_assert(Chains % 2 == 0);
        const __m256i lowMask = _mm256_set1_epi8(0x0F);
        const __m256i low = _mm256_and_si256(packed, lowMask);
        const __m256i high = _mm256_and_si256(_mm256_srli_epi16(packed, 4), lowMask);
        partials[2 * pair] = Dot::add(partials[2 * pair], low, lowInput);
        partials[2 * pair + 1] = Dot::add(partials[2 * pair + 1], high, highInput);
    }
}

// Loads taken per step of the decode kernels' inner loops: one per pair of partials.
template <std::size_t Chains> constexpr std::size_t loadsPerStep() {
    return Chains == 1 ? 1 : Chains / 2;
}

// ---------------------------------------------------------------------------------------------
// Decode tiles (TiledQ4Matrix): a span's 16 group lanes go as two halves of 8, each lane of a
// load one group's four codes of eight columns. Both halves of a span are read while its lines
// are in the first-level cache.

// How far ahead of its reads each stream (of tiles or of the file's rows) is asked for into the
// first-level cache. (Tiles on one core: 14.4 GB/s from memory against 12.8 for a fetch six spans
// ahead into the second level only and 11.4 for 1 KB ahead; the 512-bit kernel's fetch into both
// levels was slower still.)
constexpr std::size_t kPrefetchBytes = 2048;

// The codes of 8 group lanes of one load: all of them, or the first `lanes` (the rest zero, and
// not read: they may lie past the matrix).
template <bool Full> inline __m256i laneCodes(const std::byte* at, __m256i mask) {
    if constexpr (Full) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    } else {
        return _mm256_maskload_epi32(reinterpret_cast<const int*>(at), mask);
    }
}

// One half (8 group lanes) of one span of rows [0, Rows) at `base`, each row's span `spanBytes`
// long with `laneBytes` of codes per load, into acc; the inputs point at the span's. Full: all 8
// lanes hold groups (a full span passes its sizes as constants); else the first `lanes`.
template <class Dot, std::size_t Rows, std::size_t LoadsPerGroup, DType Type, bool Full>
inline void halfSpan(const std::byte* base, std::size_t spanBytes, std::size_t laneBytes, std::size_t groups,
                     std::size_t half, std::size_t lanes, const std::int8_t* lows, const std::int8_t* highs,
                     const float* blockScales, const float* groupSums, __m256* acc) {
    constexpr std::size_t kLoadsPerBlock = LoadsPerGroup < 8 ? LoadsPerGroup : 8;
    constexpr std::size_t kBlocksPerGroup = LoadsPerGroup / kLoadsPerBlock;
    // Loads per partial: each adds two products of 4-bit codes per pair.
    constexpr std::size_t kLoadsPerWiden =
        std::min(kLoadsPerBlock, std::bit_floor(Dot::addsBeforeWiden(4) / 2));
    // Rows side by side are chains of their own already.
    constexpr std::size_t kChains = Rows >= Dot::kChains ? 1 : Dot::kChains / Rows;
    constexpr std::size_t kStep = loadsPerStep<kChains>();
    static_assert(kLoadsPerWiden % kStep == 0);
    constexpr std::size_t kValueBytes = Type == DType::F32 ? 4 : 2;
    const __m256i mask = laneMask(Full ? 8 : lanes);
    const std::byte* codes = base + half * 32;
    const std::byte* values = base + LoadsPerGroup * laneBytes + half * 8 * kValueBytes;
    const std::byte* biasValues = values + groups * kValueBytes;
    for (std::size_t block = 0; block < kBlocksPerGroup; ++block) {
        __m256i sums[Rows];
        for (std::size_t r = 0; r < Rows; ++r) {
            sums[r] = _mm256_setzero_si256();
        }
        for (std::size_t first = block * kLoadsPerBlock; first < (block + 1) * kLoadsPerBlock;
             first += kLoadsPerWiden) {
            __m256i partial[Rows][kChains];
            for (std::size_t r = 0; r < Rows; ++r) {
                for (std::size_t c = 0; c < kChains; ++c) {
                    partial[r][c] = _mm256_setzero_si256();
                }
            }
#pragma GCC unroll 8
            for (std::size_t step = first; step < first + kLoadsPerWiden; step += kStep) {
                for (std::size_t pair = 0; pair < kStep; ++pair) {
                    const std::size_t load = step + pair;
                    const __m256i xl =
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lows + load * 64 + half * 32));
                    const __m256i xh =
                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(highs + load * 64 + half * 32));
                    for (std::size_t r = 0; r < Rows; ++r) {
                        const __m256i packed =
                            laneCodes<Full>(codes + r * spanBytes + load * laneBytes, mask);
                        nibbleProductsInto<Dot, kChains>(partial[r], pair, packed, xl, xh);
                    }
                }
            }
            for (std::size_t r = 0; r < Rows; ++r) {
                for (std::size_t c = 0; c < kChains; ++c) {
                    sums[r] = _mm256_add_epi32(sums[r], Dot::widen(partial[r][c]));
                }
            }
        }
        // The input's block scales carry a factor 1/16 (the 512-bit kernel's high nibbles come out
        // 16 times too large); the sums here are exact, so they take it back.
        const __m256 xs = _mm256_loadu_ps(blockScales + block * 16 + half * 8);
        for (std::size_t r = 0; r < Rows; ++r) {
            const __m256 scales = groupValues<Type>(values + r * spanBytes, Full ? 8 : lanes);
            acc[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(sums[r], 4)),
                                     _mm256_mul_ps(scales, xs), acc[r]);
        }
    }
    const __m256 sums = _mm256_loadu_ps(groupSums + half * 8);
    for (std::size_t r = 0; r < Rows; ++r) {
        acc[r] =
            _mm256_fmadd_ps(groupValues<Type>(biasValues + r * spanBytes, Full ? 8 : lanes), sums, acc[r]);
    }
}

// Span `Groups` (16, or the 8 a row of 40 or 152 groups ends with) of Together rows added to
// acc[0, Together), the rows kSpanBytes apart: its sizes known when compiling, both halves of each
// 64-byte load together. The rows meet each input load while it is in a register: one row alone
// takes two input loads per code load, which with 32-byte loads bounds the kernel by the
// processor's loads rather than its products.
template <class Dot, std::size_t Together, std::size_t LoadsPerGroup, DType Type, std::size_t Groups>
__attribute__((always_inline)) inline void rowsSpan(const std::byte* span, const std::int8_t* lows,
                                                    const std::int8_t* highs, const float* blockScales,
                                                    const float* groupSums, __m256* acc) {
    constexpr std::size_t kHalves = Groups / 8;
    constexpr std::size_t kLaneBytes = 4 * Groups;
    constexpr std::size_t kValueBytes = Type == DType::F32 ? 4 : 2;
    constexpr std::size_t kSpanBytes = Groups * (4 * LoadsPerGroup + 2 * kValueBytes);
    constexpr std::size_t kLoadsPerBlock = LoadsPerGroup < 8 ? LoadsPerGroup : 8;
    constexpr std::size_t kBlocksPerGroup = LoadsPerGroup / kLoadsPerBlock;
    // Loads per partial: each adds two products of 4-bit codes per pair.
    constexpr std::size_t kLoadsPerWiden =
        std::min(kLoadsPerBlock, std::bit_floor(Dot::addsBeforeWiden(4) / 2));
    // Each row and half is a chain of its own already.
    constexpr std::size_t kSums = Together * kHalves;
    constexpr std::size_t kChains = kSums >= Dot::kChains ? 1 : Dot::kChains / kSums;
    constexpr std::size_t kStep = loadsPerStep<kChains>();
    static_assert(kLoadsPerWiden % kStep == 0);
    for (std::size_t block = 0; block < kBlocksPerGroup; ++block) {
        __m256i sums[Together][kHalves];
        for (std::size_t r = 0; r < Together; ++r) {
            for (std::size_t h = 0; h < kHalves; ++h) {
                sums[r][h] = _mm256_setzero_si256();
            }
        }
        for (std::size_t first = block * kLoadsPerBlock; first < (block + 1) * kLoadsPerBlock;
             first += kLoadsPerWiden) {
            __m256i partial[Together][kHalves][kChains];
            for (std::size_t r = 0; r < Together; ++r) {
                for (std::size_t h = 0; h < kHalves; ++h) {
                    for (std::size_t c = 0; c < kChains; ++c) {
                        partial[r][h][c] = _mm256_setzero_si256();
                    }
                }
            }
#pragma GCC unroll 8
            for (std::size_t step = first; step < first + kLoadsPerWiden; step += kStep) {
                for (std::size_t pair = 0; pair < kStep; ++pair) {
                    const std::size_t load = step + pair;
                    for (std::size_t h = 0; h < kHalves; ++h) {
                        const __m256i xl =
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lows + load * 64 + h * 32));
                        const __m256i xh =
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(highs + load * 64 + h * 32));
                        for (std::size_t r = 0; r < Together; ++r) {
                            const __m256i packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(
                                span + r * kSpanBytes + load * kLaneBytes + h * 32));
                            nibbleProductsInto<Dot, kChains>(partial[r][h], pair, packed, xl, xh);
                        }
                    }
                }
            }
            for (std::size_t r = 0; r < Together; ++r) {
                for (std::size_t h = 0; h < kHalves; ++h) {
                    for (std::size_t c = 0; c < kChains; ++c) {
                        sums[r][h] = _mm256_add_epi32(sums[r][h], Dot::widen(partial[r][h][c]));
                    }
                }
            }
        }
        // The input's block scales carry a factor 1/16 (the 512-bit kernel's high nibbles come out
        // 16 times too large); the sums here are exact, so they take it back.
        for (std::size_t r = 0; r < Together; ++r) {
            const std::byte* values = span + r * kSpanBytes + LoadsPerGroup * kLaneBytes;
            for (std::size_t h = 0; h < kHalves; ++h) {
                const __m256 scales = _mm256_mul_ps(eightValues<Type>(values + h * 8 * kValueBytes),
                                                    _mm256_loadu_ps(blockScales + block * 16 + h * 8));
                acc[r] =
                    _mm256_fmadd_ps(_mm256_cvtepi32_ps(_mm256_slli_epi32(sums[r][h], 4)), scales, acc[r]);
            }
        }
    }
    for (std::size_t r = 0; r < Together; ++r) {
        const std::byte* values = span + r * kSpanBytes + LoadsPerGroup * kLaneBytes;
        for (std::size_t h = 0; h < kHalves; ++h) {
            acc[r] = _mm256_fmadd_ps(eightValues<Type>(values + (Groups + h * 8) * kValueBytes),
                                     _mm256_loadu_ps(groupSums + h * 8), acc[r]);
        }
    }
}

// A span of Groups of rows [0, Rows), kept out of line so the compiler allocates its registers on
// their own.
template <class Dot, std::size_t Rows, std::size_t LoadsPerGroup, DType Type, std::size_t Groups>
__attribute__((noinline)) void wholeSpan(const std::byte* base, const std::int8_t* lows,
                                         const std::int8_t* highs, const float* blockScales,
                                         const float* groupSums, __m256* acc) {
    rowsSpan<Dot, Rows, LoadsPerGroup, Type, Groups>(base, lows, highs, blockScales, groupSums, acc);
}

// Rows [row[s], row[s] + Rows) of Streams tiles (Rows of 1, 2 or 4) into out[s], the tiles read
// side by side a span at a time: two streams from memory keep more reads in flight on one core
// than one.
template <class Dot, std::size_t Rows, std::size_t LoadsPerGroup, DType Type, std::size_t Streams>
void tileRows(const TiledQ4Matrix& w, const TiledQ4Input& x, const std::size_t* row, float* const* out) {
    constexpr std::size_t kValueBytes = Type == DType::F32 ? 4 : 2;
    __m256 acc[Streams][Rows];
    const std::byte* tile[Streams];
    std::size_t inTile[Streams];
    std::size_t spanStride[Streams];
    for (std::size_t s = 0; s < Streams; ++s) {
        for (std::size_t r = 0; r < Rows; ++r) {
            acc[s][r] = _mm256_setzero_ps();
        }
        inTile[s] = row[s] % TiledQ4Matrix::kTileRows;
        tile[s] = w.spanData(row[s] - inTile[s], 0);
        spanStride[s] = w.spanBytes(TiledQ4Matrix::kSpanGroups) * w.tileRowsAt(row[s]);
    }
    const std::size_t spans = w.spanCount();
    for (std::size_t span = 0; span < spans; ++span) {
        const std::size_t groups = span + 1 < spans ? TiledQ4Matrix::kSpanGroups : w.groupsInSpan(span);
        const std::size_t spanBytes = groups * (4 * LoadsPerGroup + 2 * kValueBytes);
        const std::int8_t* lows = x.low.data() + span * LoadsPerGroup * 64;
        const std::int8_t* highs = x.high.data() + span * LoadsPerGroup * 64;
        const float* blockScales =
            x.blockScales.data() + span * (LoadsPerGroup / std::min<std::size_t>(LoadsPerGroup, 8)) * 16;
        const float* groupSums = x.groupSums.data() + span * 16;
        for (std::size_t s = 0; s < Streams; ++s) {
            const std::byte* const base = tile[s] + span * spanStride[s] + inTile[s] * spanBytes;
            for (std::size_t r = 0; r < Rows; ++r) {
                for (std::size_t line = 0; line <= LoadsPerGroup; ++line) {
                    _mm_prefetch(
                        reinterpret_cast<const char*>(base + kPrefetchBytes + r * spanBytes + line * 64),
                        _MM_HINT_T0);
                }
            }
            if (groups == 16) {
                wholeSpan<Dot, Rows, LoadsPerGroup, Type, 16>(base, lows, highs, blockScales, groupSums,
                                                              acc[s]);
            } else if (groups == 8) {
                wholeSpan<Dot, Rows, LoadsPerGroup, Type, 8>(base, lows, highs, blockScales, groupSums,
                                                             acc[s]);
            } else {
                for (std::size_t half = 0; half * 8 < groups; ++half) {
                    const std::size_t lanes = std::min<std::size_t>(8, groups - half * 8);
                    if (lanes == 8) {
                        halfSpan<Dot, Rows, LoadsPerGroup, Type, true>(base, spanBytes, 4 * groups, groups,
                                                                       half, 8, lows, highs, blockScales,
                                                                       groupSums, acc[s]);
                    } else {
                        halfSpan<Dot, Rows, LoadsPerGroup, Type, false>(base, spanBytes, 4 * groups, groups,
                                                                        half, lanes, lows, highs, blockScales,
                                                                        groupSums, acc[s]);
                    }
                }
            }
        }
    }
    for (std::size_t s = 0; s < Streams; ++s) {
        float totals[Rows];
        for (std::size_t r = 0; r < Rows; ++r) {
            totals[r] = horizontalSum(acc[s][r]);
        }
        addTiledOutliers(w, x, row[s], Rows, totals);
        for (std::size_t r = 0; r < Rows; ++r) {
            out[s][r] = totals[r];
        }
    }
}

// One tile's rows [row, row + Rows) into y.
template <class Dot, std::size_t Rows, std::size_t LoadsPerGroup, DType Type>
void tileRows(const TiledQ4Matrix& w, const TiledQ4Input& x, std::size_t row, float* y) {
    tileRows<Dot, Rows, LoadsPerGroup, Type, 1>(w, x, &row, &y);
}

// A range of rows: rows before its first whole tile and after its last one alone, the whole tiles
// in two streams (the first half's tiles beside the second half's).
template <class Dot, std::size_t LoadsPerGroup, DType Type>
void tiledRange(const TiledQ4Matrix& matrix, const TiledQ4Input& x, float* y, std::size_t rowBegin,
                std::size_t rowEnd) {
    constexpr std::size_t kTile = TiledQ4Matrix::kTileRows;
    static_assert(kTile == 4);
    const auto loose = [&](std::size_t begin, std::size_t end) {
        for (std::size_t row = begin; row < end;) {
            const std::size_t inTile = std::min(end, (row / kTile + 1) * kTile) - row;
            if (inTile >= 2) {
                tileRows<Dot, 2, LoadsPerGroup, Type>(matrix, x, row, y + (row - rowBegin));
                row += 2;
            } else {
                tileRows<Dot, 1, LoadsPerGroup, Type>(matrix, x, row, y + (row - rowBegin));
                row += 1;
            }
        }
    };
    const std::size_t firstWhole = std::min(rowEnd, (rowBegin + kTile - 1) / kTile * kTile);
    const std::size_t lastWhole = std::max(firstWhole, std::min(rowEnd, matrix.rows()) / kTile * kTile);
    loose(rowBegin, firstWhole);
    const std::size_t tiles = (lastWhole - firstWhole) / kTile;
    const std::size_t pairs = tiles / 2;
    for (std::size_t i = 0; i < pairs; ++i) {
        const std::size_t rows[2] = {firstWhole + i * kTile, firstWhole + (pairs + i) * kTile};
        float* const outs[2] = {y + (rows[0] - rowBegin), y + (rows[1] - rowBegin)};
        tileRows<Dot, 4, LoadsPerGroup, Type, 2>(matrix, x, rows, outs);
    }
    if (tiles % 2 != 0) {
        tileRows<Dot, 4, LoadsPerGroup, Type>(matrix, x, firstWhole + 2 * pairs * kTile,
                                              y + (firstWhole + 2 * pairs * kTile - rowBegin));
    }
    loose(lastWhole, rowEnd);
}

template <class Dot>
void tiledMatVecWith(const TiledQ4Matrix& matrix, const TiledQ4Input& x, float* y, std::size_t rowBegin,
                     std::size_t rowEnd) {
    withScaleType(matrix.scaleType(), [&](auto type) {
        constexpr DType kType = decltype(type)::value;
        switch (matrix.loadsPerGroup()) {
        case 4:
            tiledRange<Dot, 4, kType>(matrix, x, y, rowBegin, rowEnd);
            break;
        case 8:
            tiledRange<Dot, 8, kType>(matrix, x, y, rowBegin, rowEnd);
            break;
        default:
            tiledRange<Dot, 16, kType>(matrix, x, y, rowBegin, rowEnd);
            break;
        }
    });
}

// ---------------------------------------------------------------------------------------------
// The file's own layout (Int8MatVec.h): byte i of a row holds column 2i in its low nibble and
// 2i + 1 in its high one, so a 32-byte load covers 64 columns, eight to a 32-bit lane. Units of 8
// activation blocks fold to one lane per block and meet their scales in one multiply.

constexpr std::size_t kUnitBlocks = 8;

// Lane b of the result is the integer sum of block b of a unit, from its loads' lane sums: with
// blocks of 64 columns one load is one block, with blocks of 32 each load holds two (lanes 0-3 and
// 4-7).
template <std::size_t Loads> inline __m256i foldBlocks(const __m256i* v) {
    if constexpr (Loads == 8) {
        const __m256i a = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
        const __m256i b = _mm256_hadd_epi32(_mm256_hadd_epi32(v[4], v[5]), _mm256_hadd_epi32(v[6], v[7]));
        return _mm256_add_epi32(_mm256_permute2x128_si256(a, b, 0x20), _mm256_permute2x128_si256(a, b, 0x31));
    } else {
        static_assert(Loads == 4);
        const __m256i a = _mm256_hadd_epi32(_mm256_hadd_epi32(v[0], v[1]), _mm256_hadd_epi32(v[2], v[3]));
        return _mm256_permutevar8x32_epi32(a, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    }
}

// Rows row + r * stride (r < Rows) of a matrix with groups of GroupSize, into y[r * stride].
template <class Dot, std::size_t Rows, std::size_t GroupSize, DType Type>
void rowsAt(const QuantizedMatrix& w, const Int8VectorInput& x, std::size_t row, std::size_t stride,
            float* y) {
    constexpr std::size_t kBlockColumns = GroupSize < 64 ? GroupSize : 64;
    constexpr std::size_t kUnitColumns = kUnitBlocks * kBlockColumns;
    constexpr std::size_t kUnitLoads = kUnitColumns / 64;
    constexpr std::size_t kUnitGroups = kUnitColumns / GroupSize;
    constexpr std::size_t kValue = Type == DType::F32 ? 4 : 2;
    const std::size_t cols = w.cols;
    const std::size_t groups = w.groupsPerRow();
    const std::size_t rowBytes = w.rowBytes;
    const std::size_t codeStride = stride * rowBytes;
    const std::size_t valueStride = stride * groups * kValue;
    const std::byte* const codes = w.codes + row * rowBytes;
    const std::byte* const scales = w.scales + row * groups * kValue;
    const std::byte* const biases = w.biases + row * groups * kValue;
    for (std::size_t r = 0; r < Rows; ++r) {
        for (std::size_t at = 0; at < groups * kValue; at += 64) {
            _mm_prefetch(reinterpret_cast<const char*>(scales + r * valueStride + groups * kValue + at),
                         _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char*>(biases + r * valueStride + groups * kValue + at),
                         _MM_HINT_T0);
        }
    }
    __m256 acc[Rows];
    float totals[Rows];
    for (std::size_t r = 0; r < Rows; ++r) {
        acc[r] = _mm256_setzero_ps();
        totals[r] = 0.0f;
    }
    const auto inputAt = [&](const std::vector<std::int8_t>& values, std::size_t column) {
        return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values.data() + column / 2));
    };
    const std::size_t fullUnits = cols / kUnitColumns;
    for (std::size_t unit = 0; unit < fullUnits; ++unit) {
        const std::size_t column = unit * kUnitColumns;
        const __m256 xs = _mm256_loadu_ps(x.blockScales.data() + unit * kUnitBlocks);
        for (std::size_t r = 0; r < Rows; ++r) {
            const std::byte* rowCodes = codes + r * codeStride + column / 2;
            for (std::size_t line = 0; line < kUnitColumns / 128; ++line) {
                _mm_prefetch(reinterpret_cast<const char*>(rowCodes + kPrefetchBytes + line * 64),
                             _MM_HINT_T0);
            }
            __m256i loads[kUnitLoads];
            for (std::size_t l = 0; l < kUnitLoads; ++l) {
                const __m256i packed =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowCodes + l * 32));
                loads[l] = Dot::widen(nibbleProducts<Dot>(_mm256_setzero_si256(), packed,
                                                          inputAt(x.even, column + l * 64),
                                                          inputAt(x.odd, column + l * 64)));
            }
            __m256 weightScales =
                groupValues<Type>(scales + r * valueStride + unit * kUnitGroups * kValue, kUnitGroups);
            if constexpr (GroupSize == 128) {
                weightScales =
                    _mm256_permutevar8x32_ps(weightScales, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
            }
            acc[r] = _mm256_fmadd_ps(_mm256_cvtepi32_ps(foldBlocks<kUnitLoads>(loads)),
                                     _mm256_mul_ps(weightScales, xs), acc[r]);
        }
    }
    // A short last unit, 64 columns (or the 32 of a last block of 32) at a time, each block's sum
    // meeting its scales alone.
    for (std::size_t column = fullUnits * kUnitColumns; column < cols; column += 64) {
        const std::size_t span = std::min<std::size_t>(64, cols - column);
        for (std::size_t r = 0; r < Rows; ++r) {
            const std::byte* rowCodes = codes + r * codeStride + column / 2;
            const __m256i packed =
                span == 64
                    ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(rowCodes))
                    : _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(rowCodes)));
            const __m256i sums = Dot::widen(nibbleProducts<Dot>(
                _mm256_setzero_si256(), packed, inputAt(x.even, column), inputAt(x.odd, column)));
            for (std::size_t first = column; first < column + span; first += kBlockColumns) {
                const std::size_t lane = (first - column) / 8;
                const __m128i half =
                    lane == 0 ? _mm256_castsi256_si128(sums) : _mm256_extracti128_si256(sums, 1);
                const std::int32_t sum = kBlockColumns == 64
                                             ? horizontalSum(_mm_add_epi32(_mm256_castsi256_si128(sums),
                                                                           _mm256_extracti128_si256(sums, 1)))
                                             : horizontalSum(half);
                const float scale = loadAsFloat(scales + r * valueStride, Type, first / GroupSize) *
                                    x.blockScales[first / kBlockColumns];
                totals[r] += static_cast<float>(sum) * scale;
            }
        }
    }
    for (std::size_t r = 0; r < Rows; ++r) {
        // The biases meet the sums of the values the integer products saw.
        const std::byte* rowBiases = biases + r * valueStride;
        __m256 biasAcc = _mm256_setzero_ps();
        for (std::size_t g = 0; g < groups; g += 8) {
            biasAcc = _mm256_fmadd_ps(
                groupValues<Type>(rowBiases + g * kValue, std::min<std::size_t>(8, groups - g)),
                _mm256_loadu_ps(x.groupSums.data() + g), biasAcc);
        }
        totals[r] += horizontalSum(_mm256_add_ps(acc[r], biasAcc));
    }
    // Outliers were taken out of the int8 values; they meet the codes exactly.
    for (std::size_t k = 0; k < x.outlierColumns.size(); ++k) {
        const std::size_t column = x.outlierColumns[k];
        for (std::size_t r = 0; r < Rows; ++r) {
            const auto byte = static_cast<unsigned>(codes[r * codeStride + column / 2]);
            const unsigned code = column % 2 == 0 ? byte & 0x0Fu : byte >> 4;
            totals[r] += x.outlierValues[k] * static_cast<float>(code) *
                         loadAsFloat(scales + r * valueStride, Type, column / GroupSize);
        }
    }
    for (std::size_t r = 0; r < Rows; ++r) {
        y[r * stride] = totals[r];
    }
}

// The range in halves read side by side, then a row left over (as the 512-bit kernel reads it).
template <class Dot, std::size_t GroupSize, DType Type>
void rowRange(const QuantizedMatrix& w, const Int8VectorInput& x, float* y, std::size_t rowBegin,
              std::size_t rowEnd) {
    constexpr std::size_t kStreams = 2;
    const std::size_t part = (rowEnd - rowBegin) / kStreams;
    for (std::size_t i = 0; i < part; ++i) {
        rowsAt<Dot, kStreams, GroupSize, Type>(w, x, rowBegin + i, part, y + i);
    }
    for (std::size_t row = rowBegin + kStreams * part; row < rowEnd; ++row) {
        rowsAt<Dot, 1, GroupSize, Type>(w, x, row, 1, y + (row - rowBegin));
    }
}

template <class Dot>
void int8MatVecWith(const QuantizedMatrix& w, const Int8VectorInput& x, float* y, std::size_t rowBegin,
                    std::size_t rowEnd) {
    withScaleType(w.scaleType, [&](auto type) {
        constexpr DType kType = decltype(type)::value;
        switch (w.groupSize) {
        case 32:
            rowRange<Dot, 32, kType>(w, x, y, rowBegin, rowEnd);
            break;
        case 64:
            rowRange<Dot, 64, kType>(w, x, y, rowBegin, rowEnd);
            break;
        default:
            rowRange<Dot, 128, kType>(w, x, y, rowBegin, rowEnd);
            break;
        }
    });
}

// ---------------------------------------------------------------------------------------------
// The prompt product (Int8MatMul.h) over a PackedBlock of 32 weight rows, taken as two halves of
// 16 (two vectors of a quad's 128 bytes): Dot::kPromptRows activation rows at a time, their 4
// input bytes broadcast against both vectors.

constexpr std::size_t kHalfRows = kPackedRows / 2;

// The product's columns [first, first + 8) of those `valid`: a lane mask, or all.
inline bool storeMask(std::size_t first, std::size_t valid, __m256i& mask) {
    const std::size_t lanes = valid > first ? std::min<std::size_t>(8, valid - first) : 0;
    mask = laneMask(lanes);
    return lanes == 8;
}

template <class Dot, std::size_t Rows, std::size_t Block, std::size_t QuadsPerWiden, bool Accumulate>
void microKernel(const PackedBlock& block, const QuantizedActivations& x, std::size_t row, std::size_t half,
                 std::size_t valid, float* y, std::size_t ldy, unsigned groupShift) {
    const std::size_t blocks = x.cols / Block;
    constexpr std::size_t kQuadsPerBlock = Block / 4;
    static_assert(kQuadsPerBlock % QuadsPerWiden == 0);
    __m256 result[Rows][2];
    for (std::size_t m = 0; m < Rows; ++m) {
        result[m][0] = _mm256_setzero_ps();
        result[m][1] = _mm256_setzero_ps();
    }
    const std::uint8_t* quads = block.quads.data() + half * 64;
    const std::int8_t* inputs = x.values.data() + row * x.cols;
    for (std::size_t b = 0; b < blocks; ++b) {
        __m256i sums[Rows][2];
        for (std::size_t m = 0; m < Rows; ++m) {
            sums[m][0] = _mm256_setzero_si256();
            sums[m][1] = _mm256_setzero_si256();
        }
        for (std::size_t first = b * kQuadsPerBlock; first < (b + 1) * kQuadsPerBlock;
             first += QuadsPerWiden) {
            __m256i partial[Rows][2];
            for (std::size_t m = 0; m < Rows; ++m) {
                partial[m][0] = _mm256_setzero_si256();
                partial[m][1] = _mm256_setzero_si256();
            }
            for (std::size_t q = first; q < first + QuadsPerWiden; ++q) {
                const __m256i w0 =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quads + q * kPackedRows * 4));
                const __m256i w1 =
                    _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quads + q * kPackedRows * 4 + 32));
                for (std::size_t m = 0; m < Rows; ++m) {
                    // A broadcast from memory is a plain load, no shuffle.
                    const __m256i xb = _mm256_castps_si256(
                        _mm256_broadcast_ss(reinterpret_cast<const float*>(inputs + m * x.cols + q * 4)));
                    partial[m][0] = Dot::add(partial[m][0], w0, xb);
                    partial[m][1] = Dot::add(partial[m][1], w1, xb);
                }
            }
            for (std::size_t m = 0; m < Rows; ++m) {
                sums[m][0] = _mm256_add_epi32(sums[m][0], Dot::widen(partial[m][0]));
                sums[m][1] = _mm256_add_epi32(sums[m][1], Dot::widen(partial[m][1]));
            }
        }
        const std::size_t g = b >> groupShift;
        const float* scales = block.scales.data() + g * kPackedRows + half * kHalfRows;
        const float* biases = block.biases.data() + g * kPackedRows + half * kHalfRows;
        const __m256 s0 = _mm256_loadu_ps(scales);
        const __m256 s1 = _mm256_loadu_ps(scales + 8);
        const __m256 b0 = _mm256_loadu_ps(biases);
        const __m256 b1 = _mm256_loadu_ps(biases + 8);
        for (std::size_t m = 0; m < Rows; ++m) {
            const __m256 xs = _mm256_broadcast_ss(&x.scales[(row + m) * blocks + b]);
            const __m256 total = _mm256_broadcast_ss(&x.sums[(row + m) * blocks + b]);
            result[m][0] =
                _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums[m][0]), _mm256_mul_ps(s0, xs), result[m][0]);
            result[m][1] =
                _mm256_fmadd_ps(_mm256_cvtepi32_ps(sums[m][1]), _mm256_mul_ps(s1, xs), result[m][1]);
            result[m][0] = _mm256_fmadd_ps(b0, total, result[m][0]);
            result[m][1] = _mm256_fmadd_ps(b1, total, result[m][1]);
        }
    }
    for (std::size_t i = 0; i < 2; ++i) {
        const std::size_t first = half * kHalfRows + i * 8;
        __m256i mask;
        const bool full = storeMask(first, valid, mask);
        for (std::size_t m = 0; m < Rows; ++m) {
            float* out = y + (row + m) * ldy + first;
            if (full) {
                _mm256_storeu_ps(out, Accumulate ? _mm256_add_ps(result[m][i], _mm256_loadu_ps(out))
                                                 : result[m][i]);
            } else {
                const __m256 sum =
                    Accumulate ? _mm256_add_ps(result[m][i], _mm256_maskload_ps(out, mask)) : result[m][i];
                _mm256_maskstore_ps(out, mask, sum);
            }
        }
    }
}

// Adds the exact outliers of every activation row: their columns of the block's dequantised
// weights, read from the interleaved codes (column c of all 32 rows is byte c % 4 of 32 words).
inline void addOutliers(const PackedBlock& block, const QuantizedActivations& x, std::size_t valid, float* y,
                        std::size_t ldy) {
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    for (std::size_t r = 0; r < x.rows; ++r) {
        const std::uint32_t count = x.outlierCounts[r];
        if (count == 0) {
            continue;
        }
        __m256 sums[kPackedRows / 8];
        for (auto& sum : sums) {
            sum = _mm256_setzero_ps();
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            const std::size_t column = x.outlierColumns[r * x.outlierCapacity + k];
            const __m256 value = _mm256_set1_ps(x.outlierValues[r * x.outlierCapacity + k]);
            const std::size_t g = column / x.groupSize;
            const std::uint8_t* quads = block.quads.data() + (column / 4) * kPackedRows * 4;
            const __m128i shift = _mm_cvtsi32_si128(static_cast<int>(8 * (column % 4)));
            for (std::size_t i = 0; i < kPackedRows / 8; ++i) {
                const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(quads + i * 32));
                const __m256i codes = _mm256_and_si256(_mm256_srl_epi32(words, shift), byteMask);
                const __m256 weight = _mm256_fmadd_ps(
                    _mm256_cvtepi32_ps(codes), _mm256_loadu_ps(block.scales.data() + g * kPackedRows + i * 8),
                    _mm256_loadu_ps(block.biases.data() + g * kPackedRows + i * 8));
                sums[i] = _mm256_fmadd_ps(value, weight, sums[i]);
            }
        }
        for (std::size_t i = 0; i < kPackedRows / 8; ++i) {
            float* out = y + r * ldy + i * 8;
            __m256i mask;
            if (storeMask(i * 8, valid, mask)) {
                _mm256_storeu_ps(out, _mm256_add_ps(_mm256_loadu_ps(out), sums[i]));
            } else {
                _mm256_maskstore_ps(out, mask, _mm256_add_ps(_mm256_maskload_ps(out, mask), sums[i]));
            }
        }
    }
}

// Calls run(std::integral_constant<std::size_t, rows>) for 0 < rows < Most.
template <std::size_t Most, class Run> void withFewerRows(std::size_t rows, Run&& run) {
    if constexpr (Most > 1) {
        if (rows == Most - 1) {
            run(std::integral_constant<std::size_t, Most - 1>{});
        } else {
            withFewerRows<Most - 1>(rows, run);
        }
    }
}

template <class Dot, std::size_t Block, std::size_t QuadsPerWiden, bool Accumulate>
void blockRows(const PackedBlock& block, const QuantizedActivations& x, std::size_t valid, float* out,
               std::size_t ldy) {
    const unsigned groupShift = x.groupSize > Block ? 1u : 0u;
    const std::size_t halves = valid > kHalfRows ? 2 : 1;
    constexpr std::size_t kRows = Dot::kPromptRows;
    std::size_t row = 0;
    // Both halves of the block meet a few activation rows while those are in the first-level cache.
    for (; row + kRows <= x.rows; row += kRows) {
        for (std::size_t half = 0; half < halves; ++half) {
            microKernel<Dot, kRows, Block, QuadsPerWiden, Accumulate>(block, x, row, half, valid, out, ldy,
                                                                      groupShift);
        }
    }
    if (row < x.rows) {
        withFewerRows<kRows>(x.rows - row, [&](auto rows) {
            for (std::size_t half = 0; half < halves; ++half) {
                microKernel<Dot, decltype(rows)::value, Block, QuadsPerWiden, Accumulate>(
                    block, x, row, half, valid, out, ldy, groupShift);
            }
        });
    }
    addOutliers(block, x, valid, out, ldy);
}

// Calls run(std::integral_constant<std::size_t, Q>) with the most quads Q (a power of two that
// divides a block's quads) whose products with codes of `bits` bits Dot's partial holds exactly.
template <class Dot, std::size_t Block, class Run> void withQuadsPerWiden(int bits, Run&& run) {
    const std::size_t most = std::min(Block / 4, Dot::addsBeforeWiden(bits));
    if constexpr (Block / 4 >= 16) {
        if (most >= 16) {
            run(std::integral_constant<std::size_t, 16>{});
            return;
        }
    }
    if (most >= 8) {
        run(std::integral_constant<std::size_t, 8>{});
    } else if (most >= 4) {
        run(std::integral_constant<std::size_t, 4>{});
    } else if (most >= 2) {
        run(std::integral_constant<std::size_t, 2>{});
    } else {
        run(std::integral_constant<std::size_t, 1>{});
    }
}

template <class Dot, std::size_t Block, class Matrix>
void int8MatMulBlocks(const Matrix& w, int bits, const QuantizedActivations& x,
                      const QuantizedActivations* residual, std::size_t colBegin, std::size_t colEnd,
                      float* y, std::size_t ldy) {
    // Kept per thread: a fresh block per call would fault its pages in again every time.
    thread_local PackedBlock block;
    withQuadsPerWiden<Dot, Block>(bits, [&](auto quads) {
        constexpr std::size_t kQuads = decltype(quads)::value;
        for (std::size_t first = colBegin; first < colEnd; first += kPackedRows) {
            packBlock(w, first, block);
            const std::size_t valid = std::min(kPackedRows, colEnd - first);
            blockRows<Dot, Block, kQuads, false>(block, x, valid, y + first, ldy);
            if (residual != nullptr) {
                // The second pass reads the block while it is still in cache.
                blockRows<Dot, Block, kQuads, true>(block, *residual, valid, y + first, ldy);
            }
        }
    });
}

template <class Dot, class Matrix>
void int8MatMulWith(const Matrix& w, int bits, const QuantizedActivations& x, std::size_t colBegin,
                    std::size_t colEnd, float* y, std::size_t ldy, const QuantizedActivations* residual) {
    if (x.blockSize == 32) {
        int8MatMulBlocks<Dot, 32>(w, bits, x, residual, colBegin, colEnd, y, ldy);
    } else {
        int8MatMulBlocks<Dot, 64>(w, bits, x, residual, colBegin, colEnd, y, ldy);
    }
}

// The set's table of kernels.
template <class Dot> constexpr Int8Kernels256 kernelTable() {
    return {
        &tiledMatVecWith<Dot>,
        &int8MatVecWith<Dot>,
        [](const QuantizedMatrix& w, const QuantizedActivations& x, std::size_t colBegin, std::size_t colEnd,
           float* y, std::size_t ldy, const QuantizedActivations* residual) {
            int8MatMulWith<Dot>(w, w.bits, x, colBegin, colEnd, y, ldy, residual);
        },
        [](const TiledQ4Matrix& w, const QuantizedActivations& x, std::size_t colBegin, std::size_t colEnd,
           float* y, std::size_t ldy, const QuantizedActivations* residual) {
            int8MatMulWith<Dot>(w, 4, x, colBegin, colEnd, y, ldy, residual);
        },
    };
}

} // namespace
} // namespace kelvor::toolkit::detail
