// Texts of the framework's value types in one fixed en-US form ("0.0000000" floats, "0.0000" colours,
// blank-separated lists), the readers that take them back, and the rules for valid, unique component names.
#pragma once

#include "lib/utils/Velmora.Utils.Types.h"
#include "platform/fmx/core/Component.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/Vectors.h"
#include "platform/sys/Strings.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velmora {

// The number format every text of this module is written and read in: "." as decimal point and no digit
// grouping, whatever the process locale. Other modules pass it on to their own conversions.
struct TVelmoraNumberFormat {
    char DecimalSeparator = '.';
    char ThousandSeparator = '\0'; // none: numbers are written without grouping
    const char *LocaleName = "en-US";
};
inline constexpr TVelmoraNumberFormat VELMORA_X3D_FORMAT{};

// Writers format each float with "0.0000000" (colours "0.0000") and join the components with `separator`.
// Vector readers split at "," when the text holds a comma anywhere, otherwise at the blank; items are
// trimmed, empty ones skipped, and an item that is not a number reads as 0 but keeps its place. Components
// the text does not supply stay 0; surplus numbers are ignored. Readers never fail.
std::string Point3DToString(const fmx::TPoint3D &p, char separator = ' ');
fmx::TPoint3D StringToPoint3D(std::string_view text);
std::string PointFToString(const fmx::TPointF &p, char separator = ' ');
fmx::TPointF StringToPointF(std::string_view text);
std::string Vector3DToString(const fmx::TVector3D &v, char separator = ' ');
fmx::TVector3D StringToVector3D(std::string_view text);
// The imaginary part, then the real part.
std::string Quaternion3DToString(const fmx::TQuaternion3D &q, char separator = ' ');
fmx::TQuaternion3D StringToQuaternion3D(std::string_view text);
// R, G, B, and A only when `alpha`; reading three numbers back gives alpha 0.
std::string ColorFToString(const fmx::TAlphaColorF &c, bool alpha = true, char separator = ' ');
fmx::TAlphaColorF StringToColorF(std::string_view text);

// Array readers always split at the blank.
std::string IntegerArrayToString(const std::vector<int32_t> &values, char separator = ' ');
std::vector<int32_t> StringToIntegerArray(std::string_view text);
std::string FloatArrayToString(const std::vector<float> &values, char separator = ' ');
std::vector<float> StringToFloatArray(std::string_view text);
// The 16 entries row by row, appended to `builder` (a temporary one when null); the result is the
// builder's whole text.
std::string Matrix3DToString(const fmx::TMatrix3D &m, sys::TStringBuilder *builder = nullptr,
                             char separator = ' ');
// No numbers give the identity; otherwise the numbers fill the matrix row by row from m11 over the identity,
// so entries the text does not reach keep their identity values.
fmx::TMatrix3D StringToMatrix3D(std::string_view text);
// Consecutive triples; one or two floats left over are dropped.
std::vector<fmx::TPoint3D> FloatArrayToPoint3DArray(const std::vector<float> &values);
std::vector<fmx::TPoint3D> StringToPoint3DArray(std::string_view text);
// Each point with blanks between its coordinates; the points joined by `separator`.
std::string Point3DArrayToString(const std::vector<fmx::TPoint3D> &points, char separator = ' ');

// Flag sets as the names of their members in value order, joined by "," without blanks. Readers split at
// "," without trimming and skip items that name nothing.
std::string TextureFlippingsToString(TTextureFlippings value);
TTextureFlippings StringToTextureFlippings(std::string_view text);
std::string VertexFormatsToString(fmx::TVertexFormats formats);
fmx::TVertexFormats StringToVertexFormats(std::string_view text);

struct TBytesHelper {
    // Each byte in decimal followed by one blank (the last one too); no data gives an empty text.
    static std::string ToString(const uint8_t *data, int64_t length);
    // Blank-separated integers, each stored as its low 8 bits (256 gives 0, -1 gives 255).
    static void FromString(std::string_view text, std::vector<uint8_t> &bytes);
};

// Every character outside A-Z, a-z, 0-9 and "_" becomes "_"; a leading digit gets "_" in front.
std::string GetQualifiedComponentName(std::string_view text);
// Whether `name` is free for a new component below `owner`: the global name check, then the components of
// the owner, its owner and so on (or, for an owner-less framework object, its parent's chain).
bool ValidateRename(const fmx::TComponent *owner, std::string_view name);
// The qualified text, with "_1" appended while the name is taken (Box, Box_1, Box_1_1, ...). Raises
// sys::EInvalidOperation when no free name turns up within 1000 tries (a name check that never says free).
std::string GetValidatedQualifiedComponentName(const fmx::TComponent *component, std::string_view text);
// Bytes of the text as stored in UTF-16: 2 per code unit.
int64_t GetStringSize(std::string_view text);

// Makes the mesh data take over a vertex layout and data built elsewhere: its vertex buffer becomes an exact
// copy of `vertexBuffer` (layout, size, count, data), and its index buffer a copy of `indexBuffer` when that
// holds indices. The given buffers stay the caller's and unchanged. A failure while the vertices are copied
// raises sys::Exception "DirtyHackApplyMeshDataBuffers() : failed to copy vertex data to buffer: <reason>".
void DirtyHackApplyMeshDataBuffers(fmx::TMeshData *meshData, const fmx::TVertexBuffer *vertexBuffer,
                                   const fmx::TIndexBuffer *indexBuffer);

} // namespace velmora
