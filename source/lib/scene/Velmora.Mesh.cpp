/*
 * Draws a tree of mesh controls and keeps it in step with the definitions behind it. A mesh can
 * take its geometry from a baked animation frame, from its definition or from its own mesh data;
 * Render, the bounds and the mesh matrix choose by whether the definition is static and whether
 * the vertices were posed. The sub-mesh list, kept up by the child hooks, loading and
 * notifications, carries the recursive setters, bounds and picking. Destruction and duplication
 * settle by the definition's model and owner who frees it. Code that moves vertices must call
 * VertexPositionsChanged afterwards, or bounds and picking go on with the old positions.
 */
#include "lib/scene/Velmora.Mesh.h"

#include "lib/context/Velmora.Context.GLES.h"
#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "lib/utils/Velmora.Utils.Geometry.h"
#include "lib/utils/Velmora.Utils.Types.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/sys/Format.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <utility>

namespace velmora {

using namespace fmx;

TVelmoraMesh::TVelmoraMesh(TComponent *owner) : TVelmoraControl(owner) {
    try {
        FData = std::make_unique<TMeshData>();
        // Entry 0 stands for the control itself: Render overwrites it with the current matrix, and
        // added instances begin at 1.
        FInstances.push_back(TMatrix3D::Identity);
        // Buffers of length zero, so that the vertex format and the 32-bit index width are settled
        // before any geometry arrives.
        const TVertexBuffer format(TCustomMeshDef::DefaultVertexFormat, 0);
        DirtyHackApplyMeshDataBuffers(FData.get(), &format, nullptr);
        FData->IndexBuffer() = TIndexBuffer(0, TIndexFormat::UInt32);
    } catch (const std::exception &e) {
        throw sys::Exception(std::string(meshtexts::SCreate) + e.what());
    }
}

TVelmoraMesh::~TVelmoraMesh() {
    FData.reset();
    FInstances.clear();
    // The links go before the definition does: sub-meshes are destroyed later, and their own
    // destructors look into FDef, which would then point into the deleted tree.
    if (OwnsDefinition(FDef)) {
        // Kept in a local because ClearDefinitionLinks sets FDef itself to null.
        auto *def = FDef;
        ClearDefinitionLinks(def);
        delete def;
    }
}

bool TVelmoraMesh::BelongsToNoModel(const TCustomDef *def) {
    // Null, a definition of another class and a model definition all answer false.
    auto *mesh = dynamic_cast<const TMeshDef *>(def);
    return mesh && !dynamic_cast<const TModelDef *>(mesh) && !mesh->GetModel();
}

bool TVelmoraMesh::OwnsDefinition(const TCustomDef *def) {
    if (!BelongsToNoModel(def))
        return false;
    // Only the top of such a tree: a sub-definition its parent definition lists goes with that parent, so
    // the sub-control built from it only borrows it.
    auto *parent = dynamic_cast<const TMeshDef *>(static_cast<const TMeshDef *>(def)->Owner());
    // Having an owner is not enough to be freed by it: a definition that its owner does not list
    // among its meshes still counts as this control's.
    if (!parent || !parent->Meshes())
        return true;
    const TMeshDef::TMeshList &siblings = *parent->Meshes();
    return std::none_of(siblings.begin(), siblings.end(), [def](const auto &sub) { return sub.get() == def; });
}

void TVelmoraMesh::ClearDefinitionLinks(const TCustomDef *gone) {
    // Only links into the tree that goes: a sub-mesh with a definition of its own (a primitive put inside
    // another) keeps it, to free it when it goes itself.
    for (const TCustomDef *def = FDef; def;) {
        // The walk goes from this mesh's definition up through the owners, so the link is cleared
        // when the definition is the one that goes or lies anywhere below it.
        if (def == gone) {
            FDef = nullptr;
            break;
        }
        const auto *placed = dynamic_cast<const TTransformDef *>(def);
        // A definition that has no owner, or is not a transform definition, ends the walk with the
        // link kept.
        def = placed ? placed->Owner() : nullptr;
    }
    for (TVelmoraMesh *mesh : FMeshes)
        mesh->ClearDefinitionLinks(gone);
}

TVelmoraControl *TVelmoraMesh::GetModel() {
    // Only a model that was found is remembered. A mesh that is not below one yet asks again at
    // each call, so it may be placed into a model later.
    if (FModel)
        return FModel;
    TVelmoraControl *model = nullptr;
    // The nearest model above this mesh. A mesh that is a model itself does not answer itself.
    if (auto *parent = dynamic_cast<TVelmoraMesh *>(Parent()))
        model = parent->IsModel() ? parent : parent->GetModel();
    if (model) {
        FModel = model;
        // Notification clears the remembered pointer when the model goes, and for that it has to
        // be told.
        model->FreeNotification(this);
    }
    return model;
}

void TVelmoraMesh::SetMaterialSource(TMaterialSource *value) {
    if (FMaterialSource == value)
        return;
    FMaterialSource = value;
    // The source is borrowed and may be owned by another mesh; the notice lets Notification drop
    // the pointer before it dangles.
    if (value)
        value->FreeNotification(this);
}

void TVelmoraMesh::ApplyMaterialSource(TMaterialSource *source) {
    SetMaterialSource(source);
    for (TVelmoraMesh *mesh : FMeshes)
        mesh->ApplyMaterialSource(source);
}

void TVelmoraMesh::SetWrapMode(TMeshWrapMode value) {
    FWrapMode = value;
    for (TVelmoraMesh *mesh : FMeshes)
        mesh->SetWrapMode(value);
    Repaint();
}

bool TVelmoraMesh::GetIsStatic() const {
    auto *def = dynamic_cast<TCustomMeshDef *>(FDef);
    return def && def->IsStatic();
}

void TVelmoraMesh::SetIsStatic(bool value) {
    // A definition switches its sub-definitions with itself: the state each mesh of the tree had is taken
    // before any switches, so a sub-mesh whose data were emptied is still refilled.
    std::vector<std::pair<TVelmoraMesh *, bool>> tree;
    const std::function<void(TVelmoraMesh &)> collect = [&](TVelmoraMesh &mesh) {
        auto *def = dynamic_cast<TMeshDef *>(mesh.FDef);
        // The walk ends at a mesh without a mesh definition: its sub-meshes are not switched
        // either.
        if (!def)
            return;
        tree.emplace_back(&mesh, def->IsStatic());
        for (TVelmoraMesh *sub : mesh.FMeshes)
            collect(*sub);
    };
    collect(*this);
    for (const auto &[mesh, previous] : tree) {
        auto *def = dynamic_cast<TMeshDef *>(mesh->FDef);
        def->SetIsStatic(value);
        if (value) {
            // The box stays valid after the buffers are emptied.
            mesh->FData->BoundingBoxNeedsUpdate();
            mesh->FData->GetBoundingBox();
            mesh->DoUpdateParentRenderList(mesh->Parent());
            mesh->FData->VertexBuffer().SetLength(0);
            mesh->FData->IndexBuffer().SetLength(0);
        } else if (previous) {
            // Refilled from the definition: the rest geometry again.
            mesh->DoApplyToMeshData(def, mesh->FData.get());
            // The vertices are back at rest, so bounds and picking may use the definition again.
            mesh->FPosed = false;
        }
    }
}

void TVelmoraMesh::DoApplyToMeshData(TMeshDef *def, TMeshData *data) {
    if (def && data)
        def->ApplyToMeshData(data);
}

// Maps the geometry into the control's box by the wrap mode: move, scale, move again. With
// Stretch, a box from -1 to 3 in X and a control of width 2 give a first move of +1, a scale of
// 0.5 and a last move of -1, so -1 lands on -1 and 3 on 1, centred on the control's origin.
TMatrix3D TVelmoraMesh::GetMeshMatrix() {
    try {
        TBoundingBox box;
        // Resize uses no box at all: its geometry is drawn as it is.
        if (FWrapMode != TMeshWrapMode::Resize) {
            auto *def = dynamic_cast<TCustomMeshDef *>(FDef);
            if (def && def->IsStatic()) {
                box = def->GetBoundingBox();
                // Taken before the edges move, since the height follows from them. A box from -2
                // to 2 becomes 0 to 4.
                const float half = box.Height() / 2;
                box.Top += half;
                box.Bottom += half;
            } else {
                box = FData->GetBoundingBox();
            }
            // An inverted box means that there is no geometry to fit.
            if (box.Left > box.Right || box.Top > box.Bottom || box.Near > box.Far)
                return TMatrix3D::Identity;
        }
        const TPoint3D size(Width(), Height(), Depth());
        TPoint3D pre, scale(1, 1, 1), post;
        switch (FWrapMode) {
        case TMeshWrapMode::Original:
            // The control's size acts as a plain factor: 1 by 1 by 1 draws the geometry at its own
            // size, and a width of 2 doubles it in X.
            scale = size;
            break;
        case TMeshWrapMode::Fit: {
            // A sub-mesh is fitted by its parent's whole box and not by its own, so the parts of
            // one parent share a ratio and keep their places relative to each other.
            if (auto *parent = dynamic_cast<TVelmoraMesh *>(Parent()))
                box = parent->GetUnwrappedBoundingBox();
            float ratio = 1;
            const TBoundingBox fitted = box.FitInto(TBoundingBox(size * -0.5f, size * 0.5f), ratio);
            scale = TPoint3D(1 / ratio, 1 / ratio, 1 / ratio);
            pre = -box.TopLeftNear();
            post = fitted.TopLeftNear();
            break;
        }
        case TMeshWrapMode::Stretch:
            // A flat extent, such as the depth of a plane, keeps the factor 1 instead of dividing
            // by almost zero.
            scale = TPoint3D(box.Width() > 0.0001f ? size.X / box.Width() : 1,
                             box.Height() > 0.0001f ? size.Y / box.Height() : 1,
                             box.Depth() > 0.0001f ? size.Z / box.Depth() : 1);
            pre = -box.TopLeftNear();
            post = size * -0.5f;
            break;
        case TMeshWrapMode::Resize:
            break;
        }
        return TMatrix3D::CreateTranslation(pre) * TMatrix3D::CreateScaling(scale) *
               TMatrix3D::CreateTranslation(post);
    } catch (...) {
        // Drawing, bounds and picking go on with untransformed geometry when the matrix cannot be
        // computed.
        return TMatrix3D::Identity;
    }
}

// Solves the triangle's two edges for the directions in which the texture coordinates grow. With
// coordinates (0,0), (1,0) and (0,1) the determinant is 1, the tangent follows p1 - p0 and the
// binormal p2 - p0.
std::pair<TPoint3D, TPoint3D> TVelmoraMesh::TangentFrame(const TPoint3D &p0, const TPoint3D &p1, const TPoint3D &p2,
                                                         const TPointF &t0, const TPointF &t1, const TPointF &t2) {
    const TPoint3D e1 = p1 - p0, e2 = p2 - p0;
    // The differences and the determinant are formed in double and rounded to single once each, so
    // the order of the casts is part of the result.
    const auto du1 = static_cast<float>(double(t1.X) - t0.X), dv1 = static_cast<float>(double(t1.Y) - t0.Y);
    const auto du2 = static_cast<float>(double(t2.X) - t0.X), dv2 = static_cast<float>(double(t2.Y) - t0.Y);
    auto det = static_cast<float>(double(du1) * dv2 - double(du2) * dv1);
    // Texture coordinates on one line or in one point give no area; the 1 avoids the division by
    // zero.
    if (det == 0)
        det = 1;
    const float r = 1 / det;
    return {((e1 * dv2 - e2 * dv1) * r).Normalize(), ((e2 * du1 - e1 * du2) * r).Normalize()};
}

void TVelmoraMesh::ComputeTangentsAndBinormals() {
    if (!FData)
        return;
    TVertexBuffer &vb = FData->VertexBuffer();
    const TIndexBuffer &ib = FData->IndexBuffer();
    const int vertexCount = vb.Length(), indexCount = ib.Length();
    const auto checked = [vertexCount](uint32_t a, uint32_t b, uint32_t c) {
        const auto v = static_cast<uint32_t>(vertexCount);
        if (a >= v || b >= v || c >= v)
            throw sys::EAbort(sys::Format(meshtexts::SInvalidVertexIndex, a, b, c, vertexCount, vertexCount,
                                          vertexCount));
    };
    try {
        // Declared outside both loops: the checked loop goes on where the direct one stops. Eight
        // indices are handled directly at 0 and 3, and the last two are left to the checked loop
        // at 6.
        int i = 0;
        const int position = vb.Offset(TVertexFormat::Vertex), coordinate = vb.Offset(TVertexFormat::TexCoord0),
                  tangentAt = vb.Offset(TVertexFormat::Tangent), binormalAt = vb.Offset(TVertexFormat::BiNormal);
        if (position >= 0 && coordinate >= 0 && tangentAt >= 0 && binormalAt >= 0) {
            // Every attribute is held and every index is checked here: the complete triangles read and write
            // the vertex bytes directly (a finely divided shape has hundreds of thousands of them).
            uint8_t *const bytes = vb.Buffer();
            const uint8_t *const indices = ib.Buffer();
            const auto stride = static_cast<size_t>(vb.VertexSize());
            // The direct reader knows two widths: four bytes, else two.
            const bool wide = ib.IndexSize() == 4;
            const auto index = [indices, wide](int k) -> uint32_t {
                if (wide) {
                    uint32_t v;
                    // Copied byte by byte rather than read through a cast pointer, which would
                    // need the buffer to be aligned for the type.
                    std::memcpy(&v, indices + 4 * static_cast<size_t>(k), 4);
                    return v;
                }
                uint16_t v;
                std::memcpy(&v, indices + 2 * static_cast<size_t>(k), 2);
                return v;
            };
            // The third argument supplies the type to read and serves as the space to read it
            // into.
            const auto get = [bytes, stride](uint32_t vertex, int offset, auto value) {
                std::memcpy(&value, bytes + vertex * stride + static_cast<size_t>(offset), sizeof(value));
                return value;
            };
            for (; i + 3 <= indexCount; i += 3) {
                const uint32_t a = index(i), b = index(i + 1), c = index(i + 2);
                // Must come before the vertex bytes are touched: the direct access below has no
                // bounds check of its own.
                checked(a, b, c);
                const auto [tangent, binormal] =
                    TangentFrame(get(a, position, TPoint3D()), get(b, position, TPoint3D()),
                                 get(c, position, TPoint3D()), get(a, coordinate, TPointF()),
                                 get(b, coordinate, TPointF()), get(c, coordinate, TPointF()));
                // Nothing is averaged: a vertex shared by several triangles ends with the tangent
                // and binormal of the last one that uses it.
                for (const uint32_t k : {a, b, c})
                    std::memcpy(bytes + k * stride + static_cast<size_t>(tangentAt), &tangent, sizeof(tangent));
                for (const uint32_t k : {a, b, c})
                    std::memcpy(bytes + k * stride + static_cast<size_t>(binormalAt), &binormal, sizeof(binormal));
            }
        }
        // Otherwise (and for an incomplete last triangle) the checked accessors raise what is missing.
        for (; i < indexCount; i += 3) {
            const uint32_t a = ib.Indices(i), b = ib.Indices(i + 1), c = ib.Indices(i + 2);
            checked(a, b, c);
            const int ia = static_cast<int>(a), ibb = static_cast<int>(b), ic = static_cast<int>(c);
            const auto [tangent, binormal] = TangentFrame(vb.Vertices(ia), vb.Vertices(ibb), vb.Vertices(ic),
                                                          vb.TexCoord0(ia), vb.TexCoord0(ibb), vb.TexCoord0(ic));
            for (int k : {ia, ibb, ic})
                vb.SetTangents(k, tangent);
            for (int k : {ia, ibb, ic})
                vb.SetBiNormals(k, binormal);
        }
    } catch (const std::exception &e) {
        throw sys::Exception(sys::Format(meshtexts::SComputeTangents, e.what()));
    }
}

// To be called after positions in the vertex buffer were written. The pose mark lasts until the
// buffers are refilled from the definition; the stale mark lasts until the box is next asked for.
void TVelmoraMesh::VertexPositionsChanged() noexcept {
    FPosed = true;
    FPosedBoxStale = true;
    // Vertex groups draw these very vertices through their own triangles.
    for (TVelmoraMesh *mesh : FMeshes)
        if (mesh->FData && FData && mesh->FData->VertexBufferBorrowed() &&
            &mesh->FData->VertexBuffer() == &FData->VertexBuffer())
            mesh->VertexPositionsChanged();
}

bool TVelmoraMesh::HasPosedPositions() const {
    // The mark alone does not do: making the definition static empties the buffers without
    // clearing it, and then the definition's geometry has to serve.
    return FPosed && FData && FData->VertexBuffer().Length() > 0 && FData->VertexBuffer().Has(TVertexFormat::Vertex);
}

// Needs at least one vertex, which HasPosedPositions has established in GeometryBoundingBox. The
// result is kept, since a walk over all vertices at each request would be slow.
TBoundingBox TVelmoraMesh::PosedBoundingBox() {
    if (!FPosedBoxStale)
        return FPosedBox;
    const TVertexBuffer &vertices = FData->VertexBuffer();
    TPoint3D low = vertices.Vertices(0), high = low;
    for (int i = 1; i < vertices.Length(); ++i) {
        const TPoint3D p = vertices.Vertices(i);
        low = TPoint3D(std::min(low.X, p.X), std::min(low.Y, p.Y), std::min(low.Z, p.Z));
        high = TPoint3D(std::max(high.X, p.X), std::max(high.Y, p.Y), std::max(high.Z, p.Z));
    }
    FPosedBox = TBoundingBox(low, high);
    FPosedBoxStale = false;
    return FPosedBox;
}

// Answers the box before the mesh matrix is applied. When there is no geometry it returns false
// and leaves the argument untouched.
bool TVelmoraMesh::GeometryBoundingBox(TBoundingBox &box) {
    auto *def = dynamic_cast<TMeshDef *>(FDef);
    if (def && HasPosedPositions()) {
        // Skinned or animated: where the vertices are drawn, not where the definition rests.
        box = PosedBoundingBox();
        return true;
    }
    if (def) {
        // The definition's transformation is this control's local matrix: the box is taken before it.
        box = def->GetUntransformedBoundingBox();
        return true;
    }
    // Mesh data without positions answers an inverted box: no geometry.
    const TBoundingBox own = FData->GetBoundingBox();
    if (own.Left > own.Right || own.Top > own.Bottom || own.Near > own.Far)
        return false;
    box = own.Normalize();
    return true;
}

TBoundingBox TVelmoraMesh::GetBoundingBox() {
    // Without geometry the empty box.
    TBoundingBox box;
    GeometryBoundingBox(box);
    box = TBoundingBoxHelper::Transform(box, GetMeshMatrix());
    for (TVelmoraMesh *mesh : FMeshes) {
        const TBoundingBox sub = mesh->GetBoundingBox();
        // An empty box is replaced and not united: it lies at the origin and would stretch the
        // result to there.
        box = box.IsEmpty(0.0001f) ? sub : box.Union(sub);
    }
    return box;
}

TBoundingBox TVelmoraMesh::GetAbsoluteBoundingBox() {
    TBoundingBox box = TVelmoraControl::GetAbsoluteBoundingBox();
    // Every instance after the first draws the geometry at its own place in the scene, wherever this
    // control stands: the bounds hold them all, so that the frustum spares the draw while any instance is
    // in view and the scene's bounds (which the shadow maps cover) reach each of them.
    TBoundingBox geometry;
    // GeometryBoundingBox stands last because it fills the box used below and is not worth
    // computing for a single instance.
    if (IsModel() || InstanceCount() < 2 || !GeometryBoundingBox(geometry))
        return box;
    // Starts at 1: the box from the base class stands for entry 0. The other matrices place the
    // geometry in the scene directly, so neither the mesh matrix nor this control's position
    // enters.
    for (size_t i = 1; i < FInstances.size(); ++i)
        box = box.Union(TBoundingBoxHelper::Transform(geometry, FInstances[i]));
    return box;
}

// The bounds before any wrapping. GetMeshMatrix of a sub-mesh asks its parent for them, so this
// must not use GetBoundingBox: that would ask the sub-meshes for their mesh matrices again and
// never end.
TBoundingBox TVelmoraMesh::GetUnwrappedBoundingBox() {
    TBoundingBox box;
    if (auto *def = dynamic_cast<TMeshDef *>(FDef))
        box = def->GetBoundingBox();
    else
        box = FData->GetBoundingBox();
    for (TVelmoraMesh *mesh : FMeshes)
        box = box.Union(mesh->GetUnwrappedBoundingBox());
    return box;
}

void TVelmoraMesh::Render() {
    // Without a context there is nothing to draw on.
    TContext3D *context = DrawingContext();
    if (!context)
        return;
    try {
        auto *def = dynamic_cast<TMeshDef *>(FDef);
        // When the definition is drawn by vertex groups, those sub-meshes draw the triangles, and
        // drawing them here too would double them.
        if (!def || def->RenderByVertexGroups())
            return;
        auto *gl = dynamic_cast<TCustomContextOpenGL *>(context);
        auto *model = dynamic_cast<TVelmoraMesh *>(GetModel());
        // A baked frame of the model's current animation is drawn as it is. Without one (the animation
        // stopped, not baked, or baked without this mesh) a mesh whose vertices a live animation posed draws
        // its mesh data; a static one without vertices of its own draws its rest geometry from the GPU.
        TMeshBufferObject *frame = nullptr;
        // The call answers two things: whether the model is animating this definition, and in the
        // last argument a baked frame if there is one. Animated without a frame is the case of a
        // live pose.
        const bool animated =
            model && model->IsModel() && def->GetModel() && model->GetCurrentAnimationFrame(def, frame);
        TDrawDescription draw;
        if (frame) {
            draw.Cache = frame;
        } else if (def->IsStatic() && gl && !(animated && FData->VertexBuffer().Length() > 0)) {
            // The buffer object may have been lost, so it is restored before it is fetched.
            def->RestoreLostMeshBuffer();
            draw.Cache = def->BufferObject();
        }
        TVelmoraControl::Render();
        // A model has no triangles of its own to draw: its sub-meshes render themselves as
        // controls.
        if (IsModel())
            return;
        switch (def->FaceOrientation()) {
        case TFaceOrientation::FrontFace:
            context->SetContextState(TContextState::csFrontFace);
            break;
        case TFaceOrientation::BackFace:
            context->SetContextState(TContextState::csBackFace);
            break;
        case TFaceOrientation::TwoFace:
            context->SetContextState(TContextState::csAllFace);
            break;
        }
        // The wrap comes first, in the control's own space, then the control's place in the scene.
        // The other order would scale the position as well.
        context->SetMatrix(GetMeshMatrix() * AbsoluteMatrix());
        // A mesh without a material (or whose source makes none) still draws what it is, where it is.
        TMaterial *material = FMaterialSource ? FMaterialSource->Material() : nullptr;
        if (!material)
            material = context->DefaultMaterial();
        try {
            // Written after SetMatrix, so that entry 0 holds the matrix just set; a value stored
            // there earlier is lost with each drawing.
            FInstances.at(0) = context->CurrentMatrix();
            draw.Instances = FInstances.data();
            draw.InstanceCount = InstanceCount();
            // Only the OpenGL context takes the cached buffers and the instances. Another context
            // draws the mesh data once.
            if (gl)
                gl->DrawTriangles(draw, FData->VertexBuffer(), FData->IndexBuffer(), material, AbsoluteOpacity());
            else
                FData->Render(*context, material, AbsoluteOpacity());
            if (model && model->IsModel())
                DrawOverlay(*context, model->GetMeshOverlay());
        } catch (const std::exception &e) {
            // The inner handler adds the control's name and the outer one wraps that text again,
            // so a failed draw call reports both.
            throw sys::Exception(sys::Format(meshtexts::SRenderObject, Name(), e.what()));
        }
    } catch (const std::exception &e) {
        throw sys::Exception(sys::Format(meshtexts::SRender, e.what()));
    }
}

void TVelmoraMesh::DrawOverlay(TContext3D &context, const TMeshOverlay &overlay) {
    const TVertexBuffer &vertices = FData->VertexBuffer();
    const TIndexBuffer &indices = FData->IndexBuffer();
    const int count = vertices.Length();
    // A mesh drawn from its definition's buffers with emptied mesh data has no overlay.
    if (count == 0)
        return;
    if (overlay.Wireframe && overlay.WireframeMaterial) {
        // Each triangle's three edges as lines over the mesh's own vertices.
        const int triangles = indices.Length() / 3;
        TIndexBuffer lines(triangles * 6, TIndexFormat::UInt32);
        for (int t = 0, k = 0; t < triangles; ++t)
            for (int edge = 0; edge < 3; ++edge) {
                lines.SetIndices(k++, indices.Indices(t * 3 + edge));
                lines.SetIndices(k++, indices.Indices(t * 3 + (edge + 1) % 3));
            }
        if (lines.Length() > 0)
            context.DrawPrimitives(TPrimitivesKind::Lines, vertices.Buffer(), lines.Buffer(), vertices.Declaration(),
                                   vertices.VertexSize(), count, lines.IndexSize(), lines.Length(),
                                   overlay.WireframeMaterial->Material(), 1.0f);
    }
    if (overlay.ShowNormals && vertices.Format().Contains(TVertexFormat::Normal)) {
        // Vertex i becomes the line between entries 2i and 2i+1, so vertex 3 uses 6 and 7. A unit
        // normal is drawn a quarter of a unit long, measured before the mesh matrix.
        TVertexBuffer ends(TVertexFormats{TVertexFormat::Vertex}, count * 2);
        TIndexBuffer pairs(count * 2, TIndexFormat::UInt32);
        for (int i = 0; i < count; ++i) {
            const TPoint3D position = vertices.Vertices(i);
            ends.SetVertices(2 * i, position);
            ends.SetVertices(2 * i + 1, position + vertices.Normals(i) * 0.25f);
            pairs.SetIndices(2 * i, static_cast<uint32_t>(2 * i));
            pairs.SetIndices(2 * i + 1, static_cast<uint32_t>(2 * i + 1));
        }
        TColorMaterial colour;
        colour.SetColor(overlay.NormalsColor);
        context.DrawPrimitives(TPrimitivesKind::Lines, ends.Buffer(), pairs.Buffer(), ends.Declaration(),
                               ends.VertexSize(), ends.Length(), pairs.IndexSize(), pairs.Length(), &colour, 1.0f);
    }
}

void TVelmoraMesh::SetWidth(float value) {
    TVelmoraControl::SetWidth(value);
    // The size enters the mesh matrix and with it the bounds, so the parent's list is updated
    // after the new size is stored.
    DoUpdateParentRenderList(Parent());
}

void TVelmoraMesh::SetHeight(float value) {
    TVelmoraControl::SetHeight(value);
    DoUpdateParentRenderList(Parent());
}

void TVelmoraMesh::SetDepth(float value) {
    TVelmoraControl::SetDepth(value);
    DoUpdateParentRenderList(Parent());
}

void TVelmoraMesh::SetTwoSide(bool value) {
    TControl3D::SetTwoSide(value);
    for (TVelmoraMesh *mesh : FMeshes)
        mesh->SetTwoSide(value);
}

void TVelmoraMesh::SetOpacityValue(float value) {
    // Above 1 means opaque, not more than full: 1.5 sets the opaque flag with opacity 1, while
    // exactly 1 gives opacity 1 with the flag off.
    if (value > 1.0f) {
        SetOpaque(true);
        SetOpacity(1.0f);
    } else {
        SetOpaque(false);
        SetOpacity(value);
    }
    for (TVelmoraMesh *mesh : FMeshes)
        mesh->SetOpacityValue(value);
}

void TVelmoraMesh::SetVisibility(bool value) {
    SetVisible(value);
    for (TVelmoraMesh *mesh : FMeshes)
        mesh->SetVisibility(value);
}

void TVelmoraMesh::SetHitTestValue(bool value) {
    // RayCastIntersect of the parent reads this switch and passes over a sub-mesh that has it off.
    SetHitTest(value);
    for (TVelmoraMesh *mesh : FMeshes)
        mesh->SetHitTestValue(value);
}

void TVelmoraMesh::SetFrustumCullingCheck(bool value) {
    TVelmoraControl::SetFrustumCullingCheck(value);
    for (TVelmoraMesh *mesh : FMeshes)
        mesh->SetFrustumCullingCheck(value);
}

int TVelmoraMesh::AddInstance(const TMatrix3D &transform) {
    FInstances.push_back(transform);
    // The first instance added to a new mesh gets 1, since the control itself holds 0.
    return InstanceCount() - 1;
}

bool TVelmoraMesh::DeleteInstance(int index) {
    if (index < 0 || index >= InstanceCount())
        return false;
    // The instances behind it move down by one, so indices that callers kept for them change:
    // after deleting 2, the former 3 answers to 2.
    FInstances.erase(FInstances.begin() + index);
    return true;
}

TMatrix3D TVelmoraMesh::GetInstance(int index) const {
    if (index < 0 || index >= InstanceCount())
        throw sys::Exception(meshtexts::SGetInstance);
    return FInstances[static_cast<size_t>(index)];
}

void TVelmoraMesh::SetInstance(int index, const TMatrix3D &value) {
    if (index < 0 || index >= InstanceCount())
        throw sys::Exception(meshtexts::SSetInstance);
    // A matrix set at index 0 lasts until the next Render, which puts the control's own there.
    FInstances[static_cast<size_t>(index)] = value;
}

void TVelmoraMesh::LinkSubMesh(TVelmoraMesh *mesh) {
    // The set answers quickly whether the mesh is linked already, and the vector keeps the order
    // for the recursive walks. Both must hold the same meshes.
    if (!mesh || !FMeshSet.insert(static_cast<const TComponent *>(mesh)).second)
        return;
    try {
        FMeshes.push_back(mesh);
    } catch (...) {
        // If the vector cannot grow, the set entry is withdrawn, or the mesh would count as linked
        // and could not be added again.
        FMeshSet.erase(static_cast<const TComponent *>(mesh));
        throw;
    }
}

// Takes the base class pointer, because a component being destroyed may no longer be a mesh to a
// dynamic_cast. Components that are not linked leave at the set's answer, without a walk.
void TVelmoraMesh::UnlinkSubMesh(const TComponent *component) {
    if (!component || FMeshSet.erase(component) == 0)
        return;
    // The latest joined leave first most often (a parent frees its children from the last): searched from
    // the end.
    for (auto it = FMeshes.rbegin(); it != FMeshes.rend(); ++it)
        if (static_cast<const TComponent *>(*it) == component) {
            // The base of a reverse iterator points one element further on, so stepping once first
            // makes it point at the element found.
            FMeshes.erase(std::next(it).base());
            return;
        }
}

void TVelmoraMesh::UnlinkSubMeshes() noexcept {
    FMeshes.clear();
    FMeshSet.clear();
}

void TVelmoraMesh::AddToParentMesh() {
    // Nothing happens without a parent or when the parent is no mesh; the link exists between
    // meshes only.
    if (auto *parent = dynamic_cast<TVelmoraMesh *>(Parent()))
        parent->LinkSubMesh(this);
}

void TVelmoraMesh::RemoveFromParentMesh() {
    if (auto *parent = dynamic_cast<TVelmoraMesh *>(Parent()))
        parent->UnlinkSubMesh(this);
}

// The common frame of the three child hooks: the platform's step first, so that parent and child
// lists are up to date, then the sub-mesh list. A failure is raised again with the hook's own
// text.
void TVelmoraMesh::ChildrenChanged(const char *format, const std::function<void()> &platformStep,
                                   TFmxObject *object, bool added) {
    try {
        platformStep();
        // Outside a viewport there is nothing to show, so positions are not recomputed there.
        if (TFmxObjectHelper::GetParentViewport(*this)) {
            RecalcAbsolute();
            Repaint();
        }
        if (added) {
            // This mesh makes sure of its own place in its parent as well; a repeated link has no
            // effect.
            AddToParentMesh();
            // A mesh that becomes a child takes part in this mesh's recursive operations.
            if (auto *mesh = dynamic_cast<TVelmoraMesh *>(object); mesh && mesh->Parent() == this)
                mesh->AddToParentMesh();
        } else {
            // The child that leaves must not stay behind in the sub-mesh list.
            // It may be half destroyed: compared by identity only.
            UnlinkSubMesh(object);
        }
    } catch (const std::exception &e) {
        throw sys::Exception(sys::Format(format, e.what()));
    }
}

void TVelmoraMesh::DoAddObject(TFmxObject *object) {
    ChildrenChanged(
        meshtexts::SDoAddObject, [&] { TVelmoraControl::DoAddObject(object); }, object, true);
}

void TVelmoraMesh::DoInsertObject(int index, TFmxObject *object) {
    ChildrenChanged(
        meshtexts::SDoInsertObject, [&] { TVelmoraControl::DoInsertObject(index, object); }, object, true);
}

void TVelmoraMesh::DoRemoveObject(TFmxObject *object) {
    ChildrenChanged(
        meshtexts::SDoRemoveObject, [&] { TVelmoraControl::DoRemoveObject(object); }, object, false);
}

void TVelmoraMesh::Notification(TComponent *component, TOperation operation) {
    TVelmoraControl::Notification(component, operation);
    // Only a removal matters here: each borrowed pointer to the component is dropped before it is
    // gone.
    if (operation != opRemove)
        return;
    if (component == FModel)
        FModel = nullptr;
    if (component == FMaterialSource)
        FMaterialSource = nullptr;
    // The component may be half destroyed: compared by identity only.
    UnlinkSubMesh(component);
}

void TVelmoraMesh::MoveMeshDataToStaticBuffer() {
    auto *def = dynamic_cast<TMeshDef *>(FDef);
    if (!def)
        return;
    // Switched off while the buffers are handed over, and on again on both ways out, whether the
    // move succeeds or raises.
    def->SetIsStatic(false);
    try {
        FData->BoundingBoxNeedsUpdate();
        // The box is computed before the move, since it cannot be taken from emptied buffers
        // afterwards.
        FData->GetBoundingBox();
        DoUpdateParentRenderList(Parent());
        // The data is emptied next: its buffers are handed over rather than copied.
        def->MoveFromMeshData(*FData);
        FData->VertexBuffer().SetLength(0);
        FData->IndexBuffer().SetLength(0);
    } catch (...) {
        def->SetIsStatic(true);
        throw;
    }
    def->SetIsStatic(true);
}

void TVelmoraMesh::Loaded() {
    TVelmoraControl::Loaded();
    // When a form is loaded the parent is known by now at the latest, so a link missed earlier is
    // made here.
    AddToParentMesh();
}

void TVelmoraMesh::DuplicateFields(TComponent *source, TVelmoraDuplicator *duplicator) {
    // Taken before the base class copies the fields, which may put the original's definition into
    // FDef.
    TCustomDef *own = FDef;
    TVelmoraControl::DuplicateFields(source, duplicator);
    auto *original = dynamic_cast<TVelmoraMesh *>(source);
    if (!original)
        return;
    FInstances = original->FInstances;
    FReferencedName = original->FReferencedName;
    // A definition without a model has a single owner, so the copy must not share it: both
    // controls would free it. The copy keeps the definition it had, else takes the counterpart in
    // its parent's copied tree, else makes its own.
    if (BelongsToNoModel(original->FDef)) {
        if (own) {
            FDef = own;
        } else if (TMeshDef *counterpart = CopiedSubDefinition(*original, duplicator)) {
            // The copied parent's definition tree holds this one's copy already; it goes with that tree.
            FDef = counterpart;
        } else {
            // Copied without an owner, so OwnsDefinition makes this control the one that frees it.
            FDef = CopyDefinition(*static_cast<TMeshDef *>(original->FDef), nullptr).release();
        }
    } else if (own && own != FDef && OwnsDefinition(own)) {
        delete own;
    }
    // A copy sharing a model's definition holds it as the original does, and may outlive the original.
    FDefHold.Reset(FDef);
}

std::unique_ptr<TMeshDef> TVelmoraMesh::CopyDefinition(const TMeshDef &original, TMeshDef *owner) {
    // The class is kept, because a vertex group definition makes LoadFromDefinition create a
    // control of another class.
    std::unique_ptr<TMeshDef> copy = dynamic_cast<const TVertexGroupDef *>(&original)
                                         ? std::make_unique<TVertexGroupDef>(owner)
                                         : std::make_unique<TMeshDef>(owner);
    copy->SetId(original.Id());
    copy->SetTransform(original.Transform());
    copy->SetVertexFormat(original.VertexFormat());
    copy->SetIndexFormat(original.IndexFormat());
    copy->SetFaceOrientation(original.FaceOrientation());
    // The sources the definition holds itself (a vertex group's vertices are its parent's).
    if (const TVertexBuffer *vertices = original.TCustomMeshDef::GetVertexSource())
        copy->SetVertices(vertices);
    if (const TIndexBuffer *indices = original.TCustomMeshDef::GetIndexSource())
        copy->SetIndices(indices);
    if (original.VertexIndexMap())
        copy->AddVertexIndexMap(*original.VertexIndexMap());
    if (const TMaterialRefDef *material = original.Material()) {
        auto reference = std::make_unique<TMaterialRefDef>();
        reference->SetId(material->Id());
        // The material definition itself is shared, not copied; only the reference to it is new.
        reference->SetReference(material->Reference());
        copy->SetMaterial(std::move(reference));
    }
    if (const TMeshDef::TMeshList *subs = original.Meshes()) {
        // The list exists from the first sub-mesh on, and it is written even when emptied again.
        for (const auto &sub : *subs)
            copy->AddMesh(CopyDefinition(*sub, copy.get()));
        if (subs->empty()) {
            // The list comes into being with the first sub-mesh added, so one is added and taken
            // out again to leave an empty list instead of none.
            auto placeholder = std::make_unique<TMeshDef>(copy.get());
            TMeshDef *added = copy->AddMesh(std::move(placeholder));
            copy->RemoveMesh(added);
        }
    }
    // This definition alone: a sub-mesh takes its own state.
    if (original.IsStatic())
        copy->TCustomMeshDef::SetIsStatic(true);
    return copy;
}

// Finds the copy of a sub-definition by its position: CopyDefinition keeps the order, so entry i
// of the parent's list corresponds to entry i of the copied list. Null makes the caller copy the
// definition itself.
TMeshDef *TVelmoraMesh::CopiedSubDefinition(const TVelmoraMesh &original, TVelmoraDuplicator *duplicator) {
    auto *def = dynamic_cast<const TMeshDef *>(original.FDef);
    auto *parentDef = def ? dynamic_cast<const TMeshDef *>(def->Owner()) : nullptr;
    auto *parent = dynamic_cast<TVelmoraMesh *>(original.Parent());
    // The position means something only if the parent control shows the very definition that lists
    // this one.
    if (!duplicator || !parentDef || !parentDef->Meshes() || !parent || parent->FDef != parentDef)
        return nullptr;
    auto *parentCopy = dynamic_cast<TVelmoraMesh *>(duplicator->GetDuplicate(parent));
    auto *copiedParentDef = parentCopy ? dynamic_cast<TMeshDef *>(parentCopy->FDef) : nullptr;
    // If the copied parent shares the original's definition there is no second tree to look in.
    if (!copiedParentDef || copiedParentDef == parentDef || !copiedParentDef->Meshes())
        return nullptr;
    const TMeshDef::TMeshList &originals = *parentDef->Meshes(), &copies = *copiedParentDef->Meshes();
    for (size_t i = 0; i < originals.size() && i < copies.size(); ++i)
        if (originals[i].get() == def)
            return copies[i].get();
    return nullptr;
}

void TVelmoraMesh::DoDuplicate(TComponent *source, TVelmoraDuplicator *duplicator) {
    TVelmoraControl::DoDuplicate(source, duplicator);
    TVelmoraMesh *parentMesh = nullptr;
    if (Parent())
        parentMesh = dynamic_cast<TVelmoraMesh *>(Parent()); // a parent of another class takes no sub-mesh
    else
        parentMesh = dynamic_cast<TVelmoraMesh *>(Owner());
    if (parentMesh)
        parentMesh->LinkSubMesh(this);
    // The vertices and triangles come from the original's mesh data and not from the definition,
    // so a changed geometry is copied as it stands.
    if (auto *original = dynamic_cast<TVelmoraMesh *>(source))
        FData->Assign(*original->GetMeshData());
}

const fmx::TEnumInfo &MeshWrapModeInfo() {
    static const fmx::TEnumInfo info{"TMeshWrapMode", {"Original", "Fit", "Stretch", "Resize"}};
    return info;
}

void TVelmoraMesh::PublishProperties(fmx::TPropertyPublisher<TVelmoraMesh> &p) {
    using M = TVelmoraMesh;
    p.Enumeration("WrapMode", MeshWrapModeInfo(), &M::WrapMode, &M::SetWrapMode).SetDefault("Original");
    p.Class<fmx::TMaterialSource>("MaterialSource", &M::GetMaterialSource, &M::SetMaterialSource);
    // An empty array, as a mesh with emptied buffers writes it, is ignored by SetCoordinates when
    // read back.
    p.DynArray<fmx::TPoint3D>("Coordinates", "TArray<TPoint3D>", &M::GetCoordinates, &M::SetCoordinates);
}

} // namespace velmora
