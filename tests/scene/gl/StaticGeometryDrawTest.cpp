// A static mesh definition drawn by the mesh control after whatever happened to its sources, or to the GL
// context, before its first draw: the picture is the geometry as it was when the definition became static
// until a refresh or rebuild, whether the draw reads a welded copy (a fine grid) or the whole buffers (a
// single quad, a line). Checked by reading pixels back.
#include "SceneDrawingTest.h"
#include "support/MaterialPassController.h"

#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/scene/Velmora.Mesh.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/Material.h"
#include "platform/sys/Exceptions.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

constexpr fmx::TAlphaColor kRed = 0xFFFF0000;
// Every change moves the geometry this far to the right, in clip space.
constexpr float kShift = 0.5f;

struct TPixel {
    int X, Y;
};

// A shape in clip space (no camera draws it as it is), with a pixel covered before the shift only, one
// covered after it only, and one never covered. The 32-pixel frame puts clip x at pixel 16 * (x + 1).
struct TShape {
    const char *Name;
    // The grid's quads each have four vertices of their own: 16 x 16 quads make 1024 vertices that merge
    // into 289 corners, which a draw welds; a single quad or a line is drawn from the whole buffers.
    int Quads; // 0: a vertical line
    TPixel Before, After, Never;
};

const TShape kShapes[] = {
    // The square [-0.5, 0.5]^2 covers pixels 8 to 23; shifted, 16 to 31.
    {"one quad", 1, {10, 16}, {28, 16}, {3, 16}},
    {"a grid of quads", 16, {10, 16}, {28, 16}, {3, 16}},
    // The line x = 0.03 runs down pixel column 16; shifted, column 24.
    {"a line", 0, {16, 10}, {24, 10}, {8, 10}},
};

void Build(TMeshDef &def, const TShape &shape) {
    std::vector<fmx::TPoint3D> points;
    std::vector<uint32_t> indices;
    if (shape.Quads == 0) {
        points = {{0.03f, -0.9f, 0}, {0.03f, 0.9f, 0}};
        indices = {0, 1};
    } else {
        const int n = shape.Quads;
        const auto at = [n](int k) { return -0.5f + static_cast<float>(k) / static_cast<float>(n); };
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const auto first = static_cast<uint32_t>(points.size());
                points.insert(points.end(),
                              {{at(i), at(j), 0}, {at(i + 1), at(j), 0}, {at(i + 1), at(j + 1), 0},
                               {at(i), at(j + 1), 0}});
                for (const uint32_t corner : {0u, 1u, 2u, 0u, 2u, 3u})
                    indices.push_back(first + corner);
            }
    }
    SetGeometry(def, points, indices);
}

void ShiftInPlace(TMeshDef &def) {
    fmx::TVertexBuffer &vertices = *def.GetVertexSource();
    for (int i = 0; i < vertices.Length(); ++i)
        vertices.SetVertices(i, vertices.Vertices(i) + fmx::TPoint3D(kShift, 0, 0));
}

// A definition of the shape, static, its buffers built (the main thread runs the build at once).
void MakeStatic(TMeshDef &def, const TShape &shape) {
    Build(def, shape);
    def.SetIsStatic(true);
    ASSERT_NE(def.BufferObject(), nullptr);
    if (shape.Quads == 0)
        def.BufferObject()->SetKind(fmx::TPrimitivesKind::Lines);
}

class StaticGeometryDrawTest : public SceneDrawingTest {
protected:
    // The control draws the definition of a model, which keeps it (one of no model would go with the control).
    std::unique_ptr<fmx::TBitmap> Draw(TMeshDef &def) {
        auto *mesh = new TVelmoraMesh(&FOwner);
        mesh->LoadFromDefinition(&def);
        mesh->SetMaterialSource(FColour);
        auto frame = Render(*mesh);
        mesh->Free();
        return frame;
    }

public:
    // A new context in place of the one the test began with, as after a reset the offscreen target goes
    // with it.
    void ResetContext() {
        FOffscreen.reset();
        TCustomContextWindows::ResetSharedContext();
        FOffscreen = std::make_unique<TOffscreenContext>(kSize);
        GL = FOffscreen->GL;
    }

protected:
    static void ExpectPicture(const fmx::TBitmap &frame, const TShape &shape, bool shifted,
                              const std::string &name, fmx::TAlphaColor colour = kRed) {
        const TPixel covered = shifted ? shape.After : shape.Before, free = shifted ? shape.Before : shape.After;
        EXPECT_EQ(frame.Pixel(covered.X, covered.Y), colour) << name;
        EXPECT_EQ(frame.Pixel(free.X, free.Y), kClear) << name;
        EXPECT_EQ(frame.Pixel(shape.Never.X, shape.Never.Y), kClear) << name;
    }
};

TEST_F(StaticGeometryDrawTest, FirstDrawShowsTheGeometryAsItWasMadeStatic) {
    fmx::LogCapture quiet; // the definitions name no material
    const struct {
        const char *Name;
        void (*Change)(StaticGeometryDrawTest &test, TMeshDef &def);
        bool Shifted;
    } changes[] = {
        {"as built", [](StaticGeometryDrawTest &, TMeshDef &) {}, false},
        {"edited in place", [](StaticGeometryDrawTest &, TMeshDef &def) { ShiftInPlace(def); }, false},
        {"edited in place and refreshed",
         [](StaticGeometryDrawTest &, TMeshDef &def) {
             ShiftInPlace(def);
             def.RefreshMeshBuffer(false);
         },
         true},
        {"replaced",
         [](StaticGeometryDrawTest &, TMeshDef &def) {
             fmx::TVertexBuffer copy(def.GetVertexSource()->Format(), 0);
             copy.Assign(*def.GetVertexSource());
             def.SetVertices(&copy);
             ShiftInPlace(def);
         },
         false},
        {"replaced and rebuilt",
         [](StaticGeometryDrawTest &, TMeshDef &def) {
             const fmx::TPrimitivesKind kind = def.BufferObject()->Kind();
             fmx::TVertexBuffer copy(def.GetVertexSource()->Format(), 0);
             copy.Assign(*def.GetVertexSource());
             def.SetVertices(&copy);
             ShiftInPlace(def);
             def.UpdateMeshBuffer();
             ASSERT_NE(def.BufferObject(), nullptr);
             ASSERT_EQ(def.BufferObject()->Kind(), kind);
         },
         true},
        {"released", [](StaticGeometryDrawTest &, TMeshDef &def) { def.AddVertices({}, 0, 0); }, false},
        {"context reset", [](StaticGeometryDrawTest &test, TMeshDef &) { test.ResetContext(); }, false},
    };
    for (const TShape &shape : kShapes)
        for (const auto &change : changes) {
            const std::string name = std::string(shape.Name) + ", " + change.Name;
            TModelDef model;
            TMeshDef *def = model.AddMesh(std::make_unique<TMeshDef>(&model));
            MakeStatic(*def, shape);
            change.Change(*this, *def);
            if (HasFatalFailure())
                return;
            ExpectPicture(*Draw(*def), shape, change.Shifted, name);
            // A draw that welds never needs the whole vertex buffer on GL.
            const TBufferObject *whole = def->BufferObject()->GetComponent(TMeshBufferComponent::All);
            EXPECT_EQ(whole->PendingBytes() != nullptr, shape.Quads > 1) << name;
            // A second draw shows the same.
            ExpectPicture(*Draw(*def), shape, change.Shifted, name + ", drawn again");
        }
}

// An intermediate render pass draws every mesh once more with its own material: over a static mesh whose
// sources were edited after it became static it draws the static geometry the first draw showed, not the
// edited sources; the green pass lands over the red first draw.
TEST_F(StaticGeometryDrawTest, AnIntermediatePassDrawsTheStaticGeometryTheFirstDrawShowed) {
    fmx::LogCapture quiet; // the definitions name no material
    constexpr fmx::TAlphaColor green = 0xFF00FF00;
    auto *second = new fmx::TColorMaterialSource(&FOwner);
    second->SetColor(green);
    TMaterialController controller(second);
    TRenderPass pass(GL, &controller);
    GL->AddIntermediatePass(&pass);
    for (const TShape &shape : kShapes) {
        TModelDef model;
        TMeshDef *def = model.AddMesh(std::make_unique<TMeshDef>(&model));
        MakeStatic(*def, shape);
        if (HasFatalFailure())
            return;
        ShiftInPlace(*def);
        ExpectPicture(*Draw(*def), shape, false, shape.Name, green);
    }
}

// An object sharing a definition's buffers draws them after the definition is gone, also when they had not
// reached GL before it went.
TEST_F(StaticGeometryDrawTest, SharedBuffersDrawAfterTheDefinitionWent) {
    for (const TShape &shape : kShapes) {
        auto def = std::make_unique<TMeshDef>();
        MakeStatic(*def, shape);
        if (HasFatalFailure())
            return;
        TMeshBufferObject shared;
        shared.AssignBufferObject(*def->BufferObject());
        ShiftInPlace(*def);
        def.reset();
        const fmx::TVertexBuffer layout(TCustomMeshDef::DefaultVertexFormat, 0);
        const fmx::TIndexBuffer indices(0, fmx::TIndexFormat::UInt32);
        const auto frame = FOffscreen->Frame(kClear, [&] {
            GL->DrawTriangles({.Cache = &shared}, layout, indices, FColour->Material(), 1.0f);
        });
        ExpectPicture(*frame, shape, false, shape.Name);
    }
}

// A material that cannot be applied, as one whose program fails: the mesh's draw fails before the context
// reaches its buffers.
class TUnusableMaterialSource : public fmx::TMaterialSource {
public:
    using fmx::TMaterialSource::TMaterialSource;

protected:
    class TUnusable : public fmx::TMaterial {
        void DoApply(fmx::TContext3D &) override { throw sys::Exception("no program"); }
    };
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override { return std::make_unique<TUnusable>(); }
};

// A mesh whose draw failed leaves nothing of its static geometry to the next draw on the context, which
// shows its own geometry only, also after the failed mesh's buffer object went.
TEST_F(StaticGeometryDrawTest, AFailedDrawLeavesItsGeometryToNoLaterDraw) {
    fmx::LogCapture quiet;
    const TShape &quad = kShapes[0];
    for (const bool bufferGone : {false, true}) {
        const std::string name = bufferGone ? "buffer object replaced" : "buffer object kept";
        TModelDef model;
        TMeshDef *def = model.AddMesh(std::make_unique<TMeshDef>(&model));
        MakeStatic(*def, quad);
        if (HasFatalFailure())
            return;
        auto *mesh = new TVelmoraMesh(&FOwner);
        mesh->LoadFromDefinition(def);
        mesh->SetMaterialSource(new TUnusableMaterialSource(&FOwner));
        EXPECT_THROW(Render(*mesh), sys::Exception) << name;
        mesh->Free();
        if (bufferGone)
            def->UpdateMeshBuffer();
        // The next draw: the quad slid right by kShift, from the CPU.
        fmx::TVertexBuffer vertices(TCustomMeshDef::DefaultVertexFormat, 4);
        const fmx::TPoint3D corners[4] = {{0, -0.5f, 0}, {1, -0.5f, 0}, {1, 0.5f, 0}, {0, 0.5f, 0}};
        for (int i = 0; i < 4; ++i)
            vertices.SetVertices(i, corners[i]);
        fmx::TIndexBuffer indices(6, fmx::TIndexFormat::UInt32);
        const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i)
            indices.SetIndices(i, order[i]);
        const auto frame = FOffscreen->Frame(kClear, [&] {
            GL->SetMatrix(fmx::TMatrix3D::Identity);
            GL->SetContextState(fmx::TContextState::csAllFace);
            GL->DrawTriangles(vertices, indices, FColour->Material(), 1.0f);
        });
        ExpectPicture(*frame, quad, true, name);
    }
}

} // namespace
} // namespace velmora::test
