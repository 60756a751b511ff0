// Meta data tags and their JSON (kinds, 64-bit counts, order, names cleaned on reading) and the bitmap
// cache (lookup by file name, references that outlive the cache, assignment of images).
#include "DefinitionsTestSupport.h"
#include "lib/definitions/Velmora.DefTypes.h"

#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace velmora {
namespace {

using testing::Parse;

TEST(MetaData, TagsAndTheirJson) {
    TModelMetaDef meta;
    EXPECT_EQ(meta.GetTitle(), "");
    EXPECT_EQ(meta.GetPolygons(), 0);
    EXPECT_FALSE(meta.GetMobileSuitable());
    EXPECT_EQ(meta.ToJSON()->ToJSON(), R"({"Type":"Velmora.DefTypes.TModelMetaDef","Id":""})");

    // Written in the order the tags were first set; counts of large models keep all 64 bits.
    meta.SetVertices(5000000000);
    meta.SetTitle("Schiff \"Ä\"");
    meta.SetPolygons(120);
    meta.SetMobileSuitable(true);
    meta.SetTagAsFloat("Scale", 2.0);
    meta.SetTagAsFloat("Ratio", 2.5);
    meta.SetTagAsString("Code", "123");
    meta.SetTitle("Ship");
    const std::string text = meta.ToJSON()->ToJSON();
    EXPECT_EQ(text, R"({"Type":"Velmora.DefTypes.TModelMetaDef","Id":"","Vertices":5000000000,"Title":"Ship",)"
                    R"("Polygons":120,"MobileSuitable":true,"Scale":2,"Ratio":2.5,"Code":"123","FloatTags":["Scale"]})");

    TModelMetaDef read;
    read.SetTagAsString("Stale", "x");
    read.FromJSON(nullptr, *Parse(text));
    EXPECT_EQ(read.GetTag("Stale").Kind(), sys::TValueKind::Empty) << "a read starts empty";
    EXPECT_EQ(read.GetVertices(), 5000000000);
    EXPECT_EQ(read.GetTag("Polygons").Kind(), sys::TValueKind::Int64);
    EXPECT_EQ(read.GetTag("Scale").Kind(), sys::TValueKind::Double) << "2.0 is written as 2 and named a float";
    EXPECT_EQ(read.GetTag("Ratio").Kind(), sys::TValueKind::Double);
    EXPECT_EQ(read.GetTag("Code").Kind(), sys::TValueKind::String) << "digits in a string stay a string";
    // "Type" and "Id" are the definition's own pairs, not tags: the text read writes back unchanged.
    EXPECT_EQ(read.GetTag("Type").Kind(), sys::TValueKind::Empty);
    EXPECT_EQ(read.GetTag("Id").Kind(), sys::TValueKind::Empty);
    EXPECT_EQ(read.TagCount(), 7);
    EXPECT_EQ(read.ToJSON()->ToJSON(), text);
}

// Tags named like the definition's own pairs would be written as a second pair of that name.
TEST(MetaData, TypeAndIdAreNoTags) {
    TMetaDef meta;
    meta.SetId("m1");
    for (const char *name : {"Type", "Id"}) {
        try {
            meta.SetTagAsString(name, "forged");
            ADD_FAILURE() << name << " taken as a tag";
        } catch (const sys::Exception &e) {
            EXPECT_EQ(std::string(e.what()), std::string("TMetaDef.SetTag(): \"") + name +
                                                 "\" names the definition's own pair and cannot be a meta tag");
        }
    }
    EXPECT_EQ(meta.TagCount(), 0);
    // Blanks or quotes around the names read as the same names and are no tags either.
    TMetaDef read;
    read.FromJSON(nullptr, *Parse(R"({"Type":"Velmora.DefTypes.TMetaDef","Id":"m1"," Id ":"x","\"Type\"":"y",)"
                                  R"("Kept":"k"})"));
    EXPECT_EQ(read.Id(), "m1");
    EXPECT_EQ(read.TagCount(), 1);
    EXPECT_EQ(read.ToJSON()->ToJSON(), R"({"Type":"Velmora.DefTypes.TMetaDef","Id":"m1","Kept":"k"})");
}

TEST(MetaData, ReaderCleansNamesAndSkipsNulls) {
    TMetaDef meta;
    meta.FromJSON(nullptr, *Parse(R"({"\"Au\"\"thor\"":"Kim","  Descr\t":"x","Gone":null,"List":[1],)"
                                  R"("Later":1,"Later":"two"})"));
    EXPECT_EQ(meta.GetTagAsString("Au\"thor"), "Kim");
    EXPECT_EQ(meta.GetTagAsString("Descr"), "x");
    EXPECT_EQ(meta.GetTag("Gone").Kind(), sys::TValueKind::Empty);
    EXPECT_EQ(meta.GetTag("List").Kind(), sys::TValueKind::Empty);
    EXPECT_EQ(meta.GetTagAsString("Later"), "two") << "a later pair replaces the earlier value";
    EXPECT_EQ(meta.TagCount(), 3) << "Id was missing: no tag; Later once";
}

// Numbers the writer puts with an exponent ("1E20") or beyond the 64-bit range are floats: a model's own
// save used to be unreadable ("'1E20' is not a valid integer value"). NaN and infinities, which JSON cannot
// carry (they were written as null and lost), are refused when set.
TEST(MetaData, ExponentsAndHugeNumbersAreFloatsThatSurviveAFile) {
    TMetaDef meta;
    for (const double value : {1e20, 1e-7, 1e300, -2.5e-300})
        meta.SetTagAsFloat("F" + std::to_string(meta.TagCount()), value);
    const std::string written = meta.ToJSON()->ToJSON();
    TMetaDef read;
    read.FromJSON(nullptr, *Parse(written));
    int n = 0;
    for (const double value : {1e20, 1e-7, 1e300, -2.5e-300}) {
        const std::string name = "F" + std::to_string(n++);
        EXPECT_EQ(read.GetTag(name).Kind(), sys::TValueKind::Double) << name << " in " << written;
        EXPECT_DOUBLE_EQ(read.GetTagAsFloat(name), value) << name;
    }

    // A file's own forms: an exponent with or without point, a whole number past the 64-bit range; and the
    // edges of that range stay integers.
    read.FromJSON(nullptr, *Parse(R"({"Scale":1.0e20,"Big":1E5,"Huge":123456789012345678901,)"
                                  R"("Top":9223372036854775807,"Bottom":-9223372036854775808})"));
    EXPECT_EQ(read.GetTag("Scale").Kind(), sys::TValueKind::Double);
    EXPECT_DOUBLE_EQ(read.GetTagAsFloat("Big"), 100000.0);
    EXPECT_EQ(read.GetTag("Big").Kind(), sys::TValueKind::Double);
    EXPECT_EQ(read.GetTagAsFloat("Huge"), 1.23456789012346e20) << "the 15 significant digits files hold";
    EXPECT_EQ(read.GetTag("Top").Kind(), sys::TValueKind::Int64);
    EXPECT_EQ(read.GetTagAsInt("Top"), INT64_MAX);
    EXPECT_EQ(read.GetTagAsInt("Bottom"), INT64_MIN);
    TMetaDef again;
    again.FromJSON(nullptr, *Parse(read.ToJSON()->ToJSON()));
    EXPECT_DOUBLE_EQ(again.GetTagAsFloat("Scale"), 1e20) << "the save of a loaded file loads";

    for (const double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL}) {
        EXPECT_THROW(meta.SetTagAsFloat("F0", bad), sys::EConvertError) << bad;
        EXPECT_THROW(meta.SetTag("Single", sys::TValue(static_cast<float>(bad))), sys::EConvertError) << bad;
    }
    EXPECT_DOUBLE_EQ(meta.GetTagAsFloat("F0"), 1e20) << "unchanged by the refusals";
    EXPECT_EQ(meta.GetTag("Single").Kind(), sys::TValueKind::Empty);
}

TEST(MetaData, OnlyFourKindsAreTags) {
    TMetaDef meta;
    meta.SetTag("a", sys::TValue(static_cast<float>(1.5f)));
    meta.SetTag("b", sys::TValue(static_cast<int32_t>(-3)));
    EXPECT_EQ(meta.GetTagAsInt("b"), -3);
    for (const sys::TValue &value : {sys::TValue::Empty(), sys::TValue(sys::TDateTime(1.0)),
                                     sys::TValue::From(fmx::TPointF(1, 2))}) {
        try {
            meta.SetTag("a", value);
            ADD_FAILURE() << value.TypeName();
        } catch (const sys::Exception &e) {
            EXPECT_STREQ(e.what(),
                         "TMetaDef.SetTag(): invalid meta tag type - only string, int, float and bool allowed");
        }
    }
    EXPECT_EQ(meta.GetTagAsFloat("a"), 1.5) << "unchanged by the refusals";
}

TEST(BitmapCache, FindByNameThenByNamePart) {
    TVelmoraBitmapCache cache;
    cache.Add()->SetFileName("D:\\other\\wood.png");
    cache.Add()->SetFileName("C:\\tex\\wood.png");
    EXPECT_EQ(cache.FindBitmap("C:\\tex\\wood.png"), cache.Items(1)) << "the exact name first";
    EXPECT_EQ(cache.FindBitmap("E:wood.png"), cache.Items(0)) << "then the name part";
    EXPECT_EQ(cache.FindBitmap("C:\\tex\\Wood.png"), nullptr) << "letter case counts";
}

TEST(BitmapCache, ReferencesOutliveTheCacheAndImagesAssign) {
    fmx::TBitmap owned(2, 1);
    owned.SetPixel(1, 0, 0xFF112233u);
    {
        TVelmoraBitmapCache cache;
        TVelmoraBitmapCacheEntry *entry = cache.Add();
        entry->SetBitmapReference("a.png", &owned);
        EXPECT_TRUE(entry->IsOnlyRef());
        fmx::TBitmap other(1, 1);
        entry->SetBitmap(other);
        EXPECT_EQ(owned.Width(), 2) << "a reference is not overwritten by SetBitmap";

        TVelmoraBitmapCache copy;
        copy.Assign(&cache);
        EXPECT_EQ(copy.Items(0)->GetFileName(), "") << "images are copied, file names are not";
        EXPECT_EQ(copy.Items(0)->GetBitmap()->Pixel(1, 0), 0xFF112233u);
        EXPECT_FALSE(copy.Items(0)->IsOnlyRef());

        TVelmoraBitmapCache unrelated;
        EXPECT_THROW(entry->AssignTo(&unrelated), sys::EConvertError);
    }
    EXPECT_EQ(owned.Pixel(1, 0), 0xFF112233u) << "the cache left the referenced bitmap alive";
}

} // namespace
} // namespace velmora
