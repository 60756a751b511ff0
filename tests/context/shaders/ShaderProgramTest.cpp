// Shader programs on real GL: compile, link and cache a pair with the fixed attribute locations, set every
// typed variable and read it back, fill uniform blocks, and report compile and link errors in our words.
#include "ShaderTestSupport.h"

#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/GLErrors.h"

#include <array>
#include <cstddef>
#include <cstring>

namespace velmora::test {
namespace {

using K = fmx::TContextShaderKind;
namespace kind = fmx::shadervariablekind;

// Linked programs and the design-time flag are static, so they outlive a test's context and
// shaders. Clearing both after each test lets the next one count programs from zero, and it also
// happens when a fatal assertion leaves a test early.
class ShaderTest : public GLTest {
protected:
    void TearDown() override {
        TCustomContextOpenGL::DestroyPrograms();
        TCustomContextOpenGL::InDesignTime() = false;
    }
};

// Each uniform feeds an output, which keeps the compiler from dropping it. Indexing _Bones[2]
// alone is enough to keep all three matrices active, since the highest element used sets the
// active size, and _Tints stays at two for the same reason.
const char *kRichVertex =
    "#version 430\n"
    "in vec3 a_Position; in vec3 a_Normal; in vec4 a_Color; in vec2 a_TexCoord0;\n"
    "in vec3 a_Tangent; in mat4 a_ModelMatrix;\n"
    "uniform mat4 _MVP;\n"
    "uniform mat4 _Bones[3];\n"
    "uniform float _Scale;\n"
    "uniform vec2 _Offset;\n"
    "uniform vec3 _Shift;\n"
    "uniform vec4 _Tints[2];\n"
    "uniform sampler2D _A;\n"
    "out vec4 v;\n"
    "void main() {\n"
    "  v = a_Color + vec4(a_Normal + a_Tangent + _Shift, _Scale) + texture(_A, a_TexCoord0)\n"
    "      + _Tints[0] + _Tints[1] + vec4(_Offset, 0, 0);\n"
    "  gl_Position = _MVP * _Bones[2] * a_ModelMatrix * vec4(a_Position, 1.0);\n"
    "}\n";
// _Unused is declared but never read, so the compiler may remove it, which the link test relies
// on. _Flags[4] keeps the array at its full five elements. The uniform block is looked up by its
// block name ShaderData, not by the instance name data.
const char *kRichFragment = "#version 430\n"
                            "in vec4 v;\n"
                            "uniform int _Mode;\n"
                            "uniform int _Flags[5];\n"
                            "uniform sampler2D _C;\n"
                            "uniform float _Unused;\n"
                            "layout(std140) uniform ShaderData { vec4 Tint; float Gain; } data;\n"
                            "out vec4 fragColor;\n"
                            "void main() { fragColor = v * data.Gain + data.Tint + texture(_C, vec2(0.5))\n"
                            "    + vec4(float(_Mode + _Flags[4])); }\n";

// Names are given without the leading underscore that the GLSL source has; the program adds it.
// Bones is listed with size 1 although the shader declares 3, so the test can tell whether the
// size comes from this table or from the driver. Attributes are not listed because they have fixed
// locations.
std::vector<fmx::TContextShaderVariable> RichVertexVariables() {
    return {{"MVP", kind::Matrix, 0, 1},    {"Bones", kind::Matrix, 0, 1}, {"Scale", kind::Float, 0, 1},
            {"Offset", kind::Float2, 0, 1}, {"Shift", kind::Float3, 0, 1}, {"Tints", kind::Vector, 0, 2},
            {"A", kind::Texture, 0, 1}};
}

// Texture units are counted on across both shaders: A in the vertex list takes unit 1 and C here
// takes unit 2.
std::vector<fmx::TContextShaderVariable> RichFragmentVariables() {
    return {{"Mode", kind::Integer, 0, 1},
            {"Flags", kind::IntegerArray, 0, 5},
            {"Unused", kind::Float, 0, 1},
            {"C", kind::Texture, 0, 1}};
}

TEST_F(ShaderTest, PairLinksOnceWithFixedLocationsAndTypedVariables) {
    fmx::LogCapture log;
    auto vs = MakeShader(K::VertexShader, kRichVertex, RichVertexVariables());
    auto ps = MakeShader(K::PixelShader, kRichFragment, RichFragmentVariables());
    TTestContext context;
    context.SetShaders(vs.get(), ps.get());
    TShaderProgram *program = TCustomContextOpenGL::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    EXPECT_TRUE(program->Available());
    // Setting the same pair again must find the cached program, so both the count and the pointer
    // stay as they were.
    context.SetShaders(vs.get(), ps.get());
    EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), 1) << "the pair links once";
    EXPECT_EQ(TCustomContextOpenGL::GetCurrentProgram(), program);

    const GLuint prog = program->Prog();
    // The locations are a contract with the vertex layout, so they have gaps where this shader
    // lacks an attribute. The mat4 starts at 12 and takes four locations in a row, 12 to 15.
    EXPECT_EQ(glGetAttribLocation(prog, "a_Position"), 0);
    EXPECT_EQ(glGetAttribLocation(prog, "a_Normal"), 1);
    EXPECT_EQ(glGetAttribLocation(prog, "a_Color"), 2);
    EXPECT_EQ(glGetAttribLocation(prog, "a_TexCoord0"), 6);
    EXPECT_EQ(glGetAttribLocation(prog, "a_Tangent"), 11);
    EXPECT_EQ(glGetAttribLocation(prog, "a_ModelMatrix"), 12);

    // Textures get units from 1 on; an optimised-out variable is noticed and keeps its place.
    EXPECT_EQ(program->FindVariable("A")->TextureUnit, 1);
    EXPECT_EQ(program->FindVariable("C")->TextureUnit, 2);
    EXPECT_LT(program->FindVariable("Unused")->Index, 0);
    EXPECT_TRUE(
        log.Contains("<NOTICE> due to optimization, variable \"_Unused\" removed by shader compiler"));
    EXPECT_EQ(program->FindVariable("Bones")->Size, 3) << "the matrix array's size comes from the driver";

    // A TVector3D has four components, and the variable's kind decides how many are sent. The
    // nines are surplus: Scale takes one number, Offset two and Shift three. Tints has size 2, so
    // its third vector is dropped.
    context.SetShaderVariable("Scale", std::vector<fmx::TVector3D>{{2.5f, 9, 9, 9}});
    context.SetShaderVariable("Offset", std::vector<fmx::TVector3D>{{1, 2, 9, 9}});
    context.SetShaderVariable("Shift", std::vector<fmx::TVector3D>{{3, 4, 5, 9}});
    context.SetShaderVariable("Tints", std::vector<fmx::TVector3D>{{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 9, 9, 9}});
    // Mode is a single integer, so 7 is stored and 8 is ignored, while Flags takes all five
    // values.
    context.SetShaderVariableInt("Mode", {7, 8});
    context.SetShaderVariableInt("Flags", {1, 2, 3, 4, 5});
    const auto translate = fmx::TMatrix3D::CreateTranslation({1, 2, 3});
    context.SetShaderVariable("MVP", translate);
    std::array<fmx::TMatrix3D, 3> bones = {fmx::TMatrix3D::Identity, translate,
                                           fmx::TMatrix3D::CreateScaling({2, 2, 2})};
    // Only the first matrix is passed, by reference, and the call reads on from it for the
    // variable's Size, here 3. The matrices must therefore lie next to each other in memory, as
    // they do in a std::array; a lone matrix would be read past its end.
    context.SetShaderVariable("Bones", bones[0], true);
    context.SetShaderVariable("Nothing", std::vector<fmx::TVector3D>{{1, 1, 1, 1}}); // silently ignored

    // Lookups need the GLSL name with its underscore. An unknown name gives -1, and reading that
    // location leaves the buffer as it was, so a check could then see a value from an earlier
    // read.
    auto location = [&](const char *name) { return glGetUniformLocation(prog, name); };
    float f[16] = {};
    glGetUniformfv(prog, location("_Scale"), f);
    EXPECT_EQ(f[0], 2.5f);
    glGetUniformfv(prog, location("_Offset"), f);
    EXPECT_EQ(f[1], 2.0f);
    glGetUniformfv(prog, location("_Shift"), f);
    EXPECT_EQ(f[2], 5.0f);
    glGetUniformfv(prog, location("_Tints[1]"), f);
    EXPECT_EQ(f[3], 8.0f) << "two of three vectors, the variable's size";
    GLint i[5] = {};
    glGetUniformiv(prog, location("_Mode"), i);
    EXPECT_EQ(i[0], 7);
    glGetUniformiv(prog, location("_Flags[4]"), i);
    EXPECT_EQ(i[0], 5);
    // The platform's matrices are row vectors: GL receives the transpose, so the translation lands in
    // column 4.
    glGetUniformfv(prog, location("_MVP"), f);
    // GL returns a matrix column by column, so elements 12, 13 and 14 are the x, y and z of the
    // fourth column, here 1, 2 and 3.
    EXPECT_EQ(f[12], 1.0f);
    EXPECT_EQ(f[14], 3.0f);
    glGetUniformfv(prog, location("_Bones[1]"), f);
    EXPECT_EQ(f[12], 1.0f) << "the mat4 path sends Size matrices as they lie in memory";
    // The three bones differ so that a wrong stride shows: only the last has 2 on its diagonal,
    // and only the middle one has a translation.
    glGetUniformfv(prog, location("_Bones[2]"), f);
    EXPECT_EQ(f[0], 2.0f);

    TVelmoraTextureBitmap bitmap(2, 2);
    TVelmoraTexture &texture = bitmap.VelmoraTexture();
    // Setting a texture variable has three effects, checked in turn: the texture remembers its
    // unit, the sampler uniform receives the unit number, and the handle is bound to that unit.
    context.SetShaderVariable("C", &texture);
    EXPECT_EQ(texture.TextureUnit, 2);
    glGetUniformiv(prog, location("_C"), i);
    EXPECT_EQ(i[0], 2);
    // The binding query answers for the active unit only, so unit 2 is selected for it and unit 0
    // is put back for the code that follows.
    glActiveTexture(GL_TEXTURE2);
    GLint bound = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
    EXPECT_EQ(static_cast<uintptr_t>(bound), texture.Handle());
    glActiveTexture(GL_TEXTURE0);

    // The error is left pending on purpose. The next variable that is set finds it and names
    // itself in the exception.
    fmx::InjectGLError(GL_INVALID_OPERATION);
    try {
        context.SetShaderVariable("Scale", std::vector<fmx::TVector3D>{{1, 0, 0, 0}});
        FAIL();
    } catch (const fmx::EContext3DException &e) {
        EXPECT_NE(std::string(e.what()).find("Scale"), std::string::npos);
    }

    // Removing the current program clears it; setting the pair again links a new one.
    TCustomContextOpenGL::RemoveProgram(vs.get(), ps.get());
    EXPECT_EQ(TCustomContextOpenGL::GetCurrentProgram(), nullptr);
    EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), 0);
    // With no current program there is nothing to write to, and setting a variable does nothing
    // instead of raising.
    EXPECT_NO_THROW(context.SetShaderVariable("Scale", std::vector<fmx::TVector3D>{{1, 0, 0, 0}}));
    context.SetShaders(vs.get(), ps.get());
    EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), 1);
}

TEST_F(ShaderTest, ShutDownDeletesCachedProgramsWhileTheContextIsCurrent) {
    auto vs = MakeShader(K::VertexShader, PlainVertexShader(), {{"MVP", kind::Matrix, 0, 1}});
    auto ps = MakeShader(K::PixelShader, PlainFragmentShader(), {{"Color", kind::Vector, 0, 1}});
    TTestContext context;
    context.SetShaders(vs.get(), ps.get());
    ASSERT_NE(TCustomContextOpenGL::GetCurrentProgram(), nullptr);
    // The GL name is copied now because the program object is gone once Finalize has run.
    const GLuint prog = TCustomContextOpenGL::GetCurrentProgram()->Prog();
    // GL only marks a program for deletion while it is in use, so it has to be released from the
    // context before the delete takes full effect. The checks on GL_CURRENT_PROGRAM and
    // glIsProgram cover both halves.
    TCustomContextOpenGL::Finalize();
    EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), 0);
    EXPECT_EQ(TCustomContextOpenGL::GetCurrentProgram(), nullptr);
    // Gone from GL too, not merely flagged while still current.
    GLint current = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &current);
    EXPECT_EQ(current, 0);
    EXPECT_EQ(glIsProgram(prog), GL_FALSE);
    // Finalize shut down state that is shared by the whole class, so it is brought up again for
    // the tests that follow.
    TCustomContextOpenGL::Initialize();
}

TEST_F(ShaderTest, UniformBlocksAreUploadedAtTheirPositions) {
    auto vs = MakeShader(K::VertexShader, kRichVertex, RichVertexVariables());
    auto ps = MakeShader(K::PixelShader, kRichFragment, RichFragmentVariables());
    TTestContext context;
    context.SetShaders(vs.get(), ps.get());
    TShaderProgram *program = TCustomContextOpenGL::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    // Mirrors the std140 block: Tint fills bytes 0 to 15, Gain sits at 16, and Pad rounds the size
    // up to 32, a multiple of the 16 bytes of a vec4.
    struct TData {
        float Tint[4];
        float Gain;
        float Pad[3];
    } data{{0.25f, 0.5f, 0.75f, 1.0f}, 2.0f, {}};
    struct TOther {
        float Value[4];
    } other{{9, 9, 9, 9}};
    // The shader has no block called Other. It is registered first just to push ShaderData to
    // position 1, so that its removal visibly moves the block.
    TUniformBufferStruct *a = program->RegisterUniformBuffer("Other", &other, sizeof other);
    TUniformBufferStruct *entry = program->RegisterUniformBuffer("ShaderData", &data, sizeof data);
    ASSERT_NE(entry, nullptr);
    // The null pointer and the size of 4 have no effect on the existing entry: the push below
    // still uploads the original structure in full.
    EXPECT_EQ(program->RegisterUniformBuffer("ShaderData", nullptr, 4), entry)
        << "registering twice finds the first";
    EXPECT_EQ(program->UniformBufferCount(), 2);
    EXPECT_EQ(entry->Binding, 1);
    // A name the program does not have fails at push time, so drop it; the block moves to binding point 0.
    program->UnregisterUniformBufferByName("Other");
    EXPECT_EQ(program->IndexOfUniformBuffer("ShaderData"), 0);
    (void)a;
    // The entry keeps the pointer, not a copy. Gain was 2 at registration and is changed to 3
    // here, and 3 is what the push uploads, so the structure must stay alive for as long as it is
    // registered.
    data.Gain = 3.0f;
    program->PushUniformBuffers();
    const GLuint block = glGetUniformBlockIndex(program->Prog(), "ShaderData");
    GLint binding = -1;
    glGetActiveUniformBlockiv(program->Prog(), block, GL_UNIFORM_BLOCK_BINDING, &binding);
    EXPECT_EQ(binding, 0);
    TData back{};
    // Reads the buffer itself and not the uniform, which shows what was really uploaded. The entry
    // pointer is still valid although its neighbour was removed.
    glBindBuffer(GL_UNIFORM_BUFFER, entry->Buffer->Handle());
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof back, &back);
    glBindBuffer(GL_UNIFORM_BUFFER, 0);
    EXPECT_EQ(back.Gain, 3.0f);
    EXPECT_EQ(back.Tint[2], 0.75f);
    // The program stays in the static cache until TearDown, while the registered structure is a
    // local of this test, so the entry is dropped before the local goes.
    program->ClearUniformBuffers();
    EXPECT_EQ(program->UniformBufferCount(), 0);
    // Each part between dots gets its own underscore, which is why the fields of GLSL structures
    // need one as well as the outer variable.
    EXPECT_EQ(ConvertVariableName("a.b.c"), "_a._b._c");
}

struct TSpot {
    float K;
};
// The C++ layout need not match the GLSL one. The uploader finds each field through the offsets in
// the type description below, so padding between fields does no harm.
struct TLight {
    fmx::TVector3D C;
    float P;
    int32_t On;
    TSpot Spots[2];
    fmx::TMatrix3D M;
};

TEST_F(ShaderTest, ArraysOfStructuresReachTheirFieldsAndSharedVariablesKeepTheFirstEntry) {
    const char *vertex = "#version 430\nin vec3 a_Position;\nuniform vec4 _Color;\nout vec4 v;\n"
                         "void main() { v = _Color; gl_Position = vec4(a_Position, 1.0); }\n";
    // The loop reads each field of both lights, so no part of the array is optimised away. For the
    // matrix one column is enough to keep the whole uniform active.
    const char *fragment =
        "#version 430\n"
        "struct TSpot { float _K; };\n"
        "struct TLight { vec4 _C; float _P; int _On; TSpot _Spots[2]; mat4 _M; };\n"
        "uniform TLight _Lights[2];\n"
        "uniform vec4 _Color;\n"
        "in vec4 v;\nout vec4 o;\n"
        "void main() {\n"
        "  o = v + _Color;\n"
        "  for (int i = 0; i < 2; ++i)\n"
        "    o += _Lights[i]._C * _Lights[i]._P + vec4(float(_Lights[i]._On) + _Lights[i]._Spots[0]._K\n"
        "         + _Lights[i]._Spots[1]._K) + _Lights[i]._M[3];\n"
        "}\n";
    // GL exposes each basic field of a structure array as a uniform of its own, so the list is
    // flat: one entry for Color and six for each of the two lights, 13 in all.
    std::vector<fmx::TContextShaderVariable> fields = {{"Color", kind::Vector, 0, 1}};
    for (const char *light : {"Lights[0].", "Lights[1]."}) {
        const std::string l = light;
        fields.push_back({l + "C", kind::Vector, 0, 1});
        fields.push_back({l + "P", kind::Float, 0, 1});
        fields.push_back({l + "On", kind::Integer, 0, 1});
        fields.push_back({l + "Spots[0].K", kind::Float, 0, 1});
        fields.push_back({l + "Spots[1].K", kind::Float, 0, 1});
        fields.push_back({l + "M", kind::Matrix, 0, 1});
    }
    auto vs = MakeShader(K::VertexShader, vertex, {{"Color", kind::Vector, 0, 1}});
    auto ps = MakeShader(K::PixelShader, fragment, fields);
    TTestContext context;
    context.SetShaders(vs.get(), ps.get());
    TShaderProgram *program = TCustomContextOpenGL::GetCurrentProgram();
    ASSERT_NE(program, nullptr);
    // Both shaders declare Color: one uniform of the program, described by the vertex shader's entry.
    EXPECT_EQ(program->FindVariable("Color")->ShaderKind, K::VertexShader);

    // The description of the outer record holds a pointer to this one, so it must be declared
    // first and outlive it.
    const fmx::TRecordTypeInfo spot{"TSpot", sizeof(TSpot), {{"K", fmx::TRecordFieldKind::Single, 0}}};
    // The offsets come from offsetof, so moving a field in the structure keeps them right. A
    // renamed field needs its string changed here as well as in the GLSL source and the variable
    // list.
    const fmx::TRecordTypeInfo light{
        "TLight",
        sizeof(TLight),
        {{"C", fmx::TRecordFieldKind::Vector3D, offsetof(TLight, C)},
         {"P", fmx::TRecordFieldKind::Single, offsetof(TLight, P)},
         {"On", fmx::TRecordFieldKind::Integer, offsetof(TLight, On)},
         {"Spots", fmx::TRecordFieldKind::StaticArrayOfRecords, offsetof(TLight, Spots), &spot, 2},
         {"M", fmx::TRecordFieldKind::Matrix3D, offsetof(TLight, M)}}};
    std::array<TLight, 2> lights{};
    // The spot values run 10, 11, 12, 13 across the two records. Lights[1].Spots[1] therefore
    // reads 13 only if both the outer and the inner step use the right record size.
    lights[0] = {{1, 2, 3, 4}, 0.5f, 7, {{10}, {11}}, fmx::TMatrix3D::Identity};
    lights[1] = {{5, 6, 7, 8}, 1.5f, 9, {{12}, {13}}, fmx::TMatrix3D::CreateTranslation({1, 2, 3})};
    // The cursor is passed by reference and moved by the call, so it is a separate variable and
    // the array itself stays reachable for the comparison.
    const void *cursor = lights.data();
    context.SetShaderVariableArrayOfStruct("Lights", &light, 2, cursor);
    EXPECT_EQ(cursor, static_cast<const void *>(lights.data() + 2)) << "the cursor moves past the records";

    const GLuint prog = program->Prog();
    auto location = [&](const char *name) { return glGetUniformLocation(prog, name); };
    float f[16] = {};
    GLint n = 0;
    glGetUniformfv(prog, location("_Lights[1]._C"), f);
    EXPECT_EQ(f[2], 7.0f);
    glGetUniformfv(prog, location("_Lights[1]._P"), f);
    EXPECT_EQ(f[0], 1.5f);
    glGetUniformiv(prog, location("_Lights[0]._On"), &n);
    EXPECT_EQ(n, 7);
    glGetUniformfv(prog, location("_Lights[1]._Spots[1]._K"), f);
    EXPECT_EQ(f[0], 13.0f);
    glGetUniformfv(prog, location("_Lights[0]._Spots[0]._K"), f);
    EXPECT_EQ(f[0], 10.0f);
    glGetUniformfv(prog, location("_Lights[1]._M"), f);
    EXPECT_EQ(f[12], 1.0f);
    EXPECT_EQ(f[14], 3.0f);

    const fmx::TRecordTypeInfo empty{"TEmpty", 4, {}};
    const fmx::TRecordTypeInfo text{"TText", 32, {{"Name", fmx::TRecordFieldKind::String, 0}}};
    // One case for each way a record is refused: no type, a type without fields, and a field kind
    // that GLSL lacks. The last message carries the full path with the element index, so the field
    // can be found in nested data.
    const std::array<std::pair<const fmx::TRecordTypeInfo *, const char *>, 3> refused = {{
        {nullptr,
         "TCustomContextOpenGL.DoSetShaderVariableArrayOfStruct - structure type not found by RTTI!"},
        {&empty, "TCustomContextOpenGL.DoSetShaderVariableArrayOfStruct - structure fields missing"},
        {&text, "structure field \"Lights[0].Name\" - type not supported in shader language!"},
    }};
    for (const auto &[type, message] : refused) {
        // Each case starts again at the first record, whatever the previous call did to the
        // cursor.
        cursor = lights.data();
        try {
            context.SetShaderVariableArrayOfStruct("Lights", type, 1, cursor);
            // Unlike FAIL this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << message;
        } catch (const sys::Exception &e) {
            EXPECT_STREQ(e.what(), message);
        }
    }
}

TEST_F(ShaderTest, FailedLinksAndFinalizedShadersLeaveNoProgramBehind) {
    // Both compile; the fragment shader has no main, so the link fails.
    auto vs = MakeShader(K::VertexShader, PlainVertexShader(), {{"MVP", kind::Matrix, 0, 1}});
    auto noMain = MakeShader(K::PixelShader, "#version 430\nout vec4 c;\nvoid paint() { c = vec4(1.0); }\n");
    TTestContext context;
    // GL hands out rising names: any program made from here on has a name above the probe.
    const GLuint probe = glCreateProgram();
    glDeleteProgram(probe);
    EXPECT_THROW(context.SetShaders(vs.get(), noMain.get()), fmx::EContext3DException);
    // Checks the 64 names after the probe, far more than one failed link needs. Shaders draw their
    // names from the same pool, but glIsProgram is false for them, so they do not disturb the
    // check.
    for (GLuint name = probe + 1; name <= probe + 64; ++name)
        EXPECT_EQ(glIsProgram(name), GL_FALSE) << "program " << name << " outlived its failed link";
    EXPECT_EQ(TCustomContextOpenGL::GetCurrentProgram(), nullptr);

    // A program stands for its two shaders: finalising one drops the cached program, current or not.
    auto ps = MakeShader(K::PixelShader, PlainFragmentShader(), {{"Color", kind::Vector, 0, 1}});
    context.SetShaders(vs.get(), ps.get());
    ASSERT_EQ(TCustomContextOpenGL::ProgramCount(), 1);
    const GLuint prog = TCustomContextOpenGL::GetCurrentProgram()->Prog();
    // Only the pixel shader is finalised; the vertex shader is still alive, and yet the shared
    // program has to go.
    ps->Finalize();
    EXPECT_EQ(ps->Handle(), 0u);
    EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), 0);
    EXPECT_EQ(TCustomContextOpenGL::GetCurrentProgram(), nullptr);
    EXPECT_EQ(glIsProgram(prog), GL_FALSE);
    EXPECT_NO_THROW(context.SetShaderVariable("Color", std::vector<fmx::TVector3D>{{1, 0, 0, 1}}));
    // Neither the deletion nor the ignored variable may leave an error pending, or the next GL
    // check would blame an unrelated call.
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(ShaderTest, CompileErrorsAreReportedAndTheLinkRaises) {
    // The capture begins before the shaders are made, because in this mode the compile error
    // reaches the log and not the caller.
    fmx::LogCapture log;
    auto vs = MakeShader(K::VertexShader,
                         "#version 430\nin vec3 a_Position;\nvoid main() {\n  gl_Position = oops;\n}\n");
    auto ps = MakeShader(K::PixelShader, PlainFragmentShader());
    TTestContext context;
    // At run time the compile error is only logged, with the offending source line under Mesa's message.
    TCustomContextOpenGL::InDesignTime() = false;
    try {
        context.SetShaders(vs.get(), ps.get());
        FAIL() << "the link of a failed shader must raise";
    } catch (const fmx::EContext3DException &e) {
        // Searching backwards from position 0 tests for a prefix. The text after it comes from the
        // driver and is left unchecked.
        EXPECT_EQ(std::string(e.what()).rfind("cannot create shader program: TShaderProgram - ", 0), 0u)
            << e.what();
    }
    EXPECT_TRUE(log.Contains(
        "[Shader Compile Exception]: Cannot create Vertex-Shader for 'TContextOpenGLWindows':\r\n"));
    // The tab is added by the report; the two spaces after it belong to the source line itself.
    EXPECT_TRUE(log.Contains("\t  gl_Position = oops;"));
    EXPECT_TRUE(log.Contains("[Context Exception]: cannot create shader program: TShaderProgram - "));
    EXPECT_EQ(TCustomContextOpenGL::ProgramCount(), 0) << "a failed link leaves nothing cached";

    // At design time the compile itself raises.
    TCustomContextOpenGL::InDesignTime() = true;
    auto broken = MakeShader(K::PixelShader, "#version 430\nout vec4 c;\nvoid main() { c = nope; }\n");
    try {
        // No link is involved here: Initialize compiles this one shader, so the exception carries
        // the compile report itself and not the "cannot create shader program" text.
        broken->Initialize();
        FAIL();
    } catch (const fmx::EContext3DException &e) {
        const std::string text = e.what();
        EXPECT_EQ(text.rfind("Cannot create Fragment-Shader for 'TContextOpenGLWindows':\r\n", 0), 0u);
        EXPECT_NE(text.find("\tvoid main() { c = nope; }"), std::string::npos);
    }
}

} // namespace
} // namespace velmora::test
