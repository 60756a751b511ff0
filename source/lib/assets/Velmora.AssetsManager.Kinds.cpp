// The asset kinds: textures (a bitmap, stored as PNG), models (a definition, stored as a model file in JSON
// form) and the eight stream kinds (the file's bytes unchanged).
#include "lib/assets/Velmora.AssetsManager.Archive.h"
#include "lib/assets/Velmora.AssetsManager.h"

#include "lib/context/Velmora.Context.Texturing.h"
#include "lib/formats/Velmora.Imaging.DDS.h"
#include "lib/formats/Velmora.Imaging.Import.h"
#include "lib/formats/Velmora.Imaging.Records.h"
#include "lib/formats/Velmora.Imaging.TGA.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Files.h"
#include "platform/sys/Format.h"
#include "platform/sys/NetEncoding.h"
#include "platform/sys/Paths.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <filesystem>

namespace velmora {

using namespace assetarchive;

namespace {
constexpr int64_t CopyBlockSize = 0x100000;

// Replaces the target's content by `count` bytes read from the source's position, in 1 MiB blocks.
void CopyInBlocks(sys::TStream &source, sys::TMemoryStream &target, int64_t count) {
    target.Clear();
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min(count, CopyBlockSize)));
    for (int64_t done = 0; done < count;) {
        const int64_t want = std::min(count - done, CopyBlockSize);
        source.ReadBuffer(buffer.data(), want);
        target.WriteBuffer(buffer.data(), want);
        done += want;
    }
    target.SetPosition(0);
}

// Runs `work`, its failures naming the package as well as what they name: the package's file, or its name
// while it has none.
template <class Work> void InPackage(const TVelmoraAssetsPackage &package, Work work) {
    try {
        work();
    } catch (const sys::Exception &e) {
        const std::string name = package.GetFilename().empty() ? package.GetDisplayName() : package.GetFilename();
        throw EVelmoraAssetsException(sys::Format(assettexts::STextureInPackage, name, e.Message()));
    }
}

// What an import writes into the package's archive, as one of the package's held writes (see
// HoldingWrites): adding or replacing assets one by one then costs what they write, not a copy of the file
// each.
void WriteIntoPackage(TVelmoraAssetsPackage &package, const std::function<void(TVelmoraArchiveReference *)> &write) {
    TVelmoraArchiveReference *archive = package.GetArchive();
    HoldingWrites(archive, package.KeepArchiveOpen, [&] { write(archive); });
}

template <class T> TVelmoraAsset *NewAsset(TVelmoraAssetsGroup *group) {
    return new T(group);
}

// Creates an asset of the kind, imports into it and puts it into the group's dictionary unannounced.
template <class T> TVelmoraAsset *ImportInto(TVelmoraAssetsGroup *group, const std::string &fileName,
                                             sys::TStream *stream) {
    std::unique_ptr<TVelmoraAsset> asset(new T(group));
    asset->ImportFromStream(fileName, stream);
    TVelmoraAsset *added = asset.get();
    if (group->AddAsset(added))
        asset.release();
    else
        added = group->GetAssetFromId(added->Id);
    return added;
}

template <class T> TVelmoraAsset *ImportStreamKind(TVelmoraAssetsGroup *group, const std::string &fileName,
                                                   sys::TStream *stream) {
    if (!group || !stream)
        return nullptr;
    return ImportInto<T>(group, fileName, stream);
}

TVelmoraAsset *ImportTexture(TVelmoraAssetsGroup *group, const std::string &fileName, sys::TStream *stream) {
    if (!group)
        return nullptr;
    TVelmoraAssetsPackage *package = group->GetPackage();
    if (stream || !package)
        return ImportInto<TVelmoraTextureAsset>(group, fileName, stream);
    // A package stores the picture of a texture it adds, read now: a name that is not there, or is a folder,
    // a pipe or a device, or a file that holds no picture, is refused rather than stored as a texture
    // without one.
    std::unique_ptr<sys::TFileStream> file;
    InPackage(*package,
              [&] { file = std::make_unique<sys::TFileStream>(fileName, sys::fmOpenRead | sys::fmShareDenyNone); });
    return ImportInto<TVelmoraTextureAsset>(group, fileName, file.get());
}

TVelmoraAsset *ImportModel(TVelmoraAssetsGroup *group, const std::string &fileName, sys::TStream *stream) {
    TVelmoraAssetsPackage *package = group ? group->GetPackage() : nullptr;
    // The loader puts the model into the package itself, as an asset named after the file; a definition
    // that no asset took is freed here, as nothing else would.
    TModelDef *model = TVelmoraModelAsset::InternalLoadModelDefFromStream(stream, package, fileName);
    const TVelmoraModelAssetHooks &hooks = ModelAssetHooks();
    if (model && !(hooks.ModelAsset && hooks.ModelAsset(model)) && hooks.FreeModel)
        hooks.FreeModel(model);
    TVelmoraAsset *asset = group ? group->FindAssetByFilename(fileName) : nullptr;
    if (!asset)
        throw sys::Exception(sys::Format(assettexts::SAutocreatedAssetNotFound, fileName));
    if (package)
        WriteIntoPackage(*package, [&](TVelmoraArchiveReference *archive) {
            asset->SaveToArchive(archive, group->GetArchivePath(), nullptr);
        });
    return asset;
}


// Only regular files are image files: a package that names a device or a pipe must not make the reader
// wait forever or read without end.
bool ImageFileExists(const std::string &name) {
    std::error_code error;
    return !name.empty() && std::filesystem::is_regular_file(name, error);
}

// An extension usable for a file: a point and at least one character.
bool UsableExtension(const std::string &ext) {
    return ext.size() >= 2 && ext[0] == '.';
}

// Which decoder reads a picture: the platform's (PNG, JPEG, BMP, GIF, TIFF), the DDS reader or the Targa
// reader.
enum class TPictureKind { Unknown, Platform, DDS, Targa };

constexpr size_t TargaHeaderSize = 18;

// A TIFF or BMP is read by the bitmap loader only where its headers say the picture lies, whatever the
// size of the file.
bool ReadWherePictureLies(const uint8_t *head, size_t size) {
    auto starts = [&](std::initializer_list<uint8_t> signature) {
        return size >= signature.size() && std::equal(signature.begin(), signature.end(), head);
    };
    return starts({'B', 'M'}) || starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) ||
           starts({'I', 'I', 43, 0}) || starts({'M', 'M', 0, 43});
}

// The largest file a picture within the limits takes that the general decoder reads whole: four bytes a
// pixel at the largest size, and room for headers and other chunks besides.
constexpr int64_t MaxPictureFileSize =
    int64_t{fmx::TBitmap::MaxSide} * fmx::TBitmap::MaxSide * 4 + (int64_t{64} << 20);

// What the first bytes say a file is: the formats with a signature.
TPictureKind PictureKindOfContent(const uint8_t *head, size_t size) {
    auto starts = [&](std::initializer_list<uint8_t> signature) {
        return size >= signature.size() && std::equal(signature.begin(), signature.end(), head);
    };
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) || starts({0xFF, 0xD8, 0xFF}) ||
        starts({'G', 'I', 'F', '8'}) || starts({'B', 'M'}) || starts({'I', 'I', 42, 0}) || starts({'M', 'M', 0, 42}) ||
        starts({'I', 'I', 43, 0}) || starts({'M', 'M', 0, 43}))
        return TPictureKind::Platform;
    if (starts({'D', 'D', 'S', ' '}))
        return TPictureKind::DDS;
    return TPictureKind::Unknown;
}

TPictureKind PictureKindOfExtension(const std::string &ext) {
    if (ext == ".bmp" || ext == ".gif" || ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".tif" ||
        ext == ".tiff")
        return TPictureKind::Platform;
    if (ext == ".dds")
        return TPictureKind::DDS;
    if (ext == ".tga")
        return TPictureKind::Targa;
    return TPictureKind::Unknown;
}

bool KnownPictureExtension(const std::string &ext) {
    return PictureKindOfExtension(ext) != TPictureKind::Unknown;
}

// A Targa header of a kind the reader takes: a colour map type of 0 or 1, an image type it reads, a pixel
// and colour-map entry size it knows and a size that is not zero.
bool LooksLikeTarga(const uint8_t *head, int64_t size) {
    if (size < static_cast<int64_t>(TargaHeaderSize))
        return false;
    const uint8_t mapType = head[1], imageType = head[2], entrySize = head[7], pixelSize = head[16];
    const unsigned width = head[12] | head[13] << 8, height = head[14] | head[15] << 8;
    auto oneOf = [](unsigned v, std::initializer_list<unsigned> set) {
        return std::find(set.begin(), set.end(), v) != set.end();
    };
    return mapType <= 1 && oneOf(imageType, {1, 2, 3, 9, 10, 11}) && oneOf(pixelSize, {8, 15, 16, 24, 32}) &&
           oneOf(entrySize, {0, 15, 16, 24, 32}) && width > 0 && height > 0;
}
} // namespace

// --- Kinds ------------------------------------------------------------------------------------------------

std::string TVelmoraAssetKind::ClassName() const {
    return Meta().ClassName();
}

std::string TVelmoraAssetKind::QualifiedName() const {
    return Meta().QualifiedClassName();
}

bool TVelmoraAssetKind::IsExtensionSupported(std::string_view ext) const {
    return std::find(Extensions.begin(), Extensions.end(), ext) != Extensions.end();
}

TVelmoraAsset *TVelmoraAssetKind::ImportFromFile(TVelmoraAssetsGroup *group, const std::string &fileName) const {
    if (this == &TVelmoraTextureAsset::Kind())
        return ImportFromStream(group, fileName, nullptr);
    sys::TFileStream file(fileName, sys::fmOpenRead | sys::fmShareDenyNone);
    return ImportFromStream(group, fileName, &file);
}

TVelmoraAsset *TVelmoraAssetKind::ImportFromStream(TVelmoraAssetsGroup *group, const std::string &fileName,
                                                   sys::TStream *stream) const {
    return Import ? Import(group, fileName, stream) : nullptr;
}

TVelmoraAsset *TVelmoraAssetKind::Create(TVelmoraAssetsGroup *group) const {
    if (!New)
        throw sys::EInvalidOperation(sys::Format("Cannot create an asset of the abstract kind %s", ClassName()));
    return New(group);
}

bool TVelmoraAssetKind::InheritsFrom(const TVelmoraAssetKind &ancestor) const {
    return Meta().InheritsFrom(ancestor.Meta());
}

const TVelmoraAssetKind &TVelmoraAsset::Kind() {
    static const TVelmoraAssetKind kind{&TVelmoraAsset::StaticClass, -1, "", {}, nullptr, nullptr};
    return kind;
}

const TVelmoraAssetKind &TVelmoraStreamAsset::Kind() {
    static const TVelmoraAssetKind kind{&TVelmoraStreamAsset::StaticClass, -1, "", {}, nullptr, nullptr};
    return kind;
}

const TVelmoraAssetKind &TVelmoraModelAsset::Kind() {
    static const TVelmoraAssetKind kind{&TVelmoraModelAsset::StaticClass,
                                        0,
                                        "MODEL",
                                        {".obj", ".v3d", ".dae", ".stl", ".x3d", ".x3dvz", ".x3dz", ".fbx", ".gltf",
                                         ".babylon", ".ply", ".skp"},
                                        &NewAsset<TVelmoraModelAsset>,
                                        &ImportModel};
    return kind;
}

const TVelmoraAssetKind &TVelmoraTextureAsset::Kind() {
    static const TVelmoraAssetKind kind{&TVelmoraTextureAsset::StaticClass,
                                        1,
                                        "TEXTURE",
                                        {".bmp", ".jpg", ".jpeg", ".dds", ".gif", ".png", ".tif", ".tiff", ".tga"},
                                        &NewAsset<TVelmoraTextureAsset>,
                                        &ImportTexture};
    return kind;
}

#define VELMORA_STREAM_KIND(Class, Id, Descr, ...)                                                           \
    const TVelmoraAssetKind &Class::Kind() {                                                                 \
        static const TVelmoraAssetKind kind{&Class::StaticClass,   Id,                                       \
                                            Descr,                 {__VA_ARGS__},                            \
                                            &NewAsset<Class>,      &ImportStreamKind<Class>};                \
        return kind;                                                                                         \
    }

VELMORA_STREAM_KIND(TVelmoraAudioAsset, 2, "AUDIO", ".aiff", ".asf", ".asx", ".dls", ".flac", ".fsb", ".it", ".m3u",
                    ".midi", ".mod", ".mp2", ".mp3", ".ogg", ".pls", ".s3m", ".vag", ".wav", ".wax", ".wma", ".xm",
                    ".xma")
VELMORA_STREAM_KIND(TVelmoraVideoAsset, 3, "VIDEO", ".mp4", ".mpg", ".mpeg")
VELMORA_STREAM_KIND(TVelmoraMiscAsset, 4, "MISC", ".txt", ".json", ".xml", ".pdf")
VELMORA_STREAM_KIND(TVelmoraDialogueAsset, 5, "DIALOGUE", ".dlg", ".dia")
VELMORA_STREAM_KIND(TVelmoraInventoryAsset, 6, "INVENTORY", ".iff")
VELMORA_STREAM_KIND(TVelmoraScriptAsset, 7, "SCRIPT", ".pas")
VELMORA_STREAM_KIND(TVelmoraPrefabAsset, 8, "PREFAB", ".prefab", ".prefabz")
VELMORA_STREAM_KIND(TVelmoraSkillsAsset, 9, "SKILLS", ".ssf")
#undef VELMORA_STREAM_KIND

const std::array<TVelmoraAssetClass, 10> VELMORA_ASSETCLASS_MAP = {
    &TVelmoraModelAsset::Kind(),     &TVelmoraTextureAsset::Kind(),  &TVelmoraAudioAsset::Kind(),
    &TVelmoraVideoAsset::Kind(),     &TVelmoraMiscAsset::Kind(),     &TVelmoraDialogueAsset::Kind(),
    &TVelmoraInventoryAsset::Kind(), &TVelmoraScriptAsset::Kind(),   &TVelmoraPrefabAsset::Kind(),
    &TVelmoraSkillsAsset::Kind()};

namespace {
std::array<TVelmoraAssetClass, 12> AllKinds() {
    return {&TVelmoraAsset::Kind(),          &TVelmoraTextureAsset::Kind(),  &TVelmoraModelAsset::Kind(),
            &TVelmoraStreamAsset::Kind(),    &TVelmoraAudioAsset::Kind(),    &TVelmoraVideoAsset::Kind(),
            &TVelmoraMiscAsset::Kind(),      &TVelmoraDialogueAsset::Kind(), &TVelmoraInventoryAsset::Kind(),
            &TVelmoraScriptAsset::Kind(),    &TVelmoraPrefabAsset::Kind(),   &TVelmoraSkillsAsset::Kind()};
}
} // namespace

TVelmoraAssetClass FindAssetKind(std::string_view name) {
    for (TVelmoraAssetClass kind : AllKinds())
        if (kind->QualifiedName() == name || kind->ClassName() == name)
            return kind;
    return nullptr;
}

TVelmoraAssetClass AssetKindOf(const fmx::TMetaClass &meta) {
    for (TVelmoraAssetClass kind : AllKinds())
        if (&kind->Meta() == &meta)
            return kind;
    return nullptr;
}

TVelmoraAssetClass GetSupportedAssetClass(std::string_view ext) {
    for (TVelmoraAssetClass kind : VELMORA_ASSETCLASS_MAP)
        if (kind->IsExtensionSupported(ext))
            return kind;
    return nullptr;
}

void InitializeAssetsModule() {
    for (TVelmoraAssetClass kind : AllKinds())
        fmx::RegisterClass(kind->Meta());
    // Forms that hold a manager are read back by its class name.
    fmx::RegisterClass(TVelmoraAssetsManager::StaticClass());
    InstallPackageSaving();
}

void FinalizeAssetsModule() {
    fmx::UnRegisterClass(TVelmoraAssetsManager::StaticClass());
    for (TVelmoraAssetClass kind : AllKinds())
        fmx::UnRegisterClass(kind->Meta());
}

// --- Textures ---------------------------------------------------------------------------------------------

TVelmoraTextureAsset::~TVelmoraTextureAsset() {
    delete FCachedBitmap;
}

void TVelmoraTextureAsset::SetCachedBitmap(fmx::TBitmap *bitmap) {
    if (bitmap == FCachedBitmap)
        return;
    delete FCachedBitmap;
    FCachedBitmap = bitmap;
    FFlipsApplied = {};
}

void TVelmoraTextureAsset::BitmapFlipped(TTextureFlipping flip) noexcept {
    if (FFlipsApplied.Contains(flip))
        FFlipsApplied.Exclude(flip);
    else
        FFlipsApplied.Include(flip);
}

std::unique_ptr<fmx::TBitmap> TVelmoraTextureAsset::DecodedBitmap() {
    fmx::TBitmap *bitmap = GetBitmap();
    if (!bitmap)
        return nullptr;
    auto copy = std::make_unique<fmx::TBitmap>();
    copy->Assign(*bitmap);
    for (const TTextureFlipping flip : {TTextureFlipping::Vertical, TTextureFlipping::Horizontal})
        if (FFlipsApplied.Contains(flip))
            FlipBitmap(*copy, flip);
    return copy;
}

void TVelmoraTextureAsset::ImportFromFile(const std::string &fileName) {
    ImportFromStream(fileName, nullptr);
}

void TVelmoraTextureAsset::ImportFromStream(const std::string &fileName, sys::TStream *stream) {
    if (fileName.empty())
        throw EVelmoraAssetsException(assettexts::SFilenameEmpty);
    // Bytes handed over in memory exist nowhere else: decoded now, they are kept and saved with the
    // package, where a later read of the (perhaps missing) file would lose them.
    if (stream) {
        const auto decode = [&] {
            SetCachedBitmap(DecodeBitmap(*stream, sys::LowerCase(sys::ExtractFileExt(fileName)), fileName));
        };
        if (TVelmoraAssetsPackage *package = Package())
            InPackage(*package, decode);
        else
            decode();
        Cached = true;
    }
    OriginalFilename = fileName;
    Filename = NamePart(fileName);
    if (FGroup) {
        if (TVelmoraAssetsPackage *package = FGroup->GetPackage())
            WriteIntoPackage(*package, [&](TVelmoraArchiveReference *archive) {
                if (archive && !archive->FileExists(GetArchiveFilePath(GetArchivePath())))
                    SaveToArchive(archive, FGroup->GetArchivePath(), nullptr);
            });
    } else if (Extension.empty()) {
        Extension = sys::ExtractFileExt(fileName);
    }
}

void TVelmoraTextureAsset::ImportFromCachedBitmap(const std::string &fileName, fmx::TBitmap *bitmap) {
    if (fileName.empty())
        throw EVelmoraAssetsException(assettexts::SFilenameEmpty);
    OriginalFilename = fileName;
    Filename = NamePart(fileName);
    Extension = sys::ExtractFileExt(fileName);
    Cached = true;
    IsStandalone = true;
    SetCachedBitmap(bitmap);
}

fmx::TBitmap *TVelmoraTextureAsset::GetBitmap() {
    // A picture decoded already (from bytes handed over, whatever their name) needs no file.
    if (Cached && FCachedBitmap && !FCachedBitmap->IsEmpty())
        return FCachedBitmap;
    if (Extension.empty())
        Extension = sys::ExtractFileExt(Filename);
    if (!UsableExtension(Extension))
        throw EVelmoraAssetsException(assettexts::SInvalidExtension);
    if (TVelmoraAssetsPackage *package = Package()) {
        TVelmoraArchiveReference *archive = package->GetArchive();
        if (archive && archive->FileExists(GetArchivePath() + "/" + Filename)) {
            if (fmx::TBitmap *bitmap = GetBitmapFromArchive(archive)) {
                SetCachedBitmap(bitmap);
                Cached = true;
                return bitmap;
            }
        }
    }
    // A package names the file to read here: any readable local path, or a bare name in the current folder.
    std::string name = OriginalFilename;
    if (!ImageFileExists(name)) {
        fmx::Log::d(assettexts::SFailedToLoadTexture, OriginalFilename, Filename, sys::GUIDToString(Id));
        name = NamePart(OriginalFilename);
        if (!ImageFileExists(name)) {
            fmx::Log::d(assettexts::SFailedToLoadTexture, OriginalFilename, Filename, sys::GUIDToString(Id));
            return nullptr;
        }
    }
    fmx::TBitmap *bitmap = ReadBitmapFile(name);
    SetCachedBitmap(bitmap);
    Cached = true;
    return bitmap;
}

fmx::TBitmap *TVelmoraTextureAsset::ReadBitmapFile(const std::string &name) {
    sys::TFileStream file(name, sys::fmOpenRead | sys::fmShareDenyNone);
    Extension = sys::LowerCase(Extension);
    return DecodeBitmap(file, Extension, name);
}

fmx::TBitmap *TVelmoraTextureAsset::DecodeBitmap(sys::TStream &stream, const std::string &ext,
                                                 const std::string &name) const {
    const int64_t size = stream.Size() - stream.Position();
    uint8_t head[TargaHeaderSize] = {};
    const int64_t headSize = stream.Read(head, std::min<int64_t>(size, sizeof head));
    stream.Seek(-headSize, sys::soCurrent);
    // A file larger than any picture within the limits could take is refused before it is read: its
    // bytes would all be held in memory only to fail. A TIFF or BMP is read only where its picture lies.
    if (!ReadWherePictureLies(head, static_cast<size_t>(headSize)) && size > MaxPictureFileSize)
        throw EVelmoraAssetsException(sys::Format(
            assettexts::STextureUnreadable, name,
            sys::Format("the file is %d bytes, more than a picture of at most %d pixels a side takes", size,
                        fmx::TBitmap::MaxSide)));
    TPictureKind kind = PictureKindOfContent(head, static_cast<size_t>(headSize));
    if (kind == TPictureKind::Unknown)
        kind = PictureKindOfExtension(ext);
    // Targa has no signature: without a known extension, a header of a kind the reader takes decides.
    if (kind == TPictureKind::Unknown && !KnownPictureExtension(ext) && LooksLikeTarga(head, headSize))
        kind = TPictureKind::Targa;
    if (kind == TPictureKind::Unknown) {
        if (KnownPictureExtension(ext) || UsableExtension(ext))
            throw EVelmoraAssetsException(sys::Format(assettexts::SUnsupportedFormat, ext));
        throw EVelmoraAssetsException(sys::Format(
            assettexts::STextureUnreadable, name,
            "its name has no extension and its content is no PNG, JPEG, BMP, GIF, TIFF, DDS or Targa picture"));
    }
    auto bitmap = std::make_unique<TVelmoraTextureBitmap>();
    try {
        if (kind == TPictureKind::Platform && ReadWherePictureLies(head, static_cast<size_t>(headSize))) {
            bitmap->LoadFromStream(stream);
        } else if (kind == TPictureKind::Platform) {
            const sys::TBytes bytes = stream.ReadRemaining();
            bitmap->LoadFromMemory(bytes.data(), bytes.size());
        } else {
            TDynImageDataArray images;
            const auto release = sys::ScopeExit([&images] { FreeImagesInArray(images); });
            bool loaded;
            if (kind == TPictureKind::DDS) {
                TDDSFileFormat format;
                loaded = format.LoadFromStream(stream, images, true);
            } else {
                TTargaFileFormat format;
                loaded = format.LoadFromStream(stream, images, true);
            }
            if (!loaded || images.empty())
                throw EVelmoraAssetsException(
                    sys::Format(assettexts::SFailedToLoadTexture, name, Filename, sys::GUIDToString(Id)));
            ConvertDataToBitmap(images[0], *bitmap);
        }
    } catch (const EVelmoraAssetsException &) {
        throw;
    } catch (const sys::Exception &e) {
        // The decoders know the reason but not the file.
        throw EVelmoraAssetsException(sys::Format(assettexts::STextureUnreadable, name, e.Message()));
    }
    return bitmap.release();
}

fmx::TBitmap *TVelmoraTextureAsset::GetBitmapFromArchive(TVelmoraArchiveReference *archive) {
    if (!archive)
        return nullptr;
    const std::string entry = GetArchivePath() + "/" + NamePart(Filename);
    if (!archive->FileExists(entry))
        return nullptr;
    // Read when the picture is first wanted, apart from any load of the package.
    std::unique_ptr<sys::TMemoryStream> data = ReadEntry(*archive, entry, nullptr);
    auto bitmap = std::make_unique<TVelmoraTextureBitmap>();
    const auto decode = [&] {
        try {
            bitmap->LoadFromMemory(data->Memory(), static_cast<size_t>(data->Size()));
        } catch (const sys::EConvertError &e) {
            throw EVelmoraAssetsException(sys::Format(assettexts::STextureUnreadable, entry, e.Message()));
        }
    };
    if (TVelmoraAssetsPackage *package = Package())
        InPackage(*package, decode);
    else
        decode();
    return bitmap.release();
}

void TVelmoraTextureAsset::SaveToArchive(TVelmoraArchiveReference *archive, const std::string &path,
                                         TDeferredReplace *replace) {
    if (!archive)
        return;
    const std::string entry = DataEntryName(path);
    // Texture data never changes once stored, so a stored texture is not written again.
    if (archive->FileExists(entry))
        return;
    TVelmoraAsset::SaveToArchive(archive, path, replace);
    const std::unique_ptr<fmx::TBitmap> bitmap = DecodedBitmap();
    if (!bitmap)
        return;
    const std::vector<uint8_t> png = bitmap->EncodePng();
    sys::TMemoryStream data;
    data.WriteBuffer(png.data(), static_cast<int64_t>(png.size()));
    WriteEntry(*archive, entry, data, replace);
}

std::unique_ptr<sys::TJSONObject> TVelmoraTextureAsset::ToJSON() const {
    auto json = TVelmoraAsset::ToJSON();
    json->AddPair("OriginalFilename", sys::URLEncode(OriginalFilename));
    return json;
}

void TVelmoraTextureAsset::FromJSON(const sys::TJSONObject &value) {
    TVelmoraAsset::FromJSON(value);
    if (const sys::TJSONValue *name = value.Values("OriginalFilename"))
        OriginalFilename = sys::URLDecode(name->Value());
}

// --- Models -----------------------------------------------------------------------------------------------

TVelmoraModelAssetHooks &ModelAssetHooks() noexcept {
    static constinit TVelmoraModelAssetHooks hooks;
    return hooks;
}

TVelmoraModelAsset::TVelmoraModelAsset(TVelmoraAssetsGroup *group) : TVelmoraAsset(group) {
    InitializeSubGroups();
}

TVelmoraModelAsset::~TVelmoraModelAsset() {
    FreeModel();
}

void TVelmoraModelAsset::InitializeSubGroups() {
    for (TVelmoraAssetClass kind : VELMORA_ASSETCLASS_MAP)
        AddSubGroup(kind);
}

void TVelmoraModelAsset::FreeModel() {
    TModelDef *model = std::exchange(FModel, nullptr);
    if (model && FOwnsModel && ModelAssetHooks().FreeModel)
        ModelAssetHooks().FreeModel(model);
    FOwnsModel = false;
}

void TVelmoraModelAsset::SetModel(TModelDef *value, bool owns) {
    FModel = value;
    FOwnsModel = value && owns;
    if (value && owns && ModelAssetHooks().SetModelAsset)
        ModelAssetHooks().SetModelAsset(value, this);
}

TVelmoraLoadOptions TVelmoraModelAsset::GetLoadOptions() const {
    TVelmoraAssetsPackage *package = Package();
    if (package && package->UserLoadOptionsActive()) {
        TVelmoraLoadOptions options = package->UserLoadOptions();
        if (options.FileInfo.PathOrUID.empty())
            options.FileInfo.PathOrUID = Filename;
        if (options.FileInfo.Ext.empty())
            options.FileInfo.Ext = Extension;
        return options;
    }
    TVelmoraLoadOptions options;
    options.FileInfo.PathOrUID = Filename;
    options.FileInfo.Ext = Extension;
    options.Package = package;
    options.Asset = const_cast<TVelmoraModelAsset *>(this);
    options.ImportLights = true;
    options.ImportCameras = true;
    options.ImportAnimations = true;
    return options;
}

TModelDef *TVelmoraModelAsset::InternalLoadModelDefFromStream(sys::TStream *stream, TVelmoraAssetsPackage *package,
                                                              const std::string &path) {
    if (!ModelAssetHooks().LoadModel)
        throw EVelmoraAssetsException(assettexts::SNoModelLoader);
    if (!stream)
        throw EVelmoraAssetsException(assettexts::SNoModelLoader);
    TVelmoraLoadOptions options;
    options.FileInfo.PathOrUID = path;
    options.Package = package;
    options.ImportLights = true;
    options.ImportCameras = true;
    options.ImportAnimations = true;
    return ModelAssetHooks().LoadModel(*stream, options);
}

void TVelmoraModelAsset::ImportFromStream(const std::string &fileName, sys::TStream *stream) {
    if (fileName.empty())
        throw EVelmoraAssetsException(assettexts::SFilenameEmpty);
    Filename = NamePart(fileName);
    Extension = sys::LowerCase(sys::ExtractFileExt(fileName));
    if (!UsableExtension(Extension))
        throw EVelmoraAssetsException(assettexts::SInvalidExtension);
    TVelmoraAssetsPackage *package = Package();
    TModelDef *model = InternalLoadModelDefFromStream(stream, package, fileName);
    FreeModel();
    // With a package the loader may have given the definition to an asset of its own: that one owns it,
    // and this one only refers to it, so the definition is freed exactly once.
    TVelmoraAsset *holder = ModelAssetHooks().ModelAsset ? ModelAssetHooks().ModelAsset(model) : nullptr;
    if (holder && holder != this) {
        FModel = model;
        FOwnsModel = false;
    } else {
        SetModel(model, true);
    }
    if (package && FGroup)
        WriteIntoPackage(*package, [&](TVelmoraArchiveReference *archive) {
            SaveToArchive(archive, FGroup->GetArchivePath(), nullptr);
        });
}

void TVelmoraModelAsset::LoadFromArchive(TVelmoraArchiveReference *archive, const std::string &path,
                                         TPackageDataBudget *budget) {
    if (!archive)
        return;
    std::unique_ptr<sys::TMemoryStream> data = ReadEntry(*archive, path + "/" + NamePart(Filename), budget);
    FreeModel();
    if (!ModelAssetHooks().LoadModel)
        throw EVelmoraAssetsException(assettexts::SNoModelLoader);
    TModelDef *model = ModelAssetHooks().LoadModel(*data, GetLoadOptions());
    SetModel(model, true);
    if (model && ModelAssetHooks().SetModelPackage)
        ModelAssetHooks().SetModelPackage(model, Package());
}

void TVelmoraModelAsset::SaveToArchive(TVelmoraArchiveReference *archive, const std::string &path,
                                       TDeferredReplace *replace) {
    if (!archive)
        return;
    Extension = ".v3d";
    TVelmoraAsset::SaveToArchive(archive, path, replace);
    // Without a definition there is nothing to store: no data entry rather than an empty model file.
    if (!FModel)
        return;
    if (!ModelAssetHooks().SaveModel)
        throw EVelmoraAssetsException(assettexts::SNoModelExporter);
    sys::TMemoryStream data;
    ModelAssetHooks().SaveModel(*FModel, data);
    WriteEntry(*archive, DataEntryName(path), data, replace);
}

int64_t TVelmoraModelAsset::GetSize() const {
    int64_t size = TVelmoraAsset::GetSize();
    if (FModel && ModelAssetHooks().ModelSize)
        size += ModelAssetHooks().ModelSize(FModel);
    return size;
}

// --- Streams ----------------------------------------------------------------------------------------------

TVelmoraStreamAsset::TVelmoraStreamAsset(TVelmoraAssetsGroup *group)
    : TVelmoraAsset(group), FStream(std::make_unique<sys::TMemoryStream>()) {}

void TVelmoraStreamAsset::ImportFromStream(const std::string &fileName, sys::TStream *stream) {
    if (fileName.empty())
        throw EVelmoraAssetsException(assettexts::SStreamFilenameEmpty);
    Filename = NamePart(fileName);
    Extension = sys::ExtractFileExt(fileName);
    if (!UsableExtension(Extension))
        throw EVelmoraAssetsException(assettexts::SStreamInvalidExtension);
    Extension = sys::LowerCase(Extension);
    TVelmoraAssetClass kind = AssetKind();
    if (!kind || !kind->IsExtensionSupported(Extension))
        throw EVelmoraAssetsException(sys::Format(assettexts::SStreamUnsupportedFormat, Extension));
    if (stream)
        CopyInBlocks(*stream, *FStream, stream->Size() - stream->Position());
    else
        FStream->Clear();
    Cached = true;
    if (FGroup)
        if (TVelmoraAssetsPackage *package = FGroup->GetPackage())
            WriteIntoPackage(*package, [&](TVelmoraArchiveReference *archive) {
                SaveToArchive(archive, FGroup->GetArchivePath(), nullptr);
            });
}

void TVelmoraStreamAsset::LoadFromArchive(TVelmoraArchiveReference *archive, const std::string &path,
                                          TPackageDataBudget *budget) {
    if (!archive)
        return;
    ReadEntry(*archive, path + "/" + NamePart(Filename), *FStream, budget);
}

void TVelmoraStreamAsset::SaveToArchive(TVelmoraArchiveReference *archive, const std::string &path,
                                        TDeferredReplace *replace) {
    if (!archive)
        return;
    TVelmoraAsset::SaveToArchive(archive, path, replace);
    FStream->SetPosition(0);
    sys::TMemoryStream data;
    CopyInBlocks(*FStream, data, FStream->Size());
    WriteEntry(*archive, DataEntryName(path), data, replace);
}

int64_t TVelmoraStreamAsset::GetSize() const {
    return TVelmoraAsset::GetSize() + FStream->Size();
}

} // namespace velmora
