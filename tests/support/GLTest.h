// A real OpenGL 4.3 compatibility context on Mesa for tests that draw. GL tests derive from GLTest: the
// context is opened once per program and made current before each test; if it cannot be opened, the
// test fails with the reason (it never skips).
#pragma once

#include <epoxy/gl.h>
#include <gtest/gtest.h>

#include <string>

namespace velmora::test {

// Opens (once) and makes current the test context; returns "" on success or the failure's text.
std::string EnsureGLContext();
// Closes the test context and the display at the end of the program.
void CloseGLContext();

class GLTest : public ::testing::Test {
protected:
    void SetUp() override;
};

} // namespace velmora::test
