// A minimal 2D host control for the viewport: size, visibility through the parents, alignment, repaint
// requests and the resize and paint hooks. The platform's UI control replaces it once it exists.
#pragma once

#include "platform/fmx/core/FmxObject.h"

namespace velmora {

enum class TViewportAlign : uint8_t { None, Client };

class TViewportControl : public fmx::TFmxObject {
    VELMORA_CLASS(TViewportControl, fmx::TFmxObject, "Velmora.Viewport")
    explicit TViewportControl(fmx::TComponent *owner) : fmx::TFmxObject(owner) {}

    float Width() const noexcept { return FWidth; }
    float Height() const noexcept { return FHeight; }
    // Resize runs when the size really changes.
    void SetSize(float width, float height) {
        if (width == FWidth && height == FHeight)
            return;
        FWidth = width;
        FHeight = height;
        Resize();
    }
    bool Visible() const noexcept { return FVisible; }
    void SetVisible(bool value) { FVisible = value; }
    // Visible, and so is every host control above it.
    bool ParentedVisible() const {
        for (const fmx::TFmxObject *o = this; o; o = o->Parent())
            if (auto *c = dynamic_cast<const TViewportControl *>(o); c && !c->FVisible)
                return false;
        return true;
    }
    TViewportAlign Align() const noexcept { return FAlign; }
    void SetAlign(TViewportAlign value) { FAlign = value; }
    // The scale of the screen the control is shown on.
    float SceneScale() const noexcept { return FSceneScale; }
    void SetSceneScale(float value) { FSceneScale = value; }
    // Asks for a paint; counted so a host (or a test) can see the request.
    virtual void Repaint() { ++FRepaintRequests; }
    int RepaintRequests() const noexcept { return FRepaintRequests; }
    void PaintTo() { Paint(); }

protected:
    virtual void Resize() {}
    virtual void Paint() {}

private:
    float FWidth = 0, FHeight = 0;
    bool FVisible = true;
    TViewportAlign FAlign = TViewportAlign::None;
    float FSceneScale = 1.0f;
    int FRepaintRequests = 0;
};

} // namespace velmora
