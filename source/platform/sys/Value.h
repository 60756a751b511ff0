// TValue, the run-time library's typed value: empty, text, 32/64-bit integer, Boolean, single, double,
// date-time, a record of any registered type, or an object reference; typed reads raise EInvalidCast.
#pragma once

#include "platform/sys/DateUtils.h"
#include "platform/sys/Exceptions.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <variant>

namespace sys {

enum class TValueKind { Empty, String, Int32, Int64, Boolean, Single, Double, DateTime, Record, Object };

// A record type becomes storable by specialising this template (the math records do so next to their
// declarations):
//   template <> struct sys::TValueRecordTraits<fmx::TPointF> {
//       static constexpr const char* Name = "TPointF";
//       static std::string ToString(const fmx::TPointF& p);   // optional: the text form
//   };
template <class T> struct TValueRecordTraits;

// What a stored record is: its type's name, identity and text form.
struct TRecordTypeInfo {
    const char *Name;
    const std::type_info &Type;
    std::string (*ToString)(const void *record);
};

namespace detail {

template <class T>
concept RecordText = requires(const T &r) {
    { TValueRecordTraits<T>::ToString(r) } -> std::convertible_to<std::string>;
};

template <class T> const TRecordTypeInfo &RecordTypeOf() {
    static const TRecordTypeInfo info{
        TValueRecordTraits<T>::Name, typeid(T), [](const void *record) -> std::string {
            if constexpr (RecordText<T>)
                return TValueRecordTraits<T>::ToString(*static_cast<const T *>(record));
            else
                return std::string("(") + TValueRecordTraits<T>::Name + ")";
        }};
    return info;
}

template <class T>
inline constexpr bool IsText =
    std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
    std::is_same_v<std::decay_t<T>, const char *> || std::is_same_v<std::decay_t<T>, char *>;
template <class T>
inline constexpr bool IsSmallInt = std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) <= 4 &&
                                   !(std::is_unsigned_v<T> && sizeof(T) == 4);
template <class T>
inline constexpr bool IsLargeInt = std::is_integral_v<T> && !std::is_same_v<T, bool> && !IsSmallInt<T>;
template <class T>
inline constexpr bool IsObjectPointer = std::is_pointer_v<T> &&std::is_class_v<std::remove_pointer_t<T>>;

} // namespace detail

class TValue {
public:
    TValue() = default;
    TValue(std::string value) : FData(std::move(value)) {}
    TValue(std::string_view value) : FData(std::string(value)) {}
    TValue(const char *value) : FData(std::string(value ? value : "")) {}
    TValue(int32_t value) : FData(value) {}
    TValue(int64_t value) : FData(value) {}
    TValue(bool value) : FData(value) {}
    TValue(float value) : FData(value) {}
    TValue(double value) : FData(value) {}
    TValue(TDateTime value) : FData(value) {}

    static TValue Empty() { return {}; }
    // Any supported type: integers up to 32 bits signed (or 16 bits unsigned) become Int32, wider ones and
    // unsigned 32-bit values (such as a packed colour) Int64; class pointers become an object reference;
    // any other type must be a registered record.
    template <class T> static TValue From(const T &value);

    TValueKind Kind() const noexcept { return static_cast<TValueKind>(FData.index()); }
    // True for the empty value and for a null object reference.
    bool IsEmpty() const noexcept;
    // The stored type's name: "string", "Integer", "Int64", "Boolean", "Single", "Double", "TDateTime", the
    // record's registered name or the object's class name; "" when empty.
    std::string TypeName() const;

    // Whether AsType<T> would succeed without conversion: same kind, same record type, or an object of T's
    // class or a class derived from it.
    template <class T> bool IsType() const;
    // Typed read with the conversions below; EInvalidCast when there is none.
    template <class T> T AsType() const;
    template <class T> bool TryAsType(T &out) const;

    // Conversions. Empty reads as "", 0 or false. Integers read as any wider-or-equal integer that holds the
    // value and as floats; floats and date-times read as floats; AsString converts every scalar kind.
    std::string AsString() const;
    int32_t AsInteger() const;
    int64_t AsInt64() const;
    bool AsBoolean() const;
    float AsSingle() const;
    double AsDouble() const;
    double AsExtended() const { return AsDouble(); }
    TDateTime AsDateTime() const;
    template <class T> T *AsObject() const { return AsType<T *>(); }

    // The text form: "(empty)", the text, decimal integers, "True"/"False", floats in the general 15-digit
    // form, en-US date-time text, the record's text, or "(Class @ address)" for an object.
    std::string ToString() const;

private:
    struct TRecordBox {
        const TRecordTypeInfo *Info;
        std::shared_ptr<const void> Data; // immutable, so copies may share it
    };
    struct TObjectBox {
        void *Pointer;
        const std::type_info *Type;
        // Throws the pointer as its stored type, so a catch clause can test is-a against any base class.
        void (*Thrower)(void *);
    };
    using TData = std::variant<std::monostate, std::string, int32_t, int64_t, bool, float, double, TDateTime,
                               TRecordBox, TObjectBox>;

    [[noreturn]] static void RaiseInvalidCast();
    template <class T> const T *RecordOf() const {
        const auto *box = std::get_if<TRecordBox>(&FData);
        return box && box->Info == &detail::RecordTypeOf<T>() ? static_cast<const T *>(box->Data.get())
                                                              : nullptr;
    }
    template <class T> bool ObjectOf(T &out) const;

    TData FData;
};

template <class T> TValue TValue::From(const T &value) {
    if constexpr (std::is_same_v<T, TValue>) {
        return value;
    } else if constexpr (detail::IsText<T> || std::is_array_v<T>) {
        return TValue(std::string(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        return TValue(value);
    } else if constexpr (detail::IsSmallInt<T>) {
        return TValue(static_cast<int32_t>(value));
    } else if constexpr (detail::IsLargeInt<T>) {
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= 8)
            if (value > static_cast<T>(std::numeric_limits<int64_t>::max()))
                RaiseInvalidCast();
        return TValue(static_cast<int64_t>(value));
    } else if constexpr (std::is_same_v<T, float>) {
        return TValue(value);
    } else if constexpr (std::is_floating_point_v<T>) {
        return TValue(static_cast<double>(value));
    } else if constexpr (std::is_same_v<T, TDateTime>) {
        return TValue(value);
    } else if constexpr (std::is_same_v<T, std::nullptr_t>) {
        return TValue();
    } else if constexpr (detail::IsObjectPointer<T>) {
        using C = std::remove_cv_t<std::remove_pointer_t<T>>;
        TValue v;
        v.FData = TObjectBox{const_cast<C *>(value), &typeid(C), [](void *p) { throw static_cast<C *>(p); }};
        return v;
    } else {
        TValue v;
        v.FData = TRecordBox{&detail::RecordTypeOf<T>(), std::make_shared<const T>(value)};
        return v;
    }
}

template <class T> bool TValue::ObjectOf(T &out) const {
    using C = std::remove_pointer_t<T>;
    const auto *box = std::get_if<TObjectBox>(&FData);
    if (!box)
        return false;
    if (!box->Pointer || *box->Type == typeid(std::remove_cv_t<C>)) {
        out = static_cast<T>(box->Pointer);
        return true;
    }
    try {
        box->Thrower(box->Pointer);
    } catch (C *p) {
        out = p;
        return true;
    } catch (...) {
    }
    return false;
}

template <class T> bool TValue::IsType() const {
    const TValueKind kind = Kind();
    if constexpr (detail::IsText<T>)
        return kind == TValueKind::String;
    else if constexpr (std::is_same_v<T, bool>)
        return kind == TValueKind::Boolean;
    else if constexpr (std::is_same_v<T, int32_t>)
        return kind == TValueKind::Int32;
    else if constexpr (std::is_same_v<T, int64_t>)
        return kind == TValueKind::Int64;
    else if constexpr (std::is_same_v<T, float>)
        return kind == TValueKind::Single;
    else if constexpr (std::is_same_v<T, double>)
        return kind == TValueKind::Double;
    else if constexpr (std::is_same_v<T, TDateTime>)
        return kind == TValueKind::DateTime;
    else if constexpr (std::is_integral_v<T>) {
        T unused;
        return (kind == TValueKind::Int32 || kind == TValueKind::Int64) && TryAsType(unused);
    } else if constexpr (detail::IsObjectPointer<T>) {
        T unused;
        return ObjectOf(unused);
    } else
        return RecordOf<T>() != nullptr;
}

template <class T> bool TValue::TryAsType(T &out) const {
    try {
        out = AsType<T>();
        return true;
    } catch (const EInvalidCast &) {
        return false;
    }
}

template <class T> T TValue::AsType() const {
    if constexpr (std::is_same_v<T, TValue>) {
        return *this;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return AsString();
    } else if constexpr (std::is_same_v<T, bool>) {
        return AsBoolean();
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return AsInt64();
    } else if constexpr (std::is_integral_v<T>) {
        const int64_t v = AsInt64();
        if constexpr (std::is_unsigned_v<T> && sizeof(T) >= 8) {
            if (v < 0)
                RaiseInvalidCast();
        } else if (v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
                   v > static_cast<int64_t>(std::numeric_limits<T>::max())) {
            RaiseInvalidCast();
        }
        return static_cast<T>(v);
    } else if constexpr (std::is_same_v<T, float>) {
        return AsSingle();
    } else if constexpr (std::is_floating_point_v<T>) {
        return static_cast<T>(AsDouble());
    } else if constexpr (std::is_same_v<T, TDateTime>) {
        return AsDateTime();
    } else if constexpr (detail::IsObjectPointer<T>) {
        if (IsEmpty())
            return nullptr;
        T out;
        if (!ObjectOf(out))
            RaiseInvalidCast();
        return out;
    } else {
        if (const T *record = RecordOf<T>())
            return *record;
        RaiseInvalidCast();
    }
}

} // namespace sys
