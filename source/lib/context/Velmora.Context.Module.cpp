#include "lib/context/Velmora.Context.Module.h"

#include "lib/context/Velmora.Context.GLES.Windows.h"

namespace velmora {

void InitializeContextModule() {
    TCustomContextOpenGL::Initialize();
    RegisterContextClasses();
}

void FinalizeContextModule() {
    TCustomContextOpenGL::Finalize();
    UnregisterContextClasses();
    TCustomContextWindows::ClearSharedContexts();
}

} // namespace velmora
