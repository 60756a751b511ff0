// A mesh control built from a model's definition tree (a mesh split into two vertex groups with their own
// materials, and a sub-mesh with vertices of its own and a third material) drawn on the real GL context;
// checked by reading pixels back.
#include "SceneDrawingTest.h"

#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/scene/Velmora.Mesh.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/JSON.h"

namespace velmora::test {
namespace {

TMaterialDef *Material(TModelDef &model, const std::string &id, fmx::TAlphaColorF diffuse) {
    auto *material = new TMaterialDef(&model, id);
    material->Diffuse = diffuse;
    return material;
}

// The viewport draws every control of a tree itself; so does this, parents first.
std::vector<fmx::TControl3D *> TreeOf(TVelmoraMesh &root) {
    std::vector<fmx::TControl3D *> controls{&root};
    std::vector<TVelmoraMesh *> meshes{&root};
    for (size_t i = 0; i < meshes.size(); ++i)
        for (TVelmoraMesh *sub : meshes[i]->Meshes()) {
            meshes.push_back(sub);
            controls.push_back(sub);
        }
    return controls;
}

using DefinitionTreeDrawTest = SceneDrawingTest;

TEST_F(DefinitionTreeDrawTest, VertexGroupsAndSubMeshesDrawWithTheirMaterials) {
    TModelDef model;
    model.SetId("model");
    Material(model, "red", {1, 0, 0, 1});
    Material(model, "green", {0, 1, 0, 1});
    Material(model, "blue", {0, 0, 1, 1});

    // The body: a square over the left three quarters of the frame, in clip space, split along its
    // diagonal into two vertex groups.
    auto body = std::make_unique<TMeshDef>(&model);
    body->SetId("body");
    SetGeometry(*body, {{-0.9f, -0.9f, 0}, {0.4f, -0.9f, 0}, {0.4f, 0.9f, 0}, {-0.9f, 0.9f, 0}}, {});
    for (const auto &[id, material, indices] :
         {std::tuple{"lower", "red", std::vector<uint32_t>{0, 1, 2}},
          std::tuple{"upper", "green", std::vector<uint32_t>{0, 2, 3}}}) {
        auto group = std::make_unique<TVertexGroupDef>(body.get());
        group->SetId(id);
        group->AddIndices(indices, 0, 3, 0);
        group->SetFaceOrientation(TFaceOrientation::TwoFace);
        group->SetMaterialReference(model.FindMaterialById(material));
        body->AddMesh(std::move(group));
    }
    // A strip on the right with vertices of its own.
    auto strip = std::make_unique<TMeshDef>(body.get());
    strip->SetId("strip");
    SetGeometry(*strip, {{0.6f, -0.9f, 0}, {0.9f, -0.9f, 0}, {0.9f, 0.9f, 0}, {0.6f, 0.9f, 0}}, {0, 1, 2, 0, 2, 3});
    strip->SetMaterialReference(model.FindMaterialById("blue"));
    body->AddMesh(std::move(strip));
    TMeshDef *bodyDef = model.AddMesh(std::move(body));
    ASSERT_TRUE(bodyDef->RenderByVertexGroups());

    fmx::LogCapture quiet; // the body has no material of its own and says so
    auto *mesh = new TVelmoraMesh(&FOwner);
    mesh->LoadFromDefinition(bodyDef);
    ASSERT_EQ(mesh->Meshes().size(), 3u);
    EXPECT_NE(dynamic_cast<TVelmoraVertexGroup *>(mesh->Meshes()[0]), nullptr);
    EXPECT_EQ(dynamic_cast<TVelmoraVertexGroup *>(mesh->Meshes()[2]), nullptr);

    const auto frame = Render(TreeOf(*mesh));
    // Frame rows run bottom to top of clip space or the other way; the diagonal splits the square so that
    // one corner side is red and the other green, whichever way the rows run.
    const fmx::TAlphaColor lowerRight = frame->Pixel(17, 4), upperLeft = frame->Pixel(3, 27);
    const fmx::TAlphaColor lowerRightFlipped = frame->Pixel(17, 27), upperLeftFlipped = frame->Pixel(3, 4);
    const bool upright = lowerRight == 0xFFFF0000u;
    if (upright) {
        EXPECT_EQ(upperLeft, 0xFF00FF00u);
    } else {
        EXPECT_EQ(lowerRightFlipped, 0xFFFF0000u);
        EXPECT_EQ(upperLeftFlipped, 0xFF00FF00u);
    }
    EXPECT_EQ(frame->Pixel(28, 16), 0xFF0000FFu) << "the strip with its own vertices";
    EXPECT_EQ(frame->Pixel(24, 16), kClear) << "between the square and the strip";
    EXPECT_EQ(frame->Pixel(31, 16), kClear);

    // The groups drew the parent's vertices: moving them moves both triangles.
    mesh->SetCoordinates({{-0.9f, -0.9f, 0}, {-0.2f, -0.9f, 0}, {-0.2f, 0.9f, 0}, {-0.9f, 0.9f, 0}});
    const auto moved = Render(TreeOf(*mesh));
    EXPECT_EQ(moved->Pixel(17, 16), kClear);
    EXPECT_NE(moved->Pixel(3, 16), kClear);
    mesh->Free(); // before the model it was built from
}

// A model file with one triangle in clip space; its third index is given.
std::unique_ptr<sys::TJSONValue> TriangleModel(const std::string &third) {
    return sys::ParseJSONValue(
        R"({"Type":"Velmora.DefTypes.TModelDef","Id":"M","Meshes":[{"Type":"Velmora.DefTypes.TMeshDef","Id":"A",)"
        R"("VertexFormat":"Vertex,Normal","VertexCount":3,"VerticesDataType":"Values","Vertices":{"Positions":)"
        R"([-0.9,-0.9,0,0.9,-0.9,0,0,0.9,0],"Normals":[0,0,1,0,0,1,0,0,1]},"IndexFormat":1,"IndexCount":3,)"
        R"("IndicesDataType":"Values","Indices":[0,1,)" +
            third + R"(],"FaceOrientation":2}]})",
        true);
}

// An index past the vertices used to load and then crash the draw (or make the triangle vanish): the file is
// refused on reading, and the same triangle with its indices in range draws.
TEST_F(DefinitionTreeDrawTest, IndicesPastTheVerticesAreRefusedBeforeAnythingDraws) {
    for (const char *third : {"3", "4000000"}) {
        TModelDef model;
        EXPECT_THROW(model.FromJSON(TriangleModel(third)->As<sys::TJSONObject>()), sys::EArgumentOutOfRangeException)
            << third;
    }
    TModelDef model;
    model.FromJSON(TriangleModel("2")->As<sys::TJSONObject>());
    ASSERT_NE(model.Meshes(), nullptr);
    fmx::LogCapture quiet; // no material in the file
    auto *mesh = new TVelmoraMesh(&FOwner);
    mesh->LoadFromDefinition((*model.Meshes())[0].get());
    mesh->SetMaterialSource(FColour);
    const auto frame = Render(*mesh);
    EXPECT_EQ(frame->Pixel(16, 16), 0xFFFF0000u) << "inside the triangle";
    EXPECT_EQ(frame->Pixel(1, 16), kClear) << "left of it";
    mesh->Free();
}

} // namespace
} // namespace velmora::test
