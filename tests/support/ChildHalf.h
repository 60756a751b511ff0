// The half of a test that runs in a new process (a reader of what the test wrote, a run that is killed). It
// is written like a test, with its fixture and assertions, but is never a test of its own: the program
// registers it only when it is started as that child (`--velmora-child=Suite.Name`, which the test main
// handles), so a listing of the tests never holds it and it cannot pass by doing nothing.
//
//   VELMORA_CHILD_HALF_F(Fixture, Name) { ... }    with a fixture, like TEST_F
//   VELMORA_CHILD_HALF(Suite, Name) { ... }        without, like TEST
//   RunChildHalf(environment, "Suite.Name", log)   starts it from the test, returns the exit status
#pragma once

#include "support/NewProcess.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace velmora::test {

inline constexpr const char *ChildHalfFlag = "--velmora-child=";

// Child halves by their full name: each entry registers its test with the framework when called.
inline std::vector<std::pair<std::string, std::function<void()>>> &ChildHalves() {
    static std::vector<std::pair<std::string, std::function<void()>>> halves;
    return halves;
}

inline bool AddChildHalf(std::string name, std::function<void()> registerTest) {
    ChildHalves().emplace_back(std::move(name), std::move(registerTest));
    return true;
}

// Called by the test main with the name the program was started for: registers that child half and makes
// it the only test to run. False when no child half has that name.
inline bool SelectChildHalf(const std::string &name) {
    for (const auto &[known, registerTest] : ChildHalves())
        if (known == name) {
            registerTest();
            GTEST_FLAG_SET(filter, name);
            return true;
        }
    return false;
}

// Starts this program as the child half `name` with each variable of `environment` set, its output sent
// to `log`; returns the status std::system gives.
inline int RunChildHalf(const std::vector<std::pair<std::string, std::string>> &environment,
                        const std::string &name, const std::string &log = "/dev/null") {
    return RunThisProgram(environment, Quote(ChildHalfFlag + name), log);
}

} // namespace velmora::test

#define VELMORA_CHILD_HALF_IMPL(Suite, Fixture, Name)                                                        \
    class Suite##_##Name##_ChildHalf : public Fixture {                                                      \
    public:                                                                                                  \
        void TestBody() override;                                                                            \
    };                                                                                                       \
    [[maybe_unused]] const bool Suite##_##Name##_ChildHalfAdded =                                            \
        ::velmora::test::AddChildHalf(#Suite "." #Name, [] {                                                 \
            ::testing::RegisterTest(#Suite, #Name, nullptr, nullptr, __FILE__, __LINE__,                     \
                                    []() -> Fixture * { return new Suite##_##Name##_ChildHalf; });           \
        });                                                                                                  \
    void Suite##_##Name##_ChildHalf::TestBody()

#define VELMORA_CHILD_HALF_F(Fixture, Name) VELMORA_CHILD_HALF_IMPL(Fixture, Fixture, Name)
#define VELMORA_CHILD_HALF(Suite, Name) VELMORA_CHILD_HALF_IMPL(Suite, ::testing::Test, Name)
