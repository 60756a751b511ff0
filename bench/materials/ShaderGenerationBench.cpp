// One generation of the default material's vertex and fragment texts (both builders rendered to text, as the
// material does after a change), for the default define set and the heaviest one, next to what a shader
// compiler spends on the same texts: glslang's parse of both stages, and Mesa's compile and link on
// llvmpipe through the framework's context. Generation should be a small fraction of a parse.
#include "materials/GeneratedShaders.h"
#include "SharedContextMain.h"

#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"
#include "platform/fmx/core/Log.h"

#include <benchmark/benchmark.h>
#include <glslang/Public/ResourceLimits.h>
#include <glslang/Public/ShaderLang.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using namespace velmora;
using namespace velmora::test;

struct TPair {
    std::unique_ptr<TVelmoraGLSLVertexShader> VS;
    std::unique_ptr<TVelmoraGLSLFragmentShader> FS;
};

TPair MakePair(bool heavy) {
    TPair pair{TVelmoraNodeBuilder::Create<TVelmoraGLSLVertexShader>(nullptr, MesaDriver()),
               TVelmoraNodeBuilder::Create<TVelmoraGLSLFragmentShader>(nullptr, MesaDriver())};
    const TDefineSet defines = heavy ? HeavyDefines() : TDefineSet{"CLIPPINGPLANE"};
    ApplyDefines(*pair.VS, defines);
    ApplyDefines(*pair.FS, defines);
    DeclareSamplers(*pair.VS, heavy ? AllSamplers() : TSamplers{});
    DeclareSamplers(*pair.FS, heavy ? AllSamplers() : TSamplers{});
    return pair;
}

void BM_Generate(benchmark::State &state) {
    const TPair pair = MakePair(state.range(0) != 0);
    size_t bytes = 0;
    for (auto _ : state) {
        std::string vs = pair.VS->ToString();
        std::string fs = pair.FS->ToString();
        bytes = vs.size() + fs.size();
        benchmark::DoNotOptimize(vs);
        benchmark::DoNotOptimize(fs);
    }
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Generate)->ArgName("heavy")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

bool GlslangParse(EShLanguage stage, const std::string &text) {
    glslang::TShader shader(stage);
    const char *source = text.c_str();
    shader.setStrings(&source, 1);
    return shader.parse(GetDefaultResources(), 430, false, EShMsgDefault);
}

void BM_GlslangParse(benchmark::State &state) {
    const TPair pair = MakePair(state.range(0) != 0);
    const std::string vs = pair.VS->ToString();
    const std::string fs = pair.FS->ToString();
    // glslang builds its tables of built-ins on the first parse of a process: not a cost of any one text.
    GlslangParse(EShLangVertex, vs);
    GlslangParse(EShLangFragment, fs);
    for (auto _ : state) {
        if (!GlslangParse(EShLangVertex, vs) || !GlslangParse(EShLangFragment, fs)) {
            state.SkipWithError("glslang rejected the generated text");
            break;
        }
    }
}
BENCHMARK(BM_GlslangParse)->ArgName("heavy")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_MesaCompileAndLink(benchmark::State &state) {
    const TPair pair = MakePair(state.range(0) != 0);
    const std::string vs = pair.VS->ToString();
    const std::string fs = pair.FS->ToString();
    CompileAndLink({vs, fs}); // the driver's own first-use set-up, outside the timing
    for (auto _ : state) {
        const TLinkedPair pair = CompileAndLink({vs, fs});
        benchmark::DoNotOptimize(pair.Program->Prog());
    }
}
BENCHMARK(BM_MesaCompileAndLink)->ArgName("heavy")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv) {
    glslang::InitializeProcess();
    const int rc = velmora::bench::RunOnSharedContext(
        "bench_shadergen", argc, argv, [](const velmora::bench::TRatioReporter &reporter) {
            std::printf("\nGeneration CPU time / the peer's on the same texts, median of the repetitions:\n");
            for (const char *heavy : {"0", "1"}) {
                const std::string arg = std::string("/heavy:") + heavy;
                std::printf("  %-22s vs Mesa compile and link %.4f   vs glslang parse %.4f\n",
                            *heavy == '1' ? "heaviest define set" : "default define set",
                            reporter.Ratio("BM_Generate" + arg, "BM_MesaCompileAndLink" + arg),
                            reporter.Ratio("BM_Generate" + arg, "BM_GlslangParse" + arg));
            }
        });
    glslang::FinalizeProcess();
    return rc;
}
