// The mesh control built from definitions without GL: names and copies, sub-controls and vertex groups,
// materials and opacity, the group's borrowed vertices, picking through the tree, coordinates and vertices,
// vertex joints, and the wrapped failure.
#include "SceneTestSupport.h"

#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "lib/scene/Velmora.Group.h"
#include "lib/scene/Velmora.Mesh.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Threads.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using fmx::TPoint3D;

void SetGeometry(TMeshDef &def, const std::vector<TPoint3D> &points, const std::vector<uint32_t> &indices) {
    fmx::TVertexBuffer vertices(TCustomMeshDef::DefaultVertexFormat, static_cast<int>(points.size()));
    for (size_t i = 0; i < points.size(); ++i) {
        vertices.SetVertices(static_cast<int>(i), points[i]);
        vertices.SetNormals(static_cast<int>(i), {0, 0, 1});
    }
    def.SetVertices(&vertices);
    def.AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
}

// A unit quad at height z, hit by rays travelling along -Z.
void SetQuad(TMeshDef &def, float z) {
    SetGeometry(def, {{0, 0, z}, {1, 0, z}, {1, 1, z}, {0, 1, z}}, {0, 2, 1, 0, 3, 2});
}

struct TModelFixture {
    TModelDef Model;
    TMeshDef *Body;

    TModelFixture() {
        Model.SetId("model");
        auto *glass = new TMaterialDef(&Model, "glass");
        glass->UseOpacity = true;
        glass->Opacity = 0.5f;
        glass->Diffuse = {0, 0, 1, 1};
        new TMaterialDef(&Model, "skin");
        auto body = std::make_unique<TMeshDef>(&Model);
        body->SetId("body");
        SetGeometry(*body, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}, {});
        body->SetTransform(fmx::TMatrix3D::CreateTranslation({3, 0, 0}));
        for (const char *id : {"front", "back"}) {
            auto group = std::make_unique<TVertexGroupDef>(body.get());
            group->SetId(id);
            group->AddIndices(std::vector<uint32_t>{0, 2, 1}, 0, 3, 0);
            group->SetMaterialReference(Model.FindMaterialById("skin"));
            body->AddMesh(std::move(group));
        }
        auto visor = std::make_unique<TMeshDef>(body.get());
        visor->SetId("visor");
        SetQuad(*visor, 1);
        visor->SetMaterialReference(Model.FindMaterialById("glass"));
        body->AddMesh(std::move(visor));
        Body = Model.AddMesh(std::move(body));
    }
};

TEST(MeshDefinition, LoadBuildsTheControlTree) {
    TModelFixture fixture;
    fmx::TComponent owner(nullptr);
    fmx::LogCapture log;
    auto *mesh = new TVelmoraMesh(&owner);
    mesh->LoadFromDefinition(fixture.Body);

    EXPECT_EQ(mesh->Name(), "body");
    EXPECT_EQ(mesh->QualifiedName(), "body");
    EXPECT_EQ(mesh->Def(), fixture.Body);
    EXPECT_EQ(mesh->Position().Point(), TPoint3D(3, 0, 0));
    EXPECT_TRUE(log.Contains("no material linked to mesh body"));
    ASSERT_EQ(mesh->Meshes().size(), 3u);
    auto *front = dynamic_cast<TVelmoraVertexGroup *>(mesh->Meshes()[0]);
    auto *back = dynamic_cast<TVelmoraVertexGroup *>(mesh->Meshes()[1]);
    TVelmoraMesh *visor = mesh->Meshes()[2];
    ASSERT_NE(front, nullptr);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(dynamic_cast<TVelmoraVertexGroup *>(visor), nullptr);
    for (TVelmoraMesh *sub : mesh->Meshes()) {
        EXPECT_FALSE(sub->Stored());
        EXPECT_EQ(sub->Parent(), mesh);
    }
    // One source per material, shared by the meshes that use it; the translucent material's opacity.
    ASSERT_NE(front->GetMaterialSource(), nullptr);
    EXPECT_EQ(front->GetMaterialSource(), back->GetMaterialSource());
    EXPECT_NE(visor->GetMaterialSource(), front->GetMaterialSource());
    EXPECT_TRUE(front->Opaque());
    EXPECT_FALSE(visor->Opaque());
    EXPECT_EQ(visor->Opacity(), 0.5f);

    // The groups read the parent's vertices; the parent keeps them when a group goes.
    EXPECT_EQ(front->GetCoordinates(), mesh->GetCoordinates());
    EXPECT_EQ(front->GetMeshData()->IndexBuffer().Length(), 3);
    front->Free();
    EXPECT_EQ(mesh->GetCoordinates().size(), 4u);
    EXPECT_EQ(mesh->GetCoordinates()[2], TPoint3D(1, 1, 0));
    EXPECT_EQ(back->GetCoordinates()[2], TPoint3D(1, 1, 0));

    // A second control from the same definition is a copy.
    auto *second = new TVelmoraMesh(&owner);
    second->LoadFromDefinition(fixture.Body);
    EXPECT_EQ(second->Name(), "body_Copy1");
    // Freed with its groups: the parent's mesh data goes first, the groups never touch it after.
    second->Free();
}

// A definition tree that belongs to no model goes with the control built from its top: the sub-controls only
// borrow their sub-definitions, so freeing one of them first leaves the tree whole (the suite runs under
// ASan, which reports the use after free this used to be).
TEST(MeshDefinition, SubMeshesOfATreeWithoutModelBorrowTheirDefinitions) {
    auto *root = new TMeshDef(nullptr);
    root->SetId("root");
    SetGeometry(*root, {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, {});
    auto *sub = root->AddMesh(std::make_unique<TMeshDef>(root));
    sub->SetId("sub");
    SetQuad(*sub, 1);
    auto *group = root->AddMesh(std::make_unique<TVertexGroupDef>(root));
    group->SetId("group");
    group->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);

    fmx::TComponent owner(nullptr);
    fmx::LogCapture quiet; // no materials
    auto *mesh = new TVelmoraMesh(&owner);
    mesh->LoadFromDefinition(root);
    ASSERT_EQ(mesh->Meshes().size(), 2u);
    mesh->Meshes()[0]->Free();
    ASSERT_EQ(root->Meshes()->size(), 2u);
    EXPECT_EQ((*root->Meshes())[0]->Id(), "sub");
    EXPECT_EQ((*root->Meshes())[0]->GetVertexSource()->Length(), 4);
    mesh->Meshes()[0]->Free(); // the group's control
    EXPECT_EQ((*root->Meshes())[1]->GetIndexSource()->Length(), 3);
    mesh->Free(); // the tree with it
}

// The default material puts its factory in place of the stand-in; it is asked on the main thread, also
// when the control is built on another one.
TEST(MeshDefinition, MaterialFactoryIsReplaceable) {
    TModelFixture fixture;
    fmx::TComponent owner(nullptr);
    fmx::LogCapture quiet; // meshes without material say so
    auto *made = new fmx::TMaterialSource(&owner);
    std::vector<std::string> asked;
    std::vector<bool> onMainThread;
    const TMeshMaterialFactory previous =
        SetMeshMaterialFactory([&](TVelmoraControl *control, TModelDef *model, TMaterialRefDef *reference) {
            EXPECT_EQ(model, &fixture.Model);
            asked.push_back(control->Name() + ":" + reference->Id());
            onMainThread.push_back(sys::TThread::IsMainThread());
            return made;
        });
    auto *mesh = new TVelmoraMesh(&owner);
    auto worker = sys::TThread::CreateAnonymousThread([&] { mesh->LoadFromDefinition(fixture.Body); });
    worker->Start();
    worker->WaitFor(); // pumps the main-thread queue meanwhile
    EXPECT_EQ(worker->FatalException(), nullptr);
    SetMeshMaterialFactory(previous);
    EXPECT_EQ(asked, (std::vector<std::string>{"front:skin", "back:skin", "visor:glass"}));
    EXPECT_EQ(onMainThread, (std::vector<bool>{true, true, true}));
    EXPECT_EQ(mesh->Meshes()[2]->GetMaterialSource(), made);
}

TEST(MeshDefinition, LoadFailureIsWrapped) {
    TModelFixture fixture;
    fmx::TComponent owner(nullptr);
    fmx::LogCapture quiet; // meshes without material say so
    auto *parent = new TVelmoraMesh(&owner);
    auto *first = new TVelmoraMesh(&owner);
    first->SetParent(parent);
    first->SetQualifiedName("body");
    auto *clash = new TVelmoraMesh(&owner);
    clash->SetParent(parent);
    try {
        clash->LoadFromDefinition(fixture.Body);
        ADD_FAILURE();
    } catch (const sys::Exception &e) {
        EXPECT_EQ(std::string(e.what()).rfind("TVelmoraMesh.LoadFromDefinition(): control \"body\" already exists", 0),
                  0u)
            << e.what();
    }
    EXPECT_EQ(clash->Def(), fixture.Body) << "steps done before stay done";
    EXPECT_NO_THROW(clash->LoadFromDefinition(nullptr));
}

TEST(MeshDefinition, RayCastThroughTheTree) {
    fmx::TComponent owner(nullptr);
    fmx::LogCapture quiet; // meshes without material say so
    struct TCase {
        float Own, Sub;
        float ExpectedZ;
    };
    // The ray starts at z = 10: the own quad at z = 7 is 3 away; the sub-mesh at 5 or 3 away.
    for (const TCase &c : {TCase{7, 5, 7}, TCase{7, 3, 7}, TCase{3, 5, 5}}) {
        TModelDef model;
        auto ownDef = std::make_unique<TMeshDef>(&model);
        SetQuad(*ownDef, c.Own);
        TMeshDef &own = *model.AddMesh(std::move(ownDef));
        auto sub = std::make_unique<TMeshDef>(&own);
        SetQuad(*sub, c.Sub);
        TMeshDef *subDef = own.AddMesh(std::move(sub));
        auto *mesh = new TVelmoraMesh(&owner);
        mesh->SetWrapMode(fmx::TMeshWrapMode::Resize); // the geometry as it is
        mesh->LoadFromDefinition(&own);
        ASSERT_EQ(mesh->Meshes().size(), 1u);
        mesh->Meshes()[0]->SetWrapMode(fmx::TMeshWrapMode::Resize);
        EXPECT_EQ(mesh->Meshes()[0]->Def(), subDef);
        TPoint3D point, normal;
        ASSERT_TRUE(mesh->RayCastIntersect({0.5f, 0.5f, 10}, {0, 0, -1}, point, normal));
        EXPECT_EQ(point, TPoint3D(0.5f, 0.5f, c.ExpectedZ));
        EXPECT_EQ(normal, TPoint3D(0, 0, 1));
        EXPECT_FALSE(mesh->RayCastIntersect({5, 5, 10}, {0, 0, -1}, point, normal));
        EXPECT_EQ(point, TPoint3D(0, 0, 0));
        EXPECT_EQ(normal, TPoint3D(0, -1, 0));
        mesh->Free(); // before the definitions it points at
    }

    // Without a definition the mesh data answers, with the normal pointing back to the ray's start.
    auto *bare = new TVelmoraMesh(&owner);
    fmx::TMeshData &data = *bare->GetMeshData();
    data.VertexBuffer().SetLength(3);
    data.IndexBuffer().SetLength(3);
    const TPoint3D corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};
    for (int i = 0; i < 3; ++i) {
        data.VertexBuffer().SetVertices(i, corners[i]);
        data.IndexBuffer().SetIndices(i, static_cast<uint32_t>(i));
    }
    TPoint3D point, normal;
    ASSERT_TRUE(bare->RayCastIntersect({0.25f, 0.25f, 2}, {0, 0, -1}, point, normal));
    EXPECT_EQ(point, TPoint3D(0.25f, 0.25f, 0));
    EXPECT_EQ(normal, TPoint3D(0, 0, 1));
}

TEST(MeshDefinition, RayCastOfAMovedMeshAndSubMesh) {
    // Picking hands the control a ray in its own space: a mesh moved away from the origin, with a sub-mesh
    // moved further within it, is hit where it is drawn, and nowhere it is not.
    fmx::TComponent owner(nullptr);
    fmx::LogCapture quiet; // meshes without material say so
    TModelDef model;
    auto ownDef = std::make_unique<TMeshDef>(&model);
    SetQuad(*ownDef, 0);
    TMeshDef &own = *model.AddMesh(std::move(ownDef));
    auto sub = std::make_unique<TMeshDef>(&own);
    SetQuad(*sub, 0);
    own.AddMesh(std::move(sub));
    auto *mesh = new TVelmoraMesh(&owner);
    mesh->SetWrapMode(fmx::TMeshWrapMode::Resize);
    mesh->LoadFromDefinition(&own);
    ASSERT_EQ(mesh->Meshes().size(), 1u);
    TVelmoraMesh &subMesh = *mesh->Meshes()[0];
    subMesh.SetWrapMode(fmx::TMeshWrapMode::Resize);
    mesh->Position().SetX(10);
    subMesh.Position().SetZ(3);
    fmx::TVector3D hit;
    ASSERT_TRUE(mesh->RayCastIntersect(fmx::TVector3D(10.5f, 0.5f, 10, 1), fmx::TVector3D(0, 0, -1, 0), hit));
    EXPECT_NEAR(hit.X, 10.5f, 1e-5f);
    EXPECT_NEAR(hit.Y, 0.5f, 1e-5f);
    EXPECT_NEAR(hit.Z, 3.0f, 1e-5f) << "the sub-mesh lies nearer the ray's start";
    subMesh.SetHitTest(false);
    ASSERT_TRUE(mesh->RayCastIntersect(fmx::TVector3D(10.5f, 0.5f, 10, 1), fmx::TVector3D(0, 0, -1, 0), hit));
    EXPECT_NEAR(hit.Z, 0.0f, 1e-5f);
    EXPECT_FALSE(mesh->RayCastIntersect(fmx::TVector3D(0.5f, 0.5f, 10, 1), fmx::TVector3D(0, 0, -1, 0), hit))
        << "where the mesh was before it moved";
    mesh->Free();
}

TEST(MeshDefinition, AMovedDefinitionIsBoundedWhereItIsDrawn) {
    // The definition's own transformation places the control (its local matrix): the box the viewport culls
    // by is where the mesh is drawn, the transformation taken once.
    fmx::TComponent owner(nullptr);
    fmx::LogCapture quiet; // meshes without material say so
    TModelDef model;
    auto quad = std::make_unique<TMeshDef>(&model);
    SetQuad(*quad, 0);
    quad->ApplyTransformation(fmx::TMatrix3D::CreateTranslation(TPoint3D(5, 0, 0)));
    TMeshDef &def = *model.AddMesh(std::move(quad));
    auto *mesh = new TVelmoraMesh(&owner);
    mesh->SetWrapMode(fmx::TMeshWrapMode::Resize);
    mesh->LoadFromDefinition(&def);
    EXPECT_EQ(mesh->AbsolutePosition(), TPoint3D(5, 0, 0));
    const fmx::TBoundingBox box = mesh->GetAbsoluteBoundingBox();
    EXPECT_NEAR(box.Left, 5.0f, 1e-5f);
    EXPECT_NEAR(box.Right, 6.0f, 1e-5f);
    EXPECT_NEAR(box.Top, 0.0f, 1e-5f);
    EXPECT_NEAR(box.Bottom, 1.0f, 1e-5f);
    mesh->Free();
}

TEST(MeshDefinition, CoordinatesAndVertices) {
    fmx::TComponent owner(nullptr);
    fmx::LogCapture quiet; // meshes without material say so
    TModelDef model;
    TMeshDef &def = *model.AddMesh(std::make_unique<TMeshDef>(&model));
    std::vector<TPoint3D> points(10);
    for (int i = 0; i < 10; ++i)
        points[static_cast<size_t>(i)] = TPoint3D(static_cast<float>(i), 0, 0);
    SetGeometry(def, points, {0, 1, 2});
    TVertexIndexMap map;
    map.AddEntry(0, {0, 7, 9});
    def.AddVertexIndexMap(map);
    auto *mesh = new TVelmoraMesh(&owner);
    mesh->LoadFromDefinition(&def);

    mesh->SetCoordinates({{5, 5, 5}, {6, 6, 6}});
    const std::vector<TPoint3D> coordinates = mesh->GetCoordinates();
    for (size_t v : {0u, 7u, 9u})
        EXPECT_EQ(coordinates[v], TPoint3D(5, 5, 5)) << v;
    EXPECT_EQ(coordinates[1], TPoint3D(6, 6, 6));
    EXPECT_EQ(coordinates[2], TPoint3D(2, 0, 0));

    TVertexData first, beyond;
    first.Position = {1, 2, 3};
    beyond.Position = {4, 4, 4};
    mesh->SetVertices({{3, first}});
    EXPECT_EQ(mesh->GetCoordinates()[3], TPoint3D(1, 2, 3));
    try {
        mesh->SetVertices({{4, first}, {10, beyond}});
        ADD_FAILURE();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "failed to set vertices in mesh - invalid index");
    }
    EXPECT_EQ(mesh->GetCoordinates()[4], TPoint3D(1, 2, 3)) << "entries before the bad one stay written";
    EXPECT_TRUE(mesh->GetVertices().empty());

    // The same through the published property, as a key animation reaches it by path; a form stream
    // has no text for an array and writes none.
    const fmx::TPropertyInfo *published = mesh->ClassType().FindProperty("coordinates");
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published->Kind(), fmx::TTypeKind::DynArray);
    EXPECT_EQ(published->GetValue(mesh).AsType<std::vector<TPoint3D>>(), mesh->GetCoordinates());
    published->SetValue(mesh, sys::TValue::From(std::vector<TPoint3D>{{8, 8, 8}}));
    EXPECT_EQ(mesh->GetCoordinates()[9], TPoint3D(8, 8, 8));
    EXPECT_EQ(published->GetText(mesh), "(10 elements)");
    EXPECT_THROW(published->SetText(mesh, "(1,2,3)"), sys::EConvertError);
    EXPECT_THROW(published->SetValue(mesh, sys::TValue(1.0f)), sys::EInvalidCast);
    EXPECT_FALSE(published->IsStored(mesh));
    EXPECT_EQ(fmx::WriteComponentToText(*mesh).find("Coordinates"), std::string::npos);
    mesh->Free();
}

TEST(MeshDefinition, VertexJoints) {
    TModelFixture fixture;
    fmx::TComponent owner(nullptr);
    fmx::LogCapture quiet; // meshes without material say so
    auto *humanoid = new THumanoidDef(&fixture.Model);
    fixture.Model.AddHumanoid(humanoid);
    humanoid->SetRoot(std::make_unique<TJointDef>(humanoid));
    auto *controller = new TControllerDef(fixture.Body);
    fixture.Model.AddController(controller);
    controller->SetSkin(std::make_unique<TSkinDef>(controller));
    controller->Skin()->LinkJoint(humanoid->Root())->Indices = {2};
    controller->Skin()->GetJointRef(humanoid->Root())->Weights = {1};

    auto *mesh = new TVelmoraMesh(&owner);
    mesh->LoadFromDefinition(fixture.Body);
    EXPECT_FALSE(mesh->VertexJointsExist());
    mesh->GenerateVertexJoints(controller, fmx::TMatrix3D::Identity);
    ASSERT_TRUE(mesh->VertexJointsExist());
    TVertexJointsList *list = mesh->VertexJoints();
    EXPECT_EQ(list->Count(), 4);
    EXPECT_EQ(list->Items(2).Position, TPoint3D(1, 1, 0));
    mesh->GenerateVertexJoints(controller, fmx::TMatrix3D::Identity);
    EXPECT_EQ(mesh->VertexJoints(), list) << "made once";
    mesh->ClearVertexJoints();
    EXPECT_FALSE(mesh->VertexJointsExist());
}

TEST(MeshDefinition, GroupNodeIsRegisteredAndDrawsNothing) {
    fmx::TComponent owner(nullptr);
    auto *group = new TVelmoraGroup(&owner);
    EXPECT_FALSE(group->HitTest());
    TRecordingContext context;
    group->SetTempContext(&context);
    group->RenderInternal();
    EXPECT_EQ(context.Draws, 0);
}

} // namespace
} // namespace velmora::test
