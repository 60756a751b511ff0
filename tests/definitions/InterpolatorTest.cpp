// Interpolator tracks: keys added, rescaled and found; JSON written and read; the value of every kind at,
// between and beyond its keys against values worked out by hand.
#include "lib/definitions/Velmora.DefTypes.Interpolators.h"

#include "DefinitionsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velmora {
namespace {

using fmx::TInterpolationType;
using fmx::TMatrix3D;
using fmx::TPoint3D;
using fmx::TQuaternion3D;
using testing::Keys;
using testing::Parse;

constexpr float Pi = std::numbers::pi_v<float>;

// Lists the key times in stored order, without sorting, so that a test can compare a whole track
// at once.
std::vector<float> KeyTimes(const TPoint3DInterpolatorDef &def) {
    std::vector<float> times;
    for (const auto &key : def.Keys())
        times.push_back(key->Key());
    return times;
}

// The angle of the turn that takes one rotation to the other; 0 for equal rotations, whatever their signs.
float AngleBetween(const TQuaternion3D &a, const TQuaternion3D &b) {
    // Works on unit copies, since the dot product is the cosine of half the angle only for
    // quaternions of length 1.
    const TQuaternion3D na = a.Normalize(), nb = b.Normalize();
    const double dot = double(na.ImagPart.X) * nb.ImagPart.X + double(na.ImagPart.Y) * nb.ImagPart.Y +
                       double(na.ImagPart.Z) * nb.ImagPart.Z + double(na.RealPart) * nb.RealPart;
    // A quaternion and its negative are the same rotation, hence fabs. The min keeps a dot product
    // rounded to just above 1 from making acos return NaN. The factor 2 is there because
    // quaternions hold half angles: turns of 0.2 and 1.4 about Z give a dot of cos(0.6) and a
    // result of 1.2.
    return static_cast<float>(2.0 * std::acos(std::min(1.0, std::fabs(dot))));
}

void ExpectPoint(const TPoint3D &actual, const TPoint3D &expected, float tolerance = 1e-5f) {
    EXPECT_NEAR(actual.X, expected.X, tolerance);
    EXPECT_NEAR(actual.Y, expected.Y, tolerance);
    EXPECT_NEAR(actual.Z, expected.Z, tolerance);
}

void ExpectMatrix(const TMatrix3D &actual, const TMatrix3D &expected) {
    // The message counts rows and columns from 1, so "entry 41" is the matrix field m41.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.At(r, c), expected.At(r, c), 1e-5f) << "entry " << r + 1 << c + 1;
}

TEST(InterpolatorDefTest, AddKeysRepeatsTheLastValueAndRefusesTimesWithoutValues) {
    const TPoint3D a{1, 2, 3}, b{4, 5, 6};
    TPoint3DInterpolatorDef def;
    // Three times meet two values and one interpolation. The third key repeats the last value, b,
    // but a missing interpolation becomes Linear and does not repeat Cubic.
    def.AddKeys({0.0f, 0.5f, 1.0f}, {a, b}, {TInterpolationType::Cubic});
    ASSERT_EQ(def.Keys().size(), 3u);
    EXPECT_EQ(def.Keys()[0]->Interpolation(), TInterpolationType::Cubic);
    EXPECT_EQ(def.Keys()[1]->Interpolation(), TInterpolationType::Linear);
    EXPECT_EQ(def.Keys()[0]->Value(), a);
    EXPECT_EQ(def.Keys()[2]->Value(), b);

    TPoint3DInterpolatorDef refused;
    try {
        refused.AddKeys({0.0f, 1.0f}, {}, {});
        FAIL() << "times without values were accepted";
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "failed to add multiple interpolator keys - array length differs");
    }
    // The refusal comes before anything is added, so the definition is unchanged after the
    // exception.
    EXPECT_TRUE(refused.Keys().empty());
    // The reverse case is no error: the times decide how many keys there are, and values left over
    // are ignored.
    refused.AddKeys({}, {a, b}, {});
    EXPECT_TRUE(refused.Keys().empty());
}

TEST(InterpolatorDefTest, NormalizeKeyTimeValuesBringsTheLastKeyToOne) {
    struct Case {
        std::vector<float> times;
        float duration;
        std::vector<float> expectedTimes;
        float expectedDuration;
    };
    // Times are divided by the last one, which becomes the duration: 0, 2, 4 turn into 0, 0.5, 1
    // with duration 4. A lone key gets a partner at 1 and keeps its duration, except that 0
    // becomes 1. A last time within rounding of 1, or a negative one, leaves the times alone but
    // still sets the duration.
    const Case cases[] = {
        {{}, 1.0f, {}, 1.0f},
        {{0.0f}, 0.0f, {0.0f, 1.0f}, 1.0f},
        {{0.25f}, 3.0f, {0.25f, 1.0f}, 3.0f},
        {{0.0f, 2.0f, 4.0f}, 1.0f, {0.0f, 0.5f, 1.0f}, 4.0f},
        {{1.0f, 3.0f}, 1.0f, {1.0f / 3.0f, 1.0f}, 3.0f},
        {{0.0f, 1.0000005f}, 1.0f, {0.0f, 1.0000005f}, 1.0000005f},
        {{0.5f, -2.0f}, 1.0f, {0.5f, -2.0f}, -2.0f},
    };
    for (const Case &c : cases) {
        TPoint3DInterpolatorDef def;
        def.SetDuration(c.duration);
        for (float t : c.times)
            def.AddKey(t, TPoint3D{t, 0, 0}, TInterpolationType::Back);
        def.NormalizeKeyTimeValues();
        // The times are compared exactly, so the row with 1.0000005 also proves that its keys were
        // not divided. The duration may differ by a few units in the last place.
        EXPECT_EQ(KeyTimes(def), c.expectedTimes)
            << "first case time " << (c.times.empty() ? -1 : c.times[0]);
        EXPECT_FLOAT_EQ(def.Duration(), c.expectedDuration);
        // The key added to a lone one copies its value and its interpolation, so the track holds
        // still between the two.
        if (c.times.size() == 1) {
            EXPECT_EQ(def.Keys()[1]->Value(), def.Keys()[0]->Value());
            EXPECT_EQ(def.Keys()[1]->Interpolation(), TInterpolationType::Back);
        }
    }
}

TEST(InterpolatorDefTest, FindKeysTakesThePairEndingAtAnInnerKeyAndNothingOutside) {
    TPoint3DInterpolatorDef def;
    TPoint3DInterpolatorDef::TKey *start = nullptr, *stop = nullptr;
    // Without keys there is no pair to find, and the result is false, not an error.
    EXPECT_FALSE(def.FindKeys(0.0f, start, stop));
    def.AddKeys({0.0f, 0.5f, 1.0f}, {TPoint3D{}}, {});
    // 0.5 ends the first pair and begins the second. The first one is taken, so a time that falls
    // on an inner key is reached as the end of a span.
    ASSERT_TRUE(def.FindKeys(0.5f, start, stop));
    EXPECT_EQ(start, def.Keys()[0].get());
    EXPECT_EQ(stop, def.Keys()[1].get());
    ASSERT_TRUE(def.FindKeys(1.0f, start, stop));
    EXPECT_EQ(start, def.Keys()[1].get());
    // NaN compares false with every key time and must come out as not found. The pointers still
    // hold the pair of the call for 1.0, so the null checks show that a miss clears them.
    for (float outside : {-0.1f, 1.1f, std::nanf("")}) {
        EXPECT_FALSE(def.FindKeys(outside, start, stop)) << outside;
        EXPECT_EQ(start, nullptr);
        EXPECT_EQ(stop, nullptr);
    }
}

TEST(InterpolatorDefTest, WritesAndReadsBackTheTrack) {
    TPoint3DInterpolatorDef stage; // any definition serves as the owning stage here
    stage.SetId("stage-1");
    TPoint3DInterpolatorDef def(&stage);
    def.SetId("track");
    def.SetDuration(2.5f);
    def.SetLoop(false);
    def.SetPath("Position.Point");
    def.AddKey(0.0f, {1, 0.5f, -2}, TInterpolationType::Bounce);
    def.AddKey(1.0f, {0.123456789f, 0, 0}, TInterpolationType::Linear);

    const auto json = def.ToJSON();
    // "Type" appears twice: first the shared pair with the qualified name, then the track's own
    // pair with the bare class name. That is why the checks below reach the two by index and not
    // by name.
    EXPECT_EQ(Keys(*json),
              (std::vector<std::string>{"Type", "Id", "Type", "Stage", "Duration", "Loop", "Path", "Keys"}));
    EXPECT_EQ(json->Pairs(0).Value->Value(), "Velmora.DefTypes.TPoint3DInterpolatorDef");
    EXPECT_EQ(json->Pairs(2).Value->Value(), "TPoint3DInterpolatorDef");
    EXPECT_EQ(json->Values("Stage")->Value(), "stage-1");
    const auto &key0 = json->Values("Keys")->As<sys::TJSONArray>().Items(0).As<sys::TJSONObject>();
    EXPECT_EQ(Keys(key0), (std::vector<std::string>{"Key", "Interpolation", "Value"}));
    // The interpolation is stored as its ordinal, so reordering the enumeration would change the
    // meaning of files already written.
    EXPECT_EQ(key0.Values("Interpolation")->Value(), "10");
    // Coordinates are written with seven decimals, separated by blanks. The 0.123456789 of the
    // second key is therefore cut to 0.1234568, as the read-back below expects.
    EXPECT_EQ(key0.Values("Value")->Value(), "1.0000000 0.5000000 -2.0000000");

    TPoint3DInterpolatorDef read;
    // A null model is accepted here, although the JSON names a stage.
    read.FromJSON(nullptr, *json);
    EXPECT_EQ(read.Id(), "track");
    EXPECT_FLOAT_EQ(read.Duration(), 2.5f);
    EXPECT_FALSE(read.Loop());
    EXPECT_EQ(read.Path(), "Position.Point");
    ASSERT_EQ(read.Keys().size(), 2u);
    EXPECT_EQ(read.Keys()[0]->Interpolation(), TInterpolationType::Bounce);
    EXPECT_EQ(read.Keys()[1]->Key(), 1.0f);
    EXPECT_FLOAT_EQ(read.Keys()[1]->Value().X, 0.1234568f);

    read.FromJSON(nullptr, *json);
    EXPECT_EQ(read.Keys().size(), 4u); // reading appends

    TPoint3DInterpolatorDef alone;
    // Without an owner "Stage" is still written, as null, whereas the shared "Owner" pair is left
    // out. The object returned by ToJSON lives until the end of the statement, which is long
    // enough for this chain of calls.
    EXPECT_EQ(alone.ToJSON()->Values("Stage")->Kind(), sys::TJSONKind::Null);
    EXPECT_EQ(alone.ToJSON()->Values("Keys")->As<sys::TJSONArray>().Count(), 0);
}

TEST(InterpolatorDefTest, ReadingKeepsDefaultsForMissingMembersAndNamesWhatIsMissing) {
    TPoint3DInterpolatorDef def;
    // Three keys with odd values: a lone number fills X and leaves Y and Z at 0, an array gives
    // the zero position, and a key without a value is still accepted. The ordinal 99 names no
    // interpolation but is kept as read.
    def.FromJSON(nullptr, *Parse(R"({"Path":"Scale.Point","Keys":[{"Key":0,"Interpolation":1,"Value":5},
        {"Key":1,"Interpolation":99,"Value":[1,2]},{"Key":2,"Interpolation":0}]})"));
    EXPECT_FALSE(def.Loop());
    EXPECT_FLOAT_EQ(def.Duration(), 1.0f);
    ASSERT_EQ(def.Keys().size(), 3u);
    EXPECT_EQ(def.Keys()[0]->Value(), (TPoint3D{5, 0, 0}));
    EXPECT_EQ(def.Keys()[1]->Value(), TPoint3D{});
    EXPECT_EQ(def.Keys()[1]->InterpolationOrdinal(), 99);
    EXPECT_EQ(def.Keys()[2]->Value(), TPoint3D{}); // no "Value": the zero position

    // Path, key time and interpolation are required, and the message says which one is missing. A
    // path that is not a string counts as missing. Single precision ends near 3.4e38, so 1e39 is
    // out of range; the message quotes the number as it was spelled in the JSON.
    const std::pair<const char *, const char *> failures[] = {
        {R"({"Keys":[]})", "failed to load interpolator path - property path value not found"},
        {R"({"Path":3})", "failed to load interpolator path - property path value not found"},
        {R"({"Path":"P","Keys":[{"Interpolation":0}]})",
         "failed to load interpolator key - key value not found"},
        {R"({"Path":"P","Keys":[{"Key":0}]})",
         "failed to load interpolator key - key interpolation method not found"},
        // A time beyond the single range was written back as null, which no reader takes.
        {R"({"Path":"P","Keys":[{"Key":1e39,"Interpolation":0}]})", "value 1e39 of \"Key\" is out of range"},
        {R"({"Path":"P","Keys":[{"Key":-1E300,"Interpolation":0}]})", "value -1E300 of \"Key\" is out of range"},
    };
    for (const auto &[text, message] : failures) {
        TPoint3DInterpolatorDef failing;
        try {
            failing.FromJSON(nullptr, *Parse(text));
            // ADD_FAILURE records the miss and goes on to the next row, where FAIL would leave the
            // test.
            ADD_FAILURE() << text;
        } catch (const sys::Exception &e) {
            EXPECT_STREQ(e.what(), message) << text;
        }
    }
    // Here the members exist but have the wrong JSON kind: an object for the list, null for a key,
    // a string for a time. These end in a cast error and not in one of the messages above.
    for (const char *text : {R"({"Path":"P","Keys":{}})", R"({"Path":"P","Keys":[null]})",
                             R"({"Path":"P","Keys":[{"Key":"0","Interpolation":0}]})"}) {
        TPoint3DInterpolatorDef failing;
        EXPECT_THROW(failing.FromJSON(nullptr, *Parse(text)), sys::EInvalidCast) << text;
    }
}

TEST(InterpolatorKindsTest, PositionsBlendStraightAndNothingOutsideTheKeys) {
    TPoint3DInterpolatorDef def;
    // None of the three keys is Linear, yet the expected values lie on straight lines: the
    // interpolation stored with a key does not bend the blend.
    def.AddKey(0.0f, {0, 0, 0}, TInterpolationType::Elastic);
    def.AddKey(0.5f, {10, 4, 6}, TInterpolationType::Bounce);
    def.AddKey(1.0f, {20, 4, 6}, TInterpolationType::Back);
    struct Case {
        float time;
        TPoint3D expected;
    };
    // At 0.125 a quarter of the first span has passed, so {10, 4, 6} gives {2.5, 1, 1.5}. At 0.75
    // half of the second has passed, and X lies midway between 10 and 20.
    for (const Case &c : {Case{0.125f, {2.5f, 1, 1.5f}}, Case{0.5f, {10, 4, 6}}, Case{0.75f, {15, 4, 6}},
                          Case{0.0f, {0, 0, 0}}, Case{1.0f, {20, 4, 6}}}) {
        // The outputs start with values the call must replace, so one left unwritten would be
        // noticed.
        float key = -1;
        auto interpolation = TInterpolationType::Cubic;
        TPoint3D value;
        ASSERT_TRUE(def.ComputeInterpolatedKey(c.time, key, interpolation, value)) << c.time;
        // The key returned is the time asked for, not that of a neighbouring key, and the
        // interpolation reported is Linear whatever the keys carry.
        EXPECT_EQ(key, c.time);
        EXPECT_EQ(interpolation, TInterpolationType::Linear);
        ExpectPoint(value, c.expected);
    }
    for (float outside : {-0.5f, 1.5f}) {
        float key = 7;
        auto interpolation = TInterpolationType::Cubic;
        TPoint3D value{9, 9, 9};
        // Beyond the first and last key nothing is held or extrapolated: the call returns false
        // and leaves all three outputs as they were, so the caller must check the result before
        // using them.
        EXPECT_FALSE(def.ComputeInterpolatedKey(outside, key, interpolation, value));
        EXPECT_EQ(key, 7);
        EXPECT_EQ(interpolation, TInterpolationType::Cubic);
        EXPECT_EQ(value, (TPoint3D{9, 9, 9}));
    }
}

// Two keys at one time leave no span to divide by: the earlier key's value is taken.
TEST(InterpolatorKindsTest, KeysSharingOneTimeGiveTheStartValue) {
    TPoint3DInterpolatorDef def;
    def.AddKey(0.5f, {1, 2, 3}, TInterpolationType::Linear);
    def.AddKey(0.5f, {7, 8, 9}, TInterpolationType::Linear);
    float key = 0;
    auto interpolation = TInterpolationType::Linear;
    TPoint3D value;
    // Sharing a time does not count as a miss. The call reports success, where dividing the
    // elapsed 0 by a span of 0 would have given NaN.
    ASSERT_TRUE(def.ComputeInterpolatedKey(0.5f, key, interpolation, value));
    EXPECT_EQ(value, (TPoint3D{1, 2, 3}));
}

TEST(InterpolatorKindsTest, VectorsBlendSphericallyAsTheyStand) {
    TVector3DInterpolatorDef def;
    // sin and cos of 45 degrees. A quaternion holds half the angle, so {0, 0, h, h} is a turn of
    // 90 degrees.
    const float h = std::sqrt(0.5f);
    def.AddKey(0.0f, {0, 0, 0, 1}, TInterpolationType::Linear);
    def.AddKey(1.0f, {0, 0, h, h}, TInterpolationType::Linear); // 90 degrees about Z
    float key = 0;
    auto interpolation = TInterpolationType::Linear;
    fmx::TVector3D value;
    ASSERT_TRUE(def.ComputeInterpolatedKey(0.5f, key, interpolation, value));
    // Half-way is a turn of 45 degrees, whose half angle is Pi / 8, so Z is about 0.383. Blending
    // the components in a straight line would give 0.354 and a vector shorter than 1.
    EXPECT_NEAR(value.Z, std::sin(Pi / 8), 1e-5f); // half-way: 45 degrees
    EXPECT_NEAR(value.W, std::cos(Pi / 8), 1e-5f);
    EXPECT_NEAR(value.X, 0, 1e-6f);
}

// The rotation kind used to return each key's conjugate (its rotation reversed) at the key's own time, while
// tracks whose keys are taken directly turned the other way.
TEST(InterpolatorKindsTest, RotationsComeBackAtTheirKeysAndTurnHalfWayBetween) {
    TQuaternion3DInterpolatorDef def;
    const TQuaternion3D a = TQuaternion3D::Create({0, 0, 1}, 0.2f);
    const TQuaternion3D b = TQuaternion3D::Create({0, 0, 1}, 1.4f);
    def.AddKey(0.0f, a, TInterpolationType::Linear);
    // Three times b is the same rotation at another length. The sampled value must still have
    // length 1, which the check at the end of the loop demands.
    def.AddKey(1.0f, TQuaternion3D({b.ImagPart * 3.0f}, b.RealPart * 3.0f),
               TInterpolationType::Linear); // not unit
    struct Case {
        float time;
        TQuaternion3D expected;
    };
    // The angle grows evenly from 0.2 to 1.4: half-way it is 0.2 + 0.6 = 0.8, and after a quarter
    // 0.2 + 0.3 = 0.5.
    for (const Case &c : {Case{0.0f, a}, Case{1.0f, b}, Case{0.5f, TQuaternion3D::Create({0, 0, 1}, 0.8f)},
                          Case{0.25f, TQuaternion3D::Create({0, 0, 1}, 0.5f)}}) {
        float key = 0;
        auto interpolation = TInterpolationType::Linear;
        TQuaternion3D value;
        ASSERT_TRUE(def.ComputeInterpolatedKey(c.time, key, interpolation, value));
        // The tolerance is wide because acos is steep near 1: an error of 1e-7 in the dot product
        // already shows as about 0.0009 radians.
        EXPECT_NEAR(AngleBetween(value, c.expected), 0.0f, 1e-3f) << c.time;
        EXPECT_NEAR(value.Length(), 1.0f, 1e-5f);
    }
}

TEST(InterpolatorKindsTest, TransformationsComeBackAtTheirKeysAndBlendTheirParts) {
    // Both keys have the same turn and differ only in their translation, so the half-way check
    // below can expect the plain midpoint {1, 0, 0}.
    const TMatrix3D ka = TMatrix3D::CreateRotationY(0.3f) * TMatrix3D::CreateTranslation({0, 0, 0});
    const TMatrix3D kb = TMatrix3D::CreateRotationY(0.3f) * TMatrix3D::CreateTranslation({2, 0, 0});
    TTransformationInterpolatorDef def;
    def.AddKey(0.0f, ka, TInterpolationType::Linear);
    def.AddKey(1.0f, kb, TInterpolationType::Linear);
    float key = 0;
    auto interpolation = TInterpolationType::Linear;
    TMatrix3D value;
    ASSERT_TRUE(def.ComputeInterpolatedKey(0.0f, key, interpolation, value));
    ExpectMatrix(value, ka);
    ASSERT_TRUE(def.ComputeInterpolatedKey(1.0f, key, interpolation, value));
    ExpectMatrix(value, kb);
    ASSERT_TRUE(def.ComputeInterpolatedKey(0.5f, key, interpolation, value));
    ExpectPoint({value.m41, value.m42, value.m43}, {1, 0, 0});

    // Scales 1 and 3 about a turned key: half-way the scale is 2 and the turn is the keys' own, not one
    // read from a scaled block.
    const TMatrix3D turn = TMatrix3D::CreateRotationZ(0.7f);
    TTransformationInterpolatorDef scaled;
    scaled.AddKey(0.0f, turn, TInterpolationType::Linear);
    // The scale stands to the left of the turn, the order in which the expected half-way matrix is
    // put together as well: (1 + 3) / 2 = 2, then the unchanged turn.
    scaled.AddKey(1.0f, TMatrix3D::CreateScaling({3, 3, 3}) * turn, TInterpolationType::Linear);
    ASSERT_TRUE(scaled.ComputeInterpolatedKey(0.5f, key, interpolation, value));
    ExpectMatrix(value, TMatrix3D::CreateScaling({2, 2, 2}) * turn);
    // A key scaled unevenly comes back at its own time.
    const TMatrix3D uneven = TMatrix3D::CreateScaling({1, 4, 0.5f}) * TMatrix3D::CreateRotationX(1.1f) *
                             TMatrix3D::CreateTranslation({1, 2, 3});
    // Key times may go beyond 1 when the track is not normalized. Time 2 ends the pair made of
    // this key and the one at 1, so the uneven scale is checked at the end of a span.
    scaled.AddKey(2.0f, uneven, TInterpolationType::Linear);
    ASSERT_TRUE(scaled.ComputeInterpolatedKey(2.0f, key, interpolation, value));
    ExpectMatrix(value, uneven);
}

// A reflection has no rotation: it lives in the scale's sign. Mirrored keys keep mirroring between them (the
// first row used to map (1, 2, 3) to itself half-way), also when the mirror comes with a turn, and a mirror
// about another axis comes back as itself.
TEST(InterpolatorKindsTest, MirroredTransformationsKeepTheirReflection) {
    const TMatrix3D turn = TMatrix3D::CreateRotationZ(0.4f) * TMatrix3D::CreateTranslation({0, 1, 0});
    // In the last row the X scales -2 and -4 meet at -3, sign included, while the turn and
    // translation are shared. The Y mirror could also be described as an X mirror with a half turn
    // about Z, so whole matrices are compared and not their parts.
    const struct {
        TMatrix3D a, b, half; // the keys, and the blend half-way worked out by hand
    } rows[] = {
        {TMatrix3D::CreateScaling({-1, 1, 1}), TMatrix3D::CreateScaling({-1, 1, 1}),
         TMatrix3D::CreateScaling({-1, 1, 1})},
        {TMatrix3D::CreateScaling({1, -1, 1}), TMatrix3D::CreateScaling({1, -1, 1}),
         TMatrix3D::CreateScaling({1, -1, 1})},
        {TMatrix3D::CreateScaling({-2, 1, 1}) * turn, TMatrix3D::CreateScaling({-4, 1, 1}) * turn,
         TMatrix3D::CreateScaling({-3, 1, 1}) * turn},
    };
    for (const auto &row : rows) {
        TTransformationInterpolatorDef def;
        def.AddKey(0.0f, row.a, TInterpolationType::Linear);
        def.AddKey(1.0f, row.b, TInterpolationType::Linear);
        float key = 0;
        auto interpolation = TInterpolationType::Linear;
        TMatrix3D value;
        ASSERT_TRUE(def.ComputeInterpolatedKey(0.0f, key, interpolation, value));
        ExpectMatrix(value, row.a);
        // The first two rows have equal keys, so half-way the same mirror must come out; a blend
        // that lost the sign would return the identity.
        ASSERT_TRUE(def.ComputeInterpolatedKey(0.5f, key, interpolation, value));
        ExpectMatrix(value, row.half);
    }
}

TEST(InterpolatorKindsTest, ValueTextsOfEveryKindReadBack) {
    TVector3DInterpolatorDef vectors;
    EXPECT_EQ(vectors.SerializeValue({1, 2, 3, 4})->Value(), "1.0000000 2.0000000 3.0000000 4.0000000");
    TQuaternion3DInterpolatorDef rotations;
    // This quaternion is not of unit length, so the comparison also shows that storing does not
    // normalize it. Both numbers fit into seven decimals without loss, which allows an exact
    // match.
    const auto q =
        rotations.UnserializeValue(rotations.SerializeValue(TQuaternion3D({0.5f, 0, 0}, 0.25f)).get());
    EXPECT_EQ(q, TQuaternion3D({0.5f, 0, 0}, 0.25f));
    TTransformationInterpolatorDef matrices;
    // A missing matrix value reads as the identity, whereas a missing position reads as zero; a
    // zero matrix would collapse whatever it transforms.
    EXPECT_EQ(matrices.UnserializeValue(nullptr), TMatrix3D::Identity);
    const TMatrix3D m = TMatrix3D::CreateTranslation({1, 2, 3});
    EXPECT_EQ(matrices.UnserializeValue(matrices.SerializeValue(m).get()), m);
    TMeshInterpolatorDef meshes;
    const std::vector<TPoint3D> points{{1, 2, 3}, {4, 5, 6}};
    // A vertex value is a whole list of points, and both the count and the order must survive the
    // text.
    EXPECT_EQ(meshes.UnserializeValue(meshes.SerializeValue(points).get()), points);
}

TEST(InterpolatorKindsTest, VertexTracksAreStoredButNotSampled) {
    TMeshInterpolatorDef def;
    def.AddKey(0.0f, {{1, 2, 3}}, TInterpolationType::Linear);
    def.AddKey(1.0f, {{4, 5, 6}}, TInterpolationType::Linear);
    float key = 0;
    auto interpolation = TInterpolationType::Linear;
    std::vector<TPoint3D> value;
    try {
        // The time lies between two good keys, so the exception is due to the kind of track and
        // not to a failed key search.
        def.ComputeInterpolatedKey(0.5f, key, interpolation, value);
        FAIL() << "a vertex track was sampled";
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "TMeshInterpolatorDef.ComputeInterpolatedKey not implemented yet");
    }
    TMeshInterpolatorDef read;
    // Storing works where sampling does not: such a track can be read and written again without
    // losing its keys. No path was set, and the reader still accepts the JSON, although it refuses
    // one that has no "Path" at all.
    read.FromJSON(nullptr, *def.ToJSON());
    ASSERT_EQ(read.Keys().size(), 2u);
    EXPECT_EQ(read.Keys()[1]->Value(), (std::vector<TPoint3D>{{4, 5, 6}}));
}

} // namespace
} // namespace velmora
