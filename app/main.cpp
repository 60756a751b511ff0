// The designer's entry point. Until the designer's window stands, it opens the GL context and reports it.
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"

#include <cstdio>
#include <exception>

int main() {
    int result = 0;
    try {
        velmora::InitializeContextModule();
        if (!velmora::TContextOpenGLWindowsClass::Instance().Valid())
            throw std::runtime_error("no OpenGL context");
        velmora::TCustomContextWindows *shared = velmora::TCustomContextWindows::SharedContext();
        std::printf("Vendor:   %s\n", shared->GetVendorName().c_str());
        std::printf("Renderer: %s\n", shared->GetRendererName().c_str());
        std::printf("Version:  %s\n", shared->GetVersion().c_str());
    } catch (const std::exception &e) {
        std::fprintf(stderr, "The program has failed to start: %s\n", e.what());
        result = 1;
    }
    velmora::FinalizeContextModule();
    return result;
}
