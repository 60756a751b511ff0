// GL names outlive nothing: when the process's GL context is destroyed and made again (a context reset),
// every name made before belongs to the dead context and may equal a live name of the new one. Each holder
// keeps its name together with the context generation it was made in; a name of an older generation reads
// as none, so it is neither used nor deleted (deleting it would free the new context's object of that
// number), and the holder makes a new one on next use.
#pragma once

#include <atomic>
#include <cstdint>

namespace fmx {

class TContextGeneration {
public:
    static uint32_t Current() noexcept { return Counter().load(std::memory_order_acquire); }
    // Called by the context class once the old context is gone and before the new one is made.
    static void Advance() noexcept { Counter().fetch_add(1, std::memory_order_acq_rel); }

private:
    static std::atomic<uint32_t> &Counter() noexcept {
        static std::atomic<uint32_t> counter{1};
        return counter;
    }
};

template <class T> class TContextHandle {
public:
    // The name when made in the current context, else 0.
    T Get() const noexcept { return FGeneration == TContextGeneration::Current() ? FValue : T{}; }
    // A name was made, in a context that has since been reset.
    bool Lost() const noexcept { return FValue != T{} && FGeneration != TContextGeneration::Current(); }
    void Set(T value) noexcept {
        FValue = value;
        FGeneration = TContextGeneration::Current();
    }
    // The name if it is of the current context, and none afterwards.
    T Take() noexcept {
        const T value = Get();
        FValue = T{};
        return value;
    }

private:
    T FValue{};
    uint32_t FGeneration = 0;
};

} // namespace fmx
