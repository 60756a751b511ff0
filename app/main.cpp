// The designer's entry point. Until the designer's window stands, it opens the GL context and reports it.
#include "platform/fmx/EGLOffscreen.h"

#include <epoxy/gl.h>

#include <cstdio>
#include <exception>

int main() {
    try {
        fmx::TEGLOffscreenContext context;
        context.Open(fmx::TEGLContextRequest{});
        if (!context.MakeCurrent()) {
            std::fprintf(stderr, "cannot make the OpenGL context current\n");
            return 1;
        }
        std::printf("Vendor:   %s\n", reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
        std::printf("Renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
        std::printf("Version:  %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)));
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "The program has failed to start: %s\n", e.what());
        return 1;
    }
}
