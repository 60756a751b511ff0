// Peak heap memory of a benchmark program: every allocation through operator new, aligned or not, is counted,
// and the peak can be reset to what is allocated when a benchmark starts. Replaces the global operator new
// and delete, so include it in one file of a program only.
#pragma once

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace velmora::bench {

inline std::atomic<int64_t> Allocated{0};
inline std::atomic<int64_t> Peak{0};
inline int64_t Baseline = 0;

inline void ResetPeak() {
    Baseline = Allocated.load();
    Peak = Baseline;
}

// Counts a block just allocated; throws for none.
inline void *Counted(void *p) {
    if (!p)
        throw std::bad_alloc();
    const int64_t now = Allocated += static_cast<int64_t>(malloc_usable_size(p));
    for (int64_t peak = Peak.load(); now > peak && !Peak.compare_exchange_weak(peak, now);) {
    }
    return p;
}

} // namespace velmora::bench

void *operator new(std::size_t size) {
    return velmora::bench::Counted(std::malloc(size ? size : 1));
}
void *operator new[](std::size_t size) { return operator new(size); }
// Large blocks (an inflated body, a mesh's vertices) come aligned to huge pages: counted as well.
void *operator new(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    return velmora::bench::Counted(std::aligned_alloc(align, (std::max<std::size_t>(size, 1) + align - 1) / align * align));
}
void *operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void operator delete(void *p) noexcept {
    if (!p)
        return;
    velmora::bench::Allocated -= static_cast<int64_t>(malloc_usable_size(p));
    std::free(p);
}
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }
void operator delete(void *p, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::align_val_t) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t, std::align_val_t) noexcept { operator delete(p); }
