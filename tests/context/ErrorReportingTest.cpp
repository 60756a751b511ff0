// Context error reporting: prefixes, kinds, the callback, the raised texts, the compile report and the
// pending-error reader; and the std140 records with their constructors.
#include "lib/context/Velmora.Context.GLES.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/GLErrors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace velmora {
namespace {

struct TCall {
    TCustomContextOpenGL *context;
    TVelmoraContextErrorKind kind;
    std::string text;
};
// Record is a free function with no fixture to write to, so the calls gather at namespace scope.
// SetUp empties the vector; otherwise one test's counts and indices would include the calls of the
// test before.
std::vector<TCall> gCalls;
void Record(TCustomContextOpenGL *c, TVelmoraContextErrorKind k, const std::string &t) {
    gCalls.push_back({c, k, t});
}

class ErrorReporting : public ::testing::Test {
protected:
    // The callback and the raise flag are static, so they outlive a fixture and are set before
    // each test; one test below turns the flag off on its way.
    void SetUp() override {
        gCalls.clear();
        TCustomContextOpenGL::OnError() = &Record;
        TCustomContextOpenGL::RaiseShaderCompileException() = true;
    }
    // Detached again, or errors raised by later tests outside this fixture would still reach
    // Record.
    void TearDown() override { TCustomContextOpenGL::OnError() = nullptr; }
    fmx::LogCapture FLog;
};

TEST_F(ErrorReporting, ContextAndInitializationErrors) {
    try {
        // The message goes two ways: the exception carries the formatted text alone, while the log
        // line and the callback carry it behind a bracketed prefix.
        RaiseContextExceptionFmt(nullptr, contextstrings::SErrorInContextMethod, "DoClearEx", 1282);
        FAIL();
    } catch (const fmx::EContext3DException &e) {
        EXPECT_STREQ(e.what(), "error in context method \"DoClearEx\" (error = 1282)");
    }
    try {
        RaiseInitializationExceptionFmt(nullptr, "cannot init %s", "GL");
        FAIL();
    } catch (const fmx::EContext3DException &) {
        FAIL() << "an initialisation error is a plain exception";
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "cannot init GL");
    }
    ASSERT_EQ(FLog.Lines().size(), 2u);
    EXPECT_EQ(FLog.Lines()[0], "[Context Exception]: error in context method \"DoClearEx\" (error = 1282)");
    EXPECT_EQ(FLog.Lines()[1], "[Initialization Exception]: cannot init GL");
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].kind, TVelmoraContextErrorKind::ContextError);
    EXPECT_EQ(gCalls[0].text, FLog.Lines()[0]);
    EXPECT_EQ(gCalls[1].kind, TVelmoraContextErrorKind::InitializationError);
}

TEST_F(ErrorReporting, CompileErrorReportNamesSourceLines) {
    const std::string source = "line one\r\nline two\nline three\rline four\nline five";
    // The driver forms "ERROR: 0:N: ..." and Mesa's "0:N(C): error: ..."; a CR stays in its log line.
    const std::string log =
        "ERROR: 0:3: bad thing\n0:5(2): error: at the end\n\nwarning only\nERROR: 0:9: past the end\n";
    const std::string report = BuildCompileReport(log, source);
    EXPECT_EQ(report, "\r\nERROR: 0:3: bad thing\r\n\r\n"
                      "\tline three\r\n\r\n"
                      "\r\n0:5(2): error: at the end\r\n\r\n"
                      "\tline five\r\n\r\n"
                      "\r\nwarning only\r\n\r\n"
                      "\r\nERROR: 0:9: past the end\r\n\r\n");
    // Against a three-line source, line 3 is still shown; line 0 shows the first line.
    EXPECT_NE(BuildCompileReport("ERROR: 0:3: x", "a\nb\nc").find("\tc\r\n"), std::string::npos);
    EXPECT_NE(BuildCompileReport("ERROR: 0:0: x", "a\nb\nc").find("\ta\r\n"), std::string::npos);
    EXPECT_EQ(BuildCompileReport("ERROR: 3", "a\nb\nc").find('\t'), std::string::npos);
}

TEST_F(ErrorReporting, CompileErrorRaisesOnlyWhenAskedAndAllowed) {
    const char *res = contextstrings::SCannotCreateVertexShader;
    EXPECT_THROW(RaiseCompileExceptionFmt(nullptr, true, res, "TTest", "ERROR: 0:1: x", "void main"),
                 fmx::EContext3DException);
    EXPECT_NO_THROW(RaiseCompileExceptionFmt(nullptr, false, res, "TTest", "ERROR: 0:1: x", "void main"));
    TCustomContextOpenGL::RaiseShaderCompileException() = false;
    EXPECT_NO_THROW(RaiseCompileExceptionFmt(nullptr, true, res, "TTest", "ERROR: 0:1: x", "void main"));
    // Only the first of the three calls threw, yet all three were reported: the argument and the
    // flag decide about the exception, not about the callback or the log.
    ASSERT_EQ(gCalls.size(), 3u);
    for (const auto &call : gCalls)
        EXPECT_EQ(call.kind, TVelmoraContextErrorKind::CompileError);
    // The heading ends in one CRLF and the report entry begins with another, hence the blank line
    // between them.
    const std::string expected =
        "Cannot create Vertex-Shader for 'TTest':\r\n\r\nERROR: 0:1: x\r\n\r\n\tvoid main\r\n\r\n";
    EXPECT_EQ(gCalls[0].text, "[Shader Compile Exception]: " + expected);
    EXPECT_EQ(FLog.Lines().size(), 3u);
    try {
        // The flag was turned off above, so it has to be on again for this call to throw. The
        // exception's text is the report without the prefix.
        TCustomContextOpenGL::RaiseShaderCompileException() = true;
        RaiseCompileExceptionFmt(nullptr, true, res, "TTest", "ERROR: 0:1: x", "void main");
    } catch (const fmx::EContext3DException &e) {
        EXPECT_EQ(e.what(), expected);
    }
}

TEST(ContextErrors, GLGetErrorFlagsReadsAtMostSixteen) {
    fmx::ClearGLErrors();
    EXPECT_EQ(GLGetErrorFlags(), 0u);
    for (int i = 0; i < 20; ++i)
        fmx::InjectGLError(i == 0 ? GL_INVALID_ENUM : GL_INVALID_VALUE);
    // One call takes sixteen of the twenty: the single GL_INVALID_ENUM and fifteen
    // GL_INVALID_VALUE. The codes are ORed into one number, so 0x0500 | 0x0501 gives 0x0501 and
    // the count is lost.
    EXPECT_EQ(GLGetErrorFlags(), static_cast<GLenum>(GL_INVALID_ENUM | GL_INVALID_VALUE));
    // Four of the twenty are still pending.
    EXPECT_EQ(GLGetErrorFlags(), static_cast<GLenum>(GL_INVALID_VALUE));
    EXPECT_EQ(GLGetErrorFlags(), 0u);
}

TEST(ContextRecords, ConstructorsAndHelpers) {
    fmx::TLightDescription light;
    light.Color = 0xFF000000;
    // Given in degrees and stored as a cosine: cos 180 is -1.
    light.SpotCutOff = 180;
    light.LightType = fmx::TLightType::Spot;
    light.Position = {1, 2, 3};
    const auto l = TVelmoraShaderLight::Create(light);
    EXPECT_EQ(l.LightType, 2);
    EXPECT_FLOAT_EQ(l.SpotCosCutoff, -1.0f);
    EXPECT_FLOAT_EQ(l.Diffuse.X, 0);
    EXPECT_FLOAT_EQ(l.Diffuse.W, 1);
    EXPECT_FLOAT_EQ(l.Position.W, 1);
    EXPECT_FLOAT_EQ(l.Position.Z, 3);
    EXPECT_FLOAT_EQ(l.Ambient.W, 1);
    EXPECT_FLOAT_EQ(l.ConstantAttenuation, 1);

    const auto m = TVelmoraShaderMaterial::Create();
    EXPECT_FLOAT_EQ(m.Ambient.X, 0.5f);
    EXPECT_FLOAT_EQ(m.Specular.Y, 0.75f);
    EXPECT_FLOAT_EQ(m.Displacement.W, 1);
    EXPECT_FLOAT_EQ(m.Shininess, 32);
    EXPECT_EQ(m.Textures, 1);
    EXPECT_FLOAT_EQ(m.Texture[15].Tiling[1], 1);
    EXPECT_FLOAT_EQ(m.Texture[15].Feature.X, 0);

    const auto fmxBlend = TBlendSetting::CreateForFMX();
    EXPECT_EQ(fmxBlend, TBlendSetting::Create(true, TBlendEquationFunc::befAdd, TBlendFactor::bfOne,
                                              TBlendFactor::bfOneMinusSrcAlpha));
    const auto d = TBlendSetting::Create();
    EXPECT_TRUE(d.Enabled);
    EXPECT_EQ(d.ColorDest, TBlendFactor::bfOneMinusSrcColor);
    EXPECT_EQ(d.AlphaDest, TBlendFactor::bfOneMinusSrcAlpha);
    // The single equation serves colour and alpha alike. The factors run colour source, colour
    // destination, alpha source, alpha destination, so the third, bfDstColor, is the one found in
    // AlphaSource.
    const auto six =
        TBlendSetting::Create(false, TBlendEquationFunc::befMax, TBlendFactor::bfSrcAlpha,
                              TBlendFactor::bfZero, TBlendFactor::bfDstColor, TBlendFactor::bfOne);
    EXPECT_EQ(six.AlphaFunc, TBlendEquationFunc::befMax);
    EXPECT_EQ(six.AlphaSource, TBlendFactor::bfDstColor);

    EXPECT_EQ(TBlendFactorHelper::ToValue(TBlendFactor::bfOne), 1u);
    // A value outside the enumerators falls back to 1, the value of bfOne.
    EXPECT_EQ(TBlendFactorHelper::ToValue(static_cast<TBlendFactor>(42)), 1u);
    EXPECT_EQ(TBlendFactorHelper::ToValue(TBlendFactor::bfSrcAlphaSaturate), 0x0308u);
    EXPECT_EQ(TBlendEquationFuncHelper::ToValue(TBlendEquationFunc::befAdd), 0x8006u);
    EXPECT_EQ(TBlendEquationFuncHelper::ToValue(TBlendEquationFunc::befReverseSubtract), 0x800Bu);
    EXPECT_EQ(TSmoothSetting::Create().Targets, 0b111);
    const auto plane = TPlaneF::Create(0.1, 0.2, 0.3, 0.4);
    EXPECT_EQ(plane.GetPointer()[3], 0.4f);
    EXPECT_EQ(TPlaneF::Create(fmx::TPoint3D(0, 1, 0), 2).Distance(), 2.0f);
}

} // namespace
} // namespace velmora
