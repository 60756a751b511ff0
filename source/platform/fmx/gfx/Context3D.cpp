/*
 * Keeps the process-wide registry of 3D context classes and the part of a 3D context that does not
 * depend on a device. The manager's creation calls ask the default class for a context, so a class
 * has to be registered before them. A context does the shared bookkeeping itself (scene nesting,
 * size, the alpha blend flag) and hands device work to its Do... methods. Lines, cubes and
 * triangles all go through DrawPrimitives, which reaches DoDrawPrimitives and, in its base form,
 * DoDrawPrimitivesBatch. Picking and projecting points use the same camera and projection matrices
 * as drawing.
 */
#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/sys/ScopeExit.h"

#include "platform/sys/Format.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace fmx {
namespace {

// Recursive, so a thread that holds the canvas lock may take it again; each Lock needs its own
// Unlock on the same thread.
std::recursive_mutex &CanvasMutex() {
    static std::recursive_mutex lock;
    return lock;
}

// Counts contexts with an open scene, not BeginScene calls: nested scenes of one context add
// nothing to it.
std::atomic<int> gGlobalBeginSceneCount{0};

// The pointers are borrowed: each class object takes itself out in its destructor.
struct TRegistry {
    std::mutex Lock;
    std::vector<const TContextClass *> Classes;
    // Written under the lock, read without it: every draw asks for the default class, and the lock would
    // only guard the read of one pointer.
    std::atomic<const TContextClass *> Default{nullptr};
};

// Never destroyed: context classes are themselves statics and leave the registry from their destructors,
// whatever order the program's statics end in.
TRegistry &Registry() {
    static TRegistry *registry = new TRegistry;
    return *registry;
}

} // namespace

TContextClass::~TContextClass() {
    // A class that is gone must not stay the default: GL objects freed later (shaders of a registry that
    // ends after the class) would call into a destroyed object.
    auto &r = Registry();
    std::lock_guard guard(r.Lock);
    // Also harmless for a class that was never registered: nothing matches and nothing is erased.
    r.Classes.erase(std::remove(r.Classes.begin(), r.Classes.end(), this), r.Classes.end());
    // The earliest registered class left takes over. With A and then B registered and B the
    // default, destroying B makes A the default; destroying A as well leaves null, and creating a
    // context then raises.
    if (r.Default == this)
        r.Default = r.Classes.empty() ? nullptr : r.Classes.front();
}

void TCanvasLock::Lock() {
    CanvasMutex().lock();
}
void TCanvasLock::Unlock() {
    CanvasMutex().unlock();
}

std::unique_ptr<TTexture> TContextClass::DoBitmapToTexture(TBitmap &bitmap) const {
    auto texture = std::make_unique<TTexture>();
    texture->Assign(bitmap);
    return texture;
}

// Registering a class again adds no second entry but can still make it the default. The first
// class becomes the default even when makeDefault is false, so a registry with classes in it has a
// default.
void TContextManager::RegisterContext(const TContextClass *contextClass, bool makeDefault) {
    auto &r = Registry();
    std::lock_guard guard(r.Lock);
    if (std::find(r.Classes.begin(), r.Classes.end(), contextClass) == r.Classes.end())
        r.Classes.push_back(contextClass);
    if (makeDefault || !r.Default)
        r.Default = contextClass;
}

const TContextClass *TContextManager::DefaultContextClass() {
    // Acquire pairs with the store in RegisterContext: a thread that sees the pointer also sees
    // the class object as it was built before registration.
    return Registry().Default.load(std::memory_order_acquire);
}

bool TContextManager::IsRegistered(const TContextClass *contextClass) {
    auto &r = Registry();
    std::lock_guard guard(r.Lock);
    return std::find(r.Classes.begin(), r.Classes.end(), contextClass) != r.Classes.end();
}

std::unique_ptr<TContext3D> TContextManager::CreateFromTexture(TTexture *texture, TMultisample multisample,
                                                               bool depthStencil) {
    const TContextClass *cls = DefaultContextClass();
    if (!cls)
        throw EContext3DException("No 3D context class is registered");
    return cls->CreateFromTexture(texture, multisample, depthStencil);
}

std::unique_ptr<TContext3D> TContextManager::CreateFromWindow(uintptr_t parent, int width, int height,
                                                              TMultisample multisample, bool depthStencil) {
    const TContextClass *cls = DefaultContextClass();
    if (!cls)
        throw EContext3DException("No 3D context class is registered");
    return cls->CreateFromWindow(parent, width, height, multisample, depthStencil);
}

TContext3D::TContext3D(uintptr_t parent, int width, int height, TMultisample multisample, bool depthStencil)
    : FParent(parent), FWidth(width), FHeight(height), FMultisample(multisample),
      FDepthStencil(depthStencil) {}

// The size is read from the texture once, here. A null texture gives 0 x 0, which Pick and
// WorldToScreen treat like screen projection, avoiding a division by zero.
TContext3D::TContext3D(TTexture *texture, TMultisample multisample, bool depthStencil)
    : FWidth(texture ? texture->Width() : 0), FHeight(texture ? texture->Height() : 0), FTexture(texture),
      FMultisample(multisample), FDepthStencil(depthStencil) {}

// Takes off one however deep the nesting is, because only the outermost BeginScene raised the
// count.
TContext3D::~TContext3D() {
    // A context destroyed inside a scene must not leave the process-wide count raised.
    if (FBeginSceneCount > 0)
        gGlobalBeginSceneCount.fetch_sub(1);
}

int TContext3D::GlobalBeginSceneCount() noexcept {
    return gGlobalBeginSceneCount.load();
}

void TContext3D::CreateBuffer() {
    DoCreateBuffer();
}
void TContext3D::FreeBuffer() {
    DoFreeBuffer();
}

// The order matters: the old buffer is freed while FWidth and FHeight still describe it, and
// DoResize and the new buffer see the new size. An unchanged size returns early and keeps the
// buffer.
void TContext3D::SetSize(int width, int height) {
    if (width == FWidth && height == FHeight)
        return;
    FreeBuffer();
    FWidth = width;
    FHeight = height;
    DoResize();
    CreateBuffer();
}

// Unlike SetSize, this neither frees nor recreates the buffer and leaves the stored size alone.
void TContext3D::Resize() {
    DoResize();
}

// Scenes nest: two BeginScene and two EndScene calls take the count 0, 1, 2, 1, 0, with
// DoBeginScene run on the first call and DoEndScene on the last. When DoBeginScene fails the count
// stays 0, so a following EndScene does nothing.
bool TContext3D::BeginScene() {
    if (FBeginSceneCount == 0) {
        // This context has no scene open here, so a count above zero means another one has. The
        // test has to come before DoBeginScene, which raises the count itself.
        if (gGlobalBeginSceneCount.load() > 0)
            PushContextStates();
        if (!DoBeginScene())
            return false;
    }
    ++FBeginSceneCount;
    return true;
}

void TContext3D::EndScene() {
    // DoEndScene runs while the count is still 1; the count drops only afterwards. An EndScene
    // without a matching BeginScene changes nothing.
    if (FBeginSceneCount == 1)
        DoEndScene();
    if (FBeginSceneCount > 0)
        --FBeginSceneCount;
}

bool TContext3D::DoBeginScene() {
    gGlobalBeginSceneCount.fetch_add(1);
    // Restarts with each outermost scene; nested ones go on with the same number.
    FDrawCalls = 0;
    return true;
}

void TContext3D::DoEndScene() {
    gGlobalBeginSceneCount.fetch_sub(1);
    if (FStatesPushed)
        PopContextStates();
}

// The base form only records that a push took place, which is what makes DoEndScene call
// PopContextStates.
void TContext3D::PushContextStates() {
    FStatesPushed = true;
}
void TContext3D::PopContextStates() {
    FStatesPushed = false;
}

void TContext3D::Clear(TClearTargets targets, TAlphaColor color, float depth, uint32_t stencil) {
    DoClear(targets, color, depth, stencil);
}

// FAlphaBlend follows the two blend states only; every state is passed on, even one already set.
void TContext3D::SetContextState(TContextState state) {
    if (state == TContextState::csAlphaBlendOn)
        FAlphaBlend = true;
    else if (state == TContextState::csAlphaBlendOff)
        FAlphaBlend = false;
    DoSetContextState(state);
}

void TContext3D::SetStencilOp(TStencilOp fail, TStencilOp zFail, TStencilOp zPass) {
    DoSetStencilOp(fail, zFail, zPass);
}

void TContext3D::SetStencilFunc(TStencilFunc func, uint32_t ref, uint32_t mask) {
    DoSetStencilFunc(func, ref, mask);
}

void TContext3D::SetScissorRect(const TRect &rect) {
    DoSetScissorRect(rect);
}

// Shaders are initialised before they are bound. Null is passed on, so DoSetShaders has to accept
// it for either shader.
void TContext3D::SetShaders(TContextShader *vertexShader, TContextShader *pixelShader) {
    if (vertexShader)
        vertexShader->Initialize();
    if (pixelShader)
        pixelShader->Initialize();
    DoSetShaders(vertexShader, pixelShader);
}

void TContext3D::SetShaderVariable(const std::string &name, const std::vector<TVector3D> &values) {
    DoSetShaderVariable(name, values);
}

// A handle of 0 marks a texture not yet initialised, so it is set up at first use. A null texture
// still reaches DoSetShaderVariable.
void TContext3D::SetShaderVariable(const std::string &name, TTexture *texture) {
    if (texture && texture->Handle() == 0)
        texture->Initialize();
    DoSetShaderVariable(name, texture);
}

void TContext3D::SetShaderVariable(const std::string &name, const TMatrix3D &matrix) {
    DoSetShaderVariable(name, matrix);
}

// The material applies itself first, then receives the matrices it asks for by name; an empty name
// means it does not want that one.
void TContext3D::ApplyMaterial(TMaterial *material, const TMaterialDraw &draw) {
    if (!material)
        return;
    material->Apply(*this, draw);
    if (!material->ModelViewProjectionName.empty())
        SetShaderVariable(material->ModelViewProjectionName, CurrentModelViewProjectionMatrix());
    if (!material->ModelViewName.empty())
        SetShaderVariable(material->ModelViewName, CurrentMatrix());
    // Normals need the inverse transpose to stay perpendicular to their surface under uneven
    // scaling: a scale of 2 along X becomes 1/2 for them.
    if (!material->ModelViewInverseTransposeName.empty())
        SetShaderVariable(material->ModelViewInverseTransposeName, CurrentMatrix().Inverse().Transpose());
}

void TContext3D::DrawPrimitives(TPrimitivesKind kind, const void *vertices, const void *indices,
                                const TVertexDeclaration &declaration, int vertexSize, int vertexCount,
                                int indexSize, int indexCount, TMaterial *material, float opacity) {
    // The callback captures this and the arguments by reference, so it may run only before
    // DrawPrimitives returns.
    const TMaterialDraw values{opacity};
    DrawWithMaterial(material, values, [&] {
        DoDrawPrimitives(kind, vertices, indices, declaration, vertexSize, vertexCount, indexSize, indexCount,
                         material, values);
    });
}

// The default for contexts that cannot read back: it raises, leaving the bitmap untouched.
void TContext3D::CopyToBitmap(TBitmap &, const TRect &) {
    throw EContext3DException(sys::Format("%s cannot read back what it rendered", ClassName()));
}

void TContext3D::DrawTriangles(const TVertexBuffer &vertices, const TIndexBuffer &indices,
                               TMaterial *material, float opacity) {
    DrawPrimitives(TPrimitivesKind::Triangles, vertices.Buffer(), indices.Buffer(), vertices.Declaration(),
                   vertices.VertexSize(), vertices.Length(), indices.IndexSize(), indices.Length(), material,
                   opacity);
}

namespace {

// Lines between the given points, pairs of indices into them, in one colour.
void DrawColouredLines(TContext3D &context, const std::vector<TPoint3D> &points,
                       const std::vector<uint16_t> &pairs, float opacity, TAlphaColor color) {
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex}, static_cast<int>(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        vertices.SetVertices(static_cast<int>(i), points[i]);
    // 16-bit indices can address at most 65536 points; the callers here pass 2 and 8.
    TIndexBuffer indices(static_cast<int>(pairs.size()), TIndexFormat::UInt16);
    for (size_t i = 0; i < pairs.size(); ++i)
        indices.SetIndices(static_cast<int>(i), pairs[i]);
    TAlphaColorF colour = TAlphaColorF::Create(color);
    colour.A *= std::clamp(opacity, 0.0f, 1.0f);
    TColorMaterial material;
    material.SetColor(colour.ToAlphaColor());
    context.DrawPrimitives(TPrimitivesKind::Lines, vertices.Buffer(), indices.Buffer(), vertices.Declaration(),
                           vertices.VertexSize(), vertices.Length(), indices.IndexSize(), indices.Length(),
                           &material, opacity);
}

} // namespace

void TContext3D::DrawLine(const TPoint3D &start, const TPoint3D &end, float opacity, TAlphaColor color) {
    DrawColouredLines(*this, {start, end}, {0, 1}, opacity, color);
}

// Made at the first request and kept; the context owns it, so callers must not delete the pointer.
TMaterial *TContext3D::DefaultMaterial() {
    if (!FDefaultMaterial) {
        auto material = std::make_unique<TColorMaterial>();
        material->SetColor(TAlphaColors::Gray);
        FDefaultMaterial = std::move(material);
    }
    return FDefaultMaterial.get();
}

void TContext3D::DrawCube(const TPoint3D &center, const TPoint3D &size, float opacity, TAlphaColor color) {
    // `size` is the full extent, so each corner lies half of it from the centre. Bits 0, 1 and 2
    // of the corner number choose the positive side of X, Y and Z: corner 5 (binary 101) is at +X,
    // -Y, +Z.
    const TPoint3D h = size * 0.5f;
    std::vector<TPoint3D> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back(center + TPoint3D((i & 1) ? h.X : -h.X, (i & 2) ? h.Y : -h.Y, (i & 4) ? h.Z : -h.Z));
    // Corner i and corner i with one bit flipped share an edge.
    std::vector<uint16_t> edges;
    // Taking only the clear bits lists each edge once: corner 0 pairs with 1, 2 and 4, corner 7
    // with none, giving 12 edges and 24 indices.
    for (uint16_t i = 0; i < 8; ++i)
        for (uint16_t bit : {1, 2, 4})
            if ((i & bit) == 0)
                edges.insert(edges.end(), {i, static_cast<uint16_t>(i | bit)});
    DrawColouredLines(*this, corners, edges, opacity, color);
}

void TContext3D::DoDrawPrimitives(TPrimitivesKind kind, const void *vertices, const void *indices,
                                  const TVertexDeclaration &declaration, int vertexSize, int vertexCount,
                                  int indexSize, int indexCount, TMaterial *, const TMaterialDraw &) {
    DoDrawPrimitivesBatch(kind, vertices, indices, declaration, vertexSize, vertexCount, indexSize,
                          indexCount);
}

TMatrix3D TContext3D::CurrentModelViewProjectionMatrix() const {
    // Vectors multiply from the left, so the order reads model, camera, projection; swapping
    // factors changes the result.
    return FCurrentMatrix * FCameraMatrix * FProjectionMatrix;
}

void TContext3D::Pick(float x, float y, TProjection projection, TVector3D &rayPos, TVector3D &rayDir) const {
    if (projection == TProjection::Screen || FWidth <= 0 || FHeight <= 0) {
        // On screen the ray runs straight along +Z from far in front of the plane, through the
        // point itself.
        rayPos = TVector3D(x, y, -1000.0f, 1.0f);
        rayDir = TVector3D(0.0f, 0.0f, 1.0f, 0.0f);
        return;
    }
    // Normalised device coordinates of the point, unprojected through the inverse view-projection.
    const float nx = 2.0f * x / static_cast<float>(FWidth) - 1.0f;
    // Pixel rows count downwards while device Y points up, hence the flip: in a height of 600, y =
    // 0 gives 1, y = 300 gives 0 and y = 600 gives -1.
    const float ny = 1.0f - 2.0f * y / static_cast<float>(FHeight);
    const TMatrix3D inverse = (FCameraMatrix * FProjectionMatrix).Inverse();
    // Depths 0 and 1 are the two ends of the view volume under this pixel; only the direction
    // between them is used, as the ray starts at the eye.
    const TPoint3D nearPoint = (TVector3D(nx, ny, 0.0f, 1.0f) * inverse).ToPoint3D();
    const TPoint3D farPoint = (TVector3D(nx, ny, 1.0f, 1.0f) * inverse).ToPoint3D();
    const TPoint3D origin = FCameraMatrix.EyePosition();
    TPoint3D dir = farPoint - nearPoint;
    dir = dir.Normalize();
    // The last component is 1 for a position and 0 for a direction, so a later matrix translates
    // the one but not the other.
    rayPos = TVector3D(origin, 1.0f);
    rayDir = TVector3D(dir, 0.0f);
}

TPoint3D TContext3D::WorldToScreen(TProjection projection, const TPoint3D &p) const {
    if (projection == TProjection::Screen || FWidth <= 0 || FHeight <= 0)
        return p;
    // Undoes the mapping in Pick: in a width of 800, a device X of 0.5 lands at 600. Z stays the
    // projected depth, not scaled to pixels.
    const TPoint3D ndc = (TVector3D(p, 1.0f) * (FCameraMatrix * FProjectionMatrix)).ToPoint3D();
    return {(ndc.X + 1.0f) / 2.0f * static_cast<float>(FWidth),
            (1.0f - ndc.Y) / 2.0f * static_cast<float>(FHeight), ndc.Z};
}

} // namespace fmx
