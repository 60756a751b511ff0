// The box generator: an axis-aligned unit box whose six faces are split into grids of quads, each face with
// its own normal, colour and a whole texture; the geometry is handed to the definition's static GPU buffer.
#pragma once

#include "lib/scene/Velmora.Mesh.h"

namespace velmora {

class TVelmoraCube : public TVelmoraMesh {
    VELMORA_CLASS(TVelmoraCube, TVelmoraMesh, "Velmora.Cube")
    // One quad per face, its own parentless definition, geometry built.
    explicit TVelmoraCube(fmx::TComponent *owner);

    int SubdivisionsWidth() const noexcept { return FSubdivisionsWidth; }
    int SubdivisionsHeight() const noexcept { return FSubdivisionsHeight; }
    int SubdivisionsDepth() const noexcept { return FSubdivisionsDepth; }
    // A new value (below 1 stored as 1) rebuilds the whole geometry; the current value changes nothing. A
    // value whose geometry the 32-bit buffers cannot count raises EArgumentOutOfRangeException, and a
    // rebuild that fails (out of memory) raises too: either way the cube keeps its value and geometry.
    // While the cube is loading (csLoading) values are only checked and kept: Loaded builds it once.
    void SetSubdivisionsWidth(int value);
    void SetSubdivisionsHeight(int value);
    void SetSubdivisionsDepth(int value);

    // The quads of the six faces, counted in 64 bits.
    static int64_t QuadCount(int64_t width, int64_t height, int64_t depth);

    // Generates the geometry into the mesh data, computes tangents and, when asked, hands it over.
    void RebuildMesh(bool isStatic);
    void CreateStaticBuffer() { MoveMeshDataToStaticBuffer(); }

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraCube> &p);

    void Loaded() override;

protected:
    void Resize3D() override;

private:
    void SetSubdivision(int &field, int value);

    int FSubdivisionsWidth = 1;
    int FSubdivisionsHeight = 1;
    int FSubdivisionsDepth = 1;
};

} // namespace velmora
