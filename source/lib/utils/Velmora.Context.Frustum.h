// The view frustum of a camera: its parameters, eight corners and six outward-facing planes, built from a
// field of view and distances or from projection and view matrices, with point, sphere, cube and box tests.
#pragma once

#include "platform/fmx/math/BoundingBox.h"
#include "platform/fmx/math/Vectors.h"

#include <array>
#include <cstdint>

namespace velmora {

inline constexpr int VELMORA_FRUSTUM_CORNER_FTL = 0;
inline constexpr int VELMORA_FRUSTUM_CORNER_FTR = 1;
inline constexpr int VELMORA_FRUSTUM_CORNER_FBL = 2;
inline constexpr int VELMORA_FRUSTUM_CORNER_FBR = 3;
inline constexpr int VELMORA_FRUSTUM_CORNER_NTL = 4;
inline constexpr int VELMORA_FRUSTUM_CORNER_NTR = 5;
inline constexpr int VELMORA_FRUSTUM_CORNER_NBL = 6;
inline constexpr int VELMORA_FRUSTUM_CORNER_NBR = 7;

inline constexpr int VELMORA_FRUSTUM_TOP = 0;
inline constexpr int VELMORA_FRUSTUM_BOTTOM = 1;
inline constexpr int VELMORA_FRUSTUM_LEFT = 2;
inline constexpr int VELMORA_FRUSTUM_RIGHT = 3;
inline constexpr int VELMORA_FRUSTUM_NEAR = 4;
inline constexpr int VELMORA_FRUSTUM_FAR = 5;

inline constexpr int VELMORA_FRUSTUM_A = 0;
inline constexpr int VELMORA_FRUSTUM_B = 1;
inline constexpr int VELMORA_FRUSTUM_C = 2;
inline constexpr int VELMORA_FRUSTUM_D = 3;

enum class TVelmoraContainmentType : uint8_t { Contains = 0, Disjoint = 1, Intersects = 2 };

// A plane (A, B, C, D): the signed distance of X is A X.x + B X.y + C X.z + D.
using TFrustumPlane = std::array<float, 4>;
using TFrustumCorners = std::array<fmx::TPoint3D, 8>;
using TFrustumPlanes = std::array<TFrustumPlane, 6>;

struct TVelmoraFrustum {
    float FFOV = 0.0f;   // vertical, in degrees
    float FRatio = 0.0f; // width / height
    float FNearD = 0.0f;
    float FFarD = 0.0f;
    fmx::TPoint3D FPos;
    fmx::TPoint3D FDir;
    fmx::TPoint3D FUp;
    fmx::TPoint3D FRight;
    float FNearH = 0.0f; // half extents of the near and far rectangles
    float FNearW = 0.0f;
    float FFarH = 0.0f;
    float FFarW = 0.0f;
    TFrustumCorners FCorners{};
    TFrustumPlanes FPlanes{};

    // Direction, up and right from the view matrix (its position is not used), the rest from the projection.
    static TVelmoraFrustum Create(const fmx::TMatrix3D &projMatrix, const fmx::TMatrix3D &viewMatrix,
                                  const fmx::TPoint3D &cameraPos);
    static TVelmoraFrustum Create(float fov, float ratio, float nearDist, float farDist,
                                  const fmx::TPoint3D &cameraPos, const fmx::TPoint3D &cameraDir,
                                  const fmx::TPoint3D &up, const fmx::TPoint3D &right);
    static TVelmoraFrustum Create(const fmx::TMatrix3D &projMatrix, const fmx::TPoint3D &cameraPos,
                                  const fmx::TPoint3D &cameraDir, const fmx::TPoint3D &up,
                                  const fmx::TPoint3D &right);

    // Corners and planes from the parameters. The planes face outward when right x up = direction (as
    // CameraVectorsFromViewMatrix gives them): a point inside lies on the negative side of all six.
    void Calculate(float fov, float ratio, float nearDist, float farDist, const fmx::TPoint3D &cameraPos,
                   const fmx::TPoint3D &cameraDir, const fmx::TPoint3D &up, const fmx::TPoint3D &right);
    // Field of view, ratio and distances read from a perspective projection with depth in [-1, 1]
    // (row vectors: m33 = -(f + n) / (f - n), m43 = -2fn / (f - n)).
    void Calculate(const fmx::TMatrix3D &projMatrix, const fmx::TPoint3D &cameraPos,
                   const fmx::TPoint3D &cameraDir, const fmx::TPoint3D &up, const fmx::TPoint3D &right);
    void Calculate(const fmx::TMatrix3D &projMatrix, const fmx::TMatrix3D &viewMatrix);

    // Inside means on the inner (negative) side of every plane; a point on a plane, a sphere touching one
    // and a cube touching one count as inside, as a box touching one does.
    bool IsPointInFrustum(const fmx::TPoint3D &p) const;
    bool IsSphereInFrustum(const fmx::TPoint3D &center, float radius) const;
    // `size` is the half edge.
    bool IsCubeInFrustum(const fmx::TPoint3D &center, float size) const;
    bool IsAABBInFrustum(const fmx::TBoundingBox &box) const;
    TVelmoraContainmentType FrustumAABBIntersect(const fmx::TPoint3D &min, const fmx::TPoint3D &max) const;
    fmx::TBoundingBox ToBoundingBox() const;

    static void NormalizePlane(TFrustumPlanes &planes, int index);
    void Normalize(int index) { NormalizePlane(FPlanes, index); }
    static TFrustumPlane GetPlaneFromNormalAndPoint(const fmx::TPoint3D &normal, const fmx::TPoint3D &point);
    // The plane through three points, its normal (v1 - v0) x (v2 - v0) normalised.
    static TFrustumPlane GetPlaneFromPoints(const fmx::TPoint3D &v0, const fmx::TPoint3D &v1,
                                            const fmx::TPoint3D &v2);
    // (A, B, C), divided by D when asked and D is not within 1e-4 of 0.
    static fmx::TPoint3D ConvertToPoint3D(const TFrustumPlane &plane, bool divideByW);
    static float Distance(const TFrustumPlane &plane, const fmx::TPoint3D &p) {
        return plane[0] * p.X + plane[1] * p.Y + plane[2] * p.Z + plane[3];
    }

    float FOV() const { return FFOV; }
    float AspectRatio() const { return FRatio; }
    float NearDistance() const { return FNearD; }
    float FarDistance() const { return FFarD; }
    const fmx::TPoint3D &CameraPos() const { return FPos; }
    const fmx::TPoint3D &CameraDirection() const { return FDir; }
    const fmx::TPoint3D &Up() const { return FUp; }
    const fmx::TPoint3D &Right() const { return FRight; }
    const TFrustumCorners &Corners() const { return FCorners; }
    const TFrustumPlanes &Planes() const { return FPlanes; }
};

} // namespace velmora
