// Start-up and shut-down of the context modules, in their fixed order: called once by the program (and by
// test programs) instead of relying on static initialisation.
#pragma once

namespace velmora {

// Sets the GPU canvas settings, switches shader-compile exceptions on and registers the GL context class
// as the default 3D context.
void InitializeContextModule();
// Releases what was made for the shared GL context while it is still current, then the context itself.
void FinalizeContextModule();

} // namespace velmora
