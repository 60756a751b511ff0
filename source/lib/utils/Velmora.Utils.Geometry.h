// The framework's geometry toolkit for picking: boxes, oriented boxes, segments, planes and triangles,
// the tests between them (separating axes) and every ray cast against them. Plain 32-bit float values.
#pragma once

#include "lib/utils/Velmora.Utils.Matrices.h"
#include "lib/utils/Velmora.Utils.Vectors.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/fmx/math/BoundingBox.h"
#include "platform/fmx/math/Vectors.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace velmora {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TVector3D;

struct TAABB;
struct TOBB;
struct TPlane;
struct TTriangle;

// A ray-cast request. Distances returned by the casts are ray parameters t of Start + Dir * t, so Dir
// need not be unit length.
struct TRaycastData {
    TPoint3D Start;
    TPoint3D Dir;
    float T = 0.0f;   // the request's end parameter; no cast reads it
    float Toi = 0.0f; // parameter of an impact, for GetImpactPoint
    TPoint3D Normal;  // copied into the result by the axis-aligned box cast

    // Sets Start, Dir and T; Toi and Normal stay.
    void Set(const TPoint3D &startPoint, const TPoint3D &direction, float endPointTime);
    TPoint3D GetImpactPoint() const { return Start + Dir * Toi; }
};

struct TRaycastResult {
    float T = 0.0f;
    TPoint3D Normal;
    bool Hit = false;
    TPoint3D Point;

    void Zero() { *this = TRaycastResult(); }
};

struct TInterval {
    float Min = 0.0f;
    float Max = 0.0f;
};

// Equality within 1e-8, absolute below magnitude 1 and relative above, in double precision.
bool CMP(double x, double y);
// `min` when a is below it, else `max` when a is above that, else a (the lower bound wins when they cross).
float ClampVLH(float a, float min, float max);
// Closed boxes: touching faces, edges or corners overlap.
bool AABBToAABB(const TAABB &a, const TAABB &b);
TAABB Combine(const TAABB &a, const TAABB &b);
// The projection of `length` onto `direction`.
TPoint3D Project(const TPoint3D &length, const TPoint3D &direction);

// Axis-aligned box. No operation reorders Min and Max.
struct TAABB {
    TPoint3D Min;
    TPoint3D Max;

    constexpr TAABB() = default;
    // A box of size x by y by z centred on the origin.
    TAABB(float x, float y, float z);
    TAABB(const TPoint3D &origin, const TPoint3D &size, const TPoint3D &offset);
    constexpr TAABB(const TPoint3D &min, const TPoint3D &max) : Min(min), Max(max) {}
    // Min = (Left, Top, Near), Max = (Right, Bottom, Far), as stored.
    explicit TAABB(const fmx::TBoundingBox &box);

    TAABB Combine(const TAABB &b) const { return velmora::Combine(*this, b); }
    TPoint3D GetSize() const { return Abs(Max - Min); }
    TPoint3D GetExtent() const { return GetSize() * 0.5f; }
    TPoint3D GetPosition() const { return Min + GetExtent(); }
    // Corner k takes X from Max when bit 0 of k is set, Y when bit 1 is, Z when bit 2 is.
    std::array<TPoint3D, 8> GetCorners() const;
    // The six face planes as (normal, distance) vectors: Z = Min.Z, Z = Max.Z, Y = Min.Y, Y = Max.Y,
    // X = Max.X, X = Min.X.
    std::vector<TVector3D> GetPlanes() const;
    // In place: the box of this box turned by `rot` about the origin and moved by `pos`.
    void Transform(const TPoint3D &pos, const TMat3 &rot);
    TAABB Inflate(float factor) const;
    // The point of the box nearest to `pos` (pos itself inside the box) and its distance.
    void GetClosestPointAndDistance(const TPoint3D &pos, TPoint3D &pt, float &distance) const;
    // The farthest of the centre and the corners (a corner unless the box is a point), and its distance.
    void GetFarestPointAndDistance(const TPoint3D &pos, TPoint3D &pt, float &distance) const;
    bool Contains(const TPoint3D &point) const;
    bool Contains(const TAABB &other) const;
    // From the signed differences Max - Min.
    float SurfaceArea() const;
    // The corner farthest along `normal` (P) and the one farthest against it (N).
    TPoint3D GetVertexP(const TPoint3D &normal) const;
    TPoint3D GetVertexN(const TPoint3D &normal) const;
    // Slab test: the entry parameter, the exit parameter when the ray starts inside, -1 on a miss.
    float Raycast(const TRaycastData &ray) const;
    // On a hit the result's normal is the request's Normal; on a miss T = -1.
    bool Raycast(const TRaycastData &ray, TRaycastResult &res) const;
};

// An edge of a box, laid out as TLine.
struct TEdge {
    TPoint3D Start;
    TPoint3D Stop;
};

// Oriented box: centre, half extents along its own axes, and those axes as the rows of Orientation.
struct TOBB {
    TPoint3D Position;
    TPoint3D Size;
    TMat3 Orientation;

    constexpr TOBB() = default;
    constexpr TOBB(const TPoint3D &size, const TPoint3D &position, const TMat3 &orientation)
        : Position(position), Size(size), Orientation(orientation) {}

    // Row 0, 1 or 2 of Orientation; any other index raises EAssertionFailed.
    const TPoint3D &GetAxis(int index) const { return Orientation.GetRow(index); }
    bool Contains(const TPoint3D &point) const;
    // Corner k is Position + a*Size.X*u0 + b*Size.Y*u1 + c*Size.Z*u2 with the signs (a, b, c):
    // (+++), (-++), (+-+), (++-), (---), (+--), (-+-), (--+).
    std::array<TPoint3D, 8> GetCorners() const;
    std::array<TEdge, 12> GetEdges() const;
    TAABB GetAABB() const;
    // A new mesh whose vertex positions are the eight corners, with the indices 0..7.
    std::unique_ptr<fmx::TMeshData> ToMeshData() const;
    TPoint3D ClosestPoint(const TPoint3D &point) const;
    // -1 on a miss; `result`, when given, is zeroed first and on a hit gets the normal from the hit point
    // towards the centre.
    float Raycast(const TRaycastData &ray, TRaycastResult *result) const;
    float Raycast(const TRaycastData &ray) const { return Raycast(ray, nullptr); }
};

// A line segment from Start to Stop.
struct TLine {
    TPoint3D Start;
    TPoint3D Stop;

    constexpr TLine() = default;
    constexpr TLine(const TPoint3D &a, const TPoint3D &b) : Start(a), Stop(b) {}
    constexpr explicit TLine(const TEdge &edge) : Start(edge.Start), Stop(edge.Stop) {}

    // The point of the segment nearest to p; a degenerate segment gives Start.
    TPoint3D ClosestPoint(const TPoint3D &p) const;
    // True when the sphere touches or crosses the segment.
    bool SphereLinetest(const TPoint3D &pos, float radius) const;
    bool Contains(const TPoint3D &p) const;
    float Length() const { return velmora::Length(Start - Stop); }
    float LengthSq() const { return velmora::LengthSq(Start - Stop); }
    // The unit direction towards Stop, or towards Start when `inverse`.
    TPoint3D GetDirection(bool inverse) const;
    // Segment tests: a cast from Start towards Stop that hits within the segment, ends included. A segment
    // wholly inside a box does not count: the cast reports where it leaves the box.
    bool AABBLinetest(const TAABB &box) const;
    bool OBBLinetest(const TOBB &box) const;
    // `result` is filled by the cast even when the hit lies beyond Stop.
    bool OBBLinetest(const TOBB &box, TRaycastResult *result) const;
    bool TriangleLinetest(const TTriangle *triangle) const;
};

// A plane. Built from points it holds Normal . X + Distance = 0 (SignedDistance); the plane of a
// triangle holds Normal . X = Distance, the form Contains, ClosestPoint, IntersectsWith and Raycast use.
struct TPlane {
    TPoint3D Normal;
    float Distance = 0.0f;

    constexpr TPlane() = default;
    // Both as given; the normal is not normalised.
    constexpr TPlane(const TPoint3D &normal, float distance) : Normal(normal), Distance(distance) {}
    // Through `point` with the normalised `normal`.
    TPlane(const TPoint3D &normal, const TPoint3D &point);
    // Through three points, normal (p2 - p1) x (p3 - p1) normalised.
    TPlane(const TPoint3D &p1, const TPoint3D &p2, const TPoint3D &p3);
    // Normal = the vector as a point ((X, Y, Z) / W unless |W| < 1e-4), Distance = W.
    explicit TPlane(const TVector3D &v);

    TVector3D ToVector3D() const { return {Normal.X, Normal.Y, Normal.Z, Distance}; }
    float SignedDistance(const TPoint3D &point) const;
    // True on the plane and on the side the normal points away from.
    bool Contains(const TPoint3D &p) const;
    TPoint3D ClosestPoint(const TPoint3D &p) const;
    bool IntersectsWith(const TOBB &box) const;
    bool IntersectsWith(const TAABB &box) const;
    // Planes meet unless they are parallel and apart.
    bool IntersectsWith(const TPlane &plane) const;
    // Rays parallel to the plane or arriving from the side the normal points away from miss (-1, false).
    float Raycast(const TRaycastData &ray) const;
    bool Raycast(const TRaycastData &ray, TRaycastResult *result) const;
};

// A triangle A, B, C with the normal (B - A) x (C - A) normalised; rays hit only its front, the side the
// normal faces.
struct TTriangle {
    TPoint3D A;
    TPoint3D B;
    TPoint3D C;

    constexpr TTriangle() = default;
    constexpr TTriangle(const TPoint3D &p1, const TPoint3D &p2, const TPoint3D &p3) : A(p1), B(p2), C(p3) {}

    // Corner 0 = A, 1 = B, 2 = C.
    const TPoint3D &Points(int index) const { return index == 0 ? A : index == 1 ? B : C; }
    TPoint3D &Points(int index) { return index == 0 ? A : index == 1 ? B : C; }

    // Normal = normalised (B - A) x (C - A), Distance = Normal . A (form Normal . X = Distance).
    TPlane ToPlane() const;
    TAABB ToAABB() const;
    // Edge 0 runs A to B, 1 B to C, 2 C to A; `inverse` swaps the ends; other indices give a zero segment.
    TLine GetLine(int index, bool inverse) const;
    // For a point in the triangle's plane: inside, on an edge or on a corner.
    bool Contains(const TPoint3D &p) const;
    // Nearest point by projection onto the plane, falling back to the nearest edge point.
    TPoint3D ClosestPoint(const TPoint3D &p) const;
    // Nearest point by the parameter regions of the triangle's plane.
    TPoint3D ClosestPoint2(const TPoint3D &source) const;
    // The weights of A, B and C for a point of the triangle's plane.
    TPoint3D Barycentric(const TPoint3D &p) const;
    TPoint3D Center() const { return (A + B + C) / 3.0f; }
    // In place: turned by `rot`, then moved by `pos`.
    void Transform(const TPoint3D &pos, const TMat3 &rot);
    void Transform(const TMatrix3D &m);

    // Separating-axis tests with closed intervals: touching counts as intersecting.
    bool IntersectsWith(const TAABB &box) const;
    bool IntersectsWith(const TOBB &box) const;
    // Coplanar triangles are never separated by these 11 axes, so coplanar triangles that lie apart are
    // reported as intersecting; IntersectsWithRobust separates them.
    bool IntersectsWith(const TTriangle &other) const;
    bool IntersectsWithRobust(const TTriangle &other) const;
    // A separating axis for the edges a-b and c-d: their cross product, or for parallel edges an axis
    // perpendicular to both in their common plane; zero for collinear edges.
    static TPoint3D SatCrossEdge(const TPoint3D &a, const TPoint3D &b, const TPoint3D &c, const TPoint3D &d);

    // A ray hits only travelling against the normal (from the side the normal faces) at t >= 0, within the
    // triangle, edges and corners included. -1 or false on a miss; `result`, when given, is zeroed first.
    float Raycast(const TRaycastData &ray) const;
    bool Raycast(const TRaycastData &ray, TRaycastResult *result) const;
    // Contacts of the triangle's edges with the box and of the box's edges with the triangle's plane.
    bool Raycast(const TOBB &box, std::vector<TRaycastResult> &result) const;
    // Contacts of the other triangle's edges with this triangle.
    bool Raycast(const TTriangle &other, std::vector<TRaycastResult> &result) const;
};

TInterval GetInterval(const TTriangle &triangle, const TPoint3D &axis);
TInterval GetInterval(const TAABB &box, const TPoint3D &axis);
TInterval GetInterval(const TOBB &box, const TPoint3D &axis);
// Closed intervals: touching ones overlap; a zero axis never separates.
bool OverlapOnAxis(const TAABB &box, const TTriangle *triangle, const TPoint3D &axis);
bool OverlapOnAxis(const TOBB &box, const TTriangle *triangle, const TPoint3D &axis);
bool OverlapOnAxis(const TTriangle *t1, const TTriangle *t2, const TPoint3D &axis);

// Corners of the platform's box and its transformation into another space, as the scene controls move
// their local boxes.
struct TBoundingBoxHelper {
    // (Left, Bottom, Near), (Right, Bottom, Near), (Right, Top, Near), (Left, Top, Near), then the same four
    // at Far.
    static void GetCorners(const fmx::TBoundingBox &box, std::vector<TPoint3D> &points);
    // The normalised box around the eight corners times the matrix.
    static fmx::TBoundingBox Transform(const fmx::TBoundingBox &box, const TMatrix3D &matrix);
};

} // namespace velmora
