// Where the tests find the source tree's data and the private display script. Only the test support
// library's compile names these folders, so a test program compiles to the same object in every clone of
// the repository and the compile cache serves a fresh one.
#pragma once

namespace velmora::test {

const char *TestDataFolder();
const char *PrivateDisplayScript();

} // namespace velmora::test

#define VELMORA_TEST_DATA (::velmora::test::TestDataFolder())
#define VELMORA_PRIVATE_DISPLAY (::velmora::test::PrivateDisplayScript())
