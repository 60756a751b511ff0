#include "support/GLTest.h"

#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/GLErrors.h"

#include <dlfcn.h>
#include <link.h>

#include <string>

namespace velmora::test {
namespace {

bool gInitialised = false;
std::string gFailure;

// Pins the driver's modules so that, once the display is terminated, the leak checker can still name
// the driver's own allocations (suppressed in tests/lsan.supp) instead of reporting an unknown module.
int PinModule(struct dl_phdr_info *info, size_t, void *) {
    const std::string path = info->dlpi_name ? info->dlpi_name : "";
    if (path.find("dri") != std::string::npos || path.find("mesa") != std::string::npos ||
        path.find("LLVM") != std::string::npos || path.find("gallium") != std::string::npos)
        dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

} // namespace

void CloseGLContext() {
    if (!gInitialised)
        return;
    dl_iterate_phdr(PinModule, nullptr);
    fmx::LogCapture quiet; // the context's farewell lines
    FinalizeContextModule();
    gInitialised = false;
}

std::string EnsureGLContext() {
    if (!gInitialised && gFailure.empty()) {
        try {
            // The driver's name, version and extension list go to the debug log: a passing test says nothing.
            fmx::LogCapture quiet;
            InitializeContextModule();
            gInitialised = true;
            if (!TContextOpenGLWindowsClass::Instance().Valid())
                gFailure = "the shared GL context could not be set up";
        } catch (const std::exception &e) {
            gFailure = e.what();
        }
    }
    if (!gFailure.empty())
        return "no OpenGL context: " + gFailure;
    TCustomContextWindows *shared = TCustomContextWindows::SharedContext();
    if (!shared)
        return "no OpenGL context: the shared context is gone";
    shared->SetCurrentContext();
    return {};
}

void GLTest::SetUp() {
    const std::string failure = EnsureGLContext();
    ASSERT_TRUE(failure.empty()) << failure;
    fmx::ClearGLErrors();
}

} // namespace velmora::test
