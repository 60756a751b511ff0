// Seeded random numbers and URL encoding.
#include "platform/sys/Exceptions.h"
#include "platform/sys/NetEncoding.h"
#include "platform/sys/Random.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(Random, SeededSequencesRepeatAndStayInRange) {
    const auto draw = [] {
        std::vector<int32_t> values;
        for (int i = 0; i < 1000; ++i)
            values.push_back(sys::Random(7));
        return values;
    };
    // The same seed is set before each draw, so the second run must repeat all 1000 values in
    // order.
    sys::RandSeed(42);
    const auto first = draw();
    sys::RandSeed(42);
    EXPECT_EQ(draw(), first);
    int counts[7] = {};
    for (int32_t v : first) {
        // These are assertions because v indexes counts: a value outside 0 to 6 has to end the
        // test before the increment.
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 7);
        ++counts[v];
    }
    for (int c : counts)
        EXPECT_GT(c, 100); // every value turns up, roughly 1000/7 times
    // A zero or negative range gives 0 rather than an error, and a range of 1 leaves no other
    // value.
    EXPECT_EQ(sys::Random(0), 0);
    EXPECT_EQ(sys::Random(-5), 0);
    EXPECT_EQ(sys::Random(1), 0);
    const double f = sys::Random();
    EXPECT_TRUE(f >= 0.0 && f < 1.0);
    sys::Randomize();
}

TEST(URLEncoding, EncodesAndDecodes) {
    EXPECT_EQ(sys::URLEncode("Az09!$'()*-.@_"), "Az09!$'()*-.@_");
    // A blank becomes a plus, so a real plus must become %2B and a percent sign %25, or decoding
    // could not tell them apart.
    EXPECT_EQ(sys::URLEncode("my file/x+y%.png"), "my+file%2Fx%2By%25.png");
    EXPECT_EQ(sys::URLEncode("C:\\t\xC3\xA9"), "C%3A%5Ct%C3%A9");
    for (const char *text : {"", "plain", "a b+c%d", "C:\\dir\\t\xC3\xA9xture \xF0\x9F\x98\x80.png", "~#&="})
        EXPECT_EQ(sys::URLDecode(sys::URLEncode(text)), text);
    EXPECT_EQ(sys::URLDecode("a%2fb%2Fc+d"), "a/b/c d");
    for (const char *bad : {"%", "%4", "%G0", "a%%"})
        EXPECT_THROW(sys::URLDecode(bad), sys::EConvertError) << bad;
}

} // namespace
