// Material input records and their text forms, texture list entries sharing an image, and the texture and
// bitmap pools: entries added, found, replaced and freed, setters reaching the bitmap, and the pool's
// updates.
#include "lib/materials/Velmora.Material.Types.h"

#include "platform/fmx/core/PropertyInfo.h"
#include "platform/fmx/math/MathValues.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <vector>

using namespace velmora;

namespace {

// Counts the pool's updates and remembers their senders.
struct UpdateLog {
    std::vector<fmx::TPersistent *> senders;
    void Attach(TVelmoraBitmapPool &pool) {
        pool.OnUpdate = [this](fmx::TPersistent *sender) { senders.push_back(sender); };
    }
};

} // namespace

TEST(InputVariable, CreateAndTextForms) {
    TInputVariable v = TInputVariable::Create();
    EXPECT_TRUE(v.Enabled);
    EXPECT_EQ(v.Variable.Name, "");
    EXPECT_EQ(v.Variable.Kind, fmx::shadervariablekind::Float);
    EXPECT_EQ(v.Variable.Size, 1);
    EXPECT_EQ(v.Variable.Index, 0);
    EXPECT_EQ(v.Variable.ShaderKind, fmx::TContextShaderKind::VertexShader);
    EXPECT_EQ(v.Variable.TextureUnit, 0);
    EXPECT_EQ(v._Type, TInputVariableType::ivtDefault);
    EXPECT_TRUE(v.Value.IsEmpty());
    EXPECT_EQ(v.Value.ToString(), "(empty)");
    EXPECT_EQ(v.Reference, "");

    // Value semantics: a copy owns its own text and value.
    v.Variable.Name = "Tint";
    v.Value = sys::TValue::From(fmx::TPoint3D(1, 0.5f, 0));
    TInputVariable copy = v;
    v.Variable.Name = "Other";
    v.Value = sys::TValue::From(true);
    EXPECT_EQ(copy.Variable.Name, "Tint");
    EXPECT_EQ(copy.Value.ToString(), "1 0.5 0");
    EXPECT_EQ(v.Value.ToString(), "True");

    // A reference input keeps its dotted path as the text of its value.
    TInputVariable ref = TInputVariable::Create();
    ref._Type = TInputVariableType::ivtReference;
    ref.Value = sys::TValue::From(std::string("Cube1.Position.X"));
    EXPECT_EQ(ref.Value.ToString(), "Cube1.Position.X");
    EXPECT_EQ(static_cast<int>(TInputVariableType::ivtReference), 2);
    EXPECT_EQ(static_cast<int>(TVelmoraShadowMethod::FaketracingShadows), 2);
}

TEST(TextureListEntry, CopiesShareTheImageAndFreeingIsSafe) {
    TTextureListEntry entry;
    entry.Filename = "bricks.png";
    entry.Create("Diffuse");
    EXPECT_TRUE(entry.Enabled);
    EXPECT_EQ(entry.Key, "Diffuse");
    EXPECT_EQ(entry.Filename, "bricks.png"); // kept
    EXPECT_FALSE(entry.Image);
    entry.Free(); // without an image: nothing
    entry.Free();

    entry.Image = std::make_shared<TVelmoraTextureBitmap>(4, 4);
    TTextureListEntry copy = entry;
    EXPECT_EQ(copy.Image, entry.Image);
    // Freeing one copy leaves the other's image alive; freeing both releases it (ASan checks the rest).
    entry.Free();
    EXPECT_FALSE(entry.Image);
    ASSERT_TRUE(copy.Image);
    EXPECT_EQ(copy.Image->Width(), 4);
    copy.Free();
    copy.Free();
    EXPECT_FALSE(copy.Image);
}

TEST(TexturePool, EntriesAddedFoundReplacedAndFreed) {
    fmx::TPersistent owner;
    TVelmoraTexturePool pool(&owner);
    EXPECT_FALSE(pool.DeclareAsArray);
    EXPECT_EQ(pool.GetOwner(), &owner);
    TVelmoraTexturePoolEntry *a = pool.Add();
    EXPECT_EQ(a->Tiling, fmx::TPointF(1, 1));
    EXPECT_EQ(a->ShaderKind, fmx::TContextShaderKind::PixelShader);
    EXPECT_EQ(a->InternalFormat, TPixelFormatEx::None);
    EXPECT_EQ(a->DataType, TVelmoraTextureDataType::dtByte);
    EXPECT_EQ(a->Wrapping[2], TVelmoraTextureWrap::Clamp);
    EXPECT_EQ(a->MinMagFilter[1], fmx::TTextureFilter::Linear);
    EXPECT_EQ(a->BorderColor, fmx::TAlphaColorF(0, 0, 0, 0));

    a->SetDisplayName("Noise");
    EXPECT_EQ(a->GetDisplayName(), "Noise");
    a->SetBorderColor(0x80FF0000);
    EXPECT_EQ(a->BorderColor, fmx::TAlphaColorF(1, 0, 0, 128.0f / 255.0f));
    EXPECT_EQ(a->GetBorderColor(), 0x80FF0000u);
    a->SetPixelFormat(TVelmoraTextureKind::CubeMap, TPixelFormatEx::RGBA16F, TPixelFormatEx::RGBA,
                      TVelmoraTextureDataType::dtHalfFloat);
    a->IsDynamic = true;

    // Found by index and id; replaced by assignment; freed by deletion.
    TVelmoraTexturePoolEntry *b = pool.Add();
    EXPECT_EQ(pool.Items(1), b);
    EXPECT_EQ(pool.FindItemID(a->ID()), a);
    b->Assign(a);
    EXPECT_EQ(b->Name, "Noise");
    EXPECT_EQ(b->TextureKind, TVelmoraTextureKind::CubeMap);
    EXPECT_EQ(b->InternalFormat, TPixelFormatEx::RGBA16F);
    EXPECT_EQ(b->DataType, TVelmoraTextureDataType::dtHalfFloat);
    EXPECT_TRUE(b->IsDynamic);
    EXPECT_EQ(b->GetBorderColor(), 0x80FF0000u);
    pool.Delete(0);
    EXPECT_EQ(pool.Count(), 1);
    EXPECT_EQ(pool.Items(0), b);

    // Into anything else: the cannot-assign error.
    fmx::TPersistent other;
    EXPECT_THROW(other.Assign(b), sys::EConvertError);

    // Published: Tiling, IsDynamic, IgnoreInArray, ShaderKind.
    const auto *tiling = TVelmoraTexturePoolEntry::StaticClass().FindProperty("Tiling");
    ASSERT_TRUE(tiling);
    EXPECT_EQ(tiling->GetText(b), "(1,1)");
    tiling->SetText(b, "(2,0.5)");
    EXPECT_EQ(b->Tiling, fmx::TPointF(2, 0.5f));
    EXPECT_THROW(tiling->SetText(b, "2 0.5"), sys::EConvertError);
    EXPECT_EQ(TVelmoraTexturePoolEntry::StaticClass().FindProperty("ShaderKind")->GetText(b), "PixelShader");
}

TEST(BitmapPool, NewEntryAndItsBitmap) {
    fmx::TPersistent owner;
    TVelmoraBitmapPool pool(&owner);
    UpdateLog log;
    log.Attach(pool);
    TVelmoraBitmapPoolEntry *e = pool.Add();
    ASSERT_EQ(log.senders.size(), 1u);
    EXPECT_EQ(log.senders[0], e);

    TPixelFormatEx internalFormat, format;
    TVelmoraTextureDataType dataType;
    e->GetPixelFormat(internalFormat, format, dataType);
    EXPECT_EQ(internalFormat, TPixelFormatEx::RGBA8);
    EXPECT_EQ(format, TPixelFormatEx::BGRA);
    EXPECT_EQ(dataType, TVelmoraTextureDataType::dtUnsignedByte);
    ASSERT_TRUE(e->Bitmap());
    EXPECT_EQ(e->Bitmap()->Components(), TPixelFormatEx::RGBA8);
    EXPECT_EQ(e->Bitmap()->Format(), TPixelFormatEx::BGRA);
    EXPECT_EQ(e->Bitmap()->SettingUp(), 0);
    // The entry says Clamp while its bitmap keeps its own ClampToEdge until the wrap is set.
    EXPECT_EQ(e->GetWrapS(), TVelmoraTextureWrap::Clamp);
    EXPECT_EQ(e->Bitmap()->WrapS, TVelmoraTextureWrap::ClampToEdge);
    e->SetWrapS(TVelmoraTextureWrap::Clamp);
    EXPECT_EQ(e->Bitmap()->WrapS, TVelmoraTextureWrap::Clamp);
    EXPECT_EQ(log.senders.size(), 2u);
}

TEST(BitmapPool, SettersReachTheBitmapAndTellThePool) {
    fmx::TPersistent owner;
    TVelmoraBitmapPool pool(&owner);
    TVelmoraBitmapPoolEntry *e = pool.Add();
    UpdateLog log;
    log.Attach(pool);

    e->SetInternalFormat(TPixelFormatEx::RGB8); // Format follows: BGRA becomes BGR
    EXPECT_EQ(e->GetFormat(), TPixelFormatEx::BGR);
    EXPECT_EQ(e->Bitmap()->Components(), TPixelFormatEx::RGB8);
    EXPECT_EQ(e->Bitmap()->Format(), TPixelFormatEx::BGR);
    e->SetBorderColor(0x80FF0000);
    EXPECT_EQ(e->BorderColorF(), fmx::TAlphaColorF(1, 0, 0, 128.0f / 255.0f));
    EXPECT_EQ(e->Bitmap()->BorderColor, e->BorderColorF());
    e->SetMinFilter(fmx::TTextureFilter::Nearest);
    EXPECT_EQ(e->Bitmap()->MinFilter, fmx::TTextureFilter::Nearest);
    e->SetTilingPart(1, 3);
    EXPECT_EQ(e->Tiling(), fmx::TPointF(1, 3));
    e->SetDataType(TVelmoraTextureDataType::dtFloat);
    EXPECT_EQ(e->Bitmap()->DataType(), TVelmoraTextureDataType::dtFloat);
    // At least one update per setter (a new pixel format also reaches the pool through the bitmap's own
    // change event), each from the entry.
    EXPECT_GE(log.senders.size(), 5u);
    for (fmx::TPersistent *s : log.senders)
        EXPECT_EQ(s, e);
    // Flags do not reach the bitmap and do not tell the pool.
    size_t count = log.senders.size();
    e->SetIsDynamic(true);
    e->SetShaderKind(fmx::TContextShaderKind::VertexShader);
    EXPECT_EQ(log.senders.size(), count);

    // Wrapping: R reaches the bitmap only for a 3D texture; no update either way.
    e->SetTextureWrapping(TVelmoraTextureWrap::Repeated);
    EXPECT_EQ(e->GetWrapR(), TVelmoraTextureWrap::Repeated);
    EXPECT_EQ(e->Bitmap()->WrapT, TVelmoraTextureWrap::Repeated);
    EXPECT_EQ(e->Bitmap()->WrapR, TVelmoraTextureWrap::ClampToEdge);
    EXPECT_EQ(log.senders.size(), count);
    e->SetTextureKind(TVelmoraTextureKind::Texture3D);
    EXPECT_GT(log.senders.size(), count);
    count = log.senders.size();
    e->SetTextureWrapping(TVelmoraTextureWrap::MirroredRepeat);
    EXPECT_EQ(e->Bitmap()->WrapR, TVelmoraTextureWrap::MirroredRepeat);
    e->SetExtendedProperties(TVelmoraTextureWrap::ClampToBorder, TVelmoraTextureWrap::Clamp,
                             TVelmoraTextureWrap::Repeated, fmx::TTextureFilter::Linear,
                             fmx::TTextureFilter::Nearest, 0xFF00FF00);
    EXPECT_EQ(e->Bitmap()->WrapR, TVelmoraTextureWrap::Repeated);
    EXPECT_EQ(e->Bitmap()->MagFilter, fmx::TTextureFilter::Nearest);
    EXPECT_EQ(e->Bitmap()->BorderColor, fmx::TAlphaColorF(0, 1, 0, 1));
    EXPECT_EQ(log.senders.size(), count);

    // A format the bitmap refuses: the error passes, the bracket closes, the entry keeps the format it had.
    const TPixelFormatEx before = e->GetFormat();
    EXPECT_THROW(e->SetFormat(TPixelFormatEx::RGBA8UI), sys::Exception);
    EXPECT_EQ(e->GetFormat(), before);
    EXPECT_EQ(e->Bitmap()->Format(), before);
    EXPECT_EQ(e->Bitmap()->SettingUp(), 0);
    EXPECT_EQ(log.senders.size(), count);
}

// A BGR or BGRA format beside an internal format of the RGB family takes that internal format's own base
// format, whichever of the two is set first: a form stream sets the format first, so an entry read back
// holds the format it was written with. Other pairs stay as chosen.
TEST(BitmapPool, TheFormatFollowsTheInternalFormatInEitherOrder) {
    using F = TPixelFormatEx;
    const struct {
        F internal, format, expected;
    } cases[] = {
        {F::RGBA8, F::BGR, F::BGRA},   {F::RGB8, F::BGRA, F::BGR}, {F::RGBA16F, F::BGRA, F::RGBA},
        {F::RGBA32F, F::BGR, F::RGBA}, {F::RGB8, F::BGR, F::BGR},  {F::RGB8, F::RGB, F::RGB},
        {F::R32F, F::R, F::R},         {F::L, F::BGR, F::BGR},     {F::RGBA8, F::RGBA, F::RGBA},
    };
    const fmx::TMetaClass &meta = TVelmoraBitmapPoolEntry::StaticClass();
    for (const auto &c : cases) {
        for (const bool formatFirst : {true, false}) {
            SCOPED_TRACE(TPixelFormatExHelper::ToString(c.internal) + " " +
                         TPixelFormatExHelper::ToString(c.format) +
                         (formatFirst ? ", format first" : ", internal format first"));
            fmx::TPersistent owner;
            TVelmoraBitmapPool pool(&owner);
            TVelmoraBitmapPoolEntry *set = pool.Add(), *read = pool.Add();
            if (formatFirst) {
                set->SetFormat(c.format);
                set->SetInternalFormat(c.internal);
            } else {
                set->SetInternalFormat(c.internal);
                set->SetFormat(c.format);
            }
            EXPECT_EQ(set->GetFormat(), c.expected);
            EXPECT_EQ(set->Bitmap()->Format(), c.expected);
            // What a reader does with the entry's published values, in their published order.
            for (const char *name : {"Format", "InternalFormat"})
                meta.FindProperty(name)->SetText(read, meta.FindProperty(name)->GetText(set));
            EXPECT_EQ(read->GetFormat(), c.expected);
            EXPECT_EQ(read->GetInternalFormat(), c.internal);
        }
    }
}

TEST(BitmapPool, SetPixelFormatSkipsWhatIsAlreadySet) {
    fmx::TPersistent owner;
    TVelmoraBitmapPool pool(&owner);
    TVelmoraBitmapPoolEntry *e = pool.Add();
    UpdateLog log;
    log.Attach(pool);
    // An empty bitmap: always applied.
    e->SetPixelFormat(TVelmoraTextureKind::Texture3D, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                      TVelmoraTextureDataType::dtUnsignedByte, true);
    EXPECT_EQ(e->GetTextureKind(), TVelmoraTextureKind::Texture3D);
    EXPECT_TRUE(e->Bitmap()->ProtectFormatSettings);
    EXPECT_EQ(log.senders.size(), 1u);
    // With a size and the same formats: nothing, even for another kind.
    e->Bitmap()->SetSize(4, 4);
    const size_t before = log.senders.size();
    e->SetPixelFormat(TVelmoraTextureKind::Texture2D, TPixelFormatEx::RGBA8, TPixelFormatEx::BGRA,
                      TVelmoraTextureDataType::dtUnsignedByte, false);
    EXPECT_EQ(e->GetTextureKind(), TVelmoraTextureKind::Texture3D);
    EXPECT_EQ(log.senders.size(), before);
    e->SetPixelFormat(TVelmoraTextureKind::Texture2D, TPixelFormatEx::R32F, TPixelFormatEx::R,
                      TVelmoraTextureDataType::dtFloat, false);
    EXPECT_EQ(e->Bitmap()->Components(), TPixelFormatEx::R32F);
    EXPECT_EQ(e->Bitmap()->Kind(), TVelmoraTextureKind::Texture2D);
}

TEST(BitmapPool, EntriesReplacedFreedAndPublished) {
    fmx::TPersistent owner;
    TVelmoraBitmapPool pool(&owner);
    TVelmoraBitmapPoolEntry *a = pool.Add();
    a->SetDisplayName("Height");
    a->SetInternalFormat(TPixelFormatEx::RGB8);
    a->SetProtectFormatSettings(true);
    a->Bitmap()->SetSize(2, 3);
    TVelmoraBitmapPoolEntry *b = pool.Add();
    b->Assign(a);
    EXPECT_EQ(b->Name(), "Height");
    EXPECT_EQ(b->GetFormat(), TPixelFormatEx::BGR);
    EXPECT_TRUE(b->ProtectFormatSettings());
    EXPECT_EQ(b->Bitmap()->Height(), 3);
    EXPECT_NE(b->Bitmap(), a->Bitmap());

    TVelmoraTexturePool textures(&owner);
    TVelmoraTexturePoolEntry *t = textures.Add();
    t->Assign(a);
    EXPECT_EQ(t->Name, "Height");
    EXPECT_EQ(t->InternalFormat, TPixelFormatEx::RGB8);
    // The entry shares the bitmap and asks it for its texture at each use.
    EXPECT_EQ(t->Bitmap.get(), a->Bitmap());
    EXPECT_EQ(t->CurrentTexture(), a->Bitmap()->Texture());

    // The pool frees its entries and their bitmaps (ASan checks); deleting one tells nobody late.
    UpdateLog log;
    log.Attach(pool);
    pool.Delete(0);
    EXPECT_EQ(pool.Count(), 1);
    EXPECT_EQ(pool.Items(0), b);
    EXPECT_TRUE(log.senders.empty());

    // Published, in order, every one written to the form stream.
    std::vector<std::string> names;
    for (const auto *info : TVelmoraBitmapPoolEntry::StaticClass().Properties())
        names.push_back(info->Name());
    EXPECT_EQ(names, (std::vector<std::string>{"Name", "TilingX", "TilingY", "IsDynamic", "IgnoreInArray",
                                               "ShaderKind", "TextureKind", "Format", "InternalFormat",
                                               "DataType", "WrapS", "WrapT", "WrapR", "MinFilter",
                                               "MagFilter", "BorderColor", "ProtectFormatSettings"}));
    const fmx::TMetaClass &meta = TVelmoraBitmapPoolEntry::StaticClass();
    EXPECT_EQ(meta.FindProperty("InternalFormat")->GetText(b), "RGB8");
    meta.FindProperty("WrapT")->SetText(b, "Repeated");
    EXPECT_EQ(b->Bitmap()->WrapT, TVelmoraTextureWrap::Repeated);
    meta.FindProperty("Name")->SetText(b, "Renamed");
    EXPECT_EQ(b->GetDisplayName(), "Renamed");
    EXPECT_EQ(TVelmoraBitmapPool::StaticClass().FindProperty("DeclareAsArray")->GetText(&pool), "False");
}
