// The reflection, refraction and environment passes without GL: their defaults, the mirror camera, the
// clip planes, the cube faces and the one-shot switch, and their settings in form streams.
#include "lib/rendering/Velmora.Controller.Passes.Environment.h"
#include "lib/rendering/Velmora.Controller.Passes.Reflection.h"
#include "lib/rendering/Velmora.Controller.Passes.Refraction.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace velmora {
namespace {

// Builds the three surface passes without an owner and checks what they compute on the processor
// alone. The plane, mirror and cube face calculations are called directly with plain values, so no
// camera or context has to exist. The environment pass is driven further: its begin and end hooks
// are called by hand in iteration order, and the enabled flag they change carries over from step
// to step. The last test sends each pass through form text and back, which needs the classes
// registered while it reads. Points that come from floating-point calculation are compared here
// within 1e-4 per axis.
void ExpectPoint(const fmx::TPoint3D &actual, const fmx::TPoint3D &expected, const char *what) {
    EXPECT_NEAR(actual.X, expected.X, 1e-4f) << what;
    EXPECT_NEAR(actual.Y, expected.Y, 1e-4f) << what;
    EXPECT_NEAR(actual.Z, expected.Z, 1e-4f) << what;
}

TEST(RefractionPassTest, ClipsAtItsSurfaceAndMapsOnlyClipToTextureSpace) {
    TVelmoraRenderPassRefraction pass(nullptr, "refraction");
    EXPECT_EQ(pass.Type(), TRenderPassType::Pre);
    EXPECT_EQ(pass.Method(), TRenderPassMethod::RenderListToFBO);
    EXPECT_EQ(pass.GetShader(), nullptr) << "objects keep their own materials";
    EXPECT_TRUE(pass.ClippingEnabled());
    EXPECT_EQ(pass.MaterialPassClass(), TVelmoraPassClass::Refraction);
    EXPECT_EQ(pass.OutputDepthTexture(), nullptr) << "no renderer yet";
    // Each expected plane is the normal followed by CutOff minus the dot product of normal and
    // position. In the third row that product is 2 * 2 = 4, so the last component is 0.5 - 4 =
    // -3.5; a normalised normal would give 0.5 - 2 = -1.5 instead.
    const struct {
        fmx::TPoint3D Position, Normal;
        float CutOff;
        TPlaneF Plane;
    } cases[] = {
        {{0, 0, 0}, {0, 1, 0}, 0, {0, 1, 0, 0}},
        {{0, 0, 0}, {0, 1, 0}, 2, {0, 1, 0, 2}},
        // The normal is used as given, not normalised.
        {{1, 2, 3}, {0, 2, 0}, 0.5f, {0, 2, 0, -3.5f}},
        {{1, -1, 4}, {1, 1, 1}, 0, {1, 1, 1, -4}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SurfacePlane(c.Position, c.Normal, c.CutOff), c.Plane) << c.Position.X << " " << c.CutOff;
    // A plain pass would hand this translation back, with the bias multiplied on when asked.
    // Setting it here shows that the refraction pass ignores both the stored matrix and the flag.
    pass.SetTextureMatrix(fmx::TMatrix3D::CreateTranslation({1, 2, 3}));
    EXPECT_EQ(pass.GetTextureMatrix(nullptr, false), C_BIAS_MATRIX);
    EXPECT_EQ(pass.GetTextureMatrix(nullptr, true), C_BIAS_MATRIX);
}

// A camera at (0, -5, -10) looking at the origin sees the front side of the default mirror (the plane
// y = 0 facing negative y): mirrored to (0, 5, -10), looking at the origin, with an angle of view that
// covers the mirror at the distance sqrt(125).
TEST(ReflectionPassTest, MirrorsACameraThatLooksAtTheMirrorsFrontSide) {
    TVelmoraRenderPassReflection pass(nullptr, "mirror");
    EXPECT_EQ(pass.MirrorNormal(), fmx::TPoint3D(0, -1, 0));
    EXPECT_EQ(pass.MirrorSize(), 10.0f);
    EXPECT_EQ(pass.AngleOfView(), 45.0f);
    EXPECT_EQ(pass.GetShader(), nullptr);
    EXPECT_EQ(pass.MaterialPassClass(), TVelmoraPassClass::Reflection);
    // The pass brings a camera of its own, separate from the one given to SetCamera. Not being
    // stored keeps it out of the form text.
    ASSERT_NE(pass.PassCamera(), nullptr);
    EXPECT_FALSE(pass.PassCamera()->Stored());

    TVelmoraRenderPassReflection::TMirror mirror;
    // The arguments are camera position, line of sight, mirror position, mirror normal and mirror
    // size. The camera is in front because (0, -5, -10) times the normal (0, -1, 0) gives +5, and
    // one full step along the line of sight lands on the origin. Half the size over the distance
    // is 5 / 11.18, which makes the expected angle about 48.19 degrees.
    ASSERT_TRUE(TVelmoraRenderPassReflection::CalcMirrorMatrix({0, -5, -10}, {0, 5, 10}, {0, 0, 0}, {0, -1, 0},
                                                               10, mirror));
    ExpectPoint(mirror.Position, {0, 5, -10}, "mirrored camera");
    const fmx::TMatrix3D expected = fmx::TMatrix3D::CreateLookAtRH({0, 5, -10}, {0, 0, 0}, {0, 1, 0});
    // Walks the sixteen elements as one float array starting at m11, so it relies on the matrix
    // keeping them contiguous and in the same order on both sides.
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR((&mirror.View.m11)[i], (&expected.m11)[i], 1e-5f) << i;
    // In degrees, as the context takes an angle of view.
    EXPECT_NEAR(mirror.AngleOfView, 2 * std::atan(10.0 / 2 / std::sqrt(125.0)) * 180 / M_PI, 1e-4);

    // A line of sight that misses the plane aims at the mirror's position instead.
    ASSERT_TRUE(TVelmoraRenderPassReflection::CalcMirrorMatrix({0, -5, -10}, {0, -1, 0}, {0, 0, 0}, {0, -1, 0},
                                                               10, mirror));
    // The line of sight (0, -1, 0) leads from y = -5 away from the plane y = 0, so there is no
    // point ahead to aim at. With the mirror's position at the origin the result equals that of
    // the first case.
    ExpectPoint(mirror.Position, {0, 5, -10}, "mirrored about the mirror's position");

    // From the back side there is nothing to mirror.
    mirror.Position = {7, 7, 7};
    // Here the camera's offset times the normal is -5, and the negative sign marks the back side.
    EXPECT_FALSE(TVelmoraRenderPassReflection::CalcMirrorMatrix({0, 5, -10}, {0, -5, 10}, {0, 0, 0},
                                                                {0, -1, 0}, 10, mirror));
    // The result is only meaningful when the call returns true; after false it still holds what
    // the caller put there, here the marker 7, 7, 7.
    EXPECT_EQ(mirror.Position, fmx::TPoint3D(7, 7, 7)) << "a failed computation leaves the result alone";
}

TEST(ReflectionPassTest, ForgetsACameraThatGoes) {
    fmx::TComponent root(nullptr);
    TVelmoraRenderPassReflection pass(nullptr, "mirror");
    auto *camera = new fmx::TCamera(&root);
    // The camera belongs to root, not to the pass, so it can be deleted while the pass still
    // refers to it. The pass has to drop its pointer then, or Camera() would return a dangling
    // one.
    pass.SetCamera(camera);
    EXPECT_EQ(pass.Camera(), camera);
    delete camera;
    EXPECT_EQ(pass.Camera(), nullptr);
}

// Only to reach the iteration hooks without a context; everything else is the real pass.
struct TEnvironmentHooks : TVelmoraRenderPassEnvironment {
    using TVelmoraRenderPassEnvironment::DoOnBeginRenderPassSetup;
    using TVelmoraRenderPassEnvironment::DoOnEndRenderPassSetup;
    using TVelmoraRenderPassEnvironment::TVelmoraRenderPassEnvironment;
};

TEST(EnvironmentPassTest, RoundsTheMapSizeUpToAPowerOfTwoAndRefusesNone) {
    TVelmoraRenderPassEnvironment pass(nullptr, "environment");
    EXPECT_EQ(pass.GetMapSize(), 128);
    // One iteration for each face of the cube.
    EXPECT_EQ(pass.Iterations(), 6);
    EXPECT_TRUE(pass.OverwriteViewportSize());
    EXPECT_EQ(pass.Camera()->AngleOfView(), 90.0f);
    EXPECT_FALSE(pass.Camera()->Stored());
    EXPECT_EQ(pass.GetOutputTexture(), nullptr) << "no cube map before the renderer asks for one";
    EXPECT_EQ(pass.MaterialPassClass(), TVelmoraPassClass::Environment);
    // Exact powers of two stay as they are, including 1; others go up to the next one, as 100 to
    // 128. The last row leaves 1024, which the refused sizes below must not change.
    for (auto [asked, size] : {std::pair{100, 128}, {256, 256}, {3, 4}, {1, 1}, {1000, 1024}}) {
        pass.SetMapSize(asked);
        EXPECT_EQ(pass.GetMapSize(), size) << asked;
        EXPECT_EQ(pass.ViewportSize(), fmx::TPoint(size, size)) << asked;
    }
    // The largest value here would have to round up to 2^31, which a signed 32-bit int cannot
    // hold; 1 << 30 is the last power of two that fits.
    for (int bad : {0, -1, -128, (1 << 30) + 1}) {
        EXPECT_THROW(pass.SetMapSize(bad), sys::EArgumentOutOfRangeException) << bad;
        EXPECT_EQ(pass.GetMapSize(), 1024) << "the size stays";
    }
    // The size read is the pass size, also when set through the base.
    pass.SetViewportSize({64, 64});
    // 64 was never passed to SetMapSize, so the map size cannot be a separate copy that might
    // drift from the viewport size.
    EXPECT_EQ(pass.GetMapSize(), 64);
    // A face is a 90-degree square perspective while the cube camera keeps its angle of view.
    EXPECT_EQ(pass.GetProjectionMatrix(nullptr),
              fmx::TMatrix3D::CreatePerspectiveFovRH(90.0f * 0.017453292519943295f, 1, 1, 1000));
}

TEST(EnvironmentPassTest, DrawsTheFacesInTheirOrderAndOnceUnlessDynamic) {
    using F = TVelmoraCubeMapFace;
    // X and Y are the turns in degrees that point the camera at a face. Four faces need only a
    // turn about Y, and the two vertical ones only a turn about X.
    const struct {
        F Face;
        float X, Y;
    } order[6] = {{F::NegativeZ, 0, 180}, {F::PositiveZ, 0, 0},  {F::NegativeX, 0, -90},
                  {F::PositiveX, 0, 90},  {F::NegativeY, 90, 0}, {F::PositiveY, -90, 0}};
    for (int i = 0; i < 6; ++i) {
        // Starts from zero for every face, so an angle left unset cannot pass by keeping the
        // previous face's value.
        TVelmoraRenderPassEnvironment::TFaceTurn turn{};
        ASSERT_TRUE(TVelmoraRenderPassEnvironment::FaceOfIteration(i, turn));
        EXPECT_EQ(turn.Face, order[i].Face) << i;
        EXPECT_EQ(turn.X, order[i].X) << i;
        EXPECT_EQ(turn.Y, order[i].Y) << i;
    }
    TVelmoraRenderPassEnvironment::TFaceTurn turn{};
    // Six iterations are numbered 0 to 5; the indices just outside on both ends are refused
    // through the return value.
    EXPECT_FALSE(TVelmoraRenderPassEnvironment::FaceOfIteration(6, turn));
    EXPECT_FALSE(TVelmoraRenderPassEnvironment::FaceOfIteration(-1, turn));

    TEnvironmentHooks pass(nullptr, "environment");
    EXPECT_TRUE(pass.GetEnabled());
    // Ending any of the first five faces must leave the pass enabled, or the rest of the cube
    // would not be drawn.
    for (int i = 0; i < 5; ++i) {
        pass.DoOnBeginRenderPassSetup(i, nullptr);
        pass.DoOnEndRenderPassSetup(i, nullptr);
        EXPECT_TRUE(pass.GetEnabled()) << i;
    }
    // The end hook alone decides this, and by the index it is given, so no begin call is needed
    // before it.
    pass.DoOnEndRenderPassSetup(5, nullptr);
    EXPECT_FALSE(pass.GetEnabled()) << "a one-shot pass is done after the sixth face";
    pass.SetIsDynamic(true);
    EXPECT_FALSE(pass.GetEnabled()) << "switching to dynamic does not arm it";
    pass.SetPosition({1, 2, 3});
    EXPECT_TRUE(pass.GetEnabled()) << "a new position arms it";
    EXPECT_EQ(pass.GetPosition(), fmx::TPoint3D(1, 2, 3));
    pass.DoOnEndRenderPassSetup(5, nullptr);
    EXPECT_TRUE(pass.GetEnabled()) << "a dynamic pass stays armed";
    pass.SetIsDynamic(false);
    // Disarms the pass again, now that it is one-shot, so that the enabled state checked below
    // comes from InvalidateEnvironment and not from the earlier SetPosition.
    pass.DoOnEndRenderPassSetup(5, nullptr);
    pass.InvalidateEnvironment();
    EXPECT_TRUE(pass.GetEnabled());
}

// The passes' points travel as custom properties in the en-US number form; the published points are never
// written themselves. Read back into a new pass, every setting comes back; a malformed point keeps the
// value the pass had.
TEST(SurfacePassStreamingTest, PointsTravelAsCustomPropertiesAndReadBack) {
    // The reader creates a component from the class name in the text, so the classes must be
    // registered before the first read.
    fmx::RegisterClasses({&TVelmoraRenderPassReflection::StaticClass(),
                          &TVelmoraRenderPassRefraction::StaticClass(),
                          &TVelmoraRenderPassEnvironment::StaticClass()});
    // Undoes the registration in a destructor because a failing ASSERT returns from the test
    // early. Declared first, it runs last, after the components below are gone.
    struct TUnregister {
        ~TUnregister() {
            fmx::UnRegisterClasses({&TVelmoraRenderPassReflection::StaticClass(),
                                    &TVelmoraRenderPassRefraction::StaticClass(),
                                    &TVelmoraRenderPassEnvironment::StaticClass()});
        }
    } unregister;
    fmx::TComponent owner(nullptr);

    TVelmoraRenderPassReflection mirror(nullptr, "mirror");
    mirror.SetName("Mirror");
    // The opposite of the default normal, so reading it back cannot succeed by accident, and a
    // value that was not taken over is recognisable further down.
    mirror.SetMirrorNormal({0, 1, 0});
    mirror.SetMirrorPosition({1.5f, -2, 0.25f});
    mirror.SetMirrorSize(4);
    const std::string mirrorText = fmx::WriteComponentToText(mirror);
    EXPECT_NE(mirrorText.find("  MirrorSize = 4\n"), std::string::npos) << mirrorText;
    EXPECT_NE(mirrorText.find("  MirrorPositionPoint = '(1.5,-2,0.25)'\n"), std::string::npos) << mirrorText;
    EXPECT_NE(mirrorText.find("  MirrorNormalVector = '(0,1,0)'\n"), std::string::npos) << mirrorText;
    // The space before the equals sign matters: without it the search would also hit
    // MirrorNormalVector.
    EXPECT_EQ(mirrorText.find("MirrorNormal ="), std::string::npos) << "never stored as itself";
    // The component also gets an owner. The pointer is declared after that owner and therefore
    // deletes the component first.
    std::unique_ptr<fmx::TComponent> back(fmx::ReadComponentFromText(mirrorText, &owner));
    auto *readMirror = dynamic_cast<TVelmoraRenderPassReflection *>(back.get());
    ASSERT_NE(readMirror, nullptr);
    EXPECT_EQ(readMirror->Id(), "mirror");
    EXPECT_EQ(readMirror->MirrorNormal(), fmx::TPoint3D(0, 1, 0));
    EXPECT_EQ(readMirror->MirrorPosition(), fmx::TPoint3D(1.5f, -2, 0.25f));
    EXPECT_EQ(readMirror->MirrorSize(), 4.0f);
    back.reset();

    TVelmoraRenderPassRefraction surface(nullptr, "surface");
    surface.SetName("Surface");
    surface.SetSurfaceNormal({0, 0, -1});
    surface.SetSurfacePosition({0, 3, 0});
    surface.SetSurfaceCutOff(0.5f);
    // Clipping is on by default, so only a value really read from the text can turn it off in the
    // copy.
    surface.SetClippingEnabled(false);
    const std::string surfaceText = fmx::WriteComponentToText(surface);
    EXPECT_NE(surfaceText.find("  SurfacePositionPoint = '(0,3,0)'\n"), std::string::npos) << surfaceText;
    EXPECT_NE(surfaceText.find("  SurfaceNormalVector = '(0,0,-1)'\n"), std::string::npos) << surfaceText;
    back.reset(fmx::ReadComponentFromText(surfaceText, &owner));
    auto *readSurface = dynamic_cast<TVelmoraRenderPassRefraction *>(back.get());
    ASSERT_NE(readSurface, nullptr);
    EXPECT_EQ(readSurface->SurfaceNormal(), fmx::TPoint3D(0, 0, -1));
    EXPECT_EQ(readSurface->SurfacePosition(), fmx::TPoint3D(0, 3, 0));
    EXPECT_EQ(readSurface->SurfaceCutOff(), 0.5f);
    EXPECT_FALSE(readSurface->ClippingEnabled());
    back.reset();

    TVelmoraRenderPassEnvironment environment(nullptr, "environment");
    environment.SetName("Environment");
    environment.SetPosition({-4, 0, 12.5f});
    // A new pass is one-shot, so this too differs from the default.
    environment.SetIsDynamic(true);
    const std::string environmentText = fmx::WriteComponentToText(environment);
    EXPECT_NE(environmentText.find("  PositionPoint = '(-4,0,12.5)'\n"), std::string::npos) << environmentText;
    EXPECT_NE(environmentText.find("  IsDynamic = True\n"), std::string::npos) << environmentText;
    back.reset(fmx::ReadComponentFromText(environmentText, &owner));
    auto *readEnvironment = dynamic_cast<TVelmoraRenderPassEnvironment *>(back.get());
    ASSERT_NE(readEnvironment, nullptr);
    EXPECT_EQ(readEnvironment->GetPosition(), fmx::TPoint3D(-4, 0, 12.5f));
    EXPECT_TRUE(readEnvironment->GetIsDynamic());
    back.reset();

    // Malformed points: the whole point stays as it was.
    for (const char *bad : {"'(1,x,3)'", "'(1,2)'", "'nothing'", "'(1e99,0,0)'"}) {
        std::string text = mirrorText;
        // Finds the normal and not the position, whose text is '(1.5,-2,0.25)'. The 9 replaced
        // characters are the point with its brackets and both quotes.
        const size_t at = text.find("'(0,1,0)'");
        ASSERT_NE(at, std::string::npos);
        text.replace(at, 9, bad);
        back.reset(fmx::ReadComponentFromText(text, &owner));
        auto *read = dynamic_cast<TVelmoraRenderPassReflection *>(back.get());
        ASSERT_NE(read, nullptr);
        // This is the default of a new pass. For '(1,x,3)' the valid 1 must not be kept either,
        // and 1e99 is a well-formed number but beyond the range of a float.
        EXPECT_EQ(read->MirrorNormal(), fmx::TPoint3D(0, -1, 0)) << bad;
        // A malformed normal does not stop the reading: the position in the same text still
        // arrives.
        EXPECT_EQ(read->MirrorPosition(), fmx::TPoint3D(1.5f, -2, 0.25f)) << bad;
        // Each text names its component Mirror. Passing a new object to reset would read it before
        // the old one is deleted, so emptying the pointer here keeps two of them from standing
        // under the same owner.
        back.reset();
    }
}

} // namespace
} // namespace velmora
