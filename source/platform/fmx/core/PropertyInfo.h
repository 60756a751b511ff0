// Published properties: per class, descriptors registered by name in declaration order, each with its kind,
// getter and setter, and its value as text. Form streams, the property editor and animations read them.
#pragma once

#include "platform/fmx/core/MetaClass.h"
#include "platform/fmx/core/Persistent.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/MathValues.h"
#include "platform/fmx/math/Vectors.h"
#include "platform/sys/Exceptions.h"

#include <concepts>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fmx {

// Unknown property, read-only property, and the like.
class EPropertyError : public sys::Exception {
public:
    using sys::Exception::Exception;
};

namespace texts {
inline constexpr const char *SUnknownProperty = "Property %s does not exist";
inline constexpr const char *SPropertyReadOnly = "Property %s is read-only";
inline constexpr const char *SArrayFromText = "Property %s is an array and has no text form";
inline constexpr const char *SInvalidEnumValue = "'%s' is not a valid %s value";
inline constexpr const char *SComponentNotFound = "Component '%s' not found";
} // namespace texts

// Records made of floats only, published with their values in field order (a quaternion as X, Y, Z, W, a
// colour as R, G, B, A, a matrix row by row).
template <class R> struct TFloatRecord;
template <> struct TFloatRecord<TPointF> {
    static constexpr const char *Name = "TPointF";
    static constexpr int Count = 2;
};
template <> struct TFloatRecord<TPoint3D> {
    static constexpr const char *Name = "TPoint3D";
    static constexpr int Count = 3;
};
template <> struct TFloatRecord<TVector3D> {
    static constexpr const char *Name = "TVector3D";
    static constexpr int Count = 4;
};
template <> struct TFloatRecord<TQuaternion3D> {
    static constexpr const char *Name = "TQuaternion3D";
    static constexpr int Count = 4;
};
template <> struct TFloatRecord<TAlphaColorF> {
    static constexpr const char *Name = "TAlphaColorF";
    static constexpr int Count = 4;
};
template <> struct TFloatRecord<TMatrix3D> {
    static constexpr const char *Name = "TMatrix3D";
    static constexpr int Count = 16;
};

// The text form of a float record: "(A,B,...)", each value the shortest en-US form that reads back to the
// same single; reading wants exactly `count` numbers, blanks allowed around them, and raises EConvertError
// "'<text>' is not a valid <type> value" for any other text.
std::string FloatRecordToText(const float *values, int count);
void TextToFloatRecord(std::string_view text, float *values, int count, const char *typeName);

template <class R> std::string RecordToText(const R &record) {
    static_assert(sizeof(R) == TFloatRecord<R>::Count * sizeof(float));
    float values[TFloatRecord<R>::Count];
    std::memcpy(values, &record, sizeof values);
    return FloatRecordToText(values, TFloatRecord<R>::Count);
}
template <class R> R TextToRecord(std::string_view text) {
    float values[TFloatRecord<R>::Count];
    TextToFloatRecord(text, values, TFloatRecord<R>::Count, TFloatRecord<R>::Name);
    R record;
    std::memcpy(&record, values, sizeof values);
    return record;
}

// The text form of a point property: "(X,Y,Z)", each coordinate in the en-US general form.
std::string Point3DToText(const TPoint3D &point);
// Reads "(X,Y,Z)", blanks allowed around the numbers; EConvertError for any other text.
TPoint3D TextToPoint3D(std::string_view text);

enum class TTypeKind { Integer, Int64, Float, Boolean, String, Enumeration, Set, Class, Record, DynArray };
enum class TFloatType { Single, Double };

// The value names of an enumeration; the ordinal of a value is its index.
struct TEnumInfo {
    std::string Name;
    std::vector<std::string> Values;
    // Index of the value of that name (letter case ignored), -1 when there is none.
    int IndexOf(std::string_view value) const;
};

class TPropertyInfo {
public:
    // How a property reaches its instance; the publisher fills the pair that suits the kind: ordinals for
    // integers, booleans, enumerations and sets (a set as its bit mask), text for strings and records.
    struct TAccessors {
        std::function<int64_t(const TPersistent &)> GetOrd;
        std::function<void(TPersistent &, int64_t)> SetOrd;
        std::function<double(const TPersistent &)> GetFloat;
        std::function<void(TPersistent &, double)> SetFloat;
        std::function<std::string(const TPersistent &)> GetStr;
        std::function<void(TPersistent &, const std::string &)> SetStr;
        std::function<TPersistent *(const TPersistent &)> GetObj;
        std::function<void(TPersistent &, TPersistent *)> SetObj;
        // Records also travel as themselves in a TValue; dynamic arrays only so.
        std::function<sys::TValue(const TPersistent &)> GetRec;
        std::function<void(TPersistent &, const sys::TValue &)> SetRec;
        // Dynamic arrays: the element count.
        std::function<std::size_t(const TPersistent &)> GetLength;
    };

    TPropertyInfo(std::string name, TTypeKind kind, std::string typeName, const TMetaClass &declaringClass,
                  TAccessors accessors);

    const std::string &Name() const noexcept { return FName; }
    TTypeKind Kind() const noexcept { return FKind; }
    // "Integer", "Int64", "Single", "Double", "Boolean", "string", or the enumeration, set, record or class
    // name.
    const std::string &TypeName() const noexcept {
        return FPropertyClass ? FPropertyClass().ClassName() : FTypeName;
    }
    const TMetaClass &DeclaringClass() const noexcept { return *FDeclaringClass; }
    // A record property of type TValue: its value is the value it holds, of any kind.
    bool IsValue() const noexcept { return FKind == TTypeKind::Record && FTypeName == "TValue"; }
    bool IsReadOnly() const;
    TFloatType FloatType() const noexcept { return FFloatType; }
    // Enumerations and sets: the value names.
    const TEnumInfo *EnumInfo() const noexcept { return FEnumInfo ? &*FEnumInfo : nullptr; }
    // Class properties: the class of the object they hold.
    const TMetaClass *PropertyClass() const { return FPropertyClass ? &FPropertyClass() : nullptr; }

    // Typed access. The instance must be of the declaring class (EInvalidCast otherwise), and the accessor
    // must suit the kind (EInvalidCast). Ordinals serve integers, booleans (0/1), enumerations and sets.
    int64_t GetOrdinal(const TPersistent *instance) const;
    void SetOrdinal(TPersistent *instance, int64_t value) const;
    double GetFloat(const TPersistent *instance) const;
    void SetFloat(TPersistent *instance, double value) const;
    // Strings; records give and take their text form here.
    std::string GetString(const TPersistent *instance) const;
    void SetString(TPersistent *instance, const std::string &value) const;
    TPersistent *GetObject(const TPersistent *instance) const;
    // The object must be of the property's class (EInvalidCast otherwise); nullptr clears the property.
    void SetObject(TPersistent *instance, TPersistent *value) const;

    // The value as text, for every kind: numbers in the en-US form ("1.5"; a Single with the fewest digits
    // that read back to the same value), "True"/"False", enumeration value names, sets as "[A,B]", records
    // in their own form, a class property as the name of the component it holds ("" for none), and a
    // dynamic array as "(n elements)" (SetText refuses it).
    std::string GetText(const TPersistent *instance) const;
    // Reads the text form back; a text that does not fit the kind raises EConvertError. A component
    // reference is looked up by name among the components of the instance's owner.
    void SetText(TPersistent *instance, std::string_view text) const;

    // The value as a TValue: Integer (Int64 for Int64 properties and colours), Boolean, the enumeration's
    // ordinal, the set's mask, Single or Double, string, the record itself (its text for a record without
    // a record type), the value a TValue property holds, or the object. SetValue takes the same kinds (an
    // object for a class property, a record of the property's type, any value for a TValue property, text
    // for anything text can set) and raises EInvalidCast otherwise.
    sys::TValue GetValue(const TPersistent *instance) const;
    void SetValue(TPersistent *instance, const sys::TValue &value) const;

    // What a form stream writes: a property stored for the instance whose text differs from its declared
    // default (a property without one is always written when stored), or from that of a freshly made
    // object of the instance's class, which is what a reader holds before it reads the value.
    bool IsStored(const TPersistent *instance) const;
    bool IsDefault(const TPersistent *instance) const;
    const std::optional<std::string> &DefaultText() const noexcept { return FDefault; }
    // Colours (TAlphaColor): an unsigned 32-bit integer written as "$AARRGGBB".
    bool IsColor() const noexcept { return FColor; }

    // Used by the publisher, and chained after it: `p.Float("X", ...).SetDefault("0")`.
    TPropertyInfo &SetDefault(std::string text) {
        FDefault = std::move(text);
        return *this;
    }
    // The stream skips the property when `stored` answers false (or always, for a constant false).
    TPropertyInfo &SetStored(std::function<bool(const TPersistent &)> stored) {
        FStored = std::move(stored);
        return *this;
    }
    template <std::same_as<bool> B> TPropertyInfo &SetStored(B stored) {
        FStored = [stored](const TPersistent &) { return stored; };
        return *this;
    }
    void SetColor() noexcept { FColor = true; }
    void SetEnumInfo(TEnumInfo info) { FEnumInfo = std::move(info); }
    TPropertyInfo &SetFloatType(TFloatType type) noexcept {
        FFloatType = type;
        return *this;
    }
    void SetPropertyClass(const TMetaClass &(*propertyClass)()) noexcept { FPropertyClass = propertyClass; }

private:
    template <class> friend class TPropertyPublisher;
    const TAccessors &Check(const TPersistent *instance, bool write) const;

    std::string FName;
    TTypeKind FKind;
    std::string FTypeName;
    const TMetaClass *FDeclaringClass;
    TAccessors FAcc;
    TFloatType FFloatType = TFloatType::Double;
    std::optional<TEnumInfo> FEnumInfo;
    // A function, not the class itself: a class may publish a property of its own type while its class
    // reference is still being built.
    const TMetaClass &(*FPropertyClass)() = nullptr;
    std::optional<std::string> FDefault;
    std::function<bool(const TPersistent &)> FStored;
    bool FColor = false;
};

// Registers the published properties of class T, in the order of the calls. Getters are member functions
// or callables taking `const T&`; setters take `T&` and the value; a setter of nullptr makes the property
// read-only.
template <class T> class TPropertyPublisher {
public:
    explicit TPropertyPublisher(TMetaClass &meta) : FMeta(meta) {}

    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Integer(std::string name, G get, S set = nullptr) {
        return Ordinal(std::move(name), TTypeKind::Integer, "Integer", get, set);
    }
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Int64(std::string name, G get, S set = nullptr) {
        return Ordinal(std::move(name), TTypeKind::Int64, "Int64", get, set);
    }
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Boolean(std::string name, G get, S set = nullptr) {
        return Ordinal(std::move(name), TTypeKind::Boolean, "Boolean", get, set);
    }
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Enumeration(std::string name, const TEnumInfo &info, G get, S set = nullptr) {
        TPropertyInfo &p = Ordinal(std::move(name), TTypeKind::Enumeration, info.Name, get, set);
        p.SetEnumInfo(info);
        return p;
    }
    // The getter gives a TEnumSet or an integer bit mask (bit n for the value of ordinal n).
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Set(std::string name, const TEnumInfo &info, G get, S set = nullptr) {
        sys::Assert(info.Values.size() <= 64, "A set holds at most 64 values");
        TPropertyInfo &p = Ordinal(std::move(name), TTypeKind::Set, info.Name, get, set);
        p.SetEnumInfo(info);
        return p;
    }

    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Float(std::string name, G get, S set = nullptr) {
        using V = ValueOf<G>;
        TPropertyInfo::TAccessors a;
        a.GetFloat = [get](const TPersistent &o) { return static_cast<double>(std::invoke(get, Self(o))); };
        if constexpr (!std::is_null_pointer_v<S>)
            a.SetFloat = [set](TPersistent &o, double v) { std::invoke(set, Self(o), static_cast<V>(v)); };
        const bool single = std::is_same_v<V, float>;
        return Add(std::move(name), TTypeKind::Float, single ? "Single" : "Double", std::move(a))
            .SetFloatType(single ? TFloatType::Single : TFloatType::Double);
    }

    template <class G, class S = std::nullptr_t>
    TPropertyInfo &String(std::string name, G get, S set = nullptr) {
        TPropertyInfo::TAccessors a;
        a.GetStr = [get](const TPersistent &o) { return std::string(std::invoke(get, Self(o))); };
        if constexpr (!std::is_null_pointer_v<S>)
            a.SetStr = [set](TPersistent &o, const std::string &v) { std::invoke(set, Self(o), v); };
        return Add(std::move(name), TTypeKind::String, "string", std::move(a));
    }

    // A list of lines kept as its text (lines joined by CR LF): a string property of type "TStrings", so
    // editors know to show it over several lines.
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Strings(std::string name, G get, S set = nullptr) {
        TPropertyInfo &p = String(std::move(name), get, set);
        p.FTypeName = "TStrings";
        return p;
    }

    // A property holding a sys::TValue: a record of type "TValue" whose value travels as the value it
    // holds (a number, a text, a record...), and whose text is that value's text.
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Value(std::string name, G get, S set = nullptr) {
        TPropertyInfo::TAccessors a;
        a.GetStr = [get](const TPersistent &o) { return sys::TValue(std::invoke(get, Self(o))).ToString(); };
        a.GetRec = [get](const TPersistent &o) { return sys::TValue(std::invoke(get, Self(o))); };
        if constexpr (!std::is_null_pointer_v<S>) {
            a.SetStr = [set](TPersistent &o, const std::string &v) {
                std::invoke(set, Self(o), sys::TValue(v));
            };
            a.SetRec = [set](TPersistent &o, const sys::TValue &v) { std::invoke(set, Self(o), v); };
        }
        return Add(std::move(name), TTypeKind::Record, "TValue", std::move(a));
    }

    // A property holding an object of class P (or of a class derived from it).
    template <class P, class G, class S = std::nullptr_t>
    TPropertyInfo &Class(std::string name, G get, S set = nullptr) {
        TPropertyInfo::TAccessors a;
        a.GetObj = [get](const TPersistent &o) -> TPersistent * { return std::invoke(get, Self(o)); };
        if constexpr (!std::is_null_pointer_v<S>)
            a.SetObj = [set](TPersistent &o, TPersistent *v) {
                std::invoke(set, Self(o), static_cast<P *>(v));
            };
        TPropertyInfo &p = Add(std::move(name), TTypeKind::Class, std::string(), std::move(a));
        p.SetPropertyClass(&P::StaticClass);
        return p;
    }

    // A dynamic array of E, travelling as a std::vector<E> in a TValue. It has no text form, so a form
    // stream never writes it (an animation or the property editor reaches it by value).
    template <class E, class G, class S = std::nullptr_t>
    TPropertyInfo &DynArray(std::string name, std::string typeName, G get, S set = nullptr) {
        TPropertyInfo::TAccessors a;
        a.GetRec = [get](const TPersistent &o) {
            return sys::TValue::From<std::vector<E>>(std::invoke(get, Self(o)));
        };
        a.GetLength = [get](const TPersistent &o) { return std::invoke(get, Self(o)).size(); };
        if constexpr (!std::is_null_pointer_v<S>)
            a.SetRec = [set](TPersistent &o, const sys::TValue &v) {
                std::invoke(set, Self(o), v.AsType<std::vector<E>>());
            };
        return Add(std::move(name), TTypeKind::DynArray, std::move(typeName), std::move(a)).SetStored(false);
    }

    // A record value (a point, a vector...) kept as its text form: `toText(value)` writes it and
    // `fromText(text)` reads it back, raising EConvertError on a malformed text.
    template <class G, class S, class ToText, class FromText>
    TPropertyInfo &Record(std::string name, std::string typeName, G get, S set, ToText toText,
                          FromText fromText) {
        TPropertyInfo::TAccessors a;
        a.GetStr = [get, toText](const TPersistent &o) {
            return std::string(toText(std::invoke(get, Self(o))));
        };
        if constexpr (!std::is_null_pointer_v<S>)
            a.SetStr = [set, fromText](TPersistent &o, const std::string &v) {
                std::invoke(set, Self(o), fromText(std::string_view(v)));
            };
        return Add(std::move(name), TTypeKind::Record, std::move(typeName), std::move(a));
    }

    // A record of floats (TPointF, TPoint3D, TVector3D, TQuaternion3D, TAlphaColorF, TMatrix3D): its text
    // form is "(A,B,...)" and it travels as itself in a TValue.
    template <class R, class G, class S = std::nullptr_t>
    TPropertyInfo &FloatRecord(std::string name, G get, S set = nullptr) {
        TPropertyInfo &p =
            Record(std::move(name), TFloatRecord<R>::Name, get, set, &RecordToText<R>, &TextToRecord<R>);
        TPropertyInfo::TAccessors &a = AccessorsOf(p);
        a.GetRec = [get](const TPersistent &o) { return sys::TValue::From<R>(std::invoke(get, Self(o))); };
        if constexpr (!std::is_null_pointer_v<S>)
            a.SetRec = [set](TPersistent &o, const sys::TValue &v) {
                std::invoke(set, Self(o), v.AsType<R>());
            };
        return p;
    }
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Point3D(std::string name, G get, S set = nullptr) {
        return FloatRecord<TPoint3D>(std::move(name), get, set);
    }
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Vector3D(std::string name, G get, S set = nullptr) {
        return FloatRecord<TVector3D>(std::move(name), get, set);
    }
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &PointF(std::string name, G get, S set = nullptr) {
        return FloatRecord<TPointF>(std::move(name), get, set);
    }
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Quaternion3D(std::string name, G get, S set = nullptr) {
        return FloatRecord<TQuaternion3D>(std::move(name), get, set);
    }
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &AlphaColorF(std::string name, G get, S set = nullptr) {
        return FloatRecord<TAlphaColorF>(std::move(name), get, set);
    }
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Matrix3D(std::string name, G get, S set = nullptr) {
        return FloatRecord<TMatrix3D>(std::move(name), get, set);
    }
    // A TAlphaColor: an unsigned 32-bit integer, "$AARRGGBB" as text.
    template <class G, class S = std::nullptr_t>
    TPropertyInfo &Color(std::string name, G get, S set = nullptr) {
        TPropertyInfo &p = Ordinal(std::move(name), TTypeKind::Integer, "TAlphaColor", get, set);
        p.SetColor();
        return p;
    }

private:
    template <class G> using ValueOf = std::remove_cvref_t<std::invoke_result_t<G, const T &>>;

    static const T &Self(const TPersistent &o) { return static_cast<const T &>(o); }
    static T &Self(TPersistent &o) { return static_cast<T &>(o); }

    template <class V> static int64_t ToOrdinal(const V &v) {
        if constexpr (std::is_enum_v<V> || std::is_integral_v<V>)
            return static_cast<int64_t>(v);
        else
            return static_cast<int64_t>(v.Mask());
    }
    template <class V> static V FromOrdinal(int64_t v) {
        if constexpr (std::is_same_v<V, bool>)
            return v != 0;
        else if constexpr (std::is_enum_v<V> || std::is_integral_v<V>)
            return static_cast<V>(v);
        else
            return V::FromMask(static_cast<uint64_t>(v));
    }

    template <class G, class S>
    TPropertyInfo &Ordinal(std::string name, TTypeKind kind, std::string typeName, G get, S set) {
        using V = ValueOf<G>;
        TPropertyInfo::TAccessors a;
        a.GetOrd = [get](const TPersistent &o) { return ToOrdinal(std::invoke(get, Self(o))); };
        if constexpr (!std::is_null_pointer_v<S>)
            a.SetOrd = [set](TPersistent &o, int64_t v) { std::invoke(set, Self(o), FromOrdinal<V>(v)); };
        return Add(std::move(name), kind, std::move(typeName), std::move(a));
    }

    static TPropertyInfo::TAccessors &AccessorsOf(TPropertyInfo &p) { return p.FAcc; }

    TPropertyInfo &Add(std::string name, TTypeKind kind, std::string typeName, TPropertyInfo::TAccessors a) {
        auto info =
            std::make_unique<TPropertyInfo>(std::move(name), kind, std::move(typeName), FMeta, std::move(a));
        TPropertyInfo &result = *info;
        FMeta.AddProperty(std::move(info));
        return result;
    }

    TMetaClass &FMeta;
};

} // namespace fmx
