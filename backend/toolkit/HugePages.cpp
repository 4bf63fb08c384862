#include "toolkit/HugePages.h"

#include "toolkit/ThreadPool.h"

#include <algorithm>
#include <cstdint>
#include <sys/mman.h>

namespace kelvor::toolkit {
namespace {

constexpr std::size_t hugePage = std::size_t{2} << 20;

} // namespace

std::size_t hugePageMappedSize(std::size_t bytes) noexcept {
    bytes = std::max<std::size_t>(bytes, 1);
    const std::size_t whole = (bytes + hugePage - 1) / hugePage * hugePage;
    const std::size_t pages = (bytes + 4095) / 4096 * 4096;
    return whole - bytes <= bytes / 8 ? whole : pages;
}

std::byte* mapHugePages(std::size_t bytes) {
    const std::size_t size = hugePageMappedSize(bytes);
    // Reserved a huge page larger and trimmed to a huge-page boundary: an unaligned
    // mapping keeps 4 KiB pages at both ends.
    const std::size_t reserved = size + hugePage;
    void* address = mmap(nullptr, reserved, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) {
        throw std::bad_alloc();
    }
    const auto start = reinterpret_cast<std::uintptr_t>(address);
    const std::uintptr_t aligned = (start + hugePage - 1) / hugePage * hugePage;
    if (aligned > start) {
        munmap(address, aligned - start);
    }
    if (const std::size_t after = reserved - (aligned - start) - size; after > 0) {
        munmap(reinterpret_cast<void*>(aligned + size), after);
    }
    auto* data = reinterpret_cast<std::byte*>(aligned);
    madvise(data, size, MADV_HUGEPAGE);
    return data;
}

void populateAhead(std::byte* data, std::size_t bytes, ThreadPool* pool) noexcept {
#ifdef MADV_POPULATE_WRITE
    // Whole 4 KiB pages inside the range, in pieces of a huge page each.
    const auto first = (reinterpret_cast<std::uintptr_t>(data) + 4095) / 4096 * 4096;
    const auto last = (reinterpret_cast<std::uintptr_t>(data) + bytes) / 4096 * 4096;
    if (data == nullptr || last <= first) {
        return;
    }
    const std::size_t pieces = (last - first + hugePage - 1) / hugePage;
    const auto populate = [&](std::size_t begin, std::size_t end, std::size_t) {
        const std::uintptr_t from = first + begin * hugePage;
        const std::uintptr_t to = std::min<std::uintptr_t>(last, first + end * hugePage);
        madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE); // a hint: failure is harmless
    };
    try {
        if (pool != nullptr && pieces > 1) {
            pool->parallelFor(pieces, populate, 1);
        } else {
            populate(0, pieces, 0);
        }
    } catch (...) {
        // Pages not populated fault in on first use.
    }
#else
    (void)data;
    (void)bytes;
    (void)pool;
#endif
}

void unmapHugePages(std::byte* data, std::size_t bytes) noexcept {
    if (data != nullptr) {
        munmap(data, hugePageMappedSize(bytes));
    }
}

} // namespace kelvor::toolkit
