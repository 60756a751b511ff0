// Meshes and random rays for the octree tests and the picking benchmark: a subdivided cube and a UV sphere,
// indexed so that rays from outside hit their faces (the octree reverses the index order).
#pragma once

#include "lib/utils/Velmora.Utils.Geometry.h"
#include "platform/fmx/gfx/VertexBuffer.h"

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace velmora::test {

// Positions and triangle indices, three a triangle.
struct TMeshArrays {
    std::vector<TPoint3D> Vertices;
    std::vector<uint32_t> Indices;
};

// The arrays in the platform's vertex and index buffers (positions only, 32-bit indices).
struct TMeshBuffers {
    fmx::TVertexBuffer Vertices;
    fmx::TIndexBuffer Indices;

    explicit TMeshBuffers(const TMeshArrays &mesh)
        : Vertices({fmx::TVertexFormat::Vertex}, static_cast<int>(mesh.Vertices.size())),
          Indices(static_cast<int>(mesh.Indices.size()), fmx::TIndexFormat::UInt32) {
        for (size_t i = 0; i < mesh.Vertices.size(); ++i)
            Vertices.SetVertices(static_cast<int>(i), mesh.Vertices[i]);
        for (size_t i = 0; i < mesh.Indices.size(); ++i)
            Indices.SetIndices(static_cast<int>(i), mesh.Indices[i]);
    }
};

// The cube from -0.5 to 0.5 with `n` by `n` cells on each face, two triangles a cell.
inline TMeshArrays SubdividedCube(int n) {
    TMeshArrays mesh;
    // Each face: an origin corner and two edge vectors whose cross product points into the cube, so the
    // reversed triangles face outwards.
    struct Face {
        TPoint3D origin, u, v;
    } faces[6] = {
        {{-0.5f, -0.5f, 0.5f}, {0, 1, 0}, {1, 0, 0}}, {{-0.5f, -0.5f, -0.5f}, {1, 0, 0}, {0, 1, 0}},
        {{0.5f, -0.5f, -0.5f}, {0, 0, 1}, {0, 1, 0}}, {{-0.5f, -0.5f, -0.5f}, {0, 1, 0}, {0, 0, 1}},
        {{-0.5f, 0.5f, -0.5f}, {1, 0, 0}, {0, 0, 1}}, {{-0.5f, -0.5f, -0.5f}, {0, 0, 1}, {1, 0, 0}},
    };
    for (const Face &f : faces) {
        const uint32_t base = static_cast<uint32_t>(mesh.Vertices.size());
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                mesh.Vertices.push_back(f.origin + f.u * (float(i) / n) + f.v * (float(j) / n));
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const uint32_t a = base + j * (n + 1) + i, b = a + 1, c = a + (n + 1), d = c + 1;
                mesh.Indices.insert(mesh.Indices.end(), {a, b, d, a, d, c});
            }
    }
    return mesh;
}

// A sphere of radius 0.5 around the origin with `rings` latitude bands and `segments` longitude steps.
inline TMeshArrays UVSphere(int rings, int segments) {
    TMeshArrays mesh;
    const float pi = std::numbers::pi_v<float>;
    for (int r = 0; r <= rings; ++r) {
        const float theta = pi * r / rings;
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2 * pi * s / segments;
            mesh.Vertices.push_back({0.5f * std::sin(theta) * std::cos(phi), 0.5f * std::cos(theta),
                                     0.5f * std::sin(theta) * std::sin(phi)});
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int s = 0; s < segments; ++s) {
            const uint32_t a = r * (segments + 1) + s, b = a + 1, c = a + (segments + 1), d = c + 1;
            mesh.Indices.insert(mesh.Indices.end(), {a, c, d, a, d, b});
        }
    return mesh;
}

// Rays from random points around the unit box towards random points inside the mesh's half-size box,
// with unnormalised directions; a fixed seed keeps runs repeatable.
inline std::vector<TRaycastData> RandomRays(size_t count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> outer(-1.5f, 1.5f), inner(-0.4f, 0.4f), scale(0.5f, 3.0f);
    std::vector<TRaycastData> rays(count);
    for (TRaycastData &ray : rays) {
        const TPoint3D from(outer(rng), outer(rng), outer(rng));
        const TPoint3D to(inner(rng), inner(rng), inner(rng));
        ray.Set(from, (to - from) * scale(rng), 0);
    }
    return rays;
}

// The nearest hit over every triangle whose corners are all finite (the others cannot be picked): what the
// octree must reproduce.
inline bool BruteForceRaycast(const std::vector<TTriangle> &triangles, const TRaycastData &ray,
                              TRaycastResult &res) {
    res.Zero();
    float best = INFINITY;
    TRaycastResult tmp;
    const auto finite = [](const TPoint3D &p) {
        return std::isfinite(p.X) && std::isfinite(p.Y) && std::isfinite(p.Z);
    };
    for (const TTriangle &t : triangles)
        if (finite(t.A) && finite(t.B) && finite(t.C) && t.Raycast(ray, &tmp)) {
            const float d = ray.Start.Distance(tmp.Point);
            if (d < best) {
                best = d;
                res = tmp;
            }
        }
    return res.Hit;
}

} // namespace velmora::test
