// A second drawing of another 3D control: the proxy draws its source object with its own transformation,
// without a copy of the source's data.
#pragma once

#include "platform/fmx/gfx/Controls3D.h"

namespace fmx {

class TProxyObject : public TControl3D {
    VELMORA_CLASS(TProxyObject, TControl3D, "FMX.Objects3D")
    explicit TProxyObject(TComponent *owner) : TControl3D(owner) {}
    ~TProxyObject() override;

    TControl3D *SourceObject() const noexcept { return FSourceObject; }
    // Follows the source until it is freed; a proxy of itself is refused (it would draw forever).
    void SetSourceObject(TControl3D *value);

    static void PublishProperties(TPropertyPublisher<TProxyObject> &p);

protected:
    void Render() override;
    void Notification(TComponent *component, TOperation operation) override;

private:
    TControl3D *FSourceObject = nullptr;
};

} // namespace fmx
