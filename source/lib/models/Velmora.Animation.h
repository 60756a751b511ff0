// A model's animations: one per animation definition, each carrying the time to the key animations of its
// stages and serving baked frames; the manager keeps them by id and knows the current one.
#pragma once

#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "platform/fmx/core/FmxObject.h"

#include <string>

namespace velmora {

class TVelmoraAnimationManager;

class TVelmoraAnimation : public fmx::TFmxObject {
    VELMORA_CLASS(TVelmoraAnimation, fmx::TFmxObject, "Velmora.Animation")
    explicit TVelmoraAnimation(fmx::TComponent *owner) : fmx::TFmxObject(owner) {}
    // An animation owned by the manager's owner and known to the manager (not yet registered in it).
    static TVelmoraAnimation *CreateEx(TVelmoraAnimationManager *manager);

    TAnimationDef *Def() const noexcept { return FDef; }
    TVelmoraAnimationManager *Manager() const noexcept { return FManager; }
    virtual void LoadFromAnimationDef(TAnimationDef *def) { FDef = def; }

protected:
    TAnimationDef *FDef = nullptr;
    TVelmoraAnimationManager *FManager = nullptr;
};

class TVelmoraAnimationManager : public fmx::TComponent {
    VELMORA_CLASS(TVelmoraAnimationManager, fmx::TComponent, "Velmora.Animation")
    explicit TVelmoraAnimationManager(fmx::TComponent *owner) : fmx::TComponent(owner) {}

    // Registers the animation under the id; an id taken already keeps its earlier animation.
    void AddAnimation(const std::string &id, TVelmoraAnimation *animation);
    // Frees every registered animation and forgets the current one.
    virtual void Clear();
};

} // namespace velmora
