// A square of n x n quads over [-1, 1] in x and y, each quad with four vertices of its own (as the scene's
// cube and plane build them): position, a colour per half of the square and a coordinate per quad, so that
// neighbouring quads agree in their shared corners' position and colour but never in the coordinate.
#pragma once

#include "platform/fmx/gfx/VertexBuffer.h"

namespace velmora::test {

struct TQuadGrid {
    static constexpr fmx::TAlphaColor kLeft = 0xFFFF0000, kRight = 0xFF0000FF;
    fmx::TVertexBuffer Vertices;
    fmx::TIndexBuffer Indices;

    explicit TQuadGrid(int n)
        : Vertices({fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Color0, fmx::TVertexFormat::TexCoord0},
                   4 * n * n),
          Indices(6 * n * n) {
        // Each grid line's coordinate computed once, so that neighbours share their corners to the bit.
        const auto at = [n](int k) { return -1 + 2.0f * static_cast<float>(k) / static_cast<float>(n); };
        for (int j = 0, q = 0; j < n; ++j)
            for (int i = 0; i < n; ++i, ++q) {
                const fmx::TPoint3D corners[4] = {
                    {at(i), at(j), 0}, {at(i + 1), at(j), 0}, {at(i + 1), at(j + 1), 0}, {at(i), at(j + 1), 0}};
                for (int c = 0; c < 4; ++c) {
                    Vertices.SetVertices(4 * q + c, corners[c]);
                    Vertices.SetColor0(4 * q + c, 2 * i < n ? kLeft : kRight);
                    Vertices.SetTexCoord0(4 * q + c, {static_cast<float>(q), static_cast<float>(c)});
                }
                const int order[6] = {0, 1, 2, 0, 2, 3};
                for (int k = 0; k < 6; ++k)
                    Indices.SetIndices(6 * q + k, static_cast<uint32_t>(4 * q + order[k]));
            }
    }
};

} // namespace velmora::test
