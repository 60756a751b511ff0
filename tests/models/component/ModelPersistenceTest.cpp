// A model kept in a form stream and one bound to an asset package: the stored model rebuilt from the form
// with no file and no dialog, the same source set again reloading from the stored bytes, the assets manager
// bound after the form was read keeping that model, a file loaded at run time and stored, its textures kept
// in the form and broken ones refused, and a package's model asset loaded without stored bytes.
#include "ModelSupport.h"
#include "lib/assets/Velmora.AssetsManager.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/models/Velmora.Model.h"
#include "lib/scene/Velmora.Material.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/ui/Application.h"
#include "platform/sys/ScopeExit.h"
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

// A 2 by 2 picture made by Pillow: red, green / blue, half-transparent white.
std::string MakeTexture(const velmora::testing::TempFolder &folder, const std::string &name) {
    const std::string file = (folder / name).string();
    std::string output;
    const int code = velmora::testing::RunPython(
        folder, "from PIL import Image\n",
        "im = Image.new('RGBA', (2, 2))\n"
        "im.putdata([(255, 0, 0, 255), (0, 255, 0, 255), (0, 0, 255, 255), (255, 255, 255, 128)])\n"
        "im.save(r'" + file + "')\n",
        output);
    EXPECT_EQ(code, 0) << output;
    return file;
}

void ExpectTexturePixels(TVelmoraModel &model) {
    auto *def = dynamic_cast<TModelDef *>(model.Def());
    ASSERT_NE(def, nullptr);
    ASSERT_EQ(def->TextureAssets().size(), 1u);
    auto *texture = dynamic_cast<TVelmoraTextureAsset *>(def->TextureAssets()[0]);
    ASSERT_NE(texture, nullptr);
    fmx::TBitmap *bitmap = texture->GetBitmap();
    ASSERT_NE(bitmap, nullptr) << "the texture's pixels are there";
    ASSERT_EQ(bitmap->Width(), 2);
    ASSERT_EQ(bitmap->Height(), 2);
    EXPECT_EQ(bitmap->Pixel(0, 0), 0xFFFF0000u);
    EXPECT_EQ(bitmap->Pixel(1, 0), 0xFF00FF00u);
    EXPECT_EQ(bitmap->Pixel(0, 1), 0xFF0000FFu);
    EXPECT_EQ(bitmap->Pixel(1, 1), 0x80FFFFFFu);
}

// The form keeps the decoded textures beside the model: read back with the model file and the texture file
// gone, the model has its texture's pixels, again when the same source is set, and writes the same form.
TEST_F(ModelPersistence, AFormKeepsTheTexturesOfItsModel) {
    fmx::TApplication application(nullptr);
    // The materials of the model's meshes flip the texture's shared picture in place, rows from the bottom
    // as GL wants them; the form keeps the picture as the file has it all the same.
    InitializeMaterialDefault();
    InitializeMaterialFactory();
    const auto materials = sys::ScopeExit([] {
        FinalizeMaterialFactory();
        FinalizeMaterialDefault();
    });
    const std::string png = MakeTexture(Folder, "paint.png");
    std::unique_ptr<TModelDef> panels = MakePanels();
    auto *paint = new TVelmoraTextureAsset();
    paint->ImportFromFile(png);
    panels->GetMaterial("Red")->AddTexture(TColorChannelDef::Diffuse, paint, true);
    const std::string file = (Folder / "panels.v3d").string();
    // The texture is named relative to the model's file, which the file records.
    panels->SetFilename(file);
    const sys::TBytes bytes = SaveV3D(*panels, TVelmoraV3DFormat::JSONFormat, {});
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    auto *model = new TVelmoraModel(&Root);
    model->SetName("Shelf");
    model->SetSource(file);
    ASSERT_NE(model->TextureCache(), nullptr);
    ASSERT_EQ(model->TextureCache()->Count(), 1);
    const std::string text = fmx::WriteComponentToText(*model);
    const std::size_t source = text.find("Source = "), cache = text.find("TextureCache = <"),
                      binary = text.find("BinaryData = {");
    ASSERT_NE(cache, std::string::npos) << text;
    EXPECT_TRUE(source < cache && cache < binary) << text;
    EXPECT_NE(text.find("FileName = '" + png + "'"), std::string::npos) << text;
    EXPECT_NE(text.find("Bitmap = {"), std::string::npos) << text;
    model->Free();

    std::filesystem::remove(file);
    std::filesystem::rename(png, Folder / "elsewhere.png");
    auto *read = dynamic_cast<TVelmoraModel *>(fmx::ReadComponentFromText(text, &Root));
    ASSERT_NE(read, nullptr);
    ExpectTexturePixels(*read);
    // Rebuilding lets go of the definition the cache was applied to; the cache keeps its own images.
    read->SetSource(read->GetSource());
    ExpectTexturePixels(*read);
    EXPECT_EQ(fmx::WriteComponentToText(*read), text);
    read->Free();
}

// A texture cache that is cut short or wrong in a form is refused with a clear error, and no model is left.
TEST_F(ModelPersistence, ABrokenTextureCacheIsRefusedWhole) {
    std::unique_ptr<TModelDef> panels = MakePanels();
    sys::TBytesStream data(SaveV3D(*panels, TVelmoraV3DFormat::BSONFormat, {O::Zipped}));
    auto *model = new TVelmoraModel(&Root);
    model->SetName("Shelf");
    model->SetBinaryData(&data);
    const std::string binary = fmx::WriteComponentToText(*model);
    model->Free();
    const std::size_t at = binary.find("  BinaryData = {");
    ASSERT_NE(at, std::string::npos) << binary;
    // A picture of this process's own making, as the cache stores it.
    fmx::TBitmap picture(2, 1);
    picture.SetPixel(1, 0, 0xFF336699u);
    std::string hex;
    for (const uint8_t b : picture.EncodePng()) {
        hex += "0123456789ABCDEF"[b >> 4];
        hex += "0123456789ABCDEF"[b & 15];
    }
    auto form = [&](const std::string &cache) { return binary.substr(0, at) + cache + binary.substr(at); };
    auto item = [](const std::string &lines) { return "  TextureCache = <\n    item\n" + lines + "    end>\n"; };

    // The sound one loads: its image serves the texture named like it.
    auto *sound = dynamic_cast<TVelmoraModel *>(
        fmx::ReadComponentFromText(form(item("      FileName = 'a.png'\n      Bitmap = {" + hex + "}\n")), &Root));
    ASSERT_NE(sound, nullptr);
    ASSERT_EQ(sound->TextureCache()->Count(), 1);
    EXPECT_EQ(sound->TextureCache()->Items(0)->GetBitmap()->Pixel(1, 0), 0xFF336699u);
    sound->Free();

    struct Case {
        std::string cache, message;
    } cases[] = {
        {item("      FileName = 'a.png'\n      Bitmap = {" + hex.substr(0, hex.size() / 4 * 2) + "}\n"),
         "Cannot decode the picture"},
        {item("      FileName = 'a.png'\n      Bitmap = {" + hex.substr(0, 16) + "}\n"), "Cannot decode the picture"},
        {item("      FileName = 'a.png'\n      Colour = 3\n"), "Property Colour does not exist"},
        {item("      Bitmap = {" + hex + "}\n"), "Texture cache entry 0 has no file name"},
        {item("      FileName = 7\n"), "Invalid property value for FileName"},
        {"  TextureCache = 'a.png'\n", "Invalid property value for TextureCache"},
        // An item left open takes the model's next property for its own.
        {"  TextureCache = <\n    item\n      FileName = 'a.png'\n", "Property BinaryData does not exist"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cache);
        try {
            fmx::ReadComponentFromText(form(c.cache), &Root);
            ADD_FAILURE() << "no error";
        } catch (const sys::EReadError &e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        EXPECT_EQ(Root.ComponentCount(), 0) << "no model is left behind";
    }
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
