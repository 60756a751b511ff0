// Picking and culling against brute force. The octree only prunes: every answer it gives must be one a
// walk over all triangles gives, and the frustum's plane tests must agree with the camera's own volume.
//
// Octree oracles (nearest hit):
//  - a hit the octree reports is the very result some triangle's own cast gives (bit for bit), so it can
//    be no nearer than the brute-force nearest hit;
//  - a "firm" brute-force hit (well inside its triangle, not grazing the plane, not at the start) must be
//    found: the octree's hit lies no farther than it, within a small tolerance. Ties between triangles at
//    the same distance may resolve to either; hits on an edge, a corner or at a grazing angle may be lost to
//    the rounding of the octant tests and are only held to the first rule.
// Octree oracle (any hit, MeshToAABB): a reported touch is a real one, and a box that still touches a
// triangle once shrunk by a margin must be reported.
//
// Frustum oracles: a point is inside exactly when the camera-frame test (depth between near and far, the
// sideways offsets within the field of view) says so, away from the boundary; a sphere, cube or box reported
// outside holds no sampled point inside; a box reported as contained holds no sampled point outside. Both
// hold by convexity: the six planes bound a convex volume and the tests only ever reject on one plane.
#include "lib/utils/Velmora.Context.Frustum.h"
#include "lib/utils/Velmora.Utils.Geometry.Octree.h"
#include "lib/utils/Velmora.Utils.Math.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

using namespace velmora;
using fmx::TBoundingBox;

namespace {

[[noreturn]] void Fail(const char *what) {
    std::fprintf(stderr, "geometry oracle failed: %s\n", what);
    std::abort();
}

#define CHECK(cond)                                                                                          \
    do {                                                                                                     \
        if (!(cond))                                                                                         \
            Fail(#cond);                                                                                     \
    } while (0)

float Coord(FuzzedDataProvider &in, bool grid) {
    if (grid)
        return in.ConsumeIntegralInRange<int>(-16, 16) * 0.25f;
    return in.ConsumeFloatingPointInRange<float>(-100.0f, 100.0f);
}

TPoint3D Point(FuzzedDataProvider &in, bool grid) {
    const float x = Coord(in, grid), y = Coord(in, grid), z = Coord(in, grid);
    return {x, y, z};
}

TPoint3D Direction(FuzzedDataProvider &in) {
    TPoint3D d;
    float *c[3] = {&d.X, &d.Y, &d.Z};
    for (float *v : c) {
        // Zero components now and then: axis-parallel rays meet box faces edge on.
        if (in.ConsumeIntegralInRange<int>(0, 3) == 0)
            *v = 0;
        else
            *v = in.ConsumeFloatingPointInRange<float>(-1.0f, 1.0f);
    }
    return d;
}

double Dot(const TPoint3D &a, const TPoint3D &b) {
    return double(a.X) * b.X + double(a.Y) * b.Y + double(a.Z) * b.Z;
}

// Whether a triangle's own hit is firm: clear of its edges, not grazing and not at the start.
bool Firm(const TTriangle &t, const TRaycastData &ray, const TRaycastResult &hit, float scale) {
    const TPoint3D w = t.Barycentric(hit.Point);
    if (std::min({w.X, w.Y, w.Z}) < 1e-3f)
        return false;
    const TPoint3D n = (t.B - t.A).CrossProduct(t.C - t.A);
    const double nl = std::sqrt(Dot(n, n)), dl = std::sqrt(Dot(ray.Dir, ray.Dir));
    if (nl < 1e-6 * scale * scale || std::fabs(Dot(n, ray.Dir)) < 1e-2 * nl * dl)
        return false;
    return ray.Start.Distance(hit.Point) > 1e-3f * scale;
}

void FuzzOctree(FuzzedDataProvider &in) {
    const bool grid = in.ConsumeBool();
    const int count = in.ConsumeIntegralInRange<int>(1, 24);
    TBVHGeometry g;
    for (int i = 0; i < count; ++i) {
        TTriangle t(Point(in, grid), Point(in, grid), Point(in, grid));
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
        case 0: // a point
            t.B = t.C = t.A;
            break;
        case 1: // a segment
            t.C = t.A + (t.B - t.A) * 0.5f;
            break;
        case 2: // a repeated corner
            t.C = t.B;
            break;
        default:
            break;
        }
        g.Triangles.push_back(t);
    }
    g.NumTriangles = count;
    AccelerateMeshGeometry(&g);
    CHECK(g.Accelerator);

    float scale = 1;
    for (const TTriangle &t : g.Triangles)
        for (const TPoint3D *p : {&t.A, &t.B, &t.C})
            scale = std::max({scale, std::fabs(p->X), std::fabs(p->Y), std::fabs(p->Z)});

    const int rays = in.ConsumeIntegralInRange<int>(1, 8);
    for (int r = 0; r < rays && in.remaining_bytes() > 0; ++r) {
        TRaycastData ray;
        ray.Start = Point(in, grid);
        if (in.ConsumeBool()) {
            // Aimed at a point of a triangle, often on an edge or a corner.
            const TTriangle &t = g.Triangles[in.ConsumeIntegralInRange<int>(0, count - 1)];
            float u = in.ConsumeIntegralInRange<int>(0, 4) * 0.25f;
            float v = in.ConsumeIntegralInRange<int>(0, 4) * 0.25f;
            if (u + v > 1)
                u = 1 - u, v = 1 - v;
            ray.Dir = t.A + (t.B - t.A) * u + (t.C - t.A) * v - ray.Start;
            if (in.ConsumeBool())
                ray.Dir = ray.Dir * in.ConsumeFloatingPointInRange<float>(0.01f, 10.0f);
        } else {
            ray.Dir = Direction(in);
        }

        TRaycastResult got;
        const bool hit = g.Raycast(ray, got);
        CHECK(hit == got.Hit);

        float bestAll = INFINITY, bestFirm = INFINITY;
        bool matched = false;
        TRaycastResult own;
        for (const TTriangle &t : g.Triangles) {
            if (!t.Raycast(ray, &own))
                continue;
            const float d = ray.Start.Distance(own.Point);
            bestAll = std::min(bestAll, d);
            if (Firm(t, ray, own, scale))
                bestFirm = std::min(bestFirm, d);
            if (hit && own.T == got.T && own.Point == got.Point && own.Normal == got.Normal)
                matched = true;
        }
        if (hit) {
            CHECK(matched);
            CHECK(ray.Start.Distance(got.Point) >= bestAll);
        }
        if (bestFirm < INFINITY) {
            CHECK(hit);
            const float tol = 1e-4f * (scale + bestFirm);
            CHECK(ray.Start.Distance(got.Point) <= bestFirm + tol);
        }
    }

    const int boxes = in.ConsumeIntegralInRange<int>(0, 6);
    for (int b = 0; b < boxes && in.remaining_bytes() > 0; ++b) {
        const TPoint3D p = Point(in, grid), q = Point(in, grid);
        TAABB box(Min(p, q), Max(p, q));
        const TBVHNode *node = nullptr;
        const bool touch = MeshToAABB(&g, box, node);
        bool any = false, firm = false;
        const TPoint3D margin(1e-3f * scale, 1e-3f * scale, 1e-3f * scale);
        const TAABB shrunk(box.Min + margin, box.Max - margin);
        const bool canShrink = shrunk.Min.X <= shrunk.Max.X && shrunk.Min.Y <= shrunk.Max.Y &&
                               shrunk.Min.Z <= shrunk.Max.Z;
        for (const TTriangle &t : g.Triangles) {
            any = any || t.IntersectsWith(box);
            firm = firm || (canShrink && t.IntersectsWith(shrunk));
        }
        if (touch) {
            CHECK(any);
            CHECK(node);
            bool listed = false;
            for (int32_t i = 0; i < node->NumTriangles; ++i)
                listed = listed || g.Triangles[node->Triangles[i]].IntersectsWith(box);
            CHECK(listed);
        } else {
            CHECK(!node);
        }
        if (firm)
            CHECK(touch);
    }
}

// A perspective projection with depth in [-1, 1], row vectors, looking down -Z.
TMatrix3D Perspective(float fovDeg, float aspect, float n, float f) {
    const float y = 1.0f / std::tan(fovDeg * 3.14159265358979f / 360.0f);
    TMatrix3D m;
    m.m11 = y / aspect;
    m.m22 = y;
    m.m33 = -(f + n) / (f - n);
    m.m34 = -1.0f;
    m.m43 = -2.0f * f * n / (f - n);
    m.m44 = 0.0f;
    return m;
}

// The camera's own volume, in double precision from its frame and parameters: the signed distance past the
// nearest boundary (positive outside, negative inside), in units of length.
struct TCameraVolume {
    double Pos[3], Dir[3], Up[3], Right[3];
    double Tan, Ratio, Near, Far;

    explicit TCameraVolume(const TVelmoraFrustum &f) {
        const TPoint3D *src[4] = {&f.FPos, &f.FDir, &f.FUp, &f.FRight};
        double *dst[4] = {Pos, Dir, Up, Right};
        for (int i = 0; i < 4; ++i)
            dst[i][0] = src[i]->X, dst[i][1] = src[i]->Y, dst[i][2] = src[i]->Z;
        Tan = std::tan(double(f.FFOV) * 3.14159265358979323846 / 360.0);
        Ratio = f.FRatio, Near = f.FNearD, Far = f.FFarD;
    }
    double Outside(const TPoint3D &p) const {
        const double v[3] = {p.X - Pos[0], p.Y - Pos[1], p.Z - Pos[2]};
        auto dot = [&](const double *a) { return v[0] * a[0] + v[1] * a[1] + v[2] * a[2]; };
        const double z = dot(Dir), y = dot(Up), x = dot(Right);
        // Side planes through the eye: |y| <= z tan, |x| <= z tan ratio, as distances.
        const double th = Tan, tw = Tan * Ratio;
        double out = std::max(Near - z, z - Far);
        out = std::max(out, (std::fabs(y) - z * th) / std::sqrt(1 + th * th));
        out = std::max(out, (std::fabs(x) - z * tw) / std::sqrt(1 + tw * tw));
        return out;
    }
};

void FuzzFrustum(FuzzedDataProvider &in) {
    const float fov = in.ConsumeFloatingPointInRange<float>(5.0f, 150.0f);
    const float ratio = in.ConsumeFloatingPointInRange<float>(0.2f, 5.0f);
    const float nearD = in.ConsumeFloatingPointInRange<float>(0.05f, 5.0f);
    const float farD = nearD * in.ConsumeFloatingPointInRange<float>(1.5f, 200.0f);
    const TPoint3D eye(in.ConsumeFloatingPointInRange<float>(-50, 50), in.ConsumeFloatingPointInRange<float>(-50, 50),
                       in.ConsumeFloatingPointInRange<float>(-50, 50));
    TPoint3D look = Direction(in);
    if (look.Length() < 0.1f)
        look = TPoint3D(0, 0, -1);
    TPoint3D upHint = Direction(in);
    // A hint along the view has no sideways part to give an up vector.
    const TPoint3D side = look.CrossProduct(upHint);
    if (side.Length() < 0.1f * look.Length() * upHint.Length() || upHint.Length() < 0.1f)
        upHint = std::fabs(look.Y) < 0.9f * look.Length() ? TPoint3D(0, 1, 0) : TPoint3D(1, 0, 0);
    const TMatrix3D view = TMatrix3D::CreateLookAtRH(eye, eye + look, upHint);
    const TVelmoraFrustum f = TVelmoraFrustum::Create(Perspective(fov, ratio, nearD, farD), view, eye);

    // The parameters read back from the projection.
    CHECK(std::fabs(f.FFOV - fov) <= 1e-2f * fov);
    CHECK(std::fabs(f.FRatio - ratio) <= 1e-3f * ratio);
    CHECK(std::fabs(f.FNearD - nearD) <= 1e-3f * nearD);
    CHECK(std::fabs(f.FFarD - farD) <= 2e-2f * farD);

    const TCameraVolume volume(f);
    const double tol = 1e-4 * (1.0 + farD + eye.Length());
    // Samples either spread over the camera's reach or placed in its own frame, mostly within the view.
    const TPoint3D ahead = f.FPos + f.FDir * (0.5f * (f.FNearD + f.FFarD));
    const float reach = f.FFarD * (1.0f + f.FFarH / std::max(f.FFarD, 1e-6f) * (1 + ratio));
    const float tanHalf = std::tan(fov * 3.14159265358979f / 360.0f);
    auto sample = [&]() {
        const float a = in.ConsumeFloatingPointInRange<float>(-1, 1);
        const float b = in.ConsumeFloatingPointInRange<float>(-1, 1);
        const float c = in.ConsumeFloatingPointInRange<float>(-1, 1);
        if (in.ConsumeBool())
            return ahead + TPoint3D(a, b, c) * reach;
        const float z = (c * 0.6f + 0.6f) * f.FFarD;
        return f.FPos + f.FDir * z + f.FUp * (1.2f * a * z * tanHalf) + f.FRight * (1.2f * b * z * tanHalf * ratio);
    };
    // Sizes from tiny to half the reach.
    auto size = [&]() {
        const float u = in.ConsumeFloatingPointInRange<float>(0, 1);
        return u * u * u * reach * 0.5f;
    };
    // Samples within tol of the boundary are judged neither way: rounding may put them on either side.
    auto firmlyInside = [&](const TPoint3D &p) { return volume.Outside(p) < -tol; };
    auto firmlyOutside = [&](const TPoint3D &p) { return volume.Outside(p) > tol; };

    const int points = in.ConsumeIntegralInRange<int>(0, 16);
    for (int i = 0; i < points && in.remaining_bytes() > 0; ++i) {
        const TPoint3D p = sample();
        bool planes = true;
        for (const TFrustumPlane &plane : f.FPlanes)
            planes = planes && TVelmoraFrustum::Distance(plane, p) <= 0;
        CHECK(planes == f.IsPointInFrustum(p));
        if (firmlyInside(p))
            CHECK(f.IsPointInFrustum(p));
        if (firmlyOutside(p))
            CHECK(!f.IsPointInFrustum(p));
    }

    const int volumes = in.ConsumeIntegralInRange<int>(0, 8);
    for (int i = 0; i < volumes && in.remaining_bytes() > 0; ++i) {
        const TPoint3D c = sample();
        const float r = size();
        const float ex = size(), ey = size(), ez = size();
        const TPoint3D e(ex, ey, ez);
        // Corners, face centres and the centre of each box; axis points and random surface points of
        // the sphere.
        std::vector<TPoint3D> sphere{c}, cube, box;
        for (int k = 0; k < 27; ++k) {
            const float a = float(k % 3 - 1), b = float(k / 3 % 3 - 1), d = float(k / 9 - 1);
            cube.push_back(c + TPoint3D(a, b, d) * r);
            box.push_back(c + TPoint3D(a * e.X, b * e.Y, d * e.Z));
        }
        for (int k = 0; k < 3; ++k)
            for (float s : {-1.0f, 1.0f}) {
                TPoint3D axis;
                (k == 0 ? axis.X : k == 1 ? axis.Y : axis.Z) = s * r;
                sphere.push_back(c + axis);
            }
        for (int k = 0; k < 6 && in.remaining_bytes() > 0; ++k) {
            TPoint3D d = Direction(in);
            if (d.Length() > 1e-3f) {
                sphere.push_back(c + d * (r / d.Length()));
                cube.push_back(c + TPoint3D(d.X, d.Y, d.Z) * r);
                box.push_back(c + TPoint3D(d.X * e.X, d.Y * e.Y, d.Z * e.Z));
            }
        }
        if (!f.IsSphereInFrustum(c, r))
            for (const TPoint3D &p : sphere)
                CHECK(!firmlyInside(p));
        if (!f.IsCubeInFrustum(c, r))
            for (const TPoint3D &p : cube)
                CHECK(!firmlyInside(p));
        const TPoint3D lo = c - e, hi = c + e;
        const TVelmoraContainmentType kind = f.FrustumAABBIntersect(lo, hi);
        CHECK(f.IsAABBInFrustum(TBoundingBox(lo, hi)) == (kind != TVelmoraContainmentType::Disjoint));
        if (kind == TVelmoraContainmentType::Disjoint)
            for (const TPoint3D &p : box)
                CHECK(!firmlyInside(p));
        if (kind == TVelmoraContainmentType::Contains)
            for (const TPoint3D &p : box)
                CHECK(!firmlyOutside(p));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    if (in.ConsumeBool())
        FuzzOctree(in);
    else
        FuzzFrustum(in);
    return 0;
}
