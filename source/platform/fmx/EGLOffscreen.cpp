/*
 * Opens OpenGL contexts without a window system by pairing each context with a tiny pbuffer on one
 * display shared by the process. Open fetches that display, picks a config, creates surface and
 * context, and stores the handles last; MakeCurrent then binds them to the calling thread.
 * FContext is the mark of an open object, tested by Close, MakeCurrent and IsCurrent. The shared
 * display sits behind a mutex, and contexts must be closed before it is terminated, since their
 * handles belong to it.
 */
#include "platform/fmx/EGLOffscreen.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

#include <mutex>
#include <utility>
#include <vector>

namespace fmx {
namespace {

// Must run straight after the failing EGL call: eglGetError returns the calling thread's last
// result and resets it, so a call in between would replace the code.
[[noreturn]] void FailEGL(const char* step) {
    const EGLint code = eglGetError();
    throw sys::EOSError(sys::Format("%s failed: %s (0x%x)", step, EGLErrorText(code), code));
}

EGLConfig PickConfig(EGLDisplay display, const TEGLContextRequest& request) {
    const EGLint attributes[] = {EGL_SURFACE_TYPE,    EGL_PBUFFER_BIT,    EGL_RENDERABLE_TYPE,
                                 EGL_OPENGL_BIT,      EGL_DEPTH_SIZE,     request.DepthBits,
                                 EGL_STENCIL_SIZE,    request.StencilBits, EGL_NONE};
    EGLint count = 0;
    if (!eglChooseConfig(display, attributes, nullptr, 0, &count) || count == 0)
        FailEGL("eglChooseConfig");
    std::vector<EGLConfig> configs(static_cast<size_t>(count));
    eglChooseConfig(display, attributes, configs.data(), count, &count);
    // Mesa lists deep-colour configs first: pick by hand the first whose colour bits match.
    for (EGLConfig config : configs) {
        EGLint r = 0, g = 0, b = 0, depth = 0;
        eglGetConfigAttrib(display, config, EGL_RED_SIZE, &r);
        eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &g);
        eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &b);
        eglGetConfigAttrib(display, config, EGL_DEPTH_SIZE, &depth);
        // The attribute list does not mention colour, and EGL would treat it as a minimum anyway,
        // so the sum is tested exactly: 24 accepts 8+8+8 and rejects 10+10+10.
        if (r + g + b == request.ColorBits && depth >= request.DepthBits)
            return config;
    }
    throw sys::EOSError(sys::Format("no EGL config with %d colour bits and %d depth bits", request.ColorBits,
                                    request.DepthBits));
}

} // namespace

std::string EGLErrorText(EGLint code) {
    switch (code) {
    case EGL_SUCCESS: return "EGL_SUCCESS";
    case EGL_NOT_INITIALIZED: return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS: return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC: return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE: return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG: return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT: return "EGL_BAD_CONTEXT";
    case EGL_BAD_CURRENT_SURFACE: return "EGL_BAD_CURRENT_SURFACE";
    case EGL_BAD_DISPLAY: return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH: return "EGL_BAD_MATCH";
    case EGL_BAD_NATIVE_PIXMAP: return "EGL_BAD_NATIVE_PIXMAP";
    case EGL_BAD_NATIVE_WINDOW: return "EGL_BAD_NATIVE_WINDOW";
    case EGL_BAD_PARAMETER: return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE: return "EGL_BAD_SURFACE";
    case EGL_CONTEXT_LOST: return "EGL_CONTEXT_LOST";
    default: return "EGL error";
    }
}

namespace {
std::mutex gDisplayLock;
EGLDisplay gDisplay = EGL_NO_DISPLAY;
} // namespace

// Unbinds the calling thread's context only. Resetting gDisplay makes a second call return at once
// and lets a later SharedDisplay initialise a display again.
void TEGLOffscreenContext::TerminateSharedDisplay() noexcept {
    std::lock_guard guard(gDisplayLock);
    if (gDisplay == EGL_NO_DISPLAY)
        return;
    eglMakeCurrent(gDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglTerminate(gDisplay);
    eglReleaseThread();
    gDisplay = EGL_NO_DISPLAY;
}

EGLDisplay TEGLOffscreenContext::SharedDisplay() {
    std::lock_guard guard(gDisplayLock);
    EGLDisplay& display = gDisplay;
    if (display != EGL_NO_DISPLAY)
        return display;
    EGLDisplay candidate = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (candidate == EGL_NO_DISPLAY)
        FailEGL("eglGetPlatformDisplay(surfaceless)");
    EGLint major = 0, minor = 0;
    if (!eglInitialize(candidate, &major, &minor))
        FailEGL("eglInitialize");
    // Stored only after eglInitialize succeeds, so a failed attempt leaves gDisplay empty and the
    // next caller tries again.
    display = candidate;
    return display;
}

TEGLOffscreenContext::~TEGLOffscreenContext() { Close(); }

// Leaves the source with empty handles, so its destructor's Close returns early and the context is
// destroyed once.
TEGLOffscreenContext::TEGLOffscreenContext(TEGLOffscreenContext&& other) noexcept
    : FDisplay(std::exchange(other.FDisplay, EGL_NO_DISPLAY)),
      FContext(std::exchange(other.FContext, EGL_NO_CONTEXT)),
      FSurface(std::exchange(other.FSurface, EGL_NO_SURFACE)) {}

TEGLOffscreenContext& TEGLOffscreenContext::operator=(TEGLOffscreenContext&& other) noexcept {
    if (this != &other) {
        Close();
        FDisplay = std::exchange(other.FDisplay, EGL_NO_DISPLAY);
        FContext = std::exchange(other.FContext, EGL_NO_CONTEXT);
        FSurface = std::exchange(other.FSurface, EGL_NO_SURFACE);
    }
    return *this;
}

// The previous context is closed before anything can fail, so an exception leaves the object
// closed rather than on its old context.
void TEGLOffscreenContext::Open(const TEGLContextRequest& request, const TEGLOffscreenContext* share) {
    Close();
    EGLDisplay display = SharedDisplay();
    // The bound API is per-thread state that starts as OpenGL ES, and eglCreateContext creates a
    // context for whichever API is bound.
    if (!eglBindAPI(EGL_OPENGL_API))
        FailEGL("eglBindAPI");
    EGLConfig config = PickConfig(display, request);
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
    if (surface == EGL_NO_SURFACE)
        FailEGL("eglCreatePbufferSurface");
    const EGLint contextAttributes[] = {
        EGL_CONTEXT_MAJOR_VERSION,
        request.MajorVersion,
        EGL_CONTEXT_MINOR_VERSION,
        request.MinorVersion,
        EGL_CONTEXT_OPENGL_PROFILE_MASK,
        request.CoreProfile ? EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT : EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT,
        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, share ? share->FContext : EGL_NO_CONTEXT,
                                          contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        // Read before the surface is destroyed, because that call would overwrite the error.
        const EGLint code = eglGetError();
        eglDestroySurface(display, surface);
        throw sys::EOSError(sys::Format("eglCreateContext failed: %s (0x%x)", EGLErrorText(code), code));
    }
    FDisplay = display;
    FSurface = surface;
    FContext = context;
}

void TEGLOffscreenContext::Close() noexcept {
    if (FContext == EGL_NO_CONTEXT)
        return;
    // EGL defers destroying a context that is still current, so it is released first; this covers
    // the calling thread only.
    if (IsCurrent())
        ReleaseCurrent();
    eglDestroyContext(FDisplay, FContext);
    eglDestroySurface(FDisplay, FSurface);
    FContext = EGL_NO_CONTEXT;
    FSurface = EGL_NO_SURFACE;
    FDisplay = EGL_NO_DISPLAY;
}

bool TEGLOffscreenContext::MakeCurrent() const noexcept {
    return FContext != EGL_NO_CONTEXT && eglMakeCurrent(FDisplay, FSurface, FSurface, FContext) == EGL_TRUE;
}

// Static, so it unbinds whatever context the calling thread has, even one that belongs to another
// object.
void TEGLOffscreenContext::ReleaseCurrent() noexcept {
    EGLDisplay display = eglGetCurrentDisplay();
    if (display != EGL_NO_DISPLAY)
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

bool TEGLOffscreenContext::IsCurrent() const noexcept {
    return FContext != EGL_NO_CONTEXT && eglGetCurrentContext() == FContext;
}

} // namespace fmx
