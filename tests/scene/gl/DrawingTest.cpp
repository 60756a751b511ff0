// The mesh control drawing the primitives from their static GPU buffers into an offscreen texture context
// with a one-colour material, and the sky box drawing its six cube-map faces; checked by reading pixels back.
#include "SceneDrawingTest.h"

#include "lib/scene/Velmora.Cube.h"
#include "lib/scene/Velmora.Cylinder.h"
#include "lib/scene/Velmora.SkyBox.h"
#include "lib/scene/Velmora.Sphere.h"

#include <filesystem>
#include <functional>
#include <numbers>
#include <string>

#include <unistd.h>

namespace velmora::test {
namespace {

// Runs the same checks on three primitives through a list of makers. Each control is created,
// drawn at two widths and freed before the next one is made.
TEST_F(SceneDrawingTest, EachPrimitiveDrawsFromItsStaticBuffer) {
    // No camera and no projection: the unit-space geometry, scaled by the control's size, lands in clip
    // space.
    const std::function<TVelmoraMesh *()> makers[] = {
        [this] { return new TVelmoraCube(&FOwner); },
        [this] { return new TVelmoraSphere(&FOwner); },
        [this] { return new TVelmoraCylinder(&FOwner); },
    };
    for (const auto &make : makers) {
        TVelmoraMesh *mesh = make();
        // All primitives share the checks below, so a failure needs the class name to tell them
        // apart.
        SCOPED_TRACE(mesh->ClassType().ClassName());
        mesh->SetMaterialSource(FColour);
        // Clip space runs from -1 to 1. A size of 1.2 reaches from -0.6 to 0.6, which covers the
        // middle and leaves a margin for the clear pixels.
        mesh->SetWidth(1.2f);
        mesh->SetHeight(1.2f);
        mesh->SetDepth(1.2f);
        const auto frame = Render(*mesh);
        EXPECT_EQ(frame->Pixel(kSize / 2, kSize / 2), 0xFFFF0000u) << "the middle is covered";
        EXPECT_EQ(frame->Pixel(1, 1), kClear) << "the corners are not";
        EXPECT_EQ(frame->Pixel(kSize - 2, kSize / 2), kClear);
        // The size scales the geometry: a small one leaves the edge of the middle row free.
        mesh->SetWidth(0.5f);
        const auto narrow = Render(*mesh);
        EXPECT_EQ(narrow->Pixel(kSize / 2, kSize / 2), 0xFFFF0000u);
        EXPECT_EQ(narrow->Pixel(kSize / 2 + 12, kSize / 2), kClear);
        mesh->Free();
    }
}

TEST_F(SceneDrawingTest, MeshWithoutContextOrDefinitionDrawsNothing) {
    auto *mesh = new TVelmoraMesh(&FOwner);
    // The material is set on purpose: the missing definition is then what keeps the frame empty.
    mesh->SetMaterialSource(FColour);
    const auto frame = Render(*mesh);
    EXPECT_EQ(frame->Pixel(kSize / 2, kSize / 2), kClear);
    auto *cube = new TVelmoraCube(&FOwner);
    // Called directly and not through Render, because the cube must have no context. It does have
    // geometry, so this is a different way out than the one above.
    EXPECT_NO_THROW(cube->RenderInternal()) << "no context: nothing to draw on";
}

TEST_F(SceneDrawingTest, PlatformSphereWithColourMaterial) {
    auto *sphere = new fmx::TSphere(&FOwner);
    auto *green = new fmx::TColorMaterialSource(&FOwner);
    green->SetColor(0xFF00FF00);
    sphere->SetMaterialSource(green);
    sphere->SetWidth(1.5f);
    sphere->SetHeight(1.5f);
    sphere->SetDepth(1.5f);
    const auto frame = Render(*sphere);
    EXPECT_EQ(frame->Pixel(kSize / 2, kSize / 2), 0xFF00FF00u);
    EXPECT_EQ(frame->Pixel(1, 1), kClear) << "a disc, not a square";
    // The sphere outlives its material source here. It has to drop the reference when the source
    // goes, or the next render would use a freed object.
    green->Free();
    const auto without = Render(*sphere);
    EXPECT_EQ(without->Pixel(kSize / 2, kSize / 2), kClear) << "a freed material source is let go";
}

// ---- sky box ---------------------------------------------------------------------------------------------

TEST_F(SceneDrawingTest, SkyBoxRejectsFacesThatAreNoSquarePowerOfTwo) {
    auto *sky = new TVelmoraSkyBox(&FOwner);
    EXPECT_EQ(sky->GetSize(), fmx::TPoint3D(100, 100, 100));
    // The negative y scale turns the box upside down, which decides the faces expected when
    // looking up and down in SkyBoxShowsEachFaceInItsDirection.
    EXPECT_EQ(sky->Scale().Point(), fmx::TPoint3D(1, -1, 1));
    // The camera stands inside the box and sees the inner sides of its faces, so neither side may
    // be culled.
    EXPECT_TRUE(sky->TwoSide());
    EXPECT_TRUE(sky->Opaque());
    EXPECT_FALSE(sky->HitTest());
    EXPECT_FALSE(sky->FrustumCullingCheck());
    EXPECT_TRUE(sky->GetAllowFog());
    for (int i = 0; i < 6; ++i)
        EXPECT_TRUE(sky->GetTexture(static_cast<TVelmoraCubeMapFace>(i))->IsEmpty());

    struct TCase {
        int Width, Height;
        bool Accepted;
    };
    // Each rejected size fails for its own reason: 256x128 has two powers of two but is not
    // square, 300 and 384 (256 + 128) are even and square but no powers of two, and 0 has to be
    // excluded separately. 1 is accepted as 2^0.
    for (const TCase &c :
         {TCase{1, 1, true}, TCase{256, 256, true}, TCase{2048, 2048, true}, TCase{256, 128, false},
          TCase{300, 300, false}, TCase{384, 384, false}, TCase{0, 0, false}}) {
        fmx::TBitmap bitmap(c.Width, c.Height);
        // The pointer is fetched before SetTexture and read after it, so an accepted image must
        // arrive in the bitmap the sky box already holds.
        fmx::TBitmap *face = sky->GetTexture(TVelmoraCubeMapFace::PositiveY);
        // The accepted sizes come first, so for the rejected ones this is 2048, the width of the
        // last accepted image.
        const int before = face->Width();
        if (c.Accepted) {
            sky->SetTexture(TVelmoraCubeMapFace::PositiveY, bitmap);
            EXPECT_EQ(face->Width(), c.Width);
            // A new face only marks the cube map as out of date; building it is left to a later
            // render.
            EXPECT_TRUE(sky->CubeMapStale());
        } else {
            try {
                sky->SetTexture(TVelmoraCubeMapFace::PositiveY, bitmap);
                // Unlike FAIL, this does not leave the test, so the remaining sizes are still
                // tried.
                ADD_FAILURE() << c.Width << "x" << c.Height << " accepted";
            } catch (const sys::Exception &e) {
                EXPECT_STREQ(e.what(), "Invalid skybox texture size! Skybox texture needs to be even and "
                                       "dimension must be a power of 2 (2^x).");
            }
            EXPECT_EQ(face->Width(), before) << "the face keeps its image";
        }
    }
}

TEST_F(SceneDrawingTest, SkyBoxFacesOfUnequalSizesRaiseOnRender) {
    auto *sky = new TVelmoraSkyBox(&FOwner);
    // Both sizes are valid for a single face, so SetTexture takes them. Only the comparison of all
    // faces on render can find the mismatch.
    fmx::TBitmap big(8, 8), small(4, 4);
    // Stops at 5 and leaves the last face, NegativeZ, empty.
    for (int i = 0; i < 5; ++i)
        sky->SetTexture(static_cast<TVelmoraCubeMapFace>(i), big);
    EXPECT_NO_THROW(Render(*sky)) << "an empty face is left out of the size check";
    sky->SetTexture(TVelmoraCubeMapFace::NegativeZ, small);
    try {
        Render(*sky);
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(),
                     "All cubemap textures must have equal dimensions! (width 8 <> 4 or height 8 <> 4)");
    }
    // The flag is cleared even though the build failed, so the error is not raised again on every
    // frame. Setting a face marks the map as stale again.
    EXPECT_FALSE(sky->CubeMapStale()) << "the same faces are not tried again";
}

TEST_F(SceneDrawingTest, SkyBoxLoadsItsFacesFromAFolderInAFixedOrder) {
    namespace fs = std::filesystem;
    // The process id keeps test runs at the same time out of each other's folder.
    const fs::path dir = fs::temp_directory_path() / ("velmora_cubemap_" + std::to_string(getpid()));
    fs::create_directories(dir);
    // The rows stand in the order in which the faces are loaded, not in the order of the enum. The
    // second half of the test depends on it.
    const struct {
        const char *word;
        TVelmoraCubeMapFace face;
        fmx::TAlphaColor colour;
    } files[] = {
        {"negz", TVelmoraCubeMapFace::NegativeZ, 0xFFFF0000},
        {"posz", TVelmoraCubeMapFace::PositiveZ, 0xFF00FF00},
        {"posy", TVelmoraCubeMapFace::PositiveY, 0xFF0000FF},
        {"negy", TVelmoraCubeMapFace::NegativeY, 0xFFFFFF00},
        {"negx", TVelmoraCubeMapFace::NegativeX, 0xFF00FFFF},
        {"posx", TVelmoraCubeMapFace::PositiveX, 0xFFFF00FF},
    };
    for (const auto &file : files) {
        // Four by four satisfies the size rule, and with a single colour any pixel shows which
        // file a face came from.
        fmx::TBitmap face(4, 4);
        face.Clear(file.colour);
        face.SaveToFile((dir / (std::string(file.word) + ".bmp")).string());
    }
    // The separator at the end belongs to the path passed in, just as the extension brings its own
    // dot.
    const std::string path = dir.string() + "/";

    auto *sky = new TVelmoraSkyBox(&FOwner);
    sky->LoadCubeMapFacesFromPath(path, ".bmp");
    for (const auto &file : files)
        EXPECT_EQ(sky->GetTexture(file.face)->Pixel(1, 1), file.colour) << file.word;

    // The first missing file ends the sequence: the faces before it are set, the ones after stay empty.
    fs::remove(dir / "negy.bmp");
    auto *partial = new TVelmoraSkyBox(&FOwner);
    EXPECT_THROW(partial->LoadCubeMapFacesFromPath(path, ".bmp"), sys::EFOpenError);
    for (const auto &file : files) {
        // The fourth file is the missing one, so exactly the three rows before it count as loaded.
        // The two after it exist on disk but must not be read.
        const bool loaded = file.face == TVelmoraCubeMapFace::NegativeZ ||
                            file.face == TVelmoraCubeMapFace::PositiveZ ||
                            file.face == TVelmoraCubeMapFace::PositiveY;
        EXPECT_EQ(partial->GetTexture(file.face)->IsEmpty(), !loaded) << file.word;
    }
    // Failed EXPECT checks do not end the test, so the folder is removed after a wrong colour too.
    fs::remove_all(dir);
}

TEST_F(SceneDrawingTest, SkyBoxFogModeValues) {
    using M = TVelmoraSkyBoxMaterial;
    EXPECT_EQ(M::FogModeValue(true, true, TVelmoraFogMode::fmExp), 5);
    // With the first argument false the value is 0, although a fog mode is given.
    EXPECT_EQ(M::FogModeValue(false, true, TVelmoraFogMode::fmExp), 0);
    EXPECT_EQ(M::FogModeValue(true, false, TVelmoraFogMode::fmLinear), 2);
    // The spacing and the CR LF line end are part of what is compared, so reformatting the shader
    // text breaks this check.
    EXPECT_NE(M::PixelShaderText(true).find("#define GLI_FOG_ENABLED        1\r\n"), std::string::npos);
    // Both pairs write the same targets; the one without fog carries no fog code.
    for (const bool fog : {true, false})
        EXPECT_NE(M::PixelShaderText(fog).find("layout (location = 2) out vec4 o_Position;"), std::string::npos);
    // Searches for the bare word, so even an unused name or a comment containing it would fail.
    EXPECT_EQ(M::PixelShaderText(false).find("Fog"), std::string::npos);
    EXPECT_EQ(M::VertexShaderText(false).find("EyeVertPos"), std::string::npos);
}

TEST_F(SceneDrawingTest, SkyBoxShowsEachFaceInItsDirection) {
    auto *sky = new TVelmoraSkyBox(&FOwner);
    // One colour per face, in face order +X, -X, +Y, -Y, +Z, -Z.
    const fmx::TAlphaColor colours[6] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF,
                                         0xFFFFFF00, 0xFF00FFFF, 0xFFFF00FF};
    for (int i = 0; i < 6; ++i) {
        fmx::TBitmap face(4, 4);
        face.Clear(colours[i]);
        // The loop number is cast to the face, so the colours must stand in the order of the enum.
        sky->SetTexture(static_cast<TVelmoraCubeMapFace>(i), face);
    }
    // A 60 degree view with depths from 1 to 1000. The box is 100 wide, so from its centre the
    // faces are 50 away and the corners about 87, well within that range.
    GL->SetProjectionMatrixDirect(
        fmx::TMatrix3D::CreatePerspectiveFovRH(std::numbers::pi_v<float> / 3, 1.0f, 1.0f, 1000.0f));
    // The up vector must not be parallel to the direction, or the camera matrix is undefined. The
    // two views along y therefore use z as up.
    struct TView {
        fmx::TPoint3D Direction, Up;
        TVelmoraCubeMapFace Face;
    };
    // The sky box is mirrored in Y (scale (1, -1, 1)): looking up sees the face of -Y.
    const TView views[] = {
        {{1, 0, 0}, {0, 1, 0}, TVelmoraCubeMapFace::PositiveX},
        {{-1, 0, 0}, {0, 1, 0}, TVelmoraCubeMapFace::NegativeX},
        {{0, 1, 0}, {0, 0, 1}, TVelmoraCubeMapFace::NegativeY},
        {{0, -1, 0}, {0, 0, 1}, TVelmoraCubeMapFace::PositiveY},
        {{0, 0, 1}, {0, 1, 0}, TVelmoraCubeMapFace::PositiveZ},
        {{0, 0, -1}, {0, 1, 0}, TVelmoraCubeMapFace::NegativeZ},
    };
    for (const TView &view : views) {
        // The camera stays at the origin, the centre of the box, and only turns, so the middle
        // pixel always lies on the face straight ahead.
        GL->SetCameraMatrix(fmx::TMatrix3D::CreateLookAtDirRH({0, 0, 0}, view.Direction, view.Up));
        const auto frame = Render(*sky);
        // The face doubles as an index into the colours: looking along (0,1,0) expects NegativeY,
        // index 3, which is 0xFFFFFF00.
        EXPECT_EQ(frame->Pixel(kSize / 2, kSize / 2), colours[static_cast<int>(view.Face)])
            << "looking along " << view.Direction.X << "," << view.Direction.Y << "," << view.Direction.Z;
    }
}

} // namespace
} // namespace velmora::test
