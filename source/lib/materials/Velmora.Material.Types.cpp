// The value types materials share and the texture and bitmap pools.
#include "lib/materials/Velmora.Material.Types.h"

#include "platform/fmx/core/PropertyInfo.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace velmora {

namespace {

fmx::TEnumInfo Names(std::string type, std::initializer_list<const char *> values) {
    return {std::move(type), std::vector<std::string>(values.begin(), values.end())};
}

// The list is built on the first call and shared by later ones. The other name lists here work the
// same way, so callers can take the reference without a copy.
const fmx::TEnumInfo &ShaderKindInfo() {
    static const fmx::TEnumInfo info = Names("TContextShaderKind", {"VertexShader", "PixelShader"});
    return info;
}
const fmx::TEnumInfo &TextureKindInfo() {
    static const fmx::TEnumInfo info = Names("TVelmoraTextureKind", {"Texture2D", "Texture3D", "CubeMap"});
    return info;
}
const fmx::TEnumInfo &WrapInfo() {
    static const fmx::TEnumInfo info =
        Names("TVelmoraTextureWrap", {"Clamp", "ClampToEdge", "ClampToBorder", "Repeated", "MirroredRepeat"});
    return info;
}
const fmx::TEnumInfo &FilterInfo() {
    static const fmx::TEnumInfo info = Names("TTextureFilter", {"Nearest", "Linear"});
    return info;
}
const fmx::TEnumInfo &PixelFormatInfo() {
    static const fmx::TEnumInfo info = [] {
        fmx::TEnumInfo i{"TPixelFormatEx", {}};
        // The names are asked for by number, so a name's place in the list is the number of its
        // value, from 0 to 79. A value added past that range has no name here until the bound
        // grows with it.
        for (int v = 0; v < 80; ++v)
            i.Values.push_back(TPixelFormatExHelper::ToString(static_cast<TPixelFormatEx>(v)));
        return i;
    }();
    return info;
}
const fmx::TEnumInfo &DataTypeInfo() {
    static const fmx::TEnumInfo info = [] {
        fmx::TEnumInfo i{"TVelmoraTextureDataType", {}};
        for (int v = 0; v < 12; ++v)
            i.Values.push_back(
                TVelmoraTextureDataTypeHelper::ToString(static_cast<TVelmoraTextureDataType>(v)));
        return i;
    }();
    return info;
}

// "(X,Y)" in the en-US general form, as point properties are written.
std::string PointFToText(const fmx::TPointF &p) {
    // Nine significant digits are enough for any single-precision value to read back as the same
    // value.
    return "(" + sys::FloatToStr(p.X, 9) + "," + sys::FloatToStr(p.Y, 9) + ")";
}

// Reads what PointFToText writes and raises EConvertError when the brackets or the comma are not
// there.
fmx::TPointF TextToPointF(std::string_view text) {
    const std::string t = sys::Trim(text);
    const size_t comma = t.find(',');
    // Five characters is the shortest possible point, as in "(1,2)". The length is tested first,
    // so front() and back() are not called on an empty string.
    if (t.size() < 5 || t.front() != '(' || t.back() != ')' || comma == std::string::npos)
        throw sys::EConvertError(sys::Format(sys::texts::SInvalidFloat, t.c_str()));
    // For "(1,2)" the comma is at 2: the first part is one character from 1, the second is 5 - 2 -
    // 2 = 1 character from 3, which leaves out both brackets.
    return {static_cast<float>(sys::StrToFloat(t.substr(1, comma - 1))),
            static_cast<float>(sys::StrToFloat(t.substr(comma + 1, t.size() - comma - 2)))};
}

// The cast gives null for an entry without a collection and for a collection of another class, so
// both are passed over in silence. OnUpdate is tested because calling an empty std::function
// throws.
void NotifyPool(fmx::TCollection *collection, fmx::TPersistent *entry) {
    if (auto *pool = dynamic_cast<TVelmoraBitmapPool *>(collection); pool && pool->OnUpdate)
        pool->OnUpdate(entry);
}

} // namespace

// --- Records ---

TInputVariable TInputVariable::Create() {
    // The supply type and the empty value come from the record's member initialisers; only the
    // variable is spelled out below.
    TInputVariable v;
    v.Enabled = true;
    v.Variable = fmx::TContextShaderVariable();
    v.Variable.Kind = fmx::shadervariablekind::Float;
    v.Variable.Index = 0;
    v.Variable.Size = 1;
    v.Variable.ShaderKind = fmx::TContextShaderKind::VertexShader;
    v.Variable.TextureUnit = 0;
    return v;
}

// Resets an existing record in place and returns it, so that a call can be chained. Letting go of
// the old image does not touch other copies of the entry that share it.
TTextureListEntry &TTextureListEntry::Create(const std::string &key) {
    Enabled = true;
    Key = key;
    Image.reset();
    return *this;
}

void TTextureListEntry::Free() {
    Image.reset();
}

fmx::TAlphaColorF AlphaColorToFloat(fmx::TAlphaColor color) {
    // Each byte / 255 in double, stored as single.
    auto channel = [color](int shift) { return static_cast<float>(((color >> shift) & 0xFF) / 255.0); };
    // The shifts pick the bytes of an ARGB colour in the order red, green, blue, alpha, which is
    // the order of the float record.
    return {channel(16), channel(8), channel(0), channel(24)};
}

namespace {

// Low byte first whatever the machine's own byte order: 258 is written as 2, 1, 0, 0. The shifts
// are done on the unsigned value, so negative numbers keep their bit pattern.
void PutInt32(std::vector<uint8_t> &out, int32_t value) {
    const auto v = static_cast<uint32_t>(value);
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back(static_cast<uint8_t>(v >> shift));
}

// The inverse of PutInt32. It starts from the highest byte, so 2, 1, 0, 0 gives 258 again. The
// caller must have made sure that four bytes are there.
int32_t GetInt32(const uint8_t *in) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | in[i];
    return static_cast<int32_t>(v);
}

// Pixel formats a picture in a form stream may have: the platform's and the framework's extended ones,
// which a bitmap holds four bytes a pixel.
bool StreamedPixelFormat(uint8_t format) {
    // The test goes by number, so it depends on the order of the enum: whatever stands after
    // DepthStencil is refused.
    return format <= static_cast<uint8_t>(TPixelFormatEx::DepthStencil);
}

// A picture in a form stream: width and height (32 bits each, little-endian), the pixel format (one byte),
// then the rows of pixels, top first.
bool HasPixelBlock(const fmx::TBitmap &bitmap) {
    // Decides whether a picture is written at all. It applies the same format test as
    // ReadPixelBlock, so that a format the reader would refuse is not put into a stream.
    return !bitmap.IsEmpty() && bitmap.BytesPerPixel() > 0 &&
           StreamedPixelFormat(static_cast<uint8_t>(bitmap.PixelFormat()));
}

// Everything is gathered first and written in one call. A picture of 2 by 2 pixels at four bytes
// each takes 9 + 16 = 25 bytes. Any change to this layout has to be made in ReadPixelBlock too.
void WritePixelBlock(const fmx::TBitmap &bitmap, sys::TStream &data) {
    std::vector<uint8_t> out;
    PutInt32(out, bitmap.Width());
    PutInt32(out, bitmap.Height());
    out.push_back(static_cast<uint8_t>(bitmap.PixelFormat()));
    out.insert(out.end(), bitmap.Bits().begin(), bitmap.Bits().end());
    data.WriteBuffer(out.data(), static_cast<int64_t>(out.size()));
}

// The text holds every byte already: the header is checked against them before anything is made from it.
std::unique_ptr<fmx::TBitmap> ReadPixelBlock(sys::TStream &data, const char *error) {
    const sys::TBytes bytes = data.ReadRemaining();
    constexpr size_t header = 9;
    // The header is two 32-bit sizes and the format byte, 4 + 4 + 1 = 9. Without this test the
    // reads below could run past the end of the data.
    if (bytes.size() < header)
        throw sys::EReadError(error);
    const int32_t width = GetInt32(bytes.data()), height = GetInt32(bytes.data() + 4);
    const auto format = static_cast<fmx::TPixelFormat>(bytes[8]);
    // An unknown format counts as zero bytes a pixel, which the test below turns into the read
    // error.
    const int pixel = StreamedPixelFormat(bytes[8]) ? fmx::PixelFormatBytes(format) : 0;
    // The signs are tested before the casts, since a negative side would become a huge unsigned
    // number. The product is taken in 64 bits and must match the rest exactly: 25 bytes in all
    // leave 16, which fits 2 by 2 by 4.
    if (width <= 0 || height <= 0 || width > fmx::TBitmap::MaxSide || height > fmx::TBitmap::MaxSide ||
        pixel == 0 ||
        static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * static_cast<uint64_t>(pixel) !=
            bytes.size() - header)
        throw sys::EReadError(error);
    // Memory is taken only now, when the size is known to agree with the data received, so a false
    // header cannot ask for a large picture.
    auto read = std::make_unique<fmx::TBitmap>(width, height, format);
    std::copy(bytes.begin() + header, bytes.end(), read->Bits().begin());
    return read;
}

} // namespace

// --- Texture pool ---

TVelmoraTexturePoolEntry::TVelmoraTexturePoolEntry(fmx::TCollection *collection)
    : TCollectionItem(collection) {}

fmx::TAlphaColor TVelmoraTexturePoolEntry::GetBorderColor() const {
    return BorderColor.ToAlphaColor();
}

void TVelmoraTexturePoolEntry::SetBorderColor(fmx::TAlphaColor value) {
    BorderColor = AlphaColorToFloat(value);
}

// Only stores the four values: no format is made compatible and nobody is told, unlike the method
// of the same name in the bitmap pool's entry.
void TVelmoraTexturePoolEntry::SetPixelFormat(TVelmoraTextureKind kind, TPixelFormatEx internalFormat,
                                              TPixelFormatEx format, TVelmoraTextureDataType dataType) {
    TextureKind = kind;
    InternalFormat = internalFormat;
    Format = format;
    DataType = dataType;
}

fmx::TTexture *TVelmoraTexturePoolEntry::CurrentTexture() const {
    // The bitmap wins when both are there, so code that wants Texture to be sampled must let go of
    // Bitmap first.
    return Bitmap ? Bitmap->Texture() : Texture;
}

void TVelmoraTexturePoolEntry::SetDisplayName(const std::string &value) {
    Name = value;
    Changed(false);
}

void TVelmoraTexturePoolEntry::AssignTo(fmx::TPersistent *dest) const {
    auto *d = dynamic_cast<TVelmoraTexturePoolEntry *>(dest);
    // A target of another class is left to the base class, which decides whether it can be
    // assigned to.
    if (!d) {
        inherited::AssignTo(dest);
        return;
    }
    d->Name = Name;
    d->Tiling = Tiling;
    d->Texture = Texture;
    // Ownership is shared only while Texture still points to the texture this entry made. If
    // Texture was set to another one since, the target just refers to that one. Either way the
    // target lets go of a texture it owned before.
    d->FOwnTexture = Texture && Texture == FOwnTexture.get() ? FOwnTexture : nullptr;
    d->Bitmap = Bitmap;
    d->IsDynamic = IsDynamic;
    d->IgnoreInArray = IgnoreInArray;
    d->ShaderKind = ShaderKind;
    d->SetPixelFormat(TextureKind, InternalFormat, Format, DataType);
    d->Wrapping = Wrapping;
    d->MinMagFilter = MinMagFilter;
    d->BorderColor = BorderColor;
}

void TVelmoraTexturePoolEntry::PublishProperties(fmx::TPropertyPublisher<TVelmoraTexturePoolEntry> &p) {
    // The two converters must stay each other's inverse, or a point would change on its way
    // through a form stream.
    p.Record(
        "Tiling", "TPointF", [](const TVelmoraTexturePoolEntry &e) { return e.Tiling; },
        [](TVelmoraTexturePoolEntry &e, fmx::TPointF v) { e.Tiling = v; }, &PointFToText, &TextToPointF);
    p.Boolean(
        "IsDynamic", [](const TVelmoraTexturePoolEntry &e) { return e.IsDynamic; },
        [](TVelmoraTexturePoolEntry &e, bool v) { e.IsDynamic = v; });
    p.Boolean(
        "IgnoreInArray", [](const TVelmoraTexturePoolEntry &e) { return e.IgnoreInArray; },
        [](TVelmoraTexturePoolEntry &e, bool v) { e.IgnoreInArray = v; });
    p.Enumeration(
        "ShaderKind", ShaderKindInfo(), [](const TVelmoraTexturePoolEntry &e) { return e.ShaderKind; },
        [](TVelmoraTexturePoolEntry &e, fmx::TContextShaderKind v) { e.ShaderKind = v; });
}

void TVelmoraTexturePoolEntry::DefineProperties(fmx::TFiler &filer) {
    // The base class defines its own properties first, ahead of the pixels.
    inherited::DefineProperties(filer);
    // The texture's pixels as the GPU holds them; a texture that cannot be read back (another kind, wider
    // channels, no GL) is left out rather than written empty. Read back, the entry owns the texture it made.
    auto pixels = std::make_shared<fmx::TBitmap>();
    fmx::TTexture *texture = CurrentTexture();
    // The pixels are fetched before the property is defined, because the filer has to be told at
    // that moment whether there is anything to write. The writer below shares the fetched copy, so
    // the texture is not read a second time.
    const bool has = texture && texture->CopyToBitmap(*pixels) && HasPixelBlock(*pixels);
    filer.DefineBinaryProperty(
        "Texture",
        [this](sys::TStream &data) {
            // Bad data raises here, before any member has changed, so the entry keeps the texture
            // or bitmap it had.
            const std::unique_ptr<fmx::TBitmap> read = ReadPixelBlock(data, "Invalid texture data");
            auto texture = std::make_unique<TVelmoraTexture>();
            texture->SetMinFilter(MinMagFilter[0]);
            texture->SetMagFilter(MinMagFilter[1]);
            texture->Assign(*read);
            // The new texture is complete before the entry takes it over. This assignment may free
            // the previous one, so Texture has to be pointed at the new one straight after.
            FOwnTexture = std::move(texture);
            Texture = FOwnTexture.get();
            // CurrentTexture prefers a bitmap, so one left in place would hide the texture just
            // read.
            Bitmap.reset();
        },
        [pixels](sys::TStream &data) { WritePixelBlock(*pixels, data); }, has);
}

// Giving the entry class to the collection is what makes the static casts in Items and Add valid:
// the entries it creates are of that class.
TVelmoraTexturePool::TVelmoraTexturePool(fmx::TPersistent *owner)
    : TOwnedCollection(owner, TVelmoraTexturePoolEntry::StaticClass()) {}

// --- Bitmap pool ---

template <class F> void TVelmoraBitmapPoolEntry::Setup(F change) {
    // Each BeginSetup is matched by one EndSetup on either way out. The closing call for the
    // normal case stands outside the try block, so an error raised by it does not lead to a second
    // one.
    FBitmap->BeginSetup();
    try {
        change(*FBitmap);
    } catch (...) {
        FBitmap->EndSetup();
        throw;
    }
    FBitmap->EndSetup();
}

TVelmoraBitmapPoolEntry::TVelmoraBitmapPoolEntry(fmx::TCollection *collection)
    : TCollectionItem(collection), FBitmap(std::make_shared<TVelmoraTextureBitmap>()) {
    // Wraps, filters and border colour stay the bitmap's own until they are set.
    ApplyFormats();
    // The handler holds a bare pointer to this entry, which is why the destructor has to take it
    // off again.
    FBitmap->OnChange = [this](fmx::TBitmap &) { DoOnBitmapChanged(this); };
    NotifyPool(Collection(), this);
}

TVelmoraBitmapPoolEntry::~TVelmoraBitmapPoolEntry() {
    // Texture pool entries may share the bitmap and keep it alive after this entry is gone. A
    // later change to it would then call a handler whose entry no longer exists.
    FBitmap->OnChange = nullptr;
    // Leaving has to happen here and not in the base destructor: by then the object is no longer a
    // TVelmoraBitmapPoolEntry, the cast in the pool's Notify would give null and OnRemove would
    // not be called.
    SetCollection(nullptr);
}

// The four values go over in one bracket, so the set-up is not closed on a mixture of old and new
// settings. ChangeFormats uses this both to apply a change and to take it back.
void TVelmoraBitmapPoolEntry::ApplyFormats() {
    Setup([this](TVelmoraTextureBitmap &b) {
        b.SetKind(FTextureKind);
        b.SetComponents(FInternalFormat);
        b.SetFormat(FFormat);
        b.SetDataType(FDataType);
    });
}

// Without withR the bitmap keeps the R mode it had, while the entry still remembers the new one.
void TVelmoraBitmapPoolEntry::ApplyWrapping(bool withR) {
    Setup([this, withR](TVelmoraTextureBitmap &b) {
        b.WrapS = FWrapping[0];
        b.WrapT = FWrapping[1];
        if (withR)
            b.WrapR = FWrapping[2];
    });
}

// A null value changes nothing. No notice is sent from here; that is left to the bitmap's
// OnChange.
void TVelmoraBitmapPoolEntry::SetBitmap(TVelmoraTextureBitmap *value) {
    if (value)
        FBitmap->Assign(*value);
}

// Tiling belongs to the entry alone and is not handed to the bitmap. The pool is told even when
// the value is the same as before.
void TVelmoraBitmapPoolEntry::SetTiling(fmx::TPointF value) {
    FTiling = value;
    DoOnBitmapChanged(this);
}

float TVelmoraBitmapPoolEntry::GetTilingPart(int index) const {
    // Any index other than 0 means Y, here and in SetTilingPart.
    return index == 0 ? FTiling.X : FTiling.Y;
}

void TVelmoraBitmapPoolEntry::SetTilingPart(int index, float value) {
    (index == 0 ? FTiling.X : FTiling.Y) = value;
    DoOnBitmapChanged(this);
}

template <class F> void TVelmoraBitmapPoolEntry::ChangeFormats(F change) {
    const TVelmoraTextureKind kind = FTextureKind;
    const TPixelFormatEx internalFormat = FInternalFormat, format = FFormat, chosen = FChosenFormat;
    const TVelmoraTextureDataType dataType = FDataType;
    const fmx::TPixelFormat pixelFormat = FBitmap->PixelFormat();
    // A full copy of the pixels is taken at each change, since converting to another format and
    // back may lose detail. Setting several formats one by one on a large picture therefore costs
    // several copies.
    const std::vector<uint8_t> pixels = FBitmap->Bits();
    bool told = false;
    try {
        change();
        ApplyFormats();
        // Set before the call, not after it, because the pool's handler may raise when it has
        // already acted on the new values. A failure before this point never got as far as this
        // notice.
        told = true;
        DoOnBitmapChanged(this);
    } catch (...) {
        // All five values go back, including those `change` did not touch, and only then are they
        // handed to the bitmap again.
        FTextureKind = kind;
        FInternalFormat = internalFormat;
        FFormat = format;
        FChosenFormat = chosen;
        FDataType = dataType;
        ApplyFormats();
        // The picture as it was, not converted there and back.
        if (FBitmap->PixelFormat() == pixelFormat && FBitmap->Bits().size() == pixels.size())
            FBitmap->Bits() = pixels;
        // A pool that was told of the new settings is told again now that the old ones are back,
        // so that it does not go on working with the refused ones.
        if (told)
            DoOnBitmapChanged(this);
        throw;
    }
}

void TVelmoraBitmapPoolEntry::SetTextureKind(TVelmoraTextureKind value) {
    ChangeFormats([&] { FTextureKind = value; });
}

void TVelmoraBitmapPoolEntry::SetFormat(TPixelFormatEx value) {
    ChangeFormats([&] {
        // The wish is stored as given and only FFormat is adapted, so a later change of the
        // internal format can still honour it.
        FChosenFormat = value;
        FFormat = TPixelFormatExHelper::CompatibleFormat(FInternalFormat, value);
    });
}

void TVelmoraBitmapPoolEntry::SetInternalFormat(TPixelFormatEx value) {
    ChangeFormats([&] {
        FInternalFormat = value;
        // Starts from the chosen format and not from FFormat. If a choice had to be replaced to
        // suit one internal format, it comes back once an internal format that allows it is set.
        FFormat = TPixelFormatExHelper::CompatibleFormat(FInternalFormat, FChosenFormat);
    });
}

void TVelmoraBitmapPoolEntry::SetDataType(TVelmoraTextureDataType value) {
    ChangeFormats([&] { FDataType = value; });
}

void TVelmoraBitmapPoolEntry::SetWrapAxis(int axis, TVelmoraTextureWrap value) {
    // The axis is used as an index without a check, so it must be 0, 1 or 2. The R mode set this
    // way reaches the bitmap for every texture kind, unlike in SetTextureWrapping.
    FWrapping[axis] = value;
    Setup([axis, value](TVelmoraTextureBitmap &b) {
        (axis == 0 ? b.WrapS : axis == 1 ? b.WrapT : b.WrapR) = value;
    });
    DoOnBitmapChanged(this);
}

// Works as SetWrapAxis does, with 0 or 1 as the index into the two filters.
void TVelmoraBitmapPoolEntry::SetFilter(int which, fmx::TTextureFilter value) {
    FMinMagFilter[which] = value;
    Setup([which, value](TVelmoraTextureBitmap &b) { (which == 0 ? b.MinFilter : b.MagFilter) = value; });
    DoOnBitmapChanged(this);
}

fmx::TAlphaColor TVelmoraBitmapPoolEntry::GetBorderColor() const {
    return FBorderColor.ToAlphaColor();
}

void TVelmoraBitmapPoolEntry::SetBorderColor(fmx::TAlphaColor value) {
    // Kept as float channels, the form the bitmap takes; GetBorderColor converts back to 32 bits
    // when asked.
    FBorderColor = AlphaColorToFloat(value);
    Setup([this](TVelmoraTextureBitmap &b) { b.BorderColor = FBorderColor; });
    DoOnBitmapChanged(this);
}

void TVelmoraBitmapPoolEntry::GetPixelFormat(TPixelFormatEx &internalFormat, TPixelFormatEx &format,
                                             TVelmoraTextureDataType &dataType) const {
    internalFormat = FInternalFormat;
    format = FFormat;
    dataType = FDataType;
}

void TVelmoraBitmapPoolEntry::SetPixelFormat(TVelmoraTextureKind kind, TPixelFormatEx internalFormat,
                                             TPixelFormatEx format, TVelmoraTextureDataType dataType,
                                             bool protectFormatSettings) {
    // The given format is compared with the chosen one, not with FFormat. Where the format had to
    // be adapted, comparing with FFormat would make a repeated identical call do all the work
    // again. An empty bitmap does not take this way out.
    if (FBitmap && !FBitmap->IsEmpty() && internalFormat == FInternalFormat && format == FChosenFormat &&
        dataType == FDataType)
        return;
    FTextureKind = kind;
    FInternalFormat = internalFormat;
    FChosenFormat = format;
    // The same rule as in SetFormat and SetInternalFormat, so the three ways of setting a format
    // end in the same result.
    FFormat = TPixelFormatExHelper::CompatibleFormat(internalFormat, format);
    FDataType = dataType;
    FProtectFormatSettings = protectFormatSettings;
    Setup([this](TVelmoraTextureBitmap &b) {
        b.SetKind(FTextureKind);
        b.ProtectFormatSettings = FProtectFormatSettings;
        b.SetComponents(FInternalFormat);
        b.SetFormat(FFormat);
        b.SetDataType(FDataType);
    });
    DoOnBitmapChanged(this);
}

void TVelmoraBitmapPoolEntry::SetTextureWrapping(TVelmoraTextureWrap wrap) {
    SetTextureWrapping(wrap, wrap, wrap);
}

void TVelmoraBitmapPoolEntry::SetTextureWrapping(TVelmoraTextureWrap wrapS, TVelmoraTextureWrap wrapT,
                                                 TVelmoraTextureWrap wrapR) {
    // All three modes are stored whatever the kind is; the kind only decides whether R is passed
    // on as well.
    FWrapping = {wrapS, wrapT, wrapR};
    ApplyWrapping(FTextureKind == TVelmoraTextureKind::Texture3D);
}

void TVelmoraBitmapPoolEntry::SetTextureMinMagFilter(fmx::TTextureFilter minFilter,
                                                     fmx::TTextureFilter magFilter) {
    FMinMagFilter = {minFilter, magFilter};
    // Both filters go over in one bracket, where SetMinFilter followed by SetMagFilter would open
    // two and tell the pool twice.
    Setup([this](TVelmoraTextureBitmap &b) {
        b.MinFilter = FMinMagFilter[0];
        b.MagFilter = FMinMagFilter[1];
    });
}

void TVelmoraBitmapPoolEntry::SetExtendedProperties(TVelmoraTextureWrap wrapS, TVelmoraTextureWrap wrapT,
                                                    TVelmoraTextureWrap wrapR, fmx::TTextureFilter minFilter,
                                                    fmx::TTextureFilter magFilter, fmx::TAlphaColor border) {
    FWrapping = {wrapS, wrapT, wrapR};
    FMinMagFilter = {minFilter, magFilter};
    FBorderColor = AlphaColorToFloat(border);
    // Wraps, filters and border colour share a single bracket, and R follows the same rule for 3D
    // textures as in SetTextureWrapping.
    Setup([this](TVelmoraTextureBitmap &b) {
        b.WrapS = FWrapping[0];
        b.WrapT = FWrapping[1];
        if (FTextureKind == TVelmoraTextureKind::Texture3D)
            b.WrapR = FWrapping[2];
        b.MinFilter = FMinMagFilter[0];
        b.MagFilter = FMinMagFilter[1];
        b.BorderColor = FBorderColor;
    });
}

// The argument is ignored: the pool gets this entry as the sender whoever calls. An entry outside
// a pool tells nobody.
void TVelmoraBitmapPoolEntry::DoOnBitmapChanged(fmx::TPersistent * /*sender*/) {
    NotifyPool(Collection(), this);
}

void TVelmoraBitmapPoolEntry::SetDisplayName(const std::string &value) {
    FName = value;
    Changed(false);
    NotifyPool(Collection(), this);
}

void TVelmoraBitmapPoolEntry::AssignTo(fmx::TPersistent *dest) const {
    if (auto *t = dynamic_cast<TVelmoraTexturePoolEntry *>(dest)) {
        t->Name = FName;
        t->Tiling = FTiling;
        t->IsDynamic = FIsDynamic;
        t->IgnoreInArray = FIgnoreInArray;
        t->ShaderKind = FShaderKind;
        // The adapted format is passed on, since the texture entry stores what it is given and
        // does not adapt it.
        t->SetPixelFormat(FTextureKind, FInternalFormat, FFormat, FDataType);
        t->Wrapping = FWrapping;
        t->MinMagFilter = FMinMagFilter;
        t->BorderColor = FBorderColor;
        // The bitmap keeps owning its texture, which it replaces as it changes: the entry takes the bitmap and
        // asks it for the texture at each use. The texture is made here all the same, so that a setting the
        // context cannot make a texture of is refused when it is made, not at the next frame.
        t->Texture = nullptr;
        // From here on both entries hold the same bitmap: later changes to its picture show in the
        // texture entry too, and it lives on when this entry is deleted.
        t->Bitmap = FBitmap;
        FBitmap->Texture();
    } else if (auto *b = dynamic_cast<TVelmoraBitmapPoolEntry *>(dest)) {
        // The fields are copied directly and not through the setters, which would tell the
        // target's pool after many of them while the target was still half assigned.
        b->FName = FName;
        b->FTiling = FTiling;
        b->FIsDynamic = FIsDynamic;
        b->FIgnoreInArray = FIgnoreInArray;
        b->FShaderKind = FShaderKind;
        b->FTextureKind = FTextureKind;
        b->FInternalFormat = FInternalFormat;
        b->FFormat = FFormat;
        b->FChosenFormat = FChosenFormat;
        b->FDataType = FDataType;
        b->FWrapping = FWrapping;
        b->FMinMagFilter = FMinMagFilter;
        b->FBorderColor = FBorderColor;
        b->FProtectFormatSettings = FProtectFormatSettings;
        // The target keeps its own bitmap object and takes over the content, so texture pool
        // entries that already share that bitmap go on sharing it.
        b->FBitmap->Assign(*FBitmap);
    } else {
        inherited::AssignTo(dest);
    }
}

void TVelmoraBitmapPoolEntry::PublishProperties(fmx::TPropertyPublisher<TVelmoraBitmapPoolEntry> &p) {
    using E = TVelmoraBitmapPoolEntry;
    p.String(
        "Name", [](const E &e) { return e.FName; }, [](E &e, const std::string &v) { e.SetDisplayName(v); });
    p.Float(
        "TilingX", [](const E &e) { return e.GetTilingPart(0); },
        [](E &e, float v) { e.SetTilingPart(0, v); });
    p.Float(
        "TilingY", [](const E &e) { return e.GetTilingPart(1); },
        [](E &e, float v) { e.SetTilingPart(1, v); });
    p.Boolean("IsDynamic", &E::IsDynamic, &E::SetIsDynamic);
    p.Boolean("IgnoreInArray", &E::IgnoreInArray, &E::SetIgnoreInArray);
    p.Enumeration("ShaderKind", ShaderKindInfo(), &E::ShaderKind, &E::SetShaderKind);
    p.Enumeration("TextureKind", TextureKindInfo(), &E::GetTextureKind, &E::SetTextureKind);
    // Published before InternalFormat, so on reading it is first adapted to the internal format
    // the entry has at that time. SetInternalFormat then works it out again from the chosen one.
    p.Enumeration("Format", PixelFormatInfo(), &E::GetFormat, &E::SetFormat);
    p.Enumeration("InternalFormat", PixelFormatInfo(), &E::GetInternalFormat, &E::SetInternalFormat);
    p.Enumeration("DataType", DataTypeInfo(), &E::GetDataType, &E::SetDataType);
    p.Enumeration("WrapS", WrapInfo(), &E::GetWrapS, &E::SetWrapS);
    p.Enumeration("WrapT", WrapInfo(), &E::GetWrapT, &E::SetWrapT);
    p.Enumeration("WrapR", WrapInfo(), &E::GetWrapR, &E::SetWrapR);
    p.Enumeration("MinFilter", FilterInfo(), &E::GetMinFilter, &E::SetMinFilter);
    p.Enumeration("MagFilter", FilterInfo(), &E::GetMagFilter, &E::SetMagFilter);
    // Published as 64 bits because an opaque colour does not fit a signed 32-bit number: $FF000000
    // is 4278190080, above the limit of 2147483647.
    p.Int64(
        "BorderColor", [](const E &e) { return static_cast<int64_t>(e.GetBorderColor()); },
        [](E &e, int64_t v) { e.SetBorderColor(static_cast<fmx::TAlphaColor>(v)); });
    p.Boolean("ProtectFormatSettings", &E::ProtectFormatSettings, &E::SetProtectFormatSettings);
}

void TVelmoraBitmapPoolEntry::DefineProperties(fmx::TFiler &filer) {
    inherited::DefineProperties(filer);
    filer.DefineBinaryProperty(
        "Bitmap",
        [this](sys::TStream &data) {
            // The block is read into a bitmap of its own and assigned only when it is complete.
            // FBitmap stays the same object, so those who share it see the new picture.
            const std::unique_ptr<fmx::TBitmap> read = ReadPixelBlock(data, "Invalid bitmap data");
            FBitmap->Assign(*read);
        },
        [this](sys::TStream &data) { WritePixelBlock(*FBitmap, data); }, HasPixelBlock(*FBitmap));
}

// As with the texture pool, the entry class given here is what the casts in Items and Add rely on.
TVelmoraBitmapPool::TVelmoraBitmapPool(fmx::TPersistent *owner)
    : TOwnedCollection(owner, TVelmoraBitmapPoolEntry::StaticClass()) {}

void TVelmoraBitmapPool::Notify(fmx::TCollectionItem *item, fmx::TCollectionNotification action) {
    // The base class handles the event first; OnRemove is an addition for entries that leave, and
    // other actions go no further than this call.
    TOwnedCollection::Notify(item, action);
    // Every entry leaves from its own destructor before its bitmap goes, so each is handed on whole.
    if (action == fmx::cnExtracting && OnRemove)
        if (auto *entry = dynamic_cast<TVelmoraBitmapPoolEntry *>(item))
            OnRemove(entry);
}

void TVelmoraBitmapPool::PublishProperties(fmx::TPropertyPublisher<TVelmoraBitmapPool> &p) {
    p.Boolean(
        "DeclareAsArray", [](const TVelmoraBitmapPool &b) { return b.DeclareAsArray; },
        [](TVelmoraBitmapPool &b, bool v) { b.DeclareAsArray = v; });
}

} // namespace velmora
