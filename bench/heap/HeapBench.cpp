// Loading the same large input again and again in one process, as the designer does when a model, a texture
// or a package is opened anew: a zipped BSON model file of 50,176 vertices, a 2048 x 2048 JPEG texture and
// a zlib body of 24 MB, each loaded eleven times. The settings are process-wide and cannot be undone, so
// each runs in a child process of its own: once under the C library's defaults and once under the
// designer's own settings (sys::KeepLargeBlocksInOneHeap, the very function the designer calls first). The
// first load of each process fills the heap; the median of the ten after it is printed, with the ratio of
// the designer's settings to the defaults (goal: at most about 1, no load dearer under the designer's own
// settings). Times are the process's CPU time, the kernel's included: the cost of memory given back is paid
// in faults when the next load touches it again.
#include "../definitions/GridMesh.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "lib/models/Velmora.V3D.Loader.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/sys/HeapSettings.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

using namespace velmora;
using F = fmx::TVertexFormat;

constexpr int Loads = 11;
constexpr int Side = 224; // 50,176 vertices

sys::TBytes ModelFile() {
    auto model = std::make_unique<TModelDef>();
    model->SetId("Terrain");
    auto *material = new TMaterialDef(model.get(), "Ground");
    auto mesh = std::make_unique<TMeshDef>(model.get());
    mesh->SetId("Grid");
    velmora::bench::FillGrid(*mesh, Side, {F::Vertex, F::Normal, F::TexCoord0}, 0.01f);
    mesh->SetMaterialReference(material);
    model->AddMesh(std::move(mesh));
    TVelmoraV3DExporter exporter;
    exporter.SetFormat(TVelmoraV3DFormat::BSONFormat);
    exporter.SetOptions({TVelmoraV3DOption::Zipped});
    sys::TBytesStream out;
    exporter.SaveToStream(model.get(), out);
    return out.Bytes();
}

// A photograph-like picture: smooth gradients with fine detail, so that the JPEG is of a usual size.
std::vector<uint8_t> JpegFile() {
    constexpr int side = 2048;
    fmx::TBitmap picture(side, side);
    uint32_t seed = 1;
    auto &bits = picture.Bits();
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            seed = seed * 1664525u + 1013904223u;
            uint8_t *p = &bits[(static_cast<size_t>(y) * side + x) * 4];
            p[0] = static_cast<uint8_t>(x / 8 + (seed >> 28));
            p[1] = static_cast<uint8_t>(y / 8 + (seed >> 29));
            p[2] = static_cast<uint8_t>((x + y) / 16);
            p[3] = 255;
        }
    const std::string name = (std::filesystem::temp_directory_path() /
                              ("velmora_heap_bench_" + std::to_string(getpid()) + ".jpg"))
                                 .string();
    picture.SaveToFile(name);
    std::ifstream in(name, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(name);
    return bytes;
}

// 24 MB of varied text-like bytes, compressed once: a block the heap serves (below the mapping threshold).
struct TZlibBody {
    size_t Size = 24u << 20;
    std::vector<uint8_t> Packed;
    TZlibBody() {
        std::vector<uint8_t> plain(Size);
        uint32_t seed = 7;
        for (size_t i = 0; i < Size; ++i) {
            seed = seed * 1664525u + 1013904223u;
            plain[i] = static_cast<uint8_t>('a' + (seed >> 27) % 16 + (i / 4096) % 8);
        }
        uLongf length = compressBound(static_cast<uLong>(Size));
        Packed.resize(length);
        compress2(Packed.data(), &length, plain.data(), static_cast<uLong>(Size), 6);
        Packed.resize(length);
    }
};

double Seconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// The median of the loads after the first, in milliseconds.
double RepeatedLoad(const std::function<void()> &load) {
    std::vector<double> times;
    for (int i = 0; i < Loads; ++i) {
        const double start = Seconds();
        load();
        times.push_back((Seconds() - start) * 1000.0);
    }
    times.erase(times.begin());
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

constexpr int Kinds = 3;
const char *const KindNames[Kinds] = {"model file, 50,176 vertices", "JPEG texture, 2048 x 2048",
                                      "zlib uncompress, 24 MB"};

// Run in the child: the inputs are made under the settings too, as a designer's files are.
void Measure(bool designer, double (&ms)[Kinds]) {
    if (designer)
        sys::KeepLargeBlocksInOneHeap();
    const sys::TBytes model = ModelFile();
    const std::vector<uint8_t> jpeg = JpegFile();
    const TZlibBody zbody;
    ms[0] = RepeatedLoad([&] {
        sys::TBytesStream in(model);
        TVelmoraLoaderV3D loader;
        std::unique_ptr<TModelDef> def(loader.LoadModelDefFromStream(&in, TVelmoraLoadOptions::Create("t.v3d")));
        if (!def)
            std::abort();
    });
    ms[1] = RepeatedLoad([&] {
        fmx::TBitmap picture;
        picture.LoadFromMemory(jpeg.data(), jpeg.size());
    });
    ms[2] = RepeatedLoad([&] {
        std::vector<uint8_t> out(zbody.Size);
        uLongf length = static_cast<uLongf>(out.size());
        if (uncompress(out.data(), &length, zbody.Packed.data(), static_cast<uLong>(zbody.Packed.size())) != Z_OK)
            std::abort();
    });
}

// The figures of one child process, or false when it failed.
bool InChild(bool designer, double (&ms)[Kinds]) {
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        double figures[Kinds] = {};
        Measure(designer, figures);
        const bool written = write(fds[1], figures, sizeof figures) == static_cast<ssize_t>(sizeof figures);
        _exit(written ? 0 : 1);
    }
    close(fds[1]);
    const bool read = pid > 0 && ::read(fds[0], ms, sizeof ms) == static_cast<ssize_t>(sizeof ms);
    close(fds[0]);
    int status = 0;
    if (pid > 0)
        waitpid(pid, &status, 0);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

int main() {
    // Three processes of each, in turns, so that load on the machine weighs on both alike; the median.
    constexpr int Rounds = 3;
    std::vector<double> figures[2][Kinds];
    for (int round = 0; round < Rounds; ++round)
        for (const bool designer : {round % 2 == 0, round % 2 != 0}) {
            double ms[Kinds];
            if (!InChild(designer, ms)) {
                std::fprintf(stderr, "a measuring process failed\n");
                return 1;
            }
            for (int k = 0; k < Kinds; ++k)
                figures[designer][k].push_back(ms[k]);
        }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::printf("Repeated load in one process, ms of CPU, median of loads 2-%d, median of %d processes each:\n", Loads,
                Rounds);
    std::printf("  %-30s %18s %18s %8s\n", "", "library defaults", "designer's heap", "ratio");
    for (int k = 0; k < Kinds; ++k) {
        const double a = median(figures[0][k]), b = median(figures[1][k]);
        std::printf("  %-30s %18.1f %18.1f %8.2f\n", KindNames[k], a, b, b / a);
    }
    std::printf("The designer's heap settings must not make a repeated load dearer (ratio near 1 or below).\n");
    return 0;
}
