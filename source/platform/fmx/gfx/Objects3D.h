// The platform's sphere: a UV sphere of diameter 1 scaled to the control's size, drawn with the material
// of its material source (nothing without one).
#pragma once

#include "platform/fmx/gfx/Controls3D.h"
#include "platform/fmx/gfx/Material.h"
#include "platform/fmx/gfx/VertexBuffer.h"

namespace fmx {

class TSphere : public TControl3D {
    VELMORA_CLASS(TSphere, TControl3D, "FMX.Objects3D")
    explicit TSphere(TComponent *owner);

    int SubdivisionsAxes() const noexcept { return FSubdivisionsAxes; }
    int SubdivisionsHeight() const noexcept { return FSubdivisionsHeight; }
    // Kept within 3..50 columns and 2..50 rows.
    void SetSubdivisionsAxes(int value);
    void SetSubdivisionsHeight(int value);
    TMaterialSource *MaterialSource() const noexcept { return FMaterialSource; }
    void SetMaterialSource(TMaterialSource *value);
    const TMeshData &Data() const noexcept { return FData; }

    static void PublishProperties(TPropertyPublisher<TSphere> &p);

protected:
    void Render() override;
    void Notification(TComponent *component, TOperation operation) override;

private:
    void RebuildMesh();

    int FSubdivisionsAxes = 16;
    int FSubdivisionsHeight = 12;
    TMaterialSource *FMaterialSource = nullptr;
    TMeshData FData;
};

} // namespace fmx
