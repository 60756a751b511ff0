// Clean-up that runs however a scope is left (a return, an exception): restoring a flag, unbinding, letting
// go of a lock. One helper in place of a small guard struct at each place.
#pragma once

#include <utility>

namespace sys {

template <class F> class TScopeExit {
public:
    explicit TScopeExit(F action) : FAction(std::move(action)) {}
    TScopeExit(const TScopeExit &) = delete;
    TScopeExit &operator=(const TScopeExit &) = delete;
    ~TScopeExit() {
        if (FActive)
            FAction();
    }
    // The scope ended as planned: the clean-up is not wanted.
    void Dismiss() noexcept { FActive = false; }

private:
    F FAction;
    bool FActive = true;
};

// The action runs at the end of the scope; it must not throw.
template <class F> [[nodiscard]] TScopeExit<F> ScopeExit(F action) {
    return TScopeExit<F>(std::move(action));
}

// For clean-up that may fail while an error already unwinds the scope: what the action throws is dropped,
// so the first error is the one the caller sees.
template <class F> [[nodiscard]] auto ScopeExitQuietly(F action) {
    return ScopeExit([action = std::move(action)]() mutable noexcept {
        try {
            action();
        } catch (...) {
        }
    });
}

// Sets a flag for the scope and clears it at its end.
[[nodiscard]] inline auto FlagForScope(bool &flag) {
    flag = true;
    return ScopeExit([&flag]() noexcept { flag = false; });
}

} // namespace sys
