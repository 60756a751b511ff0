// Texts of the framework's value types in the fixed en-US form.
#include "lib/utils/Velmora.DefTypes.Utils.h"

#include "platform/fmx/core/FmxObject.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace velmora {

namespace {

// Only the first choice of FormatNumber: 0.5 is written "0.5000000", while a value that does not
// read back from seven decimals gets another form.
constexpr std::string_view FloatPattern = "0.0000000";
constexpr std::string_view ColorPattern = "0.0000";
// Arrays grow in these steps while they are read.
constexpr size_t ArrayStep = 256;
constexpr size_t ByteStep = 512;
// Counts the names tested, the unsuffixed one included, so the last candidate carries 999 times
// "_1".
constexpr int MaxNameTries = 1000;

// A name's index is cast to the enum by SetToString and StringToSet, so the order here must follow
// the enum's values. Moving a name changes which flag existing texts mean.
constexpr const char *TextureFlippingNames[] = {"Vertical", "Horizontal"};
// Indexed by enum value like the table above. A member without an entry here would be left out of
// the text without notice.
constexpr const char *VertexFormatNames[] = {
    "Vertex",  "Normal",  "Color0",    "Color1",    "Color2",    "Color3",    "ColorF0",  "ColorF1",
    "ColorF2", "ColorF3", "TexCoord0", "TexCoord1", "TexCoord2", "TexCoord3", "BiNormal", "Tangent"};

// A float of the item, or 0 when it is no number or does not fit a single.
float ReadFloat(std::string_view item) {
    double v = 0.0;
    if (!sys::TryStrToFloat(item, v))
        return 0.0f;
    // Narrowing turns a double beyond the single range, such as 1e39, into infinity, which the
    // next line replaces by 0.
    const float f = static_cast<float>(v);
    return std::isfinite(f) ? f : 0.0f;
}

// The pattern's text when it reads back as the value (so files keep their familiar form), else the shortest
// text that does: a value the pattern's fixed decimals would round (0.12345678, 1e-9) keeps all its digits.
std::string FormatNumber(float value, std::string_view pattern = FloatPattern) {
    std::string text = sys::FormatFloat(pattern, value);
    // ReadFloat returns only finite numbers, so an infinity or NaN could never pass the read-back
    // test; it keeps the pattern's text.
    if (!std::isfinite(value) || ReadFloat(text) == value)
        return text;
    char buffer[64];
    // Without a format argument to_chars gives the shortest digits that identify the float. For
    // 1e-9 the pattern gives "0.0000000", which reads as 0, so "1e-09" is used. No terminating
    // zero is written, hence the copy up to `single.ptr`.
    const auto single = std::to_chars(buffer, buffer + sizeof(buffer), value);
    text.assign(buffer, single.ptr);
    if (ReadFloat(text) == value)
        return text;
    // ReadFloat parses to double and then narrows, and rounding twice can land on a neighbouring
    // float. The digits of the widened value identify that exact double, which narrows back
    // without loss.
    const auto wide = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<double>(value));
    return std::string(buffer, wide.ptr);
}

// Text that does not convert still yields an element, so the items after it keep their positions
// in the array.
int32_t ReadInteger(std::string_view item) {
    int32_t v = 0;
    return sys::TryStrToInt(item, v) ? v : 0;
}

// Calls `take` for each trimmed, non-empty item between separators.
template <class Take> void ForEachItem(std::string_view text, char separator, Take take) {
    size_t start = 0;
    // `<=` lets an empty text and the end behind a trailing separator run once more; both give an
    // empty item, which is skipped. The last item sets `end` to the size, so `start` becomes size
    // + 1 and the loop ends.
    while (start <= text.size()) {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string item = sys::Trim(text.substr(start, end - start));
        if (!item.empty())
            take(item);
        start = end + 1;
    }
}

// The first `count` numbers of a vector text, the rest 0.
template <size_t N> std::array<float, N> ReadComponents(std::string_view text) {
    std::array<float, N> values{};
    // One comma decides for the whole text: "1, 2 3" hands "2 3" to ReadFloat as a single item. As
    // empty items are skipped, "1,,3" fills the first two places with 1 and 3, not the first and
    // third.
    const char separator = text.find(',') != std::string_view::npos ? ',' : ' ';
    size_t n = 0;
    ForEachItem(text, separator, [&](const std::string &item) {
        if (n < N)
            values[n] = ReadFloat(item);
        ++n;
    });
    return values;
}

// With a step of 256 the requested capacities run 256, 512, 1024, so the number of copies grows
// only with the logarithm of the item count.
template <class T, class Read>
std::vector<T> ReadArray(std::string_view text, char separator, size_t step, Read read) {
    std::vector<T> result;
    ForEachItem(text, separator, [&](const std::string &item) {
        // Grown by at least `step`, and by the whole size once it is larger: a fixed step alone copies the
        // array on every step, which takes minutes for a few million items.
        if (result.size() == result.capacity())
            result.reserve(result.capacity() + std::max(step, result.capacity()));
        result.push_back(read(item));
    });
    // After doubling, nearly half of the capacity can be unused; this asks the vector to give it
    // back.
    result.shrink_to_fit();
    return result;
}

template <class Range, class Write> std::string Join(const Range &values, char separator, Write write) {
    std::string out;
    bool first = true;
    for (const auto &v : values) {
        // The flag decides, not whether `out` is empty, so an item with an empty text would still
        // be followed by its separator.
        if (!first)
            out += separator;
        first = false;
        out += write(v);
    }
    return out;
}

std::string JoinFloats(std::initializer_list<float> values, char separator,
                       std::string_view pattern = FloatPattern) {
    return Join(values, separator, [&](float v) { return FormatNumber(v, pattern); });
}

template <class E, size_t N> std::string SetToString(fmx::TEnumSet<E> set, const char *const (&names)[N]) {
    std::string out;
    for (size_t i = 0; i < N; ++i)
        if (set.Contains(static_cast<E>(i))) {
            if (!out.empty())
                out += ',';
            out += names[i];
        }
    return out;
}

template <class E, size_t N>
fmx::TEnumSet<E> StringToSet(std::string_view text, const char *const (&names)[N]) {
    // Since items are not trimmed, "Vertical, Horizontal" sets only the first flag: " Horizontal"
    // with its blank equals no name. A repeated name changes nothing.
    fmx::TEnumSet<E> set;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find(',', start);
        if (end == std::string_view::npos)
            end = text.size();
        const std::string_view item = text.substr(start, end - start);
        for (size_t i = 0; i < N; ++i)
            if (sys::SameText(item, names[i]))
                set.Include(static_cast<E>(i));
        start = end + 1;
    }
    return set;
}

// Plain ASCII comparisons keep the result independent of the locale, and let
// GetQualifiedComponentName narrow an accepted character to `char` without loss.
bool IsNameChar(char32_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

} // namespace

std::string Point3DToString(const fmx::TPoint3D &p, char separator) {
    return JoinFloats({p.X, p.Y, p.Z}, separator);
}

fmx::TPoint3D StringToPoint3D(std::string_view text) {
    const auto v = ReadComponents<3>(text);
    return {v[0], v[1], v[2]};
}

std::string PointFToString(const fmx::TPointF &p, char separator) {
    return JoinFloats({p.X, p.Y}, separator);
}

fmx::TPointF StringToPointF(std::string_view text) {
    const auto v = ReadComponents<2>(text);
    return {v[0], v[1]};
}

std::string Vector3DToString(const fmx::TVector3D &v, char separator) {
    return JoinFloats({v.X, v.Y, v.Z, v.W}, separator);
}

fmx::TVector3D StringToVector3D(std::string_view text) {
    const auto v = ReadComponents<4>(text);
    return {v[0], v[1], v[2], v[3]};
}

std::string Quaternion3DToString(const fmx::TQuaternion3D &q, char separator) {
    // Built as a vector with the real part in W, so StringToQuaternion3D can read it through the
    // vector reader.
    return Vector3DToString({q.ImagPart, q.RealPart}, separator);
}

// An empty text gives four zeros, which is not the identity rotation (0, 0, 0, 1).
fmx::TQuaternion3D StringToQuaternion3D(std::string_view text) {
    const fmx::TVector3D v = StringToVector3D(text);
    return {v.XYZ(), v.W};
}

std::string ColorFToString(const fmx::TAlphaColorF &c, bool alpha, char separator) {
    std::string out = JoinFloats({c.R, c.G, c.B}, separator, ColorPattern);
    // Alpha is appended separately but through the same FormatNumber, so 0.5 gives "0.5000" and a
    // value that four decimals would round keeps its digits.
    if (alpha)
        (out += separator) += FormatNumber(c.A, ColorPattern);
    return out;
}

fmx::TAlphaColorF StringToColorF(std::string_view text) {
    const auto v = ReadComponents<4>(text);
    return {v[0], v[1], v[2], v[3]};
}

std::string IntegerArrayToString(const std::vector<int32_t> &values, char separator) {
    return Join(values, separator, [](int32_t v) { return sys::IntToStr(v); });
}

// Only text joined by blanks is split again; "1,2,3" reaches ReadInteger as one item.
std::vector<int32_t> StringToIntegerArray(std::string_view text) {
    return ReadArray<int32_t>(text, ' ', ArrayStep, ReadInteger);
}

std::string FloatArrayToString(const std::vector<float> &values, char separator) {
    // The lambda is needed because a default argument such as the pattern is not available through
    // a function pointer.
    return Join(values, separator, [](float v) { return FormatNumber(v); });
}

std::vector<float> StringToFloatArray(std::string_view text) {
    return ReadArray<float>(text, ' ', ArrayStep, ReadFloat);
}

std::string Matrix3DToString(const fmx::TMatrix3D &m, sys::TStringBuilder *builder, char separator) {
    sys::TStringBuilder temporary;
    // A caller's builder is appended to, never cleared. Nothing is put before the first entry, so
    // a caller that gathers several matrices adds the separator between them itself.
    sys::TStringBuilder &out = builder ? *builder : temporary;
    for (int i = 0; i < 16; ++i) {
        if (i > 0)
            out.Append(separator);
        // Entry 6, for example, is row 6 / 4 = 1 and column 6 % 4 = 2, counted from 0.
        out.Append(FormatNumber(m.At(i / 4, i % 4)));
    }
    return out.ToString();
}

fmx::TMatrix3D StringToMatrix3D(std::string_view text) {
    const std::vector<float> values = StringToFloatArray(text);
    fmx::TMatrix3D m = fmx::TMatrix3D::Identity;
    // "2 3 4" replaces the first three entries of row 0 and leaves the other ones of the diagonal
    // at 1. An unreadable item stores 0 over the identity value, and numbers after the sixteenth
    // are ignored.
    for (size_t i = 0; i < values.size() && i < 16; ++i)
        m.At(static_cast<int>(i / 4), static_cast<int>(i % 4)) = values[i];
    return m;
}

std::vector<fmx::TPoint3D> FloatArrayToPoint3DArray(const std::vector<float> &values) {
    // Integer division drops the remainder: 8 floats give 2 points. Looping over the points keeps
    // the index 3 * i + 2 inside `values`.
    std::vector<fmx::TPoint3D> points(values.size() / 3);
    for (size_t i = 0; i < points.size(); ++i)
        points[i] = {values[3 * i], values[3 * i + 1], values[3 * i + 2]};
    return points;
}

std::vector<fmx::TPoint3D> StringToPoint3DArray(std::string_view text) {
    return FloatArrayToPoint3DArray(StringToFloatArray(text));
}

std::string Point3DArrayToString(const std::vector<fmx::TPoint3D> &points, char separator) {
    // The blank inside a point is fixed, so a "," as separator gives "x y z,x y z".
    // StringToPoint3DArray splits at blanks alone and needs the default separator.
    return Join(points, separator, [](const fmx::TPoint3D &p) { return Point3DToString(p, ' '); });
}

std::string TextureFlippingsToString(TTextureFlippings value) {
    return SetToString(value, TextureFlippingNames);
}

TTextureFlippings StringToTextureFlippings(std::string_view text) {
    // The enum type is given explicitly because it cannot be deduced from a text and a table of
    // names.
    return StringToSet<TTextureFlipping>(text, TextureFlippingNames);
}

std::string VertexFormatsToString(fmx::TVertexFormats formats) {
    return SetToString(formats, VertexFormatNames);
}

fmx::TVertexFormats StringToVertexFormats(std::string_view text) {
    return StringToSet<fmx::TVertexFormat>(text, VertexFormatNames);
}

std::string TBytesHelper::ToString(const uint8_t *data, int64_t length) {
    std::string out;
    // Beyond this check `length` is taken at its word: the caller must own that many readable
    // bytes.
    if (!data || length <= 0)
        return out;
    for (int64_t i = 0; i < length; ++i)
        (out += sys::IntToStr(data[i])) += ' ';
    return out;
}

void TBytesHelper::FromString(std::string_view text, std::vector<uint8_t> &bytes) {
    // The old content of `bytes` is replaced, not extended. The mask wraps larger numbers, so 300
    // is stored as 44, and the trailing blank from ToString adds no byte.
    bytes = ReadArray<uint8_t>(text, ' ', ByteStep, [](std::string_view item) {
        return static_cast<uint8_t>(ReadInteger(item) & 0xFF);
    });
}

std::string GetQualifiedComponentName(std::string_view text) {
    std::string out;
    size_t pos = 0;
    // Character by character as names are counted, in UTF-16 units: a letter with an accent is one "_", a
    // character beyond the basic plane two.
    while (pos < text.size()) {
        // NextCodePoint moves `pos` past the character it returns; the loop has no other advance.
        const char32_t c = sys::NextCodePoint(text, pos);
        if (IsNameChar(c))
            out += static_cast<char>(c);
        else
            out.append(c > 0xFFFF ? 2 : 1, '_');
    }
    // Checked after the replacement, so "2 Box" becomes "_2_Box". An empty text stays empty.
    if (!out.empty() && out.front() >= '0' && out.front() <= '9')
        out.insert(out.begin(), '_');
    return out;
}

bool ValidateRename(const fmx::TComponent *owner, std::string_view name) {
    if (!fmx::IsUniqueGlobalComponentName(name))
        return false;
    const fmx::TComponent *current = owner;
    // With a null owner the global check alone decides.
    while (current) {
        if (current->FindComponent(name))
            return false;
        // The owner takes precedence; the parent is followed only from an object without one, and
        // the climb then goes on through the parent's own owners. Anything else ends the search.
        if (current->Owner()) {
            current = current->Owner();
        } else if (const auto *object = dynamic_cast<const fmx::TFmxObject *>(current);
                   object && object->Parent()) {
            current = object->Parent();
        } else {
            current = nullptr;
        }
    }
    return true;
}

// The name is only found, not reserved: a second call before it is assigned can return the same
// one.
std::string GetValidatedQualifiedComponentName(const fmx::TComponent *component, std::string_view text) {
    std::string name = GetQualifiedComponentName(text);
    // A name check that never answers "free" would otherwise keep the caller here for ever.
    for (int tries = 0; tries < MaxNameTries; ++tries) {
        if (ValidateRename(component, name))
            return name;
        name += "_1";
    }
    // Reports the caller's text, not the long suffixed name. The copy supplies the terminating
    // zero that a string_view does not guarantee.
    throw sys::EInvalidOperation(sys::Format("No free component name for \"%s\"", std::string(text).c_str()));
}

int64_t GetStringSize(std::string_view text) {
    // No terminator is counted: "ab" gives 4, and one character stored as a surrogate pair also
    // gives 4.
    return static_cast<int64_t>(sys::Utf16Length(text)) * 2;
}

void DirtyHackApplyMeshDataBuffers(fmx::TMeshData *meshData, const fmx::TVertexBuffer *vertexBuffer,
                                   const fmx::TIndexBuffer *indexBuffer) {
    if (!meshData)
        return;
    // The outer handler rewraps whatever is thrown inside, so callers see sys::Exception and not
    // the inner EAbort, whose message is kept. An index failure gets the outer prefix only, and by
    // then the vertices are already replaced.
    try {
        if (vertexBuffer) {
            try {
                // The layout (formats, vertex size, count, offsets) and then the bytes, in the mesh data's
                // own memory.
                meshData->VertexBuffer().Assign(*vertexBuffer);
            } catch (...) {
                throw sys::EAbort("failed to copy vertex data to buffer: " + sys::CurrentExceptionMessage());
            }
        }
        // A null or empty index buffer leaves the mesh's present indices as they are.
        if (indexBuffer && indexBuffer->Length() > 0)
            meshData->IndexBuffer().Assign(*indexBuffer);
    } catch (...) {
        throw sys::Exception("DirtyHackApplyMeshDataBuffers() : " + sys::CurrentExceptionMessage());
    }
}

} // namespace velmora
