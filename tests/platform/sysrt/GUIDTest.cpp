// GUIDs: text form, strict parsing, version-4 creation, byte layout and use as a key.
#include "platform/sys/GUID.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

using sys::TGUID;

namespace {

// The input mixes letter cases while both printed forms are upper case, so parsing accepts either
// case and printing settles on one.
TEST(GUID, PrintsAndParsesTheBracedForm) {
    const TGUID guid = sys::StringToGUID("{0123abcd-89ef-4567-8a9b-0c1d2e3f4A5B}");
    EXPECT_EQ(guid.D1, 0x0123ABCDu);
    EXPECT_EQ(guid.D2, 0x89EF);
    EXPECT_EQ(guid.D3, 0x4567);
    // D4 holds the last two groups byte by byte in text order: 8A9B gives D4[0] = 0x8A, and the
    // final 5B lands in D4[7].
    EXPECT_EQ(guid.D4[0], 0x8A);
    EXPECT_EQ(guid.D4[7], 0x5B);
    EXPECT_EQ(guid.ToString(), "{0123ABCD-89EF-4567-8A9B-0C1D2E3F4A5B}");
    EXPECT_EQ(sys::GUIDToHex(guid), "0123ABCD89EF45678A9B0C1D2E3F4A5B");
    EXPECT_EQ(TGUID::Empty().ToString(), "{00000000-0000-0000-0000-000000000000}");
}

TEST(GUID, RejectsMalformedText) {
    const char *bad[] = {
        "",
        "0123ABCD-89EF-4567-8A9B-0C1D2E3F4A5B",    // no braces
        "{0123ABCD-89EF-4567-8A9B-0C1D2E3F4A5B",   // missing brace
        "{0123ABCD-89EF-4567-8A9B-0C1D2E3F4A5}",   // one digit short
        "{0123ABCD-89EF-4567-8A9B-0C1D2E3F4A5BC}", // one digit long
        "{0123ABCD_89EF-4567-8A9B-0C1D2E3F4A5B}",  // wrong separator
        "{0123ABCG-89EF-4567-8A9B-0C1D2E3F4A5B}",  // not a hex digit
        "{0123ABC-D89EF-4567-8A9B-0C1D2E3F4A5B}",  // dash out of place
        " {0123ABCD-89EF-4567-8A9B-0C1D2E3F4A5B}",
    };
    for (const char *text : bad) {
        TGUID guid;
        // Both entry points must refuse the same texts, one through its return value and the other
        // by throwing.
        EXPECT_FALSE(sys::TryStringToGUID(text, guid)) << text;
        try {
            sys::StringToGUID(text);
            ADD_FAILURE() << "accepted " << text;
        } catch (const sys::EConvertError &e) {
            // The message quotes the input unchanged, so the empty text gives '' between the
            // quotes.
            EXPECT_EQ(e.Message(), "'" + std::string(text) + "' is not a valid GUID value");
        }
    }
}

TEST(GUID, CreatesDistinctVersion4Values) {
    std::unordered_set<TGUID> seen;
    for (int i = 0; i < 200; ++i) {
        const TGUID guid = sys::CreateGUID();
        // The version is the top four bits of D3, as 0x4567 >> 12 is 4. The variant is the top two
        // bits of D4[0], so 0x80 to 0xBF pass.
        EXPECT_EQ(guid.D3 >> 12, 4);        // version
        EXPECT_EQ(guid.D4[0] & 0xC0, 0x80); // variant
        EXPECT_EQ(sys::StringToGUID(guid.ToString()), guid);
        EXPECT_TRUE(seen.insert(guid).second);
    }
}

TEST(GUID, SixteenBytesInStoredOrder) {
    static_assert(sizeof(TGUID) == 16);
    const TGUID guid = sys::StringToGUID("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    // D1, D2 and D3 are stored low byte first, so 00112233 becomes 33 22 11 00, while D4 keeps its
    // text order.
    const std::array<uint8_t, 16> bytes{0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                                        0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    EXPECT_EQ(guid.ToByteArray(), bytes);
    EXPECT_EQ(TGUID::FromBytes(bytes), guid);
    // Ordered, so usable in sorted containers too.
    std::set<TGUID> ordered{guid, TGUID::Empty()};
    // The empty GUID is all zeros, so it must sort first although it was listed second.
    EXPECT_EQ(*ordered.begin(), TGUID::Empty());
}

} // namespace
