// The viewport's frame against the leanest program that draws the same picture on the same rasteriser
// (viewport_reference, plain EGL and GL): both run alternately, each frame ends with its pixels in memory,
// and the ratio of the median frame times is printed for the default scene, the one-quad cube and the
// empty scene at three sizes, with the rasteriser on 2 threads and on all cores. Last, the CPU the idle
// designer takes, when its program and a virtual display are at hand. Besides, the default scene with a
// shadow-map pass, and with an environment cube map drawn every frame, against the same scene without
// them: each pass's cost as a ratio of frame times; and the GL state changes a frame sends with and without
// the record of GL state that the framework contexts on one GL context share.
#include "../support/BenchSupport.h"
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Module.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "lib/rendering/Velmora.Controller.Passes.Environment.h"
#include "lib/rendering/Velmora.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Velmora.Viewport.h"
#include "lib/scene/Velmora.Cube.h"
#include "lib/scene/Velmora.SkyBox.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/fmx/gfx/Objects3D.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velmora;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

enum TSceneVariant { kDefault, kQuad, kEmpty };
const char *const kSceneNames[] = {"default", "quad", "empty"};
const char *const kSceneTexts[] = {"default scene", "one-quad cube", "empty scene"};
constexpr double kRunSeconds = 0.8;
constexpr int kRounds = 3;

// The scene the designer opens with, built the way its main window builds it; the sky box faces are made
// in code instead of read from the cube-map folder.
struct TDefaultScene {
    fmx::TFmxObject Root{nullptr};
    TVelmoraViewport *Viewport = nullptr;
    fmx::TCamera *Camera = nullptr;
    fmx::TLight *Light = nullptr;

    // `defaultMaterial`: the cube is drawn with a lit default material instead of the runtime material.
    TDefaultScene(TSceneVariant variant, int width, int height, bool defaultMaterial = false) {
        Viewport = new TVelmoraViewport(&Root);
        Viewport->SetUseFixedFrameRate(false);
        auto *dummy = new fmx::TDummy(Viewport);
        dummy->SetParent(Viewport);
        Camera = new fmx::TCamera(dummy);
        Camera->SetParent(dummy);
        Camera->Position().SetZ(-10);
        Viewport->SetUsingDesignCamera(false);
        Viewport->SetCamera(Camera);
        auto *light = Light = new fmx::TLight(Viewport);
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
        fmx::TMaterialSource *material = nullptr;
        if (defaultMaterial) {
            auto *source = new TVelmoraDefaultMaterialSource(Viewport);
            source->SetUseLighting(true);
            material = source;
        } else {
            auto *runtime = new TVelmoraRuntimeMaterialSource(Viewport);
            runtime->OnCompileError = [](fmx::TPersistent *, const std::string &message) {
                throw std::runtime_error("runtime material: " + message);
            };
            runtime->Compile();
            material = runtime;
        }
        auto *cube = new TVelmoraCube(Viewport);
        cube->SetParent(Viewport);
        const int subdivisions = variant == kQuad ? 1 : 128;
        cube->SetSubdivisionsDepth(subdivisions);
        cube->SetSubdivisionsHeight(subdivisions);
        cube->SetSubdivisionsWidth(subdivisions);
        cube->SetWidth(4);
        cube->SetHeight(4);
        cube->SetDepth(4);
        cube->SetHitTestValue(false);
        cube->SetMaterialSource(material);
        Viewport->SetSize(static_cast<float>(width), static_cast<float>(height));
        sky->SetVisible(variant != kEmpty);
        cube->SetVisible(variant != kEmpty);
        marker->SetVisible(variant != kEmpty);
    }
    ~TDefaultScene() {
        Root.DestroyComponents();
        TCustomContextOpenGL::DestroyPrograms();
    }
};

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v[v.size() / 2];
}

uint64_t Checksum(const fmx::TBitmap &b) {
    uint64_t sum = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint32_t p = b.Pixel(x, y);
            sum += (p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF) + (p >> 24);
        }
    return sum;
}

struct TReferenceRun {
    double Ms = 0;
    uint64_t Checksum = 0;
};

// One timed run of the lean program; its own start-up is not in the time it reports.
TReferenceRun RunReference(const fs::path &program, TSceneVariant variant, int width, int height,
                           const fmx::TMatrix3D &viewProjection) {
    std::ostringstream cmd;
    cmd << "'" << program.string() << "' " << kSceneNames[variant] << ' ' << width << ' ' << height << ' '
        << kRunSeconds;
    cmd.precision(9);
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            cmd << ' ' << viewProjection.At(r, c);
    FILE *pipe = popen(cmd.str().c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot start " + program.string());
    TReferenceRun run;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        unsigned long long sum = 0;
        double ms = 0;
        if (std::sscanf(line, "ms_per_frame %lf", &ms) == 1)
            run.Ms = ms;
        else if (std::sscanf(line, "checksum %llu", &sum) == 1)
            run.Checksum = sum;
    }
    if (pclose(pipe) != 0 || run.Ms <= 0)
        throw std::runtime_error(program.string() + " failed");
    return run;
}

double RunViewport(TDefaultScene &scene) {
    int frames = 0;
    double elapsed = 0;
    const auto start = Clock::now();
    while (frames < 5 || elapsed < kRunSeconds) {
        scene.Viewport->RenderManual();
        ++frames;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    return 1000.0 * elapsed / frames;
}

// VELMORA_VIEWPORT_ONLY="default 1024x768" runs that one comparison and nothing else (for profiling).
const char *OnlyCase() {
    return std::getenv("VELMORA_VIEWPORT_ONLY");
}

int RunComparisons(const fs::path &reference) {
    const int sizes[][2] = {{640, 480}, {1024, 768}, {1920, 1080}};
    for (const auto &size : sizes)
        for (TSceneVariant variant : {kDefault, kQuad, kEmpty}) {
            if (const char *only = OnlyCase();
                only && std::string(only) != std::string(kSceneNames[variant]) + ' ' +
                                                 std::to_string(size[0]) + 'x' + std::to_string(size[1]))
                continue;
            TDefaultScene scene(variant, size[0], size[1]);
            for (int i = 0; i < 3; ++i) // shaders compile and buffers fill in the first frames
                scene.Viewport->RenderManual();
            TCustomContextOpenGL *gl = scene.Viewport->GetContext();
            const TVelmoraTextureBitmap *shown = scene.Viewport->Bitmap();
            if (!gl || !shown || shown->Width() != size[0] || shown->Height() != size[1])
                throw std::runtime_error("the viewport has no GL frame of the asked size");
            const fmx::TMatrix3D viewProjection =
                gl->OriginalCameraMatrix() *
                fmx::TMatrix3D::CreatePerspectiveFovRH(
                    scene.Camera->AngleOfView() * static_cast<float>(M_PI) / 180.0f,
                    static_cast<float>(size[0]) / static_cast<float>(size[1]), 1.0f, 1000.0f, false);
            std::vector<double> ours, lean;
            uint64_t leanSum = 0;
            for (int round = 0; round < kRounds; ++round) {
                const TReferenceRun run = RunReference(reference, variant, size[0], size[1], viewProjection);
                lean.push_back(run.Ms);
                leanSum = run.Checksum;
                ours.push_back(RunViewport(scene));
            }
            const uint64_t ourSum = Checksum(*shown);
            const double a = Median(ours), b = Median(lean);
            std::printf("  %4dx%-4d %-14s viewport %7.2f ms  reference %7.2f ms  ratio %5.2fx%s\n", size[0],
                        size[1], kSceneTexts[variant], a, b, a / b,
                        ourSum == leanSum ? "" : "  (pictures differ: pixel sums not equal)");
            std::fflush(stdout);
        }
    return 0;
}

// The default scene at 1024x768 with the cube drawn by the default material against the runtime material:
// medians of alternating runs and their ratio.
void RunMaterialComparison() {
    TDefaultScene runtime(kDefault, 1024, 768, false);
    TDefaultScene withDefault(kDefault, 1024, 768, true);
    for (int i = 0; i < 3; ++i) {
        runtime.Viewport->RenderManual();
        withDefault.Viewport->RenderManual();
    }
    std::vector<double> a, b;
    for (int round = 0; round < kRounds; ++round) {
        a.push_back(RunViewport(runtime));
        b.push_back(RunViewport(withDefault));
    }
    std::printf("  1024x768  default scene, default material %7.2f ms  runtime material %7.2f ms  ratio %5.2fx\n",
                Median(b), Median(a), Median(b) / Median(a));
    std::fflush(stdout);
}

// The default scene at 1024x768 with a pass added by `addPass`, against the same scene without it.
void RunPassComparison(const char *what, const std::function<std::string(TDefaultScene &)> &addPass) {
    TDefaultScene plain(kDefault, 1024, 768);
    TDefaultScene passed(kDefault, 1024, 768);
    const std::string size = addPass(passed);
    for (int i = 0; i < 3; ++i) {
        plain.Viewport->RenderManual();
        passed.Viewport->RenderManual();
    }
    std::vector<double> a, b;
    for (int round = 0; round < kRounds; ++round) {
        a.push_back(RunViewport(plain));
        b.push_back(RunViewport(passed));
    }
    std::printf("  1024x768  default scene, with a %s %s %7.2f ms  without %7.2f ms  ratio %5.2fx\n", size.c_str(),
                what, Median(b), Median(a), Median(b) / Median(a));
    std::fflush(stdout);
}

// A shadow map drawn from the light before each frame.
void RunShadowMapComparison() {
    RunPassComparison("shadow map", [](TDefaultScene &scene) {
        auto *pass = new TVelmoraRenderPassSMStoreDepth(&scene.Root, "shadow");
        pass->SetViewport(scene.Viewport);
        pass->SetLight(scene.Light);
        return std::to_string(pass->MapSize().X) + "x" + std::to_string(pass->MapSize().Y);
    });
}

// An environment cube map around the origin, its six faces drawn again every frame.
void RunEnvironmentComparison() {
    RunPassComparison("dynamic environment cube map", [](TDefaultScene &scene) {
        auto *pass = new TVelmoraRenderPassEnvironment(&scene.Root, "environment");
        pass->SetIsDynamic(true);
        pass->SetViewport(scene.Viewport);
        return "6x" + std::to_string(pass->GetMapSize()) + "x" + std::to_string(pass->GetMapSize());
    });
}

// GL state changes counted through the GL entry points themselves: each is swapped for a counting one
// around a frame and put back after it.
uint64_t gStateCalls = 0;
#define VELMORA_STATE_CALLS(X)                                                                                    \
    X(glEnable, (GLenum a), (a))                                                                                  \
    X(glDisable, (GLenum a), (a))                                                                                 \
    X(glEnablei, (GLenum a, GLuint b), (a, b))                                                                    \
    X(glDisablei, (GLenum a, GLuint b), (a, b))                                                                   \
    X(glDepthMask, (GLboolean a), (a))                                                                            \
    X(glDepthFunc, (GLenum a), (a))                                                                               \
    X(glColorMask, (GLboolean a, GLboolean b, GLboolean c, GLboolean d), (a, b, c, d))                            \
    X(glFrontFace, (GLenum a), (a))                                                                               \
    X(glCullFace, (GLenum a), (a))                                                                                \
    X(glBlendEquationSeparate, (GLenum a, GLenum b), (a, b))                                                      \
    X(glBlendFuncSeparate, (GLenum a, GLenum b, GLenum c, GLenum d), (a, b, c, d))                                \
    X(glBlendEquationSeparatei, (GLuint a, GLenum b, GLenum c), (a, b, c))                                        \
    X(glBlendFuncSeparatei, (GLuint a, GLenum b, GLenum c, GLenum d, GLenum e), (a, b, c, d, e))
#define VELMORA_COUNTED(name, params, args)                                                                      \
    decltype(epoxy_##name) gReal_##name = nullptr;                                                                \
    void Counted_##name params {                                                                                  \
        ++gStateCalls;                                                                                            \
        gReal_##name args;                                                                                        \
    }
VELMORA_STATE_CALLS(VELMORA_COUNTED)
#define VELMORA_INSTALL(name, params, args)                                                                      \
    if (epoxy_##name != Counted_##name) {                                                                         \
        gReal_##name = epoxy_##name;                                                                              \
        epoxy_##name = Counted_##name;                                                                            \
    }
#define VELMORA_REMOVE(name, params, args)                                                                       \
    if (epoxy_##name == Counted_##name)                                                                           \
        epoxy_##name = gReal_##name;

// GL state changes per frame of the default scene with a shadow-map pass (the viewport's and the pass's
// framework contexts drawing on one GL context), with the shared record of GL state skipping what GL
// already has, against every change sent as it comes.
void RunStateCallCount() {
    TDefaultScene scene(kDefault, 640, 480);
    auto *pass = new TVelmoraRenderPassSMStoreDepth(&scene.Root, "shadow");
    pass->SetViewport(scene.Viewport);
    pass->SetLight(scene.Light);
    constexpr int frames = 20;
    double perFrame[2] = {0, 0};
    for (const bool skipping : {false, true}) {
        TGLStateRecord::Skipping() = skipping;
        for (int i = 0; i < 3; ++i)
            scene.Viewport->RenderManual();
        gStateCalls = 0;
        for (int i = 0; i < frames; ++i) {
            VELMORA_STATE_CALLS(VELMORA_INSTALL)
            scene.Viewport->RenderManual();
            VELMORA_STATE_CALLS(VELMORA_REMOVE)
        }
        perFrame[skipping ? 1 : 0] = static_cast<double>(gStateCalls) / frames;
    }
    TGLStateRecord::Skipping() = true;
    std::printf("  640x480   default scene with a shadow map, GL state changes per frame: %.1f with the shared "
                "record of GL state, %.1f without  ratio %5.2fx\n",
                perFrame[1], perFrame[0], perFrame[0] > 0 ? perFrame[1] / perFrame[0] : 0.0);
    std::fflush(stdout);
}

// The designer's CPU use while nothing changes: started under a virtual display, left to settle, then its
// user and system time over a few seconds of wall time.
void MeasureIdleDesigner(const fs::path &designer) {
    if (!fs::exists(designer) || std::system("command -v Xvfb >/dev/null 2>&1") != 0) {
        std::printf("idle designer: not measured (no %s or no Xvfb)\n", designer.string().c_str());
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("velmora_idle_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path script = dir / "idle.sh", out = dir / "cpu.txt";
    std::ofstream(script) << "cd '" << designer.parent_path().string() << "'\n"
                          << "'" << designer.string() << "' >/dev/null 2>&1 &\n"
                          << "pid=$!\n"
                          << "sleep 6\n"
                          << "t0=$(awk '{print $14+$15}' /proc/$pid/stat)\n"
                          << "sleep 5\n"
                          << "t1=$(awk '{print $14+$15}' /proc/$pid/stat)\n"
                          << "echo $(( t1 - t0 )) $(getconf CLK_TCK) > '" << out.string() << "'\n"
                          << "kill $pid; wait $pid 2>/dev/null\n";
    const std::string cmd =
        "timeout 60 '" VELMORA_PRIVATE_DISPLAY "' 1280x1024x24 bash '" + script.string() + "' >/dev/null 2>&1";
    [[maybe_unused]] const int rc = std::system(cmd.c_str());
    long ticks = -1, hz = 100;
    std::ifstream(out) >> ticks >> hz;
    if (ticks < 0)
        std::printf("idle designer: not measured (it did not run)\n");
    else
        std::printf("idle designer: %.3f of a core over 5 s (goal: under 0.1)\n",
                    static_cast<double>(ticks) / static_cast<double>(hz) / 5.0);
    fs::remove_all(dir);
}

int RunChild(const fs::path &self) {
    if (!velmora::bench::StartFrameworkGL("bench_viewport"))
        return 1;
    int rc = 0;
    try {
        rc = RunComparisons(self.parent_path() / "viewport_reference");
        if (OnlyCase()) {
            velmora::FinalizeContextModule();
            return rc;
        }
        RunMaterialComparison();
        RunShadowMapComparison();
        RunEnvironmentComparison();
        RunStateCallCount();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_viewport: %s\n", e.what());
        rc = 1;
    }
    velmora::FinalizeContextModule();
    return rc;
}

} // namespace

int main() {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    if (std::getenv("LP_NUM_THREADS"))
        return RunChild(self);
    // The rasteriser takes its thread count once per process: each count runs in a process of its own.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    int rc = 0;
    for (unsigned threads : {2u, cores}) {
        std::printf("viewport against the lean reference, rasteriser on %u threads (LP_NUM_THREADS), medians "
                    "of %d alternating runs (goal for the default scene at 2 threads: at most 1.5x)\n",
                    threads, kRounds);
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
            execl(self.c_str(), self.c_str(), static_cast<char *>(nullptr));
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            rc = 1;
        if (threads == cores || OnlyCase())
            break;
    }
    if (!OnlyCase())
        MeasureIdleDesigner(self.parent_path().parent_path() / "app" / "velmora");
    return rc;
}
