// Peak heap memory of a benchmark program: every allocation through operator new is counted, and the peak
// can be reset to what is allocated when a benchmark starts. Replaces the global operator new and delete,
// so include it in one file of a program only.
#pragma once

#include <malloc.h>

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

} // namespace velmora::bench

void *operator new(std::size_t size) {
    void *p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    const int64_t now = velmora::bench::Allocated += static_cast<int64_t>(malloc_usable_size(p));
    for (int64_t peak = velmora::bench::Peak.load(); now > peak && !velmora::bench::Peak.compare_exchange_weak(peak, now);) {
    }
    return p;
}
void *operator new[](std::size_t size) { return operator new(size); }
void operator delete(void *p) noexcept {
    if (!p)
        return;
    velmora::bench::Allocated -= static_cast<int64_t>(malloc_usable_size(p));
    std::free(p);
}
void operator delete[](void *p) noexcept { operator delete(p); }
void operator delete(void *p, std::size_t) noexcept { operator delete(p); }
void operator delete[](void *p, std::size_t) noexcept { operator delete(p); }
