// Loading many small items, each at a tenth and at the full size: a model JSON of 6,000 and 60,000 meshes,
// one of 6,000 and 60,000 materials, an asset package of 160 and 1,600 model assets, and 500 and 5,000 mesh
// controls joining one parent mesh (and freed with their owner). Each size has its own case (the median of
// its repetitions' CPU times), and each kind a growth case that times both sizes in turns within every
// repetition: ten loads of the small size against one of the large, in alternating order, on the thread's
// CPU clock, so that the machine's load weighs on both alike. Each repetition keeps its own ratio
// large * 10 / small; the median of those is printed as the growth for ten times the items (10 is linear,
// 100 quadratic; the goal is at most 12). Repetitions: 5 unless --benchmark_repetitions says otherwise.
//
// Freed memory stays in the process, as in the other benchmarks that make large trees. Under the C library's
// thresholds as they come, whether a load's memory goes back to the system depends on the largest blocks
// freed before it: ten small loads in a row reuse their pages while the large one, past the trim threshold,
// takes fresh pages each time, and the growth then measured the kernel's page faults and the order of the
// cases rather than the loader. The growth cases are run again at the end under the C library's heap as it
// comes and under the designer's own settings, each in a process of its own (VELMORA_BENCH_HEAP), and a
// growth past the goal under any of the three fails the run.
#include "../support/BenchSupport.h"
#include "../support/CpuTime.h"
#include "lib/archive/Velmora.ArchiveReferences.h"
#include "lib/assets/Velmora.AssetsManager.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/models/Velmora.Model.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "lib/scene/Velmora.Mesh.h"
#include "platform/sys/Files.h"
#include "platform/sys/JSON.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

using namespace velmora;

namespace {

// A model of `meshes` one-triangle meshes and `materials` materials (each mesh names one), as a JSON tree.
const sys::TJSONObject &ModelJSON(int meshes, int materials) {
    static std::map<std::pair<int, int>, std::unique_ptr<sys::TJSONObject>> made;
    auto &json = made[{meshes, materials}];
    if (!json) {
        TModelDef model;
        model.SetId("Many");
        for (int m = 0; m < materials; ++m)
            new TMaterialDef(&model, "Material" + std::to_string(m));
        for (int i = 0; i < meshes; ++i) {
            auto *mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
            mesh->SetId("Mesh" + std::to_string(i));
            mesh->AddPolygon(std::vector<fmx::TPoint3D>{{0, 0, 0}, {1, 0, 0}, {0, static_cast<float>(i), 0}});
            if (materials > 0)
                mesh->SetMaterialReference(model.GetMaterial("Material" + std::to_string(i % materials)));
        }
        json = model.ToJSON();
    }
    return *json;
}

// Reads the model from its JSON tree and frees it; false when it did not load whole.
bool LoadModel(int meshes, int materials) {
    const sys::TJSONObject &json = ModelJSON(meshes, materials);
    TModelDef model;
    model.FromJSON(json);
    return (model.Meshes() ? static_cast<int>(model.Meshes()->size()) : 0) == meshes &&
           model.MaterialCount() == materials;
}

bool LoadMeshes(int count) {
    return LoadModel(count, 0);
}

bool LoadMaterials(int count) {
    return LoadModel(1, count);
}

std::string PackageName(int models) {
    return velmora::bench::TempName("velmora-bench-models-" + std::to_string(models), ".zip");
}

// A package of `models` model assets, each a small model file of its own, made once and outside any timing.
// The package's file is its archive: each add writes the asset and its group's descriptor there, so once the
// archive is closed the file is whole. The archive is held open across the adds, which would otherwise each
// read and write its whole directory; and the package is not saved again, which would write the group's
// descriptor anew for every asset (minutes for 1,600).
void MakePackage(int models) {
    if (sys::FileExists(PackageName(models)))
        return;
    const std::string folder = velmora::bench::TempName("velmora-bench-model-files", "");
    sys::ForceDirectories(folder);
    TVelmoraAssetsManager manager(nullptr);
    TVelmoraAssetsPackage *package = manager.AddEmptyPackage("bench");
    package->SetFilename(PackageName(models));
    TVelmoraArchiveReference *archive = package->GetArchive();
    archive->Open(true);
    for (int i = 0; i < models; ++i) {
        TModelDef model;
        model.SetId("Model" + std::to_string(i));
        model.AddMesh(std::make_unique<TMeshDef>(&model))
            ->AddPolygon(std::vector<fmx::TPoint3D>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
        const std::string file = folder + "/model" + std::to_string(i) + ".v3d";
        TVelmoraV3DExporter::SaveModelDefToFile(&model, file, TVelmoraV3DFormat::BSONFormat, {});
        package->AddAssetFromFile(file);
        sys::DeleteFile(file);
    }
    archive->Close();
    sys::RemoveDir(folder);
}

bool LoadPackage(int models) {
    TVelmoraAssetsManager manager(nullptr);
    TVelmoraAssetsPackage *package = manager.LoadPackageFromFile(PackageName(models));
    return package->GetGroup("MODEL")->Count() == models;
}

// Mesh controls joining one parent mesh, as a model component builds one per sub-mesh definition, then freed
// with their owner.
bool LoadSubMeshes(int count) {
    fmx::TComponent owner(nullptr);
    auto *parent = new TVelmoraMesh(&owner);
    for (int i = 0; i < count; ++i) {
        auto *mesh = new TVelmoraMesh(&owner);
        mesh->SetStored(false);
        mesh->SetParent(parent);
        mesh->AddToParentMesh();
    }
    return static_cast<int>(parent->Meshes().size()) == count;
}

struct TCase {
    const char *Name;
    int Small, Large;
    // Makes the input of one size (outside any timing), and loads it.
    void (*Make)(int count);
    bool (*Load)(int count);
    const char *Failure;
};

const TCase Cases[] = {
    {"Meshes", 6000, 60000, [](int count) { ModelJSON(count, 0); }, LoadMeshes, "the model did not load whole"},
    {"Materials", 6000, 60000, [](int count) { ModelJSON(1, count); }, LoadMaterials,
     "the model did not load whole"},
    {"Package", 160, 1600, MakePackage, LoadPackage, "the package did not load whole"},
    {"SubMeshes", 500, 5000, [](int) {}, LoadSubMeshes, "a sub-mesh did not join"}};

void Prepare(const TCase &c) {
    c.Make(c.Small);
    c.Make(c.Large);
}

// The cases of which a load did not load whole: they fail the run, which their missing figures would not.
std::set<std::string> gFailed;

// One size of a case, one load per iteration.
void Size(benchmark::State &state, const TCase *c) {
    Prepare(*c);
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state)
        if (!c->Load(count)) {
            gFailed.insert(c->Name);
            state.SkipWithError(c->Failure);
        }
}

// The repetitions' own ratios large * 10 / small, per case.
std::map<std::string, std::vector<double>> gGrowth;

// Thread CPU seconds of `loads` loads of `count` items; negative when one did not load whole.
double TimeLoads(const TCase &c, int count, int loads) {
    const double start = velmora::bench::ThreadCpuSeconds();
    for (int i = 0; i < loads; ++i)
        if (!c.Load(count))
            return -1;
    return velmora::bench::ThreadCpuSeconds() - start;
}

// Both sizes in turns within the repetition: ten small loads against one large, the order alternating.
void Growth(benchmark::State &state, const TCase *c) {
    Prepare(*c);
    for (auto _ : state) {
        constexpr int turns = 4;
        double smallTime = 0, largeTime = 0;
        bool whole = true;
        for (int turn = 0; turn < turns && whole; ++turn) {
            const double a = turn % 2 == 0 ? TimeLoads(*c, c->Small, 10) : TimeLoads(*c, c->Large, 1);
            const double b = turn % 2 == 0 ? TimeLoads(*c, c->Large, 1) : TimeLoads(*c, c->Small, 10);
            whole = a >= 0 && b >= 0;
            smallTime += turn % 2 == 0 ? a : b;
            largeTime += turn % 2 == 0 ? b : a;
        }
        if (!whole) {
            gFailed.insert(c->Name);
            state.SkipWithError(c->Failure);
            break;
        }
        state.SetIterationTime(smallTime + largeTime);
        if (smallTime > 0)
            gGrowth[c->Name].push_back(largeTime * 10 / smallTime);
    }
}

void Register() {
    for (const TCase &c : Cases) {
        benchmark::RegisterBenchmark(c.Name, Size, &c)
            ->Arg(c.Small)
            ->Arg(c.Large)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
        benchmark::RegisterBenchmark((std::string(c.Name) + "Growth").c_str(), Growth, &c)
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1)
            ->UseManualTime();
    }
}

} // namespace

int main(int argc, char **argv) {
    const std::string heap = velmora::bench::SetBenchHeap();
    const bool keptHeap = heap.empty();
    const char *heapName = heap == "default"    ? "the C library's default heap"
                           : heap == "designer" ? "the designer's heap settings"
                                                : "freed memory kept";
    InitializeAssetsModule();
    InitializeModelModule();
    Register();
    velmora::bench::Initialize(&argc, argv);
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ngrowth of the CPU time for ten times the items (10 = linear, 100 = quadratic):\n");
    for (const TCase &c : Cases) {
        const double small = reporter.Find(std::string(c.Name) + "/" + std::to_string(c.Small) + "/");
        const double large = reporter.Find(std::string(c.Name) + "/" + std::to_string(c.Large) + "/");
        if (small > 0 && large > 0)
            std::printf("  %-10s %6d -> %6d  medians of the sizes' own repetitions: %.1fx (%.1f ms -> %.1f ms)\n",
                        c.Name, c.Small, c.Large, large / small, small, large);
        const auto ratios = gGrowth.find(c.Name);
        if (ratios != gGrowth.end() && !ratios->second.empty())
            std::printf("  %-10s growth %.1fx for 10x (goal <= 12x), both sizes in turns, median of %zu "
                        "repetitions, %s\n",
                        c.Name, velmora::bench::TRatioReporter::Median(ratios->second), ratios->second.size(),
                        heapName);
    }
    sys::DeleteFile(PackageName(Cases[2].Small));
    sys::DeleteFile(PackageName(Cases[2].Large));
    benchmark::Shutdown();
    // A kind whose load grows past the goal fails the run, not only prints a figure.
    bool met = true;
    for (const auto &[name, ratios] : gGrowth)
        if (!ratios.empty() && velmora::bench::TRatioReporter::Median(ratios) > 12.0) {
            std::fprintf(stderr, "bench_many_items: loading %s grows past the goal of 12x for 10x under %s\n",
                         name.c_str(), heapName);
            met = false;
        }
    for (const std::string &name : gFailed) {
        std::fprintf(stderr, "bench_many_items: %s did not load whole under %s\n", name.c_str(), heapName);
        met = false;
    }
    // Again under the other heaps: the growth cases this run measured or saw fail, and only those.
    std::set<std::string> ran(gFailed);
    for (const auto &[name, ratios] : gGrowth)
        ran.insert(name);
    std::string measured;
    for (const std::string &name : ran)
        measured += (measured.empty() ? "^(" : "|") + name;
    if (keptHeap && !ran.empty())
        for (const char *mode : {"default", "designer"})
            if (!velmora::bench::RunAgainUnderHeap(mode, measured + ")Growth/", [](const std::string &line) {
                    return line.find("growth") != std::string::npos && line.find("for 10x") != std::string::npos;
                }))
                met = false;
    return met ? 0 : 1;
}
