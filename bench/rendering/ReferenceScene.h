// The leanest drawing of the designer's default scene on this rasteriser: plain EGL and GL, one colour
// target, every vertex stream holding only what its shader reads, the cube before the sky box so the depth
// test spares the sky's hidden pixels, and the pixels read back every frame. It uses no framework code: it
// draws on a GL context of its own, made current only while it draws, in the process of the viewport it
// is measured against, so both run on the same rasteriser threads and are timed by the same clock.
#pragma once

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <cstdint>
#include <vector>

namespace velmora::bench {

class TReferenceScene {
public:
    enum TKind { Default, Quad, Empty };

    // A scene of the kind at the size, seen through the view-projection matrix (16 floats, row by row,
    // row vectors). Its context is made on the calling thread's current EGL display; the caller's current
    // context is current again on return.
    TReferenceScene(TKind kind, int width, int height, const float viewProjection[16]);
    ~TReferenceScene();
    TReferenceScene(const TReferenceScene &) = delete;
    TReferenceScene &operator=(const TReferenceScene &) = delete;

    // Draws the frames on its own context, each ending with the pixels in memory, with one frame before
    // them that is not timed; returns the CPU seconds of the whole process the timed frames took (the
    // rasteriser's threads included). The caller's current context is current again on return.
    double DrawFrames(int frames);
    // The last frame's pixels as a bitmap holds them: rows top first, BGRA bytes.
    const std::vector<uint8_t> &Pixels() const { return FPixels; }

private:
    struct TMesh {
        GLuint Vao = 0, Vbo = 0, Ibo = 0;
        GLsizei Count = 0;
    };
    class TCurrent;

    void Frame();
    static TMesh Upload(const std::vector<float> &positions, const std::vector<GLuint> &indices);
    static TMesh Box(float w, float h, float d, int n);
    static TMesh Sphere();

    EGLDisplay FDisplay = EGL_NO_DISPLAY;
    EGLSurface FSurface = EGL_NO_SURFACE;
    EGLContext FContext = EGL_NO_CONTEXT;
    int FWidth, FHeight;
    bool FEmpty;
    float FViewProjection[16], FSkyMatrix[16];
    TMesh FCube, FSkyBox, FMarker;
    GLuint FCubeProgram = 0, FColourProgram = 0, FSkyProgram = 0;
    GLint FCubeMVP = -1, FColourMVP = -1, FColourValue = -1, FSkyMVP = -1;
    bool FPackInvert = false;
    std::vector<uint8_t> FPixels, FRows;
};

} // namespace velmora::bench
