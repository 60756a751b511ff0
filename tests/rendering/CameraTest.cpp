// The framework camera without GL: its own definition, planes, field-of-view alias, copying and loading.
#include "lib/rendering/Velmora.Camera.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

// Checks where a camera's values come from: its defaults, another camera through AssignFrom, or a
// definition through LoadFromDefinition. The camera refers to a definition object but keeps near
// and far planes of its own, so the two can differ. FOV and AngleOfView read and write one value.
TEST(CameraTest, NewCameraHasAStandaloneDefinitionAndItsOwnPlanes) {
    TVelmoraCamera camera(nullptr);
    ASSERT_NE(camera.Def(), nullptr);
    EXPECT_TRUE(camera.DefIsStandalone());
    EXPECT_FLOAT_EQ(camera.Def()->FOV(), 45.0f);
    EXPECT_FLOAT_EQ(camera.Def()->FarPlane(), 1000.0f);
    EXPECT_FLOAT_EQ(camera.NearPlane(), 1.0f);
    // Ten times the definition's 1000 above, which shows that the camera does not read its plane
    // through the definition.
    EXPECT_FLOAT_EQ(camera.FarPlane(), 10000.0f);
    camera.SetFOV(30);
    EXPECT_FLOAT_EQ(camera.AngleOfView(), 30.0f);
    camera.SetAngleOfView(60);
    EXPECT_FLOAT_EQ(camera.FOV(), 60.0f);
}

TEST(CameraTest, AssignFromCopiesPlanesOnlyFromAFrameworkCamera) {
    fmx::TCamera plain(nullptr);
    plain.Position().SetPoint({1, 2, 3});
    plain.SetAngleOfView(20);
    TVelmoraCamera camera(nullptr);
    camera.SetNearPlane(5);
    const bool before = camera.UpdateNeeded();
    camera.AssignFrom(&plain);
    EXPECT_FLOAT_EQ(camera.FOV(), 20.0f);
    EXPECT_NEAR(camera.AbsolutePosition().Y, 2.0f, 1e-5f);
    EXPECT_FLOAT_EQ(camera.NearPlane(), 5.0f) << "a plain camera has no planes to give";

    TVelmoraCamera other(nullptr);
    other.SetNearPlane(2);
    other.SetFarPlane(300);
    // Here the source is of the same class, so its planes replace the 5 set before.
    camera.AssignFrom(&other);
    EXPECT_FLOAT_EQ(camera.NearPlane(), 2.0f);
    EXPECT_FLOAT_EQ(camera.FarPlane(), 300.0f);
    EXPECT_TRUE(camera.UpdateNeeded());
    (void)before;
}

TEST(CameraTest, LoadFromDefinitionTakesPlanesTransformAndKeepsAName) {
    // Declared before the camera because loading keeps a pointer to the definition, not a copy, so
    // it has to outlive the camera.
    TCameraDef def;
    def.SetFOV(50);
    def.SetNearPlane(0.5f);
    def.SetFarPlane(200);
    def.SetTarget("nothing-by-that-name");
    def.SetTransform(fmx::TMatrix3D::CreateTranslation({4, 5, 6}));
    TVelmoraCamera camera(nullptr);
    camera.SetName("Kept");
    fmx::TDummy target(nullptr);
    // Set beforehand so that the unknown name has something to clear.
    camera.SetTarget(&target);
    camera.LoadFromDefinition(&def);
    EXPECT_EQ(camera.Def(), &def);
    EXPECT_EQ(camera.Name(), "Kept");
    EXPECT_EQ(camera.Target(), nullptr) << "an unknown target clears the camera's target";
    EXPECT_FLOAT_EQ(camera.FOV(), 50.0f);
    EXPECT_FLOAT_EQ(camera.NearPlane(), 0.5f);
    EXPECT_FLOAT_EQ(camera.FarPlane(), 200.0f);
    const fmx::TPoint3D p = camera.AbsolutePosition();
    EXPECT_NEAR(p.X, 4, 1e-5f);
    EXPECT_NEAR(p.Z, 6, 1e-5f);
}

} // namespace
} // namespace velmora
