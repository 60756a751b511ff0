#include "support/GLTest.h"

#include "platform/fmx/EGLOffscreen.h"
#include "platform/fmx/GLErrors.h"

#include <dlfcn.h>
#include <link.h>

#include <memory>
#include <string>

namespace velmora::test {

namespace {
std::unique_ptr<fmx::TEGLOffscreenContext> context;
std::string failure;

// Pins the driver's modules so that, once the display is terminated, the leak checker can still name
// the driver's own allocations (suppressed in tests/lsan.supp) instead of reporting an unknown module.
int PinModule(struct dl_phdr_info* info, size_t, void*) {
    const std::string path = info->dlpi_name ? info->dlpi_name : "";
    if (path.find("dri") != std::string::npos || path.find("mesa") != std::string::npos ||
        path.find("LLVM") != std::string::npos || path.find("gallium") != std::string::npos)
        dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

} // namespace

void CloseGLContext() {
    dl_iterate_phdr(PinModule, nullptr);
    context.reset();
    fmx::TEGLOffscreenContext::TerminateSharedDisplay();
}

std::string EnsureGLContext() {
    if (!context && failure.empty()) {
        try {
            auto opened = std::make_unique<fmx::TEGLOffscreenContext>();
            opened->Open(fmx::TEGLContextRequest{});
            context = std::move(opened);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (!failure.empty())
        return "no OpenGL context: " + failure;
    if (!context->MakeCurrent())
        return "cannot make the OpenGL context current";
    return {};
}

void GLTest::SetUp() {
    const std::string failure = EnsureGLContext();
    ASSERT_TRUE(failure.empty()) << failure;
    fmx::ClearGLErrors();
}

} // namespace velmora::test
