// The cylinder generator: a closed cylinder of diameter 1 and height 1 about the Y axis, its side made of
// rings and its two caps of concentric rings about a centre; the geometry is handed to the definition's
// static GPU buffer.
#pragma once

#include "lib/scene/Velmora.Mesh.h"

namespace velmora {

class TVelmoraCylinder : public TVelmoraMesh {
    VELMORA_CLASS(TVelmoraCylinder, TVelmoraMesh, "Velmora.Cylinder")
    // 12 columns, one cap ring, one row, its own parentless definition, geometry built.
    explicit TVelmoraCylinder(fmx::TComponent *owner);

    int SubdivisionsAxes() const noexcept { return FSubdivisionsAxes; }
    int SubdivisionsCap() const noexcept { return FSubdivisionsCap; }
    int SubdivisionsHeight() const noexcept { return FSubdivisionsHeight; }
    // A new value (at least 3 columns, 1 cap ring, 1 row) rebuilds the geometry; the current value changes
    // nothing. Values whose vertex or index count would not fit a 32-bit count raise
    // EArgumentOutOfRangeException and change nothing. While loading (csLoading) values are only checked and
    // kept: Loaded builds it once.
    void SetSubdivisionsAxes(int value);
    void SetSubdivisionsCap(int value);
    void SetSubdivisionsHeight(int value);

    // The counts of the geometry for the given subdivisions, in 64 bits.
    static int64_t VertexCount(int64_t axes, int64_t cap, int64_t height);
    static int64_t IndexCount(int64_t axes, int64_t cap, int64_t height);

    void RebuildMesh(bool isStatic);
    void CreateStaticBuffer() { MoveMeshDataToStaticBuffer(); }

    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraCylinder> &p);

    void Loaded() override;

protected:
    void Resize3D() override;

private:
    void SetSubdivisions(int axes, int cap, int height);

    int FSubdivisionsAxes = 12;
    int FSubdivisionsCap = 1;
    int FSubdivisionsHeight = 1;
};

} // namespace velmora
