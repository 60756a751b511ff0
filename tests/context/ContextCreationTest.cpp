// Context creation on EGL: the pure decisions (pixel-format request, attributes, config pick, unpack
// state), the registration lines, the limits read at creation, the shared-context list and the
// extension list.
#include "TestContext.h"

#include "lib/context/Velmora.Context.Extension.h"
#include "lib/context/Velmora.Context.Module.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/GLErrors.h"

namespace velmora::test {
namespace {

// Checks the steps that lead to a GL context, from settings to a registered class and a list of
// extensions. The plain tests feed settings and made-up configs to free functions and compare the
// results, so they need no context. The fixture tests work on process-wide state instead: the
// context manager's default class, the single shared context and the static limits. There the
// order counts, because the log capture must be open before the first registration, and an
// injected error must be pending before the extension list is built.
TEST(ContextCreation, PixelFormatRequestAndAttributes) {
    TVelmoraContextGraphicsSettings s;
    auto r = BuildPixelFormatRequest(s, static_cast<uint8_t>(TRCOption::opDoubleBuffered), false);
    EXPECT_EQ(r.Flags, PFD_SUPPORT_OPENGL | PFD_DRAW_TO_WINDOW | PFD_DOUBLEBUFFER);
    EXPECT_EQ(r.ColorBits, 24);
    EXPECT_EQ(r.DepthBits, 16);
    EXPECT_EQ(r.LayerType, 0);
    s.Layer = -1;
    r = BuildPixelFormatRequest(
        s, static_cast<uint8_t>(TRCOption::opGDI) | static_cast<uint8_t>(TRCOption::opStereo), true);
    EXPECT_EQ(r.LayerType, 0xFF);
    EXPECT_EQ(r.Flags, PFD_SUPPORT_OPENGL | PFD_DRAW_TO_BITMAP | PFD_SUPPORT_GDI | PFD_STEREO);
    // Only the sign of the layer counts: 0 gave 0, -1 gave 0xFF, which is -1 in an unsigned byte,
    // and 2 gives 1.
    s.Layer = 2;
    EXPECT_EQ(BuildPixelFormatRequest(s, 0, false).LayerType, 1);

    TVelmoraContextGraphicsSettings d;
    EXPECT_EQ(BuildContextAttributes(d),
              (std::vector<EGLint>{EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 3,
                                   EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                   EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE}));
    // The forward-compatible pair takes the place of the profile pair and is not added to it.
    // EGL_NONE must stay last, as EGL reads the list up to it.
    d.ForwardCompatible = true;
    EXPECT_EQ(BuildContextAttributes(d),
              (std::vector<EGLint>{EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 3,
                                   EGL_CONTEXT_OPENGL_FORWARD_COMPATIBLE, EGL_TRUE, EGL_NONE}));
    // Index 4 is the first key after the two version pairs. Passing true selects the KHR flags key
    // there instead of the core EGL attribute.
    EXPECT_EQ(BuildContextAttributes(d, true)[4], EGL_CONTEXT_FLAGS_KHR);
    d.Driver = TVelmoraContextGraphicsDriver::gdOpenGLES;
    // Five entries are two pairs and the terminator, so the forward-compatible pair is dropped for
    // OpenGL ES even though the setting is still on.
    EXPECT_EQ(BuildContextAttributes(d).size(), 5u);
}

TEST(ContextCreation, ConfigPickAndUnpackState) {
    TVelmoraContextGraphicsSettings s;
    std::vector<TEGLConfigInfo> configs = {{nullptr, 10, 10, 10, 24, 8},
                                           {nullptr, 8, 8, 8, 24, 8},
                                           {nullptr, 8, 8, 8, 16, 0},
                                           {nullptr, 5, 6, 5, 16, 0}};
    // The defaults ask for 24 colour and 16 depth bits. Index 2 matches them exactly, so it beats
    // the richer configs listed before it, and index 3 has only 16 colour bits.
    EXPECT_EQ(PickEGLConfig(configs, s), 2);
    s.StencilBits = 8;
    // A stencil of 8 rules out indices 2 and 3. Of the other two, index 1 with 24 colour bits is
    // closer to the request than index 0 with 30.
    EXPECT_EQ(PickEGLConfig(configs, s), 1);
    s.ColorBits = 48;
    // The richest config offers 10 + 10 + 10 = 30 colour bits, short of 48, and -1 reports that
    // nothing fits.
    EXPECT_EQ(PickEGLConfig(configs, s), -1);

    struct TCase {
        int Width, Depth, BytesPerPixel, Pitch, Alignment, RowLength;
    };
    // The row length counts pixels, and 0 tells GL to use the image width. For a width of 10, a
    // pitch of 48 at 4 bytes gives 48 / 4 = 12, while 40 is exactly 10 * 4 and needs no row
    // length. 36 / 3 and 24 / 2 also give 12, but 32 / 3 is not whole, so the row length stays 0.
    for (const TCase &c : {
             TCase{10, 0, 4, 48, 4, 12}, // padded rows of 4-byte pixels
             TCase{10, 0, 4, 40, 1, 0},  // tight rows
             TCase{10, 2, 4, 48, 1, 0},  // volumes are always tight
             TCase{10, 0, 3, 36, 1, 12}, // padded rows of 3-byte pixels keep their stride
             TCase{10, 0, 2, 24, 1, 12}, // and of 2-byte pixels
             TCase{10, 0, 3, 32, 1, 0},  // a stride no whole pixel count gives
         }) {
        const TUnpackState state = UnpackStateFor(c.Width, c.Depth, c.BytesPerPixel, c.Pitch);
        EXPECT_EQ(state.Alignment, c.Alignment) << c.BytesPerPixel << " bytes, pitch " << c.Pitch;
        EXPECT_EQ(state.RowLength, c.RowLength) << c.BytesPerPixel << " bytes, pitch " << c.Pitch;
    }
}

TEST_F(ContextTest, RegistrationSharedContextAndLimits) {
    fmx::LogCapture log;
    RegisterContextClasses();
    RegisterContextClasses(); // idempotent
    const auto lines = log.Lines();
    // Four lines after two calls mean that the second call logged nothing.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Registering Velmora3D TContextOpenGLWindows context ...");
    EXPECT_EQ(lines[1], "Velmora3D TContextOpenGLWindows context registered");
    EXPECT_EQ(fmx::TContextManager::DefaultContextClass(), &TContextOpenGLWindowsClass::Instance());

    // The shared context exists once; a second creation returns at once.
    TCustomContextWindows *shared = TCustomContextWindows::SharedContext();
    ASSERT_NE(shared, nullptr);
    TCustomContextWindows::CreateSharedContext();
    EXPECT_EQ(TCustomContextWindows::SharedContext(), shared);
    // SharedContext returns the wrapping object, GetSharedContext the context held inside it.
    EXPECT_EQ(TCustomContextWindows::GetSharedContext(), shared->Context());
    EXPECT_TRUE(TContextOpenGLWindowsClass::Instance().IsContextAvailable());
    EXPECT_EQ(TCustomContextOpenGL::MaxDrawBuffersLimit(), 8);
    EXPECT_EQ(TCustomContextOpenGL::MaxVaryingComponents(), 128);
    // A vector holds four components, so 128 components make 32 vectors.
    EXPECT_EQ(TCustomContextOpenGL::MaxVaryingVectors(), 32);
    EXPECT_TRUE(TContextOpenGLWindowsClass::Instance().TextureCompressionAllowed());

    TTestContext context;
    EXPECT_EQ(context.Style(), static_cast<uint8_t>(fmx::TContextStyle::RenderTargetFlipped));
    EXPECT_EQ(context.MaxLightCount(), 8);
    try {
        // The base class can be constructed, but its Valid only raises this error, so a usable
        // subclass has to override it.
        TCustomContextWindows bare;
        bare.Valid();
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "Missing method: TCustomContextWindows.Valid()");
    }
}

TEST_F(ContextTest, ExtensionList) {
    sys::TStringList names;
    SplitExtensionText("GL_A GL_B ", names);
    // The trailing space adds no empty third name.
    EXPECT_EQ(names.Count(), 2);
    names.Clear();
    SplitExtensionText(" GL_A  GL_B", names);
    EXPECT_EQ(names.Count(), 4); // a leading and a doubled separator give empty names

    const TExtensions &list = TCustomContextOpenGL::GetExtensions();
    // The lookup ignores case: the driver spells this name with an upper-case GL_ARB prefix.
    EXPECT_TRUE(list.GetExtension("gl_arb_texture_compression"));
    EXPECT_FALSE(list.GetExtension("GL_NOT_THERE"));
    // Mesa reports this renderer in lower case, so the stored name has been upper-cased and must
    // be searched that way. The check also ties the test to the software renderer.
    EXPECT_NE(list.Renderer().find("LLVMPIPE"), std::string::npos);

    fmx::InjectGLError(GL_INVALID_ENUM);
    // The constructor meets the pending error and does not throw. It leaves the names and the
    // renderer empty, so each lookup on such a list answers false.
    TExtensions failed;
    EXPECT_EQ(failed.Extensions().Count(), 0);
    EXPECT_FALSE(failed.GetExtension("GL_ARB_texture_compression"));
    EXPECT_TRUE(failed.Renderer().empty());
}

} // namespace
} // namespace velmora::test
