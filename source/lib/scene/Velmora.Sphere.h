// The UV-sphere generator: a sphere of diameter 1 made of rings of latitude between two poles, each ring
// with a seam vertex so the texture wraps once; the geometry is handed to the definition's static GPU buffer.
#pragma once

#include "lib/scene/Velmora.Mesh.h"

namespace velmora {

class TVelmoraSphere : public TVelmoraMesh {
    VELMORA_CLASS(TVelmoraSphere, TVelmoraMesh, "Velmora.Sphere")
    // 16 columns and 12 rows, its own parentless definition, geometry built.
    explicit TVelmoraSphere(fmx::TComponent *owner);

    int SubdivisionsAxes() const noexcept { return FSubdivisionsAxes; }
    int SubdivisionsHeight() const noexcept { return FSubdivisionsHeight; }
    // A new value, kept within 3..128 columns and 2..128 rows, rebuilds the geometry; the current value
    // changes nothing. While the sphere is loading (csLoading) values are only kept: Loaded builds it once.
    void SetSubdivisionsAxes(int value);
    void SetSubdivisionsHeight(int value);

    void RebuildMesh(bool isStatic);
    void CreateStaticBuffer() { MoveMeshDataToStaticBuffer(); }

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraSphere> &p);

    void Loaded() override;

protected:
    void Resize3D() override;

private:
    int FSubdivisionsAxes = 16;
    int FSubdivisionsHeight = 12;
};

} // namespace velmora
