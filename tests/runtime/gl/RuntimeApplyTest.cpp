// The runtime material on real GL: every kind and type of input variable reaches its uniform (read back
// with glGetUniform*), texture variables bind their image, and a pair that fails to link is reported to
// OnCompileError once per compile.
#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Shader.h"
#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "lib/scene/Velmora.Transform.h"
#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/core/PropertyInfo.h"
#include "platform/fmx/gfx/Controls3D.h"
#include "platform/fmx/math/MathValues.h"
#include "support/GLTest.h"

#include <array>
#include <set>

namespace velmora::test {
namespace {

namespace kind = fmx::shadervariablekind;
using K = fmx::TContextShaderKind;
using T = TInputVariableType;

// Each uniform feeds gl_Position or v_Sum on purpose. A linker may drop a uniform that affects no
// output, and glGetUniformLocation then returns -1, which makes Uniform() fail. A uniform is the
// input variable's name with a leading underscore: "F2" is read back as _F2.
const char *kVertex =
    "uniform mat4 _ModelViewProjMatrix;\n"
    "uniform mat4 _ModelViewProjMatrixIT;\n"
    "uniform mat4 _ModelMatrix;\n"
    "uniform mat4 _ModelMatrixIT;\n"
    "uniform mat4 _CameraMatrix;\n"
    "uniform mat4 _CameraMatrixInv;\n"
    "uniform mat4 _ProjectionMatrix;\n"
    "uniform mat4 _ScreenMatrix;\n"
    "uniform vec4 _EyePos;\n"
    "uniform mat4 _M;\n"
    "uniform mat4 _RefMatrix;\n"
    "uniform float _F;\n"
    "uniform vec2 _F2;\n"
    "uniform vec3 _F3;\n"
    "uniform vec4 _V;\n"
    "uniform vec4 _Disabled;\n"
    "attribute vec3 a_Position;\n"
    "varying vec4 v_Sum;\n"
    "void main(){\n"
    "  vec4 p = vec4(a_Position, 1.0);\n"
    "  mat4 mAll = _ModelViewProjMatrix * _ModelViewProjMatrixIT * _ModelMatrix * _ModelMatrixIT *\n"
    "             _CameraMatrix * _CameraMatrixInv * _ProjectionMatrix * _ScreenMatrix * _M *\n"
    "             _RefMatrix;\n"
    "  v_Sum = _EyePos + vec4(_F) + vec4(_F2, 0.0, 0.0) + vec4(_F3, 0.0) + _V + _Disabled;\n"
    "  gl_Position = mAll * p;\n"
    "}\n";

// Adds v_Sum to the colour, which keeps the vertex shader's vector uniforms active, and uses each
// of its own uniforms for the same reason.
const char *kPixel =
    "uniform float _RefFloat;\n"
    "uniform vec2 _RefPoint2;\n"
    "uniform vec3 _RefColor;\n"
    "uniform vec3 _RefPoint;\n"
    "uniform vec4 _RefColorV;\n"
    "uniform vec4 _RefVector;\n"
    "uniform vec4 _Skipped;\n"
    "uniform vec4 _Marker;\n"
    "varying vec4 v_Sum;\n"
    "void main(){\n"
    "  gl_FragColor = v_Sum + vec4(_RefFloat) + vec4(_RefPoint2, 0.0, 0.0) + vec4(_RefColor, 0.0) +\n"
    "                 vec4(_RefPoint, 0.0) + _RefColorV + _RefVector + _Skipped + _Marker;\n"
    "}\n";

sys::TStringList Lines(const char *text) {
    sys::TStringList list;
    list.SetText(text);
    return list;
}

// Fixture with one material source drawing into an offscreen texture. A test fills FSource, calls
// Compile(), then draws through Apply(); programs are linked and failures reported during those
// draws, so FReports is worth reading only after one.
class RuntimeApplyTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        // A fatal assertion in the base SetUp returns only from that function, so the failure has
        // to be tested here before any GL object is created.
        if (HasFatalFailure())
            return;
        // The expected _ScreenMatrix in EveryInputReachesItsUniform is worked out from this 8x8
        // size; change both together.
        FTarget.SetSize(8, 8);
        FTarget.SetPixelFormat(fmx::TPixelFormat::BGRA);
        FTarget.SetStyle(static_cast<uint8_t>(fmx::TTextureStyle::RenderTarget));
        FContext = fmx::TContextManager::CreateFromTexture(&FTarget, fmx::TMultisample::None, true);
        // A context of another class gives null here, and the assertion below stops the test
        // before anything uses it. GL is a plain alias of FContext and dangles once FContext is
        // reset.
        GL = dynamic_cast<TCustomContextOpenGL *>(FContext.get());
        ASSERT_NE(GL, nullptr);
        // The raw pointer is created with FOwner as its owner, so nothing in the fixture deletes
        // it.
        FSource = new TVelmoraRuntimeMaterialSource(&FOwner);
        // Messages are stored in arrival order, which the tests rely on when they index FReports.
        // The handler is set before any Compile() so that no early report is lost.
        FSource->OnCompileError = [this](fmx::TPersistent *sender, const std::string &message) {
            EXPECT_EQ(sender, FSource);
            FReports.push_back(message);
        };
    }
    void TearDown() override {
        FContext.reset();
        // This call and the next are static: they clear state kept outside the fixture, which
        // could otherwise carry over into the next test.
        TCustomContextOpenGL::DestroyPrograms();
        fmx::TShaderManager::UnregisterShaders();
    }

    // Applies the material inside a scene, then lets `check` look at the program in use.
    template <class F> void Apply(F check) {
        // On failure this returns from Apply() alone: `check` is not run, but the calling test
        // goes on. In the same way an ASSERT inside `check` leaves just the lambda, and the scene
        // is still ended.
        ASSERT_TRUE(GL->BeginSceneRendering());
        try {
            FSource->Material()->Apply(*GL);
            // Runs before the scene ends, while the program chosen by the material is still the
            // current one and Program() can find it.
            check();
        } catch (...) {
            // Ends the scene before passing the exception on, so that begin and end stay paired.
            GL->EndSceneRendering();
            throw;
        }
        GL->EndSceneRendering();
    }

    // Gives 0 when no program is current, which is how a pair that did not link would show up.
    GLuint Program() const {
        TShaderProgram *program = TCustomContextOpenGL::GetCurrentProgram();
        return program ? program->Prog() : 0;
    }
    // Reads a uniform into a fixed array of 16 floats, enough for a mat4. GL writes as many values
    // as the declared type has, whatever `count` says; `count` only decides how many are kept. A
    // vec2 of (3, 4) read with count 2 gives {3, 4, 0, ...}, equal to Floats({3, 4}).
    std::array<float, 16> Uniform(const char *name, int count) const {
        std::array<float, 16> v{};
        const GLint location = glGetUniformLocation(Program(), name);
        // A location of -1 means the name is misspelt or the linker found the uniform unused.
        EXPECT_GE(location, 0) << name;
        glGetUniformfv(Program(), location, v.data());
        for (int i = count; i < 16; ++i)
            v[static_cast<size_t>(i)] = 0;
        return v;
    }
    // Lists the fields as m11..m14, m21 and so on, while glGetUniformfv returns a matrix column by
    // column. A match therefore means that m11..m14 became the first GLSL column and the
    // translation in m41..m43 sits at indices 12 to 14.
    static std::array<float, 16> Floats(const fmx::TMatrix3D &m) {
        return {m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24,
                m.m31, m.m32, m.m33, m.m34, m.m41, m.m42, m.m43, m.m44};
    }
    // Pads with zeros to match the tail cleared by Uniform(). More than 16 values would write past
    // the array.
    static std::array<float, 16> Floats(std::initializer_list<float> values) {
        std::array<float, 16> a{};
        std::copy(values.begin(), values.end(), a.begin());
        return a;
    }
    void ExpectMatrix(const char *name, const fmx::TMatrix3D &expected) {
        const auto got = Uniform(name, 16);
        const auto want = Floats(expected);
        // The tolerance grows with the expected value, since inverses and products round: 0.0001
        // around 0, 0.0008 around 7. Vectors and scalars are compared exactly instead.
        for (size_t i = 0; i < 16; ++i)
            EXPECT_NEAR(got[i], want[i], 1e-4f * (1.0f + std::abs(want[i]))) << name << " [" << i << "]";
    }

    // Declared before the other members, so it is destroyed after them.
    fmx::TComponent FOwner{nullptr};
    TVelmoraRuntimeMaterialSource *FSource = nullptr;
    // FContext is created on the address of this texture, so it must stay declared before FContext
    // and outlive it.
    fmx::TTexture FTarget;
    std::unique_ptr<fmx::TContext3D> FContext;
    TCustomContextOpenGL *GL = nullptr;
    std::vector<std::string> FReports;
};

// References read the published properties of the real scene classes, owned as the designer's viewport
// owns them.
TEST_F(RuntimeApplyTest, EveryInputReachesItsUniform) {
    auto *object = new fmx::TDummy(&FOwner);
    // Reference paths begin with a component name, so the names set here must agree with the first
    // part of each entry in `paths`.
    object->SetName("Object");
    object->Position().SetPoint({1, 2, 3});
    object->SetWidth(2.5f);
    auto *light = new fmx::TLight(&FOwner);
    light->SetName("Light1");
    // Colours are written as alpha, red, green, blue. This one has red and blue full and green 0,
    // hence the expected vec3 (1, 0, 1).
    light->SetColor(0xFFFF00FF);
    auto *tinted = new fmx::TLight(&FOwner);
    tinted->SetName("Light2");
    // Four different channels, so a swapped pair would show: alpha 0x80 is 128, red 0xFF is 255,
    // green 0x40 is 64 and blue 0x20 is 32. The shader receives them in the order red, green,
    // blue, alpha.
    tinted->SetColor(0x80FF4020);
    auto *node = new TVelmoraTransform(&FOwner);
    node->SetName("Node");
    // Unequal scales, a rotation and a translation make the matrix asymmetric, so a transposed
    // upload cannot pass for a correct one.
    const fmx::TMatrix3D transform = fmx::TMatrix3D::CreateScaling({2, 3, 4}) *
                                     fmx::TMatrix3D::CreateRotationY(0.5f) *
                                     fmx::TMatrix3D::CreateTranslation({5, 6, 7});
    node->SetLocalTransformMatrix(transform);

    FSource->SetVertexShaderCode(Lines(kVertex));
    FSource->SetPixelShaderCode(Lines(kPixel));
    // Internal variables carry no stored value; the name selects which of the context's matrices
    // is sent at draw time.
    for (const char *name : {"ModelViewProjMatrix", "ModelViewProjMatrixIT", "ModelMatrix", "ModelMatrixIT",
                             "CameraMatrix", "CameraMatrixInv", "ProjectionMatrix", "ScreenMatrix"})
        FSource->AddInputVariable(name, kind::Matrix, 0, 4, K::VertexShader, 0, T::ivtInternal, {});
    FSource->AddInputVariable("EyePos", kind::Vector, 0, 1, K::VertexShader, 0, T::ivtInternal, {});
    // Sixteen different values, so any swapped, shifted or transposed element is noticed.
    const fmx::TMatrix3D m{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    FSource->AddInputVariable("M", kind::Matrix, 0, 4, K::VertexShader, 0, T::ivtDefault,
                              sys::TValue::From(m));
    FSource->AddInputVariable("F", kind::Float, 0, 1, K::VertexShader, 0, T::ivtDefault, sys::TValue(2.5f));
    FSource->AddInputVariable("F2", kind::Float2, 0, 1, K::VertexShader, 0, T::ivtDefault,
                              sys::TValue::From(fmx::TPointF{3, 4}));
    FSource->AddInputVariable("F3", kind::Float3, 0, 1, K::VertexShader, 0, T::ivtDefault,
                              sys::TValue::From(fmx::TPoint3D{5, 6, 7}));
    FSource->AddInputVariable("V", kind::Vector, 0, 1, K::VertexShader, 0, T::ivtDefault,
                              sys::TValue::From(fmx::TVector3D{8, 9, 10, 11}));
    FSource->AddInputVariable("Disabled", kind::Vector, 0, 1, K::VertexShader, 0, T::ivtDefault,
                              sys::TValue::From(fmx::TVector3D{1, 1, 1, 1}));
    const std::pair<const char *, fmx::TContextShaderVariableKind> references[] = {
        {"RefFloat", kind::Float},  {"RefPoint2", kind::Float2}, {"RefColor", kind::Float3},
        {"RefPoint", kind::Float3}, {"RefColorV", kind::Vector}, {"RefVector", kind::Vector},
        {"Skipped", kind::Vector},  {"Marker", kind::Vector}};
    // Runs parallel to `references`: entry i is the path for variable i. The loop takes its length
    // from `references`, so this array must never be the shorter one.
    const char *paths[] = {"object.width",          "Object.Position.X", "Light1.Color",
                           "Object.Position.Point", "Light2.Color",      "Object.Position.Vector",
                           "Object.Nothing",        "Object.Position"};
    for (size_t i = 0; i < std::size(references); ++i)
        FSource->AddInputVariable(references[i].first, references[i].second, 0, 1, K::PixelShader, 0,
                                  T::ivtReference, sys::TValue(paths[i]));
    FSource->AddInputVariable("RefMatrix", kind::Matrix, 0, 4, K::VertexShader, 0, T::ivtReference,
                              sys::TValue("Node.TransformMatrix"));
    FSource->Compile();
    // Declared while enabled, then disabled: it is still set on every draw.
    TInputVariable disabled = FSource->GetInput("Disabled");
    disabled.Enabled = false;
    // `disabled` is a local copy, so the cleared flag takes effect only when it is written back.
    FSource->SetInput("Disabled", disabled);

    // All three matrices must be invertible, because the checks below invert the model, the camera
    // and the combined product. The model scales by 2, 3, 4 and moves by 1, 2, 3.
    const fmx::TMatrix3D model{2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0, 1, 2, 3, 1};
    // The last row holds the camera position, from which _EyePos is expected to be (5, 6, 7, 1).
    const fmx::TMatrix3D camera{1, 0, 0, 0, 0, 0, -1, 0, 0, 1, 0, 0, 5, 6, 7, 1};
    const fmx::TMatrix3D projection{1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1, -1, 0, 0, -0.2f, 0};
    GL->SetMatrix(model);
    GL->SetCameraMatrix(camera);
    GL->SetProjectionMatrixDirect(projection);
    // Values that a skipped variable would leave in place.
    Apply([&] {
        // Uniform values live in the program object and survive until the next frame. After the
        // second Apply() a 9 means that nothing was sent, while a 0 means that zeros really were
        // sent.
        glUniform2f(glGetUniformLocation(Program(), "_RefPoint2"), 9, 9);
        for (const char *name : {"_Skipped", "_Marker"})
            glUniform4f(glGetUniformLocation(Program(), name), 9, 9, 9, 9);
        // GL keeps an error flag until it is read, so this also catches an error left by the
        // material's own uploads.
        ASSERT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    });
    Apply([&] {
        ASSERT_NE(Program(), 0u);
        // Taken from the context instead of being multiplied here, so the test does not fix the
        // order of the product; it checks that the uniform agrees with the context.
        const fmx::TMatrix3D mvp = GL->CurrentModelViewProjectionMatrix();
        ExpectMatrix("_ModelViewProjMatrix", mvp);
        ExpectMatrix("_ModelViewProjMatrixIT", mvp.Inverse().Transpose());
        ExpectMatrix("_ModelMatrix", model);
        ExpectMatrix("_ModelMatrixIT", model.Inverse().Transpose());
        ExpectMatrix("_CameraMatrix", camera);
        ExpectMatrix("_CameraMatrixInv", camera.Inverse());
        ExpectMatrix("_ProjectionMatrix", projection);
        // Maps clip space to the 8x8 target with y pointing down: x becomes 4x + 4 and y becomes
        // -4y + 4, so (-1, 1) lands on (0, 0) and (1, -1) on (8, 8).
        ExpectMatrix("_ScreenMatrix", {4, 0, 0, 0, 0, -4, 0, 0, 0, 0, 1, 0, 4, 4, 0, 1});
        ExpectMatrix("_M", m);
        ExpectMatrix("_RefMatrix", transform);
        EXPECT_EQ(Uniform("_EyePos", 4), Floats({5, 6, 7, 1}));
        EXPECT_EQ(Uniform("_F", 1), Floats({2.5f}));
        EXPECT_EQ(Uniform("_F2", 2), Floats({3, 4}));
        EXPECT_EQ(Uniform("_F3", 3), Floats({5, 6, 7}));
        EXPECT_EQ(Uniform("_V", 4), Floats({8, 9, 10, 11}));
        EXPECT_EQ(Uniform("_Disabled", 4), Floats({1, 1, 1, 1}));
        EXPECT_EQ(Uniform("_RefFloat", 1), Floats({2.5f})) << "the component name ignores letter case";
        EXPECT_EQ(Uniform("_RefPoint2", 2), Floats({0, 0})) << "a float property sends a zero point";
        EXPECT_EQ(Uniform("_RefColor", 3), Floats({1, 0, 1})) << "magenta light";
        EXPECT_EQ(Uniform("_RefPoint", 3), Floats({1, 2, 3}));
        EXPECT_EQ(Uniform("_RefColorV", 4), Floats({1, 64 / 255.0f, 32 / 255.0f, 128 / 255.0f}));
        EXPECT_EQ(Uniform("_RefVector", 4), Floats({1, 2, 3, 1}));
        EXPECT_EQ(Uniform("_Skipped", 4), Floats({9, 9, 9, 9})) << "an unknown property sets nothing";
        EXPECT_EQ(Uniform("_Marker", 4), Floats({0, 0, 0, 0})) << "a class property gives zeros";
    });
    // The one path that names nothing is told once, with the path and the part of it that named nothing,
    // however many frames are drawn.
    Apply([] {});
    // Comparing the whole list also proves that RefPoint2 and Marker, whose properties do not fit
    // their kinds, are sent as zeros without a report.
    EXPECT_EQ(FReports,
              std::vector<std::string>{"reference variable \"Skipped\": in the path \"Object.Nothing\", "
                                       "\"Nothing\" names no property of TDummy, so the shader gets no "
                                       "value for it"});
}

// One variable the shader cannot take (another type in GLSL, a stored value of another kind) costs only
// itself: it is reported once with its name, its kind and what the shader declares, later frames skip it
// and set the others, no GL error is left behind, and the next compile starts clean.
TEST_F(RuntimeApplyTest, AMismatchedVariableIsReportedOnceAndSkipped) {
    FSource->SetVertexShaderCode(Lines("attribute vec3 a_Position;\n"
                                       "void main(){ gl_Position = vec4(a_Position, 1.0); }\n"));
    FSource->SetPixelShaderCode(Lines("uniform vec4 _Tint;\n"
                                      "uniform float _Gain;\n"
                                      "uniform vec4 _Marker;\n"
                                      "void main(){ gl_FragColor = _Tint * _Gain + _Marker; }\n"));
    FSource->AddInputVariable("Tint", kind::Float, 0, 1, K::PixelShader, 0, T::ivtDefault, sys::TValue(0.5f));
    // A Float holding a vector: the stored value cannot be read as the kind's type.
    FSource->AddInputVariable("Gain", kind::Float, 0, 1, K::PixelShader, 0, T::ivtDefault,
                              sys::TValue::From(fmx::TVector3D{1, 2, 3, 4}));
    // Added after the two unusable variables, with a value that fits, to show that their failure
    // does not stop the rest.
    FSource->AddInputVariable("Marker", kind::Vector, 0, 1, K::PixelShader, 0, T::ivtDefault,
                              sys::TValue::From(fmx::TVector3D{1, 2, 3, 4}));
    FSource->Compile();
    for (int frame = 0; frame < 3; ++frame)
        Apply([&] {
            EXPECT_EQ(Uniform("_Marker", 4), Floats({1, 2, 3, 4}));
            // Checked in every frame, because a mismatched glUniform call would raise
            // GL_INVALID_OPERATION each time it was tried.
            EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        });
    ASSERT_EQ(FReports.size(), 2u);
    EXPECT_EQ(FReports[0],
              "variable \"Tint\" (Float) does not match the shader, which declares \"vec4 _Tint\"; "
              "it is skipped until the next compile");
    // rfind with position 0 tests for a prefix. The reason that follows the colon is left open;
    // only the start and the shader's declaration are fixed.
    EXPECT_EQ(FReports[1].rfind("variable \"Gain\" (Float) cannot be set: ", 0), 0u) << FReports[1];
    EXPECT_NE(FReports[1].find("the shader declares \"float _Gain\""), std::string::npos) << FReports[1];
    // The set is sorted by name, so Gain precedes Tint although Tint was reported first.
    EXPECT_EQ(FSource->RuntimeMaterial().SkippedInputs(), (std::set<std::string>{"Gain", "Tint"}));

    // Replacing a variable gives it its chance again; a compile forgets every failure.
    FSource->AddInputVariable("Gain", kind::Float, 0, 1, K::PixelShader, 0, T::ivtDefault, sys::TValue(2.0f));
    // No Compile() in between: the replacement alone must lift the skip on Gain. Tint stays
    // skipped and must not report again here.
    Apply([&] { EXPECT_EQ(Uniform("_Gain", 1), Floats({2.0f})); });
    FSource->Compile();
    // Has to be read before the next Apply(), which tries Tint again and puts it back in the set.
    EXPECT_TRUE(FSource->RuntimeMaterial().SkippedInputs().empty());
    Apply([] {});
    // The two earlier reports plus a new one for Tint; Gain now holds a float and stays silent.
    EXPECT_EQ(FReports.size(), 3u);
}

TEST_F(RuntimeApplyTest, TextureVariablesBindTheirImage) {
    FSource->SetVertexShaderCode(Lines("attribute vec3 a_Position;\n"
                                       "void main(){ gl_Position = vec4(a_Position, 1.0); }\n"));
    FSource->SetPixelShaderCode(Lines("uniform sampler2D _Tex;\n"
                                      "uniform sampler2D _Missing;\n"
                                      "void main(){ gl_FragColor = texture2D(_Tex, vec2(0.5)) +\n"
                                      "                            texture2D(_Missing, vec2(0.5)); }\n"));
    // A texture variable has no value of its own; its picture comes from the texture list entry of
    // the same name.
    FSource->AddInputVariable("Tex", kind::Texture, 0, 0, K::PixelShader, 0, T::ivtDefault, {});
    FSource->AddInputVariable("Missing", kind::Texture, 0, 0, K::PixelShader, 0, T::ivtDefault, {});
    TTextureListEntry entry;
    entry.Create("Tex");
    // Image is a shared pointer, so the test keeps hold of the bitmap that it passes in and can
    // change its pixels later.
    entry.Image = std::make_shared<TVelmoraTextureBitmap>(1, 1);
    entry.Image->SetPixel(0, 0, 0xFF00FF00);
    FSource->AddTexture(entry);
    TTextureListEntry empty;
    // Gets a name but no Image, so the variable has an entry with nothing to upload.
    empty.Create("Missing");
    FSource->AddTexture(empty);
    FSource->Compile();

    Apply([&] {
        const TShaderProgram *program = TCustomContextOpenGL::GetCurrentProgram();
        ASSERT_NE(program, nullptr);
        const fmx::TContextShaderVariable *tex = program->FindVariable("Tex");
        ASSERT_NE(tex, nullptr);
        GLint unit = -1;
        // A sampler uniform holds the number of a texture unit, not a texture handle, so the bound
        // texture takes a second lookup.
        glGetUniformiv(Program(), glGetUniformLocation(Program(), "_Tex"), &unit);
        EXPECT_EQ(unit, tex->TextureUnit);
        // GL_TEXTURE_BINDING_2D answers for the active unit, so the unit must be selected before
        // the query.
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        GLint bound = 0;
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        ASSERT_NE(entry.Image->ExistingTexture(), nullptr);
        EXPECT_EQ(static_cast<uintptr_t>(bound), entry.Image->ExistingTexture()->Handle());
        // Without this, two zero handles would satisfy the comparison above.
        EXPECT_NE(bound, 0);
        // The entry without a picture samples a neutral white texel, not what its unit held before.
        const fmx::TContextShaderVariable *missing = program->FindVariable("Missing");
        ASSERT_NE(missing, nullptr);
        glGetUniformiv(Program(), glGetUniformLocation(Program(), "_Missing"), &unit);
        EXPECT_EQ(unit, missing->TextureUnit);
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        ASSERT_NE(bound, 0);
        uint8_t texel[4] = {};
        // The buffer has room for a single RGBA texel, so this read relies on the bound texture
        // being 1x1.
        glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
        EXPECT_EQ(std::vector<int>(texel, texel + 4), (std::vector<int>{255, 255, 255, 255}));
        // Puts the selector back to unit 0, so the queries made here do not affect later draws.
        glActiveTexture(GL_TEXTURE0);
    });
    EXPECT_TRUE(FReports.empty());

    // An image given new pixels of the same size reaches the GPU on the next draw.
    TTextureListEntry other;
    other.Create("Other");
    // Only a donor of red pixels; this entry is never added to the material.
    other.Image = std::make_shared<TVelmoraTextureBitmap>(1, 1);
    other.Image->SetPixel(0, 0, 0xFFFF0000);
    Apply([&] {});
    // Copies the pixels into the same bitmap object, so neither the texture list nor the size
    // changes and only the content can trigger an upload.
    entry.Image->Assign(*other.Image);
    Apply([&] {
        GLint unit = -1, bound = 0;
        glGetUniformiv(Program(), glGetUniformLocation(Program(), "_Tex"), &unit);
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &bound);
        uint8_t texel[4] = {};
        glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, texel);
        // Opaque red read in BGRA order is 0, 0, 255, 255. The old green would have given 0, 255,
        // 0, 255.
        EXPECT_EQ(std::vector<int>(texel, texel + 4), (std::vector<int>{0, 0, 255, 255}));
        glActiveTexture(GL_TEXTURE0);
    });
}

TEST_F(RuntimeApplyTest, ALinkFailureIsReportedOncePerCompile) {
    // Compiles, but has no main(): only the link fails. The pair is linked once, not on every frame.
    FSource->SetPixelShaderCode(Lines("varying vec4 v_VertexPosition;\nvoid helper(){}\n"));
    FSource->Compile();
    // Starts after Compile(), so the lines counted below come from the draws.
    fmx::LogCapture log;
    for (int frame = 0; frame < 3; ++frame)
        Apply([] {});
    ASSERT_EQ(FReports.size(), 1u);
    EXPECT_EQ(FReports[0].rfind("cannot create shader program: ", 0), 0u) << FReports[0];
    EXPECT_NE(FReports[0].find("main"), std::string::npos) << "the linker's log: " << FReports[0];
    // Rejects control characters such as line breaks. The cast matters where char is signed: a
    // byte from 0x80 up would be negative and fail the comparison.
    for (char c : FReports[0])
        EXPECT_GE(static_cast<unsigned char>(c), 0x20) << "a stray character in " << FReports[0];
    EXPECT_TRUE(FSource->RuntimeMaterial().ErrorHandled());
    // The log is the witness for linking: at least one line exists by now, and one more frame must
    // add none.
    const size_t logged = log.Lines().size();
    EXPECT_GT(logged, 0u);
    Apply([] {});
    EXPECT_EQ(log.Lines().size(), logged) << "the failed pair was linked again";

    FSource->Compile();
    Apply([] {});
    EXPECT_EQ(FReports.size(), 2u) << "a new compile reports its own failure";

    // The default pair (no #version line) compiles and links on the compatibility profile.
    FSource->Clear();
    FSource->Compile();
    // After Clear() a non-zero program shows that the earlier failure no longer blocks drawing,
    // and the count below stays at 2.
    Apply([&] { EXPECT_NE(Program(), 0u); });
    EXPECT_EQ(FReports.size(), 2u);
}

// A varying the vertex shader never writes: each shader compiles, the pair does not link. The linker's
// message comes once, whole, with nothing left over from the log's punctuation.
TEST_F(RuntimeApplyTest, ALinkErrorIsReportedOnceWithoutStrayLines) {
    // Only the pixel shader is replaced, so the default vertex shader is the other half of the
    // pair.
    FSource->SetPixelShaderCode(Lines("varying vec4 v_Missing;\n"
                                      "void main(){ gl_FragColor = v_Missing; }\n"));
    FSource->Compile();
    Apply([] {});
    // Joined only to show every report when an assertion fails.
    std::string all;
    for (const std::string &line : FReports)
        all += line + "\n";
    ASSERT_EQ(FReports.size(), 1u) << all;
    EXPECT_EQ(FReports[0].rfind("cannot create shader program: TShaderProgram - ", 0), 0u) << all;
    EXPECT_NE(FReports[0].find("v_Missing"), std::string::npos) << all;
}

// A shader that does not compile: Output learns which shader, each compiler message with its line and
// column, then the context's line for the pair; once per compile.
TEST_F(RuntimeApplyTest, ACompileErrorNamesTheShaderLineAndColumn) {
    FSource->SetPixelShaderCode(Lines("varying vec4 v_VertexPosition;\n"
                                      "void main(){\n"
                                      "  gl_FragColor = vec4(1.0) this is not GLSL;\n"
                                      "}\n"));
    FSource->Compile();
    for (int frame = 0; frame < 3; ++frame)
        Apply([] {});
    // How many messages a compiler gives for one mistake depends on the driver, so the test fixes
    // the first and last reports and a minimum of two.
    ASSERT_GE(FReports.size(), 2u);
    EXPECT_EQ(FReports[0].rfind("fragment shader, line 3, column ", 0), 0u) << FReports[0];
    EXPECT_NE(FReports[0].find("error"), std::string::npos) << FReports[0];
    EXPECT_EQ(FReports.back().rfind("cannot create shader program: TShaderProgram - ", 0), 0u)
        << FReports.back();
    for (const std::string &line : FReports)
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
    const size_t reported = FReports.size();
    FSource->Compile();
    Apply([] {});
    // Three frames and then one must report equally. Were each frame to report two lines,
    // `reported` would be 6 and the total 8, not 12.
    EXPECT_EQ(FReports.size(), 2 * reported);
}

} // namespace
} // namespace velmora::test
