// The runtime material source without GL: default texts, compile and the declared variables it registers,
// the input and texture tables, and the value texts in both directions.
#include "lib/materials/runtime/Velmora.Material.Runtime.h"

#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Messaging.h"
#include "platform/fmx/gfx/Controls3D.h"
#include "platform/fmx/math/MathValues.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

namespace kind = fmx::shadervariablekind;
using K = fmx::TContextShaderKind;
using S = TVelmoraRuntimeMaterialSource;

// Copies the GLSL source bytes one for one into a string, so the tests compare exactly what the
// shader holds, line ends included. The bytes sit in a local first, so that begin and end come
// from the same container.
std::string CodeText(const fmx::TContextShader &shader) {
    const sys::TBytes code = shader.GetSourceByArch(fmx::TContextShaderArch::GLSL).Code;
    return std::string(code.begin(), code.end());
}

// GoogleTest builds a new fixture for each test, so every test starts with a source in its default
// state. The shader registry is reached through static calls and outlives the fixture, which is
// why it has to be emptied separately.
class RuntimeSourceTest : public ::testing::Test {
protected:
    // Runs before FSource is destroyed, so the source's own teardown meets a registry that is
    // already empty. Without this step a name such as "test.vs" could still be taken when the next
    // test compiles.
    void TearDown() override { fmx::TShaderManager::UnregisterShaders(); }
    S FSource{nullptr};
};

TEST_F(RuntimeSourceTest, DefaultTextsAndFirstCompile) {
    EXPECT_EQ(FSource.VertexShaderCode().Count(), 21);
    EXPECT_EQ(FSource.PixelShaderCode().Count(), 7);
    EXPECT_EQ(FSource.VertexShaderCode()[0], "uniform mat4 _ModelViewProjMatrix;");
    EXPECT_EQ(FSource.VertexShaderCode()[16],
              "   v_VertexPosition = _ModelViewProjMatrix * vec4(a_Position, 1.0);");
    EXPECT_EQ(FSource.PixelShaderCode()[5],
              "  gl_FragColor = vec4(v_VertexPosition.x, v_VertexPosition.y, v_VertexPosition.z, 1.0);");
    EXPECT_EQ(FSource.GetShaderName(), "test");

    // Nothing was added to the input table beforehand, so the single entry found next was put
    // there by Compile itself.
    FSource.Compile();
    ASSERT_EQ(FSource.GetInputs().Count(), 1);
    // The input is named without the underscore that the uniform carries in the GLSL text:
    // "ModelViewProjMatrix" here, "_ModelViewProjMatrix" in the code.
    const TInputVariable mvp = FSource.GetInput("ModelViewProjMatrix");
    EXPECT_TRUE(mvp.Enabled);
    EXPECT_EQ(mvp._Type, TInputVariableType::ivtInternal);
    EXPECT_EQ(mvp.Variable.Kind, kind::Matrix);
    EXPECT_EQ(mvp.Variable.Size, 4);
    EXPECT_EQ(mvp.Variable.ShaderKind, K::VertexShader);
    // An internal input carries no stored value; the entry only declares the variable.
    EXPECT_TRUE(mvp.Value.IsEmpty());

    // Each stage is registered under the shader name plus a suffix, so "test" gives "test.vs" and
    // "test.ps".
    fmx::TContextShader *vs = fmx::TShaderManager::GetShader("test.vs");
    fmx::TContextShader *ps = fmx::TShaderManager::GetShader("test.ps");
    ASSERT_NE(vs, nullptr);
    ASSERT_NE(ps, nullptr);
    EXPECT_EQ(vs->Kind(), K::VertexShader);
    EXPECT_EQ(ps->Kind(), K::PixelShader);
    EXPECT_EQ(CodeText(*vs), FSource.VertexShaderCode().Text());
    EXPECT_EQ(CodeText(*ps), FSource.PixelShaderCode().Text());
    // Variables are declared per stage. The matrix belongs to the vertex stage, so it is listed
    // there and the pixel shader's list stays empty.
    const auto declared = vs->GetSourceByArch(fmx::TContextShaderArch::GLSL).Variables;
    ASSERT_EQ(declared.size(), 1u);
    EXPECT_EQ(declared[0].Name, "ModelViewProjMatrix");
    EXPECT_TRUE(ps->GetSourceByArch(fmx::TContextShaderArch::GLSL).Variables.empty());
    EXPECT_EQ(FSource.RuntimeMaterial().VertexShader(), vs);
    EXPECT_FALSE(FSource.RuntimeMaterial().Compiling());

    // The matrix comes back whenever the project has none, also beside other variables (else the preview
    // object would vanish); a project that has it gets no second one.
    FSource.RemoveInputVariable("ModelViewProjMatrix");
    // A pixel stage variable keeps the table from being empty, so the matrix can only return if
    // Compile looks for that name and not merely for an empty table.
    FSource.AddInputVariable("Tint", kind::Vector, 0, 1, K::PixelShader, 0, TInputVariableType::ivtDefault,
                             {});
    FSource.SetShaderName("other");
    FSource.Compile();
    // Two entries: Tint and the restored matrix. The second Compile below must leave the count at
    // two.
    EXPECT_EQ(FSource.GetInputs().Count(), 2);
    EXPECT_EQ(FSource.GetInput("ModelViewProjMatrix")._Type, TInputVariableType::ivtInternal);
    FSource.Compile();
    EXPECT_EQ(FSource.GetInputs().Count(), 2);
    EXPECT_NE(fmx::TShaderManager::GetShader("other.ps"), nullptr);
}

// Two live sources both use the default name "test". Each must reach its own shader through its
// material, whatever the registry does to keep the names apart.
TEST_F(RuntimeSourceTest, MaterialsSharingAShaderNameKeepTheirOwnShaders) {
    sys::TStringList code;
    code.SetText("void main(){ /* first */ }");
    FSource.SetVertexShaderCode(code);
    FSource.Compile();
    {
        // The inner scope destroys this source while FSource is still alive, which sets up the
        // check after the block.
        S second(nullptr);
        code.SetText("void main(){ /* second */ }");
        second.SetVertexShaderCode(code);
        second.Compile();
        ASSERT_NE(second.RuntimeMaterial().VertexShader(), nullptr);
        // The text was set without a final line break, yet the compiled code ends in one: the
        // string list's text closes each line with CR LF.
        EXPECT_EQ(CodeText(*second.RuntimeMaterial().VertexShader()), "void main(){ /* second */ }\r\n");
        EXPECT_EQ(CodeText(*FSource.RuntimeMaterial().VertexShader()), "void main(){ /* first */ }\r\n");
        // The first holder keeps the plain name; a compile of either changes only its own shader.
        EXPECT_EQ(fmx::TShaderManager::GetShader("test.vs"), FSource.RuntimeMaterial().VertexShader());
        FSource.Compile();
        EXPECT_EQ(CodeText(*second.RuntimeMaterial().VertexShader()), "void main(){ /* second */ }\r\n");
    }
    // Freeing the second material leaves the first one's shaders registered.
    ASSERT_NE(FSource.RuntimeMaterial().VertexShader(), nullptr);
    EXPECT_EQ(CodeText(*FSource.RuntimeMaterial().VertexShader()), "void main(){ /* first */ }\r\n");
}

// The two bytes C3 A9 are one character in UTF-8 and come out as a single question mark, so the
// replacement works per character and not per byte. The lone LF in the input also becomes CR LF.
TEST_F(RuntimeSourceTest, CodeOutsideAsciiBecomesTheSubstituteCharacter) {
    sys::TStringList code;
    code.SetText("// caf\xC3\xA9\nvoid main(){}");
    FSource.SetVertexShaderCode(code);
    FSource.Compile();
    EXPECT_EQ(CodeText(*FSource.RuntimeMaterial().VertexShader()), "// caf?\r\nvoid main(){}\r\n");
}

TEST_F(RuntimeSourceTest, DeclaredVariablesTakeTheKindsSizeAndSkipDisabledOnes) {
    // Pairs each kind with the size its declaration must get. All are added with a stored size of
    // 9, which matches none of them, so a right result can only come from the kind.
    const std::pair<fmx::TContextShaderVariableKind, int> kinds[] = {{kind::Float, 1},  {kind::Float2, 1},
                                                                     {kind::Float3, 1}, {kind::Vector, 1},
                                                                     {kind::Matrix, 4}, {kind::Texture, 0}};
    for (const auto &[k, size] : kinds)
        FSource.AddInputVariable("v" + std::to_string(k), k, 0, 9, K::PixelShader, 0,
                                 TInputVariableType::ivtDefault, {});
    // This is a copy of the entry, so clearing Enabled has no effect on the table until SetInput
    // writes it back. The name "v0" is built from the kind's number and has to be the Float entry,
    // since the loop below skips the first pair.
    TInputVariable off = FSource.GetInput("v0");
    off.Enabled = false;
    FSource.SetInput("v0", off);
    // Belongs to the other stage, so it must not show up among the pixel variables.
    FSource.AddInputVariable("vs", kind::Float, 0, 1, K::VertexShader, 0, TInputVariableType::ivtDefault, {});

    const auto declared = FSource.RuntimeMaterial().GetVariablesArray(K::PixelShader);
    // Six pixel variables less the disabled one leaves five. The assert also guards the loop,
    // whose index i + 1 then reaches 5 at most, the last pair in the table.
    ASSERT_EQ(declared.size(), 5u);
    for (size_t i = 0; i < declared.size(); ++i) {
        EXPECT_EQ(declared[i].Name, "v" + std::to_string(kinds[i + 1].first)) << "dictionary order";
        EXPECT_EQ(declared[i].Size, kinds[i + 1].second) << declared[i].Name;
    }
    // The kind's size is applied to the declared list only; the input table still holds the 9 it
    // was given.
    EXPECT_EQ(FSource.GetInput("v4").Variable.Size, 9) << "the stored size stays";

    // Far more variables than a fixed table would hold.
    for (int i = 0; i < 300; ++i)
        FSource.AddInputVariable("many" + std::to_string(i), kind::Float, 0, 1, K::VertexShader, 0,
                                 TInputVariableType::ivtDefault, {});
    // The 300 new ones plus "vs" from above.
    EXPECT_EQ(FSource.RuntimeMaterial().GetVariablesArray(K::VertexShader).size(), 301u);
}

TEST_F(RuntimeSourceTest, InputsAndTextures) {
    // Asking for an unknown name yields a disabled, empty record and does not throw, so callers
    // can test Enabled.
    const TInputVariable absent = FSource.GetInput("none");
    EXPECT_FALSE(absent.Enabled);
    EXPECT_EQ(absent.Variable.Size, 0);
    EXPECT_EQ(absent.Variable.Kind, kind::Float);
    EXPECT_TRUE(absent.Value.IsEmpty());

    // The key passed to SetInput decides where the record is stored, not the name inside it.
    // Writing to a key that does not exist yet creates the entry.
    TInputVariable v = TInputVariable::Create();
    v.Variable.Name = "own";
    FSource.SetInput("written", v);
    EXPECT_TRUE(FSource.GetInputs().ContainsKey("written"));
    EXPECT_FALSE(FSource.GetInputs().ContainsKey("own"));
    EXPECT_FALSE(FSource.GetInputs().ContainsKey("Written")) << "names compare exactly";

    auto image = std::make_shared<TVelmoraTextureBitmap>(2, 2);
    TTextureListEntry entry;
    entry.Create("diffuse");
    entry.Image = image;
    FSource.AddTexture(entry);
    // Drops the local entry's reference, so the count of two is the test's own pointer plus the
    // one held by the table.
    entry.Image.reset();
    EXPECT_EQ(image.use_count(), 2);
    TTextureListEntry again = FSource.GetTextures()["diffuse"];
    FSource.AddTexture(again);
    again.Image.reset();
    EXPECT_EQ(image.use_count(), 2) << "replacing an entry by one holding the same image keeps it";

    FSource.SetShaderName("kept");
    sys::TStringList changed;
    changed.SetText("changed");
    // One line of code in place of the default seven, so the count of 7 after Clear shows that the
    // default text was restored. The shader name is the one setting checked here that Clear keeps.
    FSource.SetPixelShaderCode(changed);
    FSource.Clear();
    EXPECT_EQ(image.use_count(), 1) << "Clear lets go of every image";
    EXPECT_TRUE(FSource.GetInputs().IsEmpty());
    EXPECT_TRUE(FSource.GetTextures().IsEmpty());
    EXPECT_EQ(FSource.PixelShaderCode().Count(), 7);
    EXPECT_EQ(FSource.GetShaderName(), "kept");
}

// A context reset reaches every live source, which hands its textures to the material again; a source
// that has gone hears nothing more (the sanitiser would see a call into it).
TEST_F(RuntimeSourceTest, AContextResetReachesTheLiveSourcesOnly) {
    auto &messages = fmx::TMessageManager::DefaultManager();
    // FSource is already listening at this point, so the counts are compared with this starting
    // value and not with zero.
    const int before = messages.ListenerCount();
    int changes = 0;
    FSource.RuntimeMaterial().OnChange = [&changes] { ++changes; };
    {
        S gone(nullptr);
        EXPECT_EQ(messages.ListenerCount(), before + 1);
    }
    EXPECT_EQ(messages.ListenerCount(), before);
    messages.SendMessage(nullptr, fmx::TContextResetMessage());
    EXPECT_EQ(changes, 1);
}

// A single float is written in its short form, while the components of vectors and matrices get
// seven decimals. Without a usable value the text depends on the kind: "(empty)" for a float,
// short zeros for the vectors and a fully written identity for the matrix.
TEST(RuntimeValueTexts, KindToString) {
    // Sixteen different numbers, so any swapped row or column would show in the text.
    const fmx::TMatrix3D m{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const struct {
        fmx::TContextShaderVariableKind Kind;
        sys::TValue Value;
        std::string Text;
    } cases[] = {
        {kind::Float, sys::TValue(0.5f), "0.5"},
        {kind::Float, sys::TValue(1234567.0), "1234567"},
        {kind::Float, sys::TValue(), "(empty)"},
        {kind::Float2, sys::TValue(), "0.0 0.0"},
        {kind::Float2, sys::TValue::From(fmx::TPointF{1, -2.5f}), "1.0000000 -2.5000000"},
        {kind::Float3, sys::TValue("x"), "0.0 0.0 0.0"},
        {kind::Float3, sys::TValue::From(fmx::TPoint3D{1000, 0.5f, -2}), "1000.0000000 0.5000000 -2.0000000"},
        {kind::Vector, sys::TValue(), "0.0 0.0 0.0 0.0"},
        {kind::Vector, sys::TValue::From(fmx::TVector3D{1, 2, 3, 4}),
         "1.0000000 2.0000000 3.0000000 4.0000000"},
        {kind::Matrix, sys::TValue(),
         "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000 0.0000000 0.0000000 0.0000000 "
         "0.0000000 "
         "1.0000000 0.0000000 0.0000000 0.0000000 0.0000000 1.0000000"},
        {kind::Matrix, sys::TValue::From(m),
         "1.0000000 2.0000000 3.0000000 4.0000000 5.0000000 6.0000000 7.0000000 8.0000000 9.0000000 "
         "10.0000000 "
         "11.0000000 12.0000000 13.0000000 14.0000000 15.0000000 16.0000000"},
        {kind::Texture, sys::TValue("file.png"), "file.png"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(S::ContextShaderVariableKindToString(c.Kind, c.Value), c.Text) << c.Text;
    // A record of another type than the kind's is an invalid cast.
    EXPECT_THROW(S::ContextShaderVariableKindToString(kind::Float2, sys::TValue::From(fmx::TPoint3D{})),
                 sys::EInvalidCast);
}

TEST(RuntimeValueTexts, FromEditedTextsAndFileValues) {
    // Comma and point are both accepted as the decimal separator.
    EXPECT_FLOAT_EQ(S::StringToContextShaderVariableKind(kind::Float, "2,5").AsSingle(), 2.5f);
    EXPECT_FLOAT_EQ(S::StringToContextShaderVariableKind(kind::Float, "2.5").AsSingle(), 2.5f);
    // Text that is no number gives an empty value and no exception. Texture text gives an empty
    // value as well.
    EXPECT_TRUE(S::StringToContextShaderVariableKind(kind::Float, "abc").IsEmpty());
    EXPECT_TRUE(S::StringToContextShaderVariableKind(kind::Texture, "abc").IsEmpty());
    const fmx::TPoint3D p =
        S::StringToContextShaderVariableKind(kind::Float3, "1 2 3").AsType<fmx::TPoint3D>();
    EXPECT_EQ(p, (fmx::TPoint3D{1, 2, 3}));
    EXPECT_EQ(S::StringToContextShaderVariableKind(kind::Matrix, "").AsType<fmx::TMatrix3D>(),
              fmx::TMatrix3D::Identity);

    // Unlike the conversion above, validation turns unreadable text into 0. That includes
    // "(empty)", the text written for a float without a value, so such a value reads back as 0.
    EXPECT_FLOAT_EQ(S::ValidateContextShaderVariable(kind::Float, sys::TValue("junk")).AsSingle(), 0.0f);
    EXPECT_FLOAT_EQ(S::ValidateContextShaderVariable(kind::Float, sys::TValue("(empty)")).AsSingle(), 0.0f);
    EXPECT_FLOAT_EQ(S::ValidateContextShaderVariable(kind::Float, sys::TValue("0,25")).AsSingle(), 0.25f);
    // A double goes in and a single comes out: validation settles the stored type as well as the
    // number.
    const sys::TValue half = S::ValidateContextShaderVariable(kind::Float, sys::TValue(0.5));
    EXPECT_EQ(half.Kind(), sys::TValueKind::Single);
    EXPECT_FLOAT_EQ(half.AsSingle(), 0.5f);
    const fmx::TPointF zero =
        S::ValidateContextShaderVariable(kind::Float2, sys::TValue("0.0 0.0")).AsType<fmx::TPointF>();
    EXPECT_EQ(zero.X, 0.0f);
    EXPECT_EQ(zero.Y, 0.0f);
    // A texture value passes through with its type and content unchanged, even when it is an
    // integer.
    EXPECT_EQ(S::ValidateContextShaderVariable(kind::Texture, sys::TValue(7)).AsInteger(), 7);
}

// Covers the path by class name: registration, creation through the metaclass, and property access
// as text. The metaclass is used only between the initialize and finalize calls, after which the
// name can no longer be found.
TEST(RuntimeModule, RegistersTheSourceClass) {
    InitializeMaterialRuntime();
    const fmx::TMetaClass *meta = fmx::GetClass("TVelmoraRuntimeMaterialSource");
    ASSERT_NE(meta, nullptr);
    // Created without an owner, so the smart pointer with the component deleter is what frees it.
    std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter> made(meta->CreateComponent(nullptr));
    auto *source = dynamic_cast<S *>(made.get());
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(meta->FindProperty("ShaderName")->GetText(source), "test");
    meta->FindProperty("ShaderName")->SetText(source, "named");
    EXPECT_EQ(source->GetShaderName(), "named");
    FinalizeMaterialRuntime();
    EXPECT_EQ(fmx::GetClass("TVelmoraRuntimeMaterialSource"), nullptr);
}

} // namespace
} // namespace velmora
