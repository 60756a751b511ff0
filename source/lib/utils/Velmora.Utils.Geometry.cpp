// The framework's geometry toolkit for picking.
#include "lib/utils/Velmora.Utils.Geometry.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace velmora {

namespace {

// The slab interval [tmin, tmax] of six plane parameters, two per axis. A ray running inside a slab's
// boundary plane gives 0/0 there; the closed slab then holds the whole ray, so that axis sets no bound.
inline void SlabRange(const float t[6], float &tmin, float &tmax) {
    // Starting from the whole line means a skipped axis leaves the interval as it was. With all
    // three axes skipped the result stays unbounded in both directions.
    tmin = -INFINITY;
    tmax = INFINITY;
    for (int i = 0; i < 6; i += 2) {
        // NaN has to be caught before std::min and std::max, because a comparison with NaN is
        // false and their answer would then depend on the argument order.
        if (std::isnan(t[i]) || std::isnan(t[i + 1]))
            continue;
        // A ray heading towards negative coordinates meets the Max plane first, so the two
        // parameters are sorted here. A slab from 1 to 3 seen from 0 with Dir 2 gives 0.5 and 1.5.
        // Across the axes the latest entry and the earliest exit remain.
        tmin = std::max(tmin, std::min(t[i], t[i + 1]));
        tmax = std::min(tmax, std::max(t[i], t[i + 1]));
    }
}

inline float Component(const TPoint3D &p, int i) {
    return i == 0 ? p.X : i == 1 ? p.Y : p.Z;
}

// Both comparisons must hold, so [0, 1] and [1, 2] overlap at 1. A NaN bound makes one of them
// false and therefore counts as a separation.
bool Overlap(const TInterval &a, const TInterval &b) {
    return b.Min <= a.Max && a.Min <= b.Max;
}

// T, Toi and Normal keep their defaults. That is enough for the segment tests, which compare the
// returned parameter with the segment's length themselves.
TRaycastData RayFrom(const TPoint3D &start, const TPoint3D &dir) {
    TRaycastData ray;
    ray.Start = start;
    ray.Dir = dir;
    return ray;
}

// The 13 axes of a triangle against a box with axes u0, u1, u2: the box axes, the triangle's normal
// direction and the cross products of box axes and triangle edges.
std::array<TPoint3D, 13> BoxTriangleAxes(const TTriangle &t, const TPoint3D &u0, const TPoint3D &u1,
                                         const TPoint3D &u2) {
    // The edges run head to tail, so f0 x f1 equals (B - A) x (C - A), the direction ToPlane uses.
    // The axes stay unnormalised because their length scales both projected intervals alike. A box
    // axis parallel to an edge gives a zero axis, which projects everything to 0 and so cannot
    // separate.
    const TPoint3D f0 = t.B - t.A, f1 = t.C - t.B, f2 = t.A - t.C;
    return {u0,
            u1,
            u2,
            f0.CrossProduct(f1),
            u0.CrossProduct(f0),
            u0.CrossProduct(f1),
            u0.CrossProduct(f2),
            u1.CrossProduct(f0),
            u1.CrossProduct(f1),
            u1.CrossProduct(f2),
            u2.CrossProduct(f0),
            u2.CrossProduct(f1),
            u2.CrossProduct(f2)};
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

void TRaycastData::Set(const TPoint3D &startPoint, const TPoint3D &direction, float endPointTime) {
    Start = startPoint;
    Dir = direction;
    T = endPointTime;
}

// At magnitude 1000 the tolerance is 1e-5, so 1000 and 1000.000005 are equal. Neighbouring 32-bit
// floats of magnitude 1 or more lie further apart than this tolerance, so two such finite floats
// must be identical to pass. NaN equals nothing, itself included.
bool CMP(double x, double y) {
    return std::fabs(x - y) <= 1e-8 * std::max(1.0, std::max(std::fabs(x), std::fabs(y)));
}

// The order of the tests decides crossed bounds: a = 5 with min = 10 and max = 0 gives 10. A NaN
// passes both tests and is returned unchanged.
float ClampVLH(float a, float min, float max) {
    if (min > a)
        return min;
    if (a > max)
        return max;
    return a;
}

// One axis with a gap settles the answer. The test looks for gaps and not for overlaps, so a NaN
// coordinate, which compares false, counts as no gap.
bool AABBToAABB(const TAABB &a, const TAABB &b) {
    for (int i = 0; i < 3; ++i)
        if (Component(b.Min, i) > Component(a.Max, i) || Component(a.Min, i) > Component(b.Max, i))
            return false;
    return true;
}

TAABB Combine(const TAABB &a, const TAABB &b) {
    return {Min(a.Min, b.Min), Max(a.Max, b.Max)};
}

// Dividing by the squared length lets `direction` have any non-zero length: (3, 4, 0) onto (2, 0,
// 0) gives 6 / 4 = 1.5, times (2, 0, 0), which is (3, 0, 0). A zero direction divides 0 by 0.
TPoint3D Project(const TPoint3D &length, const TPoint3D &direction) {
    return direction * (Dot(length, direction) / LengthSq(direction));
}

// ---------------------------------------------------------------------------------------------------------------

TAABB::TAABB(float x, float y, float z) : Min(), Max(TPoint3D(x, y, z) / 2.0f) {
    // Min is declared before Max and so is initialised first; it can mirror Max only here in the
    // body. Sizes 2, 4, 6 give Max (1, 2, 3) and Min (-1, -2, -3).
    Min = -Max;
}

// `origin` is the Min corner, not the centre: origin (1, 0, 0), size (2, 2, 2) and offset (0, 0,
// 5) give Min (1, 0, 5) and Max (3, 2, 7). A negative size component leaves Max below Min on that
// axis.
TAABB::TAABB(const TPoint3D &origin, const TPoint3D &size, const TPoint3D &offset)
    : Min(origin + offset), Max(origin + size + offset) {}

TAABB::TAABB(const fmx::TBoundingBox &box) : Min(box.TopLeftNear()), Max(box.BottomRightFar()) {}

// The face table in GetPlanes indexes into this numbering, so the two must change together. Corner
// 5 is binary 101 and gives (Max.X, Min.Y, Max.Z).
std::array<TPoint3D, 8> TAABB::GetCorners() const {
    std::array<TPoint3D, 8> c;
    for (int k = 0; k < 8; ++k)
        c[k] = {k & 1 ? Max.X : Min.X, k & 2 ? Max.Y : Min.Y, k & 4 ? Max.Z : Min.Z};
    return c;
}

std::vector<TVector3D> TAABB::GetPlanes() const {
    const auto c = GetCorners();
    // The order of the three corners fixes the normal's direction. Opposite faces are wound the
    // same way, so for a box with Min below Max the normals come in equal pairs: -Z twice, +Y
    // twice, -X twice. The distance has the SignedDistance form: the face Z = 2 at Min.Z gives (0,
    // 0, -1, 2).
    static constexpr int faces[6][3] = {{3, 1, 0}, {7, 5, 4}, {1, 0, 4}, {3, 2, 6}, {3, 1, 5}, {2, 0, 4}};
    std::vector<TVector3D> planes;
    planes.reserve(6);
    for (const auto &f : faces)
        planes.push_back(TPlane(c[f[0]], c[f[1]], c[f[2]]).ToVector3D());
    return planes;
}

void TAABB::Transform(const TPoint3D &pos, const TMat3 &rot) {
    // The centre turns and moves; each new half extent gathers the old ones through the absolute
    // rotation entries, which bounds all eight turned corners. With no rotation this is a plain move.
    const TPoint3D centre = (Min + Max) * 0.5f;
    const TPoint3D half = (Max - Min) * 0.5f;
    const TPoint3D newCentre = centre.X * rot.ex + centre.Y * rot.ey + centre.Z * rot.ez + pos;
    // Without the absolute values a negative rotation entry would cancel part of the extent. Half
    // extents (1, 1, 1) turned 45 degrees about Z become about 1.414 in X and Y. The result is a
    // box around a box, so repeated turns make it grow: a second 45 degrees gives 2, where a
    // single turn of 90 gives 1.
    const TPoint3D newHalf = half.X * Abs(rot.ex) + half.Y * Abs(rot.ey) + half.Z * Abs(rot.ez);
    Min = newCentre - newHalf;
    Max = newCentre + newHalf;
}

TAABB TAABB::Inflate(float factor) const {
    const TPoint3D f(factor, factor, factor);
    return {Min - f, Max + f};
}

void TAABB::GetClosestPointAndDistance(const TPoint3D &pos, TPoint3D &pt, float &distance) const {
    // Sorting the bounds first gives the clamp a valid range even when Min and Max are crossed.
    // The qualified names are needed because the members Min and Max hide the functions of the
    // same name.
    const TPoint3D lo = velmora::Min(Min, Max), hi = velmora::Max(Min, Max);
    pt = {ClampVLH(pos.X, lo.X, hi.X), ClampVLH(pos.Y, lo.Y, hi.Y), ClampVLH(pos.Z, lo.Z, hi.Z)};
    distance = pos.Distance(pt);
}

void TAABB::GetFarestPointAndDistance(const TPoint3D &pos, TPoint3D &pt, float &distance) const {
    // The centre is the starting candidate and a corner replaces it only when strictly farther, so
    // among equally far corners the lowest-numbered one stays.
    pt = GetPosition();
    distance = pos.Distance(pt);
    for (const TPoint3D &corner : GetCorners()) {
        const float d = pos.Distance(corner);
        if (d > distance) {
            pt = corner;
            distance = d;
        }
    }
}

// The faces belong to the box. If Min exceeds Max on an axis, no point can satisfy both bounds and
// the box contains nothing.
bool TAABB::Contains(const TPoint3D &p) const {
    return Min.X <= p.X && p.X <= Max.X && Min.Y <= p.Y && p.Y <= Max.Y && Min.Z <= p.Z && p.Z <= Max.Z;
}

// Equality is allowed on each side, so a box contains itself.
bool TAABB::Contains(const TAABB &o) const {
    return o.Min.X >= Min.X && o.Min.Y >= Min.Y && o.Min.Z >= Min.Z && Max.X >= o.Max.X && Max.Y >= o.Max.Y &&
           Max.Z >= o.Max.Z;
}

float TAABB::SurfaceArea() const {
    const TPoint3D d = Max - Min;
    return 2.0f * (d.X * d.Y + d.X * d.Z + d.Y * d.Z);
}

// A zero component picks Max here and Min in GetVertexN, which keeps the two results diagonally
// opposite. The normal (1, -1, 0) gives (Max.X, Min.Y, Max.Z) here and (Min.X, Max.Y, Min.Z)
// there.
TPoint3D TAABB::GetVertexP(const TPoint3D &n) const {
    return {n.X >= 0 ? Max.X : Min.X, n.Y >= 0 ? Max.Y : Min.Y, n.Z >= 0 ? Max.Z : Min.Z};
}

TPoint3D TAABB::GetVertexN(const TPoint3D &n) const {
    return {n.X >= 0 ? Min.X : Max.X, n.Y >= 0 ? Min.Y : Max.Y, n.Z >= 0 ? Min.Z : Max.Z};
}

float TAABB::Raycast(const TRaycastData &ray) const {
    // A zero direction component divides by zero on purpose: the infinities make axis-parallel rays work.
    const float t[6] = {(Min.X - ray.Start.X) / ray.Dir.X, (Max.X - ray.Start.X) / ray.Dir.X,
                        (Min.Y - ray.Start.Y) / ray.Dir.Y, (Max.Y - ray.Start.Y) / ray.Dir.Y,
                        (Min.Z - ray.Start.Z) / ray.Dir.Z, (Max.Z - ray.Start.Z) / ray.Dir.Z};
    float tmin, tmax;
    SlabRange(t, tmin, tmax);
    // A negative tmax puts the box behind the start; tmin above tmax means the ray has left one
    // slab before entering another.
    if (tmax < 0 || tmin > tmax)
        return -1.0f;
    // tmax is at least 0 here, so a hit cannot be confused with the -1 of a miss. For a slab from
    // 2 to 4 along a unit X ray, starting at 0 gives 2, and starting at 3 gives the interval -1 to
    // 1 and so 1.
    return tmin < 0 ? tmax : tmin;
}

bool TAABB::Raycast(const TRaycastData &ray, TRaycastResult &res) const {
    const float d = Raycast(ray);
    if (d < 0) {
        res.T = d;
        res.Normal = TPoint3D();
        res.Point = TPoint3D();
        res.Hit = false;
        return false;
    }
    res.T = d;
    res.Normal = ray.Normal;
    res.Hit = true;
    res.Point = ray.Start + ray.Dir * d;
    return true;
}

// ---------------------------------------------------------------------------------------------------------------

namespace {
// Corners k and k + 4 are diagonally opposite. ObbEdges refers to corners by their row here, so
// reordering the rows would break the edges.
constexpr int ObbSigns[8][3] = {{1, 1, 1},    {-1, 1, 1},  {1, -1, 1},  {1, 1, -1},
                                {-1, -1, -1}, {1, -1, -1}, {-1, 1, -1}, {-1, -1, 1}};
// The two corners of an edge differ in exactly one sign. The first four edges surround the face at
// -Size.Z, the next four the face at +Size.Z, and the last four join the two faces.
constexpr int ObbEdges[12][2] = {{4, 5}, {5, 3}, {3, 6}, {6, 4}, {7, 2}, {2, 0},
                                 {0, 1}, {1, 7}, {2, 5}, {7, 4}, {0, 3}, {1, 6}};
} // namespace

// Projecting the offset from the centre onto the rows gives the point's coordinates in the box's
// own frame. They compare with the half extents only while the rows have unit length.
bool TOBB::Contains(const TPoint3D &point) const {
    const TPoint3D d = point - Position;
    for (int i = 0; i < 3; ++i) {
        const float dist = Dot(d, Orientation.GetRow(i));
        const float size = Component(Size, i);
        if (dist > size || dist < -size)
            return false;
    }
    return true;
}

std::array<TPoint3D, 8> TOBB::GetCorners() const {
    const TPoint3D u0 = Orientation.ex * Size.X, u1 = Orientation.ey * Size.Y, u2 = Orientation.ez * Size.Z;
    std::array<TPoint3D, 8> c;
    for (int k = 0; k < 8; ++k)
        c[k] =
            Position + u0 * float(ObbSigns[k][0]) + u1 * float(ObbSigns[k][1]) + u2 * float(ObbSigns[k][2]);
    return c;
}

std::array<TEdge, 12> TOBB::GetEdges() const {
    const auto c = GetCorners();
    std::array<TEdge, 12> edges;
    for (int i = 0; i < 12; ++i)
        edges[i] = {c[ObbEdges[i][0]], c[ObbEdges[i][1]]};
    return edges;
}

TAABB TOBB::GetAABB() const {
    // The box starts inside out so that the first corner replaces both bounds. Starting from zeros
    // would wrongly draw the origin into the result.
    TAABB box({FLT_MAX, FLT_MAX, FLT_MAX}, {-FLT_MAX, -FLT_MAX, -FLT_MAX});
    for (const TPoint3D &c : GetCorners()) {
        box.Min = Min(box.Min, c);
        box.Max = Max(box.Max, c);
    }
    return box;
}

std::unique_ptr<fmx::TMeshData> TOBB::ToMeshData() const {
    const auto c = GetCorners();
    auto mesh = std::make_unique<fmx::TMeshData>();
    // Both buffers get their length before the loop fills their slots. There is one index per
    // corner, so the indices list the corners and do not describe the triangles of a solid box.
    // The caller owns the mesh.
    mesh->VertexBuffer().SetLength(8);
    mesh->IndexBuffer().SetLength(8);
    for (int i = 0; i < 8; ++i) {
        mesh->VertexBuffer().SetVertices(i, c[i]);
        mesh->IndexBuffer().SetIndices(i, static_cast<uint32_t>(i));
    }
    return mesh;
}

// The offset is clamped to the half extents in the box's frame and then rebuilt from the axes. A
// point inside is not clamped and comes back as itself, up to rounding, provided the rows are
// orthonormal.
TPoint3D TOBB::ClosestPoint(const TPoint3D &point) const {
    TPoint3D result = Position;
    const TPoint3D d = point - Position;
    for (int i = 0; i < 3; ++i) {
        const TPoint3D &axis = Orientation.GetRow(i);
        const float size = Component(Size, i);
        float dist = Dot(d, axis);
        if (dist > size)
            dist = size;
        if (-size > dist)
            dist = -size;
        result += axis * dist;
    }
    return result;
}

float TOBB::Raycast(const TRaycastData &ray, TRaycastResult *result) const {
    if (result)
        result->Zero();
    // The cast works relative to the centre: f is how fast the ray moves along an axis, e how far
    // ahead the centre lies on it.
    const TPoint3D p = Position - ray.Start;
    float f[3], e[3], t[6];
    for (int i = 0; i < 3; ++i) {
        const TPoint3D &axis = Orientation.GetRow(i);
        f[i] = Dot(axis, ray.Dir);
        e[i] = Dot(axis, p);
    }
    for (int i = 0; i < 3; ++i) {
        const float size = Component(Size, i);
        // Slopes up to 1e-8 count as parallel. -e[i] is the start's coordinate in the box's frame,
        // so with a half extent of 2 a start at 2 passes and one at 2.1 misses.
        if (CMP(f[i], 0)) {
            // Parallel to slab i: outside it means a miss; inside, a tiny slope stands in for the zero one.
            if (-e[i] - size > 0 || -e[i] + size < 0)
                return -1.0f;
            f[i] = 0.00001f;
        }
        // These solve -e + f * t = size and -e + f * t = -size. With the centre 5 ahead, half
        // extent 1 and slope 1 they give 6 and 4, and SlabRange sorts them into the entry 4 and
        // the exit 6.
        t[2 * i] = (e[i] + size) / f[i];
        t[2 * i + 1] = (e[i] - size) / f[i];
    }
    float tmin, tmax;
    SlabRange(t, tmin, tmax);
    if (tmax < 0 || tmin > tmax)
        return -1.0f;
    const float r = tmin < 0 ? tmax : tmin;
    if (result) {
        result->T = r;
        result->Hit = true;
        result->Point = ray.Start + ray.Dir * r;
        result->Normal = Direction(result->Point, Position);
    }
    return r;
}

// ---------------------------------------------------------------------------------------------------------------

TPoint3D TLine::ClosestPoint(const TPoint3D &p) const {
    const TPoint3D v = Stop - Start;
    float t = Dot(p - Start, v) / Dot(v, v);
    // The negated comparisons also catch the NaN of a zero-length segment, which becomes 0 here.
    // For a segment from (0, 0, 0) to (10, 0, 0) the point (4, 3, 0) gives 40 / 100 = 0.4 and so
    // (4, 0, 0).
    if (!(t > 0))
        t = 0;
    if (!(t < 1))
        t = 1;
    return Start + v * t;
}

// Comparing squares avoids a square root; it also makes a negative radius behave like its positive
// counterpart.
bool TLine::SphereLinetest(const TPoint3D &pos, float radius) const {
    return radius * radius >= velmora::LengthSq(pos - ClosestPoint(pos));
}

bool TLine::Contains(const TPoint3D &p) const {
    // The limit applies to the squared distance, so points within about 1e-4 of the segment count
    // as on it.
    return velmora::LengthSq(ClosestPoint(p) - p) < 1e-8f;
}

TPoint3D TLine::GetDirection(bool inverse) const {
    return inverse ? (Start - Stop).Normalize() : (Stop - Start).Normalize();
}

namespace {
// A hit at parameter t of the unit-direction ray lies on the segment, ends included.
bool OnSegment(const TLine &line, float t) {
    // The sign test is essential: a miss returns -1, whose square is 1 and would pass the length
    // test for a segment of length 1 or more.
    return t >= 0 && line.LengthSq() >= t * t;
}
} // namespace

bool TLine::AABBLinetest(const TAABB &box) const {
    return OnSegment(*this, box.Raycast(RayFrom(Start, GetDirection(false))));
}

bool TLine::OBBLinetest(const TOBB &box) const {
    return OnSegment(*this, box.Raycast(RayFrom(Start, GetDirection(false))));
}

bool TLine::OBBLinetest(const TOBB &box, TRaycastResult *result) const {
    return OnSegment(*this, box.Raycast(RayFrom(Start, GetDirection(false)), result));
}

// The pointer is dereferenced without a test and must not be null. Triangles are hit only from the
// front, so swapping the segment's ends can change the answer.
bool TLine::TriangleLinetest(const TTriangle *triangle) const {
    return OnSegment(*this, triangle->Raycast(RayFrom(Start, GetDirection(false))));
}

// ---------------------------------------------------------------------------------------------------------------

TPlane::TPlane(const TPoint3D &normal, const TPoint3D &point)
    : Normal(normal.Normalize()), Distance(-Dot(point, Normal)) {}

// Distance is computed from the finished Normal, which works because Normal is declared first in
// the struct. The points (0, 0, 2), (1, 0, 2), (0, 1, 2) give the normal (0, 0, 1) and Distance
// -2, so SignedDistance of (0, 0, 5) is 3.
TPlane::TPlane(const TPoint3D &p1, const TPoint3D &p2, const TPoint3D &p3)
    : Normal((p2 - p1).CrossProduct(p3 - p1).Normalize()), Distance(-Dot(p1, Normal)) {}

TPlane::TPlane(const TVector3D &v) : Normal(v.ToPoint3D()), Distance(v.W) {}

float TPlane::SignedDistance(const TPoint3D &point) const {
    return Dot(Normal, point) + Distance;
}

bool TPlane::Contains(const TPoint3D &p) const {
    return Dot(p, Normal) - Distance < 1e-8f;
}

// Subtracting the offset along the normal lands on the plane only for a unit normal. With Normal
// (0, 0, 1) and Distance 2, the point (1, 1, 5) is 3 away and gives (1, 1, 2).
TPoint3D TPlane::ClosestPoint(const TPoint3D &p) const {
    return p - Normal * (Dot(Normal, p) - Distance);
}

bool TPlane::IntersectsWith(const TOBB &box) const {
    // r is half the length of the box's shadow on the normal, and the plane cuts or touches the
    // box when the centre is no farther away than that. For an unrotated box of half extents (1,
    // 2, 3) and the normal (0.6, 0.8, 0) it is 0.6 + 1.6 = 2.2.
    const float r = box.Size.X * std::fabs(Dot(Normal, box.Orientation.ex)) +
                    box.Size.Y * std::fabs(Dot(Normal, box.Orientation.ey)) +
                    box.Size.Z * std::fabs(Dot(Normal, box.Orientation.ez));
    return std::fabs(Dot(Normal, box.Position) - Distance) <= r;
}

bool TPlane::IntersectsWith(const TAABB &box) const {
    // The box reaches its half extents from its centre.
    const TPoint3D e = box.GetExtent();
    const float r = e.X * std::fabs(Normal.X) + e.Y * std::fabs(Normal.Y) + e.Z * std::fabs(Normal.Z);
    return std::fabs(Dot(Normal, box.GetPosition()) - Distance) <= r;
}

bool TPlane::IntersectsWith(const TPlane &plane) const {
    // For unit normals this is the squared sine of the angle between them, so planes within about
    // 1e-4 radians count as parallel. Negating the comparison sends NaN normals down the crossing
    // path.
    if (!(std::fabs(velmora::LengthSq(Normal.CrossProduct(plane.Normal))) < 1e-8f))
        return true; // the planes cross
    // Parallel: with plane.Normal = k * Normal both hold the same points exactly when Distance * k equals
    // plane.Distance (in either sign form, as long as both planes use the same one).
    const double nn = double(Normal.X) * Normal.X + double(Normal.Y) * Normal.Y + double(Normal.Z) * Normal.Z;
    const double no = double(Normal.X) * plane.Normal.X + double(Normal.Y) * plane.Normal.Y +
                      double(Normal.Z) * plane.Normal.Z;
    // A zero normal has no direction to compare, and nn is the divisor below.
    if (nn == 0 || no == 0)
        return false;
    // The factor brings both distances to the same normal. Normal (0, 0, 1) with Distance 2 and
    // (0, 0, -1) with Distance -2 give a factor of -1, hence a = b = -2: the same plane facing the
    // other way.
    const double a = Distance * (no / nn), b = plane.Distance;
    return std::fabs(a - b) <= 1e-6 * std::max(1.0, std::max(std::fabs(a), std::fabs(b)));
}

float TPlane::Raycast(const TRaycastData &ray) const {
    const float nd = Dot(ray.Dir, Normal);
    // Rejecting zero and positive values here also keeps the division below from dividing by zero.
    if (nd >= 0)
        return -1.0f;
    // With Normal (0, 0, 1), Distance 2, a start at Z = 5 and Dir (0, 0, -1) this is (2 - 5) / -1
    // = 3. A start on the plane gives 0, which is a hit.
    const float t = (Distance - Dot(ray.Start, Normal)) / nd;
    return t >= 0 ? t : -1.0f;
}

bool TPlane::Raycast(const TRaycastData &ray, TRaycastResult *result) const {
    if (result)
        result->Zero();
    const float nd = Dot(ray.Dir, Normal);
    if (nd >= 0)
        return false;
    const float t = (Distance - Dot(ray.Start, Normal)) / nd;
    // Written in the negative so that a NaN parameter is a miss as well.
    if (!(t >= 0))
        return false;
    if (result) {
        result->T = t;
        result->Hit = true;
        result->Point = ray.Start + ray.Dir * t;
        // The constructor from a normal and a distance keeps the normal's length, so the reported
        // one is normalised here.
        result->Normal = Normal.Normalize();
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------------------

TPlane TTriangle::ToPlane() const {
    // The sign of Distance is opposite to that of the three-point TPlane constructor: the corners
    // (0, 0, 2), (1, 0, 2), (0, 1, 2) give +2 here. ClosestPoint and Raycast below depend on this
    // form.
    const TPoint3D n = (B - A).CrossProduct(C - A).Normalize();
    return {n, Dot(n, A)};
}

TAABB TTriangle::ToAABB() const {
    return {Min(Min(A, B), C), Max(Max(A, B), C)};
}

TLine TTriangle::GetLine(int index, bool inverse) const {
    TLine line;
    switch (index) {
    case 0:
        line = {A, B};
        break;
    case 1:
        line = {B, C};
        break;
    case 2:
        line = {C, A};
        break;
    default:
        return {};
    }
    if (inverse)
        std::swap(line.Start, line.Stop);
    return line;
}

bool TTriangle::Contains(const TPoint3D &p) const {
    const TPoint3D a = A - p, b = B - p, c = C - p;
    // These are the normals of the three triangles that p forms with the edges. Inside they agree
    // in direction; beyond an edge one of them flips. For (0, 0), (4, 0), (0, 4) the point (1, 1)
    // gives 8, 4, 4, while (3, 3) gives -8, 12, 12.
    const TPoint3D normPBC = b.CrossProduct(c), normPCA = c.CrossProduct(a), normPAB = a.CrossProduct(b);
    // All three pairs: on the line of an edge one normal vanishes, and only the other two then tell
    // whether the point lies on the edge or beyond its ends.
    return !(Dot(normPBC, normPCA) < 0) && !(Dot(normPBC, normPAB) < 0) && !(Dot(normPCA, normPAB) < 0);
}

TPoint3D TTriangle::ClosestPoint(const TPoint3D &p) const {
    const TPoint3D q = ToPlane().ClosestPoint(p);
    if (Contains(q))
        return q;
    const TPoint3D c1 = TLine(A, B).ClosestPoint(p), c2 = TLine(B, C).ClosestPoint(p),
                   c3 = TLine(C, A).ClosestPoint(p);
    // Measuring from p and not from its projection does not change the winner, because the offset
    // perpendicular to the plane adds the same amount to all three squared distances.
    const float m1 = velmora::LengthSq(p - c1), m2 = velmora::LengthSq(p - c2),
                m3 = velmora::LengthSq(p - c3);
    // Ties go to the earlier edge: two edges are equally near when their shared corner is the answer, and
    // the third edge's point is then farther.
    if (m1 <= m2 && m1 <= m3)
        return c1;
    if (m2 <= m3)
        return c2;
    return c3;
}

TPoint3D TTriangle::ClosestPoint2(const TPoint3D &source) const {
    // The answer is sought as A + s * edge0 + t * edge1, with s and t at least 0 and s + t at most
    // 1. The dot products are the coefficients of the squared distance to `source` in s and t.
    const TPoint3D edge0 = B - A, edge1 = C - A, w = A - source;
    const float a = Dot(edge0, edge0), b = Dot(edge0, edge1), c = Dot(edge1, edge1), d = Dot(edge0, w),
                e = Dot(edge1, w);
    const float det = a * c - b * b;
    // s and t are still multiplied by det here, so the region tests need no division. For corners
    // (0, 0, 0), (4, 0, 0), (0, 4, 0) and source (1, 1, 5), det is 256 and both are 64; dividing
    // in the interior case gives 0.25 each and the point (1, 1, 0).
    float s = b * e - c * d, t = b * d - a * e;
    if (s + t < det) {
        if (s < 0 && t < 0) {
            // This is the region beyond corner A. A negative d means that moving from A along
            // edge0 brings the point closer, so the answer is on AB; otherwise it is on AC, where
            // the clamp falls back to A itself.
            if (d < 0) {
                s = ClampVLH(-d / a, 0, 1);
                t = 0;
            } else {
                s = 0;
                t = ClampVLH(-e / c, 0, 1);
            }
        } else if (s < 0) {
            s = 0;
            t = ClampVLH(-e / c, 0, 1);
        } else if (t < 0) {
            s = ClampVLH(-d / a, 0, 1);
            t = 0;
        } else {
            // det is positive in this branch: s and t are not negative and their sum is below it.
            const float inv = 1.0f / det;
            s *= inv;
            t *= inv;
        }
    } else {
        // On edge BC t is 1 - s, and denom is that edge's squared length. For the same triangle
        // and source (6, 6, 0), s is (16 - 24 - 0 + 24) / 32 = 0.5, which gives (2, 2, 0).
        const float denom = a - 2 * b + c;
        if (s < 0) {
            const float tmp0 = b + d, tmp1 = c + e;
            // Beyond corner C, the nearest point moves along BC if stepping from C towards B
            // shortens the distance, and otherwise lies on AC.
            if (tmp1 > tmp0) {
                s = ClampVLH((tmp1 - tmp0) / denom, 0, 1);
                t = 1 - s;
            } else {
                t = ClampVLH(-e / c, 0, 1);
                s = 0;
            }
        } else if (t < 0) {
            // The mirror case beyond corner B: the choice is between BC and AB.
            if (a + d > b + e) {
                s = ClampVLH((c + e - b - d) / denom, 0, 1);
                t = 1 - s;
            } else {
                s = ClampVLH(-d / a, 0, 1);
                t = 0;
            }
        } else {
            s = ClampVLH((c + e - b - d) / denom, 0, 1);
            t = 1 - s;
        }
    }
    return A + edge0 * s + edge1 * t;
}

TPoint3D TTriangle::Barycentric(const TPoint3D &p) const {
    // Each weight is the signed area of the sub-triangle opposite its corner over the whole area, both
    // measured along the normal, in double precision. Weights taken along altitudes in single precision came
    // out far off for slivers (an altitude built as the difference of two long, nearly parallel edges), so a
    // ray could hit beside a thin triangle. A degenerate triangle gives NaN weights.
    struct D {
        double X, Y, Z;
    };
    const auto sub = [](const TPoint3D &a, const TPoint3D &b) {
        return D{double(a.X) - b.X, double(a.Y) - b.Y, double(a.Z) - b.Z};
    };
    const auto cross = [](const D &a, const D &b) {
        return D{a.Y * b.Z - a.Z * b.Y, a.Z * b.X - a.X * b.Z, a.X * b.Y - a.Y * b.X};
    };
    const auto dot = [](const D &a, const D &b) { return a.X * b.X + a.Y * b.Y + a.Z * b.Z; };
    const D n = cross(sub(B, A), sub(C, A));
    // n is twice the triangle's area in length, so dividing by its square cancels both the
    // doubling and the length of n.
    const double area = dot(n, n);
    const D pa = sub(A, p), pb = sub(B, p), pc = sub(C, p);
    // A weight turns negative when p lies beyond the edge opposite its corner. For (0, 0, 0), (4,
    // 0, 0), (0, 4, 0) and p (1, 1, 0), n is (0, 0, 16) and the weights are 16 * 8 / 256 = 0.5,
    // then 0.25 and 0.25.
    const double a = dot(n, cross(pb, pc)) / area;
    const double b = dot(n, cross(pc, pa)) / area;
    const double c = dot(n, cross(pa, pb)) / area;
    return {float(a), float(b), float(c)};
}

void TTriangle::Transform(const TPoint3D &pos, const TMat3 &rot) {
    // Points are row vectors multiplied from the left, so the left matrix acts first. Swapping the
    // factors would rotate the translation too.
    Transform(rot.ToMatrix3D() * TMatrix3D::CreateTranslation(pos));
}

// The normal is derived from the corners, so it follows the transform by itself. A mirroring
// matrix reverses the winding and with it the side that rays can hit.
void TTriangle::Transform(const TMatrix3D &m) {
    A = A * m;
    B = B * m;
    C = C * m;
}

bool TTriangle::IntersectsWith(const TAABB &box) const {
    // One axis with a gap proves the shapes apart. Both are convex, so finding no gap on the 13
    // axes means they meet.
    for (const TPoint3D &axis : BoxTriangleAxes(*this, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}))
        if (!OverlapOnAxis(box, this, axis))
            return false;
    return true;
}

// The same test as for the axis-aligned box, but with the box's own axes, whose cross products
// with the edges replace those of the world axes.
bool TTriangle::IntersectsWith(const TOBB &box) const {
    for (const TPoint3D &axis :
         BoxTriangleAxes(*this, box.Orientation.ex, box.Orientation.ey, box.Orientation.ez))
        if (!OverlapOnAxis(box, this, axis))
            return false;
    return true;
}

bool TTriangle::IntersectsWith(const TTriangle &other) const {
    const TPoint3D t1f[3] = {B - A, C - B, A - C};
    const TPoint3D t2f[3] = {other.B - other.A, other.C - other.B, other.A - other.C};
    if (!OverlapOnAxis(this, &other, t1f[0].CrossProduct(t1f[1])) ||
        !OverlapOnAxis(this, &other, t2f[0].CrossProduct(t2f[1])))
        return false;
    // For coplanar triangles these cross products are zero or parallel to the common normal. Both
    // triangles then project to the same single value, up to rounding, and no gap can show.
    for (const TPoint3D &f2 : t2f)
        for (const TPoint3D &f1 : t1f)
            if (!OverlapOnAxis(this, &other, f2.CrossProduct(f1)))
                return false;
    return true;
}

bool TTriangle::IntersectsWithRobust(const TTriangle &other) const {
    const TTriangle &t1 = *this;
    const TTriangle &t2 = other;
    // An axis with a squared length within 1e-8 of zero is ignored: its direction is mostly
    // rounding noise, and a gap found along it would prove nothing.
    auto separates = [&](const TPoint3D &axis) {
        return !OverlapOnAxis(&t1, &t2, axis) && !CMP(velmora::LengthSq(axis), 0);
    };
    // Two consecutive edges of one triangle give its normal direction, so these are the two face
    // axes.
    if (separates(SatCrossEdge(t1.A, t1.B, t1.B, t1.C)) || separates(SatCrossEdge(t2.A, t2.B, t2.B, t2.C)))
        return false;
    // The modulo closes the loop, so edge 2 runs from corner 2 back to corner 0. Parallel edge
    // pairs contribute an axis within their plane here, where a plain cross product would be zero.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            if (separates(
                    SatCrossEdge(t2.Points(i), t2.Points((i + 1) % 3), t1.Points(j), t1.Points((j + 1) % 3))))
                return false;
    return true;
}

TPoint3D TTriangle::SatCrossEdge(const TPoint3D &a, const TPoint3D &b, const TPoint3D &c, const TPoint3D &d) {
    const TPoint3D ab = a - b, cd = c - d;
    TPoint3D r = ab.CrossProduct(cd);
    if (!CMP(velmora::LengthSq(r), 0))
        return r;
    // Parallel edges: an axis in their common plane, perpendicular to both.
    const TPoint3D axis = ab.CrossProduct(c - a);
    // `axis` is normal to the plane of the two edges, so a second product with ab falls back into
    // that plane. For the edges (0, 0, 0)-(1, 0, 0) and (0, 2, 0)-(1, 2, 0) it is (0, 0, -2), and
    // r becomes (0, -2, 0), along the gap between them.
    r = ab.CrossProduct(axis);
    if (!CMP(velmora::LengthSq(r), 0))
        return r;
    return {};
}

float TTriangle::Raycast(const TRaycastData &ray) const {
    TRaycastResult res;
    return Raycast(ray, &res) ? res.T : -1.0f;
}

bool TTriangle::Raycast(const TRaycastData &ray, TRaycastResult *result) const {
    if (result)
        result->Zero();
    const TPlane plane = ToPlane();
    // A local result receives the plane hit, so the caller's stays zeroed if the point turns out
    // to lie outside the triangle.
    TRaycastResult hit;
    if (!plane.Raycast(ray, &hit))
        return false;
    const TPoint3D q = ray.Start + ray.Dir * hit.T;
    const TPoint3D w = Barycentric(q);
    // NaN weights fail these comparisons, so a degenerate triangle is missed.
    const auto inside = [](float v) { return v >= 0 && v <= 1; };
    if (!inside(w.X) || !inside(w.Y) || !inside(w.Z))
        return false;
    if (result) {
        result->T = hit.T;
        result->Hit = true;
        result->Point = q;
        result->Normal = plane.Normal;
    }
    return true;
}

bool TTriangle::Raycast(const TOBB &box, std::vector<TRaycastResult> &result) const {
    result.clear();
    // Three triangle edges and twelve box edges add at most one contact apiece, hence 15.
    result.reserve(15);
    TRaycastResult res;
    for (int j = 0; j < 3; ++j) {
        const TLine line = GetLine(j, false);
        const float len = line.Length();
        // The cast from Stop runs only if the one from Start found nothing suitable, so an edge
        // passing right through the box adds one contact, not two. The directions have unit
        // length, which makes T comparable with the edge's length.
        if ((box.Raycast(RayFrom(line.Start, line.GetDirection(false)), &res) > 0 && res.Hit &&
             len >= res.T) ||
            (box.Raycast(RayFrom(line.Stop, line.GetDirection(true)), &res) > 0 && res.Hit && len >= res.T))
            result.push_back(res);
    }
    const TPlane plane = ToPlane();
    for (const TEdge &edge : box.GetEdges()) {
        const TLine line(edge);
        const float len = line.Length();
        // The plane can be hit only against its normal, so an edge crossing from behind is found
        // by the cast from its other end.
        if ((plane.Raycast(RayFrom(line.Start, line.GetDirection(false)), &res) && res.Hit && len > res.T) ||
            (plane.Raycast(RayFrom(line.Stop, line.GetDirection(true)), &res) && res.Hit && len > res.T))
            result.push_back(res);
    }
    return !result.empty();
}

bool TTriangle::Raycast(const TTriangle &other, std::vector<TRaycastResult> &result) const {
    result.clear();
    result.reserve(3);
    TRaycastResult res;
    for (int j = 0; j < 3; ++j) {
        const TLine line = other.GetLine(j, false);
        const float len = line.Length();
        // The second cast, from the opposite end, finds edges that pierce this triangle from
        // behind, since a cast hits only the front.
        if ((Raycast(RayFrom(line.Start, line.GetDirection(false)), &res) && res.Hit && len >= res.T) ||
            (Raycast(RayFrom(line.Stop, line.GetDirection(true)), &res) && res.Hit && len >= res.T))
            result.push_back(res);
    }
    return !result.empty();
}

// ---------------------------------------------------------------------------------------------------------------

TInterval GetInterval(const TTriangle &t, const TPoint3D &axis) {
    TInterval r;
    // The interval starts at a real corner. Starting from the default 0 would stretch the interval
    // of a triangle lying between 5 and 7 to include 0.
    r.Min = r.Max = Dot(axis, t.A);
    for (const TPoint3D *p : {&t.B, &t.C}) {
        const float v = Dot(axis, *p);
        r.Min = v < r.Min ? v : r.Min;
        r.Max = v > r.Max ? v : r.Max;
    }
    return r;
}

TInterval GetInterval(const TAABB &box, const TPoint3D &axis) {
    // The extreme corners per axis, summed in the same order as a corner's dot product: rounding is
    // monotonic, so this equals projecting all eight corners.
    const double lx = double(box.Min.X) * axis.X, hx = double(box.Max.X) * axis.X;
    const double ly = double(box.Min.Y) * axis.Y, hy = double(box.Max.Y) * axis.Y;
    const double lz = double(box.Min.Z) * axis.Z, hz = double(box.Max.Z) * axis.Z;
    TInterval r;
    // Taking the smaller product per axis handles negative axis components. For a box from (0, 0,
    // 0) to (2, 3, 1) and the axis (1, -1, 0) the sums are 0 - 3 + 0 = -3 and 2 + 0 + 0 = 2.
    r.Min = static_cast<float>(std::min(lx, hx) + std::min(ly, hy) + std::min(lz, hz));
    r.Max = static_cast<float>(std::max(lx, hx) + std::max(ly, hy) + std::max(lz, hz));
    return r;
}

TInterval GetInterval(const TOBB &box, const TPoint3D &axis) {
    const auto corners = box.GetCorners();
    TInterval r;
    r.Min = r.Max = Dot(axis, corners[0]);
    for (int i = 1; i < 8; ++i) {
        const float v = Dot(axis, corners[i]);
        r.Min = v < r.Min ? v : r.Min;
        r.Max = v > r.Max ? v : r.Max;
    }
    return r;
}

// The triangle pointer is dereferenced directly, here and in the overloads below, so it must not
// be null.
bool OverlapOnAxis(const TAABB &box, const TTriangle *triangle, const TPoint3D &axis) {
    return Overlap(GetInterval(box, axis), GetInterval(*triangle, axis));
}

bool OverlapOnAxis(const TOBB &box, const TTriangle *triangle, const TPoint3D &axis) {
    return Overlap(GetInterval(box, axis), GetInterval(*triangle, axis));
}

bool OverlapOnAxis(const TTriangle *t1, const TTriangle *t2, const TPoint3D &axis) {
    return Overlap(GetInterval(*t1, axis), GetInterval(*t2, axis));
}

// --- TBoundingBoxHelper ---------------------------------------------------------------------------------

void TBoundingBoxHelper::GetCorners(const fmx::TBoundingBox &box, std::vector<TPoint3D> &points) {
    // The assignment replaces whatever `points` held. Corner i + 4 is corner i moved to Far, and
    // the order runs around the face, unlike the bitwise numbering of TAABB::GetCorners, so
    // indices cannot be shared between the two.
    points = {{box.Left, box.Bottom, box.Near}, {box.Right, box.Bottom, box.Near}, {box.Right, box.Top, box.Near},
              {box.Left, box.Top, box.Near},    {box.Left, box.Bottom, box.Far},   {box.Right, box.Bottom, box.Far},
              {box.Right, box.Top, box.Far},    {box.Left, box.Top, box.Far}};
}

fmx::TBoundingBox TBoundingBoxHelper::Transform(const fmx::TBoundingBox &box, const TMatrix3D &matrix) {
    // The enclosing box does not depend on the order of the corners: the platform's transform serves.
    return box.Transform(matrix);
}

} // namespace velmora
