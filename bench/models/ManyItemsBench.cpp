// Loading many small items, each at a tenth and at the full size: a model JSON of 6,000 and 60,000 meshes,
// one of 6,000 and 60,000 materials, an asset package of 160 and 1,600 model assets, and 500 and 5,000 mesh
// controls joining one parent mesh (and freed with their owner). Prints how the CPU time grows for ten
// times the items: 10 is linear, 100 quadratic. Times are the median of the repetitions (5 unless
// --benchmark_repetitions says otherwise).
#include "../support/BenchSupport.h"
#include "../support/PackageLoad.h"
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

void ReadModel(benchmark::State &state, int meshes, int materials) {
    const sys::TJSONObject &json = ModelJSON(meshes, materials);
    for (auto _ : state) {
        TModelDef model;
        model.FromJSON(json);
        if ((model.Meshes() ? static_cast<int>(model.Meshes()->size()) : 0) != meshes ||
            model.MaterialCount() != materials)
            state.SkipWithError("the model did not load whole");
    }
}

void Meshes(benchmark::State &state) {
    ReadModel(state, static_cast<int>(state.range(0)), 0);
}

void Materials(benchmark::State &state) {
    ReadModel(state, 1, static_cast<int>(state.range(0)));
}

std::string PackageName(int models) {
    return velmora::bench::TempName("velmora-bench-models-" + std::to_string(models), ".zip");
}

// A package of `models` model assets, each a small model file of its own, saved once.
void MakePackage(int models) {
    if (sys::FileExists(PackageName(models)))
        return;
    const std::string folder = velmora::bench::TempName("velmora-bench-model-files", "");
    sys::ForceDirectories(folder);
    TVelmoraAssetsManager manager(nullptr);
    TVelmoraAssetsPackage *package = manager.AddEmptyPackage("bench");
    package->SetFilename(PackageName(models));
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
    package->SaveToFile(PackageName(models));
    sys::RemoveDir(folder);
}

void Package(benchmark::State &state) {
    const int models = static_cast<int>(state.range(0));
    MakePackage(models);
    velmora::bench::LoadPackageEachIteration(state, PackageName(models), "MODEL", models);
}

// Mesh controls joining one parent mesh, as a model component builds one per sub-mesh definition, then freed
// with their owner.
void SubMeshes(benchmark::State &state) {
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state) {
        fmx::TComponent owner(nullptr);
        auto *parent = new TVelmoraMesh(&owner);
        for (int i = 0; i < count; ++i) {
            auto *mesh = new TVelmoraMesh(&owner);
            mesh->SetStored(false);
            mesh->SetParent(parent);
            mesh->AddToParentMesh();
        }
        if (static_cast<int>(parent->Meshes().size()) != count)
            state.SkipWithError("a sub-mesh did not join");
    }
}

BENCHMARK(Meshes)->Arg(6000)->Arg(60000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Materials)->Arg(6000)->Arg(60000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(Package)->Arg(160)->Arg(1600)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(SubMeshes)->Arg(500)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

int main(int argc, char **argv) {
    InitializeAssetsModule();
    InitializeModelModule();
    velmora::bench::Initialize(&argc, argv);
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\ngrowth of the CPU time for ten times the items (10 = linear, 100 = quadratic):\n");
    const struct {
        const char *Name;
        int Small, Large;
    } cases[] = {{"Meshes", 6000, 60000}, {"Materials", 6000, 60000}, {"Package", 160, 1600}, {"SubMeshes", 500, 5000}};
    for (const auto &c : cases) {
        const double small = reporter.Find(std::string(c.Name) + "/" + std::to_string(c.Small) + "/");
        const double large = reporter.Find(std::string(c.Name) + "/" + std::to_string(c.Large) + "/");
        std::printf("  %-10s %6d -> %6d  %6.1f  (%.1f ms -> %.1f ms)\n", c.Name, c.Small, c.Large,
                    small > 0 ? large / small : 0.0, small, large);
    }
    for (const auto &c : cases)
        if (std::strcmp(c.Name, "Package") == 0) {
            sys::DeleteFile(PackageName(c.Small));
            sys::DeleteFile(PackageName(c.Large));
        }
    benchmark::Shutdown();
    return 0;
}
