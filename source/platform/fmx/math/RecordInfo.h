// Field descriptions of plain records, in declaration order: what the run-time type information of the
// platform tells about a record, written out by hand for the records that need it (shader structures).
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace fmx {

enum class TRecordFieldKind {
    Integer,     // 32-bit signed
    Boolean,     // one byte
    Enumeration, // one byte, its ordinal
    Single,
    Double,
    StaticArrayOfRecords,
    PointF,
    Point3D,
    Vector3D,
    AlphaColorF,
    Matrix3D,
    String, // std::string: not representable in a shader
};

struct TRecordTypeInfo;

struct TRecordField {
    std::string Name;
    TRecordFieldKind Kind;
    std::size_t Offset;
    const TRecordTypeInfo *ElementType = nullptr; // StaticArrayOfRecords
    int ElementCount = 0;                         // StaticArrayOfRecords
};

struct TRecordTypeInfo {
    std::string Name;
    std::size_t Size = 0;
    std::vector<TRecordField> Fields;
};

} // namespace fmx
