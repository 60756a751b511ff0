// The view frustum of a camera.
#include "lib/utils/Velmora.Context.Frustum.h"

#include "lib/utils/Velmora.Utils.Math.h"

#include <cmath>
#include <numbers>

namespace velmora {

// The caller's camera position takes the place of the one read from the view matrix.
TVelmoraFrustum TVelmoraFrustum::Create(const fmx::TMatrix3D &projMatrix, const fmx::TMatrix3D &viewMatrix,
                                        const fmx::TPoint3D &cameraPos) {
    fmx::TPoint3D position, direction, up, right;
    CameraVectorsFromViewMatrix(viewMatrix, position, direction, up, right);
    return Create(projMatrix, cameraPos, direction, up, right);
}

TVelmoraFrustum TVelmoraFrustum::Create(float fov, float ratio, float nearDist, float farDist,
                                        const fmx::TPoint3D &cameraPos, const fmx::TPoint3D &cameraDir,
                                        const fmx::TPoint3D &up, const fmx::TPoint3D &right) {
    TVelmoraFrustum f;
    f.Calculate(fov, ratio, nearDist, farDist, cameraPos, cameraDir, up, right);
    return f;
}

TVelmoraFrustum TVelmoraFrustum::Create(const fmx::TMatrix3D &projMatrix, const fmx::TPoint3D &cameraPos,
                                        const fmx::TPoint3D &cameraDir, const fmx::TPoint3D &up,
                                        const fmx::TPoint3D &right) {
    TVelmoraFrustum f;
    f.Calculate(projMatrix, cameraPos, cameraDir, up, right);
    return f;
}

void TVelmoraFrustum::Calculate(float fov, float ratio, float nearDist, float farDist,
                                const fmx::TPoint3D &cameraPos, const fmx::TPoint3D &cameraDir,
                                const fmx::TPoint3D &up, const fmx::TPoint3D &right) {
    FFOV = fov, FRatio = ratio, FNearD = nearDist, FFarD = farDist;
    FPos = cameraPos, FDir = cameraDir, FUp = up, FRight = right;

    // A field of view of 90 degrees gives t = 1, so with ratio 2 the half extents are 1 by 2 at
    // distance 1 and 100 by 200 at distance 100.
    const float t = std::tan(fov * 0.008726646259971648f); // half the angle, in radians
    FNearH = nearDist * t;
    FNearW = FNearH * ratio;
    FFarH = farDist * t;
    FFarW = FFarH * ratio;

    // The near distance must be above 0 and the far one beyond it. At near 0 the four near corners
    // fall on the camera, and the side planes built from them have no normal.
    const fmx::TPoint3D nc = cameraPos + cameraDir * nearDist;
    const fmx::TPoint3D fc = cameraPos + cameraDir * farDist;
    auto &c = FCorners;
    c[VELMORA_FRUSTUM_CORNER_NTL] = nc + up * FNearH - right * FNearW;
    c[VELMORA_FRUSTUM_CORNER_NTR] = nc + up * FNearH + right * FNearW;
    c[VELMORA_FRUSTUM_CORNER_NBL] = nc - up * FNearH - right * FNearW;
    c[VELMORA_FRUSTUM_CORNER_NBR] = nc - up * FNearH + right * FNearW;
    c[VELMORA_FRUSTUM_CORNER_FTL] = fc + up * FFarH - right * FFarW;
    c[VELMORA_FRUSTUM_CORNER_FTR] = fc + up * FFarH + right * FFarW;
    c[VELMORA_FRUSTUM_CORNER_FBL] = fc - up * FFarH - right * FFarW;
    c[VELMORA_FRUSTUM_CORNER_FBR] = fc - up * FFarH + right * FFarW;

    // The order of the three corners decides which way a plane faces: swapping the last two would
    // turn its normal inward and reverse the tests. The near plane, for example, gets the normal
    // -cameraDir and the far plane +cameraDir.
    FPlanes[VELMORA_FRUSTUM_TOP] = GetPlaneFromPoints(
        c[VELMORA_FRUSTUM_CORNER_NTR], c[VELMORA_FRUSTUM_CORNER_NTL], c[VELMORA_FRUSTUM_CORNER_FTL]);
    FPlanes[VELMORA_FRUSTUM_BOTTOM] = GetPlaneFromPoints(
        c[VELMORA_FRUSTUM_CORNER_NBL], c[VELMORA_FRUSTUM_CORNER_NBR], c[VELMORA_FRUSTUM_CORNER_FBR]);
    FPlanes[VELMORA_FRUSTUM_LEFT] = GetPlaneFromPoints(
        c[VELMORA_FRUSTUM_CORNER_NTL], c[VELMORA_FRUSTUM_CORNER_NBL], c[VELMORA_FRUSTUM_CORNER_FBL]);
    FPlanes[VELMORA_FRUSTUM_RIGHT] = GetPlaneFromPoints(
        c[VELMORA_FRUSTUM_CORNER_NBR], c[VELMORA_FRUSTUM_CORNER_NTR], c[VELMORA_FRUSTUM_CORNER_FBR]);
    FPlanes[VELMORA_FRUSTUM_NEAR] = GetPlaneFromPoints(
        c[VELMORA_FRUSTUM_CORNER_NTL], c[VELMORA_FRUSTUM_CORNER_NTR], c[VELMORA_FRUSTUM_CORNER_NBR]);
    FPlanes[VELMORA_FRUSTUM_FAR] = GetPlaneFromPoints(
        c[VELMORA_FRUSTUM_CORNER_FTR], c[VELMORA_FRUSTUM_CORNER_FTL], c[VELMORA_FRUSTUM_CORNER_FBL]);
}

void TVelmoraFrustum::Calculate(const fmx::TMatrix3D &projMatrix, const fmx::TPoint3D &cameraPos,
                                const fmx::TPoint3D &cameraDir, const fmx::TPoint3D &up,
                                const fmx::TPoint3D &right) {
    const fmx::TMatrix3D &m = projMatrix;
    // m22 is 1 / tan(half the angle), so m22 = 1 gives 45 degrees doubled to 90; m11 is m22
    // divided by the ratio, so m11 = 0.5 then gives ratio 2.
    const float fov = std::atan(1.0f / m.m22) * 360.0f / std::numbers::pi_v<float>;
    const float ratio = m.m22 / m.m11;
    // For near 1 and far 3 the matrix holds m33 = -2 and m43 = -3: near is -6 / -6 = 1 and far is
    // -3 * 1 / -1 = 3. The divisions need m33 to be neither 1 nor -1.
    const float nearDist = 2.0f * m.m43 / (2.0f * m.m33 - 2.0f);
    const float farDist = (m.m33 - 1.0f) * nearDist / (m.m33 + 1.0f);
    Calculate(fov, ratio, nearDist, farDist, cameraPos, cameraDir, up, right);
}

// Unlike the Create overload with a camera position, this one takes the position from the view
// matrix as well.
void TVelmoraFrustum::Calculate(const fmx::TMatrix3D &projMatrix, const fmx::TMatrix3D &viewMatrix) {
    fmx::TPoint3D position, direction, up, right;
    CameraVectorsFromViewMatrix(viewMatrix, position, direction, up, right);
    Calculate(projMatrix, position, direction, up, right);
}

// The planes face outward, so the inside is the negative side of each; the three tests below follow that
// orientation, as the box test does.
bool TVelmoraFrustum::IsPointInFrustum(const fmx::TPoint3D &p) const {
    for (const TFrustumPlane &plane : FPlanes)
        if (Distance(plane, p) > 0.0f)
            return false;
    return true;
}

bool TVelmoraFrustum::IsSphereInFrustum(const fmx::TPoint3D &center, float radius) const {
    // The comparison with radius relies on unit normals, which GetPlaneFromPoints provides. The
    // test leans towards acceptance: a sphere of radius 1 lying 0.9 outside two perpendicular
    // planes passes, although their common edge is about 1.27 away.
    for (const TFrustumPlane &plane : FPlanes)
        if (Distance(plane, center) > radius)
            return false;
    return true;
}

bool TVelmoraFrustum::IsCubeInFrustum(const fmx::TPoint3D &center, float size) const {
    for (const TFrustumPlane &plane : FPlanes) {
        // One corner on the inner side is enough for a plane, and different planes may be
        // satisfied by different corners, so a cube near an edge of the frustum can pass without
        // reaching into it.
        bool passes = false;
        for (int i = 0; i < 8 && !passes; ++i) {
            // The three low bits of i pick the signs: i = 5 is the corner at +X, -Y, +Z.
            const fmx::TPoint3D corner(center.X + (i & 1 ? size : -size), center.Y + (i & 2 ? size : -size),
                                       center.Z + (i & 4 ? size : -size));
            passes = Distance(plane, corner) <= 0.0f;
        }
        if (!passes)
            return false;
    }
    return true;
}

bool TVelmoraFrustum::IsAABBInFrustum(const fmx::TBoundingBox &box) const {
    // Intersecting and fully contained boxes both count as inside.
    return FrustumAABBIntersect(box.TopLeftNear(), box.BottomRightFar()) != TVelmoraContainmentType::Disjoint;
}

TVelmoraContainmentType TVelmoraFrustum::FrustumAABBIntersect(const fmx::TPoint3D &min,
                                                              const fmx::TPoint3D &max) const {
    TVelmoraContainmentType result = TVelmoraContainmentType::Contains;
    // Two corners decide each plane, provided min does not exceed max on any axis. For the plane
    // (1, 0, 0, -5), a box with X from 6 to 8 has its low corner at distance 1 and is disjoint; X
    // from 4 to 6 gives -1 and 1 and intersects.
    for (const TFrustumPlane &plane : FPlanes) {
        // The corner lowest along the normal, and the one highest along it.
        const fmx::TPoint3D low(plane[0] > 0 ? min.X : max.X, plane[1] > 0 ? min.Y : max.Y,
                                plane[2] > 0 ? min.Z : max.Z);
        const fmx::TPoint3D high(plane[0] > 0 ? max.X : min.X, plane[1] > 0 ? max.Y : min.Y,
                                 plane[2] > 0 ? max.Z : min.Z);
        if (Distance(plane, low) > 0.0f)
            return TVelmoraContainmentType::Disjoint;
        // The loop goes on after an intersection, since a later plane can still prove the box
        // disjoint. A high corner exactly on the plane already counts as intersecting.
        if (Distance(plane, high) >= 0.0f)
            result = TVelmoraContainmentType::Intersects;
    }
    return result;
}

fmx::TBoundingBox TVelmoraFrustum::ToBoundingBox() const {
    // The box encloses the corners, so it also covers space outside the slanted sides.
    return fmx::TBoundingBox::Create(FCorners.data(), FCorners.size());
}

void TVelmoraFrustum::NormalizePlane(TFrustumPlanes &planes, int index) {
    TFrustumPlane &p = planes[index];
    const float len = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    // D is scaled with the normal, so the plane itself does not move: (0, 2, 0, -6) becomes (0, 1,
    // 0, -3). The normal must not be zero.
    for (float &v : p)
        v /= len;
}

TFrustumPlane TVelmoraFrustum::GetPlaneFromNormalAndPoint(const fmx::TPoint3D &normal,
                                                          const fmx::TPoint3D &point) {
    // D is chosen so that the given point has distance 0: normal (0, 0, 1) through (1, 2, 5) gives
    // D = -5, and a point at Z = 7 then has distance 2. Distances are in real units only when the
    // normal has length 1.
    return {normal.X, normal.Y, normal.Z, -normal.DotProduct(point)};
}

TFrustumPlane TVelmoraFrustum::GetPlaneFromPoints(const fmx::TPoint3D &v0, const fmx::TPoint3D &v1,
                                                  const fmx::TPoint3D &v2) {
    // The points must not lie on one line, or the cross product is zero and has no direction. The
    // points (0, 0, 0), (1, 0, 0), (0, 1, 0) give the normal (0, 0, 1).
    return GetPlaneFromNormalAndPoint((v1 - v0).CrossProduct(v2 - v0).Normalize(), v0);
}

fmx::TPoint3D TVelmoraFrustum::ConvertToPoint3D(const TFrustumPlane &plane, bool divideByW) {
    // The plane (0, 2, 0, 4) becomes (0, 0.5, 0). When D is too close to 0 the undivided normal
    // comes back, and the result does not tell the caller which case applied.
    if (divideByW && std::fabs(plane[3]) > 1e-4f)
        return {plane[0] / plane[3], plane[1] / plane[3], plane[2] / plane[3]};
    return {plane[0], plane[1], plane[2]};
}

} // namespace velmora
