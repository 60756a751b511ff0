// Mesh definition JSON. After the transform pairs a mesh writes "IsStatic", "VertexFormat", "VertexCount",
// "VerticesDataType" ("Values"), "Vertices" (an object of flat number arrays, one per component, every key
// present: "Color0".."Color3" hold the 32-bit colour sets, "ColorF0".."ColorF3" the float ones as R, G, B, A;
// files from before the float keys hold a float-only set under its 32-bit key, which is read into the float
// slot), "IndexFormat", "IndexCount", "IndicesDataType", "Indices", "VertexIndexMap", "FaceOrientation" and
// "Material"; a TMeshDef adds "Meshes". The reader also takes vertex or index data as a text of the raw
// buffer bytes in decimal, which older files use.
#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

namespace velmora {

using fmx::TVertexFormat;

namespace {

// One key of the "Vertices" object: the slot it fills and how many numbers a vertex takes.
struct TComponentKey {
    const char *Name;
    TVertexFormat Format;
    int Numbers;
};

constexpr TComponentKey ComponentKeys[] = {
    {"Positions", TVertexFormat::Vertex, 3},      {"Normals", TVertexFormat::Normal, 3},
    {"Binormals", TVertexFormat::BiNormal, 3},    {"Tangents", TVertexFormat::Tangent, 3},
    {"TexCoord0", TVertexFormat::TexCoord0, 2},   {"TexCoord1", TVertexFormat::TexCoord1, 2},
    {"TexCoord2", TVertexFormat::TexCoord2, 2},   {"TexCoord3", TVertexFormat::TexCoord3, 2},
    {"Color0", TVertexFormat::Color0, 1},         {"Color1", TVertexFormat::Color1, 1},
    {"Color2", TVertexFormat::Color2, 1},         {"Color3", TVertexFormat::Color3, 1},
    {"ColorF0", TVertexFormat::ColorF0, 4},       {"ColorF1", TVertexFormat::ColorF1, 4},
    {"ColorF2", TVertexFormat::ColorF2, 4},       {"ColorF3", TVertexFormat::ColorF3, 4}};

int ColorSet(TVertexFormat format) {
    return static_cast<int>(format) - static_cast<int>(TVertexFormat::Color0);
}
int TexCoordSet(TVertexFormat format) {
    return static_cast<int>(format) - static_cast<int>(TVertexFormat::TexCoord0);
}
bool IsColor(TVertexFormat format) {
    return format >= TVertexFormat::Color0 && format <= TVertexFormat::Color3;
}

// A component's numbers go into the tree packed (TJSONArray::AssignPacked), one double or integer each: the
// writers take them from there without a value per number.
std::unique_ptr<sys::TJSONArray> ComponentToJSON(const fmx::TVertexBuffer &v, const TComponentKey &key) {
    auto array = std::make_unique<sys::TJSONArray>();
    const size_t length = static_cast<size_t>(v.Length());
    if (IsColor(key.Format)) {
        // Only the 32-bit slot: a float colour set is written whole under its own key ("ColorF0"), channels
        // outside 0..1 included, and the two sets of a vertex that holds both keep their own values.
        if (!v.Has(key.Format))
            return array;
        std::vector<int64_t> colors(length);
        for (size_t i = 0; i < length; ++i)
            colors[i] = static_cast<uint32_t>(v.Color(ColorSet(key.Format), static_cast<int>(i)));
        array->AssignPacked(std::move(colors));
        return array;
    }
    const int offset = v.Offset(key.Format);
    if (!v.Has(key.Format) || offset < 0)
        return array;
    // The floats of a vertex lie side by side at the component's offset.
    const size_t numbers = static_cast<size_t>(key.Numbers);
    const size_t stride = static_cast<size_t>(v.VertexSize());
    std::vector<double> values(numbers * length);
    const uint8_t *source = v.Buffer() + offset;
    for (size_t i = 0, at = 0; i < length; ++i, source += stride)
        for (size_t k = 0; k < numbers; ++k, ++at) {
            float single;
            std::memcpy(&single, source + 4 * k, 4);
            // JSON has no number for NaN or an infinity: written, it would read back as another value.
            if (!std::isfinite(single))
                throw sys::EConvertError(sys::Format(deftexts::SComponentNotFinite, static_cast<int>(i), key.Name));
            values[at] = static_cast<double>(single);
        }
    array->AssignPacked(std::move(values));
    return array;
}

// The element as a number; anything else is refused with the key and the position.
const sys::TJSONNumber &NumberAt(const sys::TJSONArray &array, int index, std::string_view key) {
    const sys::TJSONValue &item = array.Items(index);
    if (!item.Is<sys::TJSONNumber>())
        throw sys::EConvertError(sys::Format(deftexts::SNotANumber, std::string(key), index));
    return item.As<sys::TJSONNumber>();
}

// A single float: a value beyond the single range would be written back as null.
float SingleAt(const sys::TJSONArray &array, int index, std::string_view key) {
    const sys::TJSONNumber &number = NumberAt(array, index, key);
    const double value = number.AsDouble();
    if (!(std::fabs(value) <= static_cast<double>(FLT_MAX)))
        throw sys::EConvertError(sys::Format(deftexts::SValueOutOfRange, number.Text(), std::string(key)));
    return static_cast<float>(value);
}

// An integer within [low, high]; a fraction raises the integer-conversion error.
int64_t IntegerIn(const sys::TJSONNumber &number, int64_t low, int64_t high, std::string_view key) {
    const int64_t value = number.AsInt64();
    if (value < low || value > high)
        throw sys::EConvertError(sys::Format(deftexts::SValueOutOfRange, number.Text(), std::string(key)));
    return value;
}

// "VerticesDataType" / "IndicesDataType": only the exact text "Values" selects arrays of numbers.
TJSONVertexDataType DataType(const sys::TJSONObject &json, std::string_view key) {
    const sys::TJSONValue *v = json.Values(key);
    return v && v->Value() == "Values" ? TJSONVertexDataType::jvdtValues : TJSONVertexDataType::jvdtBinary;
}

// The decoded bytes of a byte text. A file may declare any count: a text with fewer bytes than the buffer of
// that count needs is refused before the buffer is made, so memory follows the size of the file.
std::vector<uint8_t> ByteText(const sys::TJSONValue &value, int64_t size, std::string_view key) {
    std::vector<uint8_t> bytes;
    TBytesHelper::FromString(value.Value(), bytes);
    if (static_cast<int64_t>(bytes.size()) < size)
        throw sys::EArgumentOutOfRangeException(sys::Format(deftexts::STooFewBytes, std::string(key),
                                                            std::to_string(bytes.size()), std::to_string(size)));
    return bytes;
}

// At most `size` bytes: a longer text must not run past the buffer.
void CopyBytes(const std::vector<uint8_t> &bytes, uint8_t *target, int64_t size) {
    const size_t count = std::min<size_t>(bytes.size(), static_cast<size_t>(std::max<int64_t>(size, 0)));
    if (count > 0)
        std::memcpy(target, bytes.data(), count);
}

// Every component array holds one group of numbers per vertex, or none at all (a component the writer had no
// slot for), and at least one holds them: the declared count is backed by the file's data before any buffer
// of that count is made.
void CheckComponentCounts(const sys::TJSONObject &object, int vertexCount) {
    bool backed = false;
    for (const TComponentKey &key : ComponentKeys) {
        const sys::TJSONValue *component = object.Values(key.Name);
        if (!component)
            continue;
        const int count = component->As<sys::TJSONArray>().Count();
        if (count == 0)
            continue;
        if (count % key.Numbers != 0)
            throw sys::EArgumentOutOfRangeException(sys::Format(deftexts::SIncompleteGroup, key.Name));
        const int groups = count / key.Numbers;
        if (groups > vertexCount)
            throw sys::EArgumentOutOfRangeException(sys::Format(deftexts::STooManyValues, key.Name));
        if (groups < vertexCount)
            throw sys::EArgumentOutOfRangeException(sys::Format(deftexts::STooFewValues, key.Name, vertexCount));
        backed = true;
    }
    if (!backed)
        throw sys::EArgumentOutOfRangeException(sys::Format(deftexts::SNoVertexValues, vertexCount));
}

// Raw bytes may hold NaN or infinite floats, which no JSON number can carry back out: refused.
void CheckFiniteFloats(const fmx::TVertexBuffer &v) {
    for (const fmx::TVertexElement &element : v.Declaration()) {
        if (IsColor(element.Format) || (element.Format >= TVertexFormat::ColorF0 && element.Format <= TVertexFormat::ColorF3))
            continue;
        const int floats = fmx::VertexFormatSize(element.Format) / 4;
        for (int i = 0; i < v.Length(); ++i)
            for (int f = 0; f < floats; ++f) {
                float value;
                std::memcpy(&value, v.Buffer() + static_cast<size_t>(i) * v.VertexSize() + element.Offset + 4 * f, 4);
                if (!std::isfinite(value))
                    throw sys::EConvertError(sys::Format(deftexts::SNotFinite, i));
            }
    }
}

// A packed array's numbers straight into the vertices' floats, read where they are held. False, with nothing
// decided, when the array is not packed or a number is out of the single range: the values path then reads it
// and reports the number.
bool ReadPackedFloats(fmx::TVertexBuffer &v, TVertexFormat format, int numbers, int groups,
                      const sys::TJSONArray &array) {
    const int offset = v.Offset(format);
    if (!array.IsPacked() || offset < 0)
        return false;
    uint8_t *target = v.Buffer() + offset;
    const size_t stride = static_cast<size_t>(v.VertexSize());
    size_t left = static_cast<size_t>(groups) * static_cast<size_t>(numbers);
    int k = 0;
    return sys::VisitPackedRuns(array, [&](auto run) {
        for (const auto number : run) {
            if (left == 0)
                return true;
            const double value = static_cast<double>(number);
            if (!(std::fabs(value) <= static_cast<double>(FLT_MAX)))
                return false;
            const float single = static_cast<float>(value);
            std::memcpy(target + 4 * k, &single, 4);
            if (++k == numbers) {
                k = 0;
                target += stride;
            }
            --left;
        }
        return true;
    });
}

// A packed array's whole numbers in [0, high] straight into the indices (a double such as 3.0 is the text "3"
// the values path reads as an integer), read where they are held. False, with nothing decided, when the array
// is not packed or holds another number: the values path then reads it and reports the number.
bool ReadPackedIndices(fmx::TIndexBuffer &target, const sys::TJSONArray &array, int64_t high) {
    if (!array.IsPacked())
        return false;
    size_t left = static_cast<size_t>(std::min(array.Count(), target.Length()));
    uint8_t *to = target.Buffer();
    const bool wide = target.Format() == fmx::TIndexFormat::UInt32;
    return sys::VisitPackedRuns(array, [&](auto run) {
        for (const auto number : run) {
            if (left == 0)
                return true;
            if constexpr (std::is_same_v<std::remove_const_t<decltype(number)>, double>) {
                if (!(number >= 0 && number <= static_cast<double>(high) && number == std::floor(number)))
                    return false;
            } else if (number < 0 || number > high) {
                return false;
            }
            const auto index = static_cast<uint32_t>(number);
            if (wide) {
                std::memcpy(to, &index, 4);
                to += 4;
            } else {
                const auto narrow = static_cast<uint16_t>(index);
                std::memcpy(to, &narrow, 2);
                to += 2;
            }
            --left;
        }
        return true;
    });
}

// An index width: 0 (16 bits) or 1 (32 bits); a missing pair gives `fallback`.
fmx::TIndexFormat ReadIndexFormat(const sys::TJSONObject &json, std::string_view key, fmx::TIndexFormat fallback) {
    const int32_t format = TCustomDef::ReadOptionalJsonInteger(json, key, static_cast<int32_t>(fallback));
    if (format != 0 && format != 1)
        throw sys::EConvertError(sys::Format(deftexts::SValueOutOfRange, std::to_string(format), std::string(key)));
    return static_cast<fmx::TIndexFormat>(format);
}

// The counts were checked (CheckComponentCounts): the array is empty or holds one group per vertex.
void ReadComponent(fmx::TVertexBuffer &v, const TComponentKey &key, const sys::TJSONArray &array) {
    const int groups = std::min(array.Count() / key.Numbers, v.Length());
    // A colour set may live in its 32-bit or its float slot; the setter picks the one the format has.
    const bool hasSlot = IsColor(key.Format)
                             ? v.Has(key.Format) || v.Has(static_cast<TVertexFormat>(
                                                        static_cast<int>(TVertexFormat::ColorF0) + ColorSet(key.Format)))
                             : v.Has(key.Format);
    // Values without a slot in the vertex are skipped: writing them anywhere else would corrupt it.
    if (!hasSlot)
        return;
    if (key.Numbers > 1 && ReadPackedFloats(v, key.Format, key.Numbers, groups, array))
        return;
    for (int g = 0; g < groups; ++g) {
        const int at = g * key.Numbers;
        if (key.Numbers == 3) {
            const fmx::TPoint3D p{SingleAt(array, at, key.Name), SingleAt(array, at + 1, key.Name),
                                  SingleAt(array, at + 2, key.Name)};
            switch (key.Format) {
            case TVertexFormat::Vertex:
                v.SetVertices(g, p);
                break;
            case TVertexFormat::Normal:
                v.SetNormals(g, p);
                break;
            case TVertexFormat::BiNormal:
                v.SetBiNormals(g, p);
                break;
            default:
                v.SetTangents(g, p);
                break;
            }
        } else if (key.Numbers == 2) {
            v.SetTexCoord(TexCoordSet(key.Format), g,
                          fmx::TPointF(SingleAt(array, at, key.Name), SingleAt(array, at + 1, key.Name)));
        } else if (key.Numbers == 4) {
            v.SetColorF(static_cast<int>(key.Format) - static_cast<int>(TVertexFormat::ColorF0), g,
                        fmx::TAlphaColorF(SingleAt(array, at, key.Name), SingleAt(array, at + 1, key.Name),
                                          SingleAt(array, at + 2, key.Name), SingleAt(array, at + 3, key.Name)));
        } else {
            // Written unsigned: colours with an alpha of 128 and more pass 2^31.
            const int64_t color = IntegerIn(NumberAt(array, at, key.Name), 0, UINT32_MAX, key.Name);
            v.SetColor(ColorSet(key.Format), g, static_cast<fmx::TAlphaColor>(color));
        }
    }
}

// Whether the components given fill every slot of the vertex: each slot is the target of a key whose array
// is not empty (the counts were checked: such an array holds one group per vertex), as ReadComponent picks it.
bool EverySlotGiven(const fmx::TVertexBuffer &v, const sys::TJSONObject &object) {
    fmx::TVertexFormats given;
    for (const TComponentKey &key : ComponentKeys) {
        const sys::TJSONValue *component = object.Values(key.Name);
        if (!component || component->As<sys::TJSONArray>().Count() == 0)
            continue;
        TVertexFormat slot = key.Format;
        if (IsColor(key.Format) && !v.Has(key.Format))
            slot = static_cast<TVertexFormat>(static_cast<int>(TVertexFormat::ColorF0) + ColorSet(key.Format));
        given.Include(slot);
    }
    for (const fmx::TVertexElement &element : v.Declaration())
        if (!given.Contains(element.Format))
            return false;
    return true;
}

} // namespace

// --- TCustomMeshDef -------------------------------------------------------------------------------------

int64_t TCustomMeshDef::GetSize() const {
    int64_t size = TCustomDef::GetSize();
    if (FBufferObject)
        size += static_cast<int64_t>(sizeof(TMeshBufferObject));
    if (FVertexSource)
        size += static_cast<int64_t>(sizeof(fmx::TVertexBuffer)) + FVertexSource->Size();
    if (FIndexSource)
        size += static_cast<int64_t>(sizeof(fmx::TIndexBuffer)) + FIndexSource->Size();
    if (FMaterial)
        size += FMaterial->InstanceSize();
    return size;
}

std::unique_ptr<sys::TJSONObject> TCustomMeshDef::ToJSON() const {
    auto json = TTransformDef::ToJSON();
    json->AddPair("IsStatic", std::make_unique<sys::TJSONBool>(FIsStatic));
    json->AddPair("VertexFormat", VertexFormatsToString(FVertexFormat));
    // A source given in a layout of its own (SetVertices, SetIndices) keeps it: the definition's format is
    // the one for sources made later, and both come back.
    if (FVertexSource && FVertexSource->Format() != FVertexFormat)
        json->AddPair("VertexSourceFormat", VertexFormatsToString(FVertexSource->Format()));
    json->AddPair("VertexCount", std::make_unique<sys::TJSONNumber>(FVertexSource ? FVertexSource->Length() : 0));
    json->AddPair("VerticesDataType", "Values");
    auto vertices = std::make_unique<sys::TJSONObject>();
    if (FVertexSource)
        for (const TComponentKey &key : ComponentKeys)
            vertices->AddPair(key.Name, ComponentToJSON(*FVertexSource, key));
    json->AddPair("Vertices", std::move(vertices));
    json->AddPair("IndexFormat", std::make_unique<sys::TJSONNumber>(static_cast<int32_t>(FIndexFormat)));
    if (FIndexSource && FIndexSource->Format() != FIndexFormat)
        json->AddPair("IndexSourceFormat",
                      std::make_unique<sys::TJSONNumber>(static_cast<int32_t>(FIndexSource->Format())));
    json->AddPair("IndexCount", std::make_unique<sys::TJSONNumber>(FIndexSource ? FIndexSource->Length() : 0));
    json->AddPair("IndicesDataType", "Values");
    auto indices = std::make_unique<sys::TJSONArray>();
    if (FIndexSource) {
        std::vector<int64_t> values(static_cast<size_t>(FIndexSource->Length()));
        for (size_t i = 0; i < values.size(); ++i)
            values[i] = FIndexSource->Indices(static_cast<int>(i));
        indices->AssignPacked(std::move(values));
    }
    json->AddPair("Indices", std::move(indices));
    auto map = std::make_unique<sys::TJSONObject>();
    for (const auto &[key, values] : FVertexIndexMap) {
        auto array = std::make_unique<sys::TJSONArray>();
        array->AssignPacked(std::vector<int64_t>(values.begin(), values.end()));
        map->AddPair(std::to_string(key), std::move(array));
    }
    json->AddPair("VertexIndexMap", std::move(map));
    json->AddPair("FaceOrientation", std::make_unique<sys::TJSONNumber>(static_cast<int32_t>(FFaceOrientation)));
    if (FMaterial)
        json->AddPair("Material", FMaterial->Id());
    else
        json->AddPair("Material", std::make_unique<sys::TJSONNull>());
    return json;
}

void TCustomMeshDef::ReadIndicesFromJSON(const sys::TJSONObject &value, int count) {
    const sys::TJSONValue *indices = value.Values("Indices");
    if (!indices)
        return;
    const TJSONVertexDataType form = DataType(value, "IndicesDataType");
    if (form == TJSONVertexDataType::jvdtValues && !indices->Is<sys::TJSONArray>())
        throw sys::Exception(deftexts::SInvalidIndicesType);
    const fmx::TIndexFormat sourceFormat = ReadIndexFormat(value, "IndexSourceFormat", FIndexFormat);
    const int64_t width = sourceFormat == fmx::TIndexFormat::UInt16 ? 2 : 4;
    // The data must back the declared count before a buffer of that count is made.
    std::vector<uint8_t> bytes;
    if (form == TJSONVertexDataType::jvdtBinary) {
        bytes = ByteText(*indices, width * count, "Indices");
    } else {
        const int given = indices->As<sys::TJSONArray>().Count();
        if (given > count)
            throw sys::EArgumentOutOfRangeException(sys::Format(deftexts::STooManyValues, "Indices"));
        if (given < count)
            throw sys::EArgumentOutOfRangeException(sys::Format(deftexts::STooFewIndices, given, count));
    }
    // Every path below writes every index (or raises), so the buffer is not zero-filled first.
    auto source = std::make_unique<fmx::TIndexBuffer>(0, sourceFormat);
    source->SetLengthForOverwrite(count);
    if (form == TJSONVertexDataType::jvdtBinary)
        CopyBytes(bytes, source->Buffer(), source->Size());
    // Every index names a vertex the mesh draws (a vertex group's are its parent's): one past them would
    // make the draw read beyond the vertex buffer.
    const fmx::TVertexBuffer *vertices = GetVertexSource();
    const int vertexCount = vertices ? vertices->Length() : 0;
    bool named = false; // every index is known to name a vertex
    if (form != TJSONVertexDataType::jvdtBinary) {
        const auto &array = indices->As<sys::TJSONArray>();
        // A 16-bit buffer would silently keep only the low bits of a larger index.
        const int64_t high = sourceFormat == fmx::TIndexFormat::UInt16 ? UINT16_MAX : UINT32_MAX;
        // Packed numbers are checked against the vertices as they are read; any that fail go the values way,
        // which reports them as before.
        named = ReadPackedIndices(*source, array, std::min<int64_t>(high, int64_t{vertexCount} - 1));
        if (!named) {
            for (int i = 0; i < array.Count(); ++i)
                source->SetIndices(
                    i, static_cast<uint32_t>(IntegerIn(NumberAt(array, i, "Indices"), 0, high, "Indices")));
        }
    }
    for (int i = 0; !named && i < count; ++i)
        if (const uint32_t index = source->Indices(i); static_cast<int64_t>(index) >= vertexCount)
            throw sys::EArgumentOutOfRangeException(
                sys::Format(deftexts::SIndexPastVertices, index, i, vertexCount));
    ReleaseIndexSource();
    FIndexSource = source.release();
}

void TCustomMeshDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TTransformDef::FromJSON(model, value);
    FVertexFormat = StringToVertexFormats(ReadOptionalJsonString(value, "VertexFormat", std::string()));
    const int32_t vertexCount = ReadOptionalJsonInteger(value, "VertexCount", 0);
    // The index width is written whatever the counts are, so it is read whatever they are: a mesh whose
    // vertices were absent kept its width in memory and took another at the next load.
    FIndexFormat = ReadIndexFormat(value, "IndexFormat", fmx::TIndexFormat::UInt16);
    if (vertexCount > 0) {
        // Borrowed buffers are given back before owned ones take their place.
        UnlinkMeshBuffer();
        if (const sys::TJSONValue *vertices = value.Values("Vertices")) {
            const TJSONVertexDataType form = DataType(value, "VerticesDataType");
            if (form == TJSONVertexDataType::jvdtValues && !vertices->Is<sys::TJSONObject>())
                throw sys::Exception(deftexts::SInvalidVerticesType);
            // The data must back the declared count before a buffer of that count is made.
            std::vector<uint8_t> bytes;
            const fmx::TVertexFormats sourceFormat =
                JsonPropertyAvailable(value, "VertexSourceFormat")
                    ? StringToVertexFormats(ReadOptionalJsonString(value, "VertexSourceFormat", std::string()))
                    : FVertexFormat;
            if (form == TJSONVertexDataType::jvdtBinary)
                bytes = ByteText(*vertices, static_cast<int64_t>(vertexCount) *
                                                fmx::GetVertexSize(sourceFormat),
                                 "Vertices");
            else
                CheckComponentCounts(vertices->As<sys::TJSONObject>(), vertexCount);
            // Vertices without a single component keep none of the values given for them, so what is
            // written back could never be read: such a mesh is refused as it is read.
            if (sourceFormat.Empty())
                throw sys::EArgumentOutOfRangeException(sys::Format(deftexts::SNoVertexFormat, vertexCount));
            // Left unset when every byte is written below (a byte text at least as long as the buffer, or
            // a component array for every slot of the vertex); cleared first otherwise.
            auto source = std::make_unique<fmx::TVertexBuffer>(sourceFormat, 0);
            if (form == TJSONVertexDataType::jvdtBinary ||
                EverySlotGiven(*source, vertices->As<sys::TJSONObject>()))
                source->SetLengthForOverwrite(vertexCount);
            else
                source->SetLength(vertexCount);
            if (form == TJSONVertexDataType::jvdtBinary) {
                CopyBytes(bytes, source->Buffer(), source->Size());
                CheckFiniteFloats(*source);
            } else {
                const auto &object = vertices->As<sys::TJSONObject>();
                for (const TComponentKey &key : ComponentKeys)
                    if (const sys::TJSONValue *component = object.Values(key.Name))
                        ReadComponent(*source, key, component->As<sys::TJSONArray>());
            }
            ReleaseVertexSource();
            FVertexSource = source.release();
            FBoundingBoxUpdateNeeded = true;
        }
        const int32_t indexCount = ReadOptionalJsonInteger(value, "IndexCount", 0);
        if (indexCount > 0)
            ReadIndicesFromJSON(value, indexCount);
        // The map is written whatever the index count is, so it is read whatever it is: a mesh whose indices
        // were absent kept its map in memory, and lost it at the next load. A count whose vertices are absent
        // leaves the mesh without vertices, as if no count were given, and so without a map: kept, the map
        // would be written beside no vertex count and dropped at the next load.
        const sys::TJSONValue *map = value.Values("VertexIndexMap");
        if (map && value.Values("Vertices")) {
            const auto &object = map->As<sys::TJSONObject>();
            for (const sys::TJSONPair &pair : object.AllPairs()) {
                const auto &array = pair.Value->As<sys::TJSONArray>();
                std::vector<uint32_t> values;
                values.reserve(static_cast<size_t>(array.Count()));
                for (const auto &item : array.Elements())
                    values.push_back(static_cast<uint32_t>(
                        IntegerIn(item->As<sys::TJSONNumber>(), 0, UINT32_MAX, "VertexIndexMap")));
                const int64_t key = sys::StrToInt64(pair.Name);
                if (key < 0 || key > UINT32_MAX)
                    throw sys::EConvertError(sys::Format(deftexts::SValueOutOfRange, pair.Name, "VertexIndexMap"));
                FVertexIndexMap.AddEntry(static_cast<uint32_t>(key), std::move(values));
            }
        }
    }
    const int32_t orientation = ReadOptionalJsonInteger(value, "FaceOrientation", 0);
    if (orientation < 0 || orientation > 2)
        throw sys::EConvertError(
            sys::Format(deftexts::SValueOutOfRange, std::to_string(orientation), "FaceOrientation"));
    FFaceOrientation = static_cast<TFaceOrientation>(orientation);

    const sys::TJSONValue *material = value.Values("Material");
    if (material && material->Is<sys::TJSONString>()) {
        auto reference = std::make_unique<TMaterialRefDef>();
        reference->SetId(material->As<sys::TJSONString>().Text());
        reference->SetReference(model ? model->FindMaterialById(reference->Id()) : nullptr);
        FMaterial = std::move(reference);
        if (!FMaterial->Reference() && model)
            model->AddLateResolve(FMaterial.get(), &value);
    }
}

// --- TMeshDef -------------------------------------------------------------------------------------------

int64_t TMeshDef::GetSize() const {
    int64_t size = TCustomMeshDef::GetSize();
    if (FMeshes) {
        size += static_cast<int64_t>(sizeof(TMeshList));
        for (const auto &mesh : *FMeshes)
            size += mesh->GetSize();
    }
    return size;
}

std::unique_ptr<sys::TJSONObject> TMeshDef::ToJSON() const {
    auto json = TCustomMeshDef::ToJSON();
    if (FMeshes) {
        auto meshes = std::make_unique<sys::TJSONArray>();
        for (const auto &mesh : *FMeshes)
            meshes->Add(mesh->ToJSON());
        json->AddPair("Meshes", std::move(meshes));
    }
    return json;
}

void TMeshDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TCustomMeshDef::FromJSON(model, value);
    const sys::TJSONValue *meshes = value.Values("Meshes");
    if (!meshes)
        return;
    const auto &elements = meshes->As<sys::TJSONArray>().Elements();
    // The elements are read already: the list and its index are sized from them once instead of growing (and
    // rehashing) along the way. An empty array makes no list, as none was read.
    if (!elements.empty()) {
        if (!FMeshes)
            FMeshes = std::make_unique<TMeshList>();
        FMeshes->reserve(FMeshes->size() + elements.size());
        FMeshIndex.Reserve(FMeshIndex.Size() + elements.size());
    }
    for (const auto &element : elements) {
        const auto &object = element->As<sys::TJSONObject>();
        const std::string type = ReadOptionalJsonString(object, "Type", std::string());
        std::unique_ptr<TMeshDef> mesh;
        if (type == std::string(deftexts::STypePrefix) + "TVertexGroupDef")
            mesh = std::make_unique<TVertexGroupDef>(this);
        else
            mesh = std::make_unique<TMeshDef>(this);
        mesh->FromJSON(model, object);
        AddMesh(std::move(mesh));
    }
}

// --- TVertexGroupDef ------------------------------------------------------------------------------------

void TVertexGroupDef::FromJSON(TModelDef *model, const sys::TJSONObject &value) {
    TMeshDef::FromJSON(model, value);
    FIndexFormat = ReadIndexFormat(value, "IndexFormat", fmx::TIndexFormat::UInt16);
    const int32_t indexCount = ReadOptionalJsonInteger(value, "IndexCount", 0);
    if (indexCount > 0)
        ReadIndicesFromJSON(value, indexCount);
}

} // namespace velmora
