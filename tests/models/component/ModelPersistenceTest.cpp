// A model kept in a form stream and one bound to an asset package: the stored model rebuilt from the form
// with no file and no dialog, the same source set again reloading from the stored bytes, the assets manager
// bound after the form was read keeping that model, a file loaded at run time and stored, and a package's
// model asset loaded without stored bytes.
#include "ModelSupport.h"
#include "lib/assets/Velmora.AssetsManager.h"
#include "lib/models/Velmora.Model.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/ui/Application.h"
#include "v3d/PythonSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace velmora::test {
namespace {

using O = TVelmoraV3DOption;

class ModelPersistence : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        InitializeAssetsModule();
        InitializeModelModule();
    }
    static void TearDownTestSuite() {
        FinalizeModelModule();
        FinalizeAssetsModule();
    }

    // A model that keeps the panels as its stored data under the source name, as a form read back holds it.
    TVelmoraModel *StoredPanels(const std::string &source) {
        auto *model = new TVelmoraModel(&Root);
        model->SetName("Shelf");
        model->SetComponentStateFlag(fmx::csLoading, true);
        model->SetSource(source);
        model->SetComponentStateFlag(fmx::csLoading, false);
        std::unique_ptr<TModelDef> panels = MakePanels();
        sys::TBytesStream data(SaveV3D(*panels, TVelmoraV3DFormat::BSONFormat, {O::Zipped}));
        model->SetBinaryData(&data);
        return model;
    }

    fmx::LogCapture Log;
    fmx::TFmxObject Root{nullptr};
    velmora::testing::TempFolder Folder{"velmora-model-form-"};
};

TEST_F(ModelPersistence, AFormRebuildsItsStoredModelWithoutTheFile) {
    TVelmoraModel *model = StoredPanels((Folder / "gone.v3d").string());
    ASSERT_EQ(model->Meshes().size(), 2u);
    const std::string text = fmx::WriteComponentToText(*model);
    EXPECT_NE(text.find("Source = '"), std::string::npos) << text;
    EXPECT_NE(text.find("BinaryData = {"), std::string::npos) << text;
    EXPECT_EQ(text.find("object Left"), std::string::npos) << "what the definition built is not stored";

    auto *read = dynamic_cast<TVelmoraModel *>(fmx::ReadComponentFromText(text, &Root));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetSource(), model->GetSource());
    EXPECT_EQ(read->ChildrenCount(), 4);
    ASSERT_NE(read->Def(), nullptr);
    EXPECT_EQ(read->Def()->Id(), "Panels");

    // The same source again reloads from the stored bytes; another one drops them.
    read->SetSource(read->GetSource());
    EXPECT_EQ(read->ChildrenCount(), 4);
    ASSERT_NE(read->GetBinaryData(), nullptr);
    read->SetComponentStateFlag(fmx::csLoading, true); // no file to load: only the drop is looked at
    read->SetSource((Folder / "other.v3d").string());
    read->SetComponentStateFlag(fmx::csLoading, false);
    EXPECT_EQ(read->GetBinaryData(), nullptr);
    EXPECT_EQ(read->ChildrenCount(), 0);
}

// The form's reference to the assets manager is bound after the stored model was rebuilt. Without a
// package name there is nothing to bind, and the rebuilt model must stay (clearing it loses it for good).
TEST_F(ModelPersistence, BindingAnAssetsManagerWithoutPackageNameKeepsTheStoredModel) {
    auto *assets = new TVelmoraAssetsManager(nullptr);
    assets->SetName("Assets");
    fmx::RegisterGlobalComponent(assets);
    TVelmoraModel *model = StoredPanels("panels.v3d");
    model->SetAssetsManager(assets);
    const std::string text = fmx::WriteComponentToText(*model);
    EXPECT_NE(text.find("AssetsManager = Assets"), std::string::npos) << text;

    auto *read = dynamic_cast<TVelmoraModel *>(fmx::ReadComponentFromText(text, &Root));
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->GetAssetsManager(), assets);
    EXPECT_EQ(read->ChildrenCount(), 4);
    // The manager that goes leaves the models bound to it empty.
    assets->Free();
    EXPECT_EQ(read->GetAssetsManager(), nullptr);
    EXPECT_EQ(read->ChildrenCount(), 0);
}

// At run time a new source loads behind the progress box and is stored; a load that fails stores nothing.
TEST_F(ModelPersistence, ASourceSetAtRunTimeLoadsAndIsStored) {
    fmx::TApplication application(nullptr);
    const std::string file = (Folder / "panels.v3d").string();
    std::unique_ptr<TModelDef> panels = MakePanels();
    const sys::TBytes bytes = SaveV3D(*panels, TVelmoraV3DFormat::JSONFormat, {});
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    auto *model = new TVelmoraModel(&Root);
    model->SetSource(file);
    EXPECT_EQ(model->Meshes().size(), 2u);
    ASSERT_NE(model->GetBinaryData(), nullptr);
    EXPECT_GT(model->GetBinaryData()->Size(), 32);
    std::filesystem::remove(file);
    model->SetSource(file);
    EXPECT_EQ(model->Meshes().size(), 2u) << "again from the stored bytes";

    Log.Clear();
    model->SetSource((Folder / "missing.v3d").string());
    EXPECT_EQ(model->GetBinaryData(), nullptr) << "a failed load stores nothing";
    EXPECT_EQ(model->ChildrenCount(), 0);
    EXPECT_TRUE(Log.Contains("Failed to load model data: ")) << "shown to the user";
}

// Bound to a package, the model loads the package's asset and stores nothing of its own.
TEST_F(ModelPersistence, AModelBoundToAPackageLoadsItsAsset) {
    TVelmoraAssetsManager assets(nullptr);
    TVelmoraAssetsPackage *package = assets.AddEmptyPackage("pkg");
    package->SetFilename((Folder / "pkg.zip").string());
    std::unique_ptr<TModelDef> panels = MakePanels();
    sys::TBytesStream data(SaveV3D(*panels, TVelmoraV3DFormat::JSONFormat, {}));
    ASSERT_NE(package->GetAssetFromStream(0, "panels.v3d", &data), nullptr);

    auto *model = new TVelmoraModel(&Root);
    model->SetAssetsManager(&assets);
    model->SetPackageName("pkg");
    EXPECT_EQ(model->GetPackage(), package);
    model->SetSource("panels.v3d");
    EXPECT_EQ(model->Meshes().size(), 2u);
    EXPECT_EQ(model->GetBinaryData(), nullptr);
    auto *def = dynamic_cast<TModelDef *>(model->Def());
    ASSERT_NE(def, nullptr);
    EXPECT_EQ(def->Package(), package);
    model->SetPackageName("");
    EXPECT_EQ(model->ChildrenCount(), 0);
    EXPECT_EQ(def->Meshes()->size(), 2u) << "the package keeps its definition";
    model->Free();
}

} // namespace
} // namespace velmora::test
