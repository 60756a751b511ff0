/*
 * Implements the non-template part of the variant value: type names, scalar conversions and the
 * text form. The switches run on Kind(), which is the variant's index cast to the enum, so
 * enumerators and variant alternatives must keep the same order. Conversions build on each other:
 * AsSingle and AsDateTime go through AsDouble, which reads integers through AsInt64, while
 * AsString leaves scalars to ToString. A kind with no conversion ends in RaiseInvalidCast.
 */
#include "platform/sys/Value.h"

#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"

#include <cxxabi.h>

#include <cstdlib>

namespace sys {

namespace {

std::string ClassName(const std::type_info &type) {
    int status = 0;
    // __cxa_demangle returns a malloc'ed buffer, so the pointer needs free as its deleter, not
    // delete.
    std::unique_ptr<char, decltype(&std::free)> name(
        abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
    std::string text = status == 0 && name ? name.get() : type.name();
    // Platform classes are known by their own names, without the C++ namespace.
    const size_t colon = text.rfind("::");
    // Skips both colons: "sys::TThread" becomes "TThread".
    return colon == std::string::npos ? text : text.substr(colon + 2);
}

} // namespace

void TValue::RaiseInvalidCast() {
    throw EInvalidCast(texts::SInvalidCast);
}

// A null object reference keeps the kind Object but counts as empty, which lets AsType return
// nullptr for it whatever class it was stored as.
bool TValue::IsEmpty() const noexcept {
    if (const auto *box = std::get_if<TObjectBox>(&FData))
        return box->Pointer == nullptr;
    return Kind() == TValueKind::Empty;
}

std::string TValue::TypeName() const {
    switch (Kind()) {
    case TValueKind::Empty:
        return {};
    case TValueKind::String:
        return "string";
    case TValueKind::Int32:
        return "Integer";
    case TValueKind::Int64:
        return "Int64";
    case TValueKind::Boolean:
        return "Boolean";
    case TValueKind::Single:
        return "Single";
    case TValueKind::Double:
        return "Double";
    case TValueKind::DateTime:
        return "TDateTime";
    case TValueKind::Record:
        return std::get<TRecordBox>(FData).Info->Name;
    case TValueKind::Object:
        return ClassName(*std::get<TObjectBox>(FData).Type);
    }
    // Reached only when the index matches no enumerator, as in a variant left valueless by an
    // exception.
    return {};
}

// Differs from ToString in two ways: empty gives "" instead of "(empty)", and records and objects
// raise.
std::string TValue::AsString() const {
    switch (Kind()) {
    case TValueKind::Empty:
        return {};
    case TValueKind::String:
        return std::get<std::string>(FData);
    case TValueKind::Int32:
    case TValueKind::Int64:
    case TValueKind::Boolean:
    case TValueKind::Single:
    case TValueKind::Double:
    case TValueKind::DateTime:
        return ToString();
    default:
        RaiseInvalidCast();
    }
}

// Floats and Booleans raise here; they are not truncated or mapped to 0 and 1.
int64_t TValue::AsInt64() const {
    switch (Kind()) {
    case TValueKind::Empty:
        return 0;
    case TValueKind::Int32:
        return std::get<int32_t>(FData);
    case TValueKind::Int64:
        return std::get<int64_t>(FData);
    default:
        RaiseInvalidCast();
    }
}

// AsType range-checks the AsInt64 result: a stored 2147483647 passes, 2147483648 raises.
int32_t TValue::AsInteger() const {
    return AsType<int32_t>();
}

bool TValue::AsBoolean() const {
    switch (Kind()) {
    case TValueKind::Empty:
        return false;
    case TValueKind::Boolean:
        return std::get<bool>(FData);
    default:
        RaiseInvalidCast();
    }
}

double TValue::AsDouble() const {
    switch (Kind()) {
    case TValueKind::Empty:
    case TValueKind::Int32:
    case TValueKind::Int64:
        // Integers beyond 2^53 in magnitude may be rounded.
        return static_cast<double>(AsInt64());
    case TValueKind::Single:
        return std::get<float>(FData);
    case TValueKind::Double:
        return std::get<double>(FData);
    case TValueKind::DateTime:
        return std::get<TDateTime>(FData).Value;
    default:
        RaiseInvalidCast();
    }
}

float TValue::AsSingle() const {
    return static_cast<float>(AsDouble());
}

// Integers are refused although AsDouble would take them: 5.0 converts, 5 raises.
TDateTime TValue::AsDateTime() const {
    switch (Kind()) {
    case TValueKind::Empty:
    case TValueKind::Single:
    case TValueKind::Double:
    case TValueKind::DateTime:
        return AsDouble();
    default:
        RaiseInvalidCast();
    }
}

std::string TValue::ToString() const {
    switch (Kind()) {
    case TValueKind::Empty:
        return "(empty)";
    case TValueKind::String:
        return std::get<std::string>(FData);
    case TValueKind::Int32:
        return IntToStr(std::get<int32_t>(FData));
    case TValueKind::Int64:
        return IntToStr(std::get<int64_t>(FData));
    case TValueKind::Boolean:
        return std::get<bool>(FData) ? "True" : "False";
    case TValueKind::Single:
        return FloatToStr(std::get<float>(FData));
    case TValueKind::Double:
        return FloatToStr(std::get<double>(FData));
    case TValueKind::DateTime:
        return DateTimeToStr(std::get<TDateTime>(FData));
    case TValueKind::Record: {
        const auto &box = std::get<TRecordBox>(FData);
        // Data is an untyped pointer that Info's function casts back, so both must describe the
        // same record type.
        return box.Info->ToString(box.Data.get());
    }
    case TValueKind::Object: {
        const auto &box = std::get<TObjectBox>(FData);
        if (!box.Pointer)
            return "(empty)";
        return Format("(%s @ %p)", ClassName(*box.Type), static_cast<const void *>(box.Pointer));
    }
    }
    return {};
}

} // namespace sys
