// GL buffer objects on the real context: upload and read-back, uploads deferred to the first use, bind
// pairing and its texts, injected GL errors, mapping, clearing and the link to a uniform block.
#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Texturing.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/gfx/GLErrors.h"
#include "support/GLTest.h"

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace velmora {
namespace {

// Checks TBufferObject from two sides: what the object reports of itself, such as its size, bound
// flag, version and loss, and what raw GL queries say about the name bound at its target. The
// helpers below ask GL by target and not by object, so a store is inspected only while its buffer
// is bound there. GL's error state is shared by all steps: tests inject an error just before the
// call that is to find it, and the fixture clears what is left. After a reset of the shared
// context, names taken earlier no longer belong to their objects.
class BufferObject : public test::GLTest {
protected:
    // Errors are cleared after the base set-up, so that one left by it is not taken for the first
    // call of a test.
    void SetUp() override {
        test::GLTest::SetUp();
        fmx::ClearGLErrors();
    }
    void TearDown() override { fmx::ClearGLErrors(); }
};

// Starts at -1, which is no GL name: a query that fails and writes nothing cannot pass for 0,
// which means that no buffer is bound.
GLint BoundHandle(GLenum bindingQuery) {
    GLint value = -1;
    glGetIntegerv(bindingQuery, &value);
    return value;
}

// With no buffer bound at the target the query is a GL error and writes nothing, so the result
// stays -1, apart from the 0 of an empty store.
GLint StoreSize(GLenum target) {
    GLint value = -1;
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &value);
    return value;
}

// What the buffer bound at `target` holds.
std::vector<uint8_t> Contents(GLenum target) {
    // The clamp matters for the -1 of a failed query: cast to size_t it would ask for a huge
    // vector. Such a target reads as empty.
    std::vector<uint8_t> out(static_cast<size_t>(std::max(StoreSize(target), 0)));
    glGetBufferSubData(target, 0, static_cast<GLsizeiptr>(out.size()), out.data());
    return out;
}

// A call that throws nothing gives a fixed text, so a comparison with the expected message fails
// and shows why. Only std::exception and what derives from it is turned into text.
template <class F> std::string MessageOf(F &&f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no exception)";
}

TEST_F(BufferObject, PushBindAndReadBack) {
    TBufferObject buffer(TBufferUsage::DynamicDraw, TBufferBindingTarget::_Array);
    EXPECT_NE(buffer.Handle(), 0u);
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(buffer.Bind(), 0);
    EXPECT_EQ(BoundHandle(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(buffer.Handle()));

    // Six floats of 4 bytes make the 24 expected from the object, from GL and from the later Bind.
    const std::array<float, 6> data{1, 2, 3, 4, 5, 6};
    buffer.Push(data.data(), sizeof(data));
    EXPECT_EQ(buffer.Size(), 24);
    EXPECT_EQ(StoreSize(GL_ARRAY_BUFFER), 24);
    // The usage given to the constructor can only be seen in GL once a store exists, so it is
    // asked for after the push.
    GLint usage = 0;
    glGetBufferParameteriv(GL_ARRAY_BUFFER, GL_BUFFER_USAGE, &usage);
    EXPECT_EQ(usage, GL_DYNAMIC_DRAW);
    std::array<float, 6> back{};
    glGetBufferSubData(GL_ARRAY_BUFFER, 0, sizeof(back), back.data());
    EXPECT_EQ(back, data);

    buffer.Unbind();
    EXPECT_EQ(BoundHandle(GL_ARRAY_BUFFER_BINDING), 0);
    EXPECT_EQ(buffer.Bind(), 24) << "Bind returns the size of the last upload";
    buffer.Unbind();
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(BufferObject, BindPairingIsStrict) {
    TBufferObject first(TBufferUsage::StaticDraw, TBufferBindingTarget::ElementArray);
    TBufferObject other(TBufferUsage::StaticDraw, TBufferBindingTarget::ElementArray);
    EXPECT_EQ(MessageOf([&] { first.Unbind(); }), "failed to unbind - buffer object not bound");

    first.Bind();
    // Raw GL swaps the name behind the object's back. Had the refused second Bind still reached
    // GL, the binding would have returned to first's handle.
    glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, other.Handle());
    EXPECT_EQ(MessageOf([&] { first.Bind(); }), "failed to bind - buffer object already bound");
    // The failed second bind touched nothing.
    EXPECT_EQ(BoundHandle(GL_ELEMENT_ARRAY_BUFFER_BINDING), static_cast<GLint>(other.Handle()));
    EXPECT_TRUE(first.Binded());
    // Accepted although GL has the other buffer bound: the pairing follows the object's own flag,
    // not GL's state.
    first.Unbind();
    EXPECT_EQ(MessageOf([&] { first.Unbind(); }), "failed to unbind - buffer object not bound");
}

TEST_F(BufferObject, GLErrorsOnBindAndUnbindAreContextErrors) {
    fmx::LogCapture log;
    TBufferObject buffer(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
    // GL_INVALID_ENUM is 0x0500, the 1280 in the message. It is pending before Bind runs, so it is
    // Bind's own error check that finds it.
    fmx::InjectGLError(GL_INVALID_ENUM);
    try {
        buffer.Bind();
        FAIL();
    } catch (const fmx::EContext3DException &e) {
        EXPECT_STREQ(e.what(), "Error in context method \"TBufferObject.Bind(): Error = 1280\".");
    }
    EXPECT_FALSE(buffer.Binded());
    EXPECT_TRUE(
        log.Contains("[Context Exception]: Error in context method \"TBufferObject.Bind(): Error = 1280\"."));

    // Works only because the failed Bind left the object unbound; otherwise this would throw as
    // already bound.
    buffer.Bind();
    fmx::InjectGLError(GL_INVALID_OPERATION);
    EXPECT_EQ(MessageOf([&] { buffer.Unbind(); }),
              "Error in context method \"TBufferObject.Unbind(): Error = 1282\".");
    EXPECT_TRUE(buffer.Binded()) << "a failed unbind leaves the object bound";
    // The failed unbind used up the injected error, so the same call now goes through and the
    // object does not end the test bound.
    buffer.Unbind();
}

TEST_F(BufferObject, MapUnmapAndClear) {
    TBufferObject buffer(TBufferUsage::StreamDraw, TBufferBindingTarget::CopyWrite);
    buffer.Bind();
    const std::array<uint8_t, 4> data{9, 8, 7, 6};
    buffer.Push(data.data(), 4);
    auto *mapped = static_cast<uint8_t *>(buffer.SynchronizedMap(TBufferAccessMode::ReadWrite));
    // Fatal on null, since the pointer is read and written next.
    ASSERT_NE(mapped, nullptr);
    EXPECT_EQ(mapped[2], 7);
    mapped[2] = 42;
    // GL refuses glGetBufferSubData on a store that is mapped this way, so the unmap has to come
    // before the read-back.
    buffer.SynchronizedUnmap();
    std::array<uint8_t, 4> back{};
    glGetBufferSubData(GL_COPY_WRITE_BUFFER, 0, 4, back.data());
    EXPECT_EQ(back[2], 42);

    buffer.Clear();
    EXPECT_EQ(buffer.Size(), 0);
    EXPECT_EQ(StoreSize(GL_COPY_WRITE_BUFFER), 0);
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR)) << "clearing is valid GL";
    buffer.Unbind();
}

// Checks no status itself: a shader that does not compile makes the link fail, which the caller
// sees in GL_LINK_STATUS. The caller owns the program and deletes it.
GLuint LinkProgram(const char *vertex, const char *fragment) {
    const GLuint program = glCreateProgram();
    for (auto [kind, text] : {std::pair{GL_VERTEX_SHADER, vertex}, std::pair{GL_FRAGMENT_SHADER, fragment}}) {
        const GLuint shader = glCreateShader(kind);
        glShaderSource(shader, 1, &text, nullptr);
        glCompileShader(shader);
        glAttachShader(program, shader);
        // An attached shader is only marked for deletion; GL frees it once the program that holds
        // it is gone.
        glDeleteShader(shader);
    }
    glLinkProgram(program);
    return program;
}

TEST_F(BufferObject, UniformBlockLink) {
    const GLuint program = LinkProgram("#version 430\nlayout(std140) uniform Params { vec4 tint; };\n"
                                       "void main() { gl_Position = tint; }\n",
                                       "#version 430\nout vec4 c;\nvoid main() { c = vec4(1); }\n");
    GLint linked = 0;
    glGetProgramiv(program, GL_LINK_STATUS, &linked);
    ASSERT_EQ(linked, GL_TRUE);

    TBufferObject ubo(TBufferUsage::DynamicDraw, TBufferBindingTarget::Uniform);
    // Called before any Bind: linking to an indexed point does not need the object to be bound.
    ubo.LinkWithBindingPoint(3);
    GLint bound = 0;
    glGetIntegeri_v(GL_UNIFORM_BUFFER_BINDING, 3, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(ubo.Handle()));

    // Under std140 a lone vec4 sits at offset 0 and takes 16 bytes, so four plain floats have the
    // layout of the block.
    const std::array<float, 4> tint{0.25f, 0.5f, 0.75f, 1.0f};
    ubo.Bind();
    // No binding point is passed here. The 3 found below is the one given to LinkWithBindingPoint,
    // so that call has to come first.
    ubo.LinkWithShaderProgram(program, "Params", tint.data(), sizeof(tint));
    const GLuint index = glGetUniformBlockIndex(program, "Params");
    // A block's binding is 0 after linking and this starts at -1, so a 3 can only come from the
    // link call.
    GLint point = -1;
    glGetActiveUniformBlockiv(program, index, GL_UNIFORM_BLOCK_BINDING, &point);
    EXPECT_EQ(point, 3);
    std::array<float, 4> back{};
    glGetBufferSubData(GL_UNIFORM_BUFFER, 0, sizeof(back), back.data());
    EXPECT_EQ(back, tint);
    ubo.Unbind();

    // The block index is looked up once; after Unlink a missing block is found out.
    ubo.Unlink();
    EXPECT_EQ(MessageOf([&] { ubo.LinkWithShaderProgram(program, "Missing", nullptr, 0); }),
              "TBufferObject.LinkWithShaderProgram failed: invalid uniform index block index");

    fmx::InjectGLError(GL_INVALID_VALUE);
    EXPECT_EQ(MessageOf([&] { ubo.LinkWithBindingPoint(3); }),
              "TBufferObject.LinkWithBindingPoint failed: TBufferObject (Error = 1281)");
    fmx::InjectGLError(GL_INVALID_VALUE);
    // The block exists and the earlier failure was for another name, so what is reported is the
    // injected GL_INVALID_VALUE (0x0501, 1281) and not a failed lookup.
    EXPECT_EQ(MessageOf([&] { ubo.LinkWithShaderProgram(program, "Params", nullptr, 0); }),
              "TBufferObject.LinkWithShaderProgram failed: TBufferObject (Error = 1281)");
    fmx::InjectGLError(GL_INVALID_VALUE);
    // With false the pending error does not become an exception. The clearing after it keeps any
    // remainder from later GL calls.
    EXPECT_NO_THROW(ubo.LinkWithBindingPoint(3, false));
    fmx::ClearGLErrors();
    glDeleteProgram(program);
}

// A context reset makes new GL names that may equal the old ones: what was made before must neither use
// nor delete them, and a lost buffer or texture is made again where it is next used.
TEST_F(BufferObject, NamesMadeBeforeAContextResetNeitherReachNorFreeTheNewContextsObjects) {
    const std::array<float, 3> data{1, 2, 3};
    // Held by pointer so that it can be destroyed at a chosen moment, after the new context has
    // objects of its own.
    auto old = std::make_unique<TBufferObject>(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
    old->Bind();
    old->Push(data.data(), sizeof(data));
    old->Unbind();
    auto oldTexture = std::make_unique<TVelmoraTexture>();
    oldTexture->SetSize(4, 4);
    oldTexture->SetPixelFormat(fmx::TPixelFormat::BGRA);
    oldTexture->Initialize();
    ASSERT_NE(oldTexture->Handle(), 0u);

    TCustomContextWindows::ResetSharedContext();
    EXPECT_TRUE(old->Lost());
    EXPECT_TRUE(oldTexture->HandleLost());
    EXPECT_EQ(oldTexture->Handle(), 0u);
    // Made while the old objects are still alive: the new context may hand out the same numbers,
    // which is the clash the destructors below have to withstand.
    TBufferObject fresh(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
    fresh.Bind();
    fresh.Push(data.data(), 8);
    fresh.Unbind();
    TVelmoraTexture freshTexture;
    freshTexture.SetSize(2, 2);
    freshTexture.SetPixelFormat(fmx::TPixelFormat::BGRA);
    freshTexture.Initialize();
    // Deleting by the old number here would free the fresh buffer or texture if the names
    // coincide, and the two checks that follow would turn false.
    old.reset();
    oldTexture.reset();
    // glIsBuffer is true only for a name that has been bound at least once, which the Bind before
    // the push saw to.
    EXPECT_TRUE(glIsBuffer(fresh.Handle()));
    EXPECT_TRUE(glIsTexture(static_cast<GLuint>(freshTexture.Handle())));

    TBufferObject lost(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
    TCustomContextWindows::ResetSharedContext();
    EXPECT_EQ(lost.Bind(), 0) << "the data went with the old context";
    EXPECT_TRUE(glIsBuffer(lost.Handle()));
    EXPECT_EQ(BoundHandle(GL_ARRAY_BUFFER_BINDING), static_cast<GLint>(lost.Handle()));
    lost.Unbind();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Bytes pushed for later reach GL at the first bind, whatever use it starts; size and version are the push's
// at once. A context reset before that use loses them as it loses an upload, and a push after the reset
// belongs to the new context. The bytes are let go once GL has them or they are of no more use.
TEST_F(BufferObject, DeferredPushReachesGLAtTheFirstBind) {
    const std::vector<uint8_t> bytes = {9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 11, 12}, other = {1, 2, 3};
    // The test's own pointer counts as 1, so a higher count means that the buffer object still
    // holds the bytes.
    const auto block = std::make_shared<const std::vector<uint8_t>>(bytes);
    const auto otherBlock = std::make_shared<const std::vector<uint8_t>>(other);
    // A new holder of the bytes each time, so that the blocks' counts show who still holds them.
    const auto share = [&block] { return std::shared_ptr<const uint8_t>(block, block->data()); };
    const auto otherShare = [&otherBlock] { return std::shared_ptr<const uint8_t>(otherBlock, otherBlock->data()); };

    TBufferObject buffer(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
    const uint64_t version = buffer.Version();
    std::vector<std::vector<uint8_t>> seen;
    // Copies the range while the callback runs, so the later comparison does not depend on the
    // bytes staying alive.
    const auto see = [&seen](const uint8_t *data, int64_t size) { seen.emplace_back(data, data + size); };
    buffer.PushDeferred(otherShare(), 3, see);
    buffer.PushDeferred(share(), 12, see);
    EXPECT_EQ(buffer.Size(), 12);
    // Each push counts, even the first, whose 3 bytes never reach GL because the second replaces
    // them.
    EXPECT_EQ(buffer.Version(), version + 2);
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(otherBlock.use_count(), 1) << "a later push lets the earlier bytes go";
    EXPECT_EQ(buffer.Bind(), 12);
    EXPECT_EQ(Contents(GL_ARRAY_BUFFER), bytes);
    buffer.Unbind();
    EXPECT_EQ(buffer.Version(), version + 2) << "giving GL the bytes changes nothing a caller sees";
    EXPECT_EQ(seen, std::vector<std::vector<uint8_t>>{bytes}) << "seen once, the later push only";
    EXPECT_EQ(block.use_count(), 1);
    // Nothing is pending any more, so this bind must find the 12 bytes already in the store and
    // leave them there.
    buffer.Bind();
    EXPECT_EQ(Contents(GL_ARRAY_BUFFER), bytes);
    buffer.Unbind();

    // A buffer in use is given the bytes at once.
    buffer.Bind();
    buffer.PushDeferred(otherShare(), 3);
    EXPECT_EQ(Contents(GL_ARRAY_BUFFER), other);
    buffer.Unbind();

    TBufferObject lost(TBufferUsage::StaticDraw, TBufferBindingTarget::ElementArray);
    lost.PushDeferred(share(), 12);
    // Had its bytes uploaded before the reset, unlike the object above, whose bytes were still
    // pending; both are lost.
    TBufferObject restored(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
    restored.Bind();
    restored.Push(other.data(), 3);
    restored.Unbind();
    TCustomContextWindows::ResetSharedContext();
    EXPECT_TRUE(lost.Lost());
    EXPECT_EQ(lost.Bind(), 0) << "the bytes went with the old context";
    lost.Unbind();
    // The pending bytes were dropped, not kept for a later upload: only the test holds the block
    // again.
    EXPECT_EQ(block.use_count(), 1);
    ASSERT_TRUE(restored.Lost());
    restored.PushDeferred(share(), 12);
    // Checked before any bind: the push alone ends the lost state, and the bind that follows then
    // uploads all 12 bytes.
    EXPECT_FALSE(restored.Lost());
    EXPECT_EQ(restored.Bind(), 12);
    EXPECT_EQ(Contents(GL_ARRAY_BUFFER), bytes);
    restored.Unbind();

    // Never bound: the object goes without leaving an error for the next GL call to find.
    auto unused = std::make_unique<TBufferObject>(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
    unused->PushDeferred(share(), 12);
    unused.reset();
    // Destroying the object with its push still pending lets the bytes go as well.
    EXPECT_EQ(block.use_count(), 1);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace velmora
