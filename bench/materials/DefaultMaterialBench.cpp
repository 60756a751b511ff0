// The default material's application per draw: the whole DoApply on llvmpipe (program switch, the steps and
// the upload of the block) and the steps alone (what the material computes before GL is involved), in
// nanoseconds per draw, with the heap allocations made per draw counted by a counting allocator. The peer:
// a draw with a hand-written shader of the same lighting (three point lights, specular, one texture, linear
// fog) whose uniform block a plain program fills and uploads itself, against a draw with the material. The
// headline peer uploads its block every draw, where the material uploads only a block that changed; the
// fair pair beside it has the peer do the same uploads: only on change for a still object, every draw for
// one moved between draws.
#include "SharedContextMain.h"
#include "../support/Paired.h"
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Module.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "platform/fmx/core/Log.h"

#include <benchmark/benchmark.h>

#include <epoxy/gl.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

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

// The draw both sides make after their material is applied: one triangle from the current attribute values,
// which leaves the pipeline's work to the state the application set. Before the timing each side draws as
// many times untimed and waits for the driver: the memory the driver keeps for queued draws is then taken
// from the system already, which whichever benchmark ran first would otherwise pay for alone.
struct TDraw {
    GLuint Vao = 0;
    TDraw() { glGenVertexArrays(1, &Vao); }
    ~TDraw() { glDeleteVertexArrays(1, &Vao); }
    void operator()() const {
        glBindVertexArray(Vao);
        glDrawArrays(GL_TRIANGLES, 0, 3);
    }
    // Untimed rounds of `apply` then a draw.
    template <class F> void WarmUp(F &&apply) const {
        for (int i = 0; i < 20000; ++i) {
            apply();
            (*this)();
        }
        glFinish();
    }
};

// The material's side of a draw: `moving` moves the object between draws (as objects sharing one material
// do), so the matrices in the material's block change from draw to draw and go up with it.
class TMaterialSide {
public:
    TMaterialSide(TScene &scene, bool moving) : FScene(scene), FMaterial(scene.Source->Material()), FMoving(moving) {
        FPlaces[0].m41 = 0.5f;
        FPlaces[1].m41 = -0.25f, FPlaces[1].m22 = 2.0f;
    }
    void Apply() {
        if (FMoving)
            FScene.GL->SetMatrix(FPlaces[++FTurn & 1]);
        FMaterial->Apply(*FScene.GL);
    }

private:
    TScene &FScene;
    fmx::TMaterial *FMaterial;
    bool FMoving;
    fmx::TMatrix3D FPlaces[2];
    int FTurn = 0;
};

void DrawWithDefaultMaterial(benchmark::State &state, bool moving) {
    TScene scene;
    if (!scene.GL->BeginSceneRendering()) {
        state.SkipWithError("no scene");
        return;
    }
    TMaterialSide material(scene, moving);
    material.Apply(); // registers, compiles and links the pair once
    const TDraw draw;
    draw.WarmUp([&] { material.Apply(); });
    for (auto _ : state) {
        material.Apply();
        draw();
    }
    glFinish();
    scene.GL->EndSceneRendering();
}

void BM_DrawWithDefaultMaterial(benchmark::State &state) {
    DrawWithDefaultMaterial(state, false);
}
BENCHMARK(BM_DrawWithDefaultMaterial)->Unit(benchmark::kNanosecond);

void BM_MovingDrawWithDefaultMaterial(benchmark::State &state) {
    DrawWithDefaultMaterial(state, true);
}
BENCHMARK(BM_MovingDrawWithDefaultMaterial)->Unit(benchmark::kNanosecond);

// Blinn-Phong per fragment from three point lights with distance attenuation, the texture modulating the
// diffuse colour, linear fog by eye distance: what the material draws with lighting, specular, one texture
// and fog on.
const char *const PeerVertex = R"(#version 430
layout(location = 0) in vec3 aPosition;
layout(location = 1) in vec3 aNormal;
layout(location = 2) in vec2 aTexCoord;
layout(std140, binding = 0) uniform Block {
    mat4 MVP; mat4 Model; mat4 Normal;
    vec4 Ambient, Diffuse, Specular, Emissive;
    vec4 ShininessFog; // shininess, fog start, fog end
    vec4 FogColor, Eye;
    vec4 LightPosition[3], LightColor[3], LightAttenuation[3];
} u;
out vec3 vWorld; out vec3 vNormal; out vec2 vTexCoord;
void main() {
    vWorld = (u.Model * vec4(aPosition, 1.0)).xyz;
    vNormal = mat3(u.Normal) * aNormal;
    vTexCoord = aTexCoord;
    gl_Position = u.MVP * vec4(aPosition, 1.0);
}
)";

const char *const PeerFragment = R"(#version 430
layout(std140, binding = 0) uniform Block {
    mat4 MVP; mat4 Model; mat4 Normal;
    vec4 Ambient, Diffuse, Specular, Emissive;
    vec4 ShininessFog;
    vec4 FogColor, Eye;
    vec4 LightPosition[3], LightColor[3], LightAttenuation[3];
} u;
layout(binding = 0) uniform sampler2D Texture0;
in vec3 vWorld; in vec3 vNormal; in vec2 vTexCoord;
out vec4 FragColor;
void main() {
    vec3 n = normalize(vNormal), v = normalize(u.Eye.xyz - vWorld);
    vec4 base = texture(Texture0, vTexCoord) * u.Diffuse;
    vec3 colour = u.Emissive.rgb + u.Ambient.rgb * base.rgb;
    for (int i = 0; i < 3; ++i) {
        vec3 toLight = u.LightPosition[i].xyz - vWorld;
        float d = length(toLight);
        vec3 l = toLight / d;
        float a = 1.0 / dot(u.LightAttenuation[i].xyz, vec3(1.0, d, d * d));
        float diffuse = max(dot(n, l), 0.0);
        float specular = diffuse > 0.0 ? pow(max(dot(n, normalize(l + v)), 0.0), u.ShininessFog.x) : 0.0;
        colour += a * u.LightColor[i].rgb * (diffuse * base.rgb + specular * u.Specular.rgb);
    }
    float fog = clamp((u.ShininessFog.z - length(u.Eye.xyz - vWorld)) / (u.ShininessFog.z - u.ShininessFog.y),
                      0.0, 1.0);
    FragColor = vec4(mix(u.FogColor.rgb, colour, fog), base.a);
}
)";

GLuint CompilePeerStage(GLenum kind, const char *text) {
    const GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &text, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048] = {};
        glGetShaderInfoLog(shader, sizeof log, nullptr, log);
        throw std::runtime_error(std::string("the peer's shader does not compile: ") + log);
    }
    return shader;
}

// What the hand-written program keeps per draw: the block as std140 lays it out.
struct TPeerBlock {
    std::array<float, 16> MVP, Model, Normal;
    std::array<float, 4> Ambient, Diffuse, Specular, Emissive, ShininessFog, FogColor, Eye;
    std::array<float, 4> LightPosition[3], LightColor[3], LightAttenuation[3];
};

std::array<float, 16> Multiply(const std::array<float, 16> &a, const std::array<float, 16> &b) {
    std::array<float, 16> r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
    return r;
}

// The hand-written side, made on the current context: `moving` moves the object between draws as the
// moving material benchmark does; `onChange` uploads the block only when it differs from the one uploaded
// last, as the material does (a still object's block goes up once), where otherwise every draw uploads it.
class THandWritten {
public:
    THandWritten(bool moving, bool onChange) : FMoving(moving), FOnChange(onChange) {
        FVertex = CompilePeerStage(GL_VERTEX_SHADER, PeerVertex);
        FFragment = CompilePeerStage(GL_FRAGMENT_SHADER, PeerFragment);
        FProgram = glCreateProgram();
        glAttachShader(FProgram, FVertex);
        glAttachShader(FProgram, FFragment);
        glLinkProgram(FProgram);
        GLint linked = 0;
        glGetProgramiv(FProgram, GL_LINK_STATUS, &linked);
        if (!linked) {
            Release();
            throw std::runtime_error("the peer's program does not link");
        }
        glGenBuffers(1, &FBlock);
        glBindBuffer(GL_UNIFORM_BUFFER, FBlock);
        glBufferData(GL_UNIFORM_BUFFER, sizeof(TPeerBlock), nullptr, GL_DYNAMIC_DRAW);
        std::vector<uint32_t> grey(64 * 64, 0xFF808080u);
        glGenTextures(1, &FTexture);
        glBindTexture(GL_TEXTURE_2D, FTexture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 64, 64, 0, GL_BGRA, GL_UNSIGNED_BYTE, grey.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        FModel[12] = 0.5f, FView[14] = -5.0f;
        FProjection[10] = -1.02f, FProjection[11] = -1.0f, FProjection[14] = -0.2f;
        FPlaces[0] = FPlaces[1] = FModel;
        FPlaces[1][12] = -0.25f, FPlaces[1][5] = 2.0f;
    }
    ~THandWritten() { Release(); }
    THandWritten(const THandWritten &) = delete;
    THandWritten &operator=(const THandWritten &) = delete;

    // As a material does per draw: the matrices of this draw, then the block up and the state bound.
    void Apply() {
        if (FMoving)
            FModel = FPlaces[++FTurn & 1];
        FValues.Model = FModel;
        FValues.Normal = FModel;
        FValues.MVP = Multiply(Multiply(FModel, FView), FProjection);
        FValues.Ambient = {0.2f, 0.2f, 0.2f, 1}, FValues.Diffuse = {1, 1, 1, 1};
        FValues.Specular = {1, 1, 1, 1}, FValues.Emissive = {0, 0, 0, 1};
        FValues.ShininessFog = {30, 1, 100, 0}, FValues.FogColor = {0.5f, 0.5f, 0.5f, 1};
        FValues.Eye = {0, 0, 5, 1};
        for (int i = 0; i < 3; ++i) {
            FValues.LightPosition[i] = {static_cast<float>(i), 2, 3, 1};
            FValues.LightColor[i] = {1, 1, 1, 1};
            FValues.LightAttenuation[i] = {1, 0, 0, 0};
        }
        glUseProgram(FProgram);
        glBindBufferBase(GL_UNIFORM_BUFFER, 0, FBlock);
        if (!FOnChange || !FAny || std::memcmp(&FValues, &FUploaded, sizeof FValues) != 0) {
            glBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof FValues, &FValues);
            FUploaded = FValues;
            FAny = true;
        }
        glActiveTexture(GL_TEXTURE0);
        glBindTexture(GL_TEXTURE_2D, FTexture);
    }

private:
    void Release() {
        glDeleteTextures(1, &FTexture);
        glDeleteBuffers(1, &FBlock);
        glDeleteProgram(FProgram);
        glDeleteShader(FVertex);
        glDeleteShader(FFragment);
        FTexture = FBlock = FProgram = FVertex = FFragment = 0;
    }

    static constexpr std::array<float, 16> Identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    bool FMoving, FOnChange;
    GLuint FVertex = 0, FFragment = 0, FProgram = 0, FBlock = 0, FTexture = 0;
    std::array<float, 16> FModel = Identity, FView = Identity, FProjection = Identity;
    std::array<float, 16> FPlaces[2];
    int FTurn = 0;
    TPeerBlock FValues{}, FUploaded{};
    bool FAny = false;
};

void DrawWithHandWrittenShader(benchmark::State &state, bool moving, bool onChange) {
    TScene scene;
    if (!scene.GL->BeginSceneRendering()) {
        state.SkipWithError("no scene");
        return;
    }
    {
        THandWritten peer(moving, onChange);
        const TDraw draw;
        draw.WarmUp([&] { peer.Apply(); });
        for (auto _ : state) {
            peer.Apply();
            draw();
        }
        glFinish();
    }
    scene.GL->EndSceneRendering();
}
void BM_DrawWithHandWrittenShader(benchmark::State &state) {
    DrawWithHandWrittenShader(state, false, false);
}
BENCHMARK(BM_DrawWithHandWrittenShader)->Unit(benchmark::kNanosecond);

// The same work as the default material's still draw: the block goes up only when it changed.
void BM_DrawWithHandWrittenShaderUploadingOnChange(benchmark::State &state) {
    DrawWithHandWrittenShader(state, false, true);
}
BENCHMARK(BM_DrawWithHandWrittenShaderUploadingOnChange)->Unit(benchmark::kNanosecond);

// The same work as the default material's moving draw: the matrices change and the block goes up each time.
void BM_MovingDrawWithHandWrittenShader(benchmark::State &state) {
    DrawWithHandWrittenShader(state, true, true);
}
BENCHMARK(BM_MovingDrawWithHandWrittenShader)->Unit(benchmark::kNanosecond);

// The fair pairs again, both sides in turns within each repetition on one context (see Paired.h): ratios of
// benchmarks run seconds apart move with whatever else loads the machine between them.
std::vector<double> gStillPair, gMovingPair;

void PairedDraws(benchmark::State &state, std::vector<double> &ratios, bool moving) {
    TScene scene;
    if (!scene.GL->BeginSceneRendering()) {
        state.SkipWithError("no scene");
        return;
    }
    {
        TMaterialSide material(scene, moving);
        material.Apply();
        THandWritten peer(moving, true);
        const TDraw draw;
        draw.WarmUp([&] { material.Apply(); });
        draw.WarmUp([&] { peer.Apply(); });
        constexpr int Draws = 20000;
        velmora::bench::PairedRepetition(
            state, ratios,
            [&] {
                material.Apply();
                draw();
            },
            Draws,
            [&] {
                peer.Apply();
                draw();
            },
            Draws, 10);
        glFinish();
    }
    scene.GL->EndSceneRendering();
}

void BM_Paired_still_draw(benchmark::State &state) {
    PairedDraws(state, gStillPair, false);
}
BENCHMARK(BM_Paired_still_draw)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_Paired_moving_draw(benchmark::State &state) {
    PairedDraws(state, gMovingPair, true);
}
BENCHMARK(BM_Paired_moving_draw)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

void BM_StepsOnly(benchmark::State &state) {
    TScene scene;
    TVelmoraDefaultMaterial *m = scene.Source->DefaultMaterial();
    fmx::TContext3D &context = *scene.GL;
    const long before = GAllocations.load();
    for (auto _ : state) {
        m->DoApplyMatrices(context);
        m->DoApplyMaterial(context, fmx::TMaterialDraw{});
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
    return velmora::bench::RunOnSharedContext(
        "bench_defaultmaterial", argc, argv, [](const velmora::bench::TRatioReporter &reporter) {
            std::printf("\nA draw with the default material / a draw with a hand-written shader of the same "
                        "lighting, CPU time, median of the repetitions: %.2f\n",
                        reporter.Ratio("BM_DrawWithDefaultMaterial", "BM_DrawWithHandWrittenShader"));
            std::printf("The same, the object moved between draws: %.2f\n",
                        reporter.Ratio("BM_MovingDrawWithDefaultMaterial", "BM_DrawWithHandWrittenShader"));
            // The material uploads its block only when it changed: the fair peer does the same uploads.
            std::printf("Fair pair, both doing the same uploads, each side run on its own:\n");
            std::printf("  still object, the block up only when it changed: %.2f\n",
                        reporter.Ratio("BM_DrawWithDefaultMaterial", "BM_DrawWithHandWrittenShaderUploadingOnChange"));
            std::printf("  moved between draws, the block up every draw:     %.2f\n",
                        reporter.Ratio("BM_MovingDrawWithDefaultMaterial", "BM_MovingDrawWithHandWrittenShader"));
            using velmora::bench::TRatioReporter;
            if (!gStillPair.empty() && !gMovingPair.empty()) {
                std::printf("Fair pair, both sides in turns within each repetition, median of %zu (goal: at most 2):\n",
                            gStillPair.size());
                std::printf("  still object, the block up only when it changed: %.2f\n",
                            TRatioReporter::Median(gStillPair));
                std::printf("  moved between draws, the block up every draw:     %.2f\n",
                            TRatioReporter::Median(gMovingPair));
            }
        });
}
