/*
 * Turns model files and streams into definitions and models, choosing the format's loader by
 * extension from one shared registry. File loads open a source and pass it to the stream loads,
 * which end in the format's own LoadModelDefFromStream; models are then built from the definition
 * that returns. The loads that pick by extension first look for a package asset already holding a
 * definition, and otherwise give it the one just read. Ownership of a definition moves along this
 * path, so each failure branch has to settle who frees it. LoadDefFromData stands apart and fills
 * a mesh from vertex and index arrays, split into parts if asked.
 */
#include "lib/models/Velmora.Loader.h"

#include "lib/models/Velmora.Model.h"
#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

#include <algorithm>

namespace velmora {

// The formats built into the framework enter themselves when the registry is made.
void RegisterV3DLoader(TVelmoraLoader::TFileTypes &types);

// Both statics are initialised once, in this order, so the registry exists before the built-in
// formats enter it. RegisterV3DLoader is given `types` directly: calling GetFileTypes from inside
// it would re-enter the initialisation of `registered`, which is undefined.
TVelmoraLoader::TFileTypes &TVelmoraLoader::GetFileTypes() {
    static TFileTypes types;
    static const bool registered = (RegisterV3DLoader(types), true);
    (void)registered;
    return types;
}

TVelmoraLoader *TVelmoraLoader::GetLoaderByExtension(const std::string &ext) {
    TVelmoraLoader *loader = nullptr;
    // The key is lowered here, so ".ABC" and ".abc" find the same entry. The loads that call this
    // turn a null result into EVelmoraLoaderException.
    GetFileTypes().TryGetValue(sys::LowerCase(ext), loader);
    return loader;
}

std::unique_ptr<sys::TStream> TVelmoraLoader::OpenSource(const TVelmoraLoadOptions &options, const char *operation,
                                                         bool allowStream) {
    switch (options.FileInfo.OpenFormat) {
    case TVelmoraFileOpenFormat::fofLocal:
        // Only a local file can yield null; a download gets its memory stream whatever allowStream
        // says.
        if (!allowStream)
            return nullptr;
        // Reading only: a model on a read-only medium or in a read-only file must load.
        return std::make_unique<sys::TFileStream>(options.FileInfo.PathOrUID, sys::fmOpenRead | sys::fmShareDenyNone);
    case TVelmoraFileOpenFormat::fofDownload:
        return std::make_unique<sys::TMemoryStream>();
    }
    // Both known formats have returned by now, so only another enum value gets here. `operation`
    // puts the name of the calling load into the message.
    throw sys::Exception(sys::Format(loadertexts::SOpenFormatNotSupported, operation));
}

TModelDef *TVelmoraLoader::LoadModelDefFromFile(const TVelmoraLoadOptions &options) {
    // The stream is closed when this method returns, so the format must have read all it needs
    // from it by then.
    const auto stream = OpenSource(options, "LoadModelDefFromFile");
    return LoadModelDefFromStream(stream.get(), options);
}

namespace {

// A definition read for a model that never took it (the model could not be made) has no other holder.
void FreeIfUnheld(TModelDef *def) {
    // Each test stands for one possible holder: a model's hold, a copy, a package or an asset. A
    // single one is enough to keep the definition alive, because deleting it would leave that
    // holder with a dangling pointer.
    if (def && def->Holds() == 0 && def->CopyCount() == 0 && !def->Package() && !def->Asset())
        delete def;
}

// The model's newest definition, which a found package asset receives.
TModelDef *ModelDefOf(TVelmoraModel *model) {
    // The cast gives null when the model's definition is of another kind, and HandToAsset then
    // leaves the asset alone.
    return model ? dynamic_cast<TModelDef *>(model->Def()) : nullptr;
}

// A loader given a package may already have put the definition into the asset, so setting the same
// one again is skipped.
void HandToAsset(TVelmoraModelAsset *asset, TModelDef *def) {
    if (asset && def && asset->Model() != def)
        asset->SetModel(def);
}

} // namespace

TVelmoraModel *TVelmoraLoader::LoadModelFromFile(fmx::TComponent *owner, const TVelmoraLoadOptions &options) {
    // This is the one file load that honours FLoadFromStreamAllowed. When a format clears it, a
    // local file arrives as a null stream, and its LoadModelDefFromStream must work from the
    // options' path instead.
    const auto stream = OpenSource(options, "LoadModelFromFile", FLoadFromStreamAllowed);
    return LoadModelFromStream(owner, stream.get(), options);
}

void TVelmoraLoader::LoadExistingModelFromFile(TVelmoraModel *model, void *package, const std::string &fileName,
                                               TAnimationCachingFlags caching) {
    LoadExistingModelFromFile(model, TVelmoraLoadOptions::Create(fileName, caching, package));
}

void TVelmoraLoader::LoadExistingModelFromFile(TVelmoraModel *model, const TVelmoraLoadOptions &options) {
    const auto stream = OpenSource(options, "LoadExistingModelFromFile");
    LoadExistingModelFromStream(model, stream.get(), options);
}

TVelmoraModel *TVelmoraLoader::LoadModelFromStream(fmx::TComponent *owner, sys::TStream *stream,
                                                   const TVelmoraLoadOptions &options) {
    // Reading comes first, so a failed read throws before any component has been added to the
    // owner.
    TModelDef *def = LoadModelDefFromStream(stream, options);
    TVelmoraModel *model = nullptr;
    try {
        model = new TVelmoraModel(owner);
    } catch (...) {
        // No model exists to take the definition, so it is freed here unless a package, asset or
        // other holder has it.
        FreeIfUnheld(def);
        throw;
    }
    // A separate try, because from here on the model may hold the definition: freeing the model
    // settles both, and a FreeIfUnheld afterwards could touch freed memory.
    try {
        model->LoadFromDefinition(def);
    } catch (...) {
        model->Free(); // the model took the definition first, and frees it with itself unless others share it
        throw;
    }
    return model;
}

void TVelmoraLoader::LoadExistingModelFromStream(TVelmoraModel *model, sys::TStream *stream,
                                                 const TVelmoraLoadOptions &options) {
    // The source is read even for a null model, so read errors still reach the caller and a
    // package asset can still receive the definition. Without such a holder the result is dropped
    // again.
    TModelDef *def = LoadModelDefFromStream(stream, options);
    if (!model) {
        FreeIfUnheld(def);
        return;
    }
    model->LoadFromDefinition(def);
}

TVelmoraModel *TVelmoraLoader::LoadModelFromFile(fmx::TComponent *owner, void *package, const std::string &fileName,
                                                 TAnimationCachingFlags caching) {
    return LoadModelFromFile(owner, TVelmoraLoadOptions::Create(fileName, caching, package));
}

TVelmoraModel *TVelmoraLoader::LoadModelFromStream(fmx::TComponent *owner, void *package, sys::TStream *stream,
                                                   const std::string &path, TAnimationCachingFlags caching) {
    return LoadModelFromStream(owner, stream, TVelmoraLoadOptions::Create(path, caching, package));
}

void TVelmoraLoader::LoadExistingModelFromStream(TVelmoraModel *model, void *package, sys::TStream *stream,
                                                 const std::string &path, TAnimationCachingFlags caching) {
    LoadExistingModelFromStream(model, stream, TVelmoraLoadOptions::Create(path, caching, package));
}

TVelmoraLoader &TVelmoraLoader::LoaderForModel(const TVelmoraLoadOptions &options, TVelmoraLoadOptions &copy) {
    const std::string ext = options.GetExtension();
    TVelmoraLoader *loader = GetLoaderByExtension(ext);
    if (!loader)
        throw EVelmoraLoaderException(sys::Format(loadertexts::SFormatNotSupported, options.FileInfo.PathOrUID));
    // `copy` is written only once a loader is found. The extension used for the choice is stored
    // in it, so the loader sees the same one without deriving it again.
    copy = options;
    copy.FileInfo.Ext = ext;
    return *loader;
}

TVelmoraModel *TVelmoraLoader::LoadNewModel(fmx::TComponent *owner, const TVelmoraLoadOptions &options,
                                            const TNewModelLoad &load) {
    TVelmoraModelAsset *asset = FindExistingAssetInPackage(options);
    // With a definition in the asset, `load` is not called and no loader is looked up, so an
    // extension without a registered loader does not matter on this path.
    if (asset && asset->Model())
        return LoadModelFromDef(owner, asset->Model(), options);
    TVelmoraLoadOptions copy;
    // LoaderForModel fills `copy` while the arguments are being evaluated. That works in whatever
    // order they are evaluated because TNewModelLoad takes the options by reference; taken by
    // value, they could be copied while still empty.
    TVelmoraModel *model = load(LoaderForModel(options, copy), copy);
    HandToAsset(asset, ModelDefOf(model));
    return model;
}

void TVelmoraLoader::LoadIntoModel(TVelmoraModel *model, const TVelmoraLoadOptions &options,
                                   const TExistingModelLoad &load) {
    TVelmoraModelAsset *asset = FindExistingAssetInPackage(options);
    if (asset && asset->Model()) {
        LoadExistingModelFromDef(model, asset->Model(), options);
        return;
    }
    TVelmoraLoadOptions copy;
    load(LoaderForModel(options, copy), copy);
    // The load returns nothing, so the new definition is fetched from the model itself. A null
    // model gives a null definition, and HandToAsset does nothing.
    HandToAsset(asset, ModelDefOf(model));
}

TVelmoraModel *TVelmoraLoader::LoadUndefinedModelFromFile(fmx::TComponent *owner, void *package,
                                                         const std::string &fileName, TAnimationCachingFlags caching) {
    return LoadUndefinedModelFromFile(owner, TVelmoraLoadOptions::Create(fileName, caching, package));
}

TVelmoraModel *TVelmoraLoader::LoadUndefinedModelFromFile(fmx::TComponent *owner, const TVelmoraLoadOptions &options) {
    // The file is opened inside the callback, so a definition found in the asset means the file is
    // not touched. The callback runs before LoadNewModel returns, which keeps the captured pointer
    // valid.
    return LoadNewModel(owner, options, [owner](TVelmoraLoader &loader, const TVelmoraLoadOptions &copy) {
        return loader.LoadModelFromFile(owner, copy);
    });
}

TVelmoraModel *TVelmoraLoader::LoadUndefinedModelFromStream(fmx::TComponent *owner, void *package,
                                                           sys::TStream *stream, const std::string &path,
                                                           TAnimationCachingFlags caching) {
    return LoadUndefinedModelFromStream(owner, stream, TVelmoraLoadOptions::Create(path, caching, package));
}

TVelmoraModel *TVelmoraLoader::LoadUndefinedModelFromStream(fmx::TComponent *owner, sys::TStream *stream,
                                                           const TVelmoraLoadOptions &options) {
    return LoadNewModel(owner, options, [owner, stream](TVelmoraLoader &loader, const TVelmoraLoadOptions &copy) {
        return loader.LoadModelFromStream(owner, stream, copy);
    });
}

void TVelmoraLoader::LoadUndefinedExistingModelFromFile(TVelmoraModel *model, void *package,
                                                        const std::string &fileName, TAnimationCachingFlags caching) {
    LoadUndefinedExistingModelFromFile(model, TVelmoraLoadOptions::Create(fileName, caching, package));
}

void TVelmoraLoader::LoadUndefinedExistingModelFromFile(TVelmoraModel *model, const TVelmoraLoadOptions &options) {
    LoadIntoModel(model, options, [model](TVelmoraLoader &loader, const TVelmoraLoadOptions &copy) {
        loader.LoadExistingModelFromFile(model, copy);
    });
}

void TVelmoraLoader::LoadUndefinedExistingModelFromStream(TVelmoraModel *model, void *package, sys::TStream *stream,
                                                          const std::string &path, TAnimationCachingFlags caching) {
    LoadUndefinedExistingModelFromStream(model, stream, TVelmoraLoadOptions::Create(path, caching, package));
}

void TVelmoraLoader::LoadUndefinedExistingModelFromStream(TVelmoraModel *model, sys::TStream *stream,
                                                          const TVelmoraLoadOptions &options) {
    // The stream is only handed on when the asset has no definition; otherwise it is left unread
    // at its current position.
    LoadIntoModel(model, options, [model, stream](TVelmoraLoader &loader, const TVelmoraLoadOptions &copy) {
        loader.LoadExistingModelFromStream(model, stream, copy);
    });
}

TVelmoraModel *TVelmoraLoader::LoadModelFromDef(fmx::TComponent *owner, TModelDef *def,
                                                TAnimationCachingFlags caching) {
    return LoadModelFromDef(owner, def, TVelmoraLoadOptions::Create(std::string(), caching));
}

TVelmoraModel *TVelmoraLoader::LoadModelFromDef(fmx::TComponent *owner, TModelDef *def,
                                                const TVelmoraLoadOptions & /*options*/) {
    // Checked before the model is made, so a null definition adds no component to the owner.
    if (!def)
        return nullptr;
    auto *model = new TVelmoraModel(owner);
    try {
        model->LoadFromDefinition(def);
    } catch (...) {
        // The call failed, so the definition stays the caller's: the model lets go of it without freeing.
        const bool shared = def->Lend();
        // Has to stay between Lend and TakeBack: outside that pair, freeing the model could free
        // the caller's definition with it. LoadModelFromStream needs no such pair, since there the
        // definition was read by the call itself.
        model->Free();
        def->TakeBack(shared);
        throw;
    }
    return model;
}

void TVelmoraLoader::LoadExistingModelFromDef(TVelmoraModel *model, TModelDef *def, TAnimationCachingFlags caching) {
    LoadExistingModelFromDef(model, def, TVelmoraLoadOptions::Create(std::string(), caching));
}

void TVelmoraLoader::LoadExistingModelFromDef(TVelmoraModel *model, TModelDef *def,
                                              const TVelmoraLoadOptions & /*options*/) {
    if (model && def)
        model->LoadFromDefinition(def);
}

TModelDef *TVelmoraLoader::LoadModelDefFromStream(sys::TStream *stream, void *package, const std::string &path) {
    return LoadModelDefFromStream(stream, TVelmoraLoadOptions::Create(path, package));
}

TModelDef *TVelmoraLoader::LoadModelDefFromFile(void *package, const std::string &fileName) {
    return LoadModelDefFromFile(TVelmoraLoadOptions::Create(fileName, package));
}

TAnimationDef *TVelmoraLoader::LoadAnimationDefFromFile(TModelDef *model, const std::string &fileName) {
    // Opened directly from the name, without load options, and closed on return, so the animation
    // must be read completely within the call.
    sys::TFileStream stream(fileName, sys::fmOpenRead | sys::fmShareDenyNone);
    return LoadAnimationDefFromStream(model, &stream, fileName);
}

TAnimationDef *TVelmoraLoader::LoadAnimationDefFromStream(TModelDef *, sys::TStream *, const std::string &) {
    return nullptr;
}

TModelDef *TVelmoraLoader::LoadUndefinedModelDefFromFile(void *package, const std::string &fileName) {
    return LoadUndefinedModelDefFromFile(TVelmoraLoadOptions::Create(fileName, package));
}

TModelDef *TVelmoraLoader::LoadUndefinedModelDefFromFile(const TVelmoraLoadOptions &options) {
    // Unlike the model forms, this opens the source before the asset is looked up, even if the
    // asset already holds the definition.
    const auto stream = OpenSource(options, "LoadUndefinedModelDefFromFile");
    return LoadUndefinedModelDefFromStream(stream.get(), options);
}

TModelDef *TVelmoraLoader::LoadUndefinedModelDefFromStream(sys::TStream *stream, void *package,
                                                           const std::string &path, const std::string &ext) {
    // A stream's path may not tell its format, so the caller can name it in `ext`, which goes
    // before the path's own extension.
    return LoadUndefinedModelDefFromStream(stream, TVelmoraLoadOptions::Create(path, ext, package, nullptr));
}

TModelDef *TVelmoraLoader::LoadUndefinedModelDefFromStream(sys::TStream *stream, const TVelmoraLoadOptions &options) {
    TVelmoraModelAsset *asset = FindExistingAssetInPackage(options);
    // The asset's own definition is returned, not a copy: repeated calls give the same pointer,
    // and the caller must not free it.
    if (asset && asset->Model())
        return asset->Model();
    const std::string ext = options.GetExtension();
    TVelmoraLoader *loader = GetLoaderByExtension(ext);
    // Looked up here and not through LoaderForModel because this message also names the extension:
    // for "a.xyz" with ".xyz" it ends in "Velmora.xyz.Loader".
    if (!loader)
        throw EVelmoraLoaderException(
            sys::Format(loadertexts::SFormatNotSupportedUnit, options.FileInfo.PathOrUID, ext));
    TVelmoraLoadOptions copy = options;
    copy.FileInfo.Ext = ext;
    TModelDef *def = loader->LoadModelDefFromStream(stream, copy);
    // The loader may have entered the definition in the asset itself while reading, so it is set
    // only if it differs.
    if (asset && asset->Model() != def)
        asset->SetModel(def);
    return def;
}

TAnimationDef *TVelmoraLoader::LoadUndefinedAnimationDefFromFile(TModelDef *model, const std::string &fileName) {
    TVelmoraLoader *loader = GetLoaderByExtension(TVelmoraLoadOptions::Create(fileName).GetExtension());
    // Thrown before the animation file is opened, so an unsupported extension is reported first.
    if (!loader)
        throw EVelmoraLoaderException(sys::Format(loadertexts::SFormatNotSupported, fileName));
    return loader->LoadAnimationDefFromFile(model, fileName);
}

TAnimationDef *TVelmoraLoader::LoadUndefinedAnimationDefFromStream(TModelDef *model, sys::TStream *stream,
                                                                   const std::string &fileName) {
    const std::string modelFile = model ? model->Filename() : std::string();
    TVelmoraLoader *loader = GetLoaderByExtension(TVelmoraLoadOptions::Create(modelFile).GetExtension());
    // The message names the model's file, since that name decided the loader, not the animation's.
    if (!loader)
        throw EVelmoraLoaderException(sys::Format(loadertexts::SFormatNotSupported, modelFile));
    return loader->LoadAnimationDefFromStream(model, stream, fileName);
}

TVelmoraModelAsset *TVelmoraLoader::FindExistingAssetInPackage(const TVelmoraLoadOptions &options) {
    // An asset that is not a model asset is no error here: the search goes on in the package.
    if (options.Asset)
        if (auto *asset = dynamic_cast<TVelmoraModelAsset *>(static_cast<TVelmoraAsset *>(options.Asset)))
            return asset;
    // The cast checks nothing, so whatever is passed as `package` must have been a
    // TVelmoraAssetsPackage pointer before it became a void pointer.
    auto *package = static_cast<TVelmoraAssetsPackage *>(options.Package);
    if (!package)
        return nullptr;
    if (!package->HasArchive())
        package->Refresh();
    return dynamic_cast<TVelmoraModelAsset *>(package->FindAsset(options.FileInfo.PathOrUID));
}

void TVelmoraLoader::LoadDefFromData(TMeshDef *def, TVertexCache *cache, const std::vector<TVertexData> &vertices,
                                     const std::vector<TTriangleIndex> &indices) {
    // Without vertices nothing is changed and no default material is made. An empty triangle list
    // alone does not stop the fill.
    if (!def || !cache || vertices.empty())
        return;
    // The arrays form hands over copies, the direct form the cache's own storage.
    std::vector<TVertexData> vertexCopy;
    // Both copies are declared outside the branch because `v` and `t` may point into them until
    // the method returns.
    std::vector<TTriangleIndex> indexCopy;
    const std::vector<TVertexData> *v = &vertices;
    const std::vector<TTriangleIndex> *t = &indices;
    if (cache->UseBuffersAsArray()) {
        vertexCopy = vertices;
        indexCopy = indices;
        v = &vertexCopy;
        t = &indexCopy;
    }
    const int64_t triangles = static_cast<int64_t>(t->size());
    const int64_t limit = MeshSizeLimit;
    // The test for a limit of zero or less also protects the division by `limit` below.
    if (!ManageLimitedMeshSize || limit <= 0 || triangles <= limit) {
        // A loader's triangles come from a file: one pointing past the vertices would be drawn and picked
        // from memory that is not the mesh's.
        const size_t vertexCount = v->size();
        // All indices are checked before anything is added, so a bad one leaves the definition as
        // it was. With 4 vertices, 0 to 3 pass and 4 throws.
        for (size_t i = 0; i < t->size(); ++i)
            for (const uint32_t index : (*t)[i])
                if (index >= vertexCount)
                    throw sys::Exception(sys::Format(loadertexts::SVertexPastVertices, static_cast<int>(i), index,
                                                     static_cast<int>(vertexCount)));
        def->AddVertices(*v, 0, static_cast<int>(v->size()));
        def->AddIndices(*t, 0, static_cast<int>(triangles), 0);
        TMaterialDef *material = cache->DoOnCreateDefaultMaterial(def);
        cache->DoOnCreateMaterialRef(def, material);
        return;
    }
    // Made once, ahead of the loop, so that every part refers to the same material.
    TMaterialDef *material = cache->DoOnCreateDefaultMaterial(def);
    // `n` counts indices, and `parts` is n / limit rounded up. With a limit of 6, 10 triangles
    // give n = 30 and (30 + 5) / 6 = 5 parts; 11 triangles give n = 33 and 6 parts, the last with
    // one triangle.
    const int64_t n = 3 * triangles;
    const int64_t vertexCount = static_cast<int64_t>(v->size());
    const int64_t parts = (n + limit - 1) / limit;
    try {
        // Every triangle must land in a part that holds its vertices: one that would be dropped (its
        // vertices outside its part's window or past the vertex list, or left between two parts by a limit
        // that is no multiple of three) fails the split instead of vanishing from the model.
        int64_t placed = 0;
        for (int64_t k = 0; k < parts; ++k) {
            // AddMesh takes over the ownership, so only the pointer it returns is used afterwards.
            // The id is set before that: "body" gives "body_0", "body_1" and so on.
            auto owned = std::make_unique<TMeshDef>(def);
            owned->SetId(sys::Format("%s_%d", def->Id(), static_cast<int>(k)));
            TMeshDef *part = def->AddMesh(std::move(owned));
            cache->DoOnCreateSubMesh(def, part);
            // `start` serves both as a position in the index list and as the part's first vertex
            // number. The split therefore needs vertices stored in the order the triangles use
            // them: with a limit of 6, part 1 takes triangles 2 and 3, which may use only vertices
            // 6 to 11.
            const int64_t start = k * limit;
            // Past the end of the vertices the difference turns negative and is clamped to an
            // empty window: 8 vertices, a limit of 6 and k = 2 give 8 - 12 = -4, so 0. Any
            // triangle in that part then throws.
            const int64_t count = std::clamp<int64_t>(std::min(vertexCount - start, limit), 0, vertexCount);
            const int64_t first = start / 3;
            const int64_t partTriangles = std::min(n - start, limit) / 3;
            for (int64_t i = first; i < first + partTriangles; ++i)
                for (const uint32_t index : (*t)[static_cast<size_t>(i)])
                    if (static_cast<int64_t>(index) < start || static_cast<int64_t>(index) >= start + count)
                        throw sys::Exception(sys::Format(loadertexts::SSplitVertexOutside, static_cast<int>(i),
                                                         static_cast<int>(index), static_cast<int>(k)));
            // A limit below 3 gives parts without triangles, such as 2 / 3 = 0. They stay empty
            // here, and the count after the loop reports the missing triangles.
            if (count > 0 && partTriangles > 0) {
                part->AddVertices(*v, static_cast<int>(start), static_cast<int>(count));
                // The last argument is the part's first vertex, 6 for part 1 with a limit of 6;
                // the unsplit branch passes 0.
                part->AddIndices(*t, static_cast<int>(first), static_cast<int>(partTriangles),
                                 static_cast<uint32_t>(start));
            }
            placed += partTriangles;
            cache->DoOnCreateMaterialRef(part, material);
        }
        // Catches gaps left by rounding. With a limit of 4 and 5 triangles, the 4 parts start at
        // indices 0, 4, 8 and 12 and take triangles 0, 1, 2 and 4. If their vertices pass the
        // window check, placed is 4 and triangle 3 is reported as left over.
        if (placed != triangles)
            throw sys::Exception(sys::Format(loadertexts::SSplitTrianglesLeft, static_cast<int>(triangles - placed),
                                             static_cast<int>(limit)));
    } catch (const std::exception &e) {
        // Failures inside the loop, including those from the cache's callbacks, get the common
        // prefix if they derive from std::exception; others pass through unchanged.
        throw sys::Exception(std::string(loadertexts::SSplitFailed) + e.what());
    }
}

void TVelmoraLoader::LoadDefFromData(TMeshDef *def, TVertexCache *cache) {
    // Both pointers are tested before the cache is asked for its arrays, since the other
    // overload's own check would come too late.
    if (def && cache)
        LoadDefFromData(def, cache, cache->Vertices(), cache->Indices());
}

} // namespace velmora
