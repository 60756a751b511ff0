// What the GL tests of the definitions share: the bytes a mesh buffer object's component holds on the GPU.
#pragma once

#include "lib/context/Velmora.Context.Buffers.GPU.h"

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace velmora::testing {

inline std::vector<uint8_t> ReadBack(TMeshBufferObject &buffer, TMeshBufferComponent component) {
    TBufferObject *gl = buffer.GetComponent(component);
    const int64_t size = gl->Bind();
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    glGetBufferSubData(static_cast<GLenum>(gl->Target()), 0, size, bytes.data());
    gl->Unbind();
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    return bytes;
}

} // namespace velmora::testing
