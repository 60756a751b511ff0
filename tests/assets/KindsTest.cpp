// Asset kinds: which extensions go where, textures stored as PNG whatever they were, models stored as model
// files in JSON form under their imported name, and streams that keep exactly their bytes.
#include "assets/AssetsTestSupport.h"

#include "platform/fmx/core/Log.h"

#include <sys/stat.h>

#include <filesystem>

namespace velmora::test {
namespace {

std::string StreamText(TVelmoraStreamAsset &asset) {
    return std::string(reinterpret_cast<const char *>(asset.Stream().Memory()),
                       static_cast<size_t>(asset.Stream().Size()));
}

template <class E> std::string Raised(const std::function<void()> &work) {
    try {
        work();
    } catch (const E &e) {
        return e.what();
    }
    return "nothing raised";
}

TEST(AssetKinds, ExtensionsChooseTheKindExactly) {
    const std::vector<std::pair<std::string, TVelmoraAssetClass>> cases = {
        {".json", &TVelmoraMiscAsset::Kind()},     {".x3d", &TVelmoraModelAsset::Kind()},
        {".tga", &TVelmoraTextureAsset::Kind()},   {".mp3", &TVelmoraAudioAsset::Kind()},
        {".prefabz", &TVelmoraPrefabAsset::Kind()}, {".ssf", &TVelmoraSkillsAsset::Kind()},
        {".TGA", nullptr},                          {".exe", nullptr},
        {"", nullptr}};
    for (const auto &[ext, kind] : cases)
        EXPECT_EQ(GetSupportedAssetClass(ext), kind) << ext;
    EXPECT_EQ(FindAssetKind("Velmora.AssetsManager.TVelmoraScriptAsset"), &TVelmoraScriptAsset::Kind());
    EXPECT_EQ(FindAssetKind("TVelmoraStreamAsset"), &TVelmoraStreamAsset::Kind());
    EXPECT_EQ(FindAssetKind("Other.TVelmoraScriptAsset"), nullptr);
}

class TextureKind : public AssetsTest {
protected:
    void SetUp() override {
        Python(folder,
               "import sys\nfrom PIL import Image\n"
               "im = Image.new('RGB', (3, 2))\n"
               "im.putdata([(255,0,0),(0,255,0),(0,0,255),(1,2,3),(4,5,6),(7,8,9)])\n"
               "im.save(sys.argv[1] + '/wall.png')\n"
               "im.save(sys.argv[1] + '/wall.tga')\n"
               "im.save(sys.argv[1] + '/wall.tif', compression='tiff_lzw')\n",
               Quote(folder.Path()));
        std::string output;
        ASSERT_EQ(Shell("convert " + Quote(folder / "wall.png") + " -define dds:compression=none " +
                            Quote(folder / "wall.dds"),
                        output),
                  0)
            << output;
        // An 8-bit palette BMP, run-length encoded.
        ASSERT_EQ(Shell("convert " + Quote(folder / "wall.png") + " -type Palette -compress RLE bmp3:" +
                            Quote(folder / "wall.bmp") + " && test \"$(od -An -tu4 -j30 -N4 " +
                            Quote(folder / "wall.bmp") + " | tr -d ' ')\" = 1",
                        output),
                  0)
            << output;
        package = manager->AddEmptyPackage("pkg");
        package->SetFilename(folder / "pkg.zip");
    }
    TVelmoraAssetsPackage *package = nullptr;
};

// DDS and Targa files are read through the image library, TIFF and BMP through the bitmap loader, then kept
// in the package as PNG under their name.
TEST_F(TextureKind, EveryImageIsStoredAsPngUnderItsOwnName) {
    for (const std::string name : {"wall.png", "wall.tga", "wall.dds", "wall.tif", "wall.bmp"}) {
        auto *texture = dynamic_cast<TVelmoraTextureAsset *>(package->AddAssetFromFile(folder / name));
        ASSERT_NE(texture, nullptr) << name;
        // Read from outside: the add must have reached the file.
        package->Flush();
        const std::string entry = texture->GetArchivePath() + "/" + name;
        const std::string info = Python(folder,
                                        "import sys, io, zipfile\nfrom PIL import Image\n"
                                        "im = Image.open(io.BytesIO(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2])))\n"
                                        "print(im.format, im.size, im.convert('RGB').getpixel((2, 1)))\n",
                                        Quote(folder / "pkg.zip") + " " + Quote(entry));
        EXPECT_EQ(info, "PNG (3, 2) (7, 8, 9)\n") << name;
    }
    TVelmoraAssetsManager other(nullptr);
    TVelmoraAssetsPackage *loaded = other.LoadPackageFromFile(folder / "pkg.zip");
    ASSERT_EQ(loaded->GetGroup("TEXTURE")->Count(), 5);
    for (TVelmoraAsset *asset : loaded->GetGroup("TEXTURE")->AssetList()) {
        fmx::TBitmap *bitmap = dynamic_cast<TVelmoraTextureAsset *>(asset)->GetBitmap();
        ASSERT_NE(bitmap, nullptr) << asset->Filename;
        EXPECT_EQ(bitmap->Pixel(2, 1), 0xFF070809u) << asset->Filename;
    }
}

// The first descriptor is written before the image is read; a stored texture is never written again.
TEST_F(TextureKind, StoredTextureIsWrittenOnce) {
    auto *texture = dynamic_cast<TVelmoraTextureAsset *>(package->AddAssetFromFile(folder / "wall.png"));
    EXPECT_EQ(texture->OriginalFilename, folder / "wall.png");
    const std::string descriptor = texture->GetArchivePath() + "/asset.json";
    EXPECT_NE(ReadArchiveEntry(folder, folder / "pkg.zip", descriptor).find("\"Extension\":\"\""),
              std::string::npos);
    const std::string before = ListArchive(folder, folder / "pkg.zip");
    package->SaveToFile(folder / "pkg.zip");
    // The group descriptors are written again (and so move to the end); the texture's entries are not.
    const std::string after = ListArchive(folder, folder / "pkg.zip");
    const std::string textureEntries = before.substr(before.find('\n') + 1);
    EXPECT_EQ(after.substr(0, textureEntries.size()), textureEntries) << after;
}

// Bytes handed over in memory have no file behind them: they must survive into the package.
TEST_F(TextureKind, TextureImportedFromMemoryKeepsItsImage) {
    std::vector<sys::TGUID> ids;
    for (const std::string name : {"wall.png", "wall.dds"}) {
        sys::TMemoryStream data;
        data.LoadFromFile(folder / name);
        sys::DeleteFile(folder / name);
        data.SetPosition(0);
        TVelmoraAsset *asset = package->GetAssetFromStream(1, "memory/" + name, &data);
        ASSERT_NE(asset, nullptr);
        ids.push_back(asset->Id);
    }
    package->SaveToFile(folder / "pkg.zip");
    TVelmoraAssetsManager other(nullptr);
    TVelmoraAssetsPackage *loaded = other.LoadPackageFromFile(folder / "pkg.zip");
    for (const sys::TGUID &id : ids) {
        auto *texture = dynamic_cast<TVelmoraTextureAsset *>(loaded->GetGroup("TEXTURE")->GetAssetFromId(id));
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(texture->GetBitmap(), nullptr);
        EXPECT_EQ(texture->GetBitmap()->Pixel(0, 0), 0xFFFF0000u);
    }
}

TEST_F(TextureKind, MissingFilesAreLoggedOnceForEachName) {
    TVelmoraTextureAsset texture;
    texture.ImportFromStream(folder / "gone/wall.png", nullptr);
    EXPECT_EQ(texture.Extension, ".png");
    fmx::LogCapture log;
    EXPECT_EQ(texture.GetBitmap(), nullptr);
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[0], sys::Format("failed to load texture %s (\"wall.png\") [%s]", folder / "gone/wall.png",
                                          sys::GUIDToString(texture.Id)));

    // A package may name any local path: a device is no image file and is never read.
    TVelmoraTextureAsset device;
    device.ImportFromStream("/dev/zero.png", nullptr);
    device.OriginalFilename = "/dev/zero";
    EXPECT_EQ(device.GetBitmap(), nullptr);

    TVelmoraTextureAsset noExt;
    noExt.ImportFromStream(folder / "wall", nullptr);
    EXPECT_EQ(Raised<EVelmoraAssetsException>([&] { noExt.GetBitmap(); }),
              "AssetsManager.TextureAsset exception - invalid file extension");
    EXPECT_EQ(Raised<EVelmoraAssetsException>([&] { noExt.ImportFromStream("", nullptr); }),
              "AssetsManager.TextureAsset - filename empty");

    sys::RenameFile(folder / "wall.png", folder / "WALL.PNG");
    TVelmoraTextureAsset upper;
    upper.ImportFromStream(folder / "WALL.PNG", nullptr);
    ASSERT_NE(upper.GetBitmap(), nullptr);
    EXPECT_EQ(upper.Extension, ".png");

    WriteFile(folder / "wall.xyz", "x");
    TVelmoraTextureAsset unknown;
    unknown.ImportFromStream(folder / "wall.xyz", nullptr);
    EXPECT_EQ(Raised<EVelmoraAssetsException>([&] { unknown.GetBitmap(); }),
              "AssetsManager.TextureAsset - unsupported file format \".xyz\"");
}

// The content decides how a picture is read, whatever its name says: a PNG named .tga, pictures without an
// extension; what cannot be read is refused with the file's name and the reason, never an address.
TEST_F(TextureKind, PicturesAreRecognisedByTheirContent) {
    struct Case {
        const char *source, *name;
    };
    const Case cases[] = {{"wall.png", "png.tga"}, {"wall.png", "noext"}, {"wall.dds", "dds"},
                          {"wall.tga", "targa"},   {"wall.dds", "dds.png"}, {"wall.tif", "tiff"},
                          {"wall.tif", "tif.tga"}, {"wall.bmp", "bmp.tif"}};
    for (const Case &c : cases) {
        sys::TMemoryStream data;
        data.LoadFromFile(folder / c.source);
        data.SetPosition(0);
        TVelmoraTextureAsset texture;
        texture.ImportFromStream(c.name, &data);
        fmx::TBitmap *bitmap = texture.GetBitmap();
        ASSERT_NE(bitmap, nullptr) << c.name;
        EXPECT_EQ(bitmap->Width(), 3) << c.name;
        EXPECT_EQ(bitmap->Pixel(0, 0), 0xFFFF0000u) << c.name;
    }

    struct Bad {
        const char *name;
        std::string content;
        const char *message;
    };
    const Bad bad[] = {
        {"text.tga", "not a picture at all",
         "texture \"text.tga\" cannot be read: Error while loading images from stream (file format: tga)."},
        {"noext", "not a picture at all",
         "texture \"noext\" cannot be read: its name has no extension and its content is no PNG, JPEG, BMP, "
         "GIF, TIFF, DDS or Targa picture"},
        {"cut.png", "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", "texture \"cut.png\" cannot be read: "},
    };
    for (const Bad &b : bad) {
        sys::TMemoryStream data;
        data.WriteBuffer(b.content.data(), static_cast<int64_t>(b.content.size()));
        data.SetPosition(0);
        TVelmoraTextureAsset texture;
        const std::string message =
            Raised<EVelmoraAssetsException>([&] { texture.ImportFromStream(b.name, &data); });
        EXPECT_EQ(message.rfind(b.message, 0), 0u) << message;
        // Where the expected text ends in a space, a reason must follow, not an empty text.
        const std::string prefix = b.message;
        if (prefix.back() == ' ') {
            EXPECT_GT(message.size(), prefix.size()) << message;
        }
        EXPECT_EQ(message.find("0x"), std::string::npos) << message;
        EXPECT_EQ(message.find("00007"), std::string::npos) << message;
    }
}

// A texture naming a file of gigabytes is refused by its size before a byte of it is read.
TEST_F(TextureKind, HugeFileIsRefusedBeforeItIsRead) {
    const std::string name = folder / "huge.png";
    {
        sys::TFileStream file(name, sys::fmCreate);
        const std::string png = ReadFile(folder / "wall.png");
        file.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
        file.SetSize(int64_t{2} << 30); // a hole: no disk space, and no time to write it
    }
    TVelmoraTextureAsset texture;
    texture.ImportFromStream(name, nullptr);
    EXPECT_EQ(Raised<EVelmoraAssetsException>([&] { texture.GetBitmap(); }),
              "texture \"" + name +
                  "\" cannot be read: the file is 2147483648 bytes, more than a picture of at most 16384 pixels "
                  "a side takes");
}

// A package stores the picture of a texture it adds: a name that is no readable file of a picture is
// refused, naming the package, the file and the system's reason, and nothing of it is stored.
TEST_F(TextureKind, AnAddRefusesWhatIsNoReadableFileOfAPicture) {
    ASSERT_EQ(::mkdir((folder / "folder.tif").c_str(), 0700), 0);
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    WriteFile(folder / "cut.tif", ReadFile(folder / "wall.tif").substr(0, 40));
    const std::string pkg = folder / "pkg.zip";
    const struct {
        const char *name;
        std::string message;
    } cases[] = {
        {"gone.png", "Cannot open file \"" + folder / "gone.png" + "\". No such file or directory"},
        {"gone.tif", "Cannot open file \"" + folder / "gone.tif" + "\". No such file or directory"},
        {"folder.tif", "Cannot open file \"" + folder / "folder.tif" + "\". Is a directory"},
        {"pipe.png", "Cannot open file \"" + folder / "pipe.png" + "\". Not a regular file"},
        {"cut.tif", "texture \"" + folder / "cut.tif" + "\" cannot be read: Cannot decode the picture: TIFF: "},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string message =
            Raised<EVelmoraAssetsException>([&] { package->AddAssetFromFile(folder / c.name); });
        EXPECT_EQ(message.rfind("package \"" + pkg + "\": " + c.message, 0), 0u) << message;
        EXPECT_EQ(package->FindAsset(c.name), nullptr);
    }
    // The package holds what a good add stores, and nothing of the refused ones.
    ASSERT_NE(package->AddAssetFromFile(folder / "wall.png"), nullptr);
    package->Flush();
    const std::string listed = ListArchive(folder, pkg);
    EXPECT_NE(listed.find("/wall.png\t"), std::string::npos) << listed;
    for (const auto &c : cases)
        EXPECT_EQ(listed.find(std::string("/") + c.name), std::string::npos) << listed;
}

// A picture damaged inside a package is refused when it is first wanted, naming the package and the entry
// of the texture and what the decoder found.
TEST_F(TextureKind, ADamagedPictureInAPackageIsRefusedNamingBoth) {
    auto *texture = dynamic_cast<TVelmoraTextureAsset *>(package->AddAssetFromFile(folder / "wall.png"));
    ASSERT_NE(texture, nullptr);
    const std::string entry = texture->GetArchivePath() + "/wall.png";
    package->SaveToFile(folder / "pkg.zip");
    // The entry is written again whole (its checksum right), holding the first 40 bytes of its PNG.
    Python(folder,
           "import sys, zipfile\n"
           "old = zipfile.ZipFile(sys.argv[1])\n"
           "entries = {i.filename: old.read(i) for i in old.infolist()}\n"
           "entries[sys.argv[2]] = entries[sys.argv[2]][:40]\n"
           "with zipfile.ZipFile(sys.argv[1], 'w') as z:\n"
           "    for name, data in entries.items():\n"
           "        z.writestr(name, data)\n",
           Quote(folder / "pkg.zip") + " " + Quote(entry));
    TVelmoraAssetsManager other(nullptr);
    TVelmoraAssetsPackage *loaded = other.LoadPackageFromFile(folder / "pkg.zip");
    auto *damaged = dynamic_cast<TVelmoraTextureAsset *>(loaded->GetGroup("TEXTURE")->AssetList().at(0));
    ASSERT_NE(damaged, nullptr);
    const std::string message = Raised<EVelmoraAssetsException>([&] { damaged->GetBitmap(); });
    const std::string prefix = "package \"" + folder / "pkg.zip" + "\": texture \"" + entry +
                               "\" cannot be read: Cannot decode the picture: ";
    EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
    EXPECT_GT(message.size(), prefix.size()) << message;
}

// A TIFF is read where its headers say its picture lies, so no limit on its file's size refuses it: neither
// one whose pixels take more than four bytes (RGBA of 64-bit floats, 32 bytes a pixel, 1.1 GB at 16384 x
// 2177, within the side limit), which the bitmap loader reads, nor a small one ahead of more bytes than any
// picture takes, which are never read.
TEST_F(TextureKind, ALargeTiffIsReadByWhatItsPixelsTake) {
    // One pixel set at each end, by hand: float samples scale to 8 bits as v * 255, rounded.
    Python(folder,
           "import struct, sys\n"
           "w, h, rows = 16384, 2177, 256; n = (h + rows - 1) // rows; row = w * 32\n"
           "bps = 8 + 2 + 11 * 12 + 4; formats = bps + 8; offsets = formats + 8; counts = offsets + 4 * n\n"
           "data = counts + 4 * n\n"
           "def entry(tag, kind, count, value):\n"
           "    value = struct.pack('<HH', value, 0) if kind == 3 and count == 1 else struct.pack('<I', value)\n"
           "    return struct.pack('<HHI', tag, kind, count) + value\n"
           "with open(sys.argv[1], 'wb') as f:\n"
           "    f.write(b'II*\\0' + struct.pack('<IH', 8, 11))\n"
           "    for e in [(256, 4, 1, w), (257, 4, 1, h), (258, 3, 4, bps), (259, 3, 1, 1), (262, 3, 1, 2),\n"
           "              (273, 4, n, offsets), (277, 3, 1, 4), (278, 4, 1, rows), (279, 4, n, counts),\n"
           "              (338, 3, 1, 2), (339, 3, 4, formats)]:\n"
           "        f.write(entry(*e))\n"
           "    f.write(struct.pack('<I', 0) + struct.pack('<4H', 64, 64, 64, 64) + struct.pack('<4H', 3, 3, 3, 3))\n"
           "    f.write(b''.join(struct.pack('<I', data + i * rows * row) for i in range(n)))\n"
           "    f.write(b''.join(struct.pack('<I', min(rows, h - i * rows) * row) for i in range(n)))\n"
           "    assert f.tell() == data\n"
           "    f.write(struct.pack('<4d', 0.25, 0.5, 1.0, 0.5))\n"
           "    f.seek(data + w * h * 32 - 32)\n"
           "    f.write(struct.pack('<4d', 1.0, 0.0, 0.75, 1.0))\n"
           "with open(sys.argv[2], 'wb') as f:\n"
           "    f.write(open(sys.argv[3], 'rb').read())\n"
           "    f.truncate(f.tell() + (3 << 30))\n",
           Quote(folder / "large.tif") + " " + Quote(folder / "trailed.tif") + " " + Quote(folder / "wall.tif"));
    ASSERT_GT(std::filesystem::file_size(folder / "large.tif"), uintmax_t{16384} * 16384 * 4 + (64 << 20));
    {
        TVelmoraTextureAsset texture;
        texture.ImportFromStream(folder / "large.tif", nullptr);
        fmx::TBitmap *bitmap = texture.GetBitmap();
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->Width(), 16384);
        EXPECT_EQ(bitmap->Height(), 2177);
        EXPECT_EQ(bitmap->Pixel(0, 0), 0x804080FFu);
        EXPECT_EQ(bitmap->Pixel(1, 0), 0u);
        EXPECT_EQ(bitmap->Pixel(16383, 2176), 0xFFFF00BFu);
    }
    TVelmoraTextureAsset trailed;
    trailed.ImportFromStream(folder / "trailed.tif", nullptr);
    fmx::TBitmap *bitmap = trailed.GetBitmap();
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Pixel(2, 1), 0xFF070809u);
}

// An asset that goes while the package lives, then the package saved and reopened: a texture a model
// definition of the package names (its group cleared or removed, or the asset freed outright) and an asset
// nobody refers to, freed outright. The save reads nothing freed (the sanitised build would report it); the
// group forgets a freed asset, so the reopened package holds no trace of it. A texture its group let go of
// stays the model's, which saves it by name as before; one freed outright leaves the model's texture empty.
TEST_F(TextureKind, AnAssetThatGoesIsNeitherReadNorSavedByItsPackage) {
    // Whole models, materials and textures included, as the model file reader reads them.
    ModelFiles models([](sys::TStream &stream, const TVelmoraLoadOptions &options) {
        const sys::TBytes bytes = stream.ReadRemaining();
        auto value = sys::ParseJSONValue(std::span<const uint8_t>(bytes.data(), bytes.size()), true);
        auto model = std::make_unique<TModelDef>(nullptr, static_cast<TVelmoraAssetsPackage *>(options.Package));
        model->SetAsset(static_cast<TVelmoraAsset *>(options.Asset));
        model->FromJSON(value->As<sys::TJSONObject>());
        return model.release();
    });
    WriteFile(folder / "notes.json", "{\"note\":1}");
    enum class TRoute { ClearTextures, RemoveTextures, DeleteTexture, DeleteNotes };
    const struct {
        const char *Name;
        TRoute Route;
    } cases[] = {
        {"texture group cleared", TRoute::ClearTextures},
        {"texture group removed", TRoute::RemoveTextures},
        {"texture asset deleted", TRoute::DeleteTexture},
        {"unreferenced asset deleted", TRoute::DeleteNotes},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TVelmoraAssetsManager owner(nullptr);
        TVelmoraAssetsPackage *pkg = owner.AddEmptyPackage("pkg");
        const std::string file = folder / (std::string("pkg-") + std::to_string(int(c.Route)) + ".zip");
        pkg->SetFilename(file);
        TVelmoraAsset *wall = pkg->AddAssetFromFile(folder / "wall.png");
        TVelmoraAsset *notes = pkg->AddAssetFromFile(folder / "notes.json");
        ASSERT_NE(wall, nullptr);
        ASSERT_NE(notes, nullptr);
        const sys::TGUID wallId = wall->Id;
        const std::string wallPath = wall->GetArchivePath(), notesPath = notes->GetArchivePath();
        // A model of the package whose material's diffuse texture is the wall.
        auto *def = new TModelDef(nullptr, pkg);
        def->SetId("Block");
        auto *stone = new TMaterialDef(def, "Stone");
        TTextureDef *texture = stone->AddTexture(TColorChannelDef::Diffuse, wall, false);
        auto *block = dynamic_cast<TVelmoraModelAsset *>(
            pkg->GetGroupOfKind(&TVelmoraModelAsset::Kind())->AddEmptyAsset(std::string("block.v3d")));
        ASSERT_NE(block, nullptr);
        block->SetModel(def);
        const sys::TGUID blockId = block->Id;
        pkg->Flush();

        const int textures = pkg->GetGroupIndex(wall->Group());
        switch (c.Route) {
        case TRoute::ClearTextures:
            pkg->ClearGroup(textures, true);
            break;
        case TRoute::RemoveTextures:
            pkg->RemoveGroup(textures);
            break;
        case TRoute::DeleteTexture:
            delete wall;
            break;
        case TRoute::DeleteNotes:
            delete notes;
            break;
        }
        const bool wallFreed = c.Route == TRoute::DeleteTexture, notesFreed = c.Route == TRoute::DeleteNotes;
        EXPECT_EQ(texture->AssetRef() == nullptr, wallFreed) << "a freed texture is forgotten by the model";
        EXPECT_EQ(def->TextureAssets().empty(), wallFreed);
        if (!wallFreed) {
            EXPECT_EQ(texture->AssetRef()->Id, wallId) << "the model keeps a texture its group let go of";
        }
        pkg->SaveToFile(file);

        // Read from outside: an asset freed outright left the file, and so did the entries of a cleared or
        // removed group.
        const std::string listing = ListArchive(folder, file);
        EXPECT_EQ(listing.find(notesPath + "/") == std::string::npos, notesFreed) << listing;
        const bool wallStored = listing.find(wallPath + "/") != std::string::npos;
        EXPECT_EQ(wallStored, c.Route == TRoute::DeleteNotes) << listing;
        // Reopened by another manager: the model names its texture as it was saved, and a freed asset is
        // nowhere.
        TVelmoraAssetsManager reader(nullptr);
        TVelmoraAssetsPackage *reopened = reader.LoadPackageFromFile(file);
        ASSERT_NE(reopened, nullptr);
        EXPECT_EQ(reopened->FindAsset("notes.json") == nullptr, notesFreed);
        auto *read = dynamic_cast<TVelmoraModelAsset *>(
            reopened->GetGroupOfKind(&TVelmoraModelAsset::Kind())->GetAssetFromId(blockId));
        ASSERT_NE(read, nullptr);
        ASSERT_NE(read->Model(), nullptr);
        TMaterialDef *material = read->Model()->GetMaterial("Stone");
        ASSERT_NE(material, nullptr);
        TTextureDef *readTexture = material->GetTexture(TColorChannelDef::Diffuse);
        ASSERT_NE(readTexture, nullptr);
        EXPECT_EQ(reopened->GetGroupOfKind(&TVelmoraTextureAsset::Kind())->GetAssetFromId(wallId) != nullptr,
                  wallStored);
        if (wallFreed) {
            EXPECT_EQ(readTexture->AssetRef(), nullptr);
        } else {
            ASSERT_NE(readTexture->AssetRef(), nullptr);
            EXPECT_EQ(readTexture->AssetRef()->Id, wallId);
            EXPECT_EQ(readTexture->AssetRef()->Filename.str(), "wall.png");
        }
    }
}

TEST_F(AssetsTest, StreamKindsKeepExactlyTheirBytes) {
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    package->SetFilename(folder / "pkg.zip");
    WriteFile(folder / "SONG.MP3", "a long first take");
    auto *audio = dynamic_cast<TVelmoraAudioAsset *>(package->AddAssetFromFile(folder / "SONG.MP3"));
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->Extension, ".mp3");
    EXPECT_TRUE(audio->Cached);

    sys::TMemoryStream shorter;
    shorter.WriteBuffer("short", 5);
    shorter.SetPosition(0);
    audio->ImportFromStream("SONG.MP3", &shorter);
    EXPECT_EQ(StreamText(*audio), "short");
    // Like adds, imports reach the file at the next save, Flush or close.
    package->Flush();
    EXPECT_EQ(ReadArchiveEntry(folder, folder / "pkg.zip", audio->GetArchivePath() + "/SONG.MP3"), "short");

    TVelmoraAudioAsset loose;
    EXPECT_EQ(Raised<EVelmoraAssetsException>([&] { loose.ImportFromStream("song.txt", &shorter); }),
              "AssetsManager.AudioAsset - unsupported file format \".txt\"");
    EXPECT_EQ(Raised<EVelmoraAssetsException>([&] { loose.ImportFromStream("song", &shorter); }),
              "AssetsManager.AudioAsset exception - invalid file extension");
    EXPECT_EQ(Raised<EVelmoraAssetsException>([&] { loose.ImportFromStream("", &shorter); }),
              "AssetsManager.AudioAsset - filename empty");

    TVelmoraDialogueAsset dialogue;
    TVelmoraInventoryAsset inventory;
    TVelmoraSkillsAsset skills;
    shorter.SetPosition(0);
    dialogue.ImportFromStream("talk.dlg", &shorter);
    EXPECT_EQ(dialogue.GetDialogueSystem(), nullptr);
    EXPECT_EQ(inventory.GetInventory(), nullptr);
    EXPECT_EQ(skills.GetSkillSystem(), nullptr);
}

// Model data: a model file in JSON form under the imported name, while the descriptor says ".v3d".
TEST_F(AssetsTest, ModelAssetsStoreTheirDefinitionAsModelFile) {
    ModelFiles models;
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    package->SetFilename(folder / "pkg.zip");
    TModelDef def;
    def.SetId("ship");
    sys::TMemoryStream data;
    SaveModelJSON(def, data);
    data.SetPosition(0);
    auto *model = dynamic_cast<TVelmoraModelAsset *>(package->GetAssetFromStream(0, "Ship.FBX", &data));
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->Filename, "Ship.FBX");
    EXPECT_TRUE(model->OwnsModel());
    EXPECT_EQ(model->Model()->Asset(), model);
    ASSERT_EQ(model->SubGroups()->Count(), 10);
    const std::string path = model->GetArchivePath();
    EXPECT_NE(ReadArchiveEntry(folder, folder / "pkg.zip", path + "/asset.json").find("\"Extension\":\".v3d\""),
              std::string::npos);
    EXPECT_NE(ReadArchiveEntry(folder, folder / "pkg.zip", path + "/Ship.FBX").find("\"Id\":\"ship\""),
              std::string::npos);
    EXPECT_GT(model->GetSize(), static_cast<int64_t>(sizeof(TVelmoraModelAsset)));
}

// Without a definition nothing is handed to the writer: the descriptor is stored and no data entry.
TEST_F(AssetsTest, ModelWithoutDefinitionWritesNoDataEntry) {
    ModelFiles models;
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    package->SetFilename(folder / "pkg.zip");
    TVelmoraAsset *model = package->GetGroup(0)->AddEmptyAsset(std::string("empty.fbx"));
    package->SaveToFile(folder / "pkg.zip");
    const std::string listing = ListArchive(folder, folder / "pkg.zip");
    EXPECT_NE(listing.find(model->GetArchivePath() + "/asset.json"), std::string::npos) << listing;
    EXPECT_EQ(listing.find(model->GetArchivePath() + "/empty.fbx"), std::string::npos) << listing;
}

// Two assets end up with one definition: the loader's asset owns it, the importing one only refers to it,
// so it is freed exactly once (the sanitised build would report a second free).
TEST_F(AssetsTest, DefinitionLoadedThroughAnImportHasOneOwner) {
    ModelFiles models(&LoadIntoOwnAsset);
    TVelmoraAssetsPackage *package = manager->AddEmptyPackage("pkg");
    TModelDef def;
    sys::TMemoryStream data;
    SaveModelJSON(def, data);
    data.SetPosition(0);
    auto *importer = dynamic_cast<TVelmoraModelAsset *>(package->GetAssetFromStream(0, "boat.fbx", &data));
    ASSERT_NE(importer, nullptr);
    EXPECT_FALSE(importer->OwnsModel());
    auto *owner = dynamic_cast<TVelmoraModelAsset *>(importer->Model()->Asset());
    ASSERT_NE(owner, nullptr);
    EXPECT_NE(owner, importer);
    EXPECT_TRUE(owner->OwnsModel());

    // The kind-level import finds the asset the loader made, or says it found none.
    data.SetPosition(0);
    EXPECT_NE(TVelmoraModelAsset::Kind().ImportFromStream(package->GetGroup(0), "raft.fbx", &data), nullptr);
    ModelFiles plain;
    data.SetPosition(0);
    EXPECT_EQ(Raised<sys::Exception>([&] {
                  TVelmoraModelAsset::Kind().ImportFromStream(package->GetGroup(0), "canoe.fbx", &data);
              }),
              "autocreated asset not found for canoe.fbx");
    package->Clear(false);
}

} // namespace
} // namespace velmora::test
