// Frame-buffer objects on real GL: attachments, completeness messages, the bind stack, draw buffers,
// clears and resizes; and an offscreen texture context's default buffers with the frame read back.
#include "TestContext.h"

#include "lib/context/Velmora.Context.Texturing.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/GLErrors.h"
#include "platform/sys/Format.h"

#include <array>
#include <cstring>
#include <tuple>
#include <vector>

namespace velmora::test {
namespace {

// Ownership goes to the caller, while framebuffer objects are handed only the raw pointer from
// get(). Style 0 leaves out the RenderTarget style that some tests below set on a texture of their
// own.
std::unique_ptr<TVelmoraTexture> MakeTexture(int w, int h) {
    auto t = std::make_unique<TVelmoraTexture>();
    t->SetSize(w, h);
    t->SetPixelFormat(fmx::TPixelFormat::BGRA);
    t->SetStyle(0);
    t->Initialize();
    return t;
}

// Fit only for names with one value, since glGetIntegerv writes as many integers as the name has.
// A name GL rejects writes nothing and yields 0.
GLint Int(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

class FrameBufferTest : public GLTest {};

TEST_F(FrameBufferTest, AttachmentsStackAndDrawBuffers) {
    // Later checks expect binding 0 once everything is unbound, so the test starts from that state
    // whatever was bound before it.
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    TTestContext context(8, 8);
    auto colour0 = MakeTexture(8, 8), colour2 = MakeTexture(8, 8), odd = MakeTexture(4, 4);
    TFrameBufferObject fbo(&context, false, fmx::TMultisample::None);
    ASSERT_TRUE(fbo.IsValid());
    fbo.AttachTexture(&context, colour0.get(), TRenderTarget::Color_0);
    fbo.AttachTexture(&context, colour2.get(), TRenderTarget::Color_2);
    fbo.AttachTexture(&context, colour2.get(), TRenderTarget::Color_2); // already there: nothing happens
    EXPECT_EQ(fbo.Textures().Count(), 2);
    EXPECT_EQ(fbo.GetTextureByRenderTarget(TRenderTarget::Color_2), colour2.get());
    EXPECT_EQ(context.GetCurrentlyBoundBuffer(), nullptr) << "attaching leaves the buffer unbound";
    EXPECT_EQ(Int(GL_FRAMEBUFFER_BINDING), 0);

    // Color_8 needs nine colour attachments; llvmpipe has eight.
    try {
        fbo.AttachTexture(&context, odd.get(), TRenderTarget::Color_8);
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "failed to attach texture to FBO - not enough attachments available");
    }

    // Binding pushes; nested buffers restore each other.
    TFrameBufferObject inner(&context, false, fmx::TMultisample::None);
    inner.AttachTexture(&context, odd.get(), TRenderTarget::Color_0);
    fbo.Bind(&context);
    inner.Bind(&context);
    EXPECT_EQ(context.GetCurrentlyBoundBuffer(), &inner);
    EXPECT_EQ(context.GetCurrentTexture(), odd.get());
    inner.Unbind(&context);
    EXPECT_EQ(Int(GL_FRAMEBUFFER_BINDING), static_cast<GLint>(fbo.Handle()));
    // Colour targets are packed into draw buffer slots in order, with no gap for the absent
    // Color_1: attachment 0 goes to slot 0 and attachment 2 to slot 1. Depth takes no slot, so
    // slot 2 is GL_NONE.
    fbo.Prepare(RenderTargetBit(TRenderTarget::Color_0) | RenderTargetBit(TRenderTarget::Depth) |
                RenderTargetBit(TRenderTarget::Color_2));
    EXPECT_EQ(Int(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT0);
    EXPECT_EQ(Int(GL_DRAW_BUFFER1), GL_COLOR_ATTACHMENT2);
    EXPECT_EQ(Int(GL_DRAW_BUFFER2), GL_NONE);

    fbo.Clear(TRenderTarget::Color_2, fmx::TAlphaColorF(0, 1, 0, 1), 1.0f, 0, true);
    // The clear has pointed slot 0 at attachment 2, in place of the mapping Prepare made, so a
    // draw meant for several targets needs Prepare again after it.
    EXPECT_EQ(Int(GL_DRAW_BUFFER0), GL_COLOR_ATTACHMENT2);
    // glReadPixels reads the selected read buffer. That selection belongs to the framebuffer
    // object, so it is put back to attachment 0 below before the buffer is unbound.
    glReadBuffer(GL_COLOR_ATTACHMENT2);
    std::array<uint8_t, 4> p{};
    glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    EXPECT_EQ(p, (std::array<uint8_t, 4>{0, 255, 0, 255}));
    glReadBuffer(GL_COLOR_ATTACHMENT0);
    fbo.Unbind(&context);
    EXPECT_EQ(Int(GL_FRAMEBUFFER_BINDING), 0);
    EXPECT_EQ(context.GetCurrentlyBoundBuffer(), nullptr);
    // One pop too many is the caller's mistake: it finds nothing and breaks nothing.
    EXPECT_EQ(context.PopFBO(), nullptr);
    EXPECT_EQ(context.GetCurrentlyBoundBuffer(), nullptr);

    fbo.DetachTexture(colour2.get());
    // Two textures less colour2 leaves one, which also shows that the refused Color_8 attach put
    // nothing into the list.
    EXPECT_EQ(fbo.Textures().Count(), 1);
    fbo.Reset();
    EXPECT_EQ(fbo.Textures().Count(), 0);
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(FrameBufferTest, CompletenessMessagesRenderBuffersAndResize) {
    TTestContext context(8, 8);
    // Only a depth-stencil buffer and no texture: incomplete, so Prepare and Clear quietly do nothing.
    TFrameBufferObject depthOnly(&context, false, fmx::TMultisample::None);
    depthOnly.Bind(&context);
    // Without a texture Check answers false, whereas the buffers given to expectFailure below list
    // a texture and make it throw.
    EXPECT_FALSE(depthOnly.Check());
    depthOnly.Unbind(&context);
    depthOnly.CreateDepthBuffer(8, 8);
    EXPECT_NE(depthOnly.DepthBuf(), 0u);
    depthOnly.Bind(&context);
    EXPECT_NO_THROW(depthOnly.Prepare(RenderTargetBit(TRenderTarget::Color_0)));
    EXPECT_NO_THROW(depthOnly.Clear(TRenderTarget::Color_0, fmx::TAlphaColorF(), 1.0f, 0, false));
    depthOnly.Unbind(&context);

    // Attachments of different sizes are complete under GL 4.3 (the drawing covers the smallest).
    auto a = MakeTexture(8, 8), b = MakeTexture(4, 4);
    TFrameBufferObject mixed(&context, false, fmx::TMultisample::None);
    mixed.AttachTexture(&context, a.get(), TRenderTarget::Color_0);
    EXPECT_NO_THROW(mixed.AttachDepthBuffer(depthOnly.DepthBuf(), fmx::TPoint(4, 4)));

    // The message names the status, the buffer and what the status means; a status without a text of its
    // own is unexpected.
    auto expectFailure = [&](TFrameBufferObject &fbo, GLenum status, const char *reason) {
        // Check asks GL about the framebuffer that is bound, so the buffer is bound around it.
        // ADD_FAILURE does not leave the lambda, so the unbind below runs whether or not Check
        // throws.
        fbo.Bind(&context);
        try {
            fbo.Check();
            ADD_FAILURE() << "complete, expected status " << status;
        } catch (const sys::Exception &e) {
            EXPECT_EQ(std::string(e.what()), sys::Format("error #%d: failed to use framebuffer-object #%d\r\n%s",
                                                         static_cast<int>(status),
                                                         static_cast<int>(fbo.Handle()), reason));
        }
        fbo.Unbind(&context);
        fmx::ClearGLErrors();
    };
    {
        // Its one image taken away behind its back: the buffer still lists a texture but has no attachment.
        TFrameBufferObject emptied(&context, false, fmx::TMultisample::None);
        auto c = MakeTexture(8, 8);
        emptied.AttachTexture(&context, c.get(), TRenderTarget::Color_0);
        emptied.Bind(&context);
        // Texture 0 detaches the image in GL alone. The object's own list still holds the texture,
        // so Check goes on to ask GL and throws for a missing attachment instead of answering
        // false as for depthOnly.
        glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, 0, 0);
        emptied.Unbind(&context);
        expectFailure(emptied, GL_FRAMEBUFFER_INCOMPLETE_MISSING_ATTACHMENT,
                      "Not all attached images have the same width and height.");
    }
    {
        // A layered image beside a single one.
        TFrameBufferObject layered(&context, false, fmx::TMultisample::None);
        auto c = MakeTexture(8, 8);
        layered.AttachTexture(&context, c.get(), TRenderTarget::Color_0);
        GLuint array = 0;
        glGenTextures(1, &array);
        glBindTexture(GL_TEXTURE_2D_ARRAY, array);
        glTexImage3D(GL_TEXTURE_2D_ARRAY, 0, GL_RGBA8, 8, 8, 2, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D_ARRAY, 0);
        layered.Bind(&context);
        // glFramebufferTexture attaches both layers of the array at once, while attachment 0 is a
        // plain 2D image. GL requires all attachments to be layered if one is, so the status is
        // the layer-target one, which has no text of its own and ends the message in "unexpected
        // error".
        glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, array, 0);
        layered.Unbind(&context);
        expectFailure(layered, GL_FRAMEBUFFER_INCOMPLETE_LAYER_TARGETS, "unexpected error");
        layered.Bind(&context);
        // Deleting a texture detaches it only from the framebuffer bound at that moment, and
        // layered is unbound by then, so the array is taken off here first.
        glFramebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT1, 0, 0);
        layered.Unbind(&context);
        glDeleteTextures(1, &array);
    }
    TFrameBufferObject broken(&context, false, fmx::TMultisample::None);
    TVelmoraTexture depthTexture;
    depthTexture.SetSize(8, 8);
    depthTexture.SetPixelFormat(fmx::TPixelFormat::BGRA);
    // Set after SetPixelFormat and before Initialize, so that the image is created as 24-bit depth
    // and not as BGRA colour.
    depthTexture.Components = TPixelFormatEx::Depth24;
    depthTexture.Format = TPixelFormatEx::Depth;
    depthTexture.DataType = TVelmoraTextureDataType::dtUnsignedInt;
    depthTexture.SetStyle(0);
    depthTexture.Initialize();
    try {
        // AttachTexture checks completeness itself, so the exception comes from the attach and
        // needs no Check call.
        broken.AttachTexture(&context, &depthTexture, TRenderTarget::Color_0);
        FAIL() << "a depth image is not colour-renderable";
    } catch (const sys::Exception &e) {
        const std::string text = e.what();
        // rfind with position 0 tries only the start of the text, so the result is 0 when the text
        // begins with this prefix and npos otherwise.
        EXPECT_EQ(text.rfind(sys::Format("error #%d: failed to use framebuffer-object #%d\r\n",
                                         static_cast<int>(GL_FRAMEBUFFER_INCOMPLETE_ATTACHMENT),
                                         static_cast<int>(broken.Handle())),
                             0),
                  0u)
            << text;
        EXPECT_NE(text.find("Not all framebuffer attachment points are framebuffer attachment complete."),
                  std::string::npos);
    }
    EXPECT_EQ(context.GetCurrentlyBoundBuffer(), nullptr) << "a failed attach unbinds again";
    fmx::ClearGLErrors();

    // A texture-only buffer that is resized gets its own colour and depth-stencil render buffers.
    TFrameBufferObject resized(&context, false, fmx::TMultisample::None);
    resized.AttachTexture(&context, b.get(), TRenderTarget::Color_0);
    resized.Resize(6, 6);
    EXPECT_NE(resized.RenderBuf(), 0u);
    EXPECT_NE(resized.DepthBuf(), 0u);
    EXPECT_EQ(resized.Size().X, 6);
    resized.Resize(5, 5);
    resized.Bind(&context);
    GLint width = 0;
    // Despite its name, width receives the type of the attached object. GL_RENDERBUFFER shows that
    // texture b no longer sits at attachment 0.
    glGetFramebufferAttachmentParameteriv(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0,
                                          GL_FRAMEBUFFER_ATTACHMENT_OBJECT_TYPE, &width);
    EXPECT_EQ(width, GL_RENDERBUFFER);
    resized.Clear(RenderTargetBit(TRenderTarget::Color_0) | RenderTargetBit(TRenderTarget::Depth) |
                      RenderTargetBit(TRenderTarget::Stencil),
                  fmx::TAlphaColorF(1, 0, 0, 1), 0.25f, 3, false);
    std::array<uint8_t, 4> p{};
    glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
    EXPECT_EQ(p, (std::array<uint8_t, 4>{255, 0, 0, 255}));
    const auto depthAndStencil = [] {
        float depth = 0;
        glReadPixels(1, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        GLubyte stencil = 0;
        glReadPixels(1, 1, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
        return std::make_pair(depth, static_cast<int>(stencil));
    };
    EXPECT_NEAR(depthAndStencil().first, 0.25f, 1e-6);
    EXPECT_EQ(depthAndStencil().second, 3);
    // One of the two alone leaves the other as it was.
    resized.Clear(TRenderTarget::Depth, fmx::TAlphaColorF(), 0.5f, 7, false);
    EXPECT_NEAR(depthAndStencil().first, 0.5f, 1e-6);
    EXPECT_EQ(depthAndStencil().second, 3);
    // The depth-only clear left the stencil at 3 despite the 7 passed with it; this one must
    // likewise ignore its 0.75.
    resized.Clear(TRenderTarget::Stencil, fmx::TAlphaColorF(), 0.75f, 5, false);
    EXPECT_NEAR(depthAndStencil().first, 0.5f, 1e-6);
    EXPECT_EQ(depthAndStencil().second, 5);
    resized.Unbind(&context);
}

// A draw before the clear may leave any write mask narrowed; every pair of targets is cleared whole
// under every mask, and the masks are as the draw left them afterwards.
TEST_F(FrameBufferTest, ClearWritesThroughNarrowedMasksAndRestoresThem) {
    TTestContext context(8, 8);
    auto colour = MakeTexture(6, 6);
    TFrameBufferObject fbo(&context, false, fmx::TMultisample::None);
    fbo.AttachTexture(&context, colour.get(), TRenderTarget::Color_0);
    // The attached texture brings colour only; Resize is what gives the buffer the depth and
    // stencil that the test clears.
    fbo.Resize(6, 6);
    const auto readBack = [] {
        std::array<uint8_t, 4> p{};
        glReadPixels(4, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        float depth = 0;
        glReadPixels(4, 1, 1, 1, GL_DEPTH_COMPONENT, GL_FLOAT, &depth);
        GLubyte stencil = 0;
        glReadPixels(4, 1, 1, 1, GL_STENCIL_INDEX, GL_UNSIGNED_BYTE, &stencil);
        return std::make_tuple(p, depth, static_cast<int>(stencil));
    };
    const TRenderTargets color = RenderTargetBit(TRenderTarget::Color_0),
                         depth = RenderTargetBit(TRenderTarget::Depth),
                         stencil = RenderTargetBit(TRenderTarget::Stencil);
    // The seven non-empty combinations of three targets, 2^3 - 1, since a target left out must
    // keep its start value in each of them.
    for (const TRenderTargets targets : {color, depth, stencil, color | depth, color | stencil, depth | stencil,
                                         color | depth | stencil}) {
        fbo.Bind(&context);
        // glClear obeys the write masks, and the previous round ended with them narrowed. They are
        // opened before the reset to zero colour, depth 1 and stencil 0, or old values would
        // survive into this round.
        glDepthMask(GL_TRUE);
        glStencilMask(0xFF);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glClearColor(0, 0, 0, 0);
        glClearDepth(1);
        glClearStencil(0);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
        glDepthMask(GL_FALSE);
        // The masks are chosen so that a clear going through them would show: 0xB3 & 0x0C is 0, so
        // no stencil bit asked for would be written, only green would change, and depth not at
        // all.
        glStencilMask(0x0C);
        glColorMask(GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE);
        fbo.Clear(targets, fmx::TAlphaColorF(1, 0.5f, 0, 1), 0.25f, 0xB3, false);
        const auto [pixel, z, s] = readBack();
        SCOPED_TRACE(sys::Format("targets %d", static_cast<int>(targets)));
        // Green 0.5 is 127.5 on a scale of 255 and reads back as 128.
        EXPECT_EQ(pixel, (targets & color) ? (std::array<uint8_t, 4>{255, 128, 0, 255})
                                            : (std::array<uint8_t, 4>{0, 0, 0, 0}));
        EXPECT_NEAR(z, (targets & depth) ? 0.25f : 1.0f, 1e-6);
        EXPECT_EQ(s, (targets & stencil) ? 0xB3 : 0);
        GLboolean depthMask = GL_TRUE, colorMask[4] = {};
        glGetBooleanv(GL_DEPTH_WRITEMASK, &depthMask);
        glGetBooleanv(GL_COLOR_WRITEMASK, colorMask);
        EXPECT_EQ(depthMask, GL_FALSE);
        EXPECT_EQ(Int(GL_STENCIL_WRITEMASK), 0x0C);
        EXPECT_EQ((std::array<GLboolean, 4>{colorMask[0], colorMask[1], colorMask[2], colorMask[3]}),
                  (std::array<GLboolean, 4>{GL_FALSE, GL_TRUE, GL_FALSE, GL_FALSE}));
        fbo.Unbind(&context);
    }
    // Write masks are state of the GL context and not of the framebuffer object, so they would
    // outlast fbo and this test.
    glDepthMask(GL_TRUE);
    glStencilMask(0xFF);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
}

TEST_F(FrameBufferTest, TextureContextRendersIntoItsTargetAndCopiesTheFrame) {
    fmx::LogCapture log;
    fmx::TTexture target;
    target.SetSize(4, 2);
    target.SetPixelFormat(fmx::TPixelFormat::BGRA);
    target.SetStyle(static_cast<uint8_t>(fmx::TTextureStyle::RenderTarget));
    auto context = fmx::TContextManager::CreateFromTexture(&target, fmx::TMultisample::TwoSamples, true);
    auto *gl = dynamic_cast<TContextOpenGLWindows *>(context.get());
    ASSERT_NE(gl, nullptr);
    ASSERT_NE(gl->DefaultFrameBuf(), nullptr);
    ASSERT_NE(gl->TranslucentBuf(), nullptr);
    // Two samples are asked for, yet no separate multisample buffer is made for this texture
    // target.
    EXPECT_EQ(gl->DefaultMSFrameBuf(), nullptr);
    EXPECT_EQ(gl->GetDefaultTexture(), &target);
    EXPECT_NE(gl->DefaultFrameBuf()->DepthBuf(), 0u);

    ASSERT_TRUE(gl->BeginSceneRendering());
    EXPECT_EQ(gl->GetCurrentlyBoundBuffer(), gl->DefaultFrameBuf())
        << "the default buffer is bound for the scene";
    gl->Clear(fmx::TClearTarget::Color, 0xFF0000FF, 1.0f, 0);
    // The top row red, so the copy's flip shows.
    glEnable(GL_SCISSOR_TEST);
    // Window y runs upwards in GL, so y = 1 is the upper of the two rows. glClear obeys the
    // scissor box, so the lower row keeps its blue, 0xFF0000FF in ARGB.
    glScissor(0, 1, 4, 1);
    gl->Clear(fmx::TClearTarget::Color, 0xFFFF0000, 1.0f, 0);
    glDisable(GL_SCISSOR_TEST);
    gl->EndSceneRendering();
    EXPECT_EQ(gl->GetCurrentlyBoundBuffer(), nullptr);

    fmx::TBitmap bitmap(4, 2);
    gl->CopyToBitmap(bitmap, fmx::TRect(0, 0, 4, 2));
    EXPECT_EQ(bitmap.Pixel(0, 0), 0xFFFF0000u) << "top row first";
    EXPECT_EQ(bitmap.Pixel(3, 1), 0xFF0000FFu);
    // The copy's pixel-store settings do not stay behind for the next read.
    GLint rowLength = -1, invert = -1;
    // Both variables start at -1, so a query that wrote nothing could not pass for the default 0.
    glGetIntegerv(GL_PACK_ROW_LENGTH, &rowLength);
    glGetIntegerv(GL_PACK_INVERT_MESA, &invert);
    EXPECT_EQ(rowLength, 0);
    EXPECT_EQ(invert, GL_FALSE);

    fmx::TBitmap wrong(2, 2);
    // The frame is 4x2 and the bitmap 2x2. The mismatch is logged, not thrown, and the bitmap
    // keeps its zero pixels; the message lists both dimensions though only the widths differ.
    gl->CopyToBitmap(wrong, fmx::TRect(0, 0, 2, 2));
    EXPECT_TRUE(
        log.Contains("TCustomContextOpenGL.DoCopyToBits: context default framebuffer size is not equal to "
                     "destination render size: width=4<>2, height=2<>2"));
    EXPECT_EQ(wrong.Pixel(0, 0), 0u);
}

TEST_F(FrameBufferTest, RenderTargetTexturesUploadFlipped) {
    TTestContext context;
    fmx::TTexture target;
    target.SetSize(2, 2);
    target.SetPixelFormat(fmx::TPixelFormat::BGRA);
    target.SetStyle(static_cast<uint8_t>(fmx::TTextureStyle::RenderTarget));
    target.Initialize();
    const uint32_t rows[4] = {0xFF000001, 0xFF000002, 0xFF000003, 0xFF000004};
    target.UpdateTexture(rows, 8);
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(target.Handle()));
    uint32_t back[4] = {};
    glGetTexImage(GL_TEXTURE_2D, 0, GL_BGRA, GL_UNSIGNED_BYTE, back);
    glBindTexture(GL_TEXTURE_2D, 0);
    // Only the order of the rows changes, not the order within a row: texture row 0 holds the
    // caller's 3 and 4, row 1 the caller's 1 and 2. A full reversal would give 4 at back[0].
    EXPECT_EQ(back[0], 0xFF000003u) << "the caller's first row lands on the texture's last row";
    EXPECT_EQ(back[3], 0xFF000002u);
}

} // namespace
} // namespace velmora::test
