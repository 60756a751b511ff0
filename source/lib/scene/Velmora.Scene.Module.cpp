/*
 * Registers the framework's 3D classes first and the nine scene classes after them, and undoes
 * both steps in exactly the reverse order.
 */
#include "lib/scene/Velmora.Scene.Module.h"

#include "lib/scene/Velmora.Cylinder.h"
#include "lib/scene/Velmora.Group.h"
#include "lib/scene/Velmora.SkyBox.h"
#include "lib/scene/Velmora.Sphere.h"
#include "lib/scene/Velmora.Transform.h"
#include "platform/fmx/core/ClassRegistry.h"

namespace velmora {

void InitializeSceneModule() {
    fmx::RegisterFmx3DClasses();
    // A base stands before its descendant, as TVelmoraCube does before TVelmoraSkyBox. A class
    // added here needs its counterpart in FinalizeSceneModule.
    fmx::RegisterClasses({&TVelmoraControl::StaticClass(), &TVelmoraTransform::StaticClass(),
                          &TVelmoraGroup::StaticClass(), &TVelmoraMesh::StaticClass(),
                          &TVelmoraVertexGroup::StaticClass(), &TVelmoraCube::StaticClass(),
                          &TVelmoraSphere::StaticClass(), &TVelmoraCylinder::StaticClass(),
                          &TVelmoraSkyBox::StaticClass()});
}

void FinalizeSceneModule() {
    // Mirror image of the list above: the sky box leaves before the cube it derives from.
    fmx::UnRegisterClasses({&TVelmoraSkyBox::StaticClass(), &TVelmoraCylinder::StaticClass(),
                            &TVelmoraSphere::StaticClass(), &TVelmoraCube::StaticClass(),
                            &TVelmoraVertexGroup::StaticClass(), &TVelmoraMesh::StaticClass(),
                            &TVelmoraGroup::StaticClass(), &TVelmoraTransform::StaticClass(),
                            &TVelmoraControl::StaticClass()});
    fmx::UnRegisterFmx3DClasses();
}

} // namespace velmora
