#pragma once

#include <cstddef>
#include <new>
#include <type_traits>
#include <utility>

namespace kelvor::toolkit {

// Anonymous memory on transparent huge pages where the system gives them (it asks
// with madvise; a system that gives none leaves ordinary pages). Large arrays that
// are streamed through, or filled at once, save a TLB miss or a page fault for every
// 4 KiB. Sizes are rounded up to whole huge pages where that costs at most an eighth
// more, else to whole 4 KiB pages.
//
// The functions are thread-safe. mapHugePages throws std::bad_alloc when the system
// refuses the mapping.
[[nodiscard]] std::byte* mapHugePages(std::size_t bytes);
// Releases what mapHugePages(bytes) returned, given the same `bytes`.
void unmapHugePages(std::byte* data, std::size_t bytes) noexcept;
[[nodiscard]] std::size_t hugePageMappedSize(std::size_t bytes) noexcept;

class ThreadPool;

// Faults in [data, data + bytes) for writing ahead of use, split over `pool`'s
// threads (on the calling thread without one), so that filling it later does not
// stop at every fresh page while the system clears it. Touches no value (the range
// may be a container's spare capacity). Where the system cannot do this (a kernel
// before 5.14), the pages fault in on first use as usual.
void populateAhead(std::byte* data, std::size_t bytes, ThreadPool* pool) noexcept;

// Owns one such mapping.
class HugePageMapping {
public:
    explicit HugePageMapping(std::size_t bytes) : data_(mapHugePages(bytes)), bytes_(bytes) {}
    HugePageMapping(const HugePageMapping&) = delete;
    HugePageMapping& operator=(const HugePageMapping&) = delete;
    ~HugePageMapping() { unmapHugePages(data_, bytes_); }

    [[nodiscard]] std::byte* data() const noexcept { return data_; }

private:
    std::byte* data_;
    std::size_t bytes_;
};

// An allocator for containers that grow large: blocks of at least one huge page
// come from mapHugePages, smaller ones from the ordinary heap. Elements a container
// adds without a value are default-initialised (left as they are, for plain data),
// so that a container can be sized first and then filled from several threads.
template <typename T> struct HugePageAllocator {
    using value_type = T;
    static constexpr std::size_t hugePageBytes = std::size_t{2} << 20;

    HugePageAllocator() noexcept = default;
    template <typename U> HugePageAllocator(const HugePageAllocator<U>&) noexcept {}

    [[nodiscard]] T* allocate(std::size_t count) {
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= hugePageBytes) {
            return reinterpret_cast<T*>(mapHugePages(bytes));
        }
        return static_cast<T*>(::operator new (bytes, std::align_val_t{alignof(T)}));
    }
    void deallocate(T* data, std::size_t count) noexcept {
        const std::size_t bytes = count * sizeof(T);
        if (bytes >= hugePageBytes) {
            unmapHugePages(reinterpret_cast<std::byte*>(data), bytes);
        } else {
            ::operator delete (data, std::align_val_t{alignof(T)});
        }
    }
    template <typename U> void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Args> void construct(U* place, Args&&... args) {
        ::new (static_cast<void*>(place)) U(std::forward<Args>(args)...);
    }
    template <typename U>
    friend bool operator==(const HugePageAllocator&, const HugePageAllocator<U>&) noexcept {
        return true;
    }
};

} // namespace kelvor::toolkit
