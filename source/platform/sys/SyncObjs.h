// Locks and atomic counters: a re-entrant critical section and the per-object monitor built on it, both
// usable with std::lock_guard / std::scoped_lock so an exception always releases them.
#pragma once

#include <atomic>
#include <mutex>

namespace sys {

// Re-entrant: the thread that holds it may enter again (and must leave as often).
class TCriticalSection {
public:
    void Enter() { FMutex.lock(); }
    void Leave() { FMutex.unlock(); }
    bool TryEnter() { return FMutex.try_lock(); }
    void Acquire() { Enter(); }
    void Release() { Leave(); }

    // For std::lock_guard and std::scoped_lock.
    void lock() { Enter(); }
    void unlock() { Leave(); }
    bool try_lock() { return TryEnter(); }

private:
    std::recursive_mutex FMutex;
};

// The lock an object carries as a member and others take before touching it.
class TMonitor : public TCriticalSection {
public:
    void Exit() { Leave(); }
};

// Holds a critical section or monitor for the enclosing scope.
using TLockGuard = std::lock_guard<TCriticalSection>;

// Atomic arithmetic on plain variables shared between threads; each returns the new value.
struct TInterlocked {
    template <class T> static T Increment(T &target) { return std::atomic_ref<T>(target).fetch_add(1) + 1; }
    template <class T> static T Decrement(T &target) { return std::atomic_ref<T>(target).fetch_sub(1) - 1; }
    template <class T> static T Add(T &target, T increment) {
        return std::atomic_ref<T>(target).fetch_add(increment) + increment;
    }
    // Returns the previous value.
    template <class T> static T Exchange(T &target, T value) {
        return std::atomic_ref<T>(target).exchange(value);
    }
    // Stores value when target equals comparand; returns the previous value either way.
    template <class T> static T CompareExchange(T &target, T value, T comparand) {
        std::atomic_ref<T>(target).compare_exchange_strong(comparand, value);
        return comparand;
    }
};

} // namespace sys
