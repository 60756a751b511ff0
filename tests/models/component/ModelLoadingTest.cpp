// Models made and filled through the loader registry: from V3D files and streams, into new and existing
// models, damaged files that leave no half-built model behind, and asset packages whose model assets are
// read and written as V3D files (packages made by Python's zipfile, read back by it).
#include "ModelSupport.h"
#include "lib/assets/Velmora.AssetsManager.h"
#include "lib/models/Velmora.Loader.h"
#include "lib/models/Velmora.Model.h"
#include "lib/models/Velmora.V3D.Loader.h"
#include "platform/fmx/core/Log.h"
#include "v3d/PythonSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velmora::test {
namespace {

using O = TVelmoraV3DOption;
using velmora::testing::RunPython;
using velmora::testing::TempFolder;

void WriteBytes(const std::string &file, const sys::TBytes &bytes) {
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
}

class ModelLoading : public ::testing::Test {
protected:
    ModelLoading() {
        std::unique_ptr<TModelDef> panels = MakePanels();
        Zipped = SaveV3D(*panels, TVelmoraV3DFormat::BSONFormat, {O::Zipped});
    }
    std::string PanelsFile(const std::string &name = "panels.v3d") {
        const std::string file = (Folder / name).string();
        WriteBytes(file, Zipped);
        return file;
    }

    fmx::LogCapture Log;
    fmx::TFmxObject Root{nullptr};
    TempFolder Folder{"velmora-model-"};
    sys::TBytes Zipped;
};

TEST_F(ModelLoading, FilesAndStreamsBecomeNewModels) {
    const std::string file = PanelsFile();
    TVelmoraModel *model = TVelmoraModel::LoadNewModelFromFile(&Root, nullptr, file, {});
    ASSERT_NE(model, nullptr);
    auto *def = dynamic_cast<TModelDef *>(model->Def());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Id(), "Panels");
    EXPECT_EQ(model->ChildrenCount(), 4);
    EXPECT_EQ(model->Meshes().size(), 2u);

    sys::TBytesStream in(Zipped);
    TVelmoraModel *fromStream = TVelmoraModel::LoadNewModelFromStream(&Root, nullptr, &in, "a/b/PANELS.V3D", {});
    ASSERT_NE(fromStream, nullptr);
    EXPECT_EQ(fromStream->Meshes().size(), 2u);
    EXPECT_EQ(Root.ComponentCount(), 2);
}

// Loading into a model adds to what it holds; the two definitions go with the model.
TEST_F(ModelLoading, LoadingIntoAModelAddsToIt) {
    const std::string file = PanelsFile();
    auto *model = new TVelmoraModel(&Root);
    model->LoadFromFile(nullptr, file, {});
    sys::TBytesStream in(Zipped);
    model->LoadFromStream(nullptr, &in, file, {});
    EXPECT_EQ(model->ChildrenCount(), 8);
    EXPECT_NE(model->Meshes()[0]->Def(), model->Meshes()[2]->Def()) << "two definitions";
}

TEST_F(ModelLoading, DamagedFilesLeaveNoHalfBuiltModel) {
    sys::TBytes cut(Zipped.begin(), Zipped.begin() + static_cast<std::ptrdiff_t>(Zipped.size() / 2));
    sys::TBytes shortHeader(Zipped.begin(), Zipped.begin() + 20);
    const struct {
        const char *Name;
        sys::TBytes Bytes;
    } cases[] = {{"zipped body cut in half", cut}, {"header of 20 bytes", shortHeader}};

    const std::string good = PanelsFile();
    auto *model = new TVelmoraModel(&Root);
    model->LoadFromFile(nullptr, good, {});
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string file = (Folder / "bad.v3d").string();
        WriteBytes(file, c.Bytes);
        EXPECT_THROW(TVelmoraModel::LoadNewModelFromFile(&Root, nullptr, file, {}), sys::Exception);
        EXPECT_EQ(Root.ComponentCount(), 1) << "no model was left with the owner";
        sys::TBytesStream in(c.Bytes);
        EXPECT_THROW(model->LoadFromStream(nullptr, &in, file, {}), sys::Exception);
        EXPECT_EQ(model->ChildrenCount(), 4) << "the model keeps what it had";
    }
    EXPECT_EQ(ErrorOf([&] { TVelmoraModel::LoadNewModelFromFile(&Root, nullptr, "/no/such/car.obj", {}); }),
              "model format not supported: /no/such/car.obj");
    EXPECT_EQ(ErrorOf([&] { model->LoadFromFile(nullptr, "car.obj", {}); }), "model format not supported: car.obj");
}

// More animations are read by the format of the model's own file, whatever the name of the animation's;
// V3D files hold none of their own, so nothing is added.
TEST_F(ModelLoading, AnimationsAreReadByTheFormatOfTheModelsFile) {
    auto *model = new TVelmoraModel(&Root);
    model->LoadFromFile(nullptr, PanelsFile(), {});
    auto *def = static_cast<TModelDef *>(model->Def());
    def->SetFilename("ship.obj");
    sys::TBytesStream in(Zipped);
    EXPECT_EQ(ErrorOf([&] { model->AddAnimationFromStream(&in, "walk.v3d", {}); }),
              "model format not supported: ship.obj");
    def->SetFilename("ship.v3d");
    EXPECT_EQ(model->AddAnimationFromStream(&in, "walk.obj", {}), nullptr);
    EXPECT_EQ(model->ChildrenCount(), 4);
}

// Python writes a package holding the panels as a model asset (the V3D file as our exporter wrote it);
// the model loads from the package without a file on disk, keeps the definition the package's, and the
// package saved again holds the model as a V3D file with a JSON body that Python reads.
TEST_F(ModelLoading, APackagesModelLoadsAndSaves) {
    InitializeAssetsModule();
    InitializeModelModule();
    const std::string v3d = PanelsFile();
    const std::string zip = (Folder / "scene.zip").string();
    const std::string saved = (Folder / "saved.zip").string();
    std::string output;
    const std::string prelude = "import json, struct, sys, zipfile\n"
                                "v3d, zip, saved = " +
                                ("'" + v3d + "', '" + zip + "', '" + saved + "'\n");
    ASSERT_EQ(RunPython(Folder, prelude,
                        "g = '{0F1E2D3C-4B5A-4978-8685-A4B3C2D1E0F9}'\n"
                        "cls = 'Velmora.AssetsManager.TVelmoraModelAsset'\n"
                        "with zipfile.ZipFile(zip, 'w', zipfile.ZIP_DEFLATED) as z:\n"
                        "    z.writestr('MODEL/group.json', json.dumps({'Id': 0, 'Descr': 'MODEL',\n"
                        "               'Version': '1.2', 'AssetClass': cls}))\n"
                        "    z.writestr('MODEL/%s/asset.json' % g, json.dumps({'Type': cls, 'Id': g,\n"
                        "               'Version': '1.2', 'Filename': 'panels.v3d', 'Extension': '.v3d'}))\n"
                        "    z.write(v3d, 'MODEL/%s/panels.v3d' % g)\n",
                        output),
              0)
        << output;

    TVelmoraAssetsManager assets(nullptr);
    TVelmoraAssetsPackage *package = assets.LoadPackageFromFile(zip);
    ASSERT_NE(package, nullptr);
    auto *asset = dynamic_cast<TVelmoraModelAsset *>(package->FindAsset("panels.v3d"));
    ASSERT_NE(asset, nullptr);
    TModelDef *def = asset->Model();
    ASSERT_NE(def, nullptr) << "the package read its model through the model file layer";
    EXPECT_EQ(def->Id(), "Panels");
    EXPECT_EQ(def->Package(), package);

    std::filesystem::remove(v3d);
    TVelmoraModel *model = TVelmoraModel::LoadNewModelFromFile(&Root, package, "panels.v3d", {});
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Def(), def) << "the package's definition, not a new one";
    EXPECT_EQ(model->Meshes().size(), 2u);
    model->Clear();
    model->Free();
    EXPECT_EQ(asset->Model(), def);
    EXPECT_EQ(def->Meshes()->size(), 2u) << "whole for the package's next use";

    package->SaveToFile(saved);
    ASSERT_EQ(RunPython(Folder, prelude,
                        "z = zipfile.ZipFile(saved)\n"
                        "name = [n for n in z.namelist() if n.endswith('/panels.v3d')][0]\n"
                        "data = z.read(name)\n"
                        "tag, version, stamp, fmt, options = struct.unpack('<10s2xid i B3x', data[:32])\n"
                        "body = json.loads(data[32:].decode('utf-8'))\n"
                        "print(tag.decode(), version, fmt, options, body['Id'], len(body['Meshes']))\n",
                        output),
              0)
        << output;
    EXPECT_EQ(output, "Velmora3D  2 1 0 Panels 2\n");
    assets.ClearPackages();
    FinalizeAssetsModule();
}

} // namespace
} // namespace velmora::test
