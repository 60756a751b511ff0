// Lets sys::TValue hold the math records (TPointF, TPoint3D, TVector3D, TMatrix3D, TQuaternion3D,
// TAlphaColorF) as record values.
// Include this wherever such a record goes into or comes out of a TValue; colours travel as integers.
#pragma once

#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/Vectors.h"
#include "platform/sys/Value.h"

#include <string>
#include <vector>

namespace fmx {
// The components in the general 15-digit form, separated by blanks; a matrix row by row.
std::string ValueText(const TPointF &p);
std::string ValueText(const TPoint3D &p);
std::string ValueText(const TVector3D &v);
std::string ValueText(const TMatrix3D &m);
std::string ValueText(const TQuaternion3D &q);
std::string ValueText(const TAlphaColorF &c);
} // namespace fmx

template <> struct sys::TValueRecordTraits<fmx::TPointF> {
    static constexpr const char *Name = "TPointF";
    static std::string ToString(const fmx::TPointF &p) { return fmx::ValueText(p); }
};
template <> struct sys::TValueRecordTraits<fmx::TPoint3D> {
    static constexpr const char *Name = "TPoint3D";
    static std::string ToString(const fmx::TPoint3D &p) { return fmx::ValueText(p); }
};
template <> struct sys::TValueRecordTraits<fmx::TVector3D> {
    static constexpr const char *Name = "TVector3D";
    static std::string ToString(const fmx::TVector3D &v) { return fmx::ValueText(v); }
};
template <> struct sys::TValueRecordTraits<fmx::TMatrix3D> {
    static constexpr const char *Name = "TMatrix3D";
    static std::string ToString(const fmx::TMatrix3D &m) { return fmx::ValueText(m); }
};
template <> struct sys::TValueRecordTraits<fmx::TQuaternion3D> {
    static constexpr const char *Name = "TQuaternion3D";
    static std::string ToString(const fmx::TQuaternion3D &q) { return fmx::ValueText(q); }
};
template <> struct sys::TValueRecordTraits<fmx::TAlphaColorF> {
    static constexpr const char *Name = "TAlphaColorF";
    static std::string ToString(const fmx::TAlphaColorF &c) { return fmx::ValueText(c); }
};
// The vertex coordinates of a mesh, as its published dynamic array carries them.
template <> struct sys::TValueRecordTraits<std::vector<fmx::TPoint3D>> {
    static constexpr const char *Name = "TArray<TPoint3D>";
};
