// The registries that pick a model file's reader and writer by extension, and the loads that go through
// them: a model definition from a file or stream, reusing the definition a package's model asset already
// holds, animation definitions for a loaded model, and filling a mesh definition from a vertex cache.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/definitions/Velmora.DefTypes.VertexCache.h"
#include "lib/utils/Velmora.Utils.Types.h"
#include "platform/fmx/core/Component.h"
#include "platform/sys/Collections.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Streams.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

namespace loadertexts {
inline constexpr const char *SFormatNotSupportedUnit =
    "model format not supported: %s - check if unit is included \"Velmora%s.Loader";
inline constexpr const char *SFormatNotSupported = "model format not supported: %s";
inline constexpr const char *SOpenFormatNotSupported = "TVelmoraLoader.%s : open format not supported";
inline constexpr const char *SSplitFailed = "failed to split up mesh into multiple meshes - ";
inline constexpr const char *SSplitVertexOutside = "triangle %d refers to vertex %d outside the vertices of part %d";
inline constexpr const char *SSplitTrianglesLeft = "%d triangles fall between the parts of limit %d";
inline constexpr const char *SVertexPastVertices = "triangle %d refers to vertex %u past the %d vertices of the mesh";
inline constexpr const char *SNoStream = "TVelmoraLoader.%s : no stream to read the model from";
} // namespace loadertexts

// No loader is registered for an extension.
class EVelmoraLoaderException : public sys::Exception {
public:
    using Exception::Exception;
};

class TVelmoraModelAsset;
class TVelmoraModel;

// A reader of one model file format. Each format creates one instance at start-up and enters it in the
// registry under its lower-case extension with the dot; the registry does not own it.
class TVelmoraLoader {
public:
    using TFileTypes = sys::TDictionary<std::string, TVelmoraLoader *>;

    TVelmoraLoader() = default;
    TVelmoraLoader(const TVelmoraLoader &) = delete;
    TVelmoraLoader &operator=(const TVelmoraLoader &) = delete;
    virtual ~TVelmoraLoader() = default;

    // The registry, made on first use. A second loader under a taken extension raises EListError.
    static TFileTypes &GetFileTypes();
    // The loader under the lower-cased extension, or null.
    static TVelmoraLoader *GetLoaderByExtension(const std::string &ext);

    // Splitting of LoadDefFromData: off unless both are set.
    static inline bool ManageLimitedMeshSize = false;
    static inline int32_t MeshSizeLimit = 0;

    // The definition read from the stream; with a package the package's model asset owns it, otherwise
    // the caller does.
    virtual TModelDef *LoadModelDefFromStream(sys::TStream *stream, const TVelmoraLoadOptions &options) = 0;
    virtual TModelDef *LoadModelDefFromFile(const TVelmoraLoadOptions &options);
    // A new model under the owner built from the file's definition. When building fails the model is freed
    // again (nothing half-built stays with the owner) and the error passes on.
    virtual TVelmoraModel *LoadModelFromFile(fmx::TComponent *owner, const TVelmoraLoadOptions &options);
    // Into an existing model, which is not cleared first: what it held stays, the new children join it.
    virtual void LoadExistingModelFromFile(TVelmoraModel *model, void *package, const std::string &fileName,
                                           TAnimationCachingFlags caching);
    virtual void LoadExistingModelFromFile(TVelmoraModel *model, const TVelmoraLoadOptions &options);
    virtual TVelmoraModel *LoadModelFromStream(fmx::TComponent *owner, sys::TStream *stream,
                                               const TVelmoraLoadOptions &options);
    virtual void LoadExistingModelFromStream(TVelmoraModel *model, sys::TStream *stream,
                                             const TVelmoraLoadOptions &options);
    virtual TAnimationDef *LoadAnimationDefFromFile(TModelDef *model, const std::string &fileName);
    // Formats without animation files return null.
    virtual TAnimationDef *LoadAnimationDefFromStream(TModelDef *model, sys::TStream *stream,
                                                      const std::string &fileName);

    TModelDef *LoadModelDefFromStream(sys::TStream *stream, void *package, const std::string &path);
    TModelDef *LoadModelDefFromFile(void *package, const std::string &fileName);
    TVelmoraModel *LoadModelFromFile(fmx::TComponent *owner, void *package, const std::string &fileName,
                                     TAnimationCachingFlags caching);
    TVelmoraModel *LoadModelFromStream(fmx::TComponent *owner, void *package, sys::TStream *stream,
                                       const std::string &path, TAnimationCachingFlags caching);
    void LoadExistingModelFromStream(TVelmoraModel *model, void *package, sys::TStream *stream,
                                     const std::string &path, TAnimationCachingFlags caching);

    // Loads that pick the loader by extension (the options' explicit one, else the path's).
    static TModelDef *LoadUndefinedModelDefFromFile(void *package, const std::string &fileName);
    static TModelDef *LoadUndefinedModelDefFromFile(const TVelmoraLoadOptions &options);
    static TModelDef *LoadUndefinedModelDefFromStream(sys::TStream *stream, void *package,
                                                      const std::string &path, const std::string &ext);
    static TModelDef *LoadUndefinedModelDefFromStream(sys::TStream *stream, const TVelmoraLoadOptions &options);
    // The model forms: a package asset that already holds a definition is built from without reading, else
    // the loader reads and the asset receives the new definition.
    static TVelmoraModel *LoadUndefinedModelFromFile(fmx::TComponent *owner, void *package,
                                                     const std::string &fileName, TAnimationCachingFlags caching);
    static TVelmoraModel *LoadUndefinedModelFromFile(fmx::TComponent *owner, const TVelmoraLoadOptions &options);
    static TVelmoraModel *LoadUndefinedModelFromStream(fmx::TComponent *owner, void *package, sys::TStream *stream,
                                                       const std::string &path, TAnimationCachingFlags caching);
    static TVelmoraModel *LoadUndefinedModelFromStream(fmx::TComponent *owner, sys::TStream *stream,
                                                       const TVelmoraLoadOptions &options);
    static void LoadUndefinedExistingModelFromFile(TVelmoraModel *model, void *package, const std::string &fileName,
                                                   TAnimationCachingFlags caching);
    static void LoadUndefinedExistingModelFromFile(TVelmoraModel *model, const TVelmoraLoadOptions &options);
    static void LoadUndefinedExistingModelFromStream(TVelmoraModel *model, void *package, sys::TStream *stream,
                                                     const std::string &path, TAnimationCachingFlags caching);
    static void LoadUndefinedExistingModelFromStream(TVelmoraModel *model, sys::TStream *stream,
                                                     const TVelmoraLoadOptions &options);
    // A new model under the owner built from the definition (null for none); the model takes a share of
    // the definition. The options are not looked at.
    static TVelmoraModel *LoadModelFromDef(fmx::TComponent *owner, TModelDef *def, TAnimationCachingFlags caching);
    static TVelmoraModel *LoadModelFromDef(fmx::TComponent *owner, TModelDef *def, const TVelmoraLoadOptions &options);
    static void LoadExistingModelFromDef(TVelmoraModel *model, TModelDef *def, TAnimationCachingFlags caching);
    static void LoadExistingModelFromDef(TVelmoraModel *model, TModelDef *def, const TVelmoraLoadOptions &options);
    static TAnimationDef *LoadUndefinedAnimationDefFromFile(TModelDef *model, const std::string &fileName);
    // Picked by the extension of the model definition's Filename, not of the given name: an animation is
    // read by the format its model came from.
    static TAnimationDef *LoadUndefinedAnimationDefFromStream(TModelDef *model, sys::TStream *stream,
                                                              const std::string &fileName);

    // The options' asset when it is a model asset; else the package's asset under the path (a package
    // without archive refreshed first) when it is a model asset; else null.
    static TVelmoraModelAsset *FindExistingAssetInPackage(const TVelmoraLoadOptions &options);

    // Fills the definition with the vertices and triangles and a default material from the cache; with
    // splitting on and more triangles than the limit, in sub-meshes "<id>_<k>" sharing one material.
    static void LoadDefFromData(TMeshDef *def, TVertexCache *cache, const std::vector<TVertexData> &vertices,
                                const std::vector<TTriangleIndex> &indices);
    static void LoadDefFromData(TMeshDef *def, TVertexCache *cache);

protected:
    // The stream a file load reads from: the file opened for reading (others may read and write it), an
    // empty memory stream for a download, null when the format reads the file itself.
    static std::unique_ptr<sys::TStream> OpenSource(const TVelmoraLoadOptions &options, const char *operation,
                                                    bool allowStream = true);
    // The loader for the options' extension, or EVelmoraLoaderException with the short text; `copy` gets the
    // options with that extension.
    static TVelmoraLoader &LoaderForModel(const TVelmoraLoadOptions &options, TVelmoraLoadOptions &copy);
    // The steps the model loads by extension share: a package asset's definition is built from without
    // reading; else the loader runs `load` and a found asset receives the model's definition.
    using TNewModelLoad = std::function<TVelmoraModel *(TVelmoraLoader &, const TVelmoraLoadOptions &)>;
    using TExistingModelLoad = std::function<void(TVelmoraLoader &, const TVelmoraLoadOptions &)>;
    static TVelmoraModel *LoadNewModel(fmx::TComponent *owner, const TVelmoraLoadOptions &options,
                                       const TNewModelLoad &load);
    static void LoadIntoModel(TVelmoraModel *model, const TVelmoraLoadOptions &options,
                              const TExistingModelLoad &load);

    bool FLoadFromStreamAllowed = true;
};

} // namespace velmora
