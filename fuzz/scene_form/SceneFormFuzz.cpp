// The form-stream reader on arbitrary text, reading into the framework's real scene classes on a real GL
// context: cubes, spheres, cylinders, meshes, lights, cameras, default material sources and a viewport with
// its passes. It may refuse (with the reader's error, nothing left behind), never crash, leak, read out of
// bounds or take memory a few bytes of text only claim. A tree it accepts is written; that text must read
// again and write the very same text.
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/rendering/Velmora.Viewport.h"
#include "lib/scene/Velmora.Light.h"
#include "lib/scene/Velmora.Scene.Module.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Exceptions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using Owned = std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter>;

[[noreturn]] void Fail(const char *what, const std::string &a, const std::string &b) {
    std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
    std::abort();
}

bool Start() {
    fmx::Log::SetSink([](const std::string &) {});
    velmora::InitializeContextModule();
    if (!velmora::TContextOpenGLWindowsClass::Instance().Valid()) {
        std::fprintf(stderr, "fuzz_scene_form: no OpenGL context\n");
        std::abort();
    }
    velmora::TCustomContextWindows::SharedContext()->SetCurrentContext();
    velmora::InitializeSceneModule();
    velmora::InitializeViewportModule();
    velmora::InitializeMaterialDefault();
    velmora::InitializeLightModule();
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const bool started = Start();
    (void)started;
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::string first;
    try {
        Owned tree(fmx::ReadComponentFromText(input));
        first = fmx::WriteComponentToText(*tree);
    } catch (const sys::EReadError &) {
        return 0;
    }
    std::string second;
    try {
        Owned tree(fmx::ReadComponentFromText(first));
        second = fmx::WriteComponentToText(*tree);
    } catch (const sys::Exception &e) {
        Fail("a written tree does not read back", first, e.what());
    }
    if (second != first)
        Fail("a written tree reads back to another text", first, second);
    return 0;
}
