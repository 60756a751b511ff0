// The sky box: a large cube seen from inside that samples a cube map made of six face bitmaps, with its
// material source (owning the cube-map texture) and its material (the GLSL pair, matrices, eye and fog).
#pragma once

#include "lib/context/Velmora.Context.Rendering.h"
#include "lib/context/Velmora.Context.Texturing.h"
#include "lib/scene/Velmora.Cube.h"
#include "platform/fmx/gfx/Material.h"
#include "platform/fmx/gfx/Shader.h"

#include <array>
#include <memory>
#include <string>

namespace velmora {

namespace skyboxtexts {
inline constexpr const char *SInvalidTextureSize =
    "Invalid skybox texture size! Skybox texture needs to be even "
    "and dimension must be a power of 2 (2^x).";
inline constexpr const char *SUnequalDimensions =
    "All cubemap textures must have equal dimensions! (width %d <> %d or height %d <> %d)";
} // namespace skyboxtexts

class TVelmoraSkyBoxMaterialSource;

class TVelmoraSkyBoxMaterial : public fmx::TMaterial {
public:
    // Registers the shader pairs (once per process): "SkyBox.fvs" / "SkyBox.fps" with fog and
    // "SkyBoxPlain.fvs" / "SkyBoxPlain.fps" for a sky drawn without fog.
    explicit TVelmoraSkyBoxMaterial(TVelmoraSkyBoxMaterialSource *source);

    // What the material samples: its source's cube map's texture, asked for at each use and never kept (the
    // bitmap frees and makes it again whenever its pixels or set-up change); none while the map is empty.
    fmx::TTexture *CubeMap() const;
    bool AllowFog() const noexcept { return FAllowFog; }
    void SetAllowFog(bool value) noexcept { FAllowFog = value; }
    // The pair with fog; the pair without fog.
    fmx::TContextShader *VertexShader() const noexcept { return FVertexShader; }
    fmx::TContextShader *PixelShader() const noexcept { return FPixelShader; }
    fmx::TContextShader *PlainVertexShader() const noexcept { return FPlainVertexShader; }
    fmx::TContextShader *PlainPixelShader() const noexcept { return FPlainPixelShader; }

    // The "FogMode" value: 1 when fog is on, or'ed with the mode; 0 when this material allows no fog.
    static int32_t FogModeValue(bool allowFog, bool fogEnabled, TVelmoraFogMode mode);
    // The shader texts as registered, with fog or without.
    static std::string VertexShaderText(bool fog);
    static std::string PixelShaderText(bool fog);

protected:
    // Selects the pair for the context's fog (the plain pair when fog is off or not allowed) and sets its
    // matrices, cube map, eye position and fog; the context must be the framework's GL context.
    void DoApply(fmx::TContext3D &context) override;

private:
    TVelmoraSkyBoxMaterialSource *FSource;
    bool FAllowFog = true;
    fmx::TContextShader *FVertexShader = nullptr;
    fmx::TContextShader *FPixelShader = nullptr;
    fmx::TContextShader *FPlainVertexShader = nullptr;
    fmx::TContextShader *FPlainPixelShader = nullptr;
};

class TVelmoraSkyBoxMaterialSource : public fmx::TMaterialSource {
    VELMORA_CLASS(TVelmoraSkyBoxMaterialSource, fmx::TMaterialSource, "Velmora.SkyBox")
    // Makes its material and its cube-map bitmap (kind CubeMap), which the material samples.
    explicit TVelmoraSkyBoxMaterialSource(fmx::TComponent *owner);

    TVelmoraTextureBitmap *GetCubeMap() const noexcept { return FCubeMap.get(); }
    // Copies the bitmap into the source's own cube map.
    void SetCubeMap(fmx::TBitmap &value);
    bool GetAllowFog();
    void SetAllowFog(bool value);
    TVelmoraSkyBoxMaterial &SkyBoxMaterial();

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;

private:
    std::unique_ptr<TVelmoraTextureBitmap> FCubeMap;
};

class TVelmoraSkyBox : public TVelmoraCube {
    VELMORA_CLASS(TVelmoraSkyBox, TVelmoraCube, "Velmora.SkyBox")
    // 100 x 100 x 100, scale (1, -1, 1), two-sided, opaque, not hit-testable, never frustum-culled, six empty
    // faces and its own material source.
    explicit TVelmoraSkyBox(fmx::TComponent *owner);
    ~TVelmoraSkyBox() override;

    fmx::TPoint3D GetSize() const { return {Width(), Height(), Depth()}; }
    void SetSize(const fmx::TPoint3D &value);
    // The face's own bitmap; changing it marks the cube map stale.
    fmx::TBitmap *GetTexture(TVelmoraCubeMapFace index) const;
    // Copies a square bitmap whose side is a power of two into the face; anything else (an empty bitmap
    // too) raises and leaves the face as it was.
    void SetTexture(TVelmoraCubeMapFace index, fmx::TBitmap &value);
    bool GetAllowFog();
    void SetAllowFog(bool value);
    TVelmoraSkyBoxMaterialSource *SkyBoxMaterial() const noexcept { return FMaterial; }
    bool CubeMapStale() const noexcept { return FDoUpdateCubeMap; }

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraSkyBox> &p);

    // Loads path + "negz", "posz", "posy", "negy", "negx", "posx" + extension into the faces in that order;
    // the first failure stops the sequence and leaves the faces already set.
    void LoadCubeMapFacesFromPath(const std::string &path, const std::string &fileExt);
    // Fills the cube map from the six faces when one changed since the last fill, or when the cube map lost
    // its texture (freed through its bitmap). Faces of different non-empty sizes raise; empty faces are left
    // out.
    virtual void DoUpdateCubeMap();

protected:
    void Render() override;
    // The faces' pictures after the published properties.
    void DefineProperties(fmx::TFiler &filer) override;
    virtual void CreateTextures();
    virtual void DestroyTextures();

private:
    bool FDoUpdateCubeMap = false;
    int FContextResetId = 0;
    std::array<std::unique_ptr<TVelmoraTextureBitmap>, 6> FTextures;
    TVelmoraSkyBoxMaterialSource *FMaterial = nullptr;
};

} // namespace velmora
