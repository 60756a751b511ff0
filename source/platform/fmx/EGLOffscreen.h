// An OpenGL context on Mesa through EGL (platform surfaceless, a 1x1 pbuffer): how every context of the
// framework opens on Linux, with no display and no GPU. Move-only; the destructor releases the context.
#pragma once

#include <epoxy/egl.h>

#include <string>

namespace fmx {

struct TEGLContextRequest {
    int MajorVersion = 4;
    int MinorVersion = 3;
    bool CoreProfile = false; // the compatibility profile by default
    int ColorBits = 24;       // red + green + blue
    int DepthBits = 16;       // at least
    int StencilBits = 0;      // at least
};

class TEGLOffscreenContext {
public:
    TEGLOffscreenContext() = default;
    ~TEGLOffscreenContext();
    TEGLOffscreenContext(TEGLOffscreenContext&& other) noexcept;
    TEGLOffscreenContext& operator=(TEGLOffscreenContext&& other) noexcept;
    TEGLOffscreenContext(const TEGLOffscreenContext&) = delete;
    TEGLOffscreenContext& operator=(const TEGLOffscreenContext&) = delete;

    // Opens a context sharing objects with `share` (may be null). Raises sys::EOSError with the EGL
    // step that failed and its error code.
    void Open(const TEGLContextRequest& request, const TEGLOffscreenContext* share = nullptr);
    void Close() noexcept;
    bool IsOpen() const noexcept { return FContext != EGL_NO_CONTEXT; }

    // Makes the context current on the calling thread; false when EGL refuses.
    bool MakeCurrent() const noexcept;
    static void ReleaseCurrent() noexcept;
    bool IsCurrent() const noexcept;

    EGLDisplay Display() const noexcept { return FDisplay; }
    EGLContext Context() const noexcept { return FContext; }
    EGLSurface Surface() const noexcept { return FSurface; }

    // The process-wide surfaceless display, initialised once; raises when EGL has none.
    static EGLDisplay SharedDisplay();
    // Terminates the shared display at process end, after every context is closed: the driver's worker
    // threads stop with it.
    static void TerminateSharedDisplay() noexcept;

private:
    EGLDisplay FDisplay = EGL_NO_DISPLAY;
    EGLContext FContext = EGL_NO_CONTEXT;
    EGLSurface FSurface = EGL_NO_SURFACE;
};

// Text of an EGL error code, e.g. "EGL_BAD_MATCH".
std::string EGLErrorText(EGLint code);

} // namespace fmx
