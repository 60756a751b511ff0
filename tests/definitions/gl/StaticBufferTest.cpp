// The static GPU buffer of a mesh definition on real GL: built at once on the main thread, handed over from
// another thread through the main-thread queue, rebuilt for a copy target, and released when switched off.
#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/sys/Threads.h"
#include "ReadBack.h"
#include "support/GLTest.h"

#include <gtest/gtest.h>

#include <cstring>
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
    source.GetVertexSource()->SetLength(3);
    source.ApplyToMeshDef(target, {TCopyVertexOption::ExchangeYZ});
    ASSERT_NE(target.BufferObject(), nullptr);
    EXPECT_LT(target.BufferObject()->GetComponent(TMeshBufferComponent::All)->Size(), before);
    ExpectHoldsSources(target);
}

} // namespace
} // namespace velmora
