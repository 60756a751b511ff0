// A model component built from a V3D file read through the loader registry, drawn by a viewport on the real
// Mesa context: each quad shows in its own material's colour where the camera puts it, lit by the model's
// own light, and goes dark when that light is off; the model's overlays draw wire lines and normals.
#include "ModelSupport.h"
#include "lib/assets/Velmora.AssetsManager.h"
#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "lib/models/Velmora.Animation.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/models/Velmora.Model.h"
#include "lib/scene/Velmora.Light.h"
#include "lib/scene/Velmora.Material.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/ScopeExit.h"
#include "rendering/gl/ViewportFixture.h"
#include "v3d/PythonSupport.h"

#include <fstream>
#include <functional>
#include <memory>

namespace velmora::test {
namespace {

// The viewport tests' viewport: 64 x 48 with a camera at (0, 0, -10).
class ModelDraw : public ViewportTest {
protected:
    static void SetUpTestSuite() {
        InitializeMaterialDefault();
        InitializeMaterialFactory();
    }

    fmx::TAlphaColor PixelAt(const fmx::TPoint3D &p) {
        const fmx::TPoint at = Project(p);
        return Viewport->Bitmap()->Pixel(at.X, at.Y);
    }
    static int Red(fmx::TAlphaColor c) { return static_cast<int>((c >> 16) & 0xFF); }
    static int Green(fmx::TAlphaColor c) { return static_cast<int>((c >> 8) & 0xFF); }
    static int Blue(fmx::TAlphaColor c) { return static_cast<int>(c & 0xFF); }

    // The panels written as a V3D file and read back through the registry into a model of the viewport.
    TVelmoraModel *LoadPanels() {
        std::unique_ptr<TModelDef> panels = MakePanels();
        panels->CalcFaceNormals(true);
        const sys::TBytes file = SaveV3D(*panels, TVelmoraV3DFormat::BSONFormat, {TVelmoraV3DOption::Zipped});
        const std::string name = (Folder / "panels.v3d").string();
        std::ofstream(name, std::ios::binary)
            .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
        TVelmoraModel *model = TVelmoraModel::LoadNewModelFromFile(Viewport, nullptr, name, {});
        if (model)
            Viewport->AddObject(model);
        return model;
    }
    // How many pixels of the last frame pass the test.
    int CountPixels(const std::function<bool(fmx::TAlphaColor)> &test) {
        int count = 0;
        const fmx::TBitmap &frame = *Viewport->Bitmap();
        for (int y = 0; y < frame.Height(); ++y)
            for (int x = 0; x < frame.Width(); ++x)
                count += test(frame.Pixel(x, y)) ? 1 : 0;
        return count;
    }

    fmx::LogCapture Log;
    velmora::testing::TempFolder Folder{"velmora-model-draw-"};
};

TEST_F(ModelDraw, ItsMeshesShowTheirMaterialsUnderItsLight) {
    TVelmoraModel *model = LoadPanels();
    ASSERT_NE(model, nullptr);
    auto *lamp = dynamic_cast<TVelmoraLight *>(model->FindComponent("Lamp"));
    ASSERT_NE(lamp, nullptr);
    ASSERT_EQ(Viewport->GetLightCount(), 1) << "the model's light lights the viewport";

    Viewport->RenderManual();
    const fmx::TAlphaColor left = PixelAt({-1.25f, 0, 0}), right = PixelAt({1.25f, 0, 0});
    const fmx::TAlphaColor between = PixelAt({0, 0, 0});
    EXPECT_GT(Red(left), 100) << std::hex << left;
    EXPECT_LT(Green(left) + Blue(left), 20) << std::hex << left;
    EXPECT_GT(Blue(right), 100) << std::hex << right;
    EXPECT_LT(Red(right) + Green(right), 20) << std::hex << right;
    EXPECT_LT(Red(between) + Blue(between), 40) << "nothing between the quads " << std::hex << between;

    lamp->SetEnabled(false);
    Viewport->RenderManual();
    EXPECT_LT(Red(PixelAt({-1.25f, 0, 0})), Red(left) / 2) << "without its light the model is dark";
    EXPECT_LT(Blue(PixelAt({1.25f, 0, 0})), Blue(right) / 2);
}

// The panels with an animation that moves the left quad, so the model has an animation manager with work.
std::unique_ptr<TModelDef> MakeWavingPanels() {
    std::unique_ptr<TModelDef> model = MakePanels();
    auto wave = std::make_unique<TAnimationDef>(model.get());
    wave->SetId("Wave");
    auto stage = std::make_unique<TAnimationStageDef>(wave.get());
    stage->SetId("WaveStage");
    stage->SetReference(model->FindMeshById("Left"));
    auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
    track->SetId("WaveTrack");
    track->AddKey(0.0f, {0, 0, 0}, fmx::TInterpolationType::Linear);
    track->AddKey(1.0f, {0, 0.25f, 0}, fmx::TInterpolationType::Linear);
    stage->AddInterpolator(std::move(track));
    wave->AddStage(std::move(stage));
    model->AddAnimation(std::move(wave));
    return model;
}

// A package that goes while a model built from its model asset is in the scene: bound to it the documented
// way (assets manager, package name, source) or loaded from a file into it, the package removed by its id,
// all packages removed, its assets cleared, or the whole assets manager freed. Right after, with no frame
// between, every public call of the model, its meshes and its animation manager that reads the definitions
// runs (the sanitised build reports any read of a freed one); the model then draws on from definitions
// that live while it holds them, and frees them as it goes (the leak check reports them otherwise). A
// model bound by name lets go of its definitions when its assets manager goes.
TEST_F(ModelDraw, APackageThatGoesUnderAModelLeavesItNoFreedDefinition) {
    InitializeAnimationModule();
    const auto finalize = sys::ScopeExit([] { FinalizeAnimationModule(); });
    std::unique_ptr<TModelDef> panels = MakeWavingPanels();
    const sys::TBytes file = SaveV3D(*panels, TVelmoraV3DFormat::JSONFormat, {});
    const std::string name = (Folder / "panels.v3d").string();
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char *>(file.data()), static_cast<std::streamsize>(file.size()));
    enum class TRoute { RemoveById, ClearPackages, ClearPackage, FreeManager };
    const struct {
        const char *Name;
        bool Bound; // bound by name and source, else loaded from the file into the package
        TRoute Route;
    } cases[] = {
        {"bound, package removed by id", true, TRoute::RemoveById},
        {"bound, packages cleared", true, TRoute::ClearPackages},
        {"bound, package's assets cleared", true, TRoute::ClearPackage},
        {"bound, assets manager freed", true, TRoute::FreeManager},
        {"loaded, package removed by id", false, TRoute::RemoveById},
        {"loaded, packages cleared", false, TRoute::ClearPackages},
        {"loaded, package's assets cleared", false, TRoute::ClearPackage},
        {"loaded, assets manager freed", false, TRoute::FreeManager},
    };
    // Each public call that reads what the model was built from, on the model or on each of its meshes.
    const fmx::TPoint left = Project({-1.25f, 0, 0});
    using TModelCall = std::function<void(TVelmoraModel &)>;
    const std::pair<const char *, TModelCall> modelCalls[] = {
        {"Viewport->ObjectAtPoint", [&](TVelmoraModel &) { Viewport->ObjectAtPoint({float(left.X), float(left.Y)}); }},
        {"MetaData", [](TVelmoraModel &m) { m.MetaData(); }},
        {"GetIsStatic", [](TVelmoraModel &m) { m.GetIsStatic(); }},
        {"SetIsStatic", [](TVelmoraModel &m) { m.SetIsStatic(true); m.SetIsStatic(false); }},
        {"GetPackage", [](TVelmoraModel &m) { m.GetPackage(); }},
        {"scene written (DefineProperties)", [](TVelmoraModel &m) { fmx::WriteComponentToText(m); }},
        {"UpdateBinaryData", [](TVelmoraModel &m) { m.UpdateBinaryData(); }},
        {"Duplicate (DuplicateFields)",
         [](TVelmoraModel &m) {
             // Without its animations: a model's animation refuses to be copied (and leaves its half-made
             // copy behind), whatever became of the package.
             TVelmoraDuplicator duplicator;
             duplicator.IgnoreClasses().push_back(&TVelmoraAnimation::StaticClass());
             fmx::TComponent holder(nullptr);
             duplicator.Duplicate(&m, &holder, {TDuplicationFlag::dfIgnoreMaterials});
         }},
        {"ComputeAllNormalsAndTangents", [](TVelmoraModel &m) { m.ComputeAllNormalsAndTangents(); }},
        {"FindControlByDefDeepSearch", [](TVelmoraModel &m) { m.FindControlByDefDeepSearch(m.Def()); }},
        {"AddAnimationFromStream",
         [](TVelmoraModel &m) {
             sys::TMemoryStream empty;
             m.AddAnimationFromStream(&empty, "more.v3d", {});
         }},
        {"AnimationManager()->GetCurrentAnimationName",
         [](TVelmoraModel &m) { m.AnimationManager()->GetCurrentAnimationName(); }},
        {"AnimationManager()->PlayNextAnimation", [](TVelmoraModel &m) { m.AnimationManager()->PlayNextAnimation(); }},
        {"AnimationManager()->GetCurrentAnimationFrame",
         [](TVelmoraModel &m) {
             TMeshBufferObject *frame = nullptr;
             m.AnimationManager()->GetCurrentAnimationFrame(dynamic_cast<TMeshDef *>(m.Def()), frame);
         }},
        {"DebugOut", [](TVelmoraModel &m) { m.DebugOut(false); }},
    };
    using TMeshCall = std::function<void(TVelmoraMesh &)>;
    const std::pair<const char *, TMeshCall> meshCalls[] = {
        {"RayCastIntersect",
         [](TVelmoraMesh &mesh) {
             fmx::TPoint3D hit, normal;
             mesh.RayCastIntersect({0, 0, -10}, {0, 0, 1}, hit, normal);
         }},
        {"AcquireVertices", [](TVelmoraMesh &mesh) { mesh.AcquireVertices(); }},
        {"SetCoordinates", [](TVelmoraMesh &mesh) { mesh.SetCoordinates(mesh.GetCoordinates()); }},
        {"GetIsStatic", [](TVelmoraMesh &mesh) { mesh.GetIsStatic(); }},
        {"SetIsStatic", [](TVelmoraMesh &mesh) { mesh.SetIsStatic(true); mesh.SetIsStatic(false); }},
        {"GetMeshMatrix", [](TVelmoraMesh &mesh) { mesh.GetMeshMatrix(); }},
        {"bounding boxes",
         [](TVelmoraMesh &mesh) {
             mesh.GetBoundingBox();
             mesh.GetUnwrappedBoundingBox();
             mesh.GetAbsoluteBoundingBox();
         }},
        {"ComputeAllNormalsAndTangents", [](TVelmoraMesh &mesh) { mesh.ComputeAllNormalsAndTangents(); }},
        {"Duplicate (DuplicateFields)",
         [](TVelmoraMesh &mesh) {
             TVelmoraDuplicator duplicator;
             if (fmx::TComponent *copy = duplicator.Duplicate(&mesh, nullptr, {}))
                 copy->Free();
         }},
        {"SetWrapMode", [](TVelmoraMesh &mesh) { mesh.SetWrapMode(fmx::TMeshWrapMode::Fit); }},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        auto *assets = new TVelmoraAssetsManager(nullptr);
        TVelmoraAssetsPackage *package = assets->AddEmptyPackage("pkg");
        package->SetFilename((Folder / ("pkg" + std::to_string(n++) + ".zip")).string());
        TVelmoraModel *model = nullptr;
        if (c.Bound) {
            sys::TBytesStream data(file);
            ASSERT_NE(package->GetAssetFromStream(0, "panels.v3d", &data), nullptr);
            model = new TVelmoraModel(Viewport);
            Viewport->AddObject(model);
            model->SetAssetsManager(assets);
            model->SetPackageName("pkg");
            model->SetSource("panels.v3d");
        } else {
            model = TVelmoraModel::LoadNewModelFromFile(Viewport, package, name, {});
            ASSERT_NE(model, nullptr);
            Viewport->AddObject(model);
        }
        auto *def = dynamic_cast<TModelDef *>(model->Def());
        ASSERT_NE(def, nullptr);
        ASSERT_EQ(def->Package(), package);
        ASSERT_EQ(model->GetPackage(), package);
        TVelmoraAnimationManager *manager = model->AnimationManager();
        ASSERT_NE(manager->GetAnimation("Wave"), nullptr);
        manager->SetCurrentAnimationDirectly(manager->GetAnimation("Wave"));
        Viewport->RenderManual();
        EXPECT_GT(Red(PixelAt({-1.25f, 0, 0})), 100) << "the model is drawn";
        switch (c.Route) {
        case TRoute::RemoveById:
            assets->RemovePackage(package->GUID());
            break;
        case TRoute::ClearPackages:
            assets->ClearPackages();
            break;
        case TRoute::ClearPackage:
            package->Clear(false);
            break;
        case TRoute::FreeManager:
            delete std::exchange(assets, nullptr);
            break;
        }
        // No frame between: every call comes straight after the package went. A call may refuse with a
        // clear error (an animation file of no known format is not read); none may read what went.
        const auto attempt = [](const char *call, const std::function<void()> &run) {
            SCOPED_TRACE(call);
            try {
                run();
            } catch (const sys::Exception &) {
            }
        };
        for (const auto &[call, run] : modelCalls)
            attempt(call, [&, &run = run] { run(*model); });
        for (TVelmoraMesh *mesh : std::vector<TVelmoraMesh *>(model->Meshes()))
            for (const auto &[call, run] : meshCalls)
                attempt(call, [&, &run = run] { run(*mesh); });
        const bool letGo = c.Bound && c.Route == TRoute::FreeManager;
        EXPECT_EQ(model->Def() == nullptr, letGo);
        if (c.Route != TRoute::ClearPackage || !c.Bound) {
            EXPECT_EQ(model->GetPackage(), nullptr);
        }
        if (auto *shown = dynamic_cast<TModelDef *>(model->Def())) {
            EXPECT_EQ(shown->Package(), nullptr) << "the definition forgets the package that let go of it";
            EXPECT_EQ(shown->Asset(), nullptr);
        }
        Viewport->RenderManual();
        Viewport->RenderManual();
        EXPECT_EQ(Red(PixelAt({-1.25f, 0, 0})) > 100, !letGo) << "the model draws on from what it holds";
        model->Free();
        Viewport->RenderManual();
        delete assets;
    }
}

// Wire lines in the model's wireframe material cross the quads (the diagonal of each passes its middle);
// turned sideways the quads vanish and their normals remain as short lines in the normals colour.
TEST_F(ModelDraw, TheOverlaysDrawWireLinesAndNormals) {
    TVelmoraModel *model = LoadPanels();
    ASSERT_NE(model, nullptr);
    auto yellow = [](fmx::TAlphaColor c) { return Red(c) > 200 && Green(c) > 200 && Blue(c) < 60; };
    Viewport->RenderManual();
    EXPECT_EQ(CountPixels(yellow), 0);
    model->SetWireframe(true);
    Viewport->RenderManual();
    int crossing = 0;
    for (const fmx::TPoint3D middle : {fmx::TPoint3D{-1.25f, 0, 0}, fmx::TPoint3D{1.25f, 0, 0}}) {
        const fmx::TPoint at = Project(middle);
        for (int dy = -1; dy <= 1; ++dy)
            for (int dx = -1; dx <= 1; ++dx)
                crossing += yellow(Viewport->Bitmap()->Pixel(at.X + dx, at.Y + dy)) ? 1 : 0;
    }
    EXPECT_GE(crossing, 2) << "the diagonals in yellow";

    model->SetWireframe(false);
    model->RotationAngle().SetY(90);
    model->SetNormalsColor(0xFF00FF00);
    auto green = [](fmx::TAlphaColor c) { return Green(c) > 200 && Red(c) < 60 && Blue(c) < 60; };
    Viewport->RenderManual();
    EXPECT_EQ(CountPixels(green), 0);
    model->SetShowNormals(true);
    Viewport->RenderManual();
    EXPECT_GE(CountPixels(green), 4) << "a line at each of the eight corners";
}

} // namespace
} // namespace velmora::test
