// The vertex record: the hash over its fixed image, the tolerant compare, its JSON against golden files
// and the reader's errors; and the index map with its insertion order.
#include "lib/definitions/Velmora.DefTypes.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace velmora {
namespace {

// Checks the vertex record and the position-to-vertex map on their own, without a cache. Sample
// supplies a filled record, which the tests hash against a byte image built by hand, alter field
// by field for the tolerant compare, and write as JSON to match stored files. Golden reads those
// files and AsObject hands parsed text to FromJSON. The last test covers the map's order,
// duplicates and copying.
std::string Golden(const std::string &name) {
    // Binary mode keeps the bytes as stored, since the comparison is exact. A file that does not
    // open records a failure and yields an empty string.
    std::ifstream in(std::string(VELMORA_TEST_DATA) + "/definitions/" + name, std::ios::binary);
    EXPECT_TRUE(in) << name;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The reference points into the value the pointer owns. Passing a temporary works because it lives
// until the full call expression ends; keeping the reference longer would leave it dangling.
const sys::TJSONObject &AsObject(const std::unique_ptr<sys::TJSONValue> &value) {
    return value->As<sys::TJSONObject>();
}

TVertexData Sample() {
    TVertexData v;
    v.Position = {1, -2.5f, 0};
    v.Normal = {0, 0, 1};
    v.Binormal = {0, 1, 0};
    v.Tangent = {1, 0, 0};
    v.TexCoords = {{0.25f, 0.75f}, {1, 0}};
    v.Colors = {{1, 0.5f, 0.25f, 1}};
    v.SmoothGroup = 3;
    return v;
}

TEST(VertexData, HashIsCrcOfTheFixedImage) {
    TVertexData v = Sample();
    v.Flags.Include(TVertexDataFlag::CalcTangents);
    // The layout is four points of 12 bytes, two texture coordinates from 48, two colours from 64,
    // the smoothing group at 96 and the flags at 100. The last three bytes stay zero.
    uint8_t image[104] = {};
    std::memcpy(image, &v.Position, 12);
    std::memcpy(image + 12, &v.Normal, 12);
    std::memcpy(image + 24, &v.Binormal, 12);
    std::memcpy(image + 36, &v.Tangent, 12);
    std::memcpy(image + 48, v.TexCoords.data(), 16);
    std::memcpy(image + 64, v.Colors.data(), 16); // the second colour slot stays zero
    std::memcpy(image + 96, &v.SmoothGroup, 4);
    // CalcTangents alone sets bit 1 of the flags byte, hence 2.
    image[100] = 2;
    EXPECT_EQ(v.GetHash(), crc32(0L, image, 104));
    EXPECT_EQ(TVertexData::Create().GetHash(), crc32(0L, std::vector<uint8_t>(104).data(), 104));

    // Sets past the second one do not enter the hash, but the compare sees them.
    TVertexData three = v;
    three.TexCoords.push_back({0.5f, 0.5f});
    EXPECT_EQ(three.GetHash(), v.GetHash());
    EXPECT_FALSE(three.Equals(v));

    // The exact bits count: 0.0 and -0.0 compare equal and hash apart.
    TVertexData negative = TVertexData::Create();
    negative.Position.X = -0.0f;
    // Equal records can therefore have different hashes, so a differing hash does not prove that
    // Equals would fail.
    EXPECT_TRUE(negative.Equals(TVertexData::Create()));
    EXPECT_NE(negative.GetHash(), TVertexData::Create().GetHash());
}

TEST(VertexData, TolerantCompare) {
    const TVertexData base = Sample();
    // Points allow an absolute difference of about 0.0001. Texture coordinates are compared
    // relative to their size: 0.75 may move by 0.00000075 but not by 0.0000075, and against zero
    // even 1e-30 is a difference. Array lengths, smoothing group and flags must match exactly.
    const struct {
        const char *what;
        std::function<void(TVertexData &)> change;
        bool equal;
    } rows[] = {
        {"point within 0.0001", [](TVertexData &v) { v.Tangent.Z += 0.00009f; }, true},
        {"point beyond", [](TVertexData &v) { v.Normal.X += 0.0002f; }, false},
        {"coordinate relative", [](TVertexData &v) { v.TexCoords[0].Y *= 1.000001f; }, true},
        {"coordinate beyond", [](TVertexData &v) { v.TexCoords[0].Y *= 1.00001f; }, false},
        {"zero coordinate", [](TVertexData &v) { v.TexCoords[1].Y = 1e-30f; }, false},
        {"colour channel", [](TVertexData &v) { v.Colors[0].G += 1e-5f; }, true},
        {"colour beyond", [](TVertexData &v) { v.Colors[0].G += 3e-5f; }, false},
        {"one colour less", [](TVertexData &v) { v.Colors.clear(); }, false},
        {"smoothing group", [](TVertexData &v) { v.SmoothGroup = 4; }, false},
        {"flags", [](TVertexData &v) { v.Flags.Include(TVertexDataFlag::CalcNormals); }, false},
    };
    for (const auto &row : rows) {
        TVertexData other = base;
        row.change(other);
        // Run in both directions, because a relative tolerance could otherwise depend on which
        // side it is taken from.
        EXPECT_EQ(other.Equals(base), row.equal) << row.what;
        EXPECT_EQ(base.Equals(other), row.equal) << row.what;
    }
}

TEST(VertexData, JsonGoldenRoundTrips) {
    EXPECT_EQ(Sample().ToJSON()->ToJSON(), Golden("vertexdata.json"));
    TVertexData plain = TVertexData::Create();
    plain.SmoothGroup = -7;
    EXPECT_EQ(plain.ToJSON()->ToJSON(), Golden("vertexdata_plain.json")) << "no empty arrays written";

    for (const char *file : {"vertexdata.json", "vertexdata_plain.json"}) {
        const std::string text = Golden(file);
        // Starting from a filled record matters for the plain file: it has no arrays, so the
        // reader must empty the old ones or the text written back would differ.
        TVertexData read = Sample();
        read.Flags.Include(TVertexDataFlag::CalcTexCoords);
        read.FromJSON(AsObject(sys::ParseJSONValue(text, true)));
        EXPECT_EQ(read.ToJSON()->ToJSON(), text) << file;
        EXPECT_TRUE(read.Flags.Contains(TVertexDataFlag::CalcTexCoords)) << "flags are not stored";
    }
}

TEST(VertexData, ReaderErrors) {
    // The braces are left out so that rows can append further members.
    const char *full = R"("Position":"1 2 3","Normal":"0 0 1","Binormal":"0 1 0","Tangent":"1 0 0")";
    const struct {
        std::string json;
        const char *message;
    } rows[] = {
        {R"({"Normal":"0 0 1"})", "failed to load vertexdata from json - position not found"},
        {R"({"Position":"1 2 3"})", "failed to load vertexdata from json - normal not found"},
        {R"({"Position":"","Normal":""})", "failed to load vertexdata from json - binormal not found"},
        {R"({"Position":"","Normal":"","Binormal":""})",
         "failed to load vertexdata from json - tangent not found"},
        {"{" + std::string(full) + "}", "failed to load vertexdata from json - smoothgroup not found"},
        {"{" + std::string(full) + R"(,"SmoothGroup":"2"})",
         "failed to load vertexdata from json - smoothgroup contains invalid value"},
    };
    // Members are checked in a fixed order and the first one missing is named. An empty string
    // counts as present, so the third row gets past position and normal and stops at binormal. A
    // smoothing group given as text is an invalid value, not a missing one.
    for (const auto &row : rows) {
        TVertexData v;
        try {
            v.FromJSON(AsObject(sys::ParseJSONValue(row.json, true)));
            ADD_FAILURE() << row.json;
        } catch (const sys::Exception &e) {
            EXPECT_STREQ(e.what(), row.message);
        }
    }
    // What was read before the failure stays.
    TVertexData partial;
    EXPECT_THROW(partial.FromJSON(AsObject(sys::ParseJSONValue("{" + std::string(full) + "}", true))),
                 sys::Exception);
    EXPECT_EQ(partial.Position, fmx::TPoint3D(1, 2, 3));

    // A string where an array belongs fails in the cast, so the exception type is checked here and
    // not a reader message.
    TVertexData wrongType;
    EXPECT_THROW(wrongType.FromJSON(AsObject(sys::ParseJSONValue(
                     "{" + std::string(full) + R"(,"TexCoords":"0 0","SmoothGroup":1})", true))),
                 sys::EInvalidCast);
}

TEST(VertexIndexMap, AddIndexAndAssign) {
    TVertexIndexMap map;
    // The first argument is the key and the second the value added to its list.
    map.AddIndex(7, 0);
    map.AddIndex(2, 1);
    map.AddIndex(7, 3);
    map.AddIndex(7, 0); // already there
    map.AddIndex(100, 2);
    ASSERT_EQ(map.Count(), 3);
    ASSERT_NE(map.Values(7), nullptr);
    EXPECT_EQ(*map.Values(7), (std::vector<uint32_t>{0, 3}));
    EXPECT_EQ(map.Values(5), nullptr);
    std::vector<uint32_t> keys;
    for (const auto &[key, values] : map)
        keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<uint32_t>{7, 2, 100})) << "first-use order";

    // The key already present shows that Assign replaces the content and does not merge into it.
    TVertexIndexMap copy;
    copy.AddIndex(1, 1);
    copy.Assign(&map);
    EXPECT_EQ(copy.Count(), 3);
    EXPECT_FALSE(copy.ContainsKey(1));
    copy.AddIndex(2, 9);
    EXPECT_EQ(map.Values(2)->size(), 1u) << "a deep copy";
    // An empty source and a null source both leave the target empty.
    const TVertexIndexMap empty;
    copy.Assign(&empty);
    EXPECT_EQ(copy.Count(), 0);
    map.Assign(nullptr);
    EXPECT_EQ(map.Count(), 0);
}

} // namespace
} // namespace velmora
