// The value types materials share (typed shader inputs, named textures, the shadow method, the compile-error
// event) and the texture and bitmap pools in which a material keeps its extra textures.
#pragma once

#include "lib/context/Velmora.Context.Texturing.h"
#include "platform/fmx/core/Collection.h"
#include "platform/fmx/core/Filer.h"
#include "platform/fmx/gfx/Shader.h"
#include "platform/fmx/gfx/Texture.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/Types.h"
#include "platform/sys/Value.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

// How an input's value is supplied: the fixed Value, a value the context supplies by the variable's name,
// or a property of a scene object found through the dotted path held as the text of Value.
enum class TInputVariableType : uint8_t { ivtDefault = 0, ivtInternal = 1, ivtReference = 2 };

struct TInputVariable {
    bool Enabled = true;
    fmx::TContextShaderVariable Variable;
    TInputVariableType _Type = TInputVariableType::ivtDefault;
    sys::TValue Value;
    std::string Reference; // kept for the record's layout; a reference input keeps its path in Value

    // Enabled, kind Float, size 1, index 0, vertex shader, texture unit 0, default supply, empty value.
    static TInputVariable Create();
};

// A named texture. Copies of an entry share its image; the image lives until the last copy lets go, so
// freeing one copy never leaves another with a dangling image.
struct TTextureListEntry {
    bool Enabled = false;
    std::string Key;
    std::shared_ptr<TVelmoraTextureBitmap> Image;
    std::string Filename;

    // Enabled, the key, no image; the file name stays as it was.
    TTextureListEntry &Create(const std::string &key);
    // Lets go of this copy's image; harmless without one.
    void Free();
};

enum class TVelmoraShadowMethod : uint8_t {
    ShadowMapping = 0,
    VarianceShadowMapping = 1,
    FaketracingShadows = 2
};

using TContextShaderVariableDynArray = std::vector<fmx::TContextShaderVariable>;
using TOnShaderCompileError = std::function<void(fmx::TPersistent *ASender, const std::string &AMessage)>;
// A pool's change event: the sender is the entry that changed.
using TVelmoraPoolEvent = std::function<void(fmx::TPersistent *sender)>;

// ARGB bits to float channels, each byte / 255: $80FF0000 gives (1, 0, 0, 128/255).
fmx::TAlphaColorF AlphaColorToFloat(fmx::TAlphaColor color);

// A named slot of a texture pool: the picture of a bitmap it shares with a bitmap pool's entry, or a
// framework texture it refers to (not owned, unless the entry made it when it was read from a form stream).
class TVelmoraTexturePoolEntry : public fmx::TCollectionItem {
    VELMORA_CLASS(TVelmoraTexturePoolEntry, fmx::TCollectionItem, "Velmora.Material.Types")

    explicit TVelmoraTexturePoolEntry(fmx::TCollection *collection);

    std::string Name;
    fmx::TPointF Tiling{1, 1};
    fmx::TTexture *Texture = nullptr;
    // Shared with the bitmap pool's entry this one was taken from. Its texture is asked for at each use,
    // never kept: the bitmap frees and makes it again whenever its pixels or set-up change.
    std::shared_ptr<TVelmoraTextureBitmap> Bitmap;
    bool IsDynamic = false;
    bool IgnoreInArray = false;
    fmx::TContextShaderKind ShaderKind = fmx::TContextShaderKind::PixelShader;
    TVelmoraTextureKind TextureKind = TVelmoraTextureKind::Texture2D;
    TPixelFormatEx InternalFormat = TPixelFormatEx::None;
    TPixelFormatEx Format = TPixelFormatEx::None;
    TVelmoraTextureDataType DataType = TVelmoraTextureDataType::dtByte;
    std::array<TVelmoraTextureWrap, 3> Wrapping{TVelmoraTextureWrap::Clamp, TVelmoraTextureWrap::Clamp,
                                                TVelmoraTextureWrap::Clamp};
    std::array<fmx::TTextureFilter, 2> MinMagFilter{fmx::TTextureFilter::Linear, fmx::TTextureFilter::Linear};
    fmx::TAlphaColorF BorderColor{0, 0, 0, 0};

    // The border colour as a 32-bit ARGB colour.
    fmx::TAlphaColor GetBorderColor() const;
    void SetBorderColor(fmx::TAlphaColor value);
    void SetPixelFormat(TVelmoraTextureKind kind, TPixelFormatEx internalFormat, TPixelFormatEx format,
                        TVelmoraTextureDataType dataType);
    // What the entry samples now: the bitmap's texture (made on first use, which needs a current GL
    // context) when it has a bitmap, else Texture.
    fmx::TTexture *CurrentTexture() const;

    std::string GetDisplayName() const override { return Name; }
    void SetDisplayName(const std::string &value) override;
    void AssignTo(fmx::TPersistent *dest) const override;

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraTexturePoolEntry> &p);

protected:
    // The texture's pixels, size and format travel after the published properties (see the source).
    void DefineProperties(fmx::TFiler &filer) override;

private:
    // The texture made when the entry was read from a stream, shared with the entries assigned from this
    // one, which sample it too; any other texture is only referred to.
    std::shared_ptr<fmx::TTexture> FOwnTexture;
};

class TVelmoraTexturePool : public fmx::TOwnedCollection {
    VELMORA_CLASS(TVelmoraTexturePool, fmx::TOwnedCollection, "Velmora.Material.Types")

    explicit TVelmoraTexturePool(fmx::TPersistent *owner);
    TVelmoraTexturePoolEntry *Items(int index) const {
        return static_cast<TVelmoraTexturePoolEntry *>(inherited::Items(index));
    }
    TVelmoraTexturePoolEntry *Add() { return static_cast<TVelmoraTexturePoolEntry *>(inherited::Add()); }

    bool DeclareAsArray = false;
};

// A named slot of a bitmap pool owning a texture bitmap and keeping its texture set-up. Setters store the
// value first, then hand it to the bitmap inside a set-up bracket and tell the pool (see each one).
class TVelmoraBitmapPoolEntry : public fmx::TCollectionItem {
    VELMORA_CLASS(TVelmoraBitmapPoolEntry, fmx::TCollectionItem, "Velmora.Material.Types")

    // Creates the bitmap with the entry's kind and formats, then tells the pool's OnUpdate.
    explicit TVelmoraBitmapPoolEntry(fmx::TCollection *collection);
    // Leaves the pool first, while the bitmap is still there, so the pool's OnRemove sees the texture that
    // goes.
    ~TVelmoraBitmapPoolEntry() override;

    const std::string &Name() const { return FName; }
    TVelmoraTextureBitmap *Bitmap() const { return FBitmap.get(); }
    // The bitmap assigns the given one (the entry keeps its own bitmap object).
    void SetBitmap(TVelmoraTextureBitmap *value);

    fmx::TPointF Tiling() const { return FTiling; }
    void SetTiling(fmx::TPointF value);
    // Index 0 for X, 1 for Y.
    float GetTilingPart(int index) const;
    void SetTilingPart(int index, float value);

    bool IsDynamic() const { return FIsDynamic; }
    void SetIsDynamic(bool value) { FIsDynamic = value; }
    bool IgnoreInArray() const { return FIgnoreInArray; }
    void SetIgnoreInArray(bool value) { FIgnoreInArray = value; }
    fmx::TContextShaderKind ShaderKind() const { return FShaderKind; }
    void SetShaderKind(fmx::TContextShaderKind value) { FShaderKind = value; }
    bool ProtectFormatSettings() const { return FProtectFormatSettings; }
    void SetProtectFormatSettings(bool value) { FProtectFormatSettings = value; }

    // A setting the bitmap or the pool does not accept ("invalid texture format", a texture the context
    // cannot make) is raised and leaves the entry, its bitmap and its picture as they were. A format the
    // bitmap takes keeps the picture, converted (see fmx::TBitmap::SetPixelFormat).
    TVelmoraTextureKind GetTextureKind() const { return FTextureKind; }
    void SetTextureKind(TVelmoraTextureKind value);
    // The format is the one last chosen (here or by SetPixelFormat) made compatible with the internal
    // format, whichever of the two was set first: a stream, which reads the format first, gets back what
    // was written.
    TPixelFormatEx GetFormat() const { return FFormat; }
    void SetFormat(TPixelFormatEx value);
    TPixelFormatEx GetInternalFormat() const { return FInternalFormat; }
    void SetInternalFormat(TPixelFormatEx value);
    TVelmoraTextureDataType GetDataType() const { return FDataType; }
    void SetDataType(TVelmoraTextureDataType value);
    TVelmoraTextureWrap GetWrapS() const { return FWrapping[0]; }
    void SetWrapS(TVelmoraTextureWrap value) { SetWrapAxis(0, value); }
    TVelmoraTextureWrap GetWrapT() const { return FWrapping[1]; }
    void SetWrapT(TVelmoraTextureWrap value) { SetWrapAxis(1, value); }
    TVelmoraTextureWrap GetWrapR() const { return FWrapping[2]; }
    void SetWrapR(TVelmoraTextureWrap value) { SetWrapAxis(2, value); }
    fmx::TTextureFilter GetMinFilter() const { return FMinMagFilter[0]; }
    void SetMinFilter(fmx::TTextureFilter value) { SetFilter(0, value); }
    fmx::TTextureFilter GetMagFilter() const { return FMinMagFilter[1]; }
    void SetMagFilter(fmx::TTextureFilter value) { SetFilter(1, value); }
    fmx::TAlphaColor GetBorderColor() const;
    void SetBorderColor(fmx::TAlphaColor value);
    const fmx::TAlphaColorF &BorderColorF() const { return FBorderColor; }

    void GetPixelFormat(TPixelFormatEx &internalFormat, TPixelFormatEx &format,
                        TVelmoraTextureDataType &dataType) const;
    // Nothing happens when the bitmap has a size and the three formats equal the stored ones.
    void SetPixelFormat(TVelmoraTextureKind kind, TPixelFormatEx internalFormat, TPixelFormatEx format,
                        TVelmoraTextureDataType dataType, bool protectFormatSettings);
    // The R mode reaches the bitmap only for a 3D texture. These three do not tell the pool.
    void SetTextureWrapping(TVelmoraTextureWrap wrap);
    void SetTextureWrapping(TVelmoraTextureWrap wrapS, TVelmoraTextureWrap wrapT, TVelmoraTextureWrap wrapR);
    void SetTextureMinMagFilter(fmx::TTextureFilter minFilter, fmx::TTextureFilter magFilter);
    void SetExtendedProperties(TVelmoraTextureWrap wrapS, TVelmoraTextureWrap wrapT,
                               TVelmoraTextureWrap wrapR, fmx::TTextureFilter minFilter,
                               fmx::TTextureFilter magFilter, fmx::TAlphaColor border);

    // Tells the pool's OnUpdate, with this entry as the sender.
    void DoOnBitmapChanged(fmx::TPersistent *sender);

    std::string GetDisplayName() const override { return FName; }
    void SetDisplayName(const std::string &value) override;
    void AssignTo(fmx::TPersistent *dest) const override;

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraBitmapPoolEntry> &p);
    // The bitmap's pixels, after every published property (so the formats are in place when they are
    // read): a binary "Bitmap" of width and height (32-bit little-endian), the platform pixel format (one
    // byte) and the rows from the top. An empty bitmap is not written. Data whose length does not match
    // its header raises EReadError and leaves the bitmap as it was.
    void DefineProperties(fmx::TFiler &filer) override;

private:
    // Runs `change` inside one set-up bracket of the bitmap, closing it also when `change` raises.
    template <class F> void Setup(F change);
    void ApplyFormats();
    // Runs `change` on the entry's kind and formats, hands them to the bitmap and tells the pool; when any
    // step raises, every one of them goes back to what it was before the error is raised again.
    template <class F> void ChangeFormats(F change);
    void ApplyWrapping(bool withR);
    // Axis 0, 1, 2 for S, T, R; filter 0 for minification, 1 for magnification.
    void SetWrapAxis(int axis, TVelmoraTextureWrap value);
    void SetFilter(int which, fmx::TTextureFilter value);

    std::string FName;
    fmx::TPointF FTiling{1, 1};
    // Shared with the texture pool entries taken from this one (see TVelmoraTexturePoolEntry::Bitmap).
    std::shared_ptr<TVelmoraTextureBitmap> FBitmap;
    bool FIsDynamic = false;
    bool FIgnoreInArray = false;
    fmx::TContextShaderKind FShaderKind = fmx::TContextShaderKind::PixelShader;
    TVelmoraTextureKind FTextureKind = TVelmoraTextureKind::Texture2D;
    TPixelFormatEx FInternalFormat = TPixelFormatEx::RGBA8;
    TPixelFormatEx FFormat = TPixelFormatEx::BGRA;
    // The format as last chosen, before it was made compatible with the internal format.
    TPixelFormatEx FChosenFormat = TPixelFormatEx::BGRA;
    TVelmoraTextureDataType FDataType = TVelmoraTextureDataType::dtUnsignedByte;
    std::array<TVelmoraTextureWrap, 3> FWrapping{TVelmoraTextureWrap::Clamp, TVelmoraTextureWrap::Clamp,
                                                 TVelmoraTextureWrap::Clamp};
    std::array<fmx::TTextureFilter, 2> FMinMagFilter{fmx::TTextureFilter::Linear,
                                                     fmx::TTextureFilter::Linear};
    fmx::TAlphaColorF FBorderColor{0, 0, 0, 0};
    bool FProtectFormatSettings = false;
};

class TVelmoraBitmapPool : public fmx::TOwnedCollection {
    VELMORA_CLASS(TVelmoraBitmapPool, fmx::TOwnedCollection, "Velmora.Material.Types")

    explicit TVelmoraBitmapPool(fmx::TPersistent *owner);
    TVelmoraBitmapPoolEntry *Items(int index) const {
        return static_cast<TVelmoraBitmapPoolEntry *>(inherited::Items(index));
    }
    TVelmoraBitmapPoolEntry *Add() { return static_cast<TVelmoraBitmapPoolEntry *>(inherited::Add()); }

    bool DeclareAsArray = false;
    TVelmoraPoolEvent OnUpdate;
    // An entry is leaving the pool (deleted, freed, the pool cleared or the entry moved elsewhere), still
    // whole with its bitmap and texture: whoever refers to that texture lets go of it now. Not told while
    // the pool itself is being freed.
    std::function<void(TVelmoraBitmapPoolEntry *entry)> OnRemove;

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraBitmapPool> &p);

protected:
    void Notify(fmx::TCollectionItem *item, fmx::TCollectionNotification action) override;
};

} // namespace velmora
