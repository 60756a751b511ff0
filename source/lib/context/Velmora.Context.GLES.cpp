/*
 * Brackets a scene on an OpenGL context, tracks which frame buffer is bound and answers questions
 * about the driver. A renderer calls BeginSceneRendering, draws and calls EndSceneRendering; only
 * the outermost pair reaches DoBeginScene and DoEndScene, which swap the viewport and bind a
 * default buffer when no other one is bound. The top of FFBOStack decides which texture counts as
 * the current target, and the depth link to the translucent buffer takes its size from that
 * texture. Process-wide settings live in function-local statics, separate from the per-context
 * fields.
 */
#include "lib/context/Velmora.Context.GLES.h"

#include "lib/context/Velmora.Context.Extension.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/GLErrors.h"
#include "platform/sys/ScopeExit.h"

#include <epoxy/egl.h>

#include <cmath>
#include <utility>

namespace velmora {

// A function-local static is built on first use, so code running during static initialisation can
// use it in any order. The returned reference is both getter and setter; the accessors below work
// the same way.
TVelmoraOnContextError &TCustomContextOpenGL::OnError() noexcept {
    static TVelmoraOnContextError callback = nullptr;
    return callback;
}

bool &TCustomContextOpenGL::RaiseShaderCompileException() noexcept {
    static bool flag = false;
    return flag;
}

bool &TCustomContextOpenGL::InDesignTime() noexcept {
    static bool flag = false;
    return flag;
}

int &TCustomContextOpenGL::MaxDrawBuffersLimit() noexcept {
    static int value = 0;
    return value;
}

int &TCustomContextOpenGL::MaxVaryingComponents() noexcept {
    static int value = 0;
    return value;
}

int &TCustomContextOpenGL::MaxVaryingVectors() noexcept {
    static int value = 0;
    return value;
}

namespace {
// Held by pointer so that Finalize can free the list at a chosen moment instead of at static
// destruction. GetExtensions builds a new one if it is called after that.
std::unique_ptr<TExtensions> &ExtensionList() {
    static std::unique_ptr<TExtensions> list;
    return list;
}
} // namespace

void TCustomContextOpenGL::Initialize() {
    RaiseShaderCompileException() = true;
}

void TCustomContextOpenGL::Finalize() {
    // Runs before the shared context goes: GL programs can only be deleted while it is current.
    DestroyPrograms();
    ExtensionList().reset();
}

TCustomContextOpenGL::TCustomContextOpenGL(uintptr_t parent, int width, int height,
                                           fmx::TMultisample multisample, bool depthStencil)
    : fmx::TContext3D(parent, width, height, multisample, depthStencil) {
    SetPointSpriteDefaults();
}

TCustomContextOpenGL::TCustomContextOpenGL(fmx::TTexture *texture, fmx::TMultisample multisample,
                                           bool depthStencil)
    : fmx::TContext3D(texture, multisample, depthStencil) {
    FSmoothTargets = TSmoothSetting{};
    SetPointSpriteDefaults();
    // Made here only for contexts that draw to a texture; the window constructor above leaves
    // FPasses null, so RenderPasses() may return null.
    FPasses = std::make_unique<TRenderPasses>(this);
    // The concrete class checks validity, enables 3D textures and creates the buffers once its own
    // set-up is done: only it can answer Valid.
}

// Kept out of the base constructor because Valid() goes through ClassType(), which is pure virtual
// until the concrete class is constructed.
void TCustomContextOpenGL::CompleteTextureConstruction() {
    // Checked before any GL call: without a usable environment there may be no current context.
    if (!Valid())
        throw sys::Exception("TCustomContextOpenGL.CreateFromTexture failed - invalid context");
    glEnable(GL_TEXTURE_3D);
    CreateBuffer();
}

// The stacks and the intermediate list hold plain pointers that own nothing, so they are emptied
// before the passes and frame buffers they may point to are destroyed.
TCustomContextOpenGL::~TCustomContextOpenGL() {
    FFBOStack.clear();
    FRenderPassStack.clear();
    FIntermediatePasses.clear();
    FPasses.reset();
    FInstanceVAO.reset();
    if (GLuint sampler = FNearestSampler.Take())
        glDeleteSamplers(1, &sampler);
    FTranslucentBuf.reset();
    FDefaultFrameBuf.reset();
    FDefaultMSFrameBuf.reset();
}

TExtensions &TCustomContextOpenGL::GetExtensions() {
    auto &list = ExtensionList();
    if (!list)
        list = std::make_unique<TExtensions>();
    return *list;
}

// Resetting leaves null pointers, which the bind, attach, resize and depth link methods test for,
// so they do nothing until the buffers are created again.
void TCustomContextOpenGL::DoFreeBuffer() {
    FDefaultMSFrameBuf.reset();
    FDefaultFrameBuf.reset();
    FTranslucentBuf.reset();
}

void TCustomContextOpenGL::DoResize() {
    if (!Valid())
        return;
    for (auto *buffer : {FDefaultFrameBuf.get(), FDefaultMSFrameBuf.get(), FTranslucentBuf.get()})
        if (buffer)
            buffer->Resize(Width(), Height());
}

void TCustomContextOpenGL::BindDefaultBuffer() {
    // The multisample buffer wins when both exist. UnbindDefaultBuffer must choose in the same
    // order, or it would unbind a buffer that was not the one bound.
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Bind(this);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Bind(this);
}

void TCustomContextOpenGL::UnbindDefaultBuffer() {
    if (FDefaultMSFrameBuf)
        FDefaultMSFrameBuf->Unbind(this);
    else if (FDefaultFrameBuf)
        FDefaultFrameBuf->Unbind(this);
}

fmx::TTexture *TCustomContextOpenGL::GetDefaultTexture() const {
    // Gives the single-sample buffer's texture even while drawing goes to the multisample buffer.
    return FDefaultFrameBuf ? FDefaultFrameBuf->GetTextureByRenderTarget(TRenderTarget::Color_0) : nullptr;
}

// The stack does not own the buffer, so it must stay alive until it is popped.
void TCustomContextOpenGL::PushFBO(TFrameBufferObject *buffer) {
    FFBOStack.push_back(buffer);
}

TFrameBufferObject *TCustomContextOpenGL::PopFBO() {
    if (!FFBOStack.empty())
        FFBOStack.pop_back();
    // With A below B on the stack, popping removes B and returns A, the buffer to go back to.
    // Popping an empty stack is harmless and returns null.
    return FFBOStack.empty() ? nullptr : FFBOStack.back();
}

TFrameBufferObject *TCustomContextOpenGL::GetCurrentlyBoundBuffer() const {
    return FFBOStack.empty() ? nullptr : FFBOStack.back();
}

fmx::TTexture *TCustomContextOpenGL::GetCurrentTexture() const {
    if (!FFBOStack.empty())
        return FFBOStack.back()->GetTextureByRenderTarget(TRenderTarget::Color_0);
    return Texture();
}

void TCustomContextOpenGL::AttachTextureToDefaultBuffer(fmx::TTexture *texture, TRenderTarget target) {
    if (!texture || !FDefaultFrameBuf)
        return;
    // A zero handle means the texture has no GL name yet, and there would be nothing to attach.
    if (texture->Handle() == 0)
        texture->Initialize();
    FDefaultFrameBuf->AttachTexture(this, texture, target);
}

void TCustomContextOpenGL::AttachTextureToTranslucentBuffer(fmx::TTexture *texture, TRenderTarget target) {
    if (!texture || !FTranslucentBuf)
        return;
    if (texture->Handle() == 0)
        texture->Initialize();
    FTranslucentBuf->AttachTexture(this, texture, target);
}

void TCustomContextOpenGL::LinkDepthBufferToTranslucentBuffer() {
    if (!FTranslucentBuf)
        return;
    // Same preference as BindDefaultBuffer, so the translucent buffer gets the depth of the buffer
    // the scene is drawn into.
    TFrameBufferObject *source = FDefaultMSFrameBuf ? FDefaultMSFrameBuf.get() : FDefaultFrameBuf.get();
    if (!source)
        return;
    fmx::TPoint size;
    if (fmx::TTexture *texture = GetCurrentTexture())
        size = fmx::TPoint(texture->Width(), texture->Height());
    else
        size = fmx::TPoint(static_cast<int>(std::nearbyint(Width() * Scale())),
                           static_cast<int>(std::nearbyint(Height() * Scale())));
    FTranslucentBuf->AttachDepthBuffer(source->DepthBuf(), size);
}

void TCustomContextOpenGL::SetPointSpriteDefaults() {
    // These values repeat the member initialisers in the header and override them, so a changed
    // default has to be changed in both places.
    FPointOrigin = GL_UPPER_LEFT;
    FPointThreshold = 5.0f;
    FPointSizeMin = 1.0f;
    FPointSizeMax = 512.0f;
}

// Each successful call holds the canvas lock once until its matching EndSceneRendering. When false
// is returned or an exception leaves, the lock is already released and the count not raised, so
// the caller must not call EndSceneRendering.
bool TCustomContextOpenGL::BeginSceneRendering() {
    fmx::TCanvasLock::Lock();
    try {
        bool result = true;
        if (FBeginSceneCount == 0) {
            if (GlobalBeginSceneCount() > 1)
                PushContextStates();
            result = DoBeginScene();
            if (!result) {
                fmx::TCanvasLock::Unlock();
                return false;
            }
        }
        ++FBeginSceneCount;
        return result;
    } catch (...) {
        fmx::TCanvasLock::Unlock();
        throw;
    }
}

void TCustomContextOpenGL::EndSceneRendering() {
    // The scene ends also when DoEndScene raises: a context left counted inside its scene never reaches
    // DoBeginScene again.
    const auto finish = sys::ScopeExit([this] {
        if (FBeginSceneCount > 0)
            --FBeginSceneCount;
        fmx::TCanvasLock::Unlock();
    });
    // The count drops only in the scope exit, so it is still 1 while DoEndScene runs. After two
    // nested begins the first end only lowers 2 to 1; the second closes the scene.
    if (FBeginSceneCount == 1)
        DoEndScene();
}

void TCustomContextOpenGL::GetTargetSize(int &width, int &height) const {
    if (fmx::TTexture *texture = Texture()) {
        width = texture->Width();
        height = texture->Height();
        return;
    }
    // nearbyint rounds halves to the even number in the default rounding mode: at scale 1.5 a
    // width of 333 (499.5) gives 500, and 335 (502.5) gives 502.
    // LinkDepthBufferToTranslucentBuffer rounds the same way, and the sizes must agree.
    width = static_cast<int>(std::nearbyint(Width() * Scale()));
    height = static_cast<int>(std::nearbyint(Height() * Scale()));
}

bool TCustomContextOpenGL::DoBeginScene() {
    if (!Valid())
        return false;
    glGetIntegerv(GL_VIEWPORT, FOldViewport.data());
    int width = 0, height = 0;
    GetTargetSize(width, height);
    glViewport(0, 0, width, height);
    // GL keeps an error until it is read, so a failure reported here may come from a call made
    // before this scene began.
    if (const GLenum error = GLGetErrorFlags())
        RaiseContextExceptionFmt(this, contextstrings::SCannotBeginScene, ClassName(),
                                 static_cast<int>(error));
    if (!DoBeginSceneIntermediate())
        return false;
    // Between frames GL may have been changed by code that does not tell the record.
    if (fmx::TContext3D::GlobalBeginSceneCount() == 0)
        TGLStateRecord::Current().Forget();
    const bool result = fmx::TContext3D::DoBeginScene();
    // Binds a default buffer only when the caller has not bound its own. The flag records whether
    // that put something on the stack, so DoEndScene undoes only a bind made here.
    if (FFBOStack.empty()) {
        BindDefaultBuffer();
        FDefaultBufferFallbackBind = !FFBOStack.empty();
    }
    return result;
}

void TCustomContextOpenGL::DoEndScene() {
    if (!Valid())
        return;
    glViewport(FOldViewport[0], FOldViewport[1], FOldViewport[2], FOldViewport[3]);
    const GLenum error = GLGetErrorFlags();
    // A failed viewport restore is reported after the scene is closed: the default buffer stays bound and
    // the process-wide scene count stays raised otherwise.
    if (FDefaultBufferFallbackBind) {
        // The stack may have been emptied during the scene, in which case there is nothing left to
        // unbind. The flag is cleared either way, so it cannot carry over into the next scene.
        if (!FFBOStack.empty())
            UnbindDefaultBuffer();
        FDefaultBufferFallbackBind = false;
    }
    fmx::TContext3D::DoEndScene();
    if (error != 0)
        RaiseContextExceptionFmt(this, contextstrings::SCannotEndScene, ClassName(), static_cast<int>(error));
}

namespace {

std::string GLText(GLenum name) {
    if (eglGetCurrentContext() == EGL_NO_CONTEXT)
        return {};
    const auto *text = reinterpret_cast<const char *>(glGetString(name));
    // glGetString returns null on an error, and building a std::string from null is undefined.
    return text ? text : "";
}

int GLInteger(GLenum name) {
    // GL leaves the variable untouched when it rejects the query, so an unsupported limit reads as
    // 0.
    GLint value = 0;
    glGetIntegerv(name, &value);
    return value;
}

} // namespace

std::string TCustomContextOpenGL::GetVendorName() const {
    return GLText(GL_VENDOR);
}
std::string TCustomContextOpenGL::GetRendererName() const {
    return GLText(GL_RENDERER);
}
std::string TCustomContextOpenGL::GetVersion() const {
    return GLText(GL_VERSION);
}

std::string TCustomContextOpenGL::GetExtensionString() const {
    // The core profile has no single extension string; build it from the indexed list.
    std::string all = GLText(GL_EXTENSIONS);
    if (!all.empty() || eglGetCurrentContext() == EGL_NO_CONTEXT)
        return all;
    GLint count = 0;
    glGetIntegerv(GL_NUM_EXTENSIONS, &count);
    for (GLint i = 0; i < count; ++i) {
        if (!all.empty())
            all += ' ';
        all += reinterpret_cast<const char *>(glGetStringi(GL_EXTENSIONS, static_cast<GLuint>(i)));
    }
    // In a core profile the first glGetString(GL_EXTENSIONS) fails with GL_INVALID_ENUM; left
    // pending, it would be reported by the next DoBeginScene as a failed scene start.
    fmx::ClearGLErrors();
    return all;
}

int TCustomContextOpenGL::MaxTextureSize() const {
    return Valid() ? GLInteger(GL_MAX_TEXTURE_SIZE) : 0;
}

int TCustomContextOpenGL::MaxCubeMapSize() const {
    return Valid() ? GLInteger(GL_MAX_CUBE_MAP_TEXTURE_SIZE) : 0;
}

int TCustomContextOpenGL::TextureUnitCount() const {
    return Valid() ? GLInteger(GL_MAX_COMBINED_TEXTURE_IMAGE_UNITS) : 0;
}

// Unlike the texture limits above, this and the three uniform block queries do not check Valid, so
// a context must be current.
int TCustomContextOpenGL::MaxDrawBuffers() const {
    return GLInteger(GL_MAX_DRAW_BUFFERS);
}
int TCustomContextOpenGL::MaxVertexShaderUniformBlocks() const {
    return GLInteger(GL_MAX_VERTEX_UNIFORM_BLOCKS);
}
int TCustomContextOpenGL::MaxFragmentShaderUniformBlocks() const {
    return GLInteger(GL_MAX_FRAGMENT_UNIFORM_BLOCKS);
}
int TCustomContextOpenGL::MaxUniformBlockSize() const {
    return GLInteger(GL_MAX_UNIFORM_BLOCK_SIZE);
}

fmx::TIndexBufferSupport TCustomContextOpenGL::GetIndexBufferSupport() const {
    return fmx::TIndexBufferSupport::Int32;
}

bool TCustomContextOpenGL::GLHasAnyErrors() noexcept {
    return GLGetErrorFlags() != 0;
}

GLenum TCustomContextOpenGL::GetOpenGLTextureByTextureIndex(int index) noexcept {
    // For example 5 gives GL_TEXTURE5, while -1 and 32 both give GL_TEXTURE0, so a caller cannot
    // tell a bad index from unit 0.
    return index >= 1 && index <= 31 ? GL_TEXTURE0 + static_cast<GLenum>(index) : GL_TEXTURE0;
}

void TCustomContextOpenGL::SetProjectionMatrix(const fmx::TMatrix3D &matrix) {
    SetProjectionMatrixDirect(matrix);
    // Turned off so that the automatic recalculation does not replace the matrix just set.
    SetAutoRecalcProjectionMatrix(false);
}

void TCustomContextOpenGL::SetFrustum(std::shared_ptr<const TVelmoraFrustum> frustum,
                                      const fmx::TBoundingBox &boundary) {
    // Ownership is shared, so the frustum outlives the caller's own pointer; passing null clears
    // it.
    FFrustum = std::move(frustum);
    FFrustumBox = boundary;
}

void TCustomContextOpenGL::SetStateFromContext(const TCustomContextOpenGL &source) {
    if (&source == this)
        return;
    SetCameraMatrix(source.CurrentCameraMatrix());
    // Uses the direct setter because SetProjectionMatrix would switch recalculation off; the
    // source's own setting is copied next.
    SetProjectionMatrixDirect(source.CurrentProjectionMatrix());
    SetAutoRecalcProjectionMatrix(source.AutoRecalcProjectionMatrix());
    FOriginalCameraMatrix = source.FOriginalCameraMatrix;
    // The lights are copied, so later changes to the source's list do not show here, whereas the
    // frustum below is shared.
    FLights = source.FLights;
    FFog = source.FFog;
    FBoundary = source.FBoundary;
    FFrustum = source.FFrustum;
    FFrustumBox = source.FFrustumBox;
}

fmx::TVector3D TCustomContextOpenGL::ScreenToWorld(const fmx::TPointF &screenPos,
                                                   fmx::TProjection projection) const {
    fmx::TVector3D origin, direction;
    Pick(screenPos.X, screenPos.Y, projection, origin, direction);
    // The distance travelled equals the origin's distance from zero. An origin of (0, 0, -10) with
    // direction (0, 0, 1) gives length 10 and the point (0, 0, 0); an origin at zero returns
    // itself.
    const float length = std::sqrt(origin.X * origin.X + origin.Y * origin.Y + origin.Z * origin.Z);
    return {origin.X + direction.X * length, origin.Y + direction.Y * length, origin.Z + direction.Z * length,
            origin.W};
}

} // namespace velmora
