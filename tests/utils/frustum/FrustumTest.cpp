// The view frustum: parameters read back from a projection, outward planes, and the point, sphere, cube and
// box tests against boxes inside, outside and straddling each plane.
#include "lib/utils/Velmora.Context.Frustum.h"

#include "lib/utils/Velmora.Utils.Math.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace velmora;
using fmx::TBoundingBox;
using fmx::TMatrix3D;
using fmx::TPoint3D;

namespace {

constexpr float Pi = std::numbers::pi_v<float>;

// A perspective projection with depth in [-1, 1], row vectors, looking down -Z.
TMatrix3D GLPerspective(float fovDeg, float aspect, float n, float f) {
    const float y = 1.0f / std::tan(fovDeg * Pi / 360.0f);
    TMatrix3D m;
    m.m11 = y / aspect;
    m.m22 = y;
    m.m33 = -(f + n) / (f - n);
    m.m34 = -1.0f;
    m.m43 = -2.0f * f * n / (f - n);
    m.m44 = 0.0f;
    return m;
}

// A camera at (0, 0, 10) looking at the origin: FOV 60, ratio 2, near 1, far 20.
TVelmoraFrustum CameraFrustum() {
    const TMatrix3D view = TMatrix3D::CreateLookAtRH({0, 0, 10}, {0, 0, 0}, {0, 1, 0});
    return TVelmoraFrustum::Create(GLPerspective(60, 2, 1, 20), view, {0, 0, 10});
}

TBoundingBox Cube(TPoint3D c, float half) {
    return {c - TPoint3D(half, half, half), c + TPoint3D(half, half, half)};
}

} // namespace

TEST(Frustum, ParametersFromAProjection) {
    const TVelmoraFrustum f = CameraFrustum();
    EXPECT_NEAR(f.FOV(), 60.0f, 1e-3f);
    EXPECT_NEAR(f.AspectRatio(), 2.0f, 1e-5f);
    EXPECT_NEAR(f.NearDistance(), 1.0f, 1e-4f);
    EXPECT_NEAR(f.FarDistance(), 20.0f, 1e-2f);
    EXPECT_NEAR(f.CameraDirection().Z, -1.0f, 1e-6f);

    TVelmoraFrustum g;
    g.Calculate(GLPerspective(45, 1, 0.1f, 100), TMatrix3D::CreateLookAtRH({1, 2, 3}, {0, 0, 0}, {0, 1, 0}));
    EXPECT_NEAR(g.NearDistance(), 0.1f, 1e-5f);
    EXPECT_NEAR(g.FarDistance(), 100.0f, 0.05f);
    EXPECT_NEAR(g.CameraPos().X, 1.0f, 1e-5f);
    EXPECT_NEAR(g.CameraPos().Z, 3.0f, 1e-5f);

    // FOV 90 and ratio 1: the half extents equal the distances.
    const TVelmoraFrustum h = TVelmoraFrustum::Create(90, 1, 2, 50, {}, {0, 0, -1}, {0, 1, 0}, {-1, 0, 0});
    EXPECT_NEAR(h.FNearH, 2.0f, 1e-5f);
    EXPECT_NEAR(h.FNearW, 2.0f, 1e-5f);
    EXPECT_NEAR(h.FFarH, 50.0f, 1e-4f);
    EXPECT_NEAR(h.FFarW, 50.0f, 1e-4f);
    // Its bounding box spans the far rectangle across and reaches from the near to the far plane.
    const TBoundingBox box = h.ToBoundingBox();
    EXPECT_NEAR(box.Left, -50.0f, 1e-4f);
    EXPECT_NEAR(box.Right, 50.0f, 1e-4f);
    EXPECT_NEAR(box.Top, -50.0f, 1e-4f);
    EXPECT_NEAR(box.Bottom, 50.0f, 1e-4f);
    EXPECT_NEAR(box.Near, -50.0f, 1e-4f);
    EXPECT_NEAR(box.Far, -2.0f, 1e-4f);
}

TEST(Frustum, PlanesFaceOutward) {
    const TVelmoraFrustum f = CameraFrustum();
    const TPoint3D inside(0, 0, 0);
    for (int p = VELMORA_FRUSTUM_TOP; p <= VELMORA_FRUSTUM_FAR; ++p) {
        EXPECT_LT(TVelmoraFrustum::Distance(f.Planes()[p], inside), 0.0f) << "plane " << p;
        const TPoint3D n = TVelmoraFrustum::ConvertToPoint3D(f.Planes()[p], false);
        EXPECT_NEAR(n.Length(), 1.0f, 1e-5f);
    }
    // Each corner lies on the three planes that meet there.
    EXPECT_NEAR(
        TVelmoraFrustum::Distance(f.Planes()[VELMORA_FRUSTUM_NEAR], f.Corners()[VELMORA_FRUSTUM_CORNER_NBL]),
        0.0f, 1e-4f);
    EXPECT_NEAR(
        TVelmoraFrustum::Distance(f.Planes()[VELMORA_FRUSTUM_FAR], f.Corners()[VELMORA_FRUSTUM_CORNER_FTR]),
        0.0f, 1e-3f);
    EXPECT_NEAR(
        TVelmoraFrustum::Distance(f.Planes()[VELMORA_FRUSTUM_TOP], f.Corners()[VELMORA_FRUSTUM_CORNER_FTL]),
        0.0f, 1e-3f);
}

// The frame comes from the view matrix's columns: up is the camera's own up axis whatever the tilt or roll.
// Read from the matrix's second row instead, a tilted camera's frustum was rolled, and a camera whose right
// axis is vertical got six zero planes that let every point in.
TEST(Frustum, FrameOfATiltedOrRolledCamera) {
    struct Case {
        const char *name;
        TPoint3D target, up;
    } cases[] = {{"level", {0, 0, -10}, {0, 1, 0}},
                 {"tilted", {10, 10, 0}, {0, 1, 0}},
                 {"rolled", {0, 0, -10}, {1, 1, 0}},
                 {"right axis vertical", {-10, 0, 0}, {0, 0, 1}}};
    for (const Case &c : cases) {
        const TPoint3D eye(0, 0, 0);
        const TMatrix3D view = TMatrix3D::CreateLookAtRH(eye, c.target, c.up);
        const TVelmoraFrustum f = TVelmoraFrustum::Create(GLPerspective(30, 3, 1, 50), view, eye);
        const TPoint3D dir = (c.target - eye).Normalize();
        // The camera's up: the hint with its part along the view removed.
        const TPoint3D up = (c.up - dir * c.up.DotProduct(dir)).Normalize();
        EXPECT_NEAR(f.Up().DotProduct(up), 1.0f, 1e-5f) << c.name;
        EXPECT_NEAR(f.CameraDirection().DotProduct(dir), 1.0f, 1e-5f) << c.name;
        // 10 ahead the half height is 10 tan 15 = 2.68 and the half width three times that: a point 6
        // sideways is inside, 6 up is not; behind the camera nothing is.
        const TPoint3D side = dir.CrossProduct(up);
        EXPECT_TRUE(f.IsPointInFrustum(dir * 10 + side * 6)) << c.name;
        EXPECT_FALSE(f.IsPointInFrustum(dir * 10 + up * 6)) << c.name;
        EXPECT_FALSE(f.IsPointInFrustum(dir * -10)) << c.name;
        EXPECT_FALSE(f.IsSphereInFrustum(dir * -10, 1)) << c.name;

        TVelmoraFrustum g;
        g.Calculate(GLPerspective(30, 3, 1, 50), view);
        EXPECT_NEAR(g.Up().DotProduct(up), 1.0f, 1e-5f) << c.name;
        EXPECT_FALSE(g.IsPointInFrustum(dir * 10 + up * 6)) << c.name;
    }
}

TEST(Frustum, BoxesInsideOutsideAndStraddlingEachPlane) {
    const TVelmoraFrustum f = CameraFrustum();
    EXPECT_EQ(f.FrustumAABBIntersect({-0.5f, -0.5f, -0.5f}, {0.5f, 0.5f, 0.5f}),
              TVelmoraContainmentType::Contains);
    EXPECT_TRUE(f.IsAABBInFrustum(Cube({0, 0, 0}, 0.5f)));
    // Behind the camera.
    EXPECT_EQ(f.FrustumAABBIntersect({-1, -1, 11}, {1, 1, 12}), TVelmoraContainmentType::Disjoint);
    EXPECT_FALSE(f.IsAABBInFrustum(Cube({0, 0, 11.5f}, 0.5f)));

    // For each plane: a small cube pushed from a point just inside it across to just outside it. At the
    // distance d of the cube's centre along the outward normal: d < -r inside, |d| < r straddling, d > r out.
    const float r = 0.1f;
    for (int p = VELMORA_FRUSTUM_TOP; p <= VELMORA_FRUSTUM_FAR; ++p) {
        const TFrustumPlane &plane = f.Planes()[p];
        const TPoint3D normal = TVelmoraFrustum::ConvertToPoint3D(plane, false);
        // The point of the plane nearest to a point well inside, then moved along the normal.
        const TPoint3D centreInside(0, 0, 5);
        const TPoint3D onPlane = centreInside - normal * TVelmoraFrustum::Distance(plane, centreInside);
        struct Case {
            float offset;
            TVelmoraContainmentType expected;
        } cases[] = {{-0.5f, TVelmoraContainmentType::Contains},
                     {0.0f, TVelmoraContainmentType::Intersects},
                     {0.5f, TVelmoraContainmentType::Disjoint}};
        for (const Case &c : cases) {
            const TPoint3D centre = onPlane + normal * c.offset;
            const TBoundingBox box = Cube(centre, r);
            EXPECT_EQ(f.FrustumAABBIntersect(box.TopLeftNear(), box.BottomRightFar()), c.expected)
                << "plane " << p << " offset " << c.offset;
            const bool in = c.expected != TVelmoraContainmentType::Disjoint;
            EXPECT_EQ(f.IsAABBInFrustum(box), in) << "plane " << p << " offset " << c.offset;
            EXPECT_EQ(f.IsSphereInFrustum(centre, r), in) << "plane " << p << " offset " << c.offset;
            EXPECT_EQ(f.IsCubeInFrustum(centre, r), in) << "plane " << p << " offset " << c.offset;
            if (c.offset != 0.0f) { // the centre of the straddling cube lies on the plane, up to rounding
                EXPECT_EQ(f.IsPointInFrustum(centre), c.offset < 0.0f)
                    << "plane " << p << " offset " << c.offset;
            }
        }
    }
}

TEST(Frustum, InsideTestsCountTheInnerSideOfEveryPlane) {
    const TVelmoraFrustum f = CameraFrustum();
    EXPECT_TRUE(f.IsPointInFrustum({0, 0, 0}));
    EXPECT_TRUE(f.IsSphereInFrustum({0, 0, 0}, 1));
    EXPECT_TRUE(f.IsCubeInFrustum({0, 0, 0}, 1));
    EXPECT_FALSE(f.IsPointInFrustum({0, 0, 20}));   // behind the camera
    EXPECT_FALSE(f.IsPointInFrustum({0, 0, 9.5f})); // between the camera and the near plane
    EXPECT_FALSE(f.IsPointInFrustum({0, 0, -15}));  // beyond the far plane
    EXPECT_FALSE(f.IsPointInFrustum({30, 0, 0}));   // off to the side
    // A sphere or cube reaching in from outside counts.
    EXPECT_TRUE(f.IsSphereInFrustum({0, 0, -10.5f}, 1));
    EXPECT_TRUE(f.IsCubeInFrustum({0, 0, -10.5f}, 1));
    EXPECT_FALSE(f.IsSphereInFrustum({0, 0, -12}, 1));
    EXPECT_FALSE(f.IsCubeInFrustum({0, 0, -12}, 1));
    // A zero-size box exactly on the near plane touches it.
    const TPoint3D onNear(0, 0, 9);
    EXPECT_EQ(f.FrustumAABBIntersect(onNear, onNear), TVelmoraContainmentType::Intersects);
}

TEST(Frustum, PlaneHelpers) {
    const TFrustumPlane p = TVelmoraFrustum::GetPlaneFromPoints({0, 0, 2}, {1, 0, 2}, {0, 1, 2});
    EXPECT_EQ(p, (TFrustumPlane{0, 0, 1, -2}));
    EXPECT_EQ(TVelmoraFrustum::GetPlaneFromNormalAndPoint({0, 2, 0}, {5, 3, 1}),
              (TFrustumPlane{0, 2, 0, -6}));

    TFrustumPlanes planes{};
    planes[2] = {0, 3, 4, 10};
    TVelmoraFrustum::NormalizePlane(planes, 2);
    EXPECT_EQ(planes[2], (TFrustumPlane{0, 0.6f, 0.8f, 2}));
    TVelmoraFrustum f;
    f.FPlanes[1] = {2, 0, 0, 4};
    f.Normalize(1);
    EXPECT_EQ(f.FPlanes[1], (TFrustumPlane{1, 0, 0, 2}));

    EXPECT_EQ(TVelmoraFrustum::ConvertToPoint3D({2, 4, 6, 2}, true), TPoint3D(1, 2, 3));
    EXPECT_EQ(TVelmoraFrustum::ConvertToPoint3D({2, 4, 6, 0.00005f}, true), TPoint3D(2, 4, 6));
    EXPECT_EQ(TVelmoraFrustum::ConvertToPoint3D({2, 4, 6, 2}, false), TPoint3D(2, 4, 6));
}
