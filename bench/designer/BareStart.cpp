// What any program built like the designer pays before its first picture, with nothing of the designer in
// it: the same window (GLFW with an EGL context, 1024 x 768), the same offscreen rendering context on its
// own surfaceless display, one small frame drawn there, read back and shown in the window. The designer's
// bench starts it as it starts the designer and prints its figure beside the designer's, so what the
// designer adds to the driver's own start can be told apart from it.
#include <epoxy/egl.h>
#include <epoxy/gl.h>
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdio>
#include <vector>

namespace {

constexpr int kWidth = 1024, kHeight = 768;

int Fail(const char *what) {
    std::fprintf(stderr, "bare start: %s\n", what);
    return 1;
}

// A chequer of four colours in cells of 16 pixels: any square of 24 pixels, the place the bench watches
// included, meets all four.
void DrawChequer() {
    const float colours[4][3] = {
        {0.9f, 0.1f, 0.1f}, {0.1f, 0.8f, 0.2f}, {0.2f, 0.3f, 0.9f}, {0.9f, 0.9f, 0.2f}};
    constexpr int kColumns = kWidth / 16, kRows = kHeight / 16;
    glDisable(GL_DEPTH_TEST);
    glBegin(GL_QUADS);
    for (int i = 0; i < kColumns; ++i)
        for (int j = 0; j < kRows; ++j) {
            glColor3fv(colours[(i & 1) + 2 * (j & 1)]);
            const float x0 = -1.0f + 2.0f * static_cast<float>(i) / kColumns;
            const float x1 = -1.0f + 2.0f * static_cast<float>(i + 1) / kColumns;
            const float y0 = -1.0f + 2.0f * static_cast<float>(j) / kRows;
            const float y1 = -1.0f + 2.0f * static_cast<float>(j + 1) / kRows;
            glVertex2f(x0, y0);
            glVertex2f(x1, y0);
            glVertex2f(x1, y1);
            glVertex2f(x0, y1);
        }
    glEnd();
}

} // namespace

int main() {
    if (!glfwInit())
        return Fail("no display");
    glfwWindowHint(GLFW_CONTEXT_CREATION_API, GLFW_EGL_CONTEXT_API);
    glfwWindowHint(GLFW_CLIENT_API, GLFW_OPENGL_API);
    GLFWwindow *window = glfwCreateWindow(kWidth, kHeight, "bare start", nullptr, nullptr);
    if (!window)
        return Fail("no window");

    // The rendering context, as the framework makes it: a pbuffer on the surfaceless display.
    EGLDisplay display =
        eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, &major, &minor))
        return Fail("no surfaceless display");
    const EGLint configAttributes[] = {
        EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_DEPTH_SIZE, 24, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint count = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &count) || count < 1)
        return Fail("no config");
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
    eglBindAPI(EGL_OPENGL_API);
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (surface == EGL_NO_SURFACE || context == EGL_NO_CONTEXT ||
        !eglMakeCurrent(display, surface, surface, context))
        return Fail("no rendering context");

    // One frame offscreen, read back.
    GLuint target = 0, framebuffer = 0;
    glGenTextures(1, &target);
    glBindTexture(GL_TEXTURE_2D, target);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glGenFramebuffers(1, &framebuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0);
    glViewport(0, 0, kWidth, kHeight);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    DrawChequer();
    std::vector<unsigned char> pixels(static_cast<size_t>(kWidth) * kHeight * 4);
    glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    // Shown in the window.
    glfwMakeContextCurrent(window);
    GLuint shown = 0, readFramebuffer = 0;
    glGenTextures(1, &shown);
    glBindTexture(GL_TEXTURE_2D, shown);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kWidth, kHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glGenFramebuffers(1, &readFramebuffer);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, readFramebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, shown, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    int width = 0, height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    glBlitFramebuffer(0, 0, kWidth, kHeight, 0, 0, width, height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    glfwSwapBuffers(window);

    // Shown until the bench ends it.
    while (!glfwWindowShouldClose(window))
        glfwWaitEvents();
    glfwTerminate();
    return 0;
}
