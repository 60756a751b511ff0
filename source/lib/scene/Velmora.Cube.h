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
    // A new value (below 1 stored as 1) rebuilds the whole geometry; the current value changes nothing.
    void SetSubdivisionsWidth(int value);
    void SetSubdivisionsHeight(int value);
    void SetSubdivisionsDepth(int value);

    // Generates the geometry into the mesh data, computes tangents and, when asked, hands it over.
    void RebuildMesh(bool isStatic);
    void CreateStaticBuffer() { MoveMeshDataToStaticBuffer(); }

protected:
    void Resize3D() override;

private:
    void SetSubdivision(int &field, int value);

    int FSubdivisionsWidth = 1;
    int FSubdivisionsHeight = 1;
    int FSubdivisionsDepth = 1;
};

} // namespace velmora
