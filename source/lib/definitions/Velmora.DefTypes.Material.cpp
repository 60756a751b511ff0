// Material and texture definitions: defaults, layered sub-materials, texture assets and their bitmaps,
// and the JSON of both.
#include "lib/definitions/Velmora.DefTypes.h"

#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "platform/sys/Files.h"
#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <cctype>

namespace velmora {

namespace {

// The elements of an array member; a member of another JSON type raises EInvalidCast, a missing one gives
// null.
const sys::TJSONArray *OptionalArray(const sys::TJSONObject &json, std::string_view name) {
    const sys::TJSONValue *v = json.Values(name);
    return v ? &v->As<sys::TJSONArray>() : nullptr;
}

template <class T> std::unique_ptr<sys::TJSONArray> ItemsToJSON(const std::vector<std::unique_ptr<T>> &items) {
    auto array = std::make_unique<sys::TJSONArray>();
    for (const auto &item : items)
        array->Add(item->ToJSON());
    return array;
}

template <class T> int64_t ListSize(const std::vector<std::unique_ptr<T>> *items) {
    if (!items)
        return 0;
    int64_t size = static_cast<int64_t>(sizeof(*items));
    for (const auto &item : *items)
        size += item->GetSize();
    return size;
}


// The text after the last "\" or "/" (names in model files may come from Windows). A colon belongs to
// the name: Linux names may hold one, and a name cut at it would be lost.
std::string NamePart(const std::string &path) {
    const size_t pos = path.find_last_of("\\/");
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

} // namespace

// --- TMaterialDef ---------------------------------------------------------------------------------------

TMaterialDef::TMaterialDef(TModelDef *model, const std::string &id) : FModel(model) {
    FId = id;
    if (FModel && !FId.empty())
        FModel->AddMaterial(FId, this);
}

TMaterialDef::~TMaterialDef() {
    FTextures.reset();
    FShaders.reset();
    ClearLayeredMaterials();
    // A registration that survives the material would hand lookups a released object.
    if (FModel)
        FModel->UnregisterMaterial(this);
}

TTextureDef *TMaterialDef::AddTexture(std::unique_ptr<TTextureDef> texture) {
    if (!FTextures)
        FTextures = std::make_unique<TTextureList>();
    FTextures->push_back(std::move(texture));
    return FTextures->back().get();
}

TTextureDef *TMaterialDef::AddTexture(TColorChannelDef channel, TVelmoraAsset *asset, bool isAssetOwner) {
    return AddTexture(std::make_unique<TTextureDef>(this, channel, asset, isAssetOwner));
}

TShaderDef *TMaterialDef::AddShader(std::unique_ptr<TShaderDef> shader) {
    if (!FShaders)
        FShaders = std::make_unique<TShaderList>();
    FShaders->push_back(std::move(shader));
    return FShaders->back().get();
}

TTextureDef *TMaterialDef::GetTexture(TColorChannelDef channel) const noexcept {
    if (FTextures)
        for (const auto &texture : *FTextures)
            if (texture->Channel == channel)
                return texture.get();
    return nullptr;
}

TMaterialDef *TMaterialDef::AddLayeredMaterial(std::unique_ptr<TMaterialDef> &&material) {
    if (Kind != TMaterialDefKind::mkLayered)
        throw sys::Exception(deftexts::SNotLayered);
    if (!FMaterials)
        FMaterials = std::make_unique<TMaterialList>();
    // One owner only: the registry keeps finding the sub-material, but this list releases it.
    if (TModelDef *model = material->Model())
        model->DisownMaterial(material.get());
    FMaterials->push_back(std::move(material));
    return FMaterials->back().get();
}

void TMaterialDef::ClearLayeredMaterials() {
    FMaterials.reset();
}

int64_t TMaterialDef::GetSize() const {
    return TCustomDef::GetSize() + ListSize(FTextures.get()) + ListSize(FShaders.get()) +
           ListSize(FMaterials.get());
}

std::unique_ptr<sys::TJSONObject> TMaterialDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    // A material outside any model (being built, or taken out) names none.
    json->AddPair("Model", FModel ? FModel->Id() : std::string());
    json->AddPair("Kind", std::make_unique<sys::TJSONNumber>(static_cast<int32_t>(Kind)));
    // Only a custom material's source follows the shading model and switches, but every kind holds them (a
    // material may be switched to custom later), so every kind writes them.
    json->AddPair("ShadingModel", std::make_unique<sys::TJSONNumber>(static_cast<int32_t>(ShadingModel)));
    json->AddPair("UseTexturing", std::make_unique<sys::TJSONBool>(UseTexturing));
    json->AddPair("UseTexture0", std::make_unique<sys::TJSONBool>(UseTexture0));
    json->AddPair("UseLighting", std::make_unique<sys::TJSONBool>(UseLighting));
    json->AddPair("UseVertexColor", std::make_unique<sys::TJSONBool>(UseVertexColor));
    json->AddPair("UseSpecular", std::make_unique<sys::TJSONBool>(UseSpecular));
    json->AddPair("UseOpacity", std::make_unique<sys::TJSONBool>(UseOpacity));
    json->AddPair("Opacity", std::make_unique<sys::TJSONNumber>(static_cast<double>(Opacity)));
    json->AddPair("Diffuse", ColorFToString(Diffuse, true));
    json->AddPair("Ambient", ColorFToString(Ambient, true));
    json->AddPair("Emissive", ColorFToString(Emissive, true));
    json->AddPair("Specular", ColorFToString(Specular, true));
    json->AddPair("SpecPow", std::make_unique<sys::TJSONNumber>(static_cast<double>(SpecPow)));
    json->AddPair("UseClipping", std::make_unique<sys::TJSONBool>(UseClipping));
    json->AddPair("Clipping", ColorFToString(Clipping, true));
    if (FTextures)
        json->AddPair("Textures", ItemsToJSON(*FTextures));
    if (FShaders)
        json->AddPair("Shaders", ItemsToJSON(*FShaders));
    if (FMaterials)
        json->AddPair("Materials", ItemsToJSON(*FMaterials));
    return json;
}

void TMaterialDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TCustomDef::FromJSON(model, value);
    if (FModel && !FId.empty())
        FModel->AddMaterial(FId, this);
    Kind = static_cast<TMaterialDefKind>(ReadOptionalJsonInteger(value, "Kind", 0));
    // A custom material's missing switches read as off (as files always had them); files from before every
    // kind wrote them leave another kind's as they are.
    const bool custom = Kind == TMaterialDefKind::mkCustom;
    const auto flag = [&](const char *name, bool current) {
        return ReadOptionalJsonBoolean(value, name, custom ? false : current);
    };
    const int32_t shading =
        ReadOptionalJsonInteger(value, "ShadingModel", custom ? 0 : static_cast<int32_t>(ShadingModel));
    if (shading < 0 || shading > static_cast<int32_t>(TVelmoraShadingModel::smBlinnPhong))
        throw sys::EConvertError(sys::Format(deftexts::SValueOutOfRange, std::to_string(shading), "ShadingModel"));
    ShadingModel = static_cast<TVelmoraShadingModel>(shading);
    UseTexturing = flag("UseTexturing", UseTexturing);
    UseTexture0 = flag("UseTexture0", UseTexture0);
    UseLighting = flag("UseLighting", UseLighting);
    UseVertexColor = flag("UseVertexColor", UseVertexColor);
    UseSpecular = flag("UseSpecular", UseSpecular);
    UseOpacity = ReadOptionalJsonBoolean(value, "UseOpacity", false);
    Opacity = ReadOptionalJsonSingle(value, "Opacity", 1.0f);
    Diffuse = ReadOptionalJsonColorF(value, "Diffuse", Diffuse);
    Ambient = ReadOptionalJsonColorF(value, "Ambient", Ambient);
    Emissive = ReadOptionalJsonColorF(value, "Emissive", Emissive);
    Specular = ReadOptionalJsonColorF(value, "Specular", Specular);
    SpecPow = ReadOptionalJsonSingle(value, "SpecPow", SpecPow);
    Clipping = ReadOptionalJsonColorF(value, "Clipping", Clipping);
    if (JsonPropertyAvailable(value, "UseClipping"))
        UseClipping = ReadOptionalJsonBoolean(value, "UseClipping", false);
    else
        UseClipping = Clipping.A > 0.0f;

    if (const sys::TJSONArray *textures = OptionalArray(value, "Textures")) {
        if (!FTextures)
            FTextures = std::make_unique<TTextureList>();
        for (const auto &element : textures->Elements()) {
            const auto &object = element->As<sys::TJSONObject>();
            auto texture = std::make_unique<TTextureDef>(this, TColorChannelDef::Diffuse, nullptr, false);
            texture->FromJSON(model, object);
            AddTexture(std::move(texture));
        }
    }
    if (const sys::TJSONArray *shaders = OptionalArray(value, "Shaders")) {
        if (!FShaders)
            FShaders = std::make_unique<TShaderList>();
        for (const auto &element : shaders->Elements()) {
            const auto &object = element->As<sys::TJSONObject>();
            auto shader = std::make_unique<TShaderDef>();
            shader->FromJSON(model, object);
            AddShader(std::move(shader));
        }
    }
    if (const sys::TJSONArray *materials = OptionalArray(value, "Materials")) {
        for (const auto &element : materials->Elements()) {
            const auto &object = element->As<sys::TJSONObject>();
            auto sub = std::make_unique<TMaterialDef>(FModel, std::string());
            try {
                sub->FromJSON(model, object);
                AddLayeredMaterial(std::move(sub));
            } catch (...) {
                // A sub-material that registered itself belongs to the registry now.
                if (FModel && FModel->OwnsMaterial(sub.get()))
                    (void)sub.release();
                throw;
            }
        }
    }
}

// --- TTextureDef ----------------------------------------------------------------------------------------

TTextureDef::TTextureDef(TMaterialDef *material, TColorChannelDef channel, TVelmoraAsset *asset,
                         bool isAssetOwner)
    : Channel(channel), FMaterial(material) {
    // The flag first: an asset the definition brought must be marked standalone as it is registered, or
    // nobody would release it.
    FIsAssetOwner = isAssetOwner;
    SetAssetRefObj(asset);
}

TTextureDef::~TTextureDef() {
    FAssetRef = nullptr;
}

void TTextureDef::SetAssetRefObj(TVelmoraAsset *value) {
    FAssetRef = value;
    TModelDef *model = FMaterial ? FMaterial->Model() : nullptr;
    if (value && model) {
        if (FIsAssetOwner)
            value->IsStandalone = true;
        model->RegisterTextureAsset(value);
    }
    // What the model's registry does not hold would be freed by nobody.
    const bool taken = !value || (model && model->TryGetTextureAsset(value) == value);
    if (FUnregistered.get() != value)
        FUnregistered.reset(FIsAssetOwner && !taken ? value : nullptr);
}

TVelmoraAsset *TTextureDef::TryGetAssetsRef(TVelmoraAsset *value) const {
    if (!FMaterial || !FMaterial->Model())
        return nullptr;
    return FMaterial->Model()->TryGetTextureAsset(value);
}

TVelmoraAssetsPackage *TTextureDef::GetAssetsPackage() const {
    if (!FMaterial)
        throw sys::Exception(deftexts::SNoTextureMaterial);
    return FMaterial->Model() ? FMaterial->Model()->Package() : nullptr;
}

TTextureBitmapInstance TTextureDef::GetAssetBitmapInstance(bool doClone) {
    TTextureBitmapInstance result;
    auto *asset = dynamic_cast<TVelmoraTextureAsset *>(FAssetRef);
    if (!asset)
        return result;
    // A bitmap shared with a bitmap cache must not change under the cache.
    if (asset->Cached && asset->IsStandalone)
        doClone = true;
    fmx::TBitmap *bitmap = asset->GetBitmap();
    if (!bitmap)
        return result;
    if (doClone) {
        result.Copy = std::make_unique<TVelmoraTextureBitmap>();
        result.Copy->Assign(*bitmap);
        if (Flipping.Contains(TTextureFlipping::Vertical))
            FlipBitmap(*result.Copy, TTextureFlipping::Vertical);
        if (Flipping.Contains(TTextureFlipping::Horizontal))
            FlipBitmap(*result.Copy, TTextureFlipping::Horizontal);
        return result;
    }
    if (auto *texture = dynamic_cast<TVelmoraTextureBitmap *>(bitmap)) {
        texture->WrapS = WrapS;
        texture->WrapT = WrapT;
    }
    for (const TTextureFlipping flip : {TTextureFlipping::Vertical, TTextureFlipping::Horizontal}) {
        const bool wanted = Flipping.Contains(flip), applied = FFlipState.Contains(flip);
        if (wanted == applied)
            continue;
        FlipBitmap(*bitmap, flip);
        // The asset answers for its picture as the file has it (a package or a form stores that).
        asset->BitmapFlipped(flip);
        if (wanted)
            FFlipState.Include(flip);
        else
            FFlipState.Exclude(flip);
    }
    result.Shared = bitmap;
    return result;
}

std::unique_ptr<sys::TJSONObject> TTextureDef::ToJSON() const {
    auto json = TCustomDef::ToJSON();
    json->AddPair("Channel", std::make_unique<sys::TJSONNumber>(static_cast<int32_t>(Channel)));
    json->AddPair("Flipping", TextureFlippingsToString(Flipping));
    json->AddPair("WrapS", TextureWrappingToString(WrapS));
    json->AddPair("WrapT", TextureWrappingToString(WrapT));
    if (FAssetRef)
        json->AddPair("Asset", FAssetRef->ToJSON());
    else
        json->AddPair("Asset", std::make_unique<sys::TJSONNull>());
    return json;
}

void TTextureDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TCustomDef::FromJSON(model, value);
    Channel = static_cast<TColorChannelDef>(ReadOptionalJsonInteger(value, "Channel", 0));
    Flipping = StringToTextureFlippings(ReadOptionalJsonString(value, "Flipping", std::string()));
    const std::string wrapS = ReadOptionalJsonString(value, "WrapS", std::string());
    if (!wrapS.empty())
        WrapS = StringToTextureWrapping(wrapS);
    const std::string wrapT = ReadOptionalJsonString(value, "WrapT", std::string());
    if (!wrapT.empty())
        WrapT = StringToTextureWrapping(wrapT);

    const sys::TJSONValue *assetValue = value.Values("Asset");
    if (!assetValue || !assetValue->Is<sys::TJSONObject>())
        return;
    const auto &assetJson = assetValue->As<sys::TJSONObject>();
    const sys::TJSONValue *type = assetJson.Values("Type");
    if (!type)
        throw sys::Exception(deftexts::SAssetTypeNotSet);
    const std::string typeText = type->Value();
    if (typeText != assettexts::STextureAssetType && typeText != "TVelmoraTextureAsset")
        throw sys::Exception(sys::Format(deftexts::SIncompatibleAsset, typeText));
    const sys::TGUID id = ReadOptionalJsonGUID(assetJson, "Id", sys::TGUID::Empty());
    TModelDef *owningModel = FMaterial ? FMaterial->Model() : nullptr;
    // The model file's folder, for image names stored relative to it.
    const std::string modelFolder = owningModel ? sys::ExtractFilePath(owningModel->Filename()) : std::string();

    if (TVelmoraAssetsPackage *package = GetAssetsPackage()) {
        // The package owns what it finds or adds.
        FIsAssetOwner = false;
        TVelmoraAsset *ownerAsset = owningModel ? owningModel->Asset() : nullptr;
        // Textures live in the group of the texture kind, wherever a reopened package keeps it.
        TVelmoraAssetClass textureKind = &TVelmoraTextureAsset::Kind();
        TVelmoraAssetsGroup *group =
            ownerAsset ? ownerAsset->GetSubGroupOfKind(textureKind) : package->GetGroupOfKind(textureKind);
        if (!group)
            throw EVelmoraAssetsException(
                sys::Format(assettexts::SInvalidGroupName, textureKind->GroupId, sys::GUIDToString(id)));
        if (TVelmoraAsset *found = group->GetAssetFromId(id)) {
            SetAssetRefObj(found);
            return;
        }
        TVelmoraAsset *asset = group->AddEmptyAsset(id);
        if (!asset)
            return;
        SetAssetRefObj(asset);
        asset->FromJSON(assetJson);
        std::string fileName = asset->Filename;
        if (!sys::FileExists(fileName) && owningModel)
            fileName = sys::IncludeTrailingPathDelimiter(modelFolder) + NamePart(asset->Filename);
        if (sys::FileExists(fileName))
            asset->ImportFromFile(fileName);
        else
            asset->ImportFromStream(fileName, nullptr);
        return;
    }

    auto asset = std::make_unique<TVelmoraTextureAsset>();
    asset->FromJSON(assetJson);
    if (TVelmoraAsset *equal = TryGetAssetsRef(asset.get())) {
        FIsAssetOwner = false;
        SetAssetRefObjDrectly(equal);
        return;
    }
    // The full name the image was imported from, before recording the resolved name replaces it.
    const std::string recorded = asset->OriginalFilename;
    const auto relative = [](const std::string &name) {
        const std::string folder = sys::ExtractFilePath(name);
        return folder.empty() ||
               (folder[0] != '\\' && folder[0] != '/' && !(folder.size() > 1 && folder[1] == ':'));
    };
    std::string fileName = asset->Filename;
    if (relative(fileName) && owningModel)
        fileName = sys::IncludeTrailingPathDelimiter(modelFolder) + fileName;
    // An image beside the model is the one wanted (a model moved together with its images). Otherwise the
    // recorded full name serves when it names the same file and needs no folder to be resolved against, or
    // was resolved against this model's folder already (a model whose own name is relative): only its name
    // part is saved as the file name, so resolving that part again would move an image from a subfolder or
    // another folder into the model's own, and a model read and saved would read back naming another image.
    const bool resolvedHere =
        !modelFolder.empty() && recorded.starts_with(sys::IncludeTrailingPathDelimiter(modelFolder));
    if (!recorded.empty() && recorded != fileName && NamePart(recorded) == NamePart(asset->Filename) &&
        (!relative(recorded) || modelFolder.empty() || resolvedHere) && !sys::FileExists(fileName))
        fileName = recorded;
    // Recorded before the model takes it over, so a refused name leaves nothing registered. Without a
    // model nobody would release the asset, so it is not kept.
    asset->ImportFromStream(fileName, nullptr);
    if (!owningModel)
        return;
    // The resolved name may now match a registered asset: that one serves, or ours would never be released.
    if (owningModel->TextureAssetExists(asset.get()))
        if (TVelmoraAsset *equal = owningModel->TryGetTextureAsset(asset.get())) {
            FIsAssetOwner = false;
            SetAssetRefObjDrectly(equal);
            return;
        }
    FIsAssetOwner = true;
    SetAssetRefObj(asset.release());
}

} // namespace velmora
