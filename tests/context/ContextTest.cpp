/*
 * Gives each test a complete 16x16 offscreen framebuffer, RGBA8 colour with packed depth-stencil,
 * left bound under a matching viewport so that clears and draws can be read back. TearDown unbinds
 * it before deleting its three objects.
 */
#include "TestContext.h"

namespace velmora::test {

void ContextTest::SetUp() {
    GLTest::SetUp();
    // A fatal assertion returns only from the function it stands in, so a failed base setup has to
    // be noticed here before GL is used.
    if (HasFatalFailure())
        return;
    glGetIntegerv(GL_MAX_DRAW_BUFFERS, &TCustomContextOpenGL::MaxDrawBuffersLimit());
    glGenFramebuffers(1, &FFrameBuffer);
    glBindFramebuffer(GL_FRAMEBUFFER, FFrameBuffer);
    glGenRenderbuffers(1, &FColor);
    glBindRenderbuffer(GL_RENDERBUFFER, FColor);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, 16, 16);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, FColor);
    glGenRenderbuffers(1, &FDepth);
    glBindRenderbuffer(GL_RENDERBUFFER, FDepth);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, 16, 16);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_STENCIL_ATTACHMENT, GL_RENDERBUFFER, FDepth);
    ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
    glViewport(0, 0, 16, 16);
}

void ContextTest::TearDown() {
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &FDepth);
    glDeleteRenderbuffers(1, &FColor);
    glDeleteFramebuffers(1, &FFrameBuffer);
}

} // namespace velmora::test
