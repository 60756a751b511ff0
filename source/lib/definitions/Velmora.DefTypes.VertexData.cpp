// The vertex record (hash, tolerant compare, JSON) and the index map of importers.
#include "lib/definitions/Velmora.DefTypes.h"

#include "lib/utils/Velmora.DefTypes.Utils.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmora {

namespace {

// Four points take 48 bytes, two coordinate sets 16, two colours 32, the smoothing group 4 and the
// flags 1, which makes 101; the last three bytes stay zero.
constexpr size_t HashImageSize = 104;
constexpr float PointTolerance = 0.0001f;
constexpr float TexCoordResolution = 1.25e-6f;
constexpr float TexCoordZeroResolution = 6.25e-37f;
// One step of an 8-bit channel is 1/255, about 0.0039, so colours a single byte step apart stay
// distinct under this tolerance.
constexpr float ColorTolerance = 1.5259e-5f;

// The test runs per axis, so it is a box and not a distance. It does not chain: with X at 0,
// 0.00008 and 0.00016, neighbours match but the outer two do not.
bool SamePoint(const fmx::TPoint3D &a, const fmx::TPoint3D &b) {
    return std::fabs(a.X - b.X) <= PointTolerance && std::fabs(a.Y - b.Y) <= PointTolerance &&
           std::fabs(a.Z - b.Z) <= PointTolerance;
}

// Relative to the larger magnitude; two zeros get the smallest resolution.
bool SameCoordinate(float a, float b) {
    const float magnitude = std::max(std::fabs(a), std::fabs(b));
    // The allowed gap grows with the value: about 6.25e-7 at 0.5 and 1e-5 at 8. Zero matches only
    // zero, since against another value the gap is the whole magnitude.
    const float tolerance = magnitude == 0.0f ? TexCoordZeroResolution : magnitude * TexCoordResolution;
    return std::fabs(a - b) <= tolerance;
}

bool SameChannel(float a, float b) {
    return std::fabs(a - b) <= ColorTolerance;
}

// The text of a required member, or the fixed error.
std::string RequiredText(const sys::TJSONObject &json, std::string_view name, const char *missing) {
    // Only an absent member raises here; a value of another JSON type passes its text on to the
    // caller's parser.
    const sys::TJSONValue *v = json.Values(name);
    if (!v)
        throw sys::Exception(missing);
    return v->Value();
}

// An optional array of texts, one set each; absent, the sets are emptied. Another JSON type raises
// EInvalidCast.
template <class T>
void ReadSets(const sys::TJSONObject &json, std::string_view name, std::vector<T> &sets,
              T (*parse)(std::string_view)) {
    // Cleared before the lookup, so reading into a used vertex leaves no old sets, even when the
    // cast below raises.
    sets.clear();
    const sys::TJSONValue *v = json.Values(name);
    if (!v)
        return;
    const auto &array = v->As<sys::TJSONArray>();
    sets.reserve(static_cast<size_t>(array.Count()));
    for (const auto &item : array.Elements())
        sets.push_back(parse(item->Value()));
}

} // namespace

// Equal hashes are only a hint: sets from the third on are left out, so Equals has to confirm a
// match.
uint64_t TVertexData::GetHash() const {
    uint8_t image[HashImageSize] = {};
    size_t pos = 0;
    const auto put = [&](const void *data, size_t size) {
        std::memcpy(image + pos, data, size);
        pos += size;
    };
    for (const fmx::TPoint3D *p : {&Position, &Normal, &Binormal, &Tangent})
        put(p, sizeof(fmx::TPoint3D));
    // The fixed image has room for two sets of each; absent sets stay zero.
    const size_t texStart = pos;
    for (size_t i = 0; i < std::min<size_t>(2, TexCoords.size()); ++i)
        put(&TexCoords[i], sizeof(fmx::TPointF));
    // Moves on to byte 64 however many sets were written, so colours start at a fixed place; with
    // one set the writing stopped at byte 56.
    pos = texStart + 2 * sizeof(fmx::TPointF);
    const size_t colorStart = pos;
    for (size_t i = 0; i < std::min<size_t>(2, Colors.size()); ++i)
        put(&Colors[i], sizeof(fmx::TAlphaColorF));
    pos = colorStart + 2 * sizeof(fmx::TAlphaColorF);
    put(&SmoothGroup, sizeof(SmoothGroup));
    image[pos] = static_cast<uint8_t>(Flags.Mask());
    return crc32(0L, image, static_cast<uInt>(HashImageSize));
}

bool TVertexData::Equals(const TVertexData &other) const {
    if (!SamePoint(Position, other.Position) || !SamePoint(Normal, other.Normal) ||
        !SamePoint(Binormal, other.Binormal) || !SamePoint(Tangent, other.Tangent))
        return false;
    if (SmoothGroup != other.SmoothGroup || !(Flags == other.Flags))
        return false;
    if (TexCoords.size() != other.TexCoords.size())
        return false;
    for (size_t i = 0; i < TexCoords.size(); ++i)
        if (!SameCoordinate(TexCoords[i].X, other.TexCoords[i].X) ||
            !SameCoordinate(TexCoords[i].Y, other.TexCoords[i].Y))
            return false;
    if (Colors.size() != other.Colors.size())
        return false;
    for (size_t i = 0; i < Colors.size(); ++i) {
        const fmx::TAlphaColorF &a = Colors[i], &b = other.Colors[i];
        if (!SameChannel(a.R, b.R) || !SameChannel(a.G, b.G) || !SameChannel(a.B, b.B) ||
            !SameChannel(a.A, b.A))
            return false;
    }
    return true;
}

std::unique_ptr<sys::TJSONObject> TVertexData::ToJSON() const {
    auto json = std::make_unique<sys::TJSONObject>();
    json->AddPair("Position", Point3DToString(Position));
    json->AddPair("Normal", Point3DToString(Normal));
    json->AddPair("Binormal", Point3DToString(Binormal));
    json->AddPair("Tangent", Point3DToString(Tangent));
    // Empty sets write no pair at all; ReadSets turns the missing pair back into an empty list.
    if (!TexCoords.empty()) {
        auto array = std::make_unique<sys::TJSONArray>();
        for (const fmx::TPointF &t : TexCoords)
            array->Add(PointFToString(t));
        json->AddPair("TexCoords", std::move(array));
    }
    if (!Colors.empty()) {
        auto array = std::make_unique<sys::TJSONArray>();
        for (const fmx::TAlphaColorF &c : Colors)
            array->Add(ColorFToString(c, true));
        json->AddPair("Colors", std::move(array));
    }
    json->AddPair("SmoothGroup", std::make_unique<sys::TJSONNumber>(SmoothGroup));
    return json;
}

void TVertexData::FromJSON(const sys::TJSONObject &json) {
    Position = StringToPoint3D(RequiredText(json, "Position", deftexts::SVertexPositionNotFound));
    Normal = StringToPoint3D(RequiredText(json, "Normal", deftexts::SVertexNormalNotFound));
    Binormal = StringToPoint3D(RequiredText(json, "Binormal", deftexts::SVertexBinormalNotFound));
    Tangent = StringToPoint3D(RequiredText(json, "Tangent", deftexts::SVertexTangentNotFound));

    ReadSets(json, "TexCoords", TexCoords, StringToPointF);
    ReadSets(json, "Colors", Colors, StringToColorF);

    const sys::TJSONValue *smooth = json.Values("SmoothGroup");
    if (!smooth)
        throw sys::Exception(deftexts::SVertexSmoothGroupNotFound);
    int32_t group = 0;
    // The type test comes first because As raises its own cast error on another type. The number
    // goes to a local first, so a failed conversion keeps the old SmoothGroup.
    if (!smooth->Is<sys::TJSONNumber>() || !smooth->As<sys::TJSONNumber>().TryAsInt(group))
        throw sys::Exception(deftexts::SVertexSmoothGroupInvalid);
    SmoothGroup = group;
}

// --- TVertexIndexMap ------------------------------------------------------------------------------------

void TVertexIndexMap::AddIndex(uint32_t key, uint32_t value) {
    const auto found = FKeys.find(key);
    if (found == FKeys.end()) {
        // The size before the push is the new entry's position. From an empty map, AddIndex(7, 3)
        // makes entry 0 with key 7 and values {3}; AddIndex(7, 5) extends it to {3, 5}, and
        // repeating either changes nothing.
        FKeys.emplace(key, FEntries.size());
        FEntries.push_back({key, {value}});
        return;
    }
    std::vector<uint32_t> &values = FEntries[found->second].second;
    if (std::find(values.begin(), values.end(), value) == values.end())
        values.push_back(value);
}

void TVertexIndexMap::AddEntry(uint32_t key, std::vector<uint32_t> values) {
    // Checked before either container is touched, so a refused key leaves the map as it was.
    // Unlike in AddIndex, repeated numbers within the values are kept.
    if (FKeys.count(key) != 0)
        throw sys::EListError(sys::texts::SDuplicateItem);
    FKeys.emplace(key, FEntries.size());
    FEntries.emplace_back(key, std::move(values));
}

void TVertexIndexMap::Assign(const TVertexIndexMap *other) {
    // Without this test, assigning a map to itself would clear the source before the copy.
    if (other == this)
        return;
    Clear();
    if (!other)
        return;
    // FKeys holds positions, not pointers, so the copied table fits the copied entries.
    FEntries = other->FEntries;
    FKeys = other->FKeys;
}

void TVertexIndexMap::Clear() noexcept {
    FEntries.clear();
    FKeys.clear();
}

// The pointer leads into FEntries, so adding a key or clearing the map can leave it dangling; use
// it before the next change.
const std::vector<uint32_t> *TVertexIndexMap::Values(uint32_t key) const noexcept {
    const auto found = FKeys.find(key);
    return found == FKeys.end() ? nullptr : &FEntries[found->second].second;
}

} // namespace velmora
