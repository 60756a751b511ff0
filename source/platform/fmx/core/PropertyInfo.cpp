/*
 * Gives registered properties their behaviour: typed reads and writes on an instance, conversion
 * to and from text and TValue, and the tests for stored and default values. The typed accessors
 * first go through Check, which tests the instance's class and refuses writes to a read-only
 * property, then through Need, which rejects an accessor the property's kind does not have. The
 * text and TValue conversions switch on the kind and mostly end in those typed accessors, so the
 * range and class checks sit in one place. The float-record functions at the top are shared with
 * the publisher's record templates.
 */
#include "platform/fmx/core/PropertyInfo.h"

#include "platform/fmx/core/Component.h"
#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/Strings.h"

#include <cmath>
#include <limits>

namespace fmx {

namespace {

// The shortest general form that reads back to the same single-precision value.
std::string SingleToStr(double value) {
    // Seven digits are tried first, then eight; nine are enough to tell any two singles apart, so
    // the last form needs no test. For example 16777216 rounds to 16777220 at seven digits and
    // only reads back at eight.
    const float f = static_cast<float>(value);
    for (int digits = 7; digits < 9; ++digits) {
        std::string text = sys::FloatToStr(f, digits);
        double back = 0;
        if (sys::TryStrToFloat(text, back) && static_cast<float>(back) == f)
            return text;
    }
    return sys::FloatToStr(f, 9);
}

// Whether a number read as double has a single-precision value: past the largest float and half its last
// step it would round to infinity, a value no text can hold, so the next read of the written form fails.
bool FitsSingle(double value) {
    // This is 2^128 - 2^103. The comparison is strict because the limit itself is a tie that
    // rounds to infinity; 3.4028235e38 lies just above the largest float yet passes and rounds
    // down to it. NaN compares false and is refused as well.
    constexpr double limit = double(std::numeric_limits<float>::max()) + 0x1p103;
    return std::fabs(value) < limit;
}

// Turns the -1 of IndexOf into EConvertError, so callers can use the result as an index or a shift
// count without a test.
int EnumOrdinal(const TEnumInfo &info, std::string_view name) {
    const int index = info.IndexOf(sys::Trim(name));
    if (index < 0)
        throw sys::EConvertError(sys::Format(texts::SInvalidEnumValue, std::string(name), info.Name));
    return index;
}

constexpr const char *SInvalidRecord = "'%s' is not a valid %s value";

// The accessor a typed read or write needs: a property of another kind has none.
template <class F> const F &Need(const F &accessor) {
    // The reference returned is to the function inside the property's own accessors, so it lives
    // as long as the descriptor.
    if (!accessor)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    return accessor;
}

} // namespace

std::string FloatRecordToText(const float *values, int count) {
    std::string text = "(";
    for (int i = 0; i < count; ++i) {
        if (i > 0)
            text += ',';
        text += SingleToStr(values[i]);
    }
    return text + ")";
}

void TextToFloatRecord(std::string_view text, float *values, int count, const char *typeName) {
    const std::string inner = sys::Trim(text);
    // Numbers are collected here and copied out only after the whole text has been accepted; on
    // failure the caller's array is untouched.
    std::vector<float> read(static_cast<std::size_t>(count));
    std::size_t pos = 1;
    bool ok = inner.size() >= 2 && inner.front() == '(' && inner.back() == ')';
    for (int i = 0; ok && i < count; ++i) {
        // Each number but the last ends at a comma, the last at the closing bracket. For "(1, 2)"
        // and two values the pieces are positions 1 to 2, "1", and 3 to 5, " 2", which is trimmed.
        // With too few numbers the search finds no comma; with too many, the last piece still
        // holds one and does not parse.
        const std::size_t end = i < count - 1 ? inner.find(',', pos) : inner.size() - 1;
        double value = 0;
        ok = end != std::string::npos && sys::TryStrToFloat(sys::Trim(inner.substr(pos, end - pos)), value) &&
             FitsSingle(value);
        read[static_cast<std::size_t>(i)] = static_cast<float>(value);
        pos = end + 1;
    }
    if (!ok)
        throw sys::EConvertError(sys::Format(SInvalidRecord, std::string(text), std::string(typeName)));
    std::copy(read.begin(), read.end(), values);
}

std::string Point3DToText(const TPoint3D &point) {
    return RecordToText(point);
}

TPoint3D TextToPoint3D(std::string_view text) {
    return TextToRecord<TPoint3D>(text);
}

// The first match in declaration order wins, so of two names differing only in letter case the
// later one cannot be reached by name.
int TEnumInfo::IndexOf(std::string_view value) const {
    for (std::size_t i = 0; i < Values.size(); ++i)
        if (sys::SameText(Values[i], value))
            return static_cast<int>(i);
    return -1;
}

TPropertyInfo::TPropertyInfo(std::string name, TTypeKind kind, std::string typeName,
                             const TMetaClass &declaringClass, TAccessors accessors)
    : FName(std::move(name)), FKind(kind), FTypeName(std::move(typeName)), FDeclaringClass(&declaringClass),
      FAcc(std::move(accessors)) {}

// Every kind of setter counts, SetRec included, since it is the only one a dynamic array has.
bool TPropertyInfo::IsReadOnly() const {
    return !FAcc.SetOrd && !FAcc.SetFloat && !FAcc.SetStr && !FAcc.SetObj && !FAcc.SetRec;
}

// The class test must come before any accessor runs, because the publisher's accessors downcast
// the instance with an unchecked static_cast. The read-only test comes before Need, so a missing
// setter is reported as EPropertyError naming the property, not as a bad cast.
const TPropertyInfo::TAccessors &TPropertyInfo::Check(const TPersistent *instance, bool write) const {
    if (!instance || !instance->InheritsFrom(*FDeclaringClass))
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    if (write && IsReadOnly())
        throw EPropertyError(sys::Format(texts::SPropertyReadOnly, FName));
    return FAcc;
}

int64_t TPropertyInfo::GetOrdinal(const TPersistent *instance) const {
    return Need(Check(instance, false).GetOrd)(*instance);
}

void TPropertyInfo::SetOrdinal(TPersistent *instance, int64_t value) const {
    const auto &set = Need(Check(instance, true).SetOrd);
    bool inRange = true;
    switch (FKind) {
    case TTypeKind::Integer:
        // Colours need the unsigned range: $FFFFFFFF is 4294967295, past the largest signed 32-bit
        // integer, while -1 is refused.
        inRange = FColor ? value >= 0 && value <= std::numeric_limits<uint32_t>::max()
                         : value >= std::numeric_limits<int32_t>::min() &&
                               value <= std::numeric_limits<int32_t>::max();
        break;
    case TTypeKind::Enumeration:
        inRange = value >= 0 && value < static_cast<int64_t>(FEnumInfo->Values.size());
        break;
    case TTypeKind::Set:
        // No bit may be set beyond the named values: with three names, 7 passes and 8 leaves 1
        // after the shift and is refused. The size test comes first because shifting a 64-bit
        // number by 64 is undefined.
        inRange =
            FEnumInfo->Values.size() >= 64 || (static_cast<uint64_t>(value) >> FEnumInfo->Values.size()) == 0;
        break;
    default:
        break;
    }
    if (!inRange)
        throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
    set(*instance, value);
}

double TPropertyInfo::GetFloat(const TPersistent *instance) const {
    return Need(Check(instance, false).GetFloat)(*instance);
}

void TPropertyInfo::SetFloat(TPersistent *instance, double value) const {
    Need(Check(instance, true).SetFloat)(*instance, value);
}

std::string TPropertyInfo::GetString(const TPersistent *instance) const {
    return Need(Check(instance, false).GetStr)(*instance);
}

void TPropertyInfo::SetString(TPersistent *instance, const std::string &value) const {
    Need(Check(instance, true).SetStr)(*instance, value);
}

TPersistent *TPropertyInfo::GetObject(const TPersistent *instance) const {
    return Need(Check(instance, false).GetObj)(*instance);
}

void TPropertyInfo::SetObject(TPersistent *instance, TPersistent *value) const {
    const auto &set = Need(Check(instance, true).SetObj);
    // The setter made by the publisher casts to the property's class without a check, so a wrong
    // object has to be stopped here. Null skips the test and clears the property.
    if (value && !value->InheritsFrom(FPropertyClass()))
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    set(*instance, value);
}

std::string TPropertyInfo::GetText(const TPersistent *instance) const {
    switch (FKind) {
    case TTypeKind::Integer:
        if (FColor)
            return "$" + sys::IntToHex(GetOrdinal(instance), 8);
        return sys::IntToStr(GetOrdinal(instance));
    case TTypeKind::Int64:
        return sys::IntToStr(GetOrdinal(instance));
    case TTypeKind::Boolean:
        return sys::BoolToStr(GetOrdinal(instance) != 0, true);
    case TTypeKind::Enumeration: {
        const int64_t ord = GetOrdinal(instance);
        // An ordinal outside the names is written as a number instead of indexing past the list.
        if (ord >= 0 && ord < static_cast<int64_t>(FEnumInfo->Values.size()))
            return FEnumInfo->Values[static_cast<std::size_t>(ord)];
        return sys::IntToStr(ord);
    }
    case TTypeKind::Set: {
        const auto mask = static_cast<uint64_t>(GetOrdinal(instance));
        std::string text = "[";
        // Names come out in ordinal order: with A, B, C a mask of 5 gives "[A,C]", and 0 gives
        // "[]". The bound of 64 keeps the shift defined.
        for (std::size_t i = 0; i < FEnumInfo->Values.size() && i < 64; ++i)
            if (mask & (uint64_t{1} << i)) {
                if (text.size() > 1)
                    text += ',';
                text += FEnumInfo->Values[i];
            }
        return text + "]";
    }
    case TTypeKind::Float:
        return FFloatType == TFloatType::Single ? SingleToStr(GetFloat(instance))
                                                : sys::FloatToStr(GetFloat(instance));
    case TTypeKind::String:
    case TTypeKind::Record:
        return GetString(instance);
    case TTypeKind::Class: {
        // An object that is not a component has no name to give, so it reads as "" just like an
        // empty property.
        const auto *component = dynamic_cast<const TComponent *>(GetObject(instance));
        return component ? component->Name() : std::string();
    }
    case TTypeKind::DynArray:
        return sys::Format("(%d elements)", static_cast<int64_t>(Need(Check(instance, false).GetLength)(*instance)));
    }
    return {};
}

void TPropertyInfo::SetText(TPersistent *instance, std::string_view text) const {
    switch (FKind) {
    case TTypeKind::Integer:
        // A colour is parsed as 64-bit because its upper half does not fit a signed 32-bit
        // integer; SetOrdinal then checks the range.
        SetOrdinal(instance, FColor ? sys::StrToInt64(sys::Trim(text)) : sys::StrToInt(sys::Trim(text)));
        return;
    case TTypeKind::Int64:
        SetOrdinal(instance, sys::StrToInt64(sys::Trim(text)));
        return;
    case TTypeKind::Boolean:
        SetOrdinal(instance, sys::StrToBool(sys::Trim(text)) ? 1 : 0);
        return;
    case TTypeKind::Enumeration:
        SetOrdinal(instance, EnumOrdinal(*FEnumInfo, text));
        return;
    case TTypeKind::Set: {
        std::string inner = sys::Trim(text);
        // The brackets are optional, and "[]" or a blank text gives the empty set.
        if (inner.size() >= 2 && inner.front() == '[' && inner.back() == ']')
            inner = sys::Trim(inner.substr(1, inner.size() - 2));
        std::string_view rest = inner;
        uint64_t mask = 0;
        while (!rest.empty()) {
            const auto comma = rest.find(',');
            // "[A, C]" gives 1 for A and 4 for C, so a mask of 5; a repeated name sets the same
            // bit again. The 64-bit one is needed for ordinals of 31 and up.
            mask |= uint64_t{1} << EnumOrdinal(*FEnumInfo, rest.substr(0, comma));
            rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        }
        SetOrdinal(instance, static_cast<int64_t>(mask));
        return;
    }
    case TTypeKind::Float: {
        const std::string number = sys::Trim(text);
        const double value = sys::StrToFloat(number);
        // Refused here, before SetFloat, whose setter narrows the number to float: 1e39 would not
        // fit.
        if (FFloatType == TFloatType::Single && !FitsSingle(value))
            throw sys::EConvertError(sys::Format(sys::texts::SInvalidFloat, number));
        SetFloat(instance, value);
        return;
    }
    case TTypeKind::String:
    case TTypeKind::Record:
        SetString(instance, std::string(text));
        return;
    case TTypeKind::Class: {
        const std::string name(sys::Trim(text));
        TComponent *found = nullptr;
        if (!name.empty()) {
            const auto *self = dynamic_cast<const TComponent *>(instance);
            // Names resolve only for a component that has an owner; otherwise a non-empty name
            // raises the not-found error. SetObject still checks the class of what was found.
            found = self && self->Owner() ? self->Owner()->FindComponent(name) : nullptr;
            if (!found)
                throw sys::EConvertError(sys::Format(texts::SComponentNotFound, name));
        }
        SetObject(instance, found);
        return;
    }
    case TTypeKind::DynArray:
        throw sys::EConvertError(sys::Format(texts::SArrayFromText, FName));
    }
}

sys::TValue TPropertyInfo::GetValue(const TPersistent *instance) const {
    switch (FKind) {
    case TTypeKind::Integer:
        if (FColor)
            return sys::TValue(GetOrdinal(instance));
        return sys::TValue(static_cast<int32_t>(GetOrdinal(instance)));
    case TTypeKind::Int64:
    case TTypeKind::Set:
        return sys::TValue(GetOrdinal(instance));
    case TTypeKind::Enumeration:
        return sys::TValue(static_cast<int32_t>(GetOrdinal(instance)));
    case TTypeKind::Boolean:
        return sys::TValue(GetOrdinal(instance) != 0);
    case TTypeKind::Float:
        if (FFloatType == TFloatType::Single)
            return sys::TValue(static_cast<float>(GetFloat(instance)));
        return sys::TValue(GetFloat(instance));
    case TTypeKind::String:
        return sys::TValue(GetString(instance));
    case TTypeKind::Record:
        // Records published with a text form alone have no GetRec and travel as their text.
        if (Check(instance, false).GetRec)
            return FAcc.GetRec(*instance);
        return sys::TValue(GetString(instance));
    case TTypeKind::Class:
        return sys::TValue::From(GetObject(instance));
    case TTypeKind::DynArray:
        return Need(Check(instance, false).GetRec)(*instance);
    }
    return {};
}

void TPropertyInfo::SetValue(TPersistent *instance, const sys::TValue &value) const {
    switch (FKind) {
    case TTypeKind::Integer:
    case TTypeKind::Int64:
    case TTypeKind::Set:
    case TTypeKind::Enumeration:
        // Text goes through SetText, so value names, "[A,B]" and "$AARRGGBB" are accepted here
        // too.
        if (value.Kind() == sys::TValueKind::String)
            SetText(instance, value.AsString());
        else
            SetOrdinal(instance, value.AsInt64());
        return;
    case TTypeKind::Boolean:
        if (value.Kind() == sys::TValueKind::String)
            SetText(instance, value.AsString());
        else
            SetOrdinal(instance, value.AsBoolean() ? 1 : 0);
        return;
    case TTypeKind::Float:
        if (value.Kind() == sys::TValueKind::String)
            SetText(instance, value.AsString());
        else
            SetFloat(instance, value.AsDouble());
        return;
    case TTypeKind::String:
        SetString(instance, value.AsString());
        return;
    case TTypeKind::Record:
        // A TValue property takes this path for every kind, strings included, so it must be tested
        // before the string case below.
        if (value.Kind() == sys::TValueKind::Record || IsValue()) {
            Need(Check(instance, true).SetRec)(*instance, value);
            return;
        }
        if (value.Kind() != sys::TValueKind::String)
            throw sys::EInvalidCast(sys::texts::SInvalidCast);
        SetString(instance, value.AsString());
        return;
    case TTypeKind::Class:
        if (value.IsEmpty())
            SetObject(instance, nullptr);
        else
            SetObject(instance, value.AsObject<TPersistent>());
        return;
    case TTypeKind::DynArray:
        if (value.Kind() != sys::TValueKind::Record)
            throw sys::EInvalidCast(sys::texts::SInvalidCast);
        Need(Check(instance, true).SetRec)(*instance, value);
        return;
    }
}

bool TPropertyInfo::IsStored(const TPersistent *instance) const {
    if (!instance || !instance->InheritsFrom(*FDeclaringClass))
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    // Without a predicate a property counts as stored; dynamic arrays are published with a
    // constant false.
    return !FStored || FStored(*instance);
}

bool TPropertyInfo::IsDefault(const TPersistent *instance) const {
    // Texts are compared, not values, so a default must be spelled as GetText writes it: "0.50"
    // never matches 0.5. Without a declared default the answer is false and the property is not
    // read.
    return FDefault && GetText(instance) == *FDefault;
}

} // namespace fmx
