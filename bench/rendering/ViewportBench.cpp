// The viewport's frame against the leanest code that draws the same picture on the same rasteriser
// (TReferenceScene, plain EGL and GL on a context of its own): each frame ends with its pixels in memory,
// and the ratio of the CPU time per frame (the whole process: the rasteriser's threads do most of the
// work), medians of the repetitions, is printed for the default scene, the one-quad cube and the empty
// scene at three sizes, with the rasteriser on 2 threads and on all cores. Both sides run in one process,
// in turns within each repetition, so a change of the machine's load falls on both alike. Besides, the
// default scene with the default material, with a shadow-map pass, and with an environment cube map drawn
// every frame, against the same scene without them; the GL state changes a frame sends with and without
// the record of GL state that the framework contexts on one GL context share; last, the CPU the idle
// designer takes, when its program and a virtual display are at hand.
#include "../support/BenchSupport.h"
#include "ReferenceScene.h"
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
#include "platform/fmx/gfx/CurrentContext.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/fmx/gfx/Objects3D.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace velmora;
namespace fs = std::filesystem;

enum TSceneVariant { kDefault, kQuad, kEmpty };
const char *const kSceneNames[] = {"default", "quad", "empty"};
const char *const kSceneTexts[] = {"default scene", "one-quad cube", "empty scene"};
// A repetition of a comparison: this many turns of each side, each turn about this much process CPU
// time of frames (after one frame that is not timed), the order of the two sides swapped every turn.
constexpr int kTurns = 10;
constexpr double kTurnSeconds = 0.04;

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

// The pixels where the viewport's picture and the lean drawing's differ, both rows top first.
uint64_t DifferingPixels(const fmx::TBitmap &b, const std::vector<uint8_t> &reference) {
    if (reference.size() != static_cast<size_t>(b.Width()) * static_cast<size_t>(b.Height()) * 4)
        return static_cast<uint64_t>(-1);
    uint64_t differing = 0;
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x) {
            const uint8_t *r = &reference[(static_cast<size_t>(y) * b.Width() + x) * 4];
            const uint32_t expected = r[0] | (r[1] << 8) | (r[2] << 16) | (static_cast<uint32_t>(r[3]) << 24);
            differing += b.Pixel(x, y) != expected;
        }
    return differing;
}

double ProcessCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// What a benchmark draws: a scene variant at a size, its cube with the default material or the runtime
// one, and an extra pass.
enum class TExtraPass { None, ShadowMap, Environment };
struct TSceneKey {
    TSceneVariant Variant = kDefault;
    int Width = 0, Height = 0;
    bool DefaultMaterial = false;
    TExtraPass Pass = TExtraPass::None;
    bool operator==(const TSceneKey &) const = default;
};

// The scene of the last benchmark, kept while the next one draws the same: the repetitions of one
// benchmark, and a comparison's reference beside its viewport, share one scene and its warmed-up GL state.
std::unique_ptr<TDefaultScene> gScene;
TSceneKey gSceneKey;
std::string gShadowMapSize, gEnvironmentSize;

TDefaultScene &Scene(const TSceneKey &key) {
    if (gScene && gSceneKey == key)
        return *gScene;
    gScene.reset();
    gScene = std::make_unique<TDefaultScene>(key.Variant, key.Width, key.Height, key.DefaultMaterial);
    gSceneKey = key;
    TDefaultScene &scene = *gScene;
    if (key.Pass == TExtraPass::ShadowMap) {
        // A shadow map drawn from the light before each frame.
        auto *pass = new TVelmoraRenderPassSMStoreDepth(&scene.Root, "shadow");
        pass->SetViewport(scene.Viewport);
        pass->SetLight(scene.Light);
        gShadowMapSize = std::to_string(pass->MapSize().X) + "x" + std::to_string(pass->MapSize().Y);
    } else if (key.Pass == TExtraPass::Environment) {
        // An environment cube map around the origin, its six faces drawn again every frame.
        auto *pass = new TVelmoraRenderPassEnvironment(&scene.Root, "environment");
        pass->SetIsDynamic(true);
        pass->SetViewport(scene.Viewport);
        gEnvironmentSize =
            "6x" + std::to_string(pass->GetMapSize()) + "x" + std::to_string(pass->GetMapSize());
    }
    for (int i = 0; i < 3; ++i) // shaders compile and buffers fill in the first frames
        scene.Viewport->RenderManual();
    const TVelmoraTextureBitmap *shown = scene.Viewport->Bitmap();
    if (!scene.Viewport->GetContext() || !shown || shown->Width() != key.Width ||
        shown->Height() != key.Height)
        throw std::runtime_error("the viewport has no GL frame of the asked size");
    return scene;
}

fmx::TMatrix3D ViewProjection(TDefaultScene &scene, int width, int height) {
    return scene.Viewport->GetContext()->OriginalCameraMatrix() *
           fmx::TMatrix3D::CreatePerspectiveFovRH(
               scene.Camera->AngleOfView() * static_cast<float>(M_PI) / 180.0f,
               static_cast<float>(width) / static_cast<float>(height), 1.0f, 1000.0f, false);
}

// The pixels in which the last frames each side drew differ, by comparison name.
std::map<std::string, uint64_t> gDifferingPixels;
std::string gFailure;

// A benchmark body that reports a thrown error as the benchmark's error instead of ending the program.
template <typename F> auto Guarded(F body) {
    return [body](benchmark::State &state) {
        try {
            body(state);
        } catch (const std::exception &e) {
            gFailure = e.what();
            state.SkipWithError(e.what());
        }
    };
}

std::string CaseName(TSceneVariant variant, int width, int height) {
    return std::string(kSceneNames[variant]) + "/" + std::to_string(width) + "x" + std::to_string(height);
}

const int kSizes[][2] = {{640, 480}, {1024, 768}, {1920, 1080}};

// The reference drawing of the last comparison's scene, kept with it.
std::unique_ptr<velmora::bench::TReferenceScene> gReference;
TSceneKey gReferenceKey;
// Frames in one turn of the last comparison, found from the viewport's first frames.
int gTurnFrames = 1;

velmora::bench::TReferenceScene &Reference(const TSceneKey &key) {
    TDefaultScene &scene = Scene(key);
    if (gReference && gReferenceKey == key)
        return *gReference;
    gReference.reset();
    const fmx::TMatrix3D viewProjection = ViewProjection(scene, key.Width, key.Height);
    float m[16];
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m[r * 4 + c] = viewProjection.At(r, c);
    const auto kind = key.Variant == kQuad    ? velmora::bench::TReferenceScene::Quad
                      : key.Variant == kEmpty ? velmora::bench::TReferenceScene::Empty
                                              : velmora::bench::TReferenceScene::Default;
    gReference = std::make_unique<velmora::bench::TReferenceScene>(kind, key.Width, key.Height, m);
    // The reference changed the current context and put the framework's back behind its back.
    fmx::NoteCurrentContextChange();
    gReferenceKey = key;
    const double start = ProcessCpuSeconds();
    for (int i = 0; i < 3; ++i)
        scene.Viewport->RenderManual();
    const double perFrame = (ProcessCpuSeconds() - start) / 3;
    gTurnFrames = std::clamp(static_cast<int>(std::ceil(kTurnSeconds / std::max(perFrame, 1e-6))), 2, 400);
    return *gReference;
}

// The viewport's frames of one turn, after one frame that is not timed: the process's CPU seconds.
double ViewportTurn(TDefaultScene &scene, int frames) {
    scene.Viewport->RenderManual();
    const double start = ProcessCpuSeconds();
    for (int i = 0; i < frames; ++i)
        scene.Viewport->RenderManual();
    return ProcessCpuSeconds() - start;
}

// Each repetition's ratio of the two sides, by comparison name: the two were timed in the same turns, so
// their ratio moves less with the machine's load than either time.
std::map<std::string, std::vector<double>> gPairRatios;

// The reference's CPU seconds per frame from the viewport's repetitions, which measured both sides in
// turns: the reference's benchmark reports them, one per repetition, in order.
std::map<std::string, std::deque<double>> gReferenceTimes;

// One repetition of a comparison: both sides in turns; the CPU seconds per frame of each.
std::pair<double, double> MeasurePair(const TSceneKey &key, const std::string &name) {
    velmora::bench::TReferenceScene &reference = Reference(key);
    TDefaultScene &scene = Scene(key);
    double viewport = 0, lean = 0;
    for (int turn = 0; turn < kTurns; ++turn) {
        if (turn % 2 == 0) {
            viewport += ViewportTurn(scene, gTurnFrames);
            lean += reference.DrawFrames(gTurnFrames);
            fmx::NoteCurrentContextChange();
        } else {
            lean += reference.DrawFrames(gTurnFrames);
            fmx::NoteCurrentContextChange();
            viewport += ViewportTurn(scene, gTurnFrames);
        }
    }
    gDifferingPixels[name] = DifferingPixels(*scene.Viewport->Bitmap(), reference.Pixels());
    const double frames = static_cast<double>(kTurns) * gTurnFrames;
    if (lean > 0)
        gPairRatios[name].push_back(viewport / lean);
    return {viewport / frames, lean / frames};
}

// The viewport's frames and the lean drawing's frames, for every scene and size, both timed in turns in
// each repetition of the viewport's benchmark; the default scene at 1024x768 with the default material and
// with each extra pass.
void RegisterBenchmarks() {
    for (const auto &size : kSizes)
        for (TSceneVariant variant : {kDefault, kQuad, kEmpty}) {
            const TSceneKey key{variant, size[0], size[1]};
            const std::string name = CaseName(variant, size[0], size[1]);
            benchmark::RegisterBenchmark(("viewport/" + name).c_str(),
                                         Guarded([key, name](benchmark::State &state) {
                                             for (auto _ : state) {
                                                 const auto [viewport, lean] = MeasurePair(key, name);
                                                 state.SetIterationTime(viewport);
                                                 gReferenceTimes[name].push_back(lean);
                                             }
                                         }))
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
            benchmark::RegisterBenchmark(("reference/" + name).c_str(),
                                         Guarded([key, name](benchmark::State &state) {
                                             for (auto _ : state) {
                                                 // Alone (a filter left the viewport's out): both
                                                 // sides are measured here.
                                                 std::deque<double> &times = gReferenceTimes[name];
                                                 if (times.empty())
                                                     times.push_back(MeasurePair(key, name).second);
                                                 state.SetIterationTime(times.front());
                                                 times.pop_front();
                                             }
                                         }))
                ->UseManualTime()
                ->Iterations(1)
                ->Unit(benchmark::kMillisecond);
        }
    const std::pair<const char *, TSceneKey> extras[] = {
        {"extra/runtime material", {kDefault, 1024, 768, false, TExtraPass::None}},
        {"extra/default material", {kDefault, 1024, 768, true, TExtraPass::None}},
        {"extra/shadow map", {kDefault, 1024, 768, false, TExtraPass::ShadowMap}},
        {"extra/environment", {kDefault, 1024, 768, false, TExtraPass::Environment}},
    };
    for (const auto &[name, key] : extras)
        benchmark::RegisterBenchmark(name, Guarded([key = key](benchmark::State &state) {
                                         TDefaultScene &scene = Scene(key);
                                         for (auto _ : state)
                                             scene.Viewport->RenderManual();
                                     }))
            ->MeasureProcessCPUTime()
            ->Unit(benchmark::kMillisecond);
}

void PrintRatios(const velmora::bench::TRatioReporter &reporter, unsigned threads) {
    std::printf(
        "\nviewport against the lean reference, rasteriser on %u threads (LP_NUM_THREADS): CPU time per "
        "frame of the whole process, medians of the repetitions; the ratio is the median of the "
        "repetitions' ratios, both sides timed in the same turns (goal: at most 1.1x on the one-quad and "
        "empty scenes and on the default scene)\n",
        threads);
    for (const auto &size : kSizes)
        for (TSceneVariant variant : {kDefault, kQuad, kEmpty}) {
            const std::string name = CaseName(variant, size[0], size[1]);
            const double a = reporter.Find("viewport/" + name + "/"),
                         b = reporter.Find("reference/" + name + "/");
            if (a <= 0 && b <= 0)
                continue;
            const bool differ = gDifferingPixels.count(name) && gDifferingPixels[name] != 0;
            const double ratio = gPairRatios.count(name)
                                     ? velmora::bench::TRatioReporter::Median(gPairRatios[name])
                                     : (a > 0 && b > 0 ? a / b : 0.0);
            std::printf("  %4dx%-4d %-14s viewport %7.2f ms  reference %7.2f ms  ratio %5.2fx", size[0], size[1],
                        kSceneTexts[variant], a, b, ratio);
            if (differ)
                std::printf("  (pictures differ in %llu pixels)",
                            static_cast<unsigned long long>(gDifferingPixels[name]));
            std::printf("\n");
        }
    const double runtime = reporter.Find("extra/runtime material");
    const auto extra = [&](const char *text, const std::string &name) {
        const double t = reporter.Find(name);
        if (t > 0 && runtime > 0)
            std::printf("  1024x768  default scene, %s %7.2f ms  without %7.2f ms  ratio %5.2fx\n", text, t,
                        runtime, t / runtime);
    };
    extra("default material instead of the runtime one", "extra/default material");
    extra(("with a " + gShadowMapSize + " shadow map").c_str(), "extra/shadow map");
    extra(("with a dynamic " + gEnvironmentSize + " environment cube map").c_str(), "extra/environment");
    std::fflush(stdout);
}

// GL state changes counted through the GL entry points themselves: each is swapped for a counting one
// around a frame and put back after it.
uint64_t gStateCalls = 0;
#define VELMORA_STATE_CALLS(X)                                                                               \
    X(glEnable, (GLenum a), (a))                                                                             \
    X(glDisable, (GLenum a), (a))                                                                            \
    X(glEnablei, (GLenum a, GLuint b), (a, b))                                                               \
    X(glDisablei, (GLenum a, GLuint b), (a, b))                                                              \
    X(glDepthMask, (GLboolean a), (a))                                                                       \
    X(glDepthFunc, (GLenum a), (a))                                                                          \
    X(glColorMask, (GLboolean a, GLboolean b, GLboolean c, GLboolean d), (a, b, c, d))                       \
    X(glFrontFace, (GLenum a), (a))                                                                          \
    X(glCullFace, (GLenum a), (a))                                                                           \
    X(glBlendEquationSeparate, (GLenum a, GLenum b), (a, b))                                                 \
    X(glBlendFuncSeparate, (GLenum a, GLenum b, GLenum c, GLenum d), (a, b, c, d))                           \
    X(glBlendEquationSeparatei, (GLuint a, GLenum b, GLenum c), (a, b, c))                                   \
    X(glBlendFuncSeparatei, (GLuint a, GLenum b, GLenum c, GLenum d, GLenum e), (a, b, c, d, e))
#define VELMORA_COUNTED(name, params, args)                                                                  \
    decltype(epoxy_##name) gReal_##name = nullptr;                                                           \
    void Counted_##name params {                                                                             \
        ++gStateCalls;                                                                                       \
        gReal_##name args;                                                                                   \
    }
VELMORA_STATE_CALLS(VELMORA_COUNTED)
#define VELMORA_INSTALL(name, params, args)                                                                  \
    if (epoxy_##name != Counted_##name) {                                                                    \
        gReal_##name = epoxy_##name;                                                                         \
        epoxy_##name = Counted_##name;                                                                       \
    }
#define VELMORA_REMOVE(name, params, args)                                                                   \
    if (epoxy_##name == Counted_##name)                                                                      \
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
    std::printf(
        "  640x480   default scene with a shadow map, GL state changes per frame: %.1f with the shared "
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
    const std::string cmd = "timeout 60 '" VELMORA_PRIVATE_DISPLAY "' 1280x1024x24 bash '" + script.string() +
                            "' >/dev/null 2>&1";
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

// The benchmarks' own options (filter, repetitions, ...) narrow the run: the measurements that are not
// benchmarks then stay out.
bool Filtered(int argc, char **argv) {
    for (int i = 1; i < argc; ++i)
        if (std::string(argv[i]).rfind("--benchmark_filter", 0) == 0)
            return true;
    return false;
}

int RunChild(int argc, char **argv) {
    const bool filtered = Filtered(argc, argv);
    velmora::bench::Initialize(&argc, argv);
    if (!velmora::bench::StartFrameworkGL("bench_viewport"))
        return 1;
    int rc = 0;
    try {
        RegisterBenchmarks();
        velmora::bench::TRatioReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
        gReference.reset();
        gScene.reset();
        const char *threads = std::getenv("LP_NUM_THREADS");
        PrintRatios(reporter, threads ? static_cast<unsigned>(std::atoi(threads)) : 0u);
        if (!gFailure.empty())
            throw std::runtime_error(gFailure);
        if (!filtered)
            RunStateCallCount();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "bench_viewport: %s\n", e.what());
        rc = 1;
    }
    gReference.reset();
    gScene.reset();
    velmora::FinalizeContextModule();
    return rc;
}

} // namespace

int main(int argc, char **argv) {
    const fs::path self = fs::read_symlink("/proc/self/exe");
    if (std::getenv("LP_NUM_THREADS"))
        return RunChild(argc, argv);
    // The rasteriser takes its thread count once per process: each count runs in a process of its own,
    // with this program's options.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    int rc = 0;
    for (unsigned threads : {2u, cores}) {
        std::fflush(stdout);
        const pid_t pid = fork();
        if (pid == 0) {
            setenv("LP_NUM_THREADS", std::to_string(threads).c_str(), 1);
            argv[0] = const_cast<char *>(self.c_str());
            execv(self.c_str(), argv);
            _exit(127);
        }
        int status = 0;
        if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
            rc = 1;
        if (threads == cores)
            break;
    }
    if (!Filtered(argc, argv))
        MeasureIdleDesigner(self.parent_path().parent_path() / "app" / "velmora");
    return rc;
}
