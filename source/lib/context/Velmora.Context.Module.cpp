/*
 * Brings the canvas up before GL and registers the context classes last; shutdown finalizes GL
 * first and clears the shared contexts last.
 */
#include "lib/context/Velmora.Context.Module.h"

#include "lib/context/Velmora.Canvas.GPU.h"
#include "lib/context/Velmora.Context.GLES.Windows.h"

namespace velmora {

void InitializeContextModule() {
    TCustomCanvasGpu::Initialize();
    TCustomContextOpenGL::Initialize();
    RegisterContextClasses();
}

void FinalizeContextModule() {
    TCustomContextOpenGL::Finalize();
    UnregisterContextClasses();
    TCustomContextWindows::ClearSharedContexts();
}

} // namespace velmora
