#include "lib/models/Velmora.V3D.Loader.h"

#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "lib/formats/v3d/Velmora.JSON.BSON.h"
#include "lib/models/Velmora.Animation.Baking.h"
#include "lib/models/Velmora.Model.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "platform/sys/Format.h"
#include "platform/sys/ZLib.h"

#include <algorithm>
#include <cstring>

namespace velmora {

namespace {

std::unique_ptr<sys::TJSONObject> AsObject(std::unique_ptr<sys::TJSONValue> value) {
    return std::unique_ptr<sys::TJSONObject>(static_cast<sys::TJSONObject *>(value.release()));
}

std::unique_ptr<sys::TJSONObject> ReadBody(const sys::TBytes &body, TVelmoraV3DFormat format) {
    if (format == TVelmoraV3DFormat::BSONFormat) {
        std::unique_ptr<sys::TJSONValue> tree;
        // The document states its length first: a body cut short of it would read as a partial model.
        if (body.size() >= 4) {
            const uint32_t stated = uint32_t{body[0]} | uint32_t{body[1]} << 8 | uint32_t{body[2]} << 16 |
                                    uint32_t{body[3]} << 24;
            if (stated > body.size())
                throw sys::Exception(v3dtexts::SBsonCutShort);
        }
        if (!body.empty())
            tree = BsonToJSON(body);
        if (!tree || tree->Kind() != sys::TJSONKind::Object)
            throw sys::Exception(v3dtexts::SFailedToReadBson);
        return AsObject(std::move(tree));
    }
    std::unique_ptr<sys::TJSONValue> tree = sys::ParseJSONValue(std::span<const uint8_t>(body.data(), body.size()));
    if (!tree)
        throw sys::Exception(v3dtexts::SFailedToReadJson);
    if (tree->Kind() != sys::TJSONKind::Object)
        throw sys::EInvalidCast(v3dtexts::SJsonNotObject);
    return AsObject(std::move(tree));
}

// The asset as a model asset; any other kind where a model asset is required is refused by name.
TVelmoraModelAsset *RequireModelAsset(TVelmoraAsset *asset) {
    if (!asset)
        return nullptr;
    if (auto *model = dynamic_cast<TVelmoraModelAsset *>(asset))
        return model;
    throw EVelmoraAssetsException(
        sys::Format(assettexts::SNotAModelAsset, asset->Filename, asset->ClassType().QualifiedClassName()));
}

// The zipped body: the output grows as it arrives and is checked against the compressed bytes consumed,
// so a bomb is refused at the ratio limit with memory proportional to what was accepted.
sys::TBytes InflateBody(sys::TStream &stream) {
    const int64_t start = stream.Position();
    sys::TZDecompressionStream unzip(stream, sys::ZLibWindowBits + 32);
    unzip.SetMaxOutputSize(TVelmoraLoaderV3D::MaxInflatedSize);
    sys::TBytes body;
    constexpr int64_t Chunk = 1 << 16;
    for (;;) {
        const size_t filled = body.size();
        body.resize(filled + Chunk);
        const int64_t got = unzip.Read(body.data() + filled, Chunk);
        body.resize(filled + static_cast<size_t>(std::max<int64_t>(got, 0)));
        if (got <= 0)
            break;
        const int64_t ratio = TVelmoraLoaderV3D::MaxInflationRatio;
        const int64_t consumed = std::max<int64_t>(stream.Position() - start, 1);
        if (ratio > 0 && static_cast<int64_t>(body.size()) > TVelmoraLoaderV3D::InflationRatioFloor &&
            static_cast<int64_t>(body.size()) / consumed > ratio)
            throw sys::Exception(sys::Format(v3dtexts::SInflationRatio, static_cast<int>(ratio)));
    }
    return body;
}

} // namespace

// The format's one loader, made when the registry is and freed before it at shutdown.
void RegisterV3DLoader(TVelmoraLoader::TFileTypes &types) {
    static TVelmoraLoaderV3D loader;
    types.Add(".v3d", &loader);
}

TModelDef *TVelmoraLoaderV3D::LoadModelDefFromStream(sys::TStream *stream, const TVelmoraLoadOptions &options) {
    auto *package = static_cast<TVelmoraAssetsPackage *>(options.Package);
    TVelmoraModelAsset *asset = nullptr;
    // The model group is the package's group of the model kind, wherever the package's groups stand.
    TVelmoraAssetsGroup *group = package ? package->GetGroupOfKind(&TVelmoraModelAsset::Kind()) : nullptr;
    if (package) {
        if (options.Asset)
            asset = RequireModelAsset(static_cast<TVelmoraAsset *>(options.Asset));
        if (!asset && group)
            if (TVelmoraAsset *found = group->FindAssetByFilename(options.FileInfo.PathOrUID))
                asset = RequireModelAsset(found);
        if (asset && asset->Model())
            return asset->Model();
    }
    if (!stream)
        throw sys::Exception(sys::Format(loadertexts::SNoStream, "LoadModelDefFromStream"));

    TVelmoraV3DHeader header{};
    const int64_t got = stream->Read(&header, sizeof(header));
    if (got != static_cast<int64_t>(sizeof(header)))
        throw sys::EReadError(sys::Format(v3dtexts::SHeaderTooShort, static_cast<int>(got)));
    // A version this reader does not know could mean anything past the header: reading it as ours would
    // give a wrong model with no error.
    if (header.Version < TVelmoraV3DHeader::OldestVersion || header.Version > TVelmoraV3DHeader::CurrentVersion)
        throw sys::EReadError(sys::Format(v3dtexts::SUnknownVersion, static_cast<int>(header.Version),
                                          static_cast<int>(TVelmoraV3DHeader::OldestVersion),
                                          static_cast<int>(TVelmoraV3DHeader::CurrentVersion)));
    const auto format = static_cast<TVelmoraV3DFormat>(header.Format);
    if (format != TVelmoraV3DFormat::BSONFormat && format != TVelmoraV3DFormat::JSONFormat)
        throw sys::Exception(v3dtexts::SInvalidFormat);

    // The body is the rest of the stream, wherever the header began.
    sys::TBytes body;
    if (header.GetOptions().Contains(TVelmoraV3DOption::Zipped)) {
        body = InflateBody(*stream);
    } else {
        body = stream->ReadRemaining();
    }
    std::unique_ptr<sys::TJSONObject> json = ReadBody(body, format);
    body = {};

    auto def = std::make_unique<TModelDef>(nullptr, package);
    def->ApplyBitmapCache(static_cast<TVelmoraBitmapCache *>(options.BitmapCache));
    def->SetAsset(asset);
    def->SetFilename(options.FileInfo.PathOrUID);
    def->SetId(sys::Format(v3dtexts::SModelId, static_cast<int>(MESH_COUNTER.fetch_add(1) + 1)));
    def->FromJSON(*json);
    if (package) {
        // A new asset enters the package only once its definition has loaded, so a damaged file leaves
        // the package as it was.
        if (!asset && group)
            asset = RequireModelAsset(group->AddEmptyAsset(options.FileInfo.PathOrUID));
        def->SetAsset(asset);
        def->SetPackage(package);
        if (asset) {
            asset->SetModel(def.get());
            return def.release();
        }
    }
    return def.release();
}

namespace {

// Bakes the definition's animations not baked yet when the options ask for it.
void CacheAnimationsIfAsked(TVelmoraModel *model, const TVelmoraLoadOptions &options) {
    auto *def = model ? dynamic_cast<TModelDef *>(model->Def()) : nullptr;
    if (!def || options.Caching.Empty() || !def->Animations())
        return;
    for (const auto &animation : *def->Animations())
        if (!animation->IsCached()) {
            CacheModelAnimations(*model, {}, options.Caching);
            return;
        }
}

} // namespace

TVelmoraModel *TVelmoraLoaderV3D::LoadModelFromStream(fmx::TComponent *owner, sys::TStream *stream,
                                                      const TVelmoraLoadOptions &options) {
    TVelmoraModel *model = TVelmoraLoader::LoadModelFromStream(owner, stream, options);
    CacheAnimationsIfAsked(model, options);
    return model;
}

void TVelmoraLoaderV3D::LoadExistingModelFromStream(TVelmoraModel *model, sys::TStream *stream,
                                                    const TVelmoraLoadOptions &options) {
    TVelmoraLoader::LoadExistingModelFromStream(model, stream, options);
    CacheAnimationsIfAsked(model, options);
}

void InstallModelAssetHooks() {
    TVelmoraModelAssetHooks &hooks = ModelAssetHooks();
    hooks.LoadModel = [](sys::TStream &stream, const TVelmoraLoadOptions &options) {
        return TVelmoraLoader::LoadUndefinedModelDefFromStream(&stream, options);
    };
    hooks.SaveModel = [](const TModelDef &model, sys::TStream &stream) {
        TVelmoraV3DExporter exporter;
        exporter.SetFormat(TVelmoraV3DFormat::JSONFormat);
        exporter.SetOptions({});
        exporter.SaveToStream(const_cast<TModelDef *>(&model), stream);
    };
}

namespace {
// Whoever links the model file layer lets the asset packages use it from the start.
[[maybe_unused]] const bool ModelAssetHooksInstalled = (InstallModelAssetHooks(), true);
} // namespace

} // namespace velmora
