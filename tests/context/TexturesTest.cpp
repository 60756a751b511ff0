// Textures and texture bitmaps: set-up rules without GL, then 2D, 3D and cube-map uploads read back from
// real GL.
#include "TestContext.h"

#include "lib/context/Velmora.Context.Texturing.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/GLErrors.h"

#include <array>
#include <cstring>
#include <vector>

namespace velmora::test {
namespace {

// Sets up texture bitmaps on the CPU, then uploads them and compares the result byte by byte. The
// first two tests touch just the bitmap objects, while the ContextTest ones need the fixture's
// current context. There the path is always the same: fill a bitmap, ask it for its texture
// through VelmoraTexture(), then hand that GL name to ReadTexture. ReadTexture reads mipmap level
// 0 and puts the earlier texture binding back, but leaves the pack alignment at 1.
std::vector<uint8_t> ReadTexture(GLenum target, GLenum binding, GLuint name, GLenum image, int bytes,
                                 GLenum format = GL_BGRA, GLenum type = GL_UNSIGNED_BYTE) {
    GLint saved = 0;
    // The binding query has to belong to the target, as GL_TEXTURE_BINDING_3D does to
    // GL_TEXTURE_3D; otherwise a name of another kind is put back at the end.
    glGetIntegerv(binding, &saved);
    glBindTexture(target, name);
    std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
    // At GL's default alignment of 4 each row is padded to a multiple of four bytes. The 2-texel
    // rows of the one-byte volume below would take 4 bytes instead of 2 and run past its 12-byte
    // vector.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    // GL is not told how long the vector is, so the caller's byte count must cover the whole
    // image: width x height x depth x bytes per texel.
    glGetTexImage(image, 0, format, type, pixels.data());
    glBindTexture(target, static_cast<GLuint>(saved));
    return pixels;
}

TEST(TextureBitmap, DefaultsSetupAndBufferSizing) {
    TVelmoraTextureBitmap b;
    EXPECT_EQ(b.Kind(), TVelmoraTextureKind::Texture2D);
    EXPECT_EQ(b.Components(), TPixelFormatEx::RGBA8);
    EXPECT_EQ(b.Format(), TPixelFormatEx::BGRA);
    EXPECT_EQ(b.DataType(), TVelmoraTextureDataType::dtUnsignedByte);
    EXPECT_EQ(b.MinFilter, fmx::TTextureFilter::Linear);
    EXPECT_EQ(b.WrapS, TVelmoraTextureWrap::ClampToEdge);
    TVelmoraTexture t;
    // The wrap defaults differ: a texture made on its own repeats, while a texture bitmap clamps
    // to the edge.
    EXPECT_EQ(t.WrapT, TVelmoraTextureWrap::Repeated);
    EXPECT_EQ(t.TextureUnit, -1);

    try {
        // SetFormat takes transfer formats such as RGBA; a sized storage format such as RGBA8
        // belongs in SetComponents. The refusal must leave the earlier format in place.
        b.SetFormat(TPixelFormatEx::RGBA8);
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "invalid texture format");
    }
    EXPECT_EQ(b.Format(), TPixelFormatEx::BGRA);
    b.SetFormat(TPixelFormatEx::RGBA);
    EXPECT_EQ(b.PixelFormat(), fmx::TPixelFormat::RGBA);

    b.SetSize(16, 16);
    // Set-up blocks nest. The first EndSetup closes just the inner one, so there is still no
    // buffer; the second closes the outer one and makes it.
    b.BeginSetup();
    b.BeginSetup();
    b.SetDataType(TVelmoraTextureDataType::dtFloat);
    b.EndSetup();
    EXPECT_EQ(b.BufferSize(), 0);
    b.EndSetup();
    // 16 x 16 texels of four RGBA components, 4 bytes per float: 256 x 16 = 4096.
    EXPECT_EQ(b.BufferSize(), 4096);
    const auto buffer = b.Buffer();
    b.EndSetup(); // nothing open: no effect
    b.SetDataType(TVelmoraTextureDataType::dtUnsignedByte);
    // Unsigned bytes need just 16 x 16 x 4 = 1024 bytes, yet the 4096-byte buffer is kept.
    b.ValidateBuffer(); // the default size: the old buffer stays
    EXPECT_EQ(b.Buffer(), buffer);
    EXPECT_EQ(b.BufferSize(), 4096);
    // The setter takes the unknown value 40 without throwing. The error comes when ValidateBuffer
    // needs the size of the type, and the old buffer survives it.
    b.SetDataType(static_cast<TVelmoraTextureDataType>(40));
    try {
        b.ValidateBuffer();
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "failed to retrieve datatype size - unknown datatype");
    }
    EXPECT_EQ(b.BufferSize(), 4096);
}

TEST(TextureBitmap, AssignKeepsProtectedFormats) {
    TVelmoraTextureBitmap source(4, 4), target;
    source.SetKind(TVelmoraTextureKind::Texture3D);
    source.SetComponents(TPixelFormatEx::R32F);
    source.SetFormat(TPixelFormatEx::R);
    source.WrapS = TVelmoraTextureWrap::MirroredRepeat;
    source.MagFilter = fmx::TTextureFilter::Nearest;
    source.Style = static_cast<uint8_t>(fmx::TTextureStyle::RenderTarget);
    // The flag must be set before Assign. It holds back components and format, while kind, wrap,
    // filter, style and size are still copied.
    target.ProtectFormatSettings = true;
    // The cast hands the source over as its base class, so Assign has to recognise a texture
    // bitmap behind it to copy the kind and the wraps.
    target.Assign(static_cast<fmx::TBitmap &>(source));
    EXPECT_EQ(target.Kind(), TVelmoraTextureKind::Texture3D);
    EXPECT_EQ(target.Components(), TPixelFormatEx::RGBA8);
    EXPECT_EQ(target.Format(), TPixelFormatEx::BGRA);
    EXPECT_EQ(target.WrapS, TVelmoraTextureWrap::MirroredRepeat);
    EXPECT_EQ(target.MagFilter, fmx::TTextureFilter::Nearest);
    EXPECT_EQ(target.Style, source.Style);
    EXPECT_EQ(target.Width(), 4);
    TVelmoraTextureBitmap open;
    open.Assign(static_cast<fmx::TBitmap &>(source));
    EXPECT_EQ(open.Components(), TPixelFormatEx::R32F);
    EXPECT_EQ(open.Format(), TPixelFormatEx::R);
}

TEST_F(ContextTest, TwoDimensionalTextureFromABitmapReadsBack) {
    TVelmoraTextureBitmap bitmap(4, 2);
    // Opposite corners with different channel values, so swapped rows, columns or colour channels
    // would break the byte comparison.
    bitmap.SetPixel(0, 0, 0xFF102030);
    bitmap.SetPixel(3, 1, 0x80405060);
    TVelmoraTexture &texture = bitmap.VelmoraTexture();
    ASSERT_NE(texture.Handle(), 0u);
    const auto pixels = ReadTexture(GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D,
                                    static_cast<GLuint>(texture.Handle()), GL_TEXTURE_2D, 4 * 2 * 4);
    EXPECT_EQ(std::memcmp(pixels.data(), bitmap.Bits().data(), pixels.size()), 0);
    GLint minFilter = 0;
    // ReadTexture has put the earlier binding back, and glGetTexParameteriv asks about the bound
    // texture, so it is bound again here.
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture.Handle()));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    EXPECT_EQ(minFilter, GL_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);

    // A MipMaps texture minifies through its mipmaps; finalising clears the handle.
    TVelmoraTexture mip;
    mip.SetSize(8, 8);
    mip.SetPixelFormat(fmx::TPixelFormat::BGRA);
    mip.SetStyle(static_cast<uint8_t>(fmx::TTextureStyle::MipMaps));
    // A negative unit other than the default -1 must not stop Initialize from making the texture.
    mip.TextureUnit = -5;
    mip.Initialize();
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(mip.Handle()));
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    EXPECT_EQ(minFilter, GL_LINEAR_MIPMAP_LINEAR);
    glBindTexture(GL_TEXTURE_2D, 0);
    mip.Finalize();
    EXPECT_EQ(mip.Handle(), 0u);
    // GL keeps an error flag until it is read, so this check also covers earlier calls whose
    // errors nobody has fetched yet.
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ContextTest, FloatBufferAnd3DTexturesUpload) {
    // A float texture uploads from the bitmap's own buffer.
    TVelmoraTextureBitmap bitmap(2, 2);
    bitmap.BeginSetup();
    bitmap.SetComponents(TPixelFormatEx::RGBA32F);
    bitmap.SetFormat(TPixelFormatEx::RGBA);
    bitmap.SetDataType(TVelmoraTextureDataType::dtFloat);
    bitmap.EndSetup();
    // 2 x 2 texels x 4 components x 4 bytes = 64. The update and the read-back below rely on this
    // size, so a mismatch ends the test.
    ASSERT_EQ(bitmap.BufferSize(), 2 * 2 * 4 * 4);
    // The values run from 0 to 7.5. Half steps are exact in a float, so memcmp is valid, and those
    // above 1 would be clamped by a normalised format.
    std::vector<float> values(16);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = static_cast<float>(i) * 0.5f;
    bitmap.UpdateBuffer(values.data(), static_cast<int64_t>(values.size() * sizeof(float)));
    TVelmoraTexture &texture = bitmap.VelmoraTexture();
    const auto pixels =
        ReadTexture(GL_TEXTURE_2D, GL_TEXTURE_BINDING_2D, static_cast<GLuint>(texture.Handle()),
                    GL_TEXTURE_2D, 64, GL_RGBA, GL_FLOAT);
    EXPECT_EQ(std::memcmp(pixels.data(), values.data(), 64), 0);

    // The texture shares the bitmap's buffer: releasing the bitmap's buffer never leaves it dangling.
    const auto shared = texture.Buffer;
    ASSERT_TRUE(shared);
    bitmap.DoFreeBuffer();
    EXPECT_FALSE(texture.Buffer);
    EXPECT_EQ(texture.BufferSize, 0);

    // A 3D texture: the whole volume, then one slice at its z offset.
    TVelmoraTextureBitmap volume;
    volume.BeginSetup();
    volume.SetKind(TVelmoraTextureKind::Texture3D);
    volume.SetComponents(TPixelFormatEx::R8);
    volume.SetFormat(TPixelFormatEx::R);
    volume.EndSetup();
    volume.Set3DSize(2, 2, 3);
    std::vector<uint8_t> voxels(12);
    // One byte per voxel, 2 x 2 x 3 = 12 in all, with the values 0, 10, up to 110.
    for (size_t i = 0; i < voxels.size(); ++i)
        voxels[i] = static_cast<uint8_t>(10 * i);
    volume.UpdateBuffer(voxels.data(), 12);
    const std::vector<uint8_t> slice = {200, 201, 202, 203};
    // Slices count from 0 and take 2 x 2 = 4 bytes here, so slice 2 replaces voxels 8 to 11.
    volume.Update3DSlice(2, slice.data(), 4);
    TVelmoraTexture &v = volume.VelmoraTexture();
    EXPECT_EQ(v.Depth, 3);
    auto read = ReadTexture(GL_TEXTURE_3D, GL_TEXTURE_BINDING_3D, static_cast<GLuint>(v.Handle()),
                            GL_TEXTURE_3D, 12, GL_RED, GL_UNSIGNED_BYTE);
    EXPECT_EQ(read[0], 0);
    // Voxel 7 is the last of slice 1 and keeps 7 x 10 = 70, which shows that the update began
    // exactly at voxel 8.
    EXPECT_EQ(read[7], 70);
    EXPECT_EQ(read[8], 200);
    EXPECT_EQ(read[11], 203);
}

TEST_F(ContextTest, CubeMapFacesUploadOneByOne) {
    fmx::LogCapture log;
    TVelmoraCubeMapTextureBitmap cube(4, 4);
    for (int f = 0; f < 6; ++f) {
        ASSERT_NE(cube.Face(static_cast<TVelmoraCubeMapFace>(f)), nullptr);
        EXPECT_EQ(cube.Face(static_cast<TVelmoraCubeMapFace>(f))->Pixel(1, 1), 0xFF000000u);
    }
    // Six different colours, so a face uploaded to the wrong side is noticed.
    const std::array<fmx::TAlphaColor, 6> colours = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                                     0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    for (int f = 0; f < 6; ++f) {
        fmx::TTextureBitmap face(4, 4);
        face.Clear(colours[static_cast<size_t>(f)]);
        cube.UpdateCubeMapFace(static_cast<TVelmoraCubeMapFace>(f), face);
    }
    const auto name = static_cast<GLuint>(cube.VelmoraTexture().Handle());
    for (int f = 0; f < 6; ++f) {
        // GL numbers the six face targets in a row from POSITIVE_X, so adding f picks the face.
        // The binding goes through the cube map itself, the image through the face.
        const auto pixels = ReadTexture(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_BINDING_CUBE_MAP, name,
                                        GL_TEXTURE_CUBE_MAP_POSITIVE_X + static_cast<GLenum>(f), 64);
        fmx::TAlphaColor c;
        // Byte 20 is texel 5, at x = 1, y = 1 of a 4-wide image. Its B, G, R, A bytes read as one
        // little-endian integer give the 0xAARRGGBB colour.
        std::memcpy(&c, &pixels[20], 4);
        EXPECT_EQ(c, colours[static_cast<size_t>(f)]) << "face " << f;
    }

    // A bigger face resizes the cube map first (its faces are made again at the new size).
    fmx::TTextureBitmap big(8, 8);
    big.Clear(0xFF808080);
    cube.UpdateCubeMapFace(TVelmoraCubeMapFace::NegativeZ, big);
    EXPECT_EQ(cube.Width(), 8);
    EXPECT_EQ(cube.Face(TVelmoraCubeMapFace::PositiveX)->Width(), 8);

    // Faces must be square powers of two; nothing changes otherwise.
    for (auto size : {std::array<int, 2>{16, 8}, std::array<int, 2>{12, 12}}) {
        fmx::TTextureBitmap bad(size[0], size[1]);
        try {
            cube.UpdateCubeMapFace(TVelmoraCubeMapFace::PositiveY, bad);
            FAIL();
        } catch (const sys::Exception &e) {
            EXPECT_NE(std::string(e.what()).find("Invalid cube map face texture size!"), std::string::npos);
        }
        EXPECT_EQ(cube.Width(), 8);
    }

    // A face set directly of another size: the upload resizes the cube map without freeing the face it
    // uploads.
    auto odd = std::make_unique<TVelmoraTextureBitmap>(16, 16);
    odd->Clear(0xFF123456);
    // Ownership of the face moves into the cube map, so odd must not be used afterwards. The cube
    // map grows from 8 to 16 to match it.
    cube.SetCubeMapFace(TVelmoraCubeMapFace::NegativeZ, std::move(odd));
    EXPECT_EQ(cube.Width(), 16);
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace velmora::test
