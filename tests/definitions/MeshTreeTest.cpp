// The mesh definition tree: sub-meshes and lookups, combined boxes, transfers to and from platform mesh data
// and between definitions, baked transformations (directions never moved), centring, polygon fans, and
// vertex groups sharing their parent's vertices.
#include "lib/definitions/Velmora.DefTypes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

using F = fmx::TVertexFormat;
using fmx::TPoint3D;

// Compares component by component with a tolerance of 1e-6, for results that pass through a
// rotation or a normalisation in floats. Where the arithmetic comes out exactly, the tests use
// EXPECT_EQ instead.
void ExpectNear(const TPoint3D &a, const TPoint3D &b, const char *what = "") {
    EXPECT_NEAR(a.X, b.X, 1e-6f) << what;
    EXPECT_NEAR(a.Y, b.Y, 1e-6f) << what;
    EXPECT_NEAR(a.Z, b.Z, 1e-6f) << what;
}

// A box-shaped cloud of vertices from `low` to `high`, with the default format and one triangle.
void FillBox(TMeshDef &def, TPoint3D low, TPoint3D high) {
    // Two opposite corners are enough to make the bounding box run from `low` to `high`. The order
    // matters to callers: vertex 0 is `low`, vertex 1 differs from it only in X, and vertex 2 is
    // `high`.
    def.AddPolygon(std::vector<TPoint3D>{low, {high.X, low.Y, low.Z}, high});
}

TEST(MeshTree, SubMeshesAndLookups) {
    TModelDef model;
    TMeshDef body(&model);
    EXPECT_EQ(body.GetModel(), &model);

    TMeshDef parent(&model);
    // The parent takes ownership and hands back a plain pointer, which stays usable only until
    // RemoveMesh is called for it.
    auto *child = parent.AddMesh(std::make_unique<TMeshDef>(&parent));
    child->SetId("body");
    EXPECT_EQ(child->GetModel(), &model) << "through the owners";
    auto *grandchild = child->AddMesh(std::make_unique<TMeshDef>(child));
    grandchild->SetId("Arm");

    // A leading "#" is dropped and letter case is ignored, so "#Body" and "BODY" both reach the id
    // "body".
    EXPECT_EQ(parent.FindMeshById("#Body"), child);
    EXPECT_EQ(parent.FindMeshById("BODY"), child);
    EXPECT_EQ(parent.FindMeshById("Arm"), nullptr) << "grandchildren are not searched";
    try {
        // With true as second argument, a failed lookup throws instead of returning null. The
        // search is still limited to direct sub-meshes, so "Arm" fails here as well.
        parent.FindMeshById("Arm", true);
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "mesh with id \"Arm\" not found");
    }

    // Adding a present sub-mesh again keeps one entry.
    parent.AddMesh(std::unique_ptr<TMeshDef>(child));
    // The pointer handed in was already owned by the parent. AddMesh has to recognise it and drop
    // the second ownership, or the child would be deleted twice.
    EXPECT_EQ(parent.Meshes()->size(), 1u);
    EXPECT_FALSE(parent.RenderByVertexGroups());
    auto *group = parent.AddMesh(std::make_unique<TVertexGroupDef>(&parent));
    EXPECT_TRUE(parent.RenderByVertexGroups());
    EXPECT_TRUE(parent.ContainsVertexGroups());
    EXPECT_FALSE(model.ContainsVertexGroups()) << "only direct sub-meshes count";
    parent.RemoveMesh(group);
    EXPECT_FALSE(parent.RenderByVertexGroups());
    parent.RemoveMesh(child); // releases the child and its subtree (the sanitizer checks)
    // Once a sub-mesh has been added, the list stays and is merely empty after the last removal. A
    // definition that never had one returns null, as `plain` shows below, so callers must handle
    // both.
    EXPECT_TRUE(parent.Meshes()->empty());

    TMeshDef plain;
    EXPECT_EQ(plain.GetModel(), nullptr);
    EXPECT_EQ(plain.Meshes(), nullptr);
}

// A removal moves the sub-meshes behind it up: adding any of them again still finds it at its new place.
TEST(MeshTree, SubMeshesRemovedFromTheMiddleKeepTheOthersFound) {
    TMeshDef parent;
    std::vector<TMeshDef *> made;
    for (const char *id : {"A", "B", "C", "D", "E"}) {
        made.push_back(parent.AddMesh(std::make_unique<TMeshDef>(&parent)));
        made.back()->SetId(id);
    }
    // `made` keeps the original positions while the list shrinks: removing B leaves A C D E, and D
    // then goes from position 2, not 3. Entries 1 and 3 of `made` dangle from here on and must not
    // be used again.
    parent.RemoveMesh(made[1]);
    parent.RemoveMesh(made[3]);
    const auto ids = [&] {
        std::string text;
        for (const auto &mesh : *parent.Meshes())
            text += mesh->Id();
        return text;
    };
    ASSERT_EQ(ids(), "ACE");
    // E comes first because it moved furthest, from position 4 to 2. A position remembered from
    // before the removals would miss it and add it a second time.
    for (TMeshDef *present : {made[4], made[0], made[2]})
        EXPECT_EQ(parent.AddMesh(std::unique_ptr<TMeshDef>(present)), present);
    EXPECT_EQ(ids(), "ACE") << "present ones are not added twice";
    // F goes to the end, giving A C E F. Removing A then shifts all the others, and removing E
    // must still hit the right entry.
    parent.AddMesh(std::make_unique<TMeshDef>(&parent))->SetId("F");
    parent.RemoveMesh(made[0]);
    EXPECT_EQ(ids(), "CEF");
    parent.RemoveMesh(made[4]);
    EXPECT_EQ(ids(), "CF");
}

TEST(MeshTree, CombinedBoundingBox) {
    TMeshDef root; // no geometry of its own: the first sub-mesh's box replaces the empty one
    FillBox(*root.AddMesh(std::make_unique<TMeshDef>(&root)), {0, 0, 0}, {1, 1, 1});
    FillBox(*root.AddMesh(std::make_unique<TMeshDef>(&root)), {-2, 0.5f, 0}, {0, 3, 0.5f});
    // The union is taken per axis: X from min(0, -2) to max(1, 0), Y from min(0, 0.5) to max(1,
    // 3), Z from 0 to max(1, 0.5).
    EXPECT_EQ(root.GetCombinedBoundingBox(), fmx::TBoundingBox(-2, 0, 0, 1, 3, 1));
}

TEST(MeshTree, PolygonFans) {
    TMeshDef def;
    // A polygon of n corners becomes n - 2 triangles around its first corner. The four corners
    // here give (0,1,2) and (0,2,3), and shared corners are written out again, hence six vertices
    // and the indices 0 to 5.
    def.AddPolygon(std::vector<fmx::TPointF>{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    EXPECT_EQ(def.GetVertexPositions(),
              (std::vector<TPoint3D>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 0, 0}, {1, 1, 0}, {0, 1, 0}}));
    ASSERT_EQ(def.GetIndexSource()->Length(), 6);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(def.GetIndexSource()->Indices(i), static_cast<uint32_t>(i));
    // The other attributes of the new vertices are zero.
    const fmx::TVertexBuffer &v = *def.GetVertexSource();
    EXPECT_EQ(v.Normals(4), TPoint3D());
    EXPECT_EQ(v.ColorF(0, 5), fmx::TAlphaColorF(0, 0, 0, 0));

    // A second polygon is appended, and its indices start at the previous vertex count, 6.
    // Starting again at 0 would draw the first polygon's triangle.
    def.AddPolygon(std::vector<TPoint3D>{{0, 0, 2}, {1, 0, 2}, {1, 1, 2}});
    ASSERT_EQ(def.GetVertexSource()->Length(), 9);
    EXPECT_EQ(def.GetIndexSource()->Indices(6), 6u);
    EXPECT_EQ(def.GetVertexSource()->Vertices(8), TPoint3D(1, 1, 2));

    try {
        def.AddPolygon(std::vector<fmx::TPointF>{{0, 0}, {1, 0}});
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "invalid polygon length - at least 3 vertices needed");
    }
    // The short polygon is refused before anything is appended, so the nine vertices are still
    // there.
    EXPECT_EQ(def.GetVertexSource()->Length(), 9);
}

TEST(MeshTree, BakingTransformationsMovesNoDirections) {
    TMeshDef def;
    FillBox(def, {0, 0, 0}, {1, 1, 0});
    // This reference is read again after the transformations below, so it relies on baking
    // changing the buffer in place rather than replacing it.
    fmx::TVertexBuffer &v = *def.GetVertexSource();
    for (int i = 0; i < v.Length(); ++i) {
        v.SetNormals(i, {0, 0, 1});
        v.SetTangents(i, {1, 0, 0});
        v.SetBiNormals(i, {0, 1, 0});
    }
    const fmx::TMatrix3D move = fmx::TMatrix3D::CreateTranslation({1, 0, 0});
    def.ApplyTransformationMatrixToVertices(move, false);
    EXPECT_EQ(def.Transform(), move);
    EXPECT_EQ(def.GetVertexSource()->Vertices(1), TPoint3D(1, 0, 0)) << "without modify only the matrix";

    // Translation by (1,0,0) twice (the pending matrix, then the new one) with a quarter turn about Z.
    def.ApplyTransformationMatrixToVertices(
        fmx::TMatrix3D::CreateRotationZ(static_cast<float>(M_PI / 2)) * move, true);
    EXPECT_EQ(def.Transform(), fmx::TMatrix3D::Identity);
    // Vertex 1 is traced as (1,0,0), moved to (2,0,0) by the pending matrix, turned to (0,2,0),
    // then moved to (1,2,0). The left factor of a product acts first. The transform is reset to
    // the identity afterwards, otherwise the same matrix would apply a second time.
    ExpectNear(v.Vertices(1), {1, 2, 0}, "position");
    ExpectNear(v.Normals(1), {0, 0, 1}, "normal");
    // Directions take the quarter turn but neither of the two translations: X turns into Y, and Y
    // into -X.
    ExpectNear(v.Tangents(1), {0, 1, 0}, "tangent");
    ExpectNear(v.BiNormals(1), {-1, 0, 0}, "binormal");

    // Scaling changes the length of a direction; it comes back normalised.
    def.ApplyTransformationMatrixToVertices(fmx::TMatrix3D::CreateScaling({3, 3, 3}), true);
    // Scaling by 3 would leave (0,0,3).
    ExpectNear(v.Normals(0), {0, 0, 1}, "normalised");

    // A null matrix counts as the identity.
    def.SetTransform(fmx::TMatrix3D{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    def.ApplyTransformationMatrixToVertices(move, false);
    // Multiplying by the all-zero matrix would give zero again and lose the new move, so the
    // result has to be `move` alone.
    EXPECT_EQ(def.Transform(), move);
}

TEST(MeshTree, SubMeshesBakeTheCombinedMatrixAndPivotCentres) {
    TMeshDef root;
    FillBox(root, {0, 0, 0}, {2, 2, 2});
    auto *child = root.AddMesh(std::make_unique<TMeshDef>(&root));
    FillBox(*child, {0, 0, 2}, {1, 1, 3});
    child->SetTransform(fmx::TMatrix3D::CreateScaling({2, 2, 1}));
    root.SetTransform(fmx::TMatrix3D::CreateTranslation({0, 0, 1}));
    // The identity adds nothing itself; the call bakes the matrices already pending on the root
    // and its child.
    root.ApplyTransformationMatrixToVertices(fmx::TMatrix3D::Identity, true);
    // The child's vertex (1,1,3) is scaled to (2,2,3) and then lifted by the root's translation to
    // (2,2,4).
    EXPECT_EQ(child->GetVertexPositions()[2], TPoint3D(2, 2, 4)) << "child matrix, then the parent's";
    EXPECT_EQ(root.GetVertexPositions()[2], TPoint3D(2, 2, 3));
    EXPECT_EQ(child->Transform(), fmx::TMatrix3D::Identity);

    // The combined box spans (0,0,1)-(2,2,4); the cached boxes stay until asked to change.
    const fmx::TBoundingBox before = root.GetCombinedBoundingBox();
    EXPECT_EQ(before, fmx::TBoundingBox(0, 0, 1, 2, 2, 4));
    // The centre of the combined box is (1,1,2.5), and it is subtracted from root and child alike,
    // so they keep their places relative to each other. Root vertex 0 goes from (0,0,1) to
    // (-1,-1,-1.5), child vertex 2 from (2,2,4) to (1,1,1.5).
    root.MoveVerticesToPivot();
    EXPECT_EQ(root.GetVertexPositions()[0], TPoint3D(-1, -1, -1.5f));
    EXPECT_EQ(child->GetVertexPositions()[2], TPoint3D(1, 1, 1.5f));
    EXPECT_EQ(root.GetCombinedBoundingBox(), before);
    // Both meshes had their vertices moved, and each is told so before the combined box is asked
    // for again.
    root.BoundingBoxChanged();
    child->BoundingBoxChanged();
    EXPECT_EQ(root.GetCombinedBoundingBox(), fmx::TBoundingBox(-1, -1, -1.5f, 1, 1, 1.5f));
}

TEST(MeshTree, CopyIntoAnotherDefinition) {
    TMeshDef source;
    source.AddPolygon(std::vector<TPoint3D>{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}});
    // This normal would become (0,0,1) if ExchangeYZ also swapped directions. It comes back
    // unchanged for every row, so the options act on positions only.
    source.GetVertexSource()->SetNormals(0, {0, 1, 0});
    source.VertexIndexMap()->AddIndex(1, 1);
    TMeshDef target;
    target.VertexIndexMap()->AddIndex(2, 2);

    const struct {
        TCopyVertexOptions options;
        TPoint3D first;
    } rows[] = {
        {{}, {1, 2, 3}},
        {{TCopyVertexOption::ExchangeYZ}, {1, 3, 2}},
        {{TCopyVertexOption::ExchangeYX}, {2, 1, 3}},
        {{TCopyVertexOption::ExchangeXZ}, {3, 2, 1}},
        // In the fixed order YZ, YX, XZ: (1,2,3) -> (1,3,2) -> (3,1,2) -> (2,1,3).
        {{TCopyVertexOption::ExchangeYZ, TCopyVertexOption::ExchangeYX, TCopyVertexOption::ExchangeXZ},
         {2, 1, 3}},
    };
    for (const auto &row : rows) {
        // Each copy replaces what the target held, so after five rows it still has three indices.
        // The source must stay untouched, or the next row would start from swapped coordinates.
        source.ApplyToMeshDef(target, row.options);
        EXPECT_EQ(target.GetVertexSource()->Vertices(0), row.first) << row.options.Mask();
        EXPECT_EQ(target.GetVertexSource()->Normals(0), TPoint3D(0, 1, 0));
    }
    EXPECT_EQ(source.GetVertexSource()->Vertices(0), TPoint3D(1, 2, 3));
    EXPECT_EQ(target.GetIndexSource()->Length(), 3);
    EXPECT_EQ(target.VertexIndexMap()->Count(), 0) << "emptied, not copied";
}

TEST(MeshTree, MeshDataTransfers) {
    TMeshDef def;
    def.AddPolygon(std::vector<fmx::TPointF>{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    fmx::TVertexBuffer &v = *def.GetVertexSource();
    // Texture coordinates equal to X and Y make U grow along X, which is why the computed tangents
    // are (1,0,0).
    for (int i = 0; i < v.Length(); ++i)
        v.SetTexCoord0(i, {v.Vertices(i).X, v.Vertices(i).Y});

    fmx::TMeshData data;
    def.ApplyToMeshData(&data);
    const fmx::TVertexBuffer &out = data.VertexBuffer();
    EXPECT_EQ(out.Format(), def.VertexFormat());
    ASSERT_EQ(out.Length(), 6);
    EXPECT_EQ(data.IndexBuffer().Length(), 6);
    EXPECT_EQ(data.IndexBuffer().Format(), fmx::TIndexFormat::UInt32);
    for (int i = 0; i < 6; ++i) {
        // The first two edges have the cross product (0,0,1), and the face normal computed here
        // points the opposite way. With that normal, N x T gives the binormal (0,-1,0).
        EXPECT_EQ(out.Normals(i), TPoint3D(0, 0, -1)) << "face normals, since the first normal was zero";
        EXPECT_EQ(out.Tangents(i), TPoint3D(1, 0, 0));
        ExpectNear(out.BiNormals(i), TPoint3D(0, 0, -1).CrossProduct({1, 0, 0}), "binormal = N x T");
    }
    EXPECT_EQ(v.Normals(0), TPoint3D()) << "the definition keeps its own data";

    // Normals already there stay.
    v.SetNormals(0, {0, 1, 0});
    def.ApplyToMeshData(&data);
    EXPECT_EQ(data.VertexBuffer().Normals(0), TPoint3D(0, 1, 0));

    TMeshDef back;
    back.ApplyFromMeshData(data);
    EXPECT_EQ(back.GetVertexSource()->Format(), data.VertexBuffer().Format());
    EXPECT_EQ(back.GetVertexSource()->Tangents(5), TPoint3D(1, 0, 0));
    EXPECT_EQ(back.GetIndexSource()->Length(), 6);

    TMeshDef empty;
    // A definition without vertices leaves the target as it was instead of clearing it, and in
    // that case a null target is accepted too.
    empty.ApplyToMeshData(&data);
    empty.ApplyToMeshData(nullptr);
    EXPECT_EQ(data.VertexBuffer().Length(), 6) << "nothing without a vertex source";
}

TEST(MeshTree, VertexGroupsShareTheParentsVertices) {
    TMeshDef parent;
    parent.SetIndexFormat(fmx::TIndexFormat::UInt16);
    parent.AddPolygon(std::vector<fmx::TPointF>{{0, 0}, {1, 0}, {1, 1}, {0, 1}});
    // AddMesh returns the base type; the cast holds because the object was created as a vertex
    // group in the same expression.
    auto *group = static_cast<TVertexGroupDef *>(parent.AddMesh(std::make_unique<TVertexGroupDef>(&parent)));
    EXPECT_EQ(group->GetVertexSource(), parent.GetVertexSource());
    ASSERT_NE(group->GetIndexSource(), nullptr);
    EXPECT_EQ(group->GetIndexSource()->Format(), fmx::TIndexFormat::UInt16) << "the parent's index format";
    auto *nested = static_cast<TVertexGroupDef *>(group->AddMesh(std::make_unique<TVertexGroupDef>(group)));
    EXPECT_EQ(nested->GetVertexSource(), parent.GetVertexSource()) << "the nearest ancestor with vertices";

    // Vertices 3 to 5 are the second triangle of the parent's fan.
    group->AddIndices(std::vector<uint32_t>{3, 4, 5}, 0, 3, 0);
    // A group reports all six vertices of the parent, not just the three its indices use.
    EXPECT_EQ(group->GetVertexPositions().size(), 6u);
    fmx::TMeshData data;
    parent.ApplyToMeshData(&data);
    // The parent goes first because it supplies the vertices. The group then replaces the six
    // indices with its own three, which still count from the start of the parent's vertex buffer.
    group->ApplyToMeshData(&data);
    EXPECT_EQ(data.VertexBuffer().Length(), 6) << "the vertices stay the parent's";
    ASSERT_EQ(data.IndexBuffer().Length(), 3);
    EXPECT_EQ(data.IndexBuffer().Indices(0), 3u);
}

} // namespace
} // namespace velmora
