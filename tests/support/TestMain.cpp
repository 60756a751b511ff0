// The main() of every test program. Number texts must not depend on the process locale, so tests run
// under a locale whose decimal separator is a comma when the machine has one.
#include "support/ChildHalf.h"
#include "support/GLTest.h"

#include "platform/fmx/core/Log.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string_view>

// Mesa's driver is loaded at run time and keeps thread-local state in dynamic TLS blocks. The leak
// checker's tracking of those blocks can record a bogus range and then crash while it scans them at
// exit, failing a test that passed. Leaks are still found: only the dynamic-TLS bookkeeping is off.
extern "C" const char *__asan_default_options() { return "intercept_tls_get_addr=0"; }

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    // Started as the half of a test that runs in a new process: that half alone is registered and run.
    const std::string_view childFlag = velmora::test::ChildHalfFlag;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (!argument.starts_with(childFlag))
            continue;
        const std::string name(argument.substr(childFlag.size()));
        if (!velmora::test::SelectChildHalf(name)) {
            std::fprintf(stderr, "no child half is named %s\n", name.c_str());
            return 2;
        }
    }
    for (const char *name : {"de_DE.UTF-8", "fr_FR.UTF-8", "C.UTF-8"})
        if (std::setlocale(LC_ALL, name))
            break;
    // The framework's debug log (driver names, registrations, the compiler's notices) is for developers
    // at work: a passing test says nothing unless VELMORA_TEST_LOG asks for it. Tests that check log
    // lines capture them themselves.
    if (!std::getenv("VELMORA_TEST_LOG"))
        fmx::Log::SetSink([](const std::string &) {});
    const int result = RUN_ALL_TESTS();
    velmora::test::CloseGLContext();
    return result;
}
