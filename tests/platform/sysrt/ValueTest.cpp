// The typed value: text forms, typed reads and their invalid-cast errors, records and object references.
#include "platform/sys/Value.h"
#include "platform/sys/NumberText.h"

#include <gtest/gtest.h>

#include <cmath>

using sys::EInvalidCast;
using sys::TValue;
using sys::TValueKind;

namespace {

struct TPairF {
    float X, Y;
};
struct TTriple {
    int A, B, C;
};

struct TBase {
    virtual ~TBase() = default;
};
struct TDerived : TBase {};
struct TOther {
    virtual ~TOther() = default;
};

} // namespace

// A specialisation has to sit outside the unnamed namespace and come before the first
// TValue::From(TPairF), or the primary template would be instantiated instead. Supplying ToString
// gives the record a readable text: {1.5f, -2} becomes "1.5 -2".
template <> struct sys::TValueRecordTraits<TPairF> {
    static constexpr const char *Name = "TPairF";
    static std::string ToString(const TPairF &p) { return FloatToStr(p.X) + " " + FloatToStr(p.Y); }
};
// With no ToString in the traits, the text form falls back to the name in parentheses,
// "(TTriple)".
template <> struct sys::TValueRecordTraits<TTriple> { static constexpr const char *Name = "TTriple"; };

namespace {

TEST(Value, TextForms) {
    const struct {
        // The static type passed in decides the kind. Unsigned types go to the signed kind that
        // can hold their range: 0xFFFF0000 is 4294901760, above the int32 limit of 2147483647, so
        // uint32_t is stored as Int64, while 65535 fits Int32.
        TValue value;
        TValueKind kind;
        const char *text;
    } cases[] = {
        {TValue(), TValueKind::Empty, "(empty)"},
        {TValue(""), TValueKind::String, ""},
        {TValue("1.50"), TValueKind::String, "1.50"},
        {TValue(-7), TValueKind::Int32, "-7"},
        {TValue(int64_t{1} << 40), TValueKind::Int64, "1099511627776"},
        {TValue(true), TValueKind::Boolean, "True"},
        {TValue(false), TValueKind::Boolean, "False"},
        {TValue(1.5), TValueKind::Double, "1.5"},
        {TValue(1e20), TValueKind::Double, "1E20"},
        {TValue(0.1f), TValueKind::Single, "0.100000001490116"}, // widened to double first
        {TValue(sys::EncodeDate(2024, 3, 5)), TValueKind::DateTime, "3/5/2024"},
        {TValue(sys::EncodeDateTime(2024, 3, 5, 13, 4, 5, 0)), TValueKind::DateTime, "3/5/2024 1:04:05 PM"},
        {TValue::From(TPairF{1.5f, -2}), TValueKind::Record, "1.5 -2"},
        {TValue::From(TTriple{1, 2, 3}), TValueKind::Record, "(TTriple)"},
        {TValue::From(uint32_t{0xFFFF0000}), TValueKind::Int64, "4294901760"}, // a packed colour
        {TValue::From(uint16_t{65535}), TValueKind::Int32, "65535"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.value.Kind(), c.kind) << c.text;
        EXPECT_EQ(c.value.ToString(), c.text);
    }
}

TEST(Value, ConversionsAndInvalidCasts) {
    // Empty reads as the zero of every scalar kind, but as "(empty)" only in the text form.
    EXPECT_EQ(TValue().AsString(), "");
    EXPECT_EQ(TValue().AsInteger(), 0);
    EXPECT_FALSE(TValue().AsBoolean());
    EXPECT_EQ(TValue().AsDouble(), 0.0);

    EXPECT_EQ(TValue(42).AsString(), "42");
    EXPECT_EQ(TValue(true).AsString(), "True");
    EXPECT_EQ(TValue(2.5).AsString(), "2.5");
    EXPECT_EQ(TValue(42).AsDouble(), 42.0);
    EXPECT_EQ(TValue(int64_t{5}).AsInteger(), 5);
    // Unlike the integer reads below, a double may lose precision on its way to a float: 0.1 is
    // rounded to the nearest single, which is exactly 0.1f.
    EXPECT_EQ(TValue(0.1).AsSingle(), 0.1f);
    // The value is held as Int64, so reading it back as uint32_t is a narrowing that succeeds
    // because the number is within 0 to 4294967295.
    EXPECT_EQ(TValue::From(uint32_t{0xFF00FF00}).AsType<uint32_t>(), 0xFF00FF00u);
    // A date reads as its day count from 30 December 1899. The opposite direction is refused
    // below: the plain number 3 does not become a date.
    EXPECT_EQ(TValue(sys::EncodeDate(2024, 1, 1)).AsDouble(), 45292.0);

    // Returns true for an EInvalidCast with exactly this message and false when the read succeeds.
    // An exception of another type is not caught here and fails the test.
    const auto invalid = [](auto read) {
        try {
            read();
            return false;
        } catch (const EInvalidCast &e) {
            return std::string(e.what()) == "Invalid class typecast";
        }
    };
    EXPECT_TRUE(invalid([] { TValue("12").AsInteger(); })); // no parsing of texts
    EXPECT_TRUE(invalid([] { TValue(1.0).AsInteger(); }));  // no silent truncation
    EXPECT_TRUE(invalid([] { TValue(1).AsBoolean(); }));
    EXPECT_TRUE(invalid([] { TValue(true).AsInteger(); }));
    EXPECT_TRUE(invalid([] { TValue("1.5").AsDouble(); }));
    EXPECT_TRUE(invalid([] { TValue(int64_t{1} << 40).AsInteger(); })); // does not fit
    // The range of the target type is checked at both ends: -1 lies below 0 for uint32_t, and 300
    // lies above 255 for uint8_t.
    EXPECT_TRUE(invalid([] { TValue(-1).AsType<uint32_t>(); }));
    EXPECT_TRUE(invalid([] { TValue(300).AsType<uint8_t>(); }));
    EXPECT_TRUE(invalid([] { TValue(3).AsDateTime(); }));
    // TPairF has a text form, yet AsString still refuses it. ToString is for display and accepts a
    // record; AsString is a typed read and does not.
    EXPECT_TRUE(invalid([] { TValue::From(TPairF{}).AsString(); }));
    EXPECT_TRUE(invalid([] { TValue::From(TPairF{}).AsType<TTriple>(); }));
    EXPECT_TRUE(invalid([] { TValue(1.5).AsType<TPairF>(); }));

    // The 7 is a marker: a failed TryAsType must leave the caller's variable as it was, and must
    // report false rather than throw.
    int32_t out = 7;
    EXPECT_FALSE(TValue("x").TryAsType(out));
    EXPECT_EQ(out, 7);
    EXPECT_TRUE(TValue(9).TryAsType(out));
    EXPECT_EQ(out, 9);
}

TEST(Value, RecordsKeepTheirTypeAndValueSemantics) {
    TPairF point{3, 4};
    const TValue v = TValue::From(point);
    point.X = 99; // the value holds its own copy
    EXPECT_TRUE(v.IsType<TPairF>());
    EXPECT_FALSE(v.IsType<TTriple>());
    EXPECT_EQ(v.TypeName(), "TPairF");
    // Copying the value copies the record with it, so the copy still reads 3 and 4, not the 99
    // written to the source after From.
    const TValue copy = v;
    EXPECT_EQ(copy.AsType<TPairF>().X, 3);
    EXPECT_EQ(copy.AsType<TPairF>().Y, 4);
    EXPECT_FALSE(v.IsEmpty());
}

TEST(Value, ObjectReferencesHonourClassHierarchy) {
    TDerived derived;
    // The value refers to a local object, so it must not delete it. The identity checks below rely
    // on the address being kept, not a copy of the object.
    const TValue v = TValue::From(&derived);
    EXPECT_EQ(v.Kind(), TValueKind::Object);
    EXPECT_EQ(v.TypeName(), "TDerived");
    EXPECT_EQ(v.AsObject<TDerived>(), &derived);
    // A read as a base class must give the pointer an ordinary upcast gives. The unrelated TOther
    // is answered with false by IsType and with an exception by AsObject.
    EXPECT_EQ(v.AsObject<TBase>(), static_cast<TBase *>(&derived));
    EXPECT_TRUE(v.IsType<TBase *>());
    EXPECT_FALSE(v.IsType<TOther *>());
    EXPECT_THROW(v.AsObject<TOther>(), EInvalidCast);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The rest of the text is not compared.
    EXPECT_EQ(v.ToString().rfind("(TDerived @ ", 0), 0u);

    // A null pointer loses its static type and becomes an empty value. Reading it as an object
    // then yields null instead of raising, just as it does for a default TValue.
    const TValue nil = TValue::From(static_cast<TBase *>(nullptr));
    EXPECT_TRUE(nil.IsEmpty());
    EXPECT_EQ(nil.ToString(), "(empty)");
    EXPECT_EQ(nil.AsObject<TBase>(), nullptr);
    EXPECT_EQ(TValue().AsObject<TBase>(), nullptr);
}

TEST(Value, TypeTests) {
    EXPECT_TRUE(TValue("a").IsType<std::string>());
    EXPECT_TRUE(TValue(1).IsType<int32_t>());
    // The integer tests are not symmetrical: an Int32 value is not an int64_t although the number
    // would fit, while a narrower type such as uint8_t is accepted or refused by the number held.
    EXPECT_FALSE(TValue(1).IsType<int64_t>());
    EXPECT_TRUE(TValue(1).IsType<uint8_t>()); // fits
    EXPECT_FALSE(TValue(1000).IsType<uint8_t>());
    EXPECT_TRUE(TValue(1.0f).IsType<float>());
    // Double and TDateTime stay distinct kinds even for the same number 1.0, so a caller can tell
    // a date from a plain number.
    EXPECT_FALSE(TValue(1.0).IsType<sys::TDateTime>());
    EXPECT_TRUE(TValue(sys::TDateTime(1.0)).IsType<sys::TDateTime>());
    EXPECT_EQ(TValue(sys::TDateTime(1.0)).TypeName(), "TDateTime");
    EXPECT_TRUE(TValue().IsEmpty());
}

} // namespace
