// The default material's application per draw: the whole DoApply on llvmpipe (program switch, the steps and
// the upload of the block) and the steps alone (what the material computes before GL is involved), in
// nanoseconds per draw, with the heap allocations made per draw counted by a counting allocator.
#include "SharedContextMain.h"
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Module.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "platform/fmx/core/Log.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>

namespace {
std::atomic<long> GAllocations{0};
} // namespace

// The replaced new and delete pair malloc with free; GCC cannot see that they belong together.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void *operator new(std::size_t size) {
    GAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void *p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
void operator delete(void *p) noexcept {
    std::free(p);
}
void operator delete(void *p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using namespace velmora;

// An offscreen context with a lit, textured default material and three lights, fog on.
struct TScene {
    fmx::TTexture Target;
    std::unique_ptr<fmx::TContext3D> Context;
    TCustomContextOpenGL *GL = nullptr;
    fmx::TComponent Owner{nullptr};
    TVelmoraDefaultMaterialSource *Source = nullptr;

    TScene() {
        Target.SetSize(256, 256);
        Target.SetPixelFormat(fmx::TPixelFormat::BGRA);
        Target.SetStyle(static_cast<uint8_t>(fmx::TTextureStyle::RenderTarget));
        Context = fmx::TContextManager::CreateFromTexture(&Target, fmx::TMultisample::None, true);
        GL = dynamic_cast<TCustomContextOpenGL *>(Context.get());
        if (!GL)
            throw std::runtime_error("no GL context");
        Source = new TVelmoraDefaultMaterialSource(&Owner);
        Source->SetUseLighting(true);
        Source->SetUseSpecular(true);
        Source->SetUseTexture0(true);
        fmx::TBitmap image(64, 64);
        image.Clear(0xFF808080);
        Source->SetTexture0(&image);
        fmx::TLightDescription light;
        light.LightType = fmx::TLightType::Point;
        GL->Lights() = {light, light, light};
        GL->SetFog(TVelmoraFogSettings::Create(true, TVelmoraFogMode::fmLinear, 0.01f, 1, 100));
    }
    ~TScene() {
        Owner.DestroyComponents();
        Context.reset();
        TCustomContextOpenGL::DestroyPrograms();
        fmx::TShaderManager::UnregisterShaders();
    }
};

void BM_DoApplyOnLlvmpipe(benchmark::State &state) {
    TScene scene;
    if (!scene.GL->BeginSceneRendering()) {
        state.SkipWithError("no scene");
        return;
    }
    fmx::TMaterial *material = scene.Source->Material();
    material->Apply(*scene.GL); // registers, compiles and links the pair once
    const long before = GAllocations.load();
    for (auto _ : state)
        material->Apply(*scene.GL);
    state.counters["allocs_per_draw"] =
        static_cast<double>(GAllocations.load() - before) / static_cast<double>(state.iterations());
    scene.GL->EndSceneRendering();
}
BENCHMARK(BM_DoApplyOnLlvmpipe)->Unit(benchmark::kNanosecond);

void BM_StepsOnly(benchmark::State &state) {
    TScene scene;
    TVelmoraDefaultMaterial *m = scene.Source->DefaultMaterial();
    fmx::TContext3D &context = *scene.GL;
    const long before = GAllocations.load();
    for (auto _ : state) {
        m->DoApplyMatrices(context);
        m->DoApplyMaterial(context);
        m->DoApplyInputTextures(context);
        m->DoApplyShadow(context);
        m->DoApplyReflection(context);
        m->DoApplyRefraction(context);
        m->DoApplyEnvironmentMapping(context);
        m->DoApplyLights(context);
        m->DoApplyFog(context);
        benchmark::DoNotOptimize(m->ShaderData());
    }
    state.counters["allocs_per_draw"] =
        static_cast<double>(GAllocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_StepsOnly)->Unit(benchmark::kNanosecond);

} // namespace

int main(int argc, char **argv) {
    return velmora::bench::RunOnSharedContext("bench_defaultmaterial", argc, argv);
}
