/*
 * Keeps one EGL display, surface and GL context for the process and lets texture contexts draw
 * through it. CreateSharedContext runs once: it opens a display, then OpenSharedGL picks a config,
 * makes a pbuffer and a context, and makes them current. The state sits in one TSharedState, where
 * a list owns the objects and a plain pointer marks the shared one. Texture contexts have no EGL
 * handles of their own, so they make the shared context current before they create framebuffers.
 * Destroying the shared object ends GL use for good, whereas ResetSharedContext replaces the
 * context and keeps the object.
 */
#include "lib/context/Velmora.Context.GLES.Windows.h"

#include "lib/context/Velmora.Context.Extension.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/core/Messaging.h"
#include "platform/fmx/gfx/Controls3D.h"
#include "platform/fmx/gfx/CurrentContext.h"
#include "platform/fmx/gfx/GLErrors.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>

namespace velmora {
namespace {

struct TSharedState {
    std::mutex Lock; // guards Contexts
    // Owns the context objects. Null until the first add and again after ClearSharedContexts;
    // entries may be empty, because RemoveSharedContext frees an object without erasing its slot.
    std::unique_ptr<std::vector<std::unique_ptr<TCustomContextWindows>>> Contexts;
    // Does not own its object. It is set before the set-up runs, so non-null does not mean usable;
    // Ready tells that.
    TCustomContextWindows *Shared = nullptr;
    bool Ready = false;
    uintptr_t WindowHandle = 0;
    // Set by the destructor of TCustomContextWindows and never cleared. From then on
    // CreateSharedContext returns without making anything.
    bool Shutdown = false;
};

// A function-local static is built on the first call, so the state exists even when another static
// initializer reaches it first.
TSharedState &State() {
    static TSharedState state;
    return state;
}

// Codes without a case come back as "EGL_ERROR"; the message built by RaiseLastEGLError still
// carries the number in hex.
std::string EGLErrorName(EGLint code) {
    switch (code) {
    case EGL_NOT_INITIALIZED:
        return "EGL_NOT_INITIALIZED";
    case EGL_BAD_ACCESS:
        return "EGL_BAD_ACCESS";
    case EGL_BAD_ALLOC:
        return "EGL_BAD_ALLOC";
    case EGL_BAD_ATTRIBUTE:
        return "EGL_BAD_ATTRIBUTE";
    case EGL_BAD_CONFIG:
        return "EGL_BAD_CONFIG";
    case EGL_BAD_CONTEXT:
        return "EGL_BAD_CONTEXT";
    case EGL_BAD_DISPLAY:
        return "EGL_BAD_DISPLAY";
    case EGL_BAD_MATCH:
        return "EGL_BAD_MATCH";
    case EGL_BAD_PARAMETER:
        return "EGL_BAD_PARAMETER";
    case EGL_BAD_SURFACE:
        return "EGL_BAD_SURFACE";
    default:
        return "EGL_ERROR";
    }
}

// The platform's last-OS-error exception: the text names the EGL error.
[[noreturn]] void RaiseLastEGLError() {
    // eglGetError also clears the thread's error, so it is read once into a local. Callers must
    // raise straight after the failing call, since the next EGL call overwrites the code.
    const EGLint code = eglGetError();
    throw sys::EOSError(sys::Format("EGL error 0x%x (%s)", code, EGLErrorName(code)));
}

// Tries the display kinds in order and keeps the first that answers: Mesa surfaceless, then the
// device platform, then the default display. The first two need no window system.
EGLDisplay OpenDisplay() {
    EGLDisplay display = EGL_NO_DISPLAY;
    // No display is open yet, so the extension is looked up with EGL_NO_DISPLAY, which asks for
    // the client extensions.
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
        display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY && epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_device"))
        display = eglGetPlatformDisplayEXT(EGL_PLATFORM_DEVICE_EXT, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY)
        RaiseLastEGLError();
    EGLint major = 0, minor = 0;
    // The display must be initialized before configs can be listed or contexts made on it.
    if (!eglInitialize(display, &major, &minor))
        RaiseLastEGLError();
    return display;
}

EGLConfig ChooseConfig(EGLDisplay display, const TVelmoraContextGraphicsSettings &settings) {
    const bool es = settings.Driver == TVelmoraContextGraphicsDriver::gdOpenGLES;
    // EGL takes the depth and stencil sizes as minimums, so larger ones come back too. Colour is
    // not requested here, because PickEGLConfig demands an exact sum. The pbuffer bit is needed
    // for the surface that OpenSharedGL makes.
    const EGLint attributes[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, es ? EGL_OPENGL_ES3_BIT : EGL_OPENGL_BIT,
        EGL_DEPTH_SIZE,   settings.ZBits,  EGL_STENCIL_SIZE,    settings.StencilBits,
        EGL_NONE};
    EGLint count = 0;
    // With a null array EGL only reports how many configs match; the second call then fills a
    // vector of that size.
    if (!eglChooseConfig(display, attributes, nullptr, 0, &count))
        RaiseLastEGLError();
    // The clamp keeps a negative count from turning into a huge size_t. A count of zero gives an
    // empty vector, for which PickEGLConfig returns -1 and the function raises.
    std::vector<EGLConfig> configs(static_cast<size_t>(std::max(count, 0)));
    if (count > 0 && !eglChooseConfig(display, attributes, configs.data(), count, &count))
        RaiseLastEGLError();
    std::vector<TEGLConfigInfo> infos;
    for (EGLConfig config : configs) {
        TEGLConfigInfo info;
        info.Config = config;
        eglGetConfigAttrib(display, config, EGL_RED_SIZE, &info.Red);
        eglGetConfigAttrib(display, config, EGL_GREEN_SIZE, &info.Green);
        eglGetConfigAttrib(display, config, EGL_BLUE_SIZE, &info.Blue);
        eglGetConfigAttrib(display, config, EGL_DEPTH_SIZE, &info.Depth);
        eglGetConfigAttrib(display, config, EGL_STENCIL_SIZE, &info.Stencil);
        infos.push_back(info);
    }
    const int picked = PickEGLConfig(infos, settings);
    // The EGL calls succeeded and merely offered nothing that fits, so eglGetError would have no
    // failure to report; the code is supplied by hand.
    if (picked < 0)
        throw sys::EOSError(sys::Format("EGL error 0x%x (%s)", EGL_BAD_CONFIG, EGLErrorName(EGL_BAD_CONFIG)));
    return infos[static_cast<size_t>(picked)].Config;
}

} // namespace

// Translates the settings into flags and bit counts without calling the driver. For example,
// opDoubleBuffered with memorySurface false gives 0x20 | 0x04 | 0x01 = 0x25. The counts are
// narrowed to 8 bits, so they must stay within 0 to 255.
TPixelFormatRequest BuildPixelFormatRequest(const TVelmoraContextGraphicsSettings &settings,
                                            TRCOptions options, bool memorySurface) {
    TPixelFormatRequest r;
    r.Flags = PFD_SUPPORT_OPENGL | (memorySurface ? PFD_DRAW_TO_BITMAP : PFD_DRAW_TO_WINDOW);
    if (options & static_cast<uint8_t>(TRCOption::opDoubleBuffered))
        r.Flags |= PFD_DOUBLEBUFFER;
    if (options & static_cast<uint8_t>(TRCOption::opGDI))
        r.Flags |= PFD_SUPPORT_GDI;
    if (options & static_cast<uint8_t>(TRCOption::opStereo))
        r.Flags |= PFD_STEREO;
    r.ColorBits = static_cast<uint8_t>(settings.ColorBits);
    r.DepthBits = static_cast<uint8_t>(settings.ZBits);
    r.StencilBits = static_cast<uint8_t>(settings.StencilBits);
    r.AccumBits = static_cast<uint8_t>(settings.AccumBits);
    r.AuxBuffers = static_cast<uint8_t>(settings.AuxBuffers);
    // Only the sign of Layer matters: 0 stays 0, 2 becomes 1 and -1 becomes 0xFF.
    r.LayerType = settings.Layer == 0 ? 0 : (settings.Layer > 0 ? 1 : 0xFF);
    return r;
}

// Builds name and value pairs. OpenGL ES 3.2 gives just major 3, minor 2 and the terminator;
// desktop GL adds either the forward-compatible request or the compatibility profile, never both.
std::vector<EGLint> BuildContextAttributes(const TVelmoraContextGraphicsSettings &settings, bool khrOnly) {
    std::vector<EGLint> a = {EGL_CONTEXT_MAJOR_VERSION, settings.MajorVersion, EGL_CONTEXT_MINOR_VERSION,
                             settings.MinorVersion};
    if (settings.Driver == TVelmoraContextGraphicsDriver::gdOpenGLES) {
        // EGL has no ES profile bit: the bound API selects ES.
    } else if (settings.ForwardCompatible) {
        // EGL 1.5 has a boolean attribute of its own for this, while EGL_KHR_create_context has a
        // bit in a flags value. The version and profile names share their values in both, so only
        // this case splits.
        if (khrOnly) {
            a.insert(a.end(), {EGL_CONTEXT_FLAGS_KHR, EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE_BIT_KHR});
        } else {
            a.insert(a.end(), {EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE});
        }
    } else {
        a.insert(a.end(), {EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT});
    }
    // eglCreateContext reads pairs until it meets EGL_NONE, so the terminator has to come last.
    a.push_back(EGL_NONE);
    return a;
}

// One pass that keeps the index of the best fit so far. With ColorBits 24, ZBits 16 and
// StencilBits 0, a D16/S8 config beats D24/S0, because stencil is compared only when depths are
// equal. On a full tie the earlier config stays.
int PickEGLConfig(const std::vector<TEGLConfigInfo> &configs,
                  const TVelmoraContextGraphicsSettings &settings) {
    int best = -1;
    for (size_t i = 0; i < configs.size(); ++i) {
        const auto &c = configs[i];
        // Alpha is not part of the sum: a config with 8 bits for each of red, green and blue
        // counts as 24 and does not match a ColorBits of 32.
        if (c.Red + c.Green + c.Blue != settings.ColorBits || c.Depth < settings.ZBits ||
            c.Stencil < settings.StencilBits)
            continue;
        if (best < 0 || c.Depth < configs[static_cast<size_t>(best)].Depth ||
            (c.Depth == configs[static_cast<size_t>(best)].Depth &&
             c.Stencil < configs[static_cast<size_t>(best)].Stencil))
            best = static_cast<int>(i);
    }
    return best;
}

// Finds how GL must step through the source rows. GL counts the row length in pixels, and 0 means
// rows of exactly the upload width, so a byte pitch has to be divided by the pixel size.
TUnpackState UnpackStateFor(int width, int depth, int bytesPerPixel, int pitch) {
    // Rows without padding need no row length. Alignment 1 keeps GL from rounding the row size up:
    // 3 pixels of 3 bytes are 9 bytes, which GL's default alignment of 4 would read as 12. With a
    // depth above 0 the pitch is not looked at.
    if (depth > 0 || width * bytesPerPixel == pitch)
        return {1, 0};
    // A width of 100 with a pitch of 512 gives a row length of 128 pixels, so GL skips the 112
    // bytes of padding after each 400 used.
    if (bytesPerPixel == 4)
        return {4, pitch / 4};
    // Padded rows of other pixel sizes: without a row length every row after the first would start
    // inside the previous row's padding.
    if (bytesPerPixel > 0 && pitch > 0 && pitch % bytesPerPixel == 0)
        return {1, pitch / bytesPerPixel};
    return {1, 0};
}

EGLContext CreateRenderingContextVersion(EGLDisplay display, EGLConfig config, TRCOptions options,
                                         const TVelmoraContextGraphicsSettings &settings) {
    // The request is what the driver is asked for; EGL expresses it through the chosen config.
    (void)BuildPixelFormatRequest(settings, options, false);
    const bool es = settings.Driver == TVelmoraContextGraphicsDriver::gdOpenGLES;
    // The bound API is per-thread state that eglCreateContext consults, so it must be set first.
    // It alone decides between ES and desktop GL, as the attributes do not say.
    if (!eglBindAPI(es ? EGL_OPENGL_ES_API : EGL_OPENGL_API))
        RaiseLastEGLError();
    // The version comes as ten times the major number plus the minor, so 15 stands for EGL 1.5,
    // where context attributes became core. Below that the extension has to offer them.
    const int version = epoxy_egl_version(display);
    const bool khrOnly = version < 15;
    if (khrOnly && !epoxy_has_egl_extension(display, "EGL_KHR_create_context"))
        throw sys::Exception(
            "Could not get function pointer adress for wglCreateContextAttribsARB - OpenGL 3.x and "
            "above not supported!");
    const std::vector<EGLint> attributes = BuildContextAttributes(settings, khrOnly);
    // EGL_NO_CONTEXT as the share argument means that the new context shares no textures, buffers
    // or programs with another one. That is why names from before a reset cannot be used after it.
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, attributes.data());
    if (context == EGL_NO_CONTEXT)
        throw sys::EAbort("Could not create the desired OpenGL rendering context!");
    return context;
}

// ---- class-level operations -------------------------------------------------------------------------------

std::unique_ptr<fmx::TContext3D> TCustomContextWindowsClass::CreateFromWindow(uintptr_t, int, int,
                                                                              fmx::TMultisample, bool) const {
    // This class makes no contexts itself; TContextOpenGLWindowsClass overrides both factory
    // methods.
    return nullptr;
}

std::unique_ptr<fmx::TContext3D>
TCustomContextWindowsClass::CreateFromTexture(fmx::TTexture *, fmx::TMultisample, bool) const {
    return nullptr;
}

bool TCustomContextWindowsClass::Valid() const {
    throw sys::Exception("Missing method: TCustomContextWindows.Valid()");
}

// Asking has a side effect: GetSharedContext sets up the shared context when there is none yet.
// The answer rests on the context handle, whereas TContextOpenGLWindowsClass::Valid also requires
// a completed set-up.
bool TCustomContextWindowsClass::IsContextAvailable() const {
    return TCustomContextWindows::GetSharedContext() != EGL_NO_CONTEXT;
}

bool TCustomContextWindowsClass::TextureCompressionAllowed() const {
    return TCustomContextOpenGL::GetExtensions().GetExtension("GL_ARB_texture_compression");
}

void TCustomContextWindowsClass::SetPixelState(int width, int height, int depth, int bytesPerPixel,
                                               int pitch) const {
    // The inherited step runs first, so the two unpack values below have the last word. They are
    // context state and also apply to later uploads until they are set again.
    TCustomContextOpenGLClass::SetPixelState(width, height, depth, bytesPerPixel, pitch);
    const TUnpackState state = UnpackStateFor(width, depth, bytesPerPixel, pitch);
    glPixelStorei(GL_UNPACK_ALIGNMENT, state.Alignment);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, state.RowLength);
}

namespace {
const TCustomContextWindowsClass &BaseWindowsClass() {
    static const TCustomContextWindowsClass instance;
    return instance;
}
} // namespace

// The instance lives until the program ends, so the pointer handed to RegisterContext stays good.
const TContextOpenGLWindowsClass &TContextOpenGLWindowsClass::Instance() {
    static const TContextOpenGLWindowsClass instance;
    return instance;
}

std::unique_ptr<fmx::TContext3D> TContextOpenGLWindowsClass::CreateFromWindow(uintptr_t parent, int width,
                                                                              int height,
                                                                              fmx::TMultisample multisample,
                                                                              bool depthStencil) const {
    return std::make_unique<TContextOpenGLWindows>(parent, width, height, multisample, depthStencil);
}

std::unique_ptr<fmx::TContext3D> TContextOpenGLWindowsClass::CreateFromTexture(fmx::TTexture *texture,
                                                                               fmx::TMultisample multisample,
                                                                               bool depthStencil) const {
    return std::make_unique<TContextOpenGLWindows>(texture, multisample, depthStencil);
}

// Creates the shared context on first use, so the first call can be slow and must run on a thread
// where GL may become current.
bool TContextOpenGLWindowsClass::Valid() const {
    TCustomContextWindows::CreateSharedContext();
    // A set-up that failed half-way leaves an object behind: it is not a usable GL environment.
    return TCustomContextWindows::SharedContext() != nullptr && TCustomContextWindows::SharedContextReady();
}

// ---- TCustomContextWindows
// ------------------------------------------------------------------------------------

TCustomContextWindows::TCustomContextWindows()
    : TCustomContextOpenGL(0, 0, 0, fmx::TMultisample::None, false) {}

TCustomContextWindows::TCustomContextWindows(uintptr_t parent, int width, int height,
                                             fmx::TMultisample multisample, bool depthStencil)
    : TCustomContextOpenGL(parent, width, height, multisample, depthStencil) {}

TCustomContextWindows::TCustomContextWindows(fmx::TTexture *texture, fmx::TMultisample multisample,
                                             bool depthStencil)
    : TCustomContextOpenGL(texture, multisample, depthStencil) {}

TCustomContextWindows::~TCustomContextWindows() {
    auto &s = State();
    s.Shutdown = true;
    // Only the shared object releases EGL handles. Texture contexts never receive a display, and
    // for them this block is skipped.
    if (s.Shared == this) {
        s.Shared = nullptr;
        s.Ready = false;
        if (FDisplay != EGL_NO_DISPLAY) {
            // EGL puts off destroying a context or surface that is still current, so the context
            // is let go first. The display is terminated only after what was made on it has been
            // destroyed.
            fmx::MakeEGLContextCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            if (FContext != EGL_NO_CONTEXT)
                eglDestroyContext(FDisplay, FContext);
            if (FSurface != EGL_NO_SURFACE)
                eglDestroySurface(FDisplay, FSurface);
            eglTerminate(FDisplay);
            eglReleaseThread();
        }
        // Every GL name made so far went with the context: objects freed from here on let theirs go
        // without a GL call (there is no context to make one through).
        fmx::TContextGeneration::Advance();
    }
}

const TCustomContextOpenGLClass &TCustomContextWindows::ClassType() const {
    return BaseWindowsClass();
}

// Does nothing when a shared object exists, even one whose set-up failed, so a failed set-up is
// not tried again by later calls.
void TCustomContextWindows::CreateSharedContext() {
    auto &s = State();
    if (s.Shutdown || s.Shared)
        return;
    {
        {
            // The lock is held only for this block: AddSharedContext takes the same mutex, which
            // is not recursive and would deadlock if still held.
            std::lock_guard guard(s.Lock);
            if (!s.Contexts)
                s.Contexts = std::make_unique<std::vector<std::unique_ptr<TCustomContextWindows>>>();
        }
        auto bare = std::make_unique<TCustomContextWindows>();
        // The raw pointer is taken before the object moves into the list, since bare is null
        // afterwards.
        TCustomContextWindows *shared = bare.get();
        s.Shared = shared;
        AddSharedContext(std::move(bare));
        try {
            // FDisplay is stored before OpenSharedGL uses it. If a later step fails, the
            // destructor still finds the handles made so far and releases them.
            shared->FDisplay = OpenDisplay();
            shared->OpenSharedGL();
            fmx::Log::d(shared->GetVendorName());
            fmx::Log::d(shared->GetRendererName());
            fmx::Log::d(shared->GetVersion());
            fmx::Log::d(shared->GetExtensionString());
            // Set last, so Ready is true only when the display, surface, context and driver
            // strings were all obtained.
            s.Ready = true;
        } catch (const sys::Exception &e) {
            RaiseInitializationExceptionFmt(shared, "Failed to initialize context: %s",
                                            std::string(e.what()));
        }
    }
}

void TCustomContextWindows::OpenSharedGL() {
    EGLConfig config = ChooseConfig(FDisplay, VELMORA_CONTEXT_GRAPHICS_SETTINGS);
    // One pixel is enough, because texture contexts draw into framebuffer objects; the surface is
    // there so that the context can be made current.
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    FSurface = eglCreatePbufferSurface(FDisplay, config, surfaceAttributes);
    if (FSurface == EGL_NO_SURFACE)
        RaiseLastEGLError();
    FContext = CreateRenderingContextVersion(FDisplay, config, static_cast<uint8_t>(TRCOption::opDoubleBuffered),
                                             VELMORA_CONTEXT_GRAPHICS_SETTINGS);
    if (!fmx::MakeEGLContextCurrent(FDisplay, FSurface, FSurface, FContext))
        RaiseLastEGLError();
    // GL entry points are resolved by the dispatch library on first use.
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &MaxDrawBuffersLimit());
    glGetIntegerv(GL_MAX_VARYING_COMPONENTS, &MaxVaryingComponents());
    glGetIntegerv(GL_MAX_VARYING_VECTORS, &MaxVaryingVectors());
    // Some GL versions do not know all of these queries and record an error instead. Left pending,
    // it would be found by the error check in DoCreateBuffer and blamed on the buffers.
    fmx::ClearGLErrors();
}

// Replaces the surface and context but keeps the display and the C++ object, so pointers from
// SharedContext() stay good. Without a fully set-up context it returns and sends no messages.
void TCustomContextWindows::ResetSharedContext() {
    auto &s = State();
    if (!s.Shared || !s.Ready)
        return;
    // The messages go out without the canvas lock: a listener may wait for a scene that another thread
    // is drawing under it.
    fmx::TMessageManager::DefaultManager().SendMessage(nullptr, fmx::TContextLostMessage());
    {
        fmx::TCanvasLock::Lock();
        // Unlocks on every way out, including an exception from the set-up. The inner block ends
        // before the reset message, so the lock is free by then.
        const auto unlock = sys::ScopeExitQuietly([] { fmx::TCanvasLock::Unlock(); });
        TCustomContextWindows *shared = s.Shared;
        // What can still be deleted goes while the old context is current; every other name is left to
        // the context's destruction and reads as none from here on.
        shared->SetCurrentContext();
        DestroyPrograms();
        // Stays false until the new context stands. If making it raises, Valid() then answers
        // false and a further reset returns at once.
        s.Ready = false;
        // The context must not be current when it is destroyed, or EGL would keep it alive until
        // it is released.
        fmx::MakeEGLContextCurrent(shared->FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        eglDestroyContext(shared->FDisplay, shared->FContext);
        eglDestroySurface(shared->FDisplay, shared->FSurface);
        // The handles are cleared before the new set-up, so that if it fails the destructor does
        // not destroy the old ones a second time.
        shared->FContext = EGL_NO_CONTEXT;
        shared->FSurface = EGL_NO_SURFACE;
        fmx::TContextGeneration::Advance();
        try {
            shared->OpenSharedGL();
        } catch (const sys::Exception &e) {
            RaiseInitializationExceptionFmt(shared, "Failed to initialize context: %s", std::string(e.what()));
        }
        s.Ready = true;
    }
    fmx::TMessageManager::DefaultManager().SendMessage(nullptr, fmx::TContextResetMessage());
}

// Final for the process: freeing the object sets Shutdown, so CreateSharedContext makes no
// successor. Use ResetSharedContext to get a fresh context.
void TCustomContextWindows::DestroySharedContext() {
    auto &s = State();
    if (s.Shared) {
        RemoveSharedContext(s.Shared);
        s.Shared = nullptr;
        s.Ready = false;
    }
}

void TCustomContextWindows::SetWindowHandle(uintptr_t handle) {
    State().WindowHandle = handle;
}

// Creates the context on demand. After shutdown it gives EGL_NO_CONTEXT, so callers have to check
// the result.
EGLContext TCustomContextWindows::GetSharedContext() {
    CreateSharedContext();
    auto *shared = State().Shared;
    return shared ? shared->FContext : EGL_NO_CONTEXT;
}

TCustomContextWindows *TCustomContextWindows::SharedContext() noexcept {
    return State().Shared;
}
bool TCustomContextWindows::Shutdown() noexcept {
    return State().Shutdown;
}
bool TCustomContextWindows::SharedContextReady() noexcept {
    return State().Ready;
}

void TCustomContextWindows::AddSharedContext(std::unique_ptr<TCustomContextWindows> context) {
    auto &s = State();
    std::lock_guard guard(s.Lock);
    if (!s.Contexts)
        s.Contexts = std::make_unique<std::vector<std::unique_ptr<TCustomContextWindows>>>();
    s.Contexts->push_back(std::move(context));
}

void TCustomContextWindows::RemoveSharedContext(TCustomContextWindows *context) {
    auto &s = State();
    // Declared outside the locked block, so the object is destroyed after the mutex is released.
    // Its destructor makes EGL calls and advances the context generation, work that should not run
    // under the lock.
    std::unique_ptr<TCustomContextWindows> freed;
    {
        std::lock_guard guard(s.Lock);
        if (!s.Contexts)
            return;
        for (auto &entry : *s.Contexts)
            if (entry.get() == context && context) {
                freed = std::move(entry); // the entry stays, empty
                break;
            }
    }
}

void TCustomContextWindows::ClearSharedContexts() {
    auto &s = State();
    std::unique_ptr<std::vector<std::unique_ptr<TCustomContextWindows>>> list;
    {
        std::lock_guard guard(s.Lock);
        // Takes the whole list away under the lock and destroys the objects outside it. The stored
        // pointer becomes null, so SharedContextEntries gives 0 and a later add starts a new list.
        list = std::move(s.Contexts);
    }
    if (list)
        for (auto &entry : *list)
            entry.reset();
}

int TCustomContextWindows::SharedContextEntries() {
    auto &s = State();
    std::lock_guard guard(s.Lock);
    return s.Contexts ? static_cast<int>(s.Contexts->size()) : 0;
}

void TCustomContextWindows::SetCurrentContext() {
    // An object without its own display and context, such as a texture context, changes nothing
    // here. One that has them also becomes the shared object.
    if (FDisplay != EGL_NO_DISPLAY && FContext != EGL_NO_CONTEXT) {
        fmx::MakeEGLContextCurrent(FDisplay, FSurface, FSurface, FContext);
        State().Shared = this;
    }
}

void TCustomContextWindows::ReleaseCurrentContext() {
    // The comparison leaves a different context that is current on this thread alone. EGL allows a
    // context to be current on only one thread at a time, so it must be released here before
    // another thread can take it.
    if (FDisplay != EGL_NO_DISPLAY && fmx::CurrentEGLContext() == FContext)
        fmx::MakeEGLContextCurrent(FDisplay, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
}

// ---- TContextOpenGLWindows
// ------------------------------------------------------------------------------------

TContextOpenGLWindows::TContextOpenGLWindows(uintptr_t parent, int width, int height,
                                             fmx::TMultisample multisample, bool depthStencil)
    : TCustomContextWindows(parent, width, height, multisample, depthStencil) {
    FSupportMS = false;
    SetWindowHandle(parent);
    CreateSharedContext();
}

TContextOpenGLWindows::TContextOpenGLWindows(fmx::TTexture *texture, fmx::TMultisample multisample,
                                             bool depthStencil)
    : TCustomContextWindows(texture, multisample, depthStencil) {
    FSupportMS = false;
    // Called in this body because virtual calls made while a base constructor runs would not reach
    // this class's DoCreateBuffer.
    CompleteTextureConstruction();
}

// Builds the framebuffers that draw into the texture. It does not create the shared context:
// without one, or without a texture, it returns and the buffers stay unset.
void TContextOpenGLWindows::DoCreateBuffer() {
    TCustomContextWindows *shared = SharedContext();
    if (!shared || !Texture())
        return;
    // Framebuffer names are created in whichever context is current. The call goes to the shared
    // object because this one has no context of its own.
    shared->SetCurrentContext();
    FDefaultFrameBuf = std::make_unique<TFrameBufferObject>(this, false, fmx::TMultisample::None);
    FDefaultFrameBuf->AttachTexture(this, Texture(), TRenderTarget::Color_0);
    if (DepthStencil())
        FDefaultFrameBuf->CreateDepthBuffer(Width(), Height());
    FTranslucentBuf = std::make_unique<TFrameBufferObject>(this, false, fmx::TMultisample::None);
    // GL errors stay recorded until they are read, so one check here covers all the calls above.
    if (GLHasAnyErrors())
        throw fmx::EContext3DException(sys::Format("error: cannot create render buffers %s", ClassName()));
}

// ---- registration
// ------------------------------------------------------------------------------------------------

void RegisterContextClasses() {
    fmx::Log::d("Registering Velmora3D TContextOpenGLWindows context ...");
    fmx::TContextManager::RegisterContext(&TContextOpenGLWindowsClass::Instance(), true);
    fmx::Log::d("Velmora3D TContextOpenGLWindows context registered");
}

void UnregisterContextClasses() {
    fmx::Log::d("Unregistering Velmora3D TContextOpenGLWindows context...");
    TCustomContextWindows::DestroySharedContext();
    fmx::Log::d("Velmora3D TContextOpenGLWindows context unregistered");
}

} // namespace velmora
