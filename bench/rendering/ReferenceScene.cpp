/*
 * Draws a small fixed scene with plain GL calls in an EGL context of its own and measures the
 * processor time its frames take. The constructor needs a current EGL display; it creates the
 * context, an off-screen target, meshes and shader programs, and draws a few frames to warm up.
 * DrawFrames makes that context current, repeats Frame and returns the time spent. Frame leans on
 * state the constructor sets once and leaves bound, such as the frame buffer, viewport, depth test
 * and sky texture, so a change there affects every frame. Each frame ends with the picture in
 * FPixels, top row first.
 */
#include "ReferenceScene.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

namespace velmora::bench {
namespace {

// eglGetError reports the latest EGL call on this thread and resets the code, so this has to be
// called before any other EGL call follows the failing one.
[[noreturn]] void Fail(const char *what) {
    char text[128];
    std::snprintf(text, sizeof text, "reference scene: %s (EGL error 0x%x)", what, eglGetError());
    throw std::runtime_error(text);
}

double ProcessCpuSeconds() {
    timespec t{};
    // This clock adds up the time of all threads of the process, so work a driver does on its own
    // threads counts, while time spent waiting does not.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Row-vector matrices (v * M), stored row by row; GL reads them as the transposed column-major matrix,
// which is what `M * v` in the shaders needs.
struct TMat {
    // Row r, column c is m[r * 4 + c]; a translation sits in elements 12 to 14.
    float m[16];
};

// With row vectors the product applies a first and b second. The result has to start at zero,
// because the loops add into it.
TMat Multiply(const TMat &a, const TMat &b) {
    TMat r{};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            for (int k = 0; k < 4; ++k)
                r.m[i * 4 + j] += a.m[i * 4 + k] * b.m[k * 4 + j];
    return r;
}

TMat Scale(float x, float y, float z) {
    return TMat{{x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1}};
}

// A camera 10 units in front of the origin with a 45 degree view, for runs without a given matrix.
TMat DefaultViewProjection(float aspect) {
    // f is about 2.414. With these planes the projected depth is 0 at distance 1 and 1 at distance
    // 1000.
    const float f = 1.0f / std::tan(22.5f * 3.14159265f / 180.0f), zn = 1.0f, zf = 1000.0f;
    TMat view{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -10, 1}};
    TMat proj{{f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0}};
    return Multiply(view, proj);
}

float Determinant(const TMat &a) {
    // Laplace expansion along the first row over 3x3 minors.
    auto minor = [&](int skip) {
        // Collects the three columns left after dropping one: skip = 1 gives c = {0, 2, 3}. Their
        // ascending order is what makes the alternating signs of the final sum right.
        int c[3], n = 0;
        for (int j = 0; j < 4; ++j)
            if (j != skip)
                c[n++] = j;
        const float *r1 = a.m + 4, *r2 = a.m + 8, *r3 = a.m + 12;
        return r1[c[0]] * (r2[c[1]] * r3[c[2]] - r2[c[2]] * r3[c[1]]) -
               r1[c[1]] * (r2[c[0]] * r3[c[2]] - r2[c[2]] * r3[c[0]]) +
               r1[c[2]] * (r2[c[0]] * r3[c[1]] - r2[c[1]] * r3[c[0]]);
    };
    return a.m[0] * minor(0) - a.m[1] * minor(1) + a.m[2] * minor(2) - a.m[3] * minor(3);
}

GLuint Compile(GLenum kind, const char *text) {
    const GLuint s = glCreateShader(kind);
    glShaderSource(s, 1, &text, nullptr);
    glCompileShader(s);
    GLint ok = 0;
    glGetShaderiv(s, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        char log[2048];
        glGetShaderInfoLog(s, sizeof log, nullptr, log);
        // Carries the driver's own message, cut to the buffer's size.
        throw std::runtime_error(std::string("reference scene: shader: ") + log);
    }
    return s;
}

GLuint Program(const char *vs, const char *fs) {
    const GLuint p = glCreateProgram();
    glAttachShader(p, Compile(GL_VERTEX_SHADER, vs));
    glAttachShader(p, Compile(GL_FRAGMENT_SHADER, fs));
    // A binding only takes effect at the next link, so it precedes glLinkProgram. Location 0 is
    // the attribute Upload feeds.
    glBindAttribLocation(p, 0, "a_Position");
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        throw std::runtime_error("reference scene: link failed");
    }
    return p;
}

const char *const kCubeVS = "#version 330\n"
                            "uniform mat4 u_MVP;\n"
                            "layout(location = 0) in vec3 a_Position;\n"
                            "out vec4 v_Clip;\n"
                            "void main() { v_Clip = u_MVP * vec4(a_Position, 1.0); gl_Position = v_Clip; }\n";
// Shows the clip-space position as a colour. The 8-bit target clamps it, so (1.5, -0.3, 0.5) is
// stored as about (1, 0, 0.5).
const char *const kCubeFS = "#version 330\n"
                            "in vec4 v_Clip;\n"
                            "out vec4 o_Colour;\n"
                            "void main() { o_Colour = vec4(v_Clip.xyz, 1.0); }\n";
const char *const kColourVS = "#version 330\n"
                              "uniform mat4 u_MVP;\n"
                              "layout(location = 0) in vec3 a_Position;\n"
                              "void main() { gl_Position = u_MVP * vec4(a_Position, 1.0); }\n";
const char *const kColourFS = "#version 330\n"
                              "uniform vec4 u_Colour;\n"
                              "out vec4 o_Colour;\n"
                              "void main() { o_Colour = u_Colour; }\n";
// The untransformed position serves as the direction into the cube map. Its length does not matter
// for the lookup, so it is not normalised.
const char *const kSkyVS =
    "#version 330\n"
    "uniform mat4 u_MVP;\n"
    "layout(location = 0) in vec3 a_Position;\n"
    "out vec3 v_Dir;\n"
    "void main() { v_Dir = a_Position; gl_Position = u_MVP * vec4(a_Position, 1.0); }\n";
const char *const kSkyFS = "#version 330\n"
                           "uniform samplerCube u_Sky;\n"
                           "in vec3 v_Dir;\n"
                           "out vec4 o_Colour;\n"
                           "void main() { o_Colour = texture(u_Sky, v_Dir); }\n";

} // namespace


// Makes a context current for its lifetime and the one current before it current again after.
class TReferenceScene::TCurrent {
public:
    // The initialisers read the caller's display, surfaces and context before the body replaces
    // them. If the switch fails, the constructor throws, the destructor does not run and the
    // caller's context is still current.
    TCurrent(EGLDisplay display, EGLSurface surface, EGLContext context)
        : FDisplay(eglGetCurrentDisplay()), FDraw(eglGetCurrentSurface(EGL_DRAW)),
          FRead(eglGetCurrentSurface(EGL_READ)), FContext(eglGetCurrentContext()) {
        if (!eglMakeCurrent(display, surface, surface, context))
            Fail("cannot make the context current");
    }
    ~TCurrent() {
        if (FDisplay != EGL_NO_DISPLAY)
            eglMakeCurrent(FDisplay, FDraw, FRead, FContext);
    }
    TCurrent(const TCurrent &) = delete;
    TCurrent &operator=(const TCurrent &) = delete;

private:
    EGLDisplay FDisplay;
    EGLSurface FDraw, FRead;
    EGLContext FContext;
};

// viewProjection must point to 16 floats, row by row for row vectors. FPixels gets four bytes per
// pixel and keeps that size.
TReferenceScene::TReferenceScene(TKind kind, int width, int height, const float viewProjection[16])
    : FWidth(width), FHeight(height), FEmpty(kind == Empty),
      FPixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    FDisplay = eglGetCurrentDisplay();
    if (FDisplay == EGL_NO_DISPLAY)
        Fail("no current EGL display");
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(FDisplay, configAttributes, &config, 1, &configs) || configs < 1)
        Fail("no EGL config");
    // One pixel is enough: the surface is only there to make the context current, while the
    // drawing goes to the frame buffer object below.
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    FSurface = eglCreatePbufferSurface(FDisplay, config, surfaceAttributes);
    // eglCreateContext makes a context for the API bound at that moment. The caller's binding is
    // remembered and put back before the result is checked, so it is restored even when Fail
    // throws.
    const EGLenum api = eglQueryAPI();
    eglBindAPI(EGL_OPENGL_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    FContext = eglCreateContext(FDisplay, config, EGL_NO_CONTEXT, contextAttributes);
    eglBindAPI(api);
    if (FSurface == EGL_NO_SURFACE || FContext == EGL_NO_CONTEXT)
        Fail("no GL context");
    std::copy(viewProjection, viewProjection + 16, FViewProjection);
    const TMat viewProj = [&] {
        TMat m;
        std::copy(viewProjection, viewProjection + 16, m.m);
        return m;
    }();
    // The scale acts before the camera, so the unit sky box spans -50 to 50 around the origin. The
    // negative Y turns the picture upside down: the shader takes its direction from the unscaled
    // position, so a corner at height 50 samples with y = -0.5.
    const TMat sky = Multiply(Scale(100, -100, 100), viewProj);
    std::copy(sky.m, sky.m + 16, FSkyMatrix);

    // From here on the GL calls go to the new context. The caller's returns when the constructor
    // ends, by an exception as well.
    TCurrent current(FDisplay, FSurface, FContext);
    // Can only be asked with a context current, hence after the line above.
    FPackInvert = epoxy_has_gl_extension("GL_MESA_pack_invert");
    // One colour target and a depth buffer, read back as the viewport's bitmap is.
    GLuint colour = 0, depth = 0, fbo = 0;
    glGenTextures(1, &colour);
    glBindTexture(GL_TEXTURE_2D, colour);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glGenRenderbuffers(1, &depth);
    glBindRenderbuffer(GL_RENDERBUFFER, depth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, width, height);
    glGenFramebuffers(1, &fbo);
    // Stays bound from here on; Frame draws into it and reads from it without binding it again.
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        Fail("incomplete frame buffer");

    // The sky box's six faces, 256 x 256, each one colour as the viewport benchmark makes them; one level,
    // filtered linearly, as the sky box's cube map is.
    GLuint skyTexture = 0;
    glGenTextures(1, &skyTexture);
    glBindTexture(GL_TEXTURE_CUBE_MAP, skyTexture);
    const uint32_t faces[6] = {0xFF4060A0, 0xFF6080C0, 0xFF80A0E0, 0xFF203040, 0xFF5070B0, 0xFF7090D0};
    for (int i = 0; i < 6; ++i) {
        // On a little-endian machine 0xFF4060A0 lies in memory as A0 60 40 FF, which GL_BGRA reads
        // as red 40, green 60, blue A0, alpha FF.
        std::vector<uint32_t> texels(256 * 256, faces[i]);
        glTexImage2D(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i), 0, GL_RGBA8, 256, 256, 0,
                     GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    }
    // The default minifying filter expects mipmaps, and with a single level the texture would
    // count as incomplete.
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    // At 128 quads per edge the box has 6 * 129 * 129 = 99,846 vertices and 196,608 triangles; the
    // Quad kind has 24 and 12. The meshes are built for the Empty kind too, but not drawn.
    FCube = Box(4, 4, 4, kind == Quad ? 1 : 128);
    FSkyBox = Box(1, 1, 1, 1);
    FMarker = Sphere();
    FCubeProgram = Program(kCubeVS, kCubeFS);
    FColourProgram = Program(kColourVS, kColourFS);
    FSkyProgram = Program(kSkyVS, kSkyFS);
    FCubeMVP = glGetUniformLocation(FCubeProgram, "u_MVP");
    FColourMVP = glGetUniformLocation(FColourProgram, "u_MVP");
    FColourValue = glGetUniformLocation(FColourProgram, "u_Colour");
    FSkyMVP = glGetUniformLocation(FSkyProgram, "u_MVP");
    glUseProgram(FSkyProgram);
    // Sets a uniform of the program in use, hence the glUseProgram before it. Unit 0 is the
    // default active unit, where the cube map was bound above and remains.
    glUniform1i(glGetUniformLocation(FSkyProgram, "u_Sky"), 0);

    // A given camera may mirror the picture; the cube's outside faces stay the ones drawn.
    const float reference = Determinant(DefaultViewProjection(1.0f));
    // The default camera's determinant is negative, about -5.8. A given matrix with a negative one
    // keeps counter-clockwise as the front; one that mirrors, say by negating Y, has a positive
    // determinant and gets GL_CW.
    glFrontFace((Determinant(viewProj) < 0) == (reference < 0) ? GL_CCW : GL_CW);
    glViewport(0, 0, width, height);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glClearColor(0, 0, 0, 1); // the viewport's picture is opaque where nothing is drawn
    // Rows are width * 4 bytes, always a multiple of 4, so no padding is added and FPixels fits
    // exactly.
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    for (int i = 0; i < 3; ++i) // shaders specialise and buffers settle
        Frame();
}

TReferenceScene::~TReferenceScene() {
    // Its GL objects go with its context, which shares with none.
    if (FContext != EGL_NO_CONTEXT)
        eglDestroyContext(FDisplay, FContext);
    if (FSurface != EGL_NO_SURFACE)
        eglDestroySurface(FDisplay, FSurface);
}

// Expects the scene's context to be current, which the constructor and DrawFrames see to. The
// Empty kind still clears and reads back, so its time is the cost of a frame without any drawing.
void TReferenceScene::Frame() {
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    if (!FEmpty) {
        glEnable(GL_CULL_FACE);
        glUseProgram(FCubeProgram);
        glUniformMatrix4fv(FCubeMVP, 1, GL_FALSE, FViewProjection);
        glBindVertexArray(FCube.Vao);
        glDrawElements(GL_TRIANGLES, FCube.Count, GL_UNSIGNED_INT, nullptr);
        glUseProgram(FColourProgram);
        glUniformMatrix4fv(FColourMVP, 1, GL_FALSE, FViewProjection);
        glUniform4f(FColourValue, 0, 1, 1, 1);
        glBindVertexArray(FMarker.Vao);
        glDrawElements(GL_TRIANGLES, FMarker.Count, GL_UNSIGNED_INT, nullptr);
        // The sky box is seen from inside and mirrored by its matrix, so culling by winding would
        // not suit it. The next frame turns culling on again for the cube.
        glDisable(GL_CULL_FACE);
        glUseProgram(FSkyProgram);
        glUniformMatrix4fv(FSkyMVP, 1, GL_FALSE, FSkyMatrix);
        glBindVertexArray(FSkyBox.Vao);
        // Drawn last, so the depth test rejects the sky wherever something nearer already covers
        // it.
        glDrawElements(GL_TRIANGLES, FSkyBox.Count, GL_UNSIGNED_INT, nullptr);
    }
    // The picture is handed on as a bitmap is, rows top first, by the cheapest means the GL offers: a
    // reference that kept the GL's bottom-first rows would skip work every consumer of the picture needs.
    if (FPackInvert) {
        glPixelStorei(GL_PACK_INVERT_MESA, GL_TRUE);
        // Reading into client memory returns only once the pixels have arrived, so each frame's
        // drawing is finished before the next begins.
        glReadPixels(0, 0, FWidth, FHeight, GL_BGRA, GL_UNSIGNED_BYTE, FPixels.data());
        glPixelStorei(GL_PACK_INVERT_MESA, GL_FALSE);
    } else {
        // Allocates on the first frame only, which the constructor draws; later calls find the
        // size unchanged.
        FRows.resize(FPixels.size());
        glReadPixels(0, 0, FWidth, FHeight, GL_BGRA, GL_UNSIGNED_BYTE, FRows.data());
        const size_t row = static_cast<size_t>(FWidth) * 4;
        // The GL's row 0 is the bottom one. With a height of 3, rows 0, 1 and 2 go to 2, 1 and 0.
        for (int y = 0; y < FHeight; ++y)
            std::memcpy(FPixels.data() + static_cast<size_t>(FHeight - 1 - y) * row,
                        FRows.data() + static_cast<size_t>(y) * row, row);
    }
}

// Returns the processor seconds of all the frames together, not per frame. The first Frame call is
// left out of the measurement, so frames + 1 are drawn.
double TReferenceScene::DrawFrames(int frames) {
    TCurrent current(FDisplay, FSurface, FContext);
    Frame();
    const double start = ProcessCpuSeconds();
    for (int i = 0; i < frames; ++i)
        Frame();
    return ProcessCpuSeconds() - start;
}

TReferenceScene::TMesh TReferenceScene::Upload(const std::vector<float> &positions, const std::vector<GLuint> &indices) {
    TMesh mesh;
    glGenVertexArrays(1, &mesh.Vao);
    // Bound before the buffers, because the vertex array records the index buffer binding and the
    // attribute set-up made while it is bound. Frame then only needs the Vao.
    glBindVertexArray(mesh.Vao);
    glGenBuffers(1, &mesh.Vbo);
    glBindBuffer(GL_ARRAY_BUFFER, mesh.Vbo);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(positions.size() * sizeof(float)), positions.data(),
                 GL_STATIC_DRAW);
    glGenBuffers(1, &mesh.Ibo);
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, mesh.Ibo);
    glBufferData(GL_ELEMENT_ARRAY_BUFFER, static_cast<GLsizeiptr>(indices.size() * sizeof(GLuint)),
                 indices.data(), GL_STATIC_DRAW);
    glEnableVertexAttribArray(0);
    // Three packed floats, 12 bytes, per vertex, read from the array buffer bound at this moment.
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glBindVertexArray(0);
    // The number of indices, as glDrawElements expects, not of triangles.
    mesh.Count = static_cast<GLsizei>(indices.size());
    return mesh;
}

// A box of the given size around the origin, each face a grid of n x n quads sharing its vertices,
// triangles wound counter-clockwise seen from outside.
TReferenceScene::TMesh TReferenceScene::Box(float w, float h, float d, int n) {
    std::vector<float> p;
    std::vector<GLuint> idx;
    struct TFace {
        // A corner and the two edges leading from it. u cross v points out of the box on every
        // face, which gives the outward winding; swapping the two would turn a face inside out.
        float o[3], u[3], v[3];
    };
    const float x = w / 2, y = h / 2, z = d / 2;
    const TFace faces[6] = {
        {{-x, -y, z}, {w, 0, 0}, {0, h, 0}}, {{x, -y, -z}, {-w, 0, 0}, {0, h, 0}},
        {{x, -y, z}, {0, 0, -d}, {0, h, 0}}, {{-x, -y, -z}, {0, 0, d}, {0, h, 0}},
        {{-x, y, z}, {w, 0, 0}, {0, 0, -d}}, {{-x, -y, -z}, {w, 0, 0}, {0, 0, d}},
    };
    for (const TFace &f : faces) {
        // Number of the face's first vertex. Faces do not share vertices, so points along the
        // box's edges occur once per adjoining face.
        const auto base = static_cast<GLuint>(p.size() / 3);
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                for (int c = 0; c < 3; ++c)
                    p.push_back(f.o[c] + f.u[c] * static_cast<float>(i) / static_cast<float>(n) +
                                f.v[c] * static_cast<float>(j) / static_cast<float>(n));
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                // A row holds n + 1 vertices. With n = 128, the quad at i = 0, j = 1 has a = base
                // + 129, b = base + 130, c = base + 258 and e = base + 259.
                const GLuint a = base + static_cast<GLuint>(j * (n + 1) + i), b = a + 1,
                             c = a + static_cast<GLuint>(n + 1), e = c + 1;
                idx.insert(idx.end(), {a, b, e, a, e, c});
            }
    }
    return Upload(p, idx);
}

// The light's marker: a sphere of 16 segments around and 12 rings, unit diameter.
TReferenceScene::TMesh TReferenceScene::Sphere() {
    const int axes = 16, rows = 12;
    std::vector<float> p;
    std::vector<GLuint> idx;
    for (int r = 0; r <= rows; ++r) {
        // Runs from the top, Y = 0.5, through the equator at r = 6 to the bottom, Y = -0.5.
        const float phi = 3.14159265f * static_cast<float>(r) / rows;
        // Goes one past the last segment: the seam's column is stored twice, so i + 1 below stays
        // within the ring. That makes 17 vertices a ring and 13 * 17 = 221 in all.
        for (int a = 0; a <= axes; ++a) {
            const float theta = 2 * 3.14159265f * static_cast<float>(a) / axes;
            p.insert(p.end(), {0.5f * std::sin(phi) * std::cos(theta), 0.5f * std::cos(phi),
                               0.5f * std::sin(phi) * std::sin(theta)});
        }
    }
    for (int r = 0; r < rows; ++r)
        for (int a = 0; a < axes; ++a) {
            // j lies one ring below i. For r = 0, a = 0 that is i = 0 and j = 17, giving triangles
            // 0, 17, 1 and 1, 17, 18. Next to a pole one triangle of each pair has practically no
            // area, since the pole's ring falls together in one point.
            const auto i = static_cast<GLuint>(r * (axes + 1) + a), j = i + axes + 1;
            idx.insert(idx.end(), {i, j, i + 1, i + 1, j, j + 1});
        }
    return Upload(p, idx);
}

} // namespace velmora::bench
