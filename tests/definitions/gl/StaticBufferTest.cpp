// The static GPU buffer of a mesh definition on real GL: built at once on the main thread, handed over from
// another thread through the main-thread queue, rebuilt for a copy target, released when switched off, and
// holding the sources as they were when it was built until a refresh, whatever becomes of them meanwhile.
#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/sys/Threads.h"
#include "ReadBack.h"
#include "support/GLTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using testing::ReadBack;

class StaticBuffer : public test::GLTest {
protected:
    // A quad of two triangles with distinct bytes in every vertex.
    static void Fill(TMeshDef &def) {
        def.AddPolygon(std::vector<fmx::TPoint3D>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
        fmx::TVertexBuffer &v = *def.GetVertexSource();
        for (int i = 0; i < v.Length(); ++i)
            v.SetTexCoord0(i, {static_cast<float>(i), 0.5f});
    }

    static void ExpectHoldsSources(TMeshDef &def) {
        TMeshBufferObject *buffer = def.BufferObject();
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->StaticBuffer(), buffer);
        EXPECT_EQ(buffer->Kind(), fmx::TPrimitivesKind::Triangles);
        const fmx::TVertexBuffer &v = *def.GetVertexSource();
        const fmx::TIndexBuffer &ix = *def.GetIndexSource();
        EXPECT_EQ(ReadBack(*buffer, TMeshBufferComponent::All),
                  std::vector<uint8_t>(v.Buffer(), v.Buffer() + v.Size()));
        EXPECT_EQ(ReadBack(*buffer, TMeshBufferComponent::Indices),
                  std::vector<uint8_t>(ix.Buffer(), ix.Buffer() + ix.Size()));
    }
};

TEST_F(StaticBuffer, BuiltAtOnceOnTheMainThread) {
    TMeshDef def;
    Fill(def);
    def.SetIsStatic(true);
    EXPECT_TRUE(def.IsStatic());
    ExpectHoldsSources(def);
    TMeshBufferObject *built = def.BufferObject();
    def.SetIsStatic(true);
    EXPECT_EQ(def.BufferObject(), built) << "a second switch changes nothing";

    // A refresh pushes changed sources into the same object.
    def.GetVertexSource()->SetVertices(0, {7, 7, 7});
    def.RefreshMeshBuffer(false);
    EXPECT_EQ(def.BufferObject(), built);
    ExpectHoldsSources(def);

    def.SetIsStatic(false);
    EXPECT_FALSE(def.IsStatic());
    EXPECT_EQ(def.BufferObject(), nullptr);
    EXPECT_EQ(def.GetVertexSource()->Length(), 6) << "the sources stay";
}

TEST_F(StaticBuffer, HandedOverFromAnotherThread) {
    TMeshDef parent;
    Fill(parent);
    auto *sub = parent.AddMesh(std::make_unique<TMeshDef>(&parent));
    Fill(*sub);
    std::thread worker([&] { parent.SetIsStatic(true); });
    worker.join();
    EXPECT_TRUE(parent.IsStatic());
    EXPECT_TRUE(sub->IsStatic());
    EXPECT_EQ(parent.BufferObject(), nullptr) << "nothing runs before the main thread takes its queue";
    EXPECT_EQ(sub->BufferObject(), nullptr);

    while (sys::CheckSynchronize(0)) {
    }
    ExpectHoldsSources(parent);
    ExpectHoldsSources(*sub);
}

TEST_F(StaticBuffer, CopyTargetRebuilds) {
    TMeshDef source, target;
    Fill(source);
    Fill(target);
    target.SetIsStatic(true);
    const int64_t before = target.BufferObject()->GetComponent(TMeshBufferComponent::All)->Size();
    // The first triangle alone: indices past the vertices left are refused before they reach GL.
    source.GetVertexSource()->SetLength(3);
    source.GetIndexSource()->SetLength(3);
    source.ApplyToMeshDef(target, {TCopyVertexOption::ExchangeYZ});
    ASSERT_NE(target.BufferObject(), nullptr);
    EXPECT_LT(target.BufferObject()->GetComponent(TMeshBufferComponent::All)->Size(), before);
    ExpectHoldsSources(target);
}

// What GL holds after Fill's quad was built, from its geometry: the corners (0,0) (1,0) (1,1) (0,1) as the
// triangles 0 1 2 and 0 2 3, three vertices each, vertex k with the coordinate (k, 0.5), indexed 0 to 5 in
// 32 bits. The default vertex is 72 bytes with the position first and coordinate 0 at byte 24.
void ExpectHoldsTheFilledQuad(TMeshBufferObject &buffer, const std::string &name) {
    const std::vector<uint8_t> vertices = ReadBack(buffer, TMeshBufferComponent::All),
                               indices = ReadBack(buffer, TMeshBufferComponent::Indices);
    ASSERT_EQ(vertices.size(), 6u * 72) << name;
    ASSERT_EQ(indices.size(), 6u * 4) << name;
    const float corners[6][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 0}, {1, 1}, {0, 1}};
    for (size_t k = 0; k < 6; ++k) {
        float position[3], coordinate[2];
        uint32_t index;
        std::memcpy(position, vertices.data() + 72 * k, sizeof(position));
        std::memcpy(coordinate, vertices.data() + 72 * k + 24, sizeof(coordinate));
        std::memcpy(&index, indices.data() + 4 * k, 4);
        EXPECT_EQ(position[0], corners[k][0]) << name << ", vertex " << k;
        EXPECT_EQ(position[1], corners[k][1]) << name << ", vertex " << k;
        EXPECT_EQ(position[2], 0.0f) << name << ", vertex " << k;
        EXPECT_EQ(coordinate[0], static_cast<float>(k)) << name << ", vertex " << k;
        EXPECT_EQ(coordinate[1], 0.5f) << name << ", vertex " << k;
        EXPECT_EQ(index, k) << name;
    }
}

// The buffers are filled on GL when something first needs them there; until then nothing that happens to
// the sources may reach them: they hold the sources as they were when the definition became static. A
// refresh or rebuild afterwards takes the sources as they are then.
TEST_F(StaticBuffer, HoldsTheSourcesAsBuiltWhateverBecomesOfThemBeforeTheFirstUse) {
    const struct {
        const char *Name;
        void (*Change)(std::unique_ptr<TMeshDef> &def);
        // Brings the buffers up to the sources, when they are still there.
        void (*Then)(TMeshDef &def);
    } rows[] = {
        {"edited in place",
         [](std::unique_ptr<TMeshDef> &def) {
             def->GetVertexSource()->SetVertices(0, {7, 7, 7});
             def->GetVertexSource()->SetTexCoord0(5, {-1, -1});
             def->GetIndexSource()->SetIndices(0, 4);
         },
         [](TMeshDef &def) { def.RefreshMeshBuffer(false); }},
        {"grown in place",
         [](std::unique_ptr<TMeshDef> &def) {
             def->AddPolygon(std::vector<fmx::TPoint3D>{{2, 2, 0}, {3, 2, 0}, {3, 3, 0}});
         },
         [](TMeshDef &def) { def.RefreshMeshBuffer(false); }},
        {"replaced",
         [](std::unique_ptr<TMeshDef> &def) {
             fmx::TVertexBuffer other(TCustomMeshDef::DefaultVertexFormat, 3);
             other.SetVertices(1, {5, 5, 5});
             def->SetVertices(&other);
             fmx::TIndexBuffer indices(3, fmx::TIndexFormat::UInt32);
             indices.SetIndices(2, 1);
             def->TakeIndices(std::move(indices));
         },
         [](TMeshDef &def) { def.UpdateMeshBuffer(); }},
        {"replaced from mesh data",
         [](std::unique_ptr<TMeshDef> &def) {
             fmx::TMeshData data;
             data.VertexBuffer().SetLength(3);
             data.VertexBuffer().SetVertices(2, {4, 4, 4});
             data.IndexBuffer().SetLength(3);
             data.IndexBuffer().SetIndices(0, 2);
             def->ApplyFromMeshData(data);
         },
         [](TMeshDef &def) { def.RefreshMeshBuffer(false); }},
        {"released", [](std::unique_ptr<TMeshDef> &def) { def->AddVertices({}, 0, 0); }, nullptr},
    };
    for (const auto &row : rows) {
        auto def = std::make_unique<TMeshDef>();
        Fill(*def);
        def->SetIsStatic(true);
        TMeshBufferObject *built = def->BufferObject();
        ASSERT_NE(built, nullptr);
        row.Change(def);
        ASSERT_EQ(def->BufferObject(), built) << row.Name;
        ExpectHoldsTheFilledQuad(*built, row.Name);
        if (row.Then) {
            row.Then(*def);
            ExpectHoldsSources(*def);
        }
    }

    // The definition may go before the first use; an object sharing its buffers holds what they held.
    auto def = std::make_unique<TMeshDef>();
    Fill(*def);
    def->SetIsStatic(true);
    TMeshBufferObject copy;
    copy.AssignBufferObject(*def->BufferObject());
    def->GetVertexSource()->SetVertices(1, {8, 8, 8});
    def.reset();
    ExpectHoldsTheFilledQuad(copy, "shared after the definition went");
}

} // namespace
} // namespace velmora
