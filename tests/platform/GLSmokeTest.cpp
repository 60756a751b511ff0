// A real Mesa context compiles a shader pair, draws into a frame buffer and reads the pixels back.
#include "support/GLTest.h"

#include "platform/fmx/gfx/GLErrors.h"

#include <array>
#include <string>
#include <vector>

namespace {

using velmora::test::GLTest;

// Exercises the OpenGL path from shader source to pixels, and the error queue that wraps
// glGetError. Shaders are compiled by a shared helper that reports a failed compile as a test
// failure but still returns the shader, so the test goes on until its link check stops it. Drawing
// goes to a small texture and not to a window, and its pixels are compared inside and outside the
// triangle. The error tests feed made-up errors into the same reader that the drawing test ends
// with.
GLuint Compile(GLenum kind, const char *source) {
    GLuint shader = glCreateShader(kind);
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint ok = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        std::array<char, 1024> log{};
        glGetShaderInfoLog(shader, static_cast<GLsizei>(log.size()), nullptr, log.data());
        ADD_FAILURE() << log.data();
    }
    return shader;
}

TEST_F(GLTest, ContextIsMesaCompatibilityProfile) {
    const std::string version = reinterpret_cast<const char *>(glGetString(GL_VERSION));
    EXPECT_NE(version.find("Compatibility Profile"), std::string::npos) << version;
    GLint major = 0, minor = 0;
    glGetIntegerv(GL_MAJOR_VERSION, &major);
    glGetIntegerv(GL_MINOR_VERSION, &minor);
    // Major and minor are joined into one number, so 4.3 becomes 43 and is the lowest version
    // accepted.
    EXPECT_GE(major * 10 + minor, 43);
}

TEST_F(GLTest, TriangleDrawnIntoFrameBufferReadsBack) {
    const char *vs = "#version 330\n"
                     "layout(location = 0) in vec2 a_Position;\n"
                     "void main() { gl_Position = vec4(a_Position, 0.0, 1.0); }\n";
    const char *fs = "#version 330\n"
                     "out vec4 color;\n"
                     "void main() { color = vec4(1.0, 0.5, 0.0, 1.0); }\n";
    GLuint program = glCreateProgram();
    GLuint v = Compile(GL_VERTEX_SHADER, vs), f = Compile(GL_FRAGMENT_SHADER, fs);
    glAttachShader(program, v);
    glAttachShader(program, f);
    glLinkProgram(program);
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_TRUE(linked);

    const int size = 8;
    GLuint texture, fbo;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The null pointer only reserves storage; the content is undefined until the clear below.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, size, size, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &fbo);
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, size, size);
    // The blue background differs from the triangle's orange in red and blue, so pixels left
    // undrawn can be recognised.
    glClearColor(0, 0, 1, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    // A triangle over the lower-left half of the target (below the diagonal x + y = 0).
    const float vertices[] = {-1.f, -1.f, 1.f, -1.f, -1.f, 1.f};
    GLuint vao, vbo;
    glGenVertexArrays(1, &vao);
    glBindVertexArray(vao);
    glGenBuffers(1, &vbo);
    glBindBuffer(GL_ARRAY_BUFFER, vbo);
    glBufferData(GL_ARRAY_BUFFER, sizeof vertices, vertices, GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // The null is an offset into the buffer bound to GL_ARRAY_BUFFER, so that buffer must be bound
    // before this call.
    glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    glUseProgram(program);
    glDrawArrays(GL_TRIANGLES, 0, 3);

    std::vector<unsigned char> pixels(size * size * 4);
    glReadPixels(0, 0, size, size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    // Rows are read from the bottom up, so y = 0 is the lowest row, as in the vertex coordinates.
    auto at = [&](int x, int y) { return &pixels[static_cast<size_t>((y * size + x) * 4)]; };
    // The centre of pixel (1, 1) lies at 1.5 / 8 * 2 - 1 = -0.625 on both axes, below the
    // diagonal. Pixel (6, 6) lies at +0.625 and keeps the background.
    EXPECT_EQ(at(1, 1)[0], 255);
    // Half of 255 is 127.5, which may be stored as 127 or 128.
    EXPECT_NEAR(at(1, 1)[1], 128, 1);
    EXPECT_EQ(at(1, 1)[2], 0);
    EXPECT_EQ(at(6, 6)[0], 0);
    EXPECT_EQ(at(6, 6)[2], 255);
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));

    glUseProgram(0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteBuffers(1, &vbo);
    glDeleteVertexArrays(1, &vao);
    glDeleteFramebuffers(1, &fbo);
    glDeleteTextures(1, &texture);
    glDeleteShader(v);
    glDeleteShader(f);
    glDeleteProgram(program);
}

TEST_F(GLTest, InjectedErrorsComeFirstThenClear) {
    fmx::InjectGLError(GL_INVALID_ENUM);
    fmx::InjectGLError(GL_OUT_OF_MEMORY);
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_INVALID_ENUM));
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_OUT_OF_MEMORY));
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
    fmx::InjectGLError(GL_INVALID_VALUE);
    // The pending error is dropped without being read, so the next read finds none.
    fmx::ClearGLErrors();
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
