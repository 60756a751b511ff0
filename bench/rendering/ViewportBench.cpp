// Frame rate of the designer's default scene (a finely subdivided cube with the runtime material, the sky
// box, a point light with its marker) in a 1024x768 viewport, and the share of a frame the pixel copy takes.
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Module.h"
#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "lib/rendering/Velmora.Viewport.h"
#include "lib/scene/Velmora.Cube.h"
#include "lib/scene/Velmora.SkyBox.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/fmx/gfx/Objects3D.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;

constexpr int kWidth = 1024, kHeight = 768, kFrames = 300;

// What of the default scene a run draws: the whole scene, or the scene without one of its costly parts, so
// the report shows where a frame's time goes.
enum TSceneVariant : int64_t { kWhole, kNoSkyBox, kCoarseCube, kEmpty };

// The scene the designer opens with, built the way its main window builds it; the sky box faces are made
// in code instead of read from the cube-map folder.
struct TDefaultScene {
    fmx::TFmxObject Root{nullptr};
    TVelmoraViewport *Viewport = nullptr;

    explicit TDefaultScene(TSceneVariant variant) {
        Viewport = new TVelmoraViewport(&Root);
        Viewport->SetUseFixedFrameRate(false);
        auto *dummy = new fmx::TDummy(Viewport);
        dummy->SetParent(Viewport);
        auto *camera = new fmx::TCamera(dummy);
        camera->SetParent(dummy);
        camera->Position().SetZ(-10);
        Viewport->SetUsingDesignCamera(false);
        Viewport->SetCamera(camera);
        auto *light = new fmx::TLight(Viewport);
        light->SetParent(Viewport);
        light->SetLightType(fmx::TLightType::Point);
        light->SetColor(0xFFFF00FF);
        auto *marker = new fmx::TSphere(light);
        marker->SetParent(light);
        auto *markerColour = new fmx::TColorMaterialSource(marker);
        markerColour->SetColor(0xFF00FFFF);
        marker->SetMaterialSource(markerColour);
        auto *sky = new TVelmoraSkyBox(Viewport);
        sky->SetParent(Viewport);
        sky->SetSize(fmx::TPoint3D(100, 100, 100));
        const fmx::TAlphaColor faces[6] = {0xFF4060A0, 0xFF6080C0, 0xFF80A0E0,
                                           0xFF203040, 0xFF5070B0, 0xFF7090D0};
        for (int i = 0; i < 6; ++i) {
            fmx::TBitmap face(256, 256);
            face.Clear(faces[i]);
            sky->SetTexture(static_cast<TVelmoraCubeMapFace>(i), face);
        }
        auto *material = new TVelmoraRuntimeMaterialSource(Viewport);
        material->OnCompileError = [](fmx::TPersistent *, const std::string &message) {
            throw std::runtime_error("runtime material: " + message);
        };
        material->Compile();
        auto *cube = new TVelmoraCube(Viewport);
        cube->SetParent(Viewport);
        const int subdivisions = variant == kCoarseCube ? 1 : 128;
        cube->SetSubdivisionsDepth(subdivisions);
        cube->SetSubdivisionsHeight(subdivisions);
        cube->SetSubdivisionsWidth(subdivisions);
        cube->SetWidth(4);
        cube->SetHeight(4);
        cube->SetDepth(4);
        cube->SetHitTestValue(false);
        cube->SetMaterialSource(material);
        Viewport->SetSize(kWidth, kHeight);
        sky->SetVisible(variant != kNoSkyBox && variant != kEmpty);
        cube->SetVisible(variant != kEmpty);
        marker->SetVisible(variant != kEmpty);
    }
    ~TDefaultScene() {
        Root.DestroyComponents();
        TCustomContextOpenGL::DestroyPrograms();
    }
};

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// One iteration is one frame. After each frame the same copy the frame ends with is repeated into a
// bitmap of the same size, timed apart from the frame, so the frame time is not inflated by it.
void DefaultSceneFrames(benchmark::State &state) {
    const auto variant = static_cast<TSceneVariant>(state.range(0));
    TDefaultScene scene(variant);
    scene.Viewport->RenderManual(); // shaders compile and buffers fill on the first frame
    auto *gl = dynamic_cast<TCustomContextOpenGL *>(scene.Viewport->GetContext());
    const TVelmoraTextureBitmap *shown = scene.Viewport->Bitmap();
    if (!gl || !shown || shown->Width() != kWidth || shown->Height() != kHeight) {
        state.SkipWithError("the viewport has no 1024x768 GL frame");
        return;
    }
    fmx::TBitmap copy(kWidth, kHeight);
    const fmx::TRect rect(0, 0, kWidth, kHeight);
    double frameSeconds = 0, copySeconds = 0;
    for (auto _ : state) {
        const auto t0 = Clock::now();
        scene.Viewport->RenderManual();
        const auto t1 = Clock::now();
        gl->CopyToBitmap(copy, rect);
        const auto t2 = Clock::now();
        state.SetIterationTime(Seconds(t1 - t0));
        frameSeconds += Seconds(t1 - t0);
        copySeconds += Seconds(t2 - t1);
    }
    benchmark::DoNotOptimize(copy.Pixel(kWidth / 2, kHeight / 2));
    const double frames = static_cast<double>(state.iterations());
    state.counters["fps"] = frames / frameSeconds;
    state.counters["copy_ms"] = 1000 * copySeconds / frames;
    state.counters["copy_share_%"] = 100 * copySeconds / frameSeconds;
    static const char *const names[] = {"default scene", "  without the sky box",
                                        "  with a one-quad-per-face cube",
                                        "  empty (clears, merge and copy)"};
    std::printf("viewport %dx%d, %-32s %.0f frames: %5.1f fps = %5.1f ms a frame%s, pixel copy %.2f ms = "
                "%.1f%% of a frame\n",
                kWidth, kHeight, names[variant], frames, frames / frameSeconds, 1000 * frameSeconds / frames,
                variant == kWhole ? " (target >= 60 fps on llvmpipe, 2 cores)" : "",
                1000 * copySeconds / frames, 100 * copySeconds / frameSeconds);
}

BENCHMARK(DefaultSceneFrames)
    ->ArgName("variant")
    ->Arg(kWhole)
    ->Arg(kNoSkyBox)
    ->Arg(kCoarseCube)
    ->Arg(kEmpty)
    ->Iterations(kFrames)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    // The context is opened as the GL tests open it: the module, then the shared context made current.
    try {
        velmora::InitializeContextModule();
        if (!velmora::TContextOpenGLWindowsClass::Instance().Valid())
            throw std::runtime_error("the shared GL context could not be set up");
        velmora::TCustomContextWindows *shared = velmora::TCustomContextWindows::SharedContext();
        if (!shared)
            throw std::runtime_error("the shared GL context is gone");
        shared->SetCurrentContext();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_viewport: no OpenGL context: %s\n", e.what());
        velmora::FinalizeContextModule();
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    velmora::FinalizeContextModule();
    benchmark::Shutdown();
    return 0;
}
