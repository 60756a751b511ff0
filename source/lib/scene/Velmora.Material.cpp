/*
 * Builds a configured material source from a material definition and hooks that into the mesh
 * controls. The overload taking a reference resolves it and looks in the component tree for a
 * source tagged with that definition, and goes on to the other overload when it has to make one.
 * That overload picks a class by the definition's kind, lets a helper set switches, colours and
 * textures, and tags the finished source with the definition. The tag is what a later search
 * compares, so it must be the same definition object and not an equal one.
 */
#include "lib/scene/Velmora.Material.h"

#include "lib/materials/Velmora.Material.Blinn.h"
#include "lib/materials/Velmora.Material.BumpMap.h"
#include "lib/materials/Velmora.Material.Lambert.h"
#include "lib/materials/Velmora.Material.Layered.h"
#include "lib/materials/Velmora.Material.Phong.h"
#include "lib/materials/Velmora.Material.VertexColor.h"
#include "lib/scene/Velmora.Mesh.h"

#include <cmath>

namespace velmora {

namespace {

// Depth first, a component before its own descendants; the root itself is not tested. The tag is
// compared by address, so the definition behind it is not read.
fmx::TMaterialSource *FindByTag(const fmx::TComponent *root, const void *tag) {
    for (int i = 0; i < root->ComponentCount(); ++i) {
        fmx::TComponent *component = root->Components(i);
        if (auto *source = dynamic_cast<fmx::TMaterialSource *>(component); source && source->TagObject() == tag)
            return source;
        if (fmx::TMaterialSource *found = FindByTag(component, tag))
            return found;
    }
    return nullptr;
}

// The bitmap of the definition's first texture on the channel: none without texture, asset or image. The
// setters copy the image, so a copy made here may go afterwards.
struct TChannelBitmap {
    bool Exists = false;
    TTextureBitmapInstance Instance;
    fmx::TBitmap *Get() const noexcept { return Instance.Get(); }
};

// Exists is set before the picture is asked for: it reports that the channel has a texture, not
// that a picture came with it. The result holds the bitmap instance, so callers keep it in a local
// until the setter has run.
TChannelBitmap ChannelBitmap(const TMaterialDef &def, TColorChannelDef channel) {
    TChannelBitmap result;
    if (TTextureDef *texture = def.GetTexture(channel)) {
        result.Exists = true;
        result.Instance = texture->GetAssetBitmapInstance(false);
    }
    return result;
}

void ApplyColours(TVelmoraDefaultMaterialSource &source, const TMaterialDef &def, bool emissive) {
    source.SetUseColorClipping(def.UseClipping);
    source.SetClippingColorF(def.Clipping);
    source.SetDiffuseF(def.Diffuse);
    source.SetAmbientF(def.Ambient);
    // Without the flag the source keeps the emissive colour it was constructed with.
    if (emissive)
        source.SetEmissiveF(def.Emissive);
    source.SetSpecularF(def.Specular);
    source.SetShininess(TVelmoraMaterial::ShininessOf(def.SpecPow));
}

// Texturing on with the diffuse texture's picture as Texture0.
void UseDiffuseTexture(TVelmoraDefaultMaterialSource &source, const TChannelBitmap &diffuse) {
    source.SetUseTexturing(true);
    source.SetUseTexture0(true);
    source.SetTexture0(diffuse.Get());
    source.UpdateDefaultBitmaps();
}

// Texturing on a lit source of one of the shading presets, from the diffuse texture when there is one.
void ApplyDiffuseTexturing(TVelmoraDefaultMaterialSource &source, const TMaterialDef &def) {
    const TChannelBitmap diffuse = ChannelBitmap(def, TColorChannelDef::Diffuse);
    if (diffuse.Exists) {
        UseDiffuseTexture(source, diffuse);
    } else {
        // Both switches are cleared explicitly, so the outcome does not hang on what the preset's
        // constructor chose.
        source.SetUseTexturing(false);
        source.SetUseTexture0(false);
    }
}

template <class S> S *ShadingPreset(TVelmoraControl *owner, const TMaterialDef &def) {
    auto *source = new S(owner);
    source->SetUseLighting(true);
    ApplyColours(*source, def, true);
    ApplyDiffuseTexturing(*source, def);
    return source;
}

// Unlit by texture: the colour source and the vertex-colour source.
template <class S> S *UntexturedPreset(TVelmoraControl *owner, const TMaterialDef &def, bool vertexColor) {
    auto *source = new S(owner);
    source->SetUseTexturing(false);
    source->SetUseTexture0(false);
    source->SetUseVertexColor(vertexColor);
    source->SetUseLighting(true);
    ApplyColours(*source, def, true);
    return source;
}

// Both variants are handled through the common base class. They differ in the emissive colour, in
// what a missing diffuse texture switches off (all texturing for the bump map, Texture0 alone for
// the normal map) and in the specular map, which is set for the bump map alone.
fmx::TMaterialSource *NormalMapped(TVelmoraControl *owner, const TMaterialDef &def, bool bump) {
    TVelmoraNormalMapMaterialSource *source =
        bump ? new TVelmoraBumpMapMaterialSource(owner) : new TVelmoraNormalMapMaterialSource(owner);
    source->SetUseTexturing(true);
    source->SetUseLighting(true);
    // The normal map keeps the preset's emissive colour.
    ApplyColours(*source, def, bump);
    const TChannelBitmap diffuse = ChannelBitmap(def, TColorChannelDef::Diffuse);
    if (diffuse.Exists) {
        source->SetUseTexture0(true);
        source->SetTexture0(diffuse.Get());
    } else if (bump) {
        // Without texturing the bump-mapped text takes the plain diffuse colour.
        source->SetUseTexturing(false);
    } else {
        source->SetUseTexture0(false);
    }
    // A definition without a normal texture still gives a source of this class; its normal map is
    // then left unset.
    if (const TChannelBitmap normal = ChannelBitmap(def, TColorChannelDef::Normal); normal.Exists)
        source->SetNormalMap(normal.Get());
    // The downcast below holds because the same flag chose the class at construction.
    if (bump)
        if (const TChannelBitmap specular = ChannelBitmap(def, TColorChannelDef::Specular); specular.Exists)
            static_cast<TVelmoraBumpMapMaterialSource *>(source)->SetSpecularMap(specular.Get());
    source->UpdateDefaultBitmaps();
    return source;
}

// Here the switches come from the definition and not from a preset.
fmx::TMaterialSource *Custom(TVelmoraControl *owner, const TMaterialDef &def) {
    auto *source = new TVelmoraDefaultMaterialSource(owner);
    source->SetShadingModel(def.ShadingModel);
    source->SetUseTexturing(def.UseTexturing);
    source->SetUseTexture0(def.UseTexture0);
    source->SetUseLighting(def.UseLighting);
    source->SetUseVertexColor(def.UseVertexColor);
    source->SetUseSpecular(def.UseSpecular);
    ApplyColours(*source, def, true);
    // A diffuse texture overrides the definition's switches: UseDiffuseTexture turns texturing and
    // Texture0 on even when the definition has them off. Without the texture they stay as copied
    // above.
    if (const TChannelBitmap diffuse = ChannelBitmap(def, TColorChannelDef::Diffuse); diffuse.Exists)
        UseDiffuseTexture(*source, diffuse);
    return source;
}

// Takes the kinds that the switch in CreateMaterial does not name. The picture is fetched before
// the source is made, so a failing fetch leaves no half-configured source with the owner.
fmx::TMaterialSource *Default(TVelmoraControl *owner, const TMaterialDef &def) {
    const TChannelBitmap diffuse = ChannelBitmap(def, TColorChannelDef::Diffuse);
    auto *source = new TVelmoraLambertMaterialSource(owner);
    if (diffuse.Exists) {
        source->SetUseTexturing(true);
        source->SetUseTexture0(true);
        source->SetUseLighting(true);
        source->SetUseVertexColor(false);
        // With a texture the emissive colour stays the preset's; the untextured branch takes it
        // from the definition.
        ApplyColours(*source, def, false);
        source->SetTexture0(diffuse.Get());
    } else {
        source->SetUseLighting(true);
        source->SetUseVertexColor(false);
        source->SetUseTexturing(false);
        source->SetUseTexture0(false);
        ApplyColours(*source, def, true);
    }
    return source;
}

} // namespace

// The two ranges do not join smoothly: 0.5 gives 50, 1 gives 1 and 20.3 gives 21.
float TVelmoraMaterial::ShininessOf(float specPow) {
    // In single precision, as the power is kept: 0.07 gives 7, not the 8 its binary form would round to.
    return specPow < 1.0f ? std::ceil(specPow * 100.0f) : std::ceil(specPow);
}

fmx::TMaterialSource *TVelmoraMaterial::CreateMaterial(TVelmoraControl *owner, TModelDef *model,
                                                       TMaterialRefDef *ref) {
    if (!model || !ref)
        return nullptr;
    if (TMaterialDef *def = ref->Reference()) {
        if (owner) {
            // Meshes built from a definition are owned by their parent mesh, so a source made for
            // one of them lies below the model component. Starting there lets a sibling find it;
            // starting at the mesh would reach its own descendants only.
            const fmx::TComponent *root = owner;
            if (auto *mesh = dynamic_cast<TVelmoraMesh *>(owner))
                if (TVelmoraControl *component = mesh->GetModel())
                    root = component;
            // The source found may belong to another mesh. The caller borrows it, and
            // TVelmoraMesh::SetMaterialSource asks to be told when it goes.
            if (fmx::TMaterialSource *existing = FindByTag(root, def))
                return existing;
        }
        return CreateMaterial(owner, def);
    }
    TMaterialDef *def = model->GetMaterial(ref->Id());
    return def ? CreateMaterial(owner, def) : nullptr;
}

fmx::TMaterialSource *TVelmoraMaterial::CreateMaterial(TVelmoraControl *owner, TMaterialDef *def) {
    if (!def)
        return nullptr;
    fmx::TMaterialSource *source = nullptr;
    switch (def->Kind) {
    case TMaterialDefKind::mkColor:
        source = UntexturedPreset<TVelmoraLambertMaterialSource>(owner, *def, false);
        break;
    case TMaterialDefKind::mkLambert:
        source = ShadingPreset<TVelmoraLambertMaterialSource>(owner, *def);
        break;
    case TMaterialDefKind::mkPhong:
        source = ShadingPreset<TVelmoraPhongMaterialSource>(owner, *def);
        break;
    case TMaterialDefKind::mkBlinnPhong:
        source = ShadingPreset<TVelmoraBlinnMaterialSource>(owner, *def);
        break;
    case TMaterialDefKind::mkNormalMap:
        source = NormalMapped(owner, *def, false);
        break;
    case TMaterialDefKind::mkBumpMap:
        source = NormalMapped(owner, *def, true);
        break;
    case TMaterialDefKind::mkLayered: {
        auto *layered = new TVelmoraLayeredMaterialSource(owner);
        // Each child goes through this same function: its source has the same owner and its own
        // tag, so a nested layered definition recurses and a layer can be found by its child
        // definition. Without a child list the source has no layers.
        if (const TMaterialDef::TMaterialList *children = def->Materials())
            for (const auto &child : *children)
                layered->AddLayer(std::string(), CreateMaterial(owner, child.get()));
        source = layered;
        break;
    }
    case TMaterialDefKind::mkVertexColor:
        source = UntexturedPreset<TVelmoraVertexColorMaterialSource>(owner, *def, true);
        break;
    case TMaterialDefKind::mkCustom:
        source = Custom(owner, *def);
        break;
    default:
        source = Default(owner, *def);
        break;
    }
    // Tagged last: a source whose setter raised carries no tag, so no later search hands it out
    // half configured.
    source->SetTagObject(def);
    source->SetStored(false);
    return source;
}

void InitializeMaterialFactory() {
    // CreateMaterial is overloaded, so the lambda spells out the form that takes a reference.
    SetMeshMaterialFactory([](TVelmoraControl *owner, TModelDef *model, TMaterialRefDef *reference) {
        return TVelmoraMaterial::CreateMaterial(owner, model, reference);
    });
}

void FinalizeMaterialFactory() {
    SetMeshMaterialFactory(nullptr);
}

} // namespace velmora
