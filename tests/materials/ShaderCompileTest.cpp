// The generated pair compiles and links, for every define of the vocabulary alone and for the sets the
// materials make, on the real Mesa context (the context's own compile and link, with its fixed attribute
// locations) and with the reference compiler glslangValidator. A few defines that nothing in the system
// sets name things that were never declared; their rows say so and must keep failing until they are served.
#include "materials/GeneratedShaders.h"

#include "support/GLTest.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace velmora::test {
namespace {

struct TCompileCase {
    const char *Name;
    TDefineSet Defines;
    bool Compiles = true;
};

// The define set of a row on top of the builders' own defines.
const TCompileCase kCases[] = {
    // Each define of the vocabulary alone.
    {"none", {}},
    {"LIGHTING", {"LIGHTING"}},
    {"USE_SPECULAR", {"USE_SPECULAR"}},
    {"USE_TEXTURE", {"USE_TEXTURE"}},
    {"USE_TEXTURE0", {"USE_TEXTURE0"}},
    {"USE_VERTEXCOLOR", {"USE_VERTEXCOLOR"}},
    {"USE_COLORCLIP", {"USE_COLORCLIP"}},
    {"SHADOW", {"SHADOW"}},
    {"SHADOWMAPPING", {"SHADOWMAPPING"}},
    {"VARIANCESHADOWMAPPING", {"VARIANCESHADOWMAPPING"}},
    {"FAKETRACING", {"FAKETRACING"}},
    {"REFLECTION", {"REFLECTION"}},
    {"REFRACTION", {"REFRACTION"}},
    {"ENVIRONMENT", {"ENVIRONMENT"}},
    {"CLIPPINGPLANE", {"CLIPPINGPLANE"}},
    {"DISPLACEMENT", {"DISPLACEMENT"}},
    {"NORMALMAP", {"NORMALMAP"}},
    {"BUMP", {"BUMP"}},
    {"SPECULARMAP", {"SPECULARMAP"}},
    {"PACKED_NORMAL", {"PACKED_NORMAL"}},
    {"USE_POINTSPRITE", {"USE_POINTSPRITE"}},
    {"DEFERRED", {"DEFERRED"}},
    // Parallax mapping reads the surface's texture coordinates, which only texturing declares.
    {"POM", {"POM"}, false},
    // The atlas reads _TextureSize and _TextureOfs, which no uniform declares.
    {"USE_TEXTURE_ATLAS", {"USE_TEXTURE_ATLAS"}, false},
    // The older forms write gl_FragColor and use attribute/varying, which a 4.30 core shader lacks.
    {"DEPRECATED", {"DEPRECATED"}, false},
    {"without VARYING_STRUCTS", {"-VARYING_STRUCTS"}, false},
    {"without INOUTVARS", {"-INOUTVARS"}, false},

    // The sets the default material and its variants make (the clipping plane is always on).
    {"default material", {"CLIPPINGPLANE"}},
    {"lit", {"CLIPPINGPLANE", "LIGHTING"}},
    {"Lambert", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "USE_TEXTURE0"}},
    {"Phong and Blinn", {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0"}},
    {"vertex colour", {"CLIPPINGPLANE", "LIGHTING", "USE_VERTEXCOLOR"}},
    {"vertex colour preset", {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_VERTEXCOLOR"}},
    {"textured vertex colour", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "USE_VERTEXCOLOR"}},
    {"unlit textured vertex colour", {"CLIPPINGPLANE", "USE_TEXTURE", "USE_VERTEXCOLOR"}},
    {"unlit textured", {"CLIPPINGPLANE", "USE_TEXTURE", "USE_TEXTURE0", "USE_COLORCLIP"}},
    {"normal map",
     {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP",
      "BUMP"}},
    {"bump map",
     {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP",
      "BUMP", "SPECULARMAP"}},
    // A bump-mapped model material without a diffuse texture switches texturing off.
    {"bump map without texturing",
     {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "DISPLACEMENT", "NORMALMAP", "BUMP", "SPECULARMAP"}},
    {"bump map unlit",
     {"CLIPPINGPLANE", "USE_TEXTURE", "USE_TEXTURE0", "DISPLACEMENT", "NORMALMAP", "BUMP", "SPECULARMAP"}},
    {"shadow mapping", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "SHADOW", "SHADOWMAPPING"}},
    {"variance shadow mapping", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "SHADOW", "VARIANCESHADOWMAPPING"}},
    {"both shadow methods",
     {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "SHADOW", "SHADOWMAPPING", "VARIANCESHADOWMAPPING"}},
    {"unlit shadows", {"CLIPPINGPLANE", "USE_TEXTURE", "SHADOW", "SHADOWMAPPING"}},
    {"untextured reflections", {"CLIPPINGPLANE", "LIGHTING", "REFLECTION", "REFRACTION", "ENVIRONMENT"}},
    {"heavy", HeavyDefines()},
    {"heavy with vertex colour and variance shadows",
     {"CLIPPINGPLANE", "LIGHTING", "USE_SPECULAR", "USE_TEXTURE", "USE_VERTEXCOLOR", "SHADOW",
      "VARIANCESHADOWMAPPING", "REFLECTION", "REFRACTION", "ENVIRONMENT", "USE_COLORCLIP"}},
    {"deferred lit", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "DEFERRED"}},
    {"parallax", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "USE_TEXTURE0", "POM"}},
    {"point sprites", {"CLIPPINGPLANE", "USE_TEXTURE", "USE_POINTSPRITE"}},
    {"packed normals lit", {"CLIPPINGPLANE", "LIGHTING", "PACKED_NORMAL"}},
    // The ray-marching library reads six geometry views that neither the pass data nor a sampler declares.
    {"faketracing shadows", {"CLIPPINGPLANE", "LIGHTING", "USE_TEXTURE", "SHADOW", "FAKETRACING"}, false},
};

// "" when the pair compiles and links on the current context, else the driver's messages.
std::string MesaCompileAndLink(const TShaderTexts &texts) {
    try {
        const TLinkedPair pair = CompileAndLink(texts);
        return pair.Program->Available() ? std::string() : "the linked program is not available";
    } catch (const std::exception &e) {
        return e.what();
    }
}

// "" when glslangValidator compiles and links the pair, else its output.
std::string GlslangCompileAndLink(const TShaderTexts &texts, const std::string &name) {
    const auto dir = std::filesystem::temp_directory_path() /
                     ("velmora-glsl-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "generated.vert", std::ios::binary) << texts.Vertex;
    std::ofstream(dir / "generated.frag", std::ios::binary) << texts.Fragment;
    const std::string command = "glslangValidator -l '" + (dir / "generated.vert").string() + "' '" +
                                (dir / "generated.frag").string() + "' 2>&1";
    std::string output;
    int status = -1;
    if (FILE *pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            output.append(buffer, n);
        status = ::pclose(pipe);
    }
    std::filesystem::remove_all(dir);
    if (status == 0)
        return {};
    if (status == -1 || (WIFEXITED(status) && WEXITSTATUS(status) == 127))
        return "glslangValidator could not be run (package glslang-tools): " + output;
    return output.empty() ? "glslangValidator failed" : output;
}

std::string Slug(const char *name) {
    std::string slug = name;
    for (char &c : slug)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return slug;
}

class GeneratedShaderCompile : public GLTest {};

TEST_F(GeneratedShaderCompile, EveryDefineAndMaterialSetOnMesa) {
    for (const auto &row : kCases) {
        const auto texts = Generate(row.Defines, AllSamplers(), AllSamplers());
        const std::string failure = MesaCompileAndLink(texts);
        if (row.Compiles)
            EXPECT_EQ(failure, "") << row.Name;
        else
            EXPECT_NE(failure, "") << row.Name << " compiles now: mark its row as compiling";
    }
}

TEST(GeneratedShaderGlslang, EveryDefineAndMaterialSet) {
    for (const auto &row : kCases) {
        const auto texts = Generate(row.Defines, AllSamplers(), AllSamplers());
        const std::string failure = GlslangCompileAndLink(texts, Slug(row.Name));
        ASSERT_EQ(failure.find("could not be run"), std::string::npos) << failure;
        if (row.Compiles)
            EXPECT_EQ(failure, "") << row.Name;
        else
            EXPECT_NE(failure, "") << row.Name << " compiles now: mark its row as compiling";
    }
}

TEST_F(GeneratedShaderCompile, AnEmptyUserFunctionLeavesTheCallUndefined) {
    auto vs = TVelmoraNodeBuilder::Create<TVelmoraGLSLVertexShader>(nullptr, MesaDriver());
    auto fs = TVelmoraNodeBuilder::Create<TVelmoraGLSLFragmentShader>(nullptr, MesaDriver());
    // A user function that changes the colour compiles in place of the empty one.
    fs->UserFunction()->SourceCode.SetText("void SurfaceShader(inout TLocals DATA){\r\n"
                                           "  DATA.BaseColor.rgb *= 0.5;\r\n}\r\n");
    EXPECT_EQ(MesaCompileAndLink({vs->ToString(), fs->ToString()}), "");
    vs->UserFunction()->SourceCode.Clear();
    EXPECT_NE(MesaCompileAndLink({vs->ToString(), fs->ToString()}), "");
}

} // namespace
} // namespace velmora::test
