#include "platform/fmx/gfx/GLErrors.h"

#include "platform/fmx/gfx/CurrentContext.h"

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

} // namespace

namespace {

// The next injected error; GL_NO_ERROR when none is queued.
GLenum TakeInjected() noexcept {
    std::lock_guard guard(Lock());
    if (Injected().empty())
        return GL_NO_ERROR;
    const GLenum e = Injected().front();
    Injected().pop_front();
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
    }
    // A lost context can report GL_CONTEXT_LOST forever: bound the loop.
    for (int i = 0; i < 64 && ReadGLError() != GL_NO_ERROR; ++i) {
    }
}

void InjectGLError(GLenum error) {
    std::lock_guard guard(Lock());
    Injected().push_back(error);
}

} // namespace fmx
