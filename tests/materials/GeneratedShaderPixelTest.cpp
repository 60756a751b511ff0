// The generated pair drawing on the real Mesa context: a quad lit by one point light (Lambert), the fog
// modes, and the transparency discard. The "ShaderData" block is filled at the offsets the driver reports
// and handed to the program through its uniform-buffer registry.
#include "materials/GeneratedShaders.h"

#include "support/GLTest.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <vector>

namespace velmora::test {
namespace {

constexpr int kSize = 4;

class GeneratedShaderPixels : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure())
            return;
        glGenTextures(1, &FColor);
        glBindTexture(GL_TEXTURE_2D, FColor);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kSize, kSize, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glGenFramebuffers(1, &FFrame);
        glBindFramebuffer(GL_FRAMEBUFFER, FFrame);
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, FColor, 0);
        const GLenum target = GL_COLOR_ATTACHMENT0;
        glDrawBuffers(1, &target);
        ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
        glGenVertexArrays(1, &FVao);
    }
    void TearDown() override {
        FPair = {};
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glDeleteFramebuffers(1, &FFrame);
        glDeleteTextures(1, &FColor);
        glDeleteVertexArrays(1, &FVao);
        glUseProgram(0);
    }

    void Build(const TDefineSet &defines) {
        FPair = CompileAndLink(Generate(defines));
        FProgram = FPair.Program.get();
        const GLuint block = glGetUniformBlockIndex(FProgram->Prog(), "ShaderData");
        ASSERT_NE(block, GL_INVALID_INDEX);
        GLint size = 0;
        glGetActiveUniformBlockiv(FProgram->Prog(), block, GL_UNIFORM_BLOCK_DATA_SIZE, &size);
        FData.assign(static_cast<size_t>(size), 0);
        for (const char *matrix : {"_ModelMatrix", "_ModelViewProjectionMatrix", "_ModelNormalMatrix", "_ViewMatrix",
                                   "_ProjectionMatrix"})
            SetFloats(matrix, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
        SetFloats("_Material[0]._Diffuse", {1, 1, 1, 1});
        SetFloats("_Material[0]._Ambient", {0, 0, 0, 1});
        SetFloats("_Material[0]._Emissive", {0, 0, 0, 1});
        SetFloats("_Material[0]._Specular", {0, 0, 0, 1});
        SetFloats("_Material[0]._Features", {1, 0, 0, 0});
        SetFloats("_Material[0]._Shininess", {1});
        SetFloats("_EyePos", {0, 0, 1, 1});
    }

    GLint Offset(const char *name) const {
        GLuint index = GL_INVALID_INDEX;
        glGetUniformIndices(FProgram->Prog(), 1, &name, &index);
        if (index == GL_INVALID_INDEX)
            return -1;
        GLint offset = -1;
        glGetActiveUniformsiv(FProgram->Prog(), 1, &index, GL_UNIFORM_OFFSET, &offset);
        return offset;
    }
    void SetFloats(const char *name, std::initializer_list<float> values) {
        const GLint offset = Offset(name);
        ASSERT_GE(offset, 0) << name;
        ASSERT_LE(static_cast<size_t>(offset) + values.size() * 4, FData.size()) << name;
        std::memcpy(FData.data() + offset, values.begin(), values.size() * 4);
    }
    void SetInt(const char *name, int32_t value) {
        const GLint offset = Offset(name);
        ASSERT_GE(offset, 0) << name;
        std::memcpy(FData.data() + offset, &value, 4);
    }

    // Draws a quad over the whole target at z = 0, facing +z, and returns pixel (x, y) as RGBA bytes.
    std::array<uint8_t, 4> Draw(int x, int y) {
        glBindFramebuffer(GL_FRAMEBUFFER, FFrame);
        glViewport(0, 0, kSize, kSize);
        glDisable(GL_DEPTH_TEST);
        glDisable(GL_BLEND);
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        FProgram->Use();
        EXPECT_NE(FProgram->RegisterUniformBuffer("ShaderData", FData.data(), static_cast<int64_t>(FData.size())),
                  nullptr);
        FProgram->PushUniformBuffers();
        glBindVertexArray(FVao);
        const float quad[] = {-1, -1, 0, 1, -1, 0, -1, 1, 0, 1, 1, 0};
        GLuint buffer = 0;
        glGenBuffers(1, &buffer);
        glBindBuffer(GL_ARRAY_BUFFER, buffer);
        glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
        glEnableVertexAttribArray(0);
        glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 0, nullptr);
        // Values every vertex shares: the normal, a tangent, and the identity as the instance matrix.
        glVertexAttrib3f(1, 0, 0, 1);
        glVertexAttrib3f(11, 1, 0, 0);
        for (int column = 0; column < 4; ++column)
            glVertexAttrib4f(12 + column, column == 0, column == 1, column == 2, column == 3);
        glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
        std::array<uint8_t, 4> pixel{};
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel.data());
        glDisableVertexAttribArray(0);
        glBindVertexArray(0);
        glDeleteBuffers(1, &buffer);
        EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
        return pixel;
    }

    void ExpectPixel(const std::array<uint8_t, 4> &pixel, std::array<double, 4> expected, const char *what) {
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(pixel[i], expected[i] * 255.0, 1.5) << what << " channel " << i;
    }

    GLuint FColor = 0, FFrame = 0, FVao = 0;
    TLinkedPair FPair;
    TShaderProgram *FProgram = nullptr;
    std::vector<uint8_t> FData;
};

TEST_F(GeneratedShaderPixels, OnePointLightLightsByLambert) {
    Build({"CLIPPINGPLANE", "LIGHTING"});
    ASSERT_FALSE(HasFatalFailure());
    SetInt("_LightsCount", 1);
    SetInt("_Lights[0]._LightType", 1);
    SetFloats("_Lights[0]._Position", {0, 0, 1, 1});
    SetFloats("_Lights[0]._Diffuse", {1, 0.5f, 0.25f, 1});
    SetFloats("_Lights[0]._Ambient", {0, 0, 0, 1});
    SetFloats("_Lights[0]._ConstantAttenuation", {1});
    // Pixel (1, 1) has its centre at (-0.25, -0.25): the light falls in at cos = 1 / sqrt(1.125).
    const double lambert = 1.0 / std::sqrt(1.125);
    ExpectPixel(Draw(1, 1), {lambert, 0.5 * lambert, 0.25 * lambert, 1}, "lit");

    // No light: the sum stays black, whatever the material's colour.
    SetInt("_LightsCount", 0);
    ExpectPixel(Draw(1, 1), {0, 0, 0, 1}, "no light");
}

TEST_F(GeneratedShaderPixels, FogModesAndTheTranslucentDiscard) {
    Build({"CLIPPINGPLANE"});
    ASSERT_FALSE(HasFatalFailure());
    SetFloats("_Material[0]._Diffuse", {0.8f, 0.4f, 0.2f, 1});
    ExpectPixel(Draw(1, 1), {0.8, 0.4, 0.2, 1}, "unlit, no fog");

    // Mode 1: enabled without a mode bit is the squared exponential; black fog scales the colour.
    SetInt("_FogMode", 1);
    SetFloats("_FogDensity", {0.5f});
    SetFloats("_FogColor", {0, 0, 0, 1});
    const double d = std::sqrt(0.125 + 1.0); // from (-0.25, -0.25, 0) to the eye at (0, 0, 1)
    const double exp2 = std::exp(-(d * 0.5) * (d * 0.5));
    ExpectPixel(Draw(1, 1), {0.8 * exp2, 0.4 * exp2, 0.2 * exp2, 1}, "squared exponential fog");
    // Linear: (end - d) / (end - start).
    SetInt("_FogMode", 1 | 2);
    SetFloats("_FogStart", {0});
    SetFloats("_FogEnd", {2});
    const double linear = (2 - d) / 2;
    ExpectPixel(Draw(1, 1), {0.8 * linear, 0.4 * linear, 0.2 * linear, 1}, "linear fog");
    SetInt("_FogMode", 0);
    ExpectPixel(Draw(1, 1), {0.8, 0.4, 0.2, 1}, "fog off");

    // A translucent draw whose alpha is below 0.003 leaves the pixel alone.
    SetInt("_Options", 0x02);
    SetFloats("_Material[0]._Diffuse", {0.8f, 0.4f, 0.2f, 0.002f});
    ExpectPixel(Draw(1, 1), {0, 0, 1, 1}, "discarded");
    SetFloats("_Material[0]._Diffuse", {0.8f, 0.4f, 0.2f, 0.5f});
    // Above it the fragment is drawn; at clip depth 0 it has the largest distance weight (3000), so its
    // premultiplied colour saturates.
    ExpectPixel(Draw(1, 1), {1, 1, 1, 1}, "weighted translucent");
}

} // namespace
} // namespace velmora::test
