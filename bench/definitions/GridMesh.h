// What the definition benchmarks share: a mesh definition holding a side x side grid of vertices over a
// wavy surface (positions and texture coordinates, normals where the format has them) in two triangles a
// cell with 32-bit indices.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"

#include <cmath>
#include <cstdint>
#include <vector>

namespace velmora::bench {

// The grid starts at x = `offsetX`; its points lie `step` apart.
inline void FillGrid(TMeshDef &mesh, int side, fmx::TVertexFormats format, float step, float offsetX = 0.0f) {
    fmx::TVertexBuffer vertices(format, side * side);
    const bool normals = format.Contains(fmx::TVertexFormat::Normal);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const int i = y * side + x;
            const float fx = static_cast<float>(x) * step + offsetX, fy = static_cast<float>(y) * step;
            vertices.SetVertices(i, {fx, fy, 0.3f * std::sin(fx * 3.1f) * std::cos(fy * 2.3f)});
            if (normals)
                vertices.SetNormals(i, {0.1f * std::cos(fx), 0.1f * std::sin(fy), 0.99f});
            vertices.SetTexCoord0(i, {fx, fy});
        }
    mesh.SetVertexFormat(format);
    mesh.SetVertices(&vertices);
    const uint32_t n = static_cast<uint32_t>(side);
    std::vector<TTriangleIndex> triangles;
    triangles.reserve(static_cast<size_t>(2 * (side - 1) * (side - 1)));
    for (uint32_t y = 0; y + 1 < n; ++y)
        for (uint32_t x = 0; x + 1 < n; ++x) {
            const uint32_t a = y * n + x, b = a + 1, c = a + n, d = c + 1;
            triangles.push_back({a, c, b});
            triangles.push_back({b, c, d});
        }
    mesh.SetIndexFormat(fmx::TIndexFormat::UInt32);
    mesh.AddIndices(triangles, 0, static_cast<int>(triangles.size()), 0);
}

} // namespace velmora::bench
