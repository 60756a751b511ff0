// The leanest program that draws the designer's default scene on this rasteriser: plain EGL and GL, one
// colour target, every vertex stream holding only what its shader reads, the cube before the sky box so
// the depth test spares the sky's hidden pixels, and the pixels read back every frame. The viewport
// benchmark runs it beside the viewport and prints the ratio of the two frame times.
//
// usage: viewport_reference SCENE WIDTH HEIGHT SECONDS [16 floats: view-projection matrix]
//   SCENE: default (128-subdivided cube, sky box, light marker), quad (one quad per cube face), empty
// Prints "ms_per_frame N" (wall time), "cpu_ms_per_frame N" (the CPU time of the whole process, the
// rasteriser's threads included) and "checksum N" (a sum over the read-back pixels).
#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

struct TMesh {
    GLuint Vao = 0, Vbo = 0, Ibo = 0;
    GLsizei Count = 0;
};

// Row-vector matrices (v * M), stored row by row; GL reads them as the transposed column-major matrix,
// which is what `M * v` in the shaders needs.
struct TMat {
    float m[16];
};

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
    const float f = 1.0f / std::tan(22.5f * 3.14159265f / 180.0f), zn = 1.0f, zf = 1000.0f;
    TMat view{{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, -10, 1}};
    TMat proj{{f / aspect, 0, 0, 0, 0, f, 0, 0, 0, 0, zf / (zn - zf), -1, 0, 0, zn * zf / (zn - zf), 0}};
    return Multiply(view, proj);
}

float Determinant(const TMat &a) {
    // Laplace expansion along the first row over 3x3 minors.
    auto minor = [&](int skip) {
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
        std::fprintf(stderr, "viewport_reference: shader: %s\n", log);
        std::exit(1);
    }
    return s;
}

GLuint Program(const char *vs, const char *fs) {
    const GLuint p = glCreateProgram();
    glAttachShader(p, Compile(GL_VERTEX_SHADER, vs));
    glAttachShader(p, Compile(GL_FRAGMENT_SHADER, fs));
    glBindAttribLocation(p, 0, "a_Position");
    glLinkProgram(p);
    GLint ok = 0;
    glGetProgramiv(p, GL_LINK_STATUS, &ok);
    if (!ok) {
        std::fprintf(stderr, "viewport_reference: link failed\n");
        std::exit(1);
    }
    return p;
}

TMesh Upload(const std::vector<float> &positions, const std::vector<GLuint> &indices) {
    TMesh mesh;
    glGenVertexArrays(1, &mesh.Vao);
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
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, 12, nullptr);
    glBindVertexArray(0);
    mesh.Count = static_cast<GLsizei>(indices.size());
    return mesh;
}

// A box of the given size around the origin, each face a grid of n x n quads sharing its vertices,
// triangles wound counter-clockwise seen from outside.
TMesh Box(float w, float h, float d, int n) {
    std::vector<float> p;
    std::vector<GLuint> idx;
    struct TFace {
        float o[3], u[3], v[3];
    };
    const float x = w / 2, y = h / 2, z = d / 2;
    const TFace faces[6] = {
        {{-x, -y, z}, {w, 0, 0}, {0, h, 0}}, {{x, -y, -z}, {-w, 0, 0}, {0, h, 0}},
        {{x, -y, z}, {0, 0, -d}, {0, h, 0}}, {{-x, -y, -z}, {0, 0, d}, {0, h, 0}},
        {{-x, y, z}, {w, 0, 0}, {0, 0, -d}}, {{-x, -y, -z}, {w, 0, 0}, {0, 0, d}},
    };
    for (const TFace &f : faces) {
        const auto base = static_cast<GLuint>(p.size() / 3);
        for (int j = 0; j <= n; ++j)
            for (int i = 0; i <= n; ++i)
                for (int c = 0; c < 3; ++c)
                    p.push_back(f.o[c] + f.u[c] * static_cast<float>(i) / static_cast<float>(n) +
                                f.v[c] * static_cast<float>(j) / static_cast<float>(n));
        for (int j = 0; j < n; ++j)
            for (int i = 0; i < n; ++i) {
                const GLuint a = base + static_cast<GLuint>(j * (n + 1) + i), b = a + 1,
                             c = a + static_cast<GLuint>(n + 1), e = c + 1;
                idx.insert(idx.end(), {a, b, e, a, e, c});
            }
    }
    return Upload(p, idx);
}

// The light's marker: a sphere of 16 segments around and 12 rings, unit diameter.
TMesh Sphere() {
    const int axes = 16, rows = 12;
    std::vector<float> p;
    std::vector<GLuint> idx;
    for (int r = 0; r <= rows; ++r) {
        const float phi = 3.14159265f * static_cast<float>(r) / rows;
        for (int a = 0; a <= axes; ++a) {
            const float theta = 2 * 3.14159265f * static_cast<float>(a) / axes;
            p.insert(p.end(), {0.5f * std::sin(phi) * std::cos(theta), 0.5f * std::cos(phi),
                               0.5f * std::sin(phi) * std::sin(theta)});
        }
    }
    for (int r = 0; r < rows; ++r)
        for (int a = 0; a < axes; ++a) {
            const auto i = static_cast<GLuint>(r * (axes + 1) + a), j = i + axes + 1;
            idx.insert(idx.end(), {i, j, i + 1, i + 1, j, j + 1});
        }
    return Upload(p, idx);
}

const char *const kCubeVS = "#version 330\n"
                            "uniform mat4 u_MVP;\n"
                            "layout(location = 0) in vec3 a_Position;\n"
                            "out vec4 v_Clip;\n"
                            "void main() { v_Clip = u_MVP * vec4(a_Position, 1.0); gl_Position = v_Clip; }\n";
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

void Fail(const char *what) {
    std::fprintf(stderr, "viewport_reference: %s (EGL error 0x%x)\n", what, eglGetError());
    std::exit(1);
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 5 && argc != 21) {
        std::fprintf(stderr,
                     "usage: viewport_reference default|quad|empty WIDTH HEIGHT SECONDS [16 floats]\n");
        return 2;
    }
    const std::string scene = argv[1];
    const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    TMat viewProj = DefaultViewProjection(static_cast<float>(width) / static_cast<float>(height));
    if (argc == 21)
        for (int i = 0; i < 16; ++i)
            viewProj.m[i] = std::strtof(argv[5 + i], nullptr);

    // Mesa's surfaceless platform: no window system needed.
    EGLDisplay display = EGL_NO_DISPLAY;
    if (epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_MESA_platform_surfaceless"))
        display = eglGetPlatformDisplayEXT(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY)
        display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr))
        Fail("no EGL display");
    const EGLint configAttributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                                       EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (!eglChooseConfig(display, configAttributes, &config, 1, &configs) || configs < 1)
        Fail("no EGL config");
    const EGLint surfaceAttributes[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(display, config, surfaceAttributes);
    eglBindAPI(EGL_OPENGL_API);
    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION,
                                        3,
                                        EGL_CONTEXT_MINOR_VERSION,
                                        3,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                        EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    EGLContext context = eglCreateContext(display, config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT || !eglMakeCurrent(display, surface, surface, context))
        Fail("no GL context");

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
    glBindFramebuffer(GL_FRAMEBUFFER, fbo);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, colour, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, depth);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE)
        Fail("incomplete frame buffer");

    // The sky box's six faces, 256 x 256, each one colour as the viewport benchmark makes them.
    GLuint sky = 0;
    glGenTextures(1, &sky);
    glBindTexture(GL_TEXTURE_CUBE_MAP, sky);
    const uint32_t faces[6] = {0xFF4060A0, 0xFF6080C0, 0xFF80A0E0, 0xFF203040, 0xFF5070B0, 0xFF7090D0};
    for (int i = 0; i < 6; ++i) {
        std::vector<uint32_t> texels(256 * 256, faces[i]);
        glTexImage2D(static_cast<GLenum>(GL_TEXTURE_CUBE_MAP_POSITIVE_X + i), 0, GL_RGBA8, 256, 256, 0,
                     GL_BGRA, GL_UNSIGNED_BYTE, texels.data());
    }
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_CUBE_MAP, GL_TEXTURE_MAG_FILTER, GL_LINEAR);

    const bool empty = scene == "empty";
    const TMesh cube = Box(4, 4, 4, scene == "quad" ? 1 : 128), skyBox = Box(1, 1, 1, 1), marker = Sphere();
    const GLuint cubeProgram = Program(kCubeVS, kCubeFS), colourProgram = Program(kColourVS, kColourFS),
                 skyProgram = Program(kSkyVS, kSkyFS);
    const GLint cubeMVP = glGetUniformLocation(cubeProgram, "u_MVP"),
                colourMVP = glGetUniformLocation(colourProgram, "u_MVP"),
                colourValue = glGetUniformLocation(colourProgram, "u_Colour"),
                skyMVP = glGetUniformLocation(skyProgram, "u_MVP");
    const TMat skyMatrix = Multiply(Scale(100, -100, 100), viewProj);
    glUseProgram(skyProgram);
    glUniform1i(glGetUniformLocation(skyProgram, "u_Sky"), 0);

    // A given camera may mirror the picture; the cube's outside faces stay the ones drawn.
    const float reference = Determinant(DefaultViewProjection(1.0f));
    glFrontFace((Determinant(viewProj) < 0) == (reference < 0) ? GL_CCW : GL_CW);
    glViewport(0, 0, width, height);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LEQUAL);
    glClearColor(0, 0, 0, 1); // the viewport's picture is opaque where nothing is drawn
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);

    auto frame = [&] {
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        if (!empty) {
            glEnable(GL_CULL_FACE);
            glUseProgram(cubeProgram);
            glUniformMatrix4fv(cubeMVP, 1, GL_FALSE, viewProj.m);
            glBindVertexArray(cube.Vao);
            glDrawElements(GL_TRIANGLES, cube.Count, GL_UNSIGNED_INT, nullptr);
            glUseProgram(colourProgram);
            glUniformMatrix4fv(colourMVP, 1, GL_FALSE, viewProj.m);
            glUniform4f(colourValue, 0, 1, 1, 1);
            glBindVertexArray(marker.Vao);
            glDrawElements(GL_TRIANGLES, marker.Count, GL_UNSIGNED_INT, nullptr);
            glDisable(GL_CULL_FACE);
            glUseProgram(skyProgram);
            glUniformMatrix4fv(skyMVP, 1, GL_FALSE, skyMatrix.m);
            glBindVertexArray(skyBox.Vao);
            glDrawElements(GL_TRIANGLES, skyBox.Count, GL_UNSIGNED_INT, nullptr);
        }
        glReadPixels(0, 0, width, height, GL_BGRA, GL_UNSIGNED_BYTE, pixels.data());
    };

    using Clock = std::chrono::steady_clock;
    for (int i = 0; i < 3; ++i) // shaders specialise and buffers settle
        frame();
    const auto cpu = [] {
        timespec t{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
    };
    int frames = 0;
    const double cpuStart = cpu();
    const auto start = Clock::now();
    double elapsed = 0;
    while (frames < 5 || elapsed < seconds) {
        frame();
        ++frames;
        elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    }
    const double cpuSeconds = cpu() - cpuStart;
    uint64_t checksum = 0;
    for (uint8_t b : pixels)
        checksum += b;
    std::printf("ms_per_frame %.4f\ncpu_ms_per_frame %.4f\nchecksum %llu\n", 1000.0 * elapsed / frames,
                1000.0 * cpuSeconds / frames, static_cast<unsigned long long>(checksum));
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroyContext(display, context);
    eglDestroySurface(display, surface);
    eglTerminate(display);
    return 0;
}
