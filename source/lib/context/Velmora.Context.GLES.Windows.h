// The GL context of the framework on this platform: one shared GL context per process (EGL on Mesa,
// a 1x1 pbuffer), offscreen texture contexts drawing through it, and the registration of the context
// class as the platform's default 3D context.
#pragma once

#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Version.h"

#include <epoxy/egl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace velmora {

enum class TRCOption : uint8_t { opDoubleBuffered = 1, opGDI = 2, opStereo = 4 };
using TRCOptions = uint8_t;

// The pixel format asked of the driver, as flags and bit counts (a descriptor-equivalent record).
struct TPixelFormatRequest {
    uint32_t Flags = 0;
    uint8_t PixelType = 0; // RGBA
    uint8_t ColorBits = 0, DepthBits = 0, StencilBits = 0, AccumBits = 0, AuxBuffers = 0;
    uint8_t LayerType = 0; // 0 main plane, 1 overlay, 0xFF underlay
};
inline constexpr uint32_t PFD_DOUBLEBUFFER = 0x01, PFD_STEREO = 0x02, PFD_DRAW_TO_WINDOW = 0x04,
                          PFD_DRAW_TO_BITMAP = 0x08, PFD_SUPPORT_GDI = 0x10, PFD_SUPPORT_OPENGL = 0x20;

TPixelFormatRequest BuildPixelFormatRequest(const TVelmoraContextGraphicsSettings &settings,
                                            TRCOptions options, bool memorySurface);

// The context attributes for eglCreateContext, ended by EGL_NONE. `khrOnly`: an EGL older than 1.5 that
// offers EGL_KHR_create_context names the forward-compatible flag differently.
std::vector<EGLint> BuildContextAttributes(const TVelmoraContextGraphicsSettings &settings,
                                           bool khrOnly = false);

struct TEGLConfigInfo {
    EGLConfig Config = nullptr;
    int Red = 0, Green = 0, Blue = 0, Depth = 0, Stencil = 0;
};
// The config whose red + green + blue equals ColorBits, with the smallest depth >= ZBits and stencil >=
// StencilBits; -1 when none fits.
int PickEGLConfig(const std::vector<TEGLConfigInfo> &configs,
                  const TVelmoraContextGraphicsSettings &settings);

// The unpack alignment and row length for an upload (the decision of SetPixelState).
struct TUnpackState {
    int Alignment = 1;
    int RowLength = 0;
};
TUnpackState UnpackStateFor(int width, int depth, int bytesPerPixel, int pitch);

// A new GL context on `display` (not current), or an exception with the system's texts.
EGLContext CreateRenderingContextVersion(EGLDisplay display, EGLConfig config, TRCOptions options,
                                         const TVelmoraContextGraphicsSettings &settings);

class TCustomContextWindowsClass : public TCustomContextOpenGLClass {
public:
    std::string ClassName() const override { return "TCustomContextWindows"; }
    std::unique_ptr<fmx::TContext3D> CreateFromWindow(uintptr_t, int, int, fmx::TMultisample,
                                                      bool) const override;
    std::unique_ptr<fmx::TContext3D> CreateFromTexture(fmx::TTexture *, fmx::TMultisample,
                                                       bool) const override;
    // Raises: only the concrete class answers.
    bool Valid() const override;
    bool IsContextAvailable() const override;
    bool TextureCompressionAllowed() const override;
    void SetPixelState(int width, int height, int depth, int bytesPerPixel, int pitch) const override;
};

class TCustomContextWindows : public TCustomContextOpenGL {
public:
    // A bare object: none of the context set-up runs (the shared context object).
    TCustomContextWindows();
    ~TCustomContextWindows() override;

    const TCustomContextOpenGLClass &ClassType() const override;
    fmx::TContextStyles Style() const override {
        return static_cast<uint8_t>(fmx::TContextStyle::RenderTargetFlipped);
    }
    int MaxLightCount() const { return 8; }

    static void CreateSharedContext();
    static void DestroySharedContext();
    // Destroys the process's GL context and makes a new one, as a driver that lost it would: listeners
    // hear TContextLostMessage before and TContextResetMessage after; every GL name made before reads as
    // none and is made again where it is next used. Raises when the new context cannot be made.
    static void ResetSharedContext();
    static void SetWindowHandle(uintptr_t handle);
    static EGLContext GetSharedContext();
    static TCustomContextWindows *SharedContext() noexcept;
    static bool Shutdown() noexcept;
    static void AddSharedContext(std::unique_ptr<TCustomContextWindows> context);
    // Frees the object and leaves an empty entry in the list.
    static void RemoveSharedContext(TCustomContextWindows *context);
    static void ClearSharedContexts();
    // The number of entries in the shared list, empty ones included (tests).
    static int SharedContextEntries();
    // True when the shared context was fully set up (a failed set-up leaves an object that is not valid).
    static bool SharedContextReady() noexcept;
    // Makes the shared GL context current on the calling thread.
    void SetCurrentContext();
    // Lets go of it on the calling thread (when current there), so another thread can make it current.
    void ReleaseCurrentContext();

    EGLDisplay Display() const noexcept { return FDisplay; }
    EGLSurface Surface() const noexcept { return FSurface; }
    EGLContext Context() const noexcept { return FContext; }

protected:
    TCustomContextWindows(uintptr_t parent, int width, int height, fmx::TMultisample multisample,
                          bool depthStencil);
    TCustomContextWindows(fmx::TTexture *texture, fmx::TMultisample multisample, bool depthStencil);
    void DoCreateBuffer() override {}
    void DoSetScissorRect(const fmx::TRect &) override {}

private:
    // Makes the pbuffer surface and the GL context on the open display, current on this thread.
    void OpenSharedGL();

    EGLDisplay FDisplay = EGL_NO_DISPLAY;
    EGLSurface FSurface = EGL_NO_SURFACE;
    EGLContext FContext = EGL_NO_CONTEXT;
};

class TContextOpenGLWindowsClass : public TCustomContextWindowsClass {
public:
    std::string ClassName() const override { return "TContextOpenGLWindows"; }
    std::unique_ptr<fmx::TContext3D> CreateFromWindow(uintptr_t parent, int width, int height,
                                                      fmx::TMultisample multisample,
                                                      bool depthStencil) const override;
    std::unique_ptr<fmx::TContext3D> CreateFromTexture(fmx::TTexture *texture, fmx::TMultisample multisample,
                                                       bool depthStencil) const override;
    bool Valid() const override;
    static const TContextOpenGLWindowsClass &Instance();
};

class TContextOpenGLWindows : public TCustomContextWindows {
public:
    TContextOpenGLWindows(uintptr_t parent, int width, int height, fmx::TMultisample multisample,
                          bool depthStencil);
    TContextOpenGLWindows(fmx::TTexture *texture, fmx::TMultisample multisample, bool depthStencil);

    const TCustomContextOpenGLClass &ClassType() const override {
        return TContextOpenGLWindowsClass::Instance();
    }

protected:
    void DoCreateBuffer() override;
};

// Registers the context class as the platform's default 3D context (idempotent), logging it.
void RegisterContextClasses();
// Destroys the shared GL context, logging it; the class stays registered.
void UnregisterContextClasses();

} // namespace velmora
