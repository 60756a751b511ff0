// The record of one model load: what each way of making it switches on, and the extension it names.
#include "lib/utils/Velmora.Utils.Types.h"

#include <gtest/gtest.h>

namespace velmora {
namespace {

using Flag = TAnimationCachingFlag;

TEST(LoadOptions, CreateSwitchesImportsOnAndNothingElse) {
    int package = 0;
    int asset = 0;
    bool called = false;
    const TVelmoraLoadOptions plain = TVelmoraLoadOptions::Create("ship.fbx");
    const TVelmoraLoadOptions withExt = TVelmoraLoadOptions::Create("uid-1", ".obj", &package, &asset);
    const TVelmoraLoadOptions cached = TVelmoraLoadOptions::Create("ship.fbx", {Flag::VertexPosition});
    // The callback captures the local flag by reference, so it may only be invoked while this test
    // is running.
    const TVelmoraLoadOptions withEvent = TVelmoraLoadOptions::Create(
        "ship.fbx", {Flag::Compressed, Flag::VertexPosition}, [&](void *) { called = true; }, &package);
    // These are the values that the four ways of creating a record have in common; what differs
    // between them is checked after the loop.
    for (const TVelmoraLoadOptions *o : {&plain, &withExt, &cached, &withEvent}) {
        EXPECT_TRUE(o->ImportLights && o->ImportCameras && o->ImportAnimations);
        EXPECT_TRUE(o->AdditionalAnimations.empty());
        EXPECT_EQ(o->BitmapCache, nullptr);
        EXPECT_EQ(o->TextureLimits.X, 0);
        EXPECT_EQ(o->TextureLimits.Y, 0);
        EXPECT_EQ(o->FileInfo.OpenFormat, TVelmoraFileOpenFormat::fofLocal);
        EXPECT_TRUE(o->FileInfo.URL.empty() && o->ExtractDirectory.empty());
    }
    EXPECT_TRUE(plain.Caching.Empty());
    EXPECT_FALSE(plain.OnStatus);
    EXPECT_EQ(plain.Package, nullptr);
    EXPECT_EQ(withExt.FileInfo.PathOrUID, "uid-1");
    EXPECT_EQ(withExt.Package, &package);
    EXPECT_EQ(withExt.Asset, &asset);
    EXPECT_EQ(cached.Caching.Mask(), 4u) << "VertexPosition is bit 2";
    // Each flag sets the bit of its position: Compressed is bit 1 (2) and VertexPosition bit 2
    // (4), together 6.
    EXPECT_EQ(withEvent.Caching.Mask(), 6u);
    EXPECT_EQ(withEvent.Package, &package);
    // An ASSERT, so that a missing callback ends the test before the call below.
    ASSERT_TRUE(withEvent.OnStatus);
    withEvent.OnStatus(nullptr);
    EXPECT_TRUE(called);
    EXPECT_EQ(TAnimationCachingFlags({Flag::AllAttributes, Flag::Compressed}).Mask(), 3u);
}

// An extension set in the record wins. Otherwise it runs from the last dot of the name, and
// backslash, slash and colon all end the folder part: the dot in "my.models" does not count,
// "ship.tar.gz" gives ".gz", and "D:.hidden" gives ".hidden" because the name starts after the
// colon.
TEST(LoadOptions, ExtensionComesFromTheRecordOrTheFileName) {
    const struct {
        const char *path;
        const char *ext;
        const char *expected;
    } rows[] = {
        {"C:\\models\\ship.fbx", "", ".fbx"},
        {"C:\\models\\ship.fbx", ".obj", ".obj"},
        {"C:\\my.models\\ship", "", ""},
        {"/home/me/my.models/ship", "", ""},
        {"C:ship.tar.gz", "", ".gz"},
        {"D:.hidden", "", ".hidden"},
        {"", "", ""},
    };
    for (const auto &row : rows) {
        TVelmoraLoadOptions options = TVelmoraLoadOptions::Create(row.path);
        // Set after creation so that one row type covers both cases; an empty text means that the
        // path decides.
        options.FileInfo.Ext = row.ext;
        EXPECT_EQ(options.GetExtension(), row.expected) << row.path << " / " << row.ext;
    }
}

} // namespace
} // namespace velmora
