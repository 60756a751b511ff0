// The main() of every test program. Number texts must not depend on the process locale, so tests run
// under a locale whose decimal separator is a comma when the machine has one.
#include "support/GLTest.h"

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (const char *name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"})
        if (std::setlocale(LC_ALL, name))
            break;
    const int result = RUN_ALL_TESTS();
    velmora::test::CloseGLContext();
    return result;
}
