/*
 * Wraps two macros in functions, so callers compile without either macro being defined.
 */
#include "support/TestPaths.h"

namespace velmora::test {

const char *TestDataFolder() {
    return VELMORA_TEST_DATA_FOLDER;
}

const char *PrivateDisplayScript() {
    return VELMORA_PRIVATE_DISPLAY_SCRIPT;
}

} // namespace velmora::test
