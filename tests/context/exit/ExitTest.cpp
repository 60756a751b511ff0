// A library user's program that ends without the finalisation calls: whatever order the statics go in at
// exit, the registered shaders and the linked programs must let the process end cleanly. Each case runs in a
// child process of its own, which leaves through exit() with the context still open.
#include "lib/context/Velmora.Context.GLES.h"
#include "platform/fmx/gfx/Shader.h"
#include "support/GLTest.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <link.h>

#include <cstdlib>
#include <string>

namespace velmora::test {
namespace {

fmx::TContextShader *Register(const std::string &name, fmx::TContextShaderKind kind, const std::string &glsl) {
    sys::TBytes code(glsl.begin(), glsl.end());
    code.push_back(0);
    return fmx::TShaderManager::RegisterShaderFromData(
        name, kind, {fmx::TContextShaderSource(fmx::TContextShaderArch::GLSL, std::move(code), {})});
}

// Keeps the driver's modules loaded to the end, so that the leak checker names the driver's own allocations
// (which the suppressions cover) when the process ends with its display still open.
int PinDriver(struct dl_phdr_info *info, size_t, void *) {
    const std::string path = info->dlpi_name ? info->dlpi_name : "";
    for (const char *part : {"dri", "mesa", "LLVM", "gallium"})
        if (path.find(part) != std::string::npos)
            dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    return 0;
}

// Brings the program cache, the shader registry and the GL context to life in the order given (each letter
// one of them: c, r, g), so that at exit they go in the reverse order; registers a pair, links its program and
// replaces one of the two shaders (a retired shader waits for the registry's end), then leaves without
// finalising anything.
[[noreturn]] void LinkAndLeave(const std::string &order) {
    for (const char step : order) {
        if (step == 'c')
            (void)TCustomContextOpenGL::ProgramCount();
        else if (step == 'r')
            (void)fmx::TShaderManager::GetShader("none");
        else if (!EnsureGLContext().empty())
            std::exit(4);
    }
    const std::string vertex = "#version 430\nin vec3 a_Position;\n"
                               "void main() { gl_Position = vec4(a_Position, 1.0); }\n";
    const std::string fragment = "#version 430\nlayout(location = 0) out vec4 o;\n"
                                 "void main() { o = vec4(1.0); }\n";
    fmx::TContextShader *vs = Register("exit-test.fvs", fmx::TContextShaderKind::VertexShader, vertex);
    fmx::TContextShader *ps = Register("exit-test.fps", fmx::TContextShaderKind::PixelShader, fragment);
    vs->Initialize();
    ps->Initialize();
    const bool linked = TCustomContextOpenGL::FindProgram(vs, ps) != nullptr;
    fmx::TContextShader *again = Register("exit-test.fps", fmx::TContextShaderKind::PixelShader, fragment);
    again->Initialize();
    TCustomContextOpenGL::FindProgram(vs, again);
    dl_iterate_phdr(PinDriver, nullptr);
    std::exit(linked ? 0 : 3);
}

class ProgramExitTest : public ::testing::TestWithParam<std::string> {};

TEST_P(ProgramExitTest, EndsCleanlyWithoutTheFinalisationCalls) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(LinkAndLeave(GetParam()), ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(Statics, ProgramExitTest, ::testing::Values("crg", "cgr", "rcg", "rgc", "gcr", "grc"));

} // namespace
} // namespace velmora::test
