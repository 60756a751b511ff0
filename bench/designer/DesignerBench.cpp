// The designer as its user meets it, under a private Xvfb display: the CPU time from its start to the first
// preview frame on screen (goal 0.4 s), and the share of a core it takes when nothing happens, shown and
// iconified. Beside the idle figure stands what it is expected to cost: the light's ten preview frames a
// second and their presentations, each measured on its own in this process (one preview frame of the
// designer's scene, one presentation of its window).
// Beside the first frame stands the same figure for a bare program with the designer's window and offscreen
// context and one frame: what the driver and the window system take before any program of this kind shows.
// Each figure is the median of the repetitions (five unless --benchmark_repetitions says otherwise); for the
// first frame a repetition starts each program four times, in turn, so a load that changes meanwhile weighs on
// both alike, and the first-frame figures are the medians of all those starts.
#include "../support/BenchSupport.h"
#include "Unit1.h"

#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"
#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "lib/scene/Velmora.Scene.Module.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/ui/Application.h"
#include "platform/ui/imgui/ImGuiHost.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path DesignerExe() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "velmora";
}

// The bare program with the designer's window and offscreen context and nothing else.
fs::path BareStartExe() {
    return fs::read_symlink("/proc/self/exe").parent_path() / "support" / "designer_bare_start";
}

// CPU seconds the process has used so far, all its threads together.
double CpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

pid_t StartProgram(const fs::path &program) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        dup2(null, 2);
        const std::string exe = program.string();
        execl(exe.c_str(), exe.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    return pid;
}

pid_t StartDesigner() {
    return StartProgram(DesignerExe());
}

void StopProgram(pid_t pid) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// The middle of the preview, where the cube is drawn: more than a few colours once a frame is shown (the
// window's plain background, the root's pattern and an empty view have one or two).
bool PreviewShown(Display *display) {
    XImage *image = XGetImage(display, DefaultRootWindow(display), 698, 298, 24, 24, AllPlanes, ZPixmap);
    if (!image)
        return false;
    std::set<unsigned long> colours;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            colours.insert(XGetPixel(image, x, y) & 0xFFFFFF);
    XDestroyImage(image);
    return colours.size() >= 4;
}

// The CPU seconds from the start to the first preview frame on screen; negative when none came in 60 s. The
// CPU time is read before each look at the screen: the frame came after the look before, so what the
// program did between reading and finding it (a window that goes on drawing does more than one that waits)
// is left out.
double FirstFrameCpu(Display *display, pid_t pid) {
    const auto until = Clock::now() + std::chrono::seconds(60);
    while (Clock::now() < until) {
        const double cpu = CpuSeconds(pid);
        if (PreviewShown(display))
            return cpu;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1.0;
}

// The top-level window of the process (its _NET_WM_PID); 0 when it has none.
Window FindWindowOf(Display *display, pid_t pid) {
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (pidAtom != None &&
        XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) {
            Atom type = None;
            int format = 0;
            unsigned long items = 0, after = 0;
            unsigned char *data = nullptr;
            if (XGetWindowProperty(display, children[i], pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                   &items, &after, &data) == Success &&
                data) {
                if (format == 32 && items == 1 &&
                    static_cast<pid_t>(*reinterpret_cast<unsigned long *>(data)) == pid)
                    found = children[i];
                XFree(data);
            }
        }
        XFree(children);
    }
    return found;
}

// The share of a core the process takes over `seconds`.
double Cores(pid_t pid, double seconds) {
    const double before = CpuSeconds(pid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return (CpuSeconds(pid) - before) / seconds;
}

// What the repetitions measured.
struct TFigures {
    // Every start of either program.
    std::vector<double> FirstFrame, BareFirstFrame;
    // Per repetition: its designer starts over its bare starts.
    std::vector<double> Ratios;
    // One entry a repetition.
    std::vector<double> Shown, Iconified;
} Figures;

double Median(const std::vector<double> &values) {
    return velmora::bench::TRatioReporter::Median(values);
}

Display *TheDisplay() {
    static Display *display = XOpenDisplay(nullptr);
    return display;
}

// Starts the program and takes the CPU it used until the watched place showed a picture; negative when none
// came. Each start comes a few seconds after the last program ended, as a user's start comes long after
// one: started back to back, a program finds the memory the one before gave up still at hand, while a
// start after a pause has the system find it anew (on a virtual machine, the host hands it back only on
// first touch, and huge pages most slowly).
double StartToFirstFrame(const fs::path &program) {
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const pid_t pid = StartProgram(program);
    const double cpu = FirstFrameCpu(TheDisplay(), pid);
    StopProgram(pid);
    return cpu;
}

// One repetition starts each program four times, in the order designer, bare, bare, designer, bare, designer,
// designer, bare (the next time the other way round): a load that grows or falls during the repetition weighs
// on both sides alike, and its ratio is the designer's four starts over the bare program's four. A single
// start's CPU time moves by half under load, so a repetition takes several. The time shown is the
// designer's mean CPU time.
constexpr int kStartsEach = 4;
// The designer's first frame costs at most this many times the bare program's.
constexpr double kStartGoal = 1.5;

void BM_StartToFirstFrame(benchmark::State &state) {
    // Designer first, then bare; every other repetition the reverse.
    static constexpr bool kBareAt[2 * kStartsEach] = {false, true, true, false, true, false, false, true};
    for (auto _ : state) {
        const bool reversed = Figures.Ratios.size() % 2 == 1;
        double designer = 0, bare = 0;
        for (const bool at : kBareAt) {
            const bool isBare = at != reversed;
            const double cpu = StartToFirstFrame(isBare ? BareStartExe() : DesignerExe());
            if (cpu < 0) {
                state.SkipWithError(isBare ? "no bare frame within 60 s" : "no preview frame within 60 s");
                return;
            }
            (isBare ? Figures.BareFirstFrame : Figures.FirstFrame).push_back(cpu);
            (isBare ? bare : designer) += cpu;
        }
        state.SetIterationTime(designer / kStartsEach);
        Figures.Ratios.push_back(designer / bare);
        state.counters["designer_s"] = designer / kStartsEach;
        state.counters["bare_s"] = bare / kStartsEach;
        state.counters["ratio"] = designer / bare;
    }
}
BENCHMARK(BM_StartToFirstFrame)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// The designer's own window and scene, built in this process on the same display.
struct TInProcess {
    fmx::imgui::TImGuiHost Host{1024, 768, "Form1"};
    fmx::TApplication Application{nullptr};
    velmora::TForm1 *Form = nullptr;
    velmora::TCustomContextWindows *Shared = nullptr;

    TInProcess() {
        Application.SetHost(&Host);
        fmx::Log::SetSink([](const std::string &) {});
        velmora::InitializeContextModule();
        velmora::InitializeSceneModule();
        velmora::InitializeMaterialRuntime();
        velmora::TForm1::CubeMapFolder() = (DesignerExe().parent_path() / "cubemap").string();
        Application.CreateForm(Form);
        Shared = velmora::TCustomContextWindows::SharedContext();
        Shared->SetCurrentContext();
        Form->Show();
        // Frames on request, as the designer's preview thread asks for them.
        Form->Viewport()->SetUseFixedFrameRate(false);
        Form->Viewport()->RenderManual();
    }
};

TInProcess &Scene() {
    static TInProcess *scene = new TInProcess;
    return *scene;
}

void BM_OnePreviewFrame(benchmark::State &state) {
    TInProcess &s = Scene();
    for (auto _ : state) {
        s.Shared->SetCurrentContext();
        s.Form->Timer1Timer(nullptr); // the light moves, as each idle frame sees it
        s.Form->Viewport()->RenderManual();
    }
}
BENCHMARK(BM_OnePreviewFrame)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_OnePresentation(benchmark::State &state) {
    TInProcess &s = Scene();
    s.Host.PresentOnlyChanges = false;
    for (auto _ : state)
        s.Host.Present();
}
BENCHMARK(BM_OnePresentation)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond)->MinTime(0.5);

void BM_DesignerIdle(benchmark::State &state) {
    for (auto _ : state) {
        const pid_t pid = StartDesigner();
        if (FirstFrameCpu(TheDisplay(), pid) < 0) {
            StopProgram(pid);
            state.SkipWithError("no preview frame within 60 s");
            return;
        }
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double shown = Cores(pid, 3.0);
        const Window window = FindWindowOf(TheDisplay(), pid);
        if (!window) {
            StopProgram(pid);
            state.SkipWithError("the designer's window was not found");
            return;
        }
        XUnmapWindow(TheDisplay(), window);
        XFlush(TheDisplay());
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double iconified = Cores(pid, 3.0);
        StopProgram(pid);
        Figures.Shown.push_back(shown);
        Figures.Iconified.push_back(iconified);
        state.counters["shown_cores"] = shown;
        state.counters["iconified_cores"] = iconified;
    }
}
BENCHMARK(BM_DesignerIdle)->Iterations(1)->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv) {
    // A display of its own: the bench starts again on a private Xvfb display.
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
        std::vector<std::string> args = {VELMORA_PRIVATE_DISPLAY, "1280x1024x24", "env",
                                         "VELMORA_BENCH_UNDER_XVFB=1",
                                         fs::read_symlink("/proc/self/exe").string()};
        for (int i = 1; i < argc; ++i)
            args.push_back(argv[i]);
        std::vector<char *> raw;
        for (auto &a : args)
            raw.push_back(a.data());
        raw.push_back(nullptr);
        std::fflush(stdout);
        execv(VELMORA_PRIVATE_DISPLAY, raw.data());
        std::perror(VELMORA_PRIVATE_DISPLAY);
        return 1;
    }
    if (!TheDisplay()) {
        std::fprintf(stderr, "bench_designer: no X display\n");
        return 1;
    }
    velmora::bench::Initialize(&argc, argv);
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Medians of the repetitions; the reporter's times are in milliseconds per iteration.
    const double firstFrame = Median(Figures.FirstFrame), bareFirstFrame = Median(Figures.BareFirstFrame);
    const double frame = reporter.Find("BM_OnePreviewFrame") / 1e3;
    const double present = reporter.Find("BM_OnePresentation") / 1e3;
    const double shown = Median(Figures.Shown), iconified = Median(Figures.Iconified);
    const double expected = 10 * (frame + present);
    std::printf("first preview frame: %.3f s of CPU after the start (goal 0.4 s): %.2fx the goal\n", firstFrame,
                firstFrame / 0.4);
    // Both figures from the same starts: the ratio of the two medians, and the median of the repetitions'
    // own ratios, each taken as the load was for both programs.
    const double startRatio = bareFirstFrame > 0 ? firstFrame / bareFirstFrame : 0.0;
    std::printf("a bare program with the same window and offscreen context and one frame: %.3f s of CPU; the "
                "designer takes %.2fx that (goal %.1fx; medians of %zu starts each; %.2fx the median of %zu "
                "repetitions' ratios)\n",
                bareFirstFrame, startRatio, kStartGoal, Figures.FirstFrame.size(), Median(Figures.Ratios),
                Figures.Ratios.size());
    std::printf("idle, shown: %.3f core measured, %.3f expected (10 x (frame %.1f ms + present %.1f ms)): "
                "%.2fx\n",
                shown, expected, frame * 1e3, present * 1e3, expected > 0 ? shown / expected : 0.0);
    std::printf("idle, iconified: %.4f core measured (goal below 0.02): %.2fx the goal\n", iconified,
                iconified / 0.02);
    // Past its goal, or with one program's starts all unmeasured, the bench fails (when it timed starts).
    const bool startsRan = !Figures.FirstFrame.empty() || !Figures.BareFirstFrame.empty();
    const bool startMissed = startsRan && !(bareFirstFrame > 0 && firstFrame > 0 && startRatio <= kStartGoal);
    if (startMissed)
        std::printf("FAILED: the first preview frame is past %.1fx the bare program's\n", kStartGoal);
    benchmark::Shutdown();
    std::fflush(stdout);
    std::_Exit(startMissed ? 1 : 0); // the in-process window and its GL contexts end with the process
}
