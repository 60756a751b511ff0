// The GLSL builder: driver strings become defines in a fixed order (given here through fixed answers, and
// once from the real Mesa context), and declarations and constants become GLSL text.
#include "lib/materials/Velmora.Material.Default.GLSL.h"
#include "materials/GeneratedShaders.h"

#include "support/GLTest.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Strings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace velmora;
using sys::TValue;
using T = TVelmoraShaderNodeVariableType;
using velmora::test::GLTest;

// A record the GLSL text has no form for.
struct TUnknownRecord {
    int A = 0;
};
// TValue::From needs this to wrap the record, so the value can be made and the failure comes from
// the GLSL helper. It stands outside the unnamed namespace because a specialization must be
// declared in a namespace that encloses its template.
template <> struct sys::TValueRecordTraits<TUnknownRecord> {
    static constexpr const char *Name = "TUnknownRecord";
};

namespace {

// Returns the names in the order the builder stores them, so the comparisons below check the order
// as well.
std::vector<std::string> DefineNames(const TVelmoraNodeBuilder &b) {
    std::vector<std::string> names;
    for (const auto &[name, value] : b.Defines)
        names.push_back(name);
    return names;
}

// Stands in for a GL context, so tests using it need no fixture. The order is vendor, renderer,
// version, extensions.
std::shared_ptr<const IVelmoraDriverInfo> Driver(std::string vendor, std::string renderer,
                                                 std::string version, std::string extensions) {
    return std::make_shared<TVelmoraFixedDriverInfo>(vendor, renderer, version, extensions);
}

using velmora::test::ErrorOf;

} // namespace

TEST(GLSLBuilder, DriverStringsBecomeDefinesInOrder) {
    // Mesa's own answers; its extension text ends in a blank, which gives the define with the empty name.
    auto vertex = TVelmoraNodeBuilder::Create<TVelmoraGLSLVertexShader>(
        nullptr, Driver("Mesa/X.org", "llvmpipe (LLVM 15.0.6, 256 bits)",
                        "4.5 (Compatibility Profile) Mesa 22.3.6", "GL_ARB_multisample GL_EXT_abgr "));
    // Vendor and renderer become one upper-case define each, blanks included, while the version is
    // cut at its first blank, so "4.5 (Compatibility Profile) Mesa 22.3.6" gives "4.5". The
    // extensions are split at blanks, and the builder's own defines come last.
    EXPECT_EQ(DefineNames(*vertex),
              (std::vector<std::string>{"LINUX", "MESA/X.ORG", "LLVMPIPE (LLVM 15.0.6, 256 BITS)", "4.5",
                                        "GL_ARB_MULTISAMPLE", "GL_EXT_ABGR", "", "VERTEXSHADER",
                                        "VARYING_STRUCTS", "INOUTVARS"}));
    EXPECT_EQ(vertex->Vendor, "Mesa/X.org");
    // Two extension names and the empty piece after the final blank.
    EXPECT_EQ(vertex->Extensions->Count(), 3);
    for (const auto &[name, value] : vertex->Defines)
        EXPECT_TRUE(value.AsBoolean()) << name;

    // Here the extension text has no final blank, so no empty define appears between GL_A and the
    // stage's define.
    auto fragment = TVelmoraNodeBuilder::Create<TVelmoraGLSLFragmentShader>(
        nullptr, Driver("Acme Inc.", "R", "4.3.0 NVIDIA 1.2", "GL_A"));
    EXPECT_EQ(DefineNames(*fragment),
              (std::vector<std::string>{"LINUX", "ACME INC.", "R", "4.3.0", "GL_A", "FRAGMENTSHADER",
                                        "VARYING_STRUCTS", "INOUTVARS"}));

    // A driver that cannot be asked: the texts stay empty and only the empty name is added for all four.
    auto silent = TVelmoraNodeBuilder::Create<TVelmoraGLSLFragmentShader>(nullptr, Driver("", "", "", ""));
    // Defines are unique by name, so the empty name is kept once, at the place of the vendor,
    // which came first.
    EXPECT_EQ(DefineNames(*silent),
              (std::vector<std::string>{"LINUX", "", "FRAGMENTSHADER", "VARYING_STRUCTS", "INOUTVARS"}));
    // An empty text gives no extensions at all, unlike a text that merely ends in a blank.
    EXPECT_EQ(silent->Extensions->Count(), 0);
}

TEST_F(GLTest, GLSLBuilderReadsTheSharedContextsDriver) {
    // Without a driver argument the builder asks the shared context, which is why this test needs
    // the GL fixture.
    auto vertex = TVelmoraNodeBuilder::Create<TVelmoraGLSLVertexShader>(nullptr);
    EXPECT_NE(vertex->Vendor.find("Mesa"), std::string::npos) << vertex->Vendor;
    EXPECT_NE(vertex->Renderer, "");
    EXPECT_GT(vertex->Extensions->Count(), 10);
    // The renderer's define is its whole text in upper case, so the same conversion has to be made
    // to find it.
    EXPECT_TRUE(vertex->Defined(sys::UpperCase(vertex->Renderer)));
}

TEST(GLSLBuilder, VariableTexts) {
    // The last two fields make it an array of 8, and the custom type word is used in place of a
    // built-in one. It has no value, so no "=" is written even though values are asked for.
    TVelmoraShaderNodeVariable lights{"_Lights", T::stCustom, "Light", TValue(), true, 8};
    EXPECT_EQ(TVelmoraGLSLShaderNodeHelper::VariableToString(lights, TValue(), true, true),
              "Light _Lights[8]");
    TVelmoraShaderNodeVariable pass{"PassData", T::stStruct, "", TValue(), false, 0};
    EXPECT_EQ(TVelmoraGLSLShaderNodeHelper::VariableToString(pass, TValue(), true, false),
              "struct PassData{}");
    TVelmoraShaderNodeVariable color{"Color", T::stVec4, "", TValue::From(fmx::TAlphaColorF(1, 1, 1, 1)),
                                     false,   0};
    // The first flag writes the type word, the second the value. An empty TValue as argument falls
    // back to the variable's own constant.
    EXPECT_EQ(TVelmoraGLSLShaderNodeHelper::VariableToString(color, TValue(), true, true),
              "vec4 Color = vec4(1.00, 1.00, 1.00, 1.00)");
    // A value passed in wins over the variable's own, which is white here. Without the type word
    // the text is an assignment and not a declaration.
    EXPECT_EQ(TVelmoraGLSLShaderNodeHelper::VariableToString(
                  color, TValue::From(fmx::TAlphaColorF(0, 0, 0, 0)), false, true),
              "Color = vec4(0.00, 0.00, 0.00, 0.00)");
    EXPECT_EQ(TVelmoraGLSLShaderNodeHelper::VariableToString(color, TValue(), true, false), "vec4 Color");

    const std::vector<std::pair<T, std::string>> words = {
        {T::stInt, "int"},
        {T::stFloat, "float"},
        {T::stBool, "bool"},
        {T::stBVec2, "bvec2"},
        {T::stBVec3, "bvec3"},
        {T::stBVec4, "bvec4"},
        {T::stIVec2, "ivec2"},
        {T::stIVec3, "ivec3"},
        {T::stIVec4, "ivec4"},
        {T::stUVec2, "uvec2"},
        {T::stUVec3, "uvec3"},
        {T::stUVec4, "uvec4"},
        {T::stVec2, "vec2"},
        {T::stVec3, "vec3"},
        {T::stVec4, "vec4"},
        {T::stMat33, "mat3"},
        {T::stMat44, "mat4"},
        {T::stSampler2D, "sampler2D"},
        {T::stSamplerCube, "samplerCube"},
        {T::stSampler3D, "sampler3D"},
    };
    // A declaration without a value is the type word, one blank and the name, which makes each
    // word easy to check alone.
    for (const auto &[type, word] : words)
        EXPECT_EQ(TVelmoraGLSLShaderNodeHelper::VariableToString({"v", type, "", TValue(), false, 0},
                                                                 TValue(), true, false),
                  word + " v");
    EXPECT_EQ(ErrorOf([] {
                  // The cast gives a type that has no GLSL word. It must raise, since any text
                  // written for it would only fail later in the shader compiler.
                  TVelmoraGLSLShaderNodeHelper::VariableToString({"v", T(22), "", TValue(), false, 0},
                                                                 TValue(), true, false);
              }),
              "failed to serialize variable type - invalid variable type");
}

TEST(GLSLBuilder, ConstantTexts) {
    fmx::TMatrix3D m;
    // A single value off the diagonal shows the order of writing: m12 comes out as the second
    // number, right after m11. With a plain identity matrix a transposed order would look the
    // same.
    m.m12 = 0.5f;
    // Floating-point scalars keep a decimal point, so 2.0 does not turn into the integer 2, while
    // vector and matrix parts have two decimals. The shifted value, 2 to the power of 40, needs
    // more than 32 bits.
    const std::vector<std::pair<TValue, std::string>> rows = {
        {TValue(int32_t(0)), "0"},
        {TValue(int32_t(-7)), "-7"},
        {TValue(int64_t(1) << 40), "1099511627776"},
        {TValue(true), "true"}, // GLSL's words, not the run-time library's
        {TValue(false), "false"},
        {TValue(2.0), "2.0"},
        {TValue(0.25), "0.25"},
        {TValue(0.25f), "0.25"},
        {TValue(-1.5), "-1.5"},
        {TValue(1e15), "1.0E15"}, // the exponent form still reads as a float
        {TValue::From(fmx::TPoint(3, -4)), "ivec2(3, -4)"},
        {TValue::From(fmx::TPointF(0.5f, 2)), "vec2(0.50, 2.00)"},
        // No thousands separator: "1,200.50" would split one argument into two.
        {TValue::From(fmx::TPoint3D(1200.5f, 0, -3)), "vec3(1200.50, 0.00, -3.00)"},
        {TValue::From(fmx::TVector3D(1, 2, 3, 4)), "vec4(1.00, 2.00, 3.00, 4.00)"},
        {TValue::From(fmx::TMatrix::Identity), "mat3(1.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 1.00)"},
        {TValue::From(m),
         "mat4(1.00, 0.50, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, 0.00, 1.00, 0.00, 0.00, 0.00, "
         "0.00, 1.00)"},
    };
    for (const auto &[value, text] : rows)
        EXPECT_EQ(TVelmoraGLSLShaderNodeHelper::ConstantValueToString(value), text) << text;

    // A simple type without a GLSL form is named in the message.
    EXPECT_EQ(ErrorOf([] { TVelmoraGLSLShaderNodeHelper::ConstantValueToString(TValue("x")); }),
              "failed to serialize constant value: invalid constant value type \"string\" [1]");
    // An unknown record takes another way out, whose message does not name the type.
    EXPECT_EQ(
        ErrorOf([] { TVelmoraGLSLShaderNodeHelper::ConstantValueToString(TValue::From(TUnknownRecord())); }),
        "failed to serialize constant value: invalid constant value type");
}
