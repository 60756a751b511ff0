// The component modules a test starts so that their classes are registered (made by name, read from form
// streams), in the order the designer starts them. Header only: a test program links the libraries of
// what it starts, and one that starts only the preset materials needs no model library.
#pragma once

#include "lib/materials/Velmora.Material.Blinn.h"
#include "lib/materials/Velmora.Material.BumpMap.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/materials/Velmora.Material.Lambert.h"
#include "lib/materials/Velmora.Material.Layered.h"
#include "lib/materials/Velmora.Material.NormalMap.h"
#include "lib/materials/Velmora.Material.Phong.h"
#include "lib/materials/Velmora.Material.VertexColor.h"
#include "lib/models/Velmora.Animation.h"
#include "lib/models/Velmora.HAnim.h"
#include "lib/models/Velmora.Model.h"
#include "lib/scene/Velmora.Light.h"

namespace velmora::test {

// The preset material sources; they have nothing to stop.
inline void StartMaterialPresets() {
    InitializeMaterialVertexColor();
    InitializeMaterialLambert();
    InitializeMaterialPhong();
    InitializeMaterialBlinn();
    InitializeMaterialNormalMap();
    InitializeMaterialBumpMap();
}

// Every component module the designer starts besides the scene, its viewport and the runtime material:
// started for the life of the object, stopped in the reverse order.
class TComponentModules {
public:
    TComponentModules() {
        InitializeMaterialDefault();
        StartMaterialPresets();
        InitializeMaterialLayered();
        InitializeLightModule();
        InitializeModelModule();
        InitializeHAnimModule();
        InitializeAnimationModule();
    }
    ~TComponentModules() {
        FinalizeAnimationModule();
        FinalizeHAnimModule();
        FinalizeModelModule();
        FinalizeLightModule();
        FinalizeMaterialLayered();
        FinalizeMaterialDefault();
    }
    TComponentModules(const TComponentModules &) = delete;
    TComponentModules &operator=(const TComponentModules &) = delete;
};

} // namespace velmora::test
