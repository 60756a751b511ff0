// Deep copies of control trees on real GL (the generators keep their geometry in static GPU buffers): meshes,
// generators, materials and sub-controls copied once each, references tied to the copies, definitions never
// shared by two owners that free them (the suite runs under ASan), and proxies that draw their source.
#include "lib/scene/Velmora.Cube.h"
#include "lib/scene/Velmora.Mesh.h"
#include "lib/scene/Velmora.Utils.Duplication.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/Material.h"
#include "platform/fmx/gfx/ProxyObject.h"
#include "support/GLTest.h"

#include <memory>

namespace velmora::test {
namespace {

using fmx::TPoint3D;

class DuplicationTest : public GLTest {
protected:
    // Copies whose root has a parent log a warning; kept out of the test output.
    fmx::LogCapture FQuiet;
};

// A root mesh with a generated cube and a plain mesh below it, registered under their qualified names, and
// a material source that the root owns and both children use.
struct TScene {
    fmx::TComponent Owner{nullptr};
    fmx::TDummy *Stage = new fmx::TDummy(&Owner);
    TVelmoraMesh *Root = new TVelmoraMesh(&Owner);
    fmx::TMaterialSource *Material = nullptr;
    TVelmoraCube *Cube = nullptr;
    TVelmoraMesh *Plain = nullptr;
    TScene() {
        Root->SetName("Root");
        Root->SetParent(Stage);
        Root->SetQualifiedName("root");
        Material = new fmx::TMaterialSource(Root);
        Material->SetName("Paint");
        Cube = new TVelmoraCube(Root);
        Cube->SetName("Box");
        Cube->SetParent(Root);
        Cube->SetQualifiedName("box");
        Cube->SetSubdivisionsWidth(3);
        Cube->Position().SetPoint({1, 2, 3});
        Cube->SetMaterialSource(Material);
        Plain = new TVelmoraMesh(Root);
        Plain->SetName("Plain");
        Plain->SetParent(Root);
        Plain->SetQualifiedName("plain");
        Plain->SetMaterialSource(Material);
        Plain->AddInstance(fmx::TMatrix3D::CreateTranslation({5, 0, 0}));
    }
};

TEST_F(DuplicationTest, ATreeIsCopiedOnceWithItsRegistrationsAndOwnDefinitions) {
    TScene s;
    fmx::TComponent target(nullptr);
    fmx::LogCapture log;
    TVelmoraDuplicator duplicator;
    auto *copy = dynamic_cast<TVelmoraMesh *>(duplicator.Duplicate(s.Root, &target, {}));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Owner(), &target);
    EXPECT_EQ(copy->Parent(), nullptr); // the stage lies outside the copied tree
    EXPECT_TRUE(log.Contains(
        "<WARNING> failed to resolve parent object - duplicated object not found for TVelmoraMesh.Root"));
    EXPECT_EQ(copy->Name(), "Root");
    EXPECT_EQ(copy->QualifiedName(), "root");
    ASSERT_EQ(copy->ComponentCount(), 3);

    auto *cube = dynamic_cast<TVelmoraCube *>(copy->Controls().at("box"));
    auto *plain = dynamic_cast<TVelmoraMesh *>(copy->Controls().at("plain"));
    ASSERT_NE(cube, nullptr);
    ASSERT_NE(plain, nullptr);
    EXPECT_NE(cube, s.Cube);
    EXPECT_EQ(cube->Parent(), copy);
    EXPECT_EQ(cube->Owner(), copy);
    EXPECT_EQ(cube->Position().Point(), TPoint3D(1, 2, 3));
    EXPECT_EQ(cube->SubdivisionsWidth(), 3);
    // Without dfIgnoreMaterials the material is copied and both copies use the copy.
    auto *material = cube->GetMaterialSource();
    ASSERT_NE(material, nullptr);
    EXPECT_NE(material, s.Material);
    EXPECT_EQ(material->Owner(), copy);
    EXPECT_EQ(plain->GetMaterialSource(), material);
    EXPECT_EQ(plain->InstanceCount(), 2);
    EXPECT_EQ(copy->Meshes(), (std::vector<TVelmoraMesh *>{cube, plain}));

    // The generator's definition belongs to no model and is freed by its mesh: the copy has its own, with the
    // geometry of the copied subdivisions.
    ASSERT_NE(cube->Def(), nullptr);
    EXPECT_NE(cube->Def(), s.Cube->Def());
    EXPECT_EQ(static_cast<TMeshDef *>(cube->Def())->GetVertexSource()->Length(),
              static_cast<TMeshDef *>(s.Cube->Def())->GetVertexSource()->Length());

    // Each side goes alone: neither frees what the other still uses.
    s.Cube->Free();
    EXPECT_EQ(static_cast<TMeshDef *>(cube->Def())->GetVertexSource()->Length(), 4 * 2 * (3 + 1 + 3));
    copy->Free();
}

TEST_F(DuplicationTest, AMeshWithItsOwnDefinitionGivesTheCopyADeepCopy) {
    fmx::TComponent owner(nullptr);
    auto *mesh = new TVelmoraMesh(&owner);
    auto *def = new TMeshDef(nullptr);
    def->SetId("triangle");
    fmx::TVertexBuffer vertices(TCustomMeshDef::DefaultVertexFormat, 3);
    vertices.SetVertices(1, {1, 0, 0});
    vertices.SetVertices(2, {0, 1, 0});
    def->SetVertexFormat(TCustomMeshDef::DefaultVertexFormat);
    def->SetVertices(&vertices);
    def->AddIndices(std::vector<TTriangleIndex>{{0, 1, 2}}, 0, 1, 0);
    mesh->SetDef(def); // the mesh now frees it

    auto copy = std::unique_ptr<fmx::TComponent>(mesh->Duplicate(nullptr, false));
    auto *copied = dynamic_cast<TVelmoraMesh *>(copy.get());
    ASSERT_NE(copied, nullptr);
    ASSERT_NE(copied->Def(), def);
    EXPECT_EQ(copied->Def()->Id(), "triangle");
    EXPECT_EQ(static_cast<TMeshDef *>(copied->Def())->GetVertexSource()->Vertices(2), TPoint3D(0, 1, 0));
    mesh->Free();
    EXPECT_EQ(static_cast<TMeshDef *>(copied->Def())->GetIndexSource()->Length(), 3);
}

// A copy's definitions carry everything the originals do: each one, written out, is the original's JSON.
// The tree: a moved two-sided mesh with an index map and a material reference, a static sub-mesh with
// vertices of its own, and a vertex group over the top's vertices.
TEST_F(DuplicationTest, ACopiedDefinitionTreeWritesWhatTheOriginalWrites) {
    auto *root = new TMeshDef(nullptr);
    root->SetId("hull");
    fmx::TVertexBuffer vertices(TCustomMeshDef::DefaultVertexFormat, 3);
    vertices.SetVertices(1, {1, 0, 0});
    vertices.SetVertices(2, {0, 2, 0});
    vertices.SetColor(0, 2, 0xFF336699u);
    root->SetVertices(&vertices);
    root->SetIndexFormat(fmx::TIndexFormat::UInt16);
    root->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
    root->SetTransform(fmx::TMatrix3D::CreateTranslation({7, 0, 0}));
    root->SetFaceOrientation(TFaceOrientation::TwoFace);
    TVertexIndexMap map;
    map.AddIndex(5, 0);
    map.AddIndex(5, 1);
    root->AddVertexIndexMap(map);
    auto paint = std::make_unique<TMaterialRefDef>();
    paint->SetId("paint");
    root->SetMaterial(std::move(paint));
    auto *mast = root->AddMesh(std::make_unique<TMeshDef>(root));
    mast->SetId("mast");
    mast->AddPolygon(std::vector<TPoint3D>{{0, 0, 1}, {1, 0, 1}, {1, 1, 1}, {0, 1, 1}});
    mast->SetTransform(fmx::TMatrix3D::CreateScaling({1, 3, 1}));
    mast->SetIsStatic(true);
    auto *deck = root->AddMesh(std::make_unique<TVertexGroupDef>(root));
    deck->SetId("deck");
    deck->AddIndices(std::vector<uint32_t>{2, 1, 0}, 0, 3, 0);
    deck->SetFaceOrientation(TFaceOrientation::BackFace);

    fmx::TComponent owner(nullptr);
    auto *mesh = new TVelmoraMesh(&owner);
    mesh->LoadFromDefinition(root); // the mesh frees the tree
    ASSERT_EQ(mesh->Meshes().size(), 2u);
    const std::string written = root->ToJSON()->ToJSON(), mastWritten = mast->ToJSON()->ToJSON(),
                      deckWritten = deck->ToJSON()->ToJSON();
    for (const char *pair : {"\"FaceOrientation\":2", "\"5\":[0,1]", "\"Material\":\"paint\"",
                             "7.0000000 0.0000000 0.0000000 1.0000000\""})
        ASSERT_NE(written.find(pair), std::string::npos) << pair << " in " << written;

    auto copy = std::unique_ptr<fmx::TComponent>(mesh->Duplicate(nullptr, false));
    auto *copied = dynamic_cast<TVelmoraMesh *>(copy.get());
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(copied->Meshes().size(), 2u);
    ASSERT_NE(copied->Def(), root);
    EXPECT_EQ(copied->Def()->ToJSON()->ToJSON(), written);
    EXPECT_NE(copied->Meshes()[0]->Def(), mast);
    EXPECT_NE(copied->Meshes()[1]->Def(), deck);
    EXPECT_EQ(copied->Meshes()[0]->Def()->ToJSON()->ToJSON(), mastWritten);
    EXPECT_EQ(copied->Meshes()[1]->Def()->ToJSON()->ToJSON(), deckWritten);
    EXPECT_TRUE(static_cast<TMeshDef *>(copied->Meshes()[0]->Def())->BufferObject() != nullptr)
        << "the static sub-mesh draws from a buffer of its own";

    // Each side goes alone: the copy keeps its tree when the original goes, sub-meshes first.
    mesh->Meshes()[0]->Free();
    mesh->Free();
    EXPECT_EQ(copied->Def()->ToJSON()->ToJSON(), written);
    copied->Meshes()[1]->Free();
    EXPECT_EQ(copied->Meshes()[0]->Def()->ToJSON()->ToJSON(), mastWritten);
}

TEST_F(DuplicationTest, MaterialsAreSharedWhenIgnoredAndOutsideReferencesStayUnset) {
    TScene s;
    // The control's own entry point shares material sources; a copy into the same owner gets a free name.
    auto *shared = dynamic_cast<TVelmoraMesh *>(s.Root->Duplicate(&s.Owner, false));
    ASSERT_NE(shared, nullptr);
    EXPECT_NE(shared->Name(), "Root");
    EXPECT_EQ(dynamic_cast<TVelmoraMesh *>(shared->Controls().at("box"))->GetMaterialSource(), s.Material);
    EXPECT_EQ(shared->ComponentCount(), 2); // the material stays the source's

    // A material outside the copied tree is never copied: the copy's reference keeps its constructor value.
    fmx::TComponent elsewhere(nullptr);
    auto *outside = new fmx::TMaterialSource(&elsewhere);
    s.Plain->SetMaterialSource(outside);
    TVelmoraDuplicator duplicator;
    auto copy = std::unique_ptr<fmx::TComponent>(duplicator.Duplicate(s.Plain, nullptr, {}));
    EXPECT_EQ(static_cast<TVelmoraMesh *>(copy.get())->GetMaterialSource(), nullptr);
    EXPECT_EQ(duplicator.LateResolve().size(), 1u);
}

// Handlers were copied as they stood, so a copy's drawing ran the handler bound to its source.
TEST_F(DuplicationTest, TheCopyDoesNotRunTheSourcesHandlers) {
    TScene s;
    TVelmoraMesh *bound = s.Plain;
    s.Plain->OnRender = [bound](fmx::TControl3D *, fmx::TContext3D *) { bound->SetReferencedName("drawn"); };
    auto copy = std::unique_ptr<fmx::TComponent>(s.Plain->Duplicate(nullptr, false));
    EXPECT_FALSE(static_cast<fmx::TControl3D *>(copy.get())->OnRender);
}

TEST_F(DuplicationTest, ProxiesShowTheSourceAndForgetItWhenItGoes) {
    TScene s;
    auto *proxy = dynamic_cast<fmx::TProxyObject *>(s.Cube->Duplicate(&s.Owner, true));
    ASSERT_NE(proxy, nullptr);
    EXPECT_EQ(proxy->SourceObject(), s.Cube);
    EXPECT_EQ(proxy->Owner(), &s.Owner);
    proxy->SetSourceObject(proxy);
    EXPECT_EQ(proxy->SourceObject(), s.Cube);
    s.Cube->Free();
    EXPECT_EQ(proxy->SourceObject(), nullptr);
}

TEST_F(DuplicationTest, IgnoredClassesMapToThemselvesAndRepeatsAreLogged) {
    TScene s;
    fmx::LogCapture log;
    TVelmoraDuplicator duplicator;
    duplicator.IgnoreClasses().push_back(&TVelmoraCube::StaticClass());
    fmx::TComponent target(nullptr);
    EXPECT_EQ(duplicator.RawDuplicate(s.Cube, &target), s.Cube);
    EXPECT_TRUE(log.Contains("<WARNING> [RawDuplicate] Class ignored for duplication TVelmoraCube"));
    auto *plain = duplicator.RawDuplicate(s.Plain, &target);
    EXPECT_EQ(duplicator.RawDuplicate(s.Plain, &target), plain);
    EXPECT_TRUE(log.Contains("<WARNING> [RawDuplicate] Component already duplicated TVelmoraMesh.Plain"));
    EXPECT_THROW(duplicator.AddObjectMap(s.Plain, plain), sys::EListError);
}

} // namespace
} // namespace velmora::test
