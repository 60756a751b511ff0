#include "platform/fmx/gfx/GLErrors.h"

#include "platform/fmx/gfx/CurrentContext.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace fmx {
namespace {

std::mutex &Lock() {
    static std::mutex lock;
    return lock;
}

std::deque<GLenum> &Injected() {
    static std::deque<GLenum> errors;
    return errors;
}

// How many injected errors wait: every read of the error flags passes here, on every draw, and almost
// always finds none, so it looks without taking the lock first.
std::atomic<size_t> &InjectedCount() {
    static std::atomic<size_t> count{0};
    return count;
}

} // namespace

namespace {

// The next injected error; GL_NO_ERROR when none is queued.
GLenum TakeInjected() noexcept {
    if (InjectedCount().load(std::memory_order_acquire) == 0)
        return GL_NO_ERROR;
    std::lock_guard guard(Lock());
    if (Injected().empty())
        return GL_NO_ERROR;
    const GLenum e = Injected().front();
    Injected().pop_front();
    InjectedCount().store(Injected().size(), std::memory_order_release);
    return e;
}

} // namespace

GLenum ReadGLError() noexcept {
    if (const GLenum e = TakeInjected(); e != GL_NO_ERROR)
        return e;
    // Without a current context there is nothing to read (and the driver would crash).
    return CurrentEGLContext() != EGL_NO_CONTEXT ? glGetError() : GL_NO_ERROR;
}

GLenum ReadGLErrorAfterCalls() noexcept {
    if (const GLenum e = TakeInjected(); e != GL_NO_ERROR)
        return e;
    return glGetError();
}

void ClearGLErrors() noexcept {
    {
        std::lock_guard guard(Lock());
        Injected().clear();
        InjectedCount().store(0, std::memory_order_release);
    }
    // A lost context can report GL_CONTEXT_LOST forever: bound the loop.
    for (int i = 0; i < 64 && ReadGLError() != GL_NO_ERROR; ++i) {
    }
}

void InjectGLError(GLenum error) {
    std::lock_guard guard(Lock());
    Injected().push_back(error);
    InjectedCount().store(Injected().size(), std::memory_order_release);
}

} // namespace fmx
