// The scene component that shows a loaded model: a mesh control holding a model definition, from which it
// builds cameras, lights, meshes, humanoid skeletons and animations, with a table of named key animations
// that searches consult first, the overlay settings its meshes read, and its own load entry points.
#pragma once

#include "lib/assets/Velmora.AssetsManager.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/scene/Velmora.Mesh.h"
#include "lib/utils/Velmora.Utils.Types.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/sys/Collections.h"
#include "platform/sys/Streams.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TPropertyKeyAnimation;
class TVelmoraAnimation;
class TVelmoraAnimationManager;
class TVelmoraHAnimHumanoid;

namespace modeltexts {
inline constexpr const char *SInterpolatorExists = "interpolator %s already exists in %s";
inline constexpr const char *SDebugComponent = "%s[%d]%s (%s)";
inline constexpr const char *SDebugControl = "%s[%d]%s (%s) [%s]";
inline constexpr const char *SLoadingModel = "Loading model ...";
inline constexpr const char *SFailedToLoad = "Failed to load model data: ";
inline constexpr const char *SFailedToStore = "Failed to store model data in binary storage: ";
inline constexpr const char *STextureWithoutName = "Texture cache entry %d has no file name";
} // namespace modeltexts

class TVelmoraModel : public TVelmoraMesh {
    VELMORA_CLASS(TVelmoraModel, TVelmoraMesh, "Velmora.Model")
    // Key animations by name; the table does not own them.
    using TInterpolators = sys::TDictionary<std::string, TPropertyKeyAnimation *>;

    // Empty: animation manager, interpolator table and wireframe material exist, no definition; not hit
    // tested.
    explicit TVelmoraModel(fmx::TComponent *owner);
    // Gives back its shares of the definitions it was built from (see LoadFromDefinition).
    ~TVelmoraModel() override;

    bool IsModel() const override { return true; }
    // The frames of baked animations come from the animation manager's current animation; until the
    // manager tells which one that is, the meshes draw their own data.
    bool GetCurrentAnimationFrame(TMeshDef *def, TMeshBufferObject *&frame) override;
    TMeshOverlay GetMeshOverlay() const override {
        return {FWireframe, FWireframeMat, FShowNormals, FNormalsColor};
    }

    bool Wireframe() const noexcept { return FWireframe; }
    void SetWireframe(bool value);
    fmx::TColorMaterialSource *WireframeMaterial() const noexcept { return FWireframeMat; }
    bool ShowNormals() const noexcept { return FShowNormals; }
    void SetShowNormals(bool value);
    fmx::TAlphaColor NormalsColor() const noexcept { return FNormalsColor; }
    void SetNormalsColor(fmx::TAlphaColor value);
    // Relayed to the humanoids the model owns: read from the first, written to all; False and 0 without.
    bool ShowJoints() const;
    void SetShowJoints(bool value);
    uint32_t JointsColor() const;
    void SetJointsColor(uint32_t value);
    TVelmoraHAnimHumanoid *GetFirstHumanoid() const;

    const TInterpolators *Interpolators() const noexcept { return FInterpolators.get(); }
    TVelmoraAnimationManager *AnimationManager() const noexcept { return FAnimationManager; }
    // The definition's meta data; null without definition.
    TModelMetaDef *MetaData() const;

    virtual void UnsetWireframeMaterial();
    // Where the model comes from: a file whose model is kept in the form (BinaryData) or, bound to a
    // package of the assets manager by its name, that package's model asset named by Source.
    TVelmoraAssetsManager *GetAssetsManager() const noexcept { return FAssetsManager; }
    // Re-binds. Without a package name there is no binding to lose: a model rebuilt from the stored data
    // stays (a form read back binds its assets manager after the stored model was rebuilt).
    virtual void SetAssetsManager(TVelmoraAssetsManager *value);
    // The definition's package, else the assets manager's package of that name, found on demand.
    virtual TVelmoraAssetsPackage *GetPackage();
    const std::string &GetPackageName() const noexcept { return FPackageName; }
    virtual void SetPackageName(const std::string &value);
    const std::string &GetSource() const noexcept { return FSource; }
    // Clears, then loads: from the stored data when the same source is set again, else from the file
    // (behind the progress box, through the options dialog at design time) and stores the model; bound to
    // a package, from its asset, storing nothing. Load and store failures are shown, not raised.
    virtual void SetSource(const std::string &value);
    // The stored model, a complete zipped BSON V3D stream; null when none.
    sys::TMemoryStream *GetBinaryData() const noexcept { return FBinaryData.get(); }
    // Copies the stream's whole content in (its position stays) and, with a source, rebuilds from it.
    virtual void SetBinaryData(sys::TStream *stream);
    virtual void DoLoadFromBinaryData();
    // Stores the current definition and copies of its texture bitmaps.
    void UpdateBinaryData();
    // The decoded images of the stored model's textures, one entry per texture, each owning its image.
    TVelmoraBitmapCache *TextureCache() const noexcept { return FTextureCache.get(); }
    // "TextureCache", the stored textures, then "BinaryData", the stored model; reading the model rebuilds
    // it with the stored textures, so the texture files are not needed.
    void DefineProperties(fmx::TFiler &filer) override;
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraModel> &p);

    // Forgets the table without freeing it: the caller gets it.
    virtual std::unique_ptr<TInterpolators> UnsetInterpolators();
    virtual void UnsetAnimationManager();
    virtual void DestroyAnimationManager();
    virtual void DestroyInterpolators();
    virtual void DestroyWireFrameMaterial();
    // Clears the manager, or makes it (owned by the model, a sub-component).
    virtual void CreateAnimationManager();
    // Empties the table, or makes it.
    virtual void CreateInterpolators();
    // Makes the wireframe material (opaque yellow, not stored) when there is none.
    virtual void CreateWireFrameMaterial();
    virtual void DoPrepare();
    // Removes everything built from the definitions and gives the definitions back, then prepares again.
    virtual void Clear();

    // Into this model through the loader registry; the model is not cleared first.
    virtual void LoadFromFile(void *package, const std::string &fileName, TAnimationCachingFlags caching);
    virtual void LoadFromFile(const TVelmoraLoadOptions &options);
    virtual void LoadFromStream(void *package, sys::TStream *stream, const std::string &path,
                                TAnimationCachingFlags caching);
    virtual void LoadFromStream(sys::TStream *stream, const TVelmoraLoadOptions &options);
    // New models through the loader registry.
    static TVelmoraModel *LoadNewModelFromFile(fmx::TComponent *owner, void *package, const std::string &fileName,
                                               TAnimationCachingFlags caching);
    static TVelmoraModel *LoadNewModelFromFile(fmx::TComponent *owner, const TVelmoraLoadOptions &options);
    static TVelmoraModel *LoadNewModelFromStream(fmx::TComponent *owner, void *package, sys::TStream *stream,
                                                 const std::string &path, TAnimationCachingFlags caching);
    static TVelmoraModel *LoadNewModelFromStream(fmx::TComponent *owner, sys::TStream *stream,
                                                 const TVelmoraLoadOptions &options);
    static TVelmoraModel *LoadNewModelFromDef(fmx::TComponent *owner, TModelDef *def, TAnimationCachingFlags caching);
    static TVelmoraModel *LoadNewModelFromDef(fmx::TComponent *owner, TModelDef *def,
                                              const TVelmoraLoadOptions &options);

    // One animation of the manager for the definition, with the model as parent; null without definition or
    // manager.
    TVelmoraAnimation *CreateAnimationInstance(TAnimationDef *def);
    // Reads one more animation definition into the model's definition and makes its animation; with
    // caching flags an animation not baked yet is baked.
    virtual TVelmoraAnimation *AddAnimationFromFile(const std::string &fileName, TAnimationCachingFlags caching);
    virtual TVelmoraAnimation *AddAnimationFromStream(sys::TStream *stream, const std::string &fileName,
                                                      TAnimationCachingFlags caching);

    // A name already present raises SInterpolatorExists and keeps the first entry. An entry goes when its key
    // animation is freed.
    void AddInterpolator(const std::string &name, TPropertyKeyAnimation *interpolator);
    TPropertyKeyAnimation *FindInterpolator(const std::string &name) const;
    // The first entry, in the order of adding, loaded from the definition.
    TPropertyKeyAnimation *FindInterpolatorByDef(const TCustomDef *def) const;

    fmx::TComponent *FindControlByDeepSearch(const std::string &name) override;
    fmx::TComponent *FindControlByDefDeepSearch(TCustomDef *def) override;
    void FindControlsByDeepSearch(const std::string &name, TVelmoraControlMatches *result) override;

    // Builds the children from a model definition (another class raises EInvalidCast; null does nothing).
    // The model takes a share of the definition: the last holder to let go of it frees it, unless a model
    // asset owns it; one whose package goes lives on while the model shows it. Nothing held before is
    // removed.
    void LoadFromDefinition(TCustomDef *def) override;

    // The component tree (true) or the tree of child objects (false) to the debug log.
    void DebugOut(bool compHierarchy);

    // The copy shares the source's definitions, and takes its own share of each. Its own animation manager
    // stands for the source's, whose animations are not copied as components.
    void DuplicateFields(fmx::TComponent *source, TVelmoraDuplicator *duplicator) override;
    // Once its meshes are copied, the copy makes its own animation of each of the source's from the shared
    // definitions, under the same names, and plays those the source plays from where they are (unless the
    // duplicator ignores animations: the copy then has none).
    void DoDuplicate(fmx::TComponent *source, TVelmoraDuplicator *duplicator) override;

protected:
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    // Clears the definition links of this model and of its sub-mesh controls, at every depth.
    void UnlinkDefinitions();
    // Frees every child and owned component except the animation managers and animations.
    void DestroyBuiltComponents();
    // Gives back every share; frees each definition whose last holder this was and that no asset owns.
    void ReleaseDefinitions();
    void TakeShare(TModelDef *def);
    // The stored data made when missing, emptied otherwise.
    void EmptyBinaryData();

    bool FWireframe = false;
    fmx::TColorMaterialSource *FWireframeMat = nullptr;
    bool FShowNormals = false;
    fmx::TAlphaColor FNormalsColor = 0xFFFF0000;
    std::unique_ptr<TInterpolators> FInterpolators;
    TVelmoraAnimationManager *FAnimationManager = nullptr;
    // One entry per share taken (a definition loaded twice is in it twice).
    std::vector<TModelDef *> FSharedDefs;
    TVelmoraAssetsManager *FAssetsManager = nullptr;
    TVelmoraAssetsPackage *FPackage = nullptr;
    std::string FPackageName;
    std::string FSource;
    std::unique_ptr<sys::TMemoryStream> FBinaryData;
    std::unique_ptr<TVelmoraBitmapCache> FTextureCache;
};

// Start-up and shut-down of the model module: the model class is registered for creation by name, and the
// asset packages read and write their model assets through the model file layer.
void InitializeModelModule();
void FinalizeModelModule();

} // namespace velmora
