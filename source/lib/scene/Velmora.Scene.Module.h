// Start-up and shut-down of the scene modules: the framework's scene classes are registered for creation
// by name (form streams) and removed again, in one fixed order.
#pragma once

namespace velmora {

void InitializeSceneModule();
void FinalizeSceneModule();

} // namespace velmora
