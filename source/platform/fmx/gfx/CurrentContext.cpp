#include "platform/fmx/gfx/CurrentContext.h"

#include <atomic>
#include <cstdint>

namespace fmx {
namespace {

std::atomic<uint64_t> &Epoch() noexcept {
    static std::atomic<uint64_t> epoch{1};
    return epoch;
}

struct TKept {
    uint64_t Epoch = 0;
    EGLContext Context = EGL_NO_CONTEXT;
};

thread_local TKept tKept;

} // namespace

EGLContext CurrentEGLContext() noexcept {
    // A change on this thread is noted after it happened, so this thread sees the new epoch; a change on
    // another thread leaves this thread's context as it was, and at worst makes it ask again.
    const uint64_t epoch = Epoch().load(std::memory_order_acquire);
    if (tKept.Epoch != epoch) {
        tKept.Context = eglGetCurrentContext();
        tKept.Epoch = epoch;
    }
    return tKept.Context;
}

void NoteCurrentContextChange() noexcept {
    Epoch().fetch_add(1, std::memory_order_acq_rel);
}

EGLBoolean MakeEGLContextCurrent(EGLDisplay display, EGLSurface draw, EGLSurface read,
                                 EGLContext context) noexcept {
    const EGLBoolean done = eglMakeCurrent(display, draw, read, context);
    NoteCurrentContextChange();
    return done;
}

} // namespace fmx
