// The texture assets and packages as the model definitions see them: an asset's identity and file names, its
// bitmap (cached, or read from the image file on first use), and the package groups texture definitions
// find their assets in. The full asset packages (archives, descriptors, the other kinds) build on this.
#pragma once

#include "platform/fmx/gfx/Bitmap.h"
#include "platform/sys/GUID.h"
#include "platform/sys/JSON.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora {

namespace assettexts {
inline constexpr const char *STextureAssetType = "Velmora.AssetsManager.TVelmoraTextureAsset";
inline constexpr const char *SAssetVersion = "1.2";
inline constexpr const char *SFilenameEmpty = "AssetsManager.TextureAsset - filename empty";
inline constexpr const char *SAssetIdNotSet = "failed to load asset - id not set";
inline constexpr const char *SInvalidGroupName = "invalid group name \"%d\" for asset \"%s\"";
inline constexpr const char *SFailedToLoadTexture = "failed to load texture %s (\"%s\") [%s]";
} // namespace assettexts

class TVelmoraAssetsGroup;
class TVelmoraAssetsPackage;
class TModelDef;

// The part every asset shares: a GUID made at creation, the file name it was imported under (no folder),
// its extension, whether its data is held in memory and whether it belongs to no package.
class TVelmoraAsset {
public:
    explicit TVelmoraAsset(TVelmoraAssetsGroup *group = nullptr);
    TVelmoraAsset(const TVelmoraAsset &) = delete;
    TVelmoraAsset &operator=(const TVelmoraAsset &) = delete;
    virtual ~TVelmoraAsset();

    virtual const char *ClassName() const noexcept { return "TVelmoraAsset"; }

    TVelmoraAssetsGroup *Group() const noexcept { return FGroup; }
    // The sub-group at that index, or null.
    TVelmoraAssetsGroup *GetSubGroup(int index) const noexcept;
    // Appends a sub-group holding assets of the texture kind when `textures`, else of no kind.
    TVelmoraAssetsGroup *AddSubGroup(bool textures);

    // Opens nothing itself: records the name through ImportFromStream without a stream (the image is read
    // when the bitmap is first asked for).
    virtual void ImportFromFile(const std::string &fileName);
    virtual void ImportFromStream(const std::string &fileName, const void *stream) = 0;

    // "Type" (the qualified kind), "Id" (GUID text), "Version", "Filename" (URL-encoded), "Extension".
    virtual std::unique_ptr<sys::TJSONObject> ToJSON() const;
    // "Id" is required; "Filename" and "Extension" are read when present.
    virtual void FromJSON(const sys::TJSONObject &value);

    sys::TGUID Id;
    std::string Filename;
    std::string Extension;
    bool Cached = false;
    bool IsStandalone = false;

protected:
    TVelmoraAssetsGroup *FGroup;
    std::vector<std::unique_ptr<TVelmoraAssetsGroup>> FSubGroups;
};

// A texture: the full name it was imported from, and its bitmap, owned by the asset once read.
class TVelmoraTextureAsset : public TVelmoraAsset {
public:
    explicit TVelmoraTextureAsset(TVelmoraAssetsGroup *group = nullptr) : TVelmoraAsset(group) {}
    ~TVelmoraTextureAsset() override;

    const char *ClassName() const noexcept override { return "TVelmoraTextureAsset"; }

    // The cached bitmap, else the image file OriginalFilename (or its name part in the current folder)
    // read and cached; null after logging the failure when neither can be read.
    virtual fmx::TBitmap *GetBitmap();
    // Records the name: OriginalFilename, its name part as Filename, and (outside a group) the extension.
    // An empty name raises "AssetsManager.TextureAsset - filename empty".
    void ImportFromStream(const std::string &fileName, const void *stream) override;
    // As above, marking the asset cached and standalone; the asset owns `bitmap` from now on.
    void ImportFromCachedBitmap(const std::string &fileName, fmx::TBitmap *bitmap);

    // Adds "OriginalFilename" (URL-encoded).
    std::unique_ptr<sys::TJSONObject> ToJSON() const override;
    void FromJSON(const sys::TJSONObject &value) override;

    std::string OriginalFilename;

private:
    void SetCachedBitmap(fmx::TBitmap *bitmap);
    fmx::TBitmap *FCachedBitmap = nullptr;
};

// A model: the definition read from its file, owned by the asset once handed over, so that every later load
// of the same asset reuses it instead of reading the file again.
class TVelmoraModelAsset : public TVelmoraAsset {
public:
    explicit TVelmoraModelAsset(TVelmoraAssetsGroup *group = nullptr) : TVelmoraAsset(group) {}
    ~TVelmoraModelAsset() override;

    const char *ClassName() const noexcept override { return "TVelmoraModelAsset"; }

    TModelDef *Model() const noexcept { return FModel; }
    // Takes the definition over; one held before is released unless it is the same.
    void SetModel(TModelDef *model);
    // Records the file name; the definition arrives through a loader.
    void ImportFromStream(const std::string &fileName, const void *stream) override;

private:
    TModelDef *FModel = nullptr;
};

// The assets of one kind in a package, or below an owner asset; it owns them, in the order they came.
class TVelmoraAssetsGroup {
public:
    TVelmoraAssetsGroup(TVelmoraAssetsPackage *package, TVelmoraAsset *ownerAsset, bool textures,
                        bool models = false);
    TVelmoraAssetsGroup(const TVelmoraAssetsGroup &) = delete;
    TVelmoraAssetsGroup &operator=(const TVelmoraAssetsGroup &) = delete;

    TVelmoraAssetsPackage *Package() const noexcept { return FPackage; }
    TVelmoraAsset *OwnerAsset() const noexcept { return FOwnerAsset; }
    int Count() const noexcept { return static_cast<int>(FAssets.size()); }
    TVelmoraAsset *Assets(int index) const { return FAssets.at(static_cast<size_t>(index)).get(); }

    TVelmoraAsset *GetAssetFromId(const sys::TGUID &id) const noexcept;
    // A new asset of the group's kind with that id, added to the group; null for a group without kind.
    TVelmoraAsset *AddEmptyAsset(const sys::TGUID &id);
    // In the model group: a new model asset with a fresh id under that file name; null in other groups.
    TVelmoraAsset *AddEmptyAsset(const std::string &fileName);
    // The first asset whose Filename equals the name exactly, or null.
    TVelmoraAsset *FindAssetByFilename(std::string_view fileName) const noexcept;

private:
    TVelmoraAssetsPackage *FPackage;
    TVelmoraAsset *FOwnerAsset;
    bool FTextures;
    bool FModels;
    std::vector<std::unique_ptr<TVelmoraAsset>> FAssets;
};

// A package: one group per asset kind, index 0 holding models and index 1 textures. Archive-backed packages
// override the archive operations.
class TVelmoraAssetsPackage {
public:
    static constexpr int TextureGroup = 1;
    static constexpr int GroupCount = 10;

    TVelmoraAssetsPackage();
    TVelmoraAssetsPackage(const TVelmoraAssetsPackage &) = delete;
    TVelmoraAssetsPackage &operator=(const TVelmoraAssetsPackage &) = delete;
    virtual ~TVelmoraAssetsPackage();

    // Whether an archive is attached; a package without one reads its assets afresh on Refresh.
    virtual bool HasArchive() const { return false; }
    virtual void Refresh() {}
    // The asset of any group whose Filename or id text equals the name, or null.
    virtual TVelmoraAsset *FindAsset(std::string_view pathOrUID) const;

    // The group at that index, null outside 0..GroupCount-1.
    TVelmoraAssetsGroup *GetGroup(int index) const noexcept;
    // In the owner asset's sub-group (or, without owner, the package's group) of that index: the asset with
    // that id, or null. A missing sub-group raises "invalid group name "%d" for asset "%s"".
    TVelmoraAsset *GetOwnerAssetFromId(TVelmoraAsset *owner, int group, const sys::TGUID &id) const;

private:
    std::vector<std::unique_ptr<TVelmoraAssetsGroup>> FGroups;
};

} // namespace velmora
