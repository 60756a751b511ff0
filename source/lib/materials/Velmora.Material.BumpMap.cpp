/*
 * Extends the normal-map material with a specular map: both shaders get the SPECULARMAP define on
 * top of the inherited setup, and the source keeps the bitmap in its pool. The entry is added with
 * the default bitmaps, and the getter and setter find it again by the same name.
 */
#include "lib/materials/Velmora.Material.BumpMap.h"

#include "platform/fmx/core/ClassRegistry.h"

namespace velmora {

namespace {
constexpr const char *kSpecularMap = "SpecularMapTexture";
} // namespace

TVelmoraBumpMapMaterial::TVelmoraBumpMapMaterial(TVelmoraDefaultMaterialSource *source)
    : TVelmoraNormalMapMaterial(source, TLateInitialize{}) {
    // Runs here because virtual calls made during the base constructor would not reach this
    // class's shader overrides.
    DoInitialize();
    Configure();
}

void TVelmoraBumpMapMaterial::DoCreateVertexShader() {
    TVelmoraNormalMapMaterial::DoCreateVertexShader();
    FVSNode->AddDefine("SPECULARMAP");
}

void TVelmoraBumpMapMaterial::DoCreateFragmentShader() {
    TVelmoraNormalMapMaterial::DoCreateFragmentShader();
    FFSNode->AddDefine("SPECULARMAP");
}

TVelmoraBumpMapMaterialSource::TVelmoraBumpMapMaterialSource(fmx::TComponent *owner)
    : TVelmoraNormalMapMaterialSource(owner, TLateConstruct{}) {
    Construct();
}

std::unique_ptr<fmx::TMaterial> TVelmoraBumpMapMaterialSource::CreateMaterial() {
    return std::make_unique<TVelmoraBumpMapMaterial>(this);
}

void TVelmoraBumpMapMaterialSource::DoCreateDefaultBitmaps() {
    DoAddDefaultBitmapToPool(kSpecularMap, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                             TVelmoraTextureDataType::dtUnsignedByte, false, true, true,
                             fmx::TContextShaderKind::PixelShader, TVelmoraTextureKind::Texture2D);
    TVelmoraNormalMapMaterialSource::DoCreateDefaultBitmaps();
}

// A missing bitmap gives null while designing and raises an exception otherwise, so design-time
// callers must check the result.
TVelmoraTextureBitmap *TVelmoraBumpMapMaterialSource::GetSpecularMap() {
    TVelmoraTextureBitmap *bitmap = FindBitmapByName(kSpecularMap);
    if (!bitmap && !Designing())
        throw sys::Exception(texts::SSpecularMapInactive);
    return bitmap;
}

void TVelmoraBumpMapMaterialSource::SetSpecularMap(fmx::TBitmap *value) {
    AssignPoolBitmap(FindBitmapEntryByName(kSpecularMap), value);
}

void InitializeMaterialBumpMap() {
    fmx::RegisterClass(TVelmoraBumpMapMaterialSource::StaticClass());
}

} // namespace velmora
