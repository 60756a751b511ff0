// The mesh definition store without GL: defaults, sources and formats, adding vertices and indices with
// their range checks, the cached bounding box, transformations, names, material references, linking, and
// the static switch where it builds nothing (or where its pending step is dropped).
#include "lib/definitions/Velmora.DefTypes.h"

#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "platform/sys/Threads.h"

#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace velmora {
namespace {

using F = fmx::TVertexFormat;
using fmx::TPoint3D;

// Builds a vertex that fills every vector with its own unit axis, so a normal, binormal or tangent
// stored in another's slot shows up in a comparison. The two counts decide how many coordinate
// sets and colours it carries, which is what the definition derives its format from.
TVertexData Vertex(TPoint3D position, int texSets = 1, int colors = 1) {
    TVertexData v;
    v.Position = position;
    v.Normal = {0, 0, 1};
    v.Binormal = {0, 1, 0};
    v.Tangent = {1, 0, 0};
    // The first coordinate names the set: set 0 gets 0.1 and set 1 gets 0.2, so a value read from
    // the wrong set differs.
    for (int i = 0; i < texSets; ++i)
        v.TexCoords.push_back({0.1f * static_cast<float>(i + 1), 0.5f});
    // 0.5 and 0.25 are not whole steps of 1/255, so the rounding to 8 bits per channel stays
    // visible to the tests that read them back.
    for (int i = 0; i < colors; ++i)
        v.Colors.push_back({0.5f, 0.25f, 1, 1});
    return v;
}

// Three vertices and one triangle, in the definition's formats.
void FillTriangle(TCustomMeshDef &def) {
    // The vertices go in first, so the indices are checked against these three as they are added.
    // The corners span 0 to 1 in x and 0 to 2 in y, at z = 0.
    def.AddVertices({Vertex({0, 0, 0}), Vertex({1, 0, 0}), Vertex({0, 2, 0})}, 0, 3);
    def.AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
}

TEST(MeshStore, Defaults) {
    TMeshDef def;
    // Six bits are set in the mask (0, 1, 6, 10, 14 and 15), one for each component of the default
    // format.
    EXPECT_EQ(def.VertexFormat().Mask(), 0xC443u);
    EXPECT_EQ(def.VertexFormat(), TCustomMeshDef::DefaultVertexFormat);
    EXPECT_EQ(def.IndexFormat(), fmx::TIndexFormat::UInt32);
    EXPECT_EQ(def.FaceOrientation(), TFaceOrientation::FrontFace);
    EXPECT_FALSE(def.IsStatic());
    EXPECT_EQ(def.BufferObject(), nullptr);
    // The map exists from the start and is merely empty, whereas both sources are null until
    // something creates them.
    ASSERT_NE(def.VertexIndexMap(), nullptr);
    EXPECT_EQ(def.VertexIndexMap()->Count(), 0);
    EXPECT_EQ(def.GetVertexSource(), nullptr);
    EXPECT_EQ(def.GetIndexSource(), nullptr);
    EXPECT_EQ(def.Material(), nullptr);
    EXPECT_EQ(def.GetBoundingBox(), fmx::TBoundingBox()) << "no vertices: the all-zero box";
}

TEST(MeshStore, SourcesAndFormats) {
    TMeshDef def;
    def.CreateVertexSource({F::Vertex, F::TexCoord0});
    EXPECT_EQ(def.VertexFormat(), fmx::TVertexFormats({F::Vertex, F::TexCoord0}));
    EXPECT_EQ(def.GetVertexSource()->Length(), 0);
    def.CreateIndexSource(fmx::TIndexFormat::UInt16);
    EXPECT_EQ(def.IndexFormat(), fmx::TIndexFormat::UInt16);

    // Deep copies in the given buffers' own formats; the definition's formats stay.
    fmx::TVertexBuffer vertices({F::Vertex, F::Normal}, 2);
    vertices.SetVertices(1, {1, 2, 3});
    fmx::TIndexBuffer indices(1, fmx::TIndexFormat::UInt32);
    def.SetVertices(&vertices);
    def.SetIndices(&indices);
    // Changed after the copy was taken: a definition that kept the pointer would now return (9, 9,
    // 9).
    vertices.SetVertices(1, {9, 9, 9});
    EXPECT_EQ(def.GetVertexSource()->Vertices(1), TPoint3D(1, 2, 3));
    EXPECT_EQ(def.GetVertexSource()->Format(), vertices.Format());
    EXPECT_EQ(def.VertexFormat(), fmx::TVertexFormats({F::Vertex, F::TexCoord0}));
    EXPECT_EQ(def.GetIndexSource()->Format(), fmx::TIndexFormat::UInt32);
    EXPECT_EQ(def.IndexFormat(), fmx::TIndexFormat::UInt16);
    // Null does not remove the source. It leaves an empty one in the definition's own format, not
    // in that of the buffer it replaces.
    def.SetVertices(nullptr);
    EXPECT_EQ(def.GetVertexSource()->Format(), def.VertexFormat());
    EXPECT_EQ(def.GetVertexSource()->Length(), 0);
    EXPECT_TRUE(def.GetVertexPositions().empty());

    // Colours take the float slots. The last row asks for five coordinate sets and six colours,
    // but the format has four slots of each, so the surplus is ignored.
    const struct {
        int texSets, colors;
        fmx::TVertexFormats format;
    } rows[] = {
        {0, 0, {F::Vertex, F::Normal, F::BiNormal, F::Tangent}},
        {2, 1, {F::Vertex, F::Normal, F::ColorF0, F::TexCoord0, F::TexCoord1, F::BiNormal, F::Tangent}},
        {5,
         6,
         {F::Vertex, F::Normal, F::ColorF0, F::ColorF1, F::ColorF2, F::ColorF3, F::TexCoord0, F::TexCoord1,
          F::TexCoord2, F::TexCoord3, F::BiNormal, F::Tangent}},
    };
    // The rows share one definition, so each call must replace the format and not add to it: the
    // first row has to lose the TexCoord0 set earlier.
    for (const auto &row : rows) {
        const TVertexData v = Vertex({}, row.texSets, row.colors);
        def.SetVertexFormatByVertexData(&v);
        EXPECT_EQ(def.VertexFormat(), row.format) << row.texSets << " " << row.colors;
    }
    // Null leaves the format as it was, here that of the last row.
    def.SetVertexFormatByVertexData(nullptr);
    EXPECT_EQ(def.VertexFormat(), rows[2].format);
}

TEST(MeshStore, AddVertices) {
    TMeshDef def;
    // Vertex 0 lies before the range added below, so its (9, 9, 9) must not turn up in the source.
    std::vector<TVertexData> vertices = {Vertex({9, 9, 9}, 2, 1), Vertex({1, 2, 3}, 2, 1),
                                         Vertex({4, 5, 6}, 4, 3)};
    vertices[2].Colors[0] = {0, 1, 0, 0.5f};
    def.AddVertices(vertices, 1, 2);
    const fmx::TVertexBuffer &source = *def.GetVertexSource();
    // Two coordinate sets and one colour give this format; the last vertex's four sets and three
    // colours do not widen it.
    EXPECT_EQ(def.VertexFormat(), fmx::TVertexFormats({F::Vertex, F::Normal, F::ColorF0, F::TexCoord0,
                                                       F::TexCoord1, F::BiNormal, F::Tangent}));
    ASSERT_EQ(source.Length(), 2);
    EXPECT_EQ(def.GetVertexPositions(), (std::vector<TPoint3D>{{1, 2, 3}, {4, 5, 6}}));
    EXPECT_EQ(source.Normals(0), TPoint3D(0, 0, 1));
    EXPECT_EQ(source.BiNormals(0), TPoint3D(0, 1, 0));
    EXPECT_EQ(source.Tangents(1), TPoint3D(1, 0, 0));
    EXPECT_EQ(source.TexCoord(1, 0), fmx::TPointF(0.2f, 0.5f));
    // Through 8 bits per channel.
    EXPECT_EQ(source.ColorF(0, 0), fmx::TAlphaColorF(128 / 255.0f, 64 / 255.0f, 1, 1));
    // 0.5 * 255 = 127.5 comes back as 128 / 255. At vertex 0, 0.25 * 255 = 63.75 came back as 64 /
    // 255.
    EXPECT_EQ(source.ColorF(0, 1), fmx::TAlphaColorF(0, 1, 0, 128 / 255.0f));
    // The last vertex's extra coordinate sets and colours have no slot: they are dropped.
    EXPECT_EQ(source.TexCoord(1, 1), fmx::TPointF(0.2f, 0.5f));

    // Start 2 and count 2 would need four vertices where the list has three.
    EXPECT_THROW(def.AddVertices(vertices, 2, 2), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(def.AddVertices(vertices, -1, 1), sys::EArgumentOutOfRangeException);
    EXPECT_EQ(def.GetVertexSource()->Length(), 2) << "a refused range changes nothing";
    // An empty range is accepted and drops the source altogether, unlike SetVertices with null,
    // which leaves an empty one.
    def.AddVertices({}, 0, 0);
    EXPECT_EQ(def.GetVertexSource(), nullptr);
}

TEST(MeshStore, AddIndices) {
    TMeshDef def;
    def.SetIndexFormat(fmx::TIndexFormat::UInt16);
    // Start 1 and count 2 pick 0x12345 and 7. In 16 bits only the low half of the first remains,
    // 0x2345. There are no vertices yet, so neither index is checked against a vertex count.
    def.AddIndices(std::vector<uint32_t>{5, 0x12345, 7, 8}, 1, 2, 100);
    ASSERT_EQ(def.GetIndexSource()->Length(), 2);
    EXPECT_EQ(def.GetIndexSource()->Format(), fmx::TIndexFormat::UInt16);
    EXPECT_EQ(def.GetIndexSource()->Indices(0), 0x2345u) << "the width of the index format";
    EXPECT_EQ(def.GetIndexSource()->Indices(1), 7u) << "the flat form does not apply the offset";

    def.SetIndexFormat(fmx::TIndexFormat::UInt32);
    const std::vector<TTriangleIndex> triangles = {{1, 2, 3}, {10, 11, 12}, {12, 13, 14}};
    // In the triangle form, start and count are in triangles and the offset is subtracted: {10,
    // 11, 12} and {12, 13, 14} less 10 become 0 1 2 and 2 3 4.
    def.AddIndices(triangles, 1, 2, 10);
    ASSERT_EQ(def.GetIndexSource()->Length(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(def.GetIndexSource()->Indices(i), std::vector<uint32_t>({0, 1, 2, 2, 3, 4})[i]);

    // An index below the offset would wrap to a huge value; ranges past the array end are refused.
    EXPECT_THROW(def.AddIndices(triangles, 0, 2, 10), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(def.AddIndices(triangles, 2, 2, 0), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(def.AddIndices(std::vector<uint32_t>{1}, 0, 2, 0), sys::EArgumentOutOfRangeException);
    EXPECT_EQ(def.GetIndexSource()->Length(), 6) << "the old indices stay";
}

// An index past the vertices never reaches a draw: refused as it is set when there are vertices, else when the
// geometry is handed over (mesh data, the static buffer), with the index, its place and the vertex count.
TEST(MeshStore, IndicesPastTheVerticesAreRefusedBeforeAnyDraw) {
    // The message carries the mesh's id, so every case has to name its mesh "Tri" to match this
    // one text.
    const std::string past = "index 4000000 at 2 is past the 3 vertices of the mesh \"Tri\"";
    const auto triangle = [](TMeshDef &def) {
        def.SetId("Tri");
        def.AddVertices({Vertex({0, 0, 0}), Vertex({1, 0, 0}), Vertex({0, 2, 0})}, 0, 3);
    };
    const std::vector<uint32_t> bad = {0, 1, 4000000};
    struct TCase {
        const char *Name;
        std::function<void(TMeshDef &)> Run;
    };
    const TCase cases[] = {
        {"AddIndices after the vertices",
         [&](TMeshDef &def) {
             triangle(def);
             def.AddIndices(bad, 0, 3, 0);
         }},
        {"triangles after the vertices",
         [&](TMeshDef &def) {
             triangle(def);
             // The check sees the index after the offset is taken off: 5, 6, 4000005 less 5 is 0,
             // 1, 4000000, so the message names 4000000.
             def.AddIndices(std::vector<TTriangleIndex>{{5, 6, 4000005}}, 0, 1, 5);
         }},
        {"SetIndices after the vertices",
         [&](TMeshDef &def) {
             triangle(def);
             fmx::TIndexBuffer indices(3, fmx::TIndexFormat::UInt32);
             for (int i = 0; i < 3; ++i)
                 indices.SetIndices(i, bad[static_cast<size_t>(i)]);
             def.SetIndices(&indices);
         }},
        {"indices first, then mesh data",
         [&](TMeshDef &def) {
             // With no vertices to compare against, the bad index is accepted here, and adding the
             // vertices afterwards does not recheck it. Only the handover below refuses it.
             def.AddIndices(bad, 0, 3, 0);
             triangle(def);
             fmx::TMeshData data;
             def.ApplyToMeshData(&data);
         }},
        {"indices first, then the static buffer",
         [&](TMeshDef &def) {
             def.AddIndices(bad, 0, 3, 0);
             triangle(def);
             // The refusal must come before any state changes: the loop below also expects no
             // buffer object and a mesh that is still not static.
             def.SetIsStatic(true);
         }},
    };
    // Each case gets a fresh definition. If nothing is thrown the text stays empty and the
    // comparison fails, so a missing refusal is caught as well.
    for (const TCase &c : cases) {
        TMeshDef def;
        std::string error;
        try {
            c.Run(def);
        } catch (const sys::EArgumentOutOfRangeException &e) {
            error = e.Message();
        }
        EXPECT_EQ(error, past) << c.Name;
        EXPECT_EQ(def.BufferObject(), nullptr) << c.Name;
        EXPECT_FALSE(def.IsStatic()) << c.Name;
    }

    // A vertex group draws its parent's vertices.
    TMeshDef parent;
    triangle(parent);
    // The parent owns the group, and AddMesh hands back the object it was given, which makes the
    // static cast valid. The group has no vertices of its own.
    auto *group = static_cast<TVertexGroupDef *>(parent.AddMesh(std::make_unique<TVertexGroupDef>(&parent)));
    group->SetId("Tri");
    EXPECT_THROW(group->AddIndices(bad, 0, 3, 0), sys::EArgumentOutOfRangeException);
    group->AddIndices(std::vector<uint32_t>{2, 1, 0}, 0, 3, 0);
    fmx::TMeshData data;
    group->ApplyToMeshData(&data);
    EXPECT_EQ(data.IndexBuffer().Length(), 3);
}

TEST(MeshStore, BoundingBoxStaysCachedUntilChanged) {
    TMeshDef def;
    FillTriangle(def);
    // Set before the first query, because the box is computed from the transformed vertices: z = 0
    // moves to 5.
    def.SetTransform(fmx::TMatrix3D::CreateTranslation({0, 0, 5}));
    EXPECT_EQ(def.GetBoundingBox(), fmx::TBoundingBox(0, 0, 5, 1, 2, 5));
    // AddVertices replaces the old vertices rather than appending, yet the cached box still
    // describes the triangle until BoundingBoxChanged is called.
    def.AddVertices({Vertex({-4, 0, 0})}, 0, 1);
    EXPECT_EQ(def.GetBoundingBox(), fmx::TBoundingBox(0, 0, 5, 1, 2, 5));
    def.BoundingBoxChanged();
    EXPECT_EQ(def.GetBoundingBox(), fmx::TBoundingBox(-4, 0, 5, -4, 0, 5));

    // A query without vertices is cached too: the all-zero box stays even after geometry arrives,
    // so code that fills a mesh later must call BoundingBoxChanged.
    TMeshDef early;
    EXPECT_EQ(early.GetBoundingBox(), fmx::TBoundingBox());
    FillTriangle(early);
    EXPECT_EQ(early.GetBoundingBox(), fmx::TBoundingBox()) << "the box of the first query";
}

TEST(MeshStore, TransformationsNamesAndMaterial) {
    TMeshDef parent;
    parent.SetTransform(fmx::TMatrix3D::CreateTranslation({1, 0, 0}));
    auto *child = parent.AddMesh(std::make_unique<TMeshDef>(&parent));
    child->SetTransform(fmx::TMatrix3D::CreateScaling({2, 2, 2}));
    // The owner's matrix stands on the left: a point takes the parent's translation, then the child's
    // scaling.
    EXPECT_EQ(TPoint3D(1, 1, 1) * child->GetAbsoluteTransformation(), TPoint3D(4, 2, 2));
    // The new matrix acts after the existing one: (1, 1, 1) is scaled to (2, 2, 2), then moved to
    // (2, 3, 2). The other order would give (2, 4, 2).
    child->ApplyTransformation(fmx::TMatrix3D::CreateTranslation({0, 1, 0}));
    EXPECT_EQ(TPoint3D(1, 1, 1) * child->Transform(), TPoint3D(2, 3, 2));
    EXPECT_EQ(child->GetOwner(), &parent);

    TCameraDef camera;
    TMeshDef stray;
    // Any definition is accepted as owner here; the type is checked only when the owner is asked
    // for as a mesh, which the absolute transformation also does. The camera is declared first, so
    // it outlives the mesh pointing at it.
    stray.DoSetOwner(&camera);
    EXPECT_THROW(stray.GetOwner(), sys::EInvalidCast);
    EXPECT_THROW(stray.GetAbsoluteTransformation(), sys::EInvalidCast);

    TMeshDef named;
    named.SetId("3D Box");
    // The space becomes an underscore, and another is put in front because the name starts with a
    // digit.
    EXPECT_EQ(named.GetQualifiedComponentName(), "_3D_Box");
    named.IncCopyCount();
    named.IncCopyCount();
    EXPECT_EQ(named.CopyCount(), 2);
    EXPECT_EQ(named.GetQualifiedComponentName(), "_3D_Box_Copy2");

    TMaterialDef material;
    material.SetId("Steel");
    named.SetMaterialReference(nullptr);
    EXPECT_EQ(named.Material(), nullptr);
    named.SetMaterialReference(&material);
    ASSERT_NE(named.Material(), nullptr);
    EXPECT_EQ(named.Material()->Id(), "Steel");
    EXPECT_EQ(named.Material()->Reference(), &material);
    // Lets go of the material while it still exists: being declared after the mesh, it is
    // destroyed before it.
    named.SetMaterial(nullptr);
    EXPECT_EQ(named.Material(), nullptr);

    TVertexIndexMap map;
    map.AddIndex(3, 4);
    named.AddVertexIndexMap(map);
    // Added to the local map after the handover, so the count of 1 below shows that the definition
    // holds its own copy.
    map.AddIndex(5, 6);
    EXPECT_EQ(named.VertexIndexMap()->Count(), 1);
}

TEST(MeshStore, StaticSwitchWithoutGeometryBuildsNothing) {
    TMeshDef def;
    // The request is dropped, not remembered: the geometry added next does not make the mesh
    // static by itself.
    def.SetIsStatic(true);
    EXPECT_FALSE(def.IsStatic());
    def.AddVertices({Vertex({})}, 0, 1);
    def.CreateIndexSource(fmx::TIndexFormat::UInt32);
    def.SetIsStatic(true);
    EXPECT_FALSE(def.IsStatic()) << "an empty index source";
    EXPECT_EQ(def.BufferObject(), nullptr);
    // Both calls must do nothing when there is no buffer object, and must not create one.
    def.UpdateMeshBuffer();
    def.RefreshMeshBuffer(false);
    EXPECT_EQ(def.BufferObject(), nullptr);
}

// A definition destroyed before the main thread ran its queued build must not be touched by that step.
TEST(MeshStore, PendingStepsDieWithTheDefinition) {
    auto def = std::make_unique<TMeshDef>();
    FillTriangle(*def);
    // Off the main thread the static flag is set at once, but the build is only queued. Joining
    // the worker does not run the queue, so the step is still pending when the definition is
    // destroyed.
    std::thread worker([&] { def->SetIsStatic(true); });
    worker.join();
    EXPECT_TRUE(def->IsStatic());
    EXPECT_EQ(def->BufferObject(), nullptr) << "the build waits for the main thread";
    def.reset();
    // Runs whatever is still queued until nothing is left. A step that outlived the definition
    // would work on freed memory here.
    while (sys::CheckSynchronize(0)) {
    }
}

TEST(MeshStore, LinkBorrowsAndUnlinkLetsGo) {
    TMeshBufferObject shared;
    shared.SetKind(fmx::TPrimitivesKind::Lines);
    fmx::TVertexBuffer vertices({F::Vertex}, 3);
    fmx::TIndexBuffer indices(3);
    {
        TMeshDef def;
        FillTriangle(def); // owned sources are released, not leaked, when the link replaces them
        // The definition stores the pointers of the two buffers without copying them, but makes a
        // buffer object of its own that takes the kind from the shared one.
        def.LinkMeshBuffer(shared, &vertices, &indices);
        EXPECT_TRUE(def.BuffersLinked());
        EXPECT_TRUE(def.IsStatic());
        EXPECT_EQ(def.GetVertexSource(), &vertices);
        EXPECT_EQ(def.GetIndexSource(), &indices);
        ASSERT_NE(def.BufferObject(), nullptr);
        EXPECT_NE(def.BufferObject(), &shared);
        EXPECT_EQ(def.BufferObject()->Kind(), fmx::TPrimitivesKind::Lines);

        // Unlinking clears the sources and the buffer object but leaves the static flag set. The
        // triangle held before the link does not come back.
        def.UnlinkMeshBuffer();
        EXPECT_FALSE(def.BuffersLinked());
        EXPECT_TRUE(def.IsStatic());
        EXPECT_EQ(def.GetVertexSource(), nullptr);
        EXPECT_EQ(def.BufferObject(), nullptr);
        // Linked again so that the destructor runs in the linked state; the buffers are declared
        // outside this scope and must outlive the definition.
        def.LinkMeshBuffer(shared, &vertices, &indices);
    } // destroyed while linked
    // Still readable after the definition is gone: it borrowed the buffers and must not have freed
    // them.
    EXPECT_EQ(vertices.Length(), 3);
    EXPECT_EQ(indices.Length(), 3);
}

} // namespace
} // namespace velmora
