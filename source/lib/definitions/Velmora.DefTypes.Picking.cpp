// Ray casts against a mesh definition's triangles: through its octree once acquired, else triangle by
// triangle behind one box test. Rays arrive in the caller's space with the mesh's transformation.
#include "lib/definitions/Velmora.DefTypes.h"

#include "lib/utils/Velmora.Utils.Geometry.Octree.h"
#include "lib/utils/Velmora.Utils.Math.h"

namespace velmora {

namespace {

// The request length of the box and octree casts; no cast limits hits by it.
constexpr float CRayLength = 1000.0f;
// Farther than any hit the triangle-by-triangle path takes.
constexpr float CNearestStart = 100000.0f;

// Turned and scaled by the matrix, never moved: ray directions are directions (normals take the inverse
// transpose instead, TransformNormal).
fmx::TPoint3D TransformDirection(const fmx::TPoint3D &direction, const fmx::TMatrix3D &m) {
    return (fmx::TVector3D(direction, 0.0f) * m).XYZ();
}

// The single-triangle cast of the brute path: the distance of a hit, -1 on a miss.
float DoRayCastTriangleIntersect(const TTriangle &triangle, const fmx::TPoint3D &start, const fmx::TPoint3D &dir,
                                 TRaycastResult &result) {
    TRaycastData ray;
    ray.Set(start, dir, 0.0f);
    return triangle.Raycast(ray, &result) ? result.T : -1.0f;
}

} // namespace

void TMeshDef::AcquireBVH() {
    if (FMeshes)
        for (const auto &mesh : *FMeshes)
            mesh->AcquireBVH();
    if (FBVH)
        return;
    auto bvh = std::make_unique<TBVHGeometry>(GetVertexSource(), GetIndexSource(), fmx::TMatrix3D::Identity);
    AccelerateMeshGeometry(bvh.get());
    FBVH = std::move(bvh);
}

void TMeshDef::UpdateBVH() {
    if (FBVH) {
        FreeMeshGeometry(FBVH.get());
        FBVH.reset();
    }
    AcquireBVH();
}

bool TMeshDef::RayCastIntersect(const fmx::TPoint3D &rayPos, const fmx::TPoint3D &rayDir,
                                const fmx::TMatrix3D &transform, fmx::TPoint3D &intersection,
                                fmx::TPoint3D &normal) {
    // Most casts come in the definition's own space: no inverse to compute then.
    const bool own = transform == fmx::TMatrix3D::Identity;
    const fmx::TMatrix3D inverse = own ? transform : transform.Inverse();
    const fmx::TPoint3D localPos = own ? rayPos : rayPos * inverse;
    const fmx::TPoint3D localDir = (own ? rayDir : TransformDirection(rayDir, inverse)).Normalize();
    intersection = fmx::TPoint3D();
    normal = fmx::TPoint3D();

    const fmx::TVertexBuffer *vertices = GetVertexSource();
    const fmx::TIndexBuffer *indices = GetIndexSource();
    if (!vertices || !indices || vertices->Size() == 0 || indices->Size() == 0)
        return false;

    TRaycastData ray;
    ray.Set(localPos, localDir, CRayLength);
    if (FBVH) {
        TRaycastResult result;
        FBVH->Raycast(ray, result);
        intersection = own ? result.Point : result.Point * transform;
        normal = own ? result.Normal.Normalize() : TransformNormal(result.Normal, transform);
        return result.Hit;
    }

    // The triangles are tested where they are stored, so is their box (the transformation is the caller's).
    const TAABB box(GetUntransformedBoundingBox());
    if (box.Raycast(ray) < 0.0f)
        return false;

    bool hit = false;
    float nearest = CNearestStart;
    const uint32_t vertexCount = static_cast<uint32_t>(vertices->Length());
    const int triangles = indices->Length() / 3;
    TRaycastResult result;
    for (int t = 0; t < triangles; ++t) {
        const uint32_t i0 = indices->Indices(3 * t);
        const uint32_t i1 = indices->Indices(3 * t + 1);
        const uint32_t i2 = indices->Indices(3 * t + 2);
        if (i0 >= vertexCount || i1 >= vertexCount || i2 >= vertexCount)
            continue;
        const TTriangle triangle(vertices->Vertices(static_cast<int>(i2)), vertices->Vertices(static_cast<int>(i1)),
                                 vertices->Vertices(static_cast<int>(i0)));
        const float distance = DoRayCastTriangleIntersect(triangle, localPos, localDir, result);
        if (distance >= 0.0f && distance < nearest) {
            nearest = distance;
            intersection = result.Point * transform;
            normal = TransformNormal(result.Normal, transform);
            hit = true;
        }
    }
    return hit;
}

} // namespace velmora
