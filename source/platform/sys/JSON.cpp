// The JSON object model, its writer and the SAX-driven parser.
#include "platform/sys/JSON.h"

#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/Strings.h"

#include <nlohmann/json.hpp>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>

namespace sys {

// ---- Numbers ----

TJSONNumber::TJSONNumber(std::string_view text, bool canonical)
    : TJSONValue(TJSONKind::Number), FCanonical(canonical) {
    static_assert(ShortCapacity >= FloatCharsSize && ShortCapacity >= 20, "a value's text must fit");
    if (text.size() <= ShortCapacity) {
        std::memcpy(FShort, text.data(), text.size());
        FShortLength = static_cast<uint8_t>(text.size());
    } else {
        FLong = std::make_unique<std::string>(text);
    }
}

TJSONNumber::TJSONNumber(int32_t value) : TJSONNumber(static_cast<int64_t>(value)) {}
TJSONNumber::TJSONNumber(uint32_t value) : TJSONNumber(static_cast<int64_t>(value)) {}
TJSONNumber::TJSONNumber(int64_t value) : TJSONValue(TJSONKind::Number), FCanonical(true) {
    FShortLength = static_cast<uint8_t>(std::to_chars(FShort, FShort + ShortCapacity, value).ptr - FShort);
}
// Above the largest int64 the token writers take the text for a double, so such a text is not canonical.
TJSONNumber::TJSONNumber(uint64_t value)
    : TJSONValue(TJSONKind::Number), FCanonical(value <= static_cast<uint64_t>(INT64_MAX)) {
    FShortLength = static_cast<uint8_t>(std::to_chars(FShort, FShort + ShortCapacity, value).ptr - FShort);
}
TJSONNumber::TJSONNumber(double value) : TJSONValue(TJSONKind::Number), FCanonical(true) {
    FShortLength = static_cast<uint8_t>(JSONFloatChars(FShort, value));
}

TJSONNumber::TJSONNumber(TDeferred, double value) noexcept
    : TJSONValue(TJSONKind::Number), FCanonical(true), FSource(TSource::Double), FTextState(0) {
    FDouble = value;
}

TJSONNumber::TJSONNumber(TDeferred, int64_t value) noexcept
    : TJSONValue(TJSONKind::Number), FCanonical(true), FSource(TSource::Integer), FTextState(0) {
    FInteger = value;
}

void TJSONNumber::MakeText() const noexcept {
    uint8_t state = 0;
    if (FTextState.compare_exchange_strong(state, 1, std::memory_order_acquire)) {
        FShortLength = static_cast<uint8_t>(
            FSource == TSource::Double ? JSONFloatChars(FShort, FDouble)
                                       : std::to_chars(FShort, FShort + ShortCapacity, FInteger).ptr - FShort);
        FTextState.store(TextMade, std::memory_order_release);
        return;
    }
    // Another reader is writing it: a few dozen instructions.
    while (FTextState.load(std::memory_order_acquire) != TextMade)
        std::this_thread::yield();
}

size_t JSONFloatChars(char *out, double value) {
    // "-0" is an integer text, which every JSON reader takes as 0: the fraction keeps the sign.
    if (value == 0.0 && std::signbit(value)) {
        std::memcpy(out, "-0.0", 4);
        return 4;
    }
    size_t length = FloatChars(out, value);
    double back = 0;
    // Only the last steps below the largest double round up out of range at 15 digits.
    if (std::isfinite(value) && std::fabs(value) >= 1e308 &&
        !TryStrToFloat(std::string_view(out, length), back))
        length = FloatChars(out, value, 17);
    return length;
}

namespace {

// 5^k and 10^k (exact as doubles up to 10^22) for the quick path of JSONFloatValue.
constexpr uint64_t PowersOf5[] = {1ull,
                                  5ull,
                                  25ull,
                                  125ull,
                                  625ull,
                                  3125ull,
                                  15625ull,
                                  78125ull,
                                  390625ull,
                                  1953125ull,
                                  9765625ull,
                                  48828125ull,
                                  244140625ull,
                                  1220703125ull,
                                  6103515625ull,
                                  30517578125ull,
                                  152587890625ull,
                                  762939453125ull,
                                  3814697265625ull,
                                  19073486328125ull,
                                  95367431640625ull,
                                  476837158203125ull,
                                  2384185791015625ull,
                                  11920928955078125ull};
constexpr double PowersOf10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                 1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr uint64_t Digits15Low = 100000000000000ull; // 10^14: the smallest 15-digit integer

// The quick path for 1e-8 <= |value| < 1e15, where 10^k with k = 14 - floor(log10 |value|) lies in
// [1, 10^22]: |value| * 10^k is M * 5^k * 2^(E + k) for the value's mantissa M and exponent E, an exact
// 128-bit integer shifted right, so its rounding to an integer N of 15 digits is exact; N and 10^k are both
// exact doubles, so N / 10^k is a single correctly rounded division, as reading the text would be.
// False outside that range.
bool QuickFloatValue(double value, double &result) noexcept {
    const uint64_t bits = std::bit_cast<uint64_t>(value);
    const int biased = static_cast<int>((bits >> 52) & 0x7FF);
    if (biased == 0 || biased == 0x7FF)
        return false; // zeros, subnormals, infinities and NaN
    const uint64_t mantissa = (bits & ((uint64_t(1) << 52) - 1)) | (uint64_t(1) << 52);
    const int exponent = biased - 1075; // |value| = mantissa * 2^exponent
    // floor(log10 |value|) is this or one more: 2^b <= |value| < 2^(b+1) with b = exponent + 52.
    const int b = exponent + 52;
    int decimal = (b * 78913) >> 18; // floor(b * log10(2)) for the b in reach here
    if (decimal < -9 || decimal > 14)
        return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int k = 14 - decimal;
        if (k < 0 || k > 23)
            return false;
        const unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * PowersOf5[k];
        const int shift = -(exponent + k); // |value| * 10^k = scaled / 2^shift
        if (shift <= 0 || shift >= 120)
            return false;
        const unsigned __int128 whole = scaled >> shift;
        if (whole >= Digits15Low * 10) {
            ++decimal; // one more digit before the point than the estimate
            continue;
        }
        if (whole < Digits15Low || k > 22)
            return false;
        const unsigned __int128 rest = scaled - (whole << shift);
        const unsigned __int128 half = static_cast<unsigned __int128>(1) << (shift - 1);
        uint64_t n = static_cast<uint64_t>(whole);
        if (rest > half || (rest == half && (n & 1) != 0))
            ++n;
        const double magnitude = static_cast<double>(n) / PowersOf10[k];
        result = value < 0 ? -magnitude : magnitude;
        return true;
    }
    return false;
}

} // namespace

double JSONFloatValue(double value) {
    if (value == 0.0)
        return value; // either zero, its sign kept by its text
    double result = 0;
    if (QuickFloatValue(value, result))
        return result;
    char text[FloatCharsSize];
    const size_t length = JSONFloatChars(text, value);
    if (!TryStrToFloat(std::string_view(text, length), result))
        return value; // NaN and infinities: their texts are no numbers
    return result;
}

std::string JSONFloatText(double value) {
    char text[FloatCharsSize];
    return std::string(text, JSONFloatChars(text, value));
}

std::unique_ptr<TJSONNumber> TJSONNumber::FromText(std::string text) {
    return std::unique_ptr<TJSONNumber>(new TJSONNumber(text, false));
}

namespace {

// A JSON integer text: optional '-', then digits only. StrToInt alone would also take "$FF" and "0x1F".
bool IsIntegerText(std::string_view text) noexcept {
    size_t i = !text.empty() && text[0] == '-' ? 1 : 0;
    if (i == text.size())
        return false;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

// The integer a double's text reads as: its text is plain digits when the value it reads back as is whole
// and below 10^15 (the general form writes larger values with an exponent).
bool IntegerOfDouble(double value, int64_t &integer) noexcept {
    // A negative zero's text has a fraction, so that it keeps its sign.
    if (!std::isfinite(value) || (value == 0.0 && std::signbit(value)))
        return false;
    const double back = JSONFloatValue(value);
    if (std::fabs(back) >= 1e15 || std::trunc(back) != back)
        return false;
    integer = static_cast<int64_t>(back);
    return true;
}

} // namespace

bool TJSONNumber::TryAsInt(int32_t &value) const noexcept {
    if (FSource == TSource::Text)
        return IsIntegerText(Text()) && TryStrToInt(Text(), value);
    int64_t wide = 0;
    if (!TryAsInt64(wide) || wide < INT32_MIN || wide > INT32_MAX)
        return false;
    value = static_cast<int32_t>(wide);
    return true;
}

bool TJSONNumber::TryAsInt64(int64_t &value) const noexcept {
    switch (FSource) {
    case TSource::Integer:
        value = FInteger;
        return true;
    case TSource::Double:
        return IntegerOfDouble(FDouble, value);
    case TSource::Text:
        break;
    }
    return IsIntegerText(Text()) && TryStrToInt64(Text(), value);
}

bool TJSONNumber::TryAsDouble(double &value) const noexcept {
    switch (FSource) {
    case TSource::Integer:
        value = static_cast<double>(FInteger);
        return true;
    case TSource::Double:
        // The double the text reads back as, without the text; NaN and infinities have no number text.
        if (!std::isfinite(FDouble))
            return false;
        value = JSONFloatValue(FDouble);
        return true;
    case TSource::Text:
        break;
    }
    return TryStrToFloat(Text(), value);
}

int32_t TJSONNumber::AsInt() const {
    int32_t value = 0;
    if (!TryAsInt(value))
        throw EConvertError(sys::Format(texts::SInvalidInteger, Text()));
    return value;
}

int64_t TJSONNumber::AsInt64() const {
    int64_t value = 0;
    if (!TryAsInt64(value))
        throw EConvertError(sys::Format(texts::SInvalidInteger, Text()));
    return value;
}

double TJSONNumber::AsDouble() const {
    double value = 0;
    if (!TryAsDouble(value))
        throw EConvertError(sys::Format(texts::SInvalidFloat, Text()));
    return value;
}

// ---- Containers ----

namespace {

[[noreturn]] void RaiseIndex(int index) {
    throw EArgumentOutOfRangeException(sys::Format(texts::SListIndexError, index));
}

} // namespace

TJSONPair &TJSONObject::Pairs(int index) {
    if (index < 0 || index >= Count())
        RaiseIndex(index);
    return FPairs[static_cast<size_t>(index)];
}

const TJSONPair &TJSONObject::Pairs(int index) const {
    return const_cast<TJSONObject *>(this)->Pairs(index);
}

TJSONObject &TJSONObject::AddPair(std::string name, std::unique_ptr<TJSONValue> value) {
    if (!value)
        value = std::make_unique<TJSONNull>();
    FPairs.push_back(TJSONPair{std::move(name), std::move(value)});
    return *this;
}

TJSONObject &TJSONObject::AddPair(std::string name, std::string value) {
    return AddPair(std::move(name), std::make_unique<TJSONString>(std::move(value)));
}

TJSONValue *TJSONObject::Values(std::string_view name) const noexcept {
    for (const auto &pair : FPairs)
        if (pair.Name == name)
            return pair.Value.get();
    return nullptr;
}

TJSONPair *TJSONObject::Get(std::string_view name) noexcept {
    for (auto &pair : FPairs)
        if (pair.Name == name)
            return &pair;
    return nullptr;
}

TJSONValue *TJSONObject::FindLastValue(std::string_view name) const noexcept {
    for (auto it = FPairs.rbegin(); it != FPairs.rend(); ++it)
        if (it->Name == name)
            return it->Value.get();
    return nullptr;
}

std::vector<TJSONValue *> TJSONObject::FindAllValues(std::string_view name) const {
    std::vector<TJSONValue *> found;
    for (const auto &pair : FPairs)
        if (pair.Name == name)
            found.push_back(pair.Value.get());
    return found;
}

std::unique_ptr<TJSONValue> TJSONObject::RemovePair(std::string_view name) {
    for (auto it = FPairs.begin(); it != FPairs.end(); ++it)
        if (it->Name == name) {
            auto value = std::move(it->Value);
            FPairs.erase(it);
            return value;
        }
    return nullptr;
}

std::unique_ptr<TJSONValue> TJSONObject::RemovePair(int index) {
    auto value = std::move(Pairs(index).Value);
    FPairs.erase(FPairs.begin() + index);
    return value;
}

TJSONArray::~TJSONArray() = default;

void TJSONArray::AssignPacked(std::vector<double> values) {
    FItems.clear();
    FPacked = std::make_unique<TPacked>();
    FPacked->Doubles = std::move(values);
}

void TJSONArray::AssignPacked(std::vector<int64_t> values) {
    FItems.clear();
    FPacked = std::make_unique<TPacked>();
    FPacked->Integers = std::move(values);
    FPacked->IsDouble = false;
}

void TJSONArray::AssignPacked(std::unique_ptr<const TJSONPackedSource> source) {
    FItems.clear();
    FPacked = std::make_unique<TPacked>();
    FPacked->IsDouble = source->IsDouble();
    FPacked->Source = std::move(source);
}

bool TJSONArray::IsPackedDouble() const noexcept {
    return FPacked && FPacked->IsDouble;
}

namespace {

// Appends each run to the vector of its kind.
struct TGatherPacked final : TJSONPackedVisitor {
    std::vector<double> &DoublesOut;
    std::vector<int64_t> &IntegersOut;
    TGatherPacked(std::vector<double> &doubles, std::vector<int64_t> &integers)
        : DoublesOut(doubles), IntegersOut(integers) {}
    bool Doubles(std::span<const double> run) override {
        DoublesOut.insert(DoublesOut.end(), run.begin(), run.end());
        return true;
    }
    bool Integers(std::span<const int64_t> run) override {
        IntegersOut.insert(IntegersOut.end(), run.begin(), run.end());
        return true;
    }
};

// The numbers of packed storage left encoded, decoded into its vector once (however many readers ask at the
// same time); nothing for numbers held in the vectors from the start.
void DecodeOnce(auto &packed) {
    if (!packed.Source)
        return;
    std::call_once(packed.Decoded, [&packed] {
        if (packed.IsDouble)
            packed.Doubles.reserve(packed.Source->Size());
        else
            packed.Integers.reserve(packed.Source->Size());
        TGatherPacked gather(packed.Doubles, packed.Integers);
        packed.Source->Decode(gather);
    });
}

} // namespace

const std::vector<double> *TJSONArray::PackedDoubles() const {
    if (!FPacked || !FPacked->IsDouble)
        return nullptr;
    DecodeOnce(*FPacked);
    return &FPacked->Doubles;
}

const std::vector<int64_t> *TJSONArray::PackedIntegers() const {
    if (!FPacked || FPacked->IsDouble)
        return nullptr;
    DecodeOnce(*FPacked);
    return &FPacked->Integers;
}

bool TJSONArray::VisitPacked(TJSONPackedVisitor &visitor) const {
    if (!FPacked)
        return false;
    const TPacked &packed = *FPacked;
    if (packed.Source)
        return packed.Source->Decode(visitor);
    return packed.IsDouble ? visitor.Doubles(packed.Doubles) : visitor.Integers(packed.Integers);
}

void TJSONArray::UnpackPacked() const {
    std::call_once(FPacked->Made, [this] {
        FItems.reserve(FPacked->Size());
        using TDeferred = TJSONNumber::TDeferred;
        VisitPackedRuns(*this, [this](auto run) {
            for (const auto value : run)
                FItems.emplace_back(new TJSONNumber(TDeferred{}, value));
            return true;
        });
    });
}

void TJSONArray::DropPacked() {
    Unpack();
    FPacked.reset();
}

TJSONValue &TJSONArray::Items(int index) const {
    if (index < 0 || index >= Count())
        RaiseIndex(index);
    Unpack();
    return *FItems[static_cast<size_t>(index)];
}

TJSONArray &TJSONArray::Add(std::unique_ptr<TJSONValue> value) {
    if (!value)
        value = std::make_unique<TJSONNull>();
    DropPacked();
    FItems.push_back(std::move(value));
    return *this;
}

TJSONArray &TJSONArray::Add(std::string value) {
    return Add(std::make_unique<TJSONString>(std::move(value)));
}

std::unique_ptr<TJSONValue> TJSONArray::Remove(int index) {
    if (index < 0 || index >= Count())
        RaiseIndex(index);
    DropPacked();
    auto value = std::move(FItems[static_cast<size_t>(index)]);
    FItems.erase(FItems.begin() + index);
    return value;
}

// ---- Writer ----

namespace {

constexpr char HexDigits[] = "0123456789abcdef";

void AppendU16Escape(std::string &out, uint32_t unit) {
    const char e[6] = {'\\',
                       'u',
                       HexDigits[(unit >> 12) & 15],
                       HexDigits[(unit >> 8) & 15],
                       HexDigits[(unit >> 4) & 15],
                       HexDigits[unit & 15]};
    out.append(e, 6);
}

class TWriter {
public:
    TWriter(std::string &out, const TJSONOutputOptions &options, int indentation)
        : FOut(out), FOptions(options), FIndentation(indentation) {}

    void Write(const TJSONValue &value, int level) {
        switch (value.Kind()) {
        case TJSONKind::String:
            AppendJSONString(FOut, static_cast<const TJSONString &>(value).Text(), FOptions);
            break;
        case TJSONKind::Number: {
            const std::string_view text = static_cast<const TJSONNumber &>(value).Text();
            // NaN and infinities have no JSON form; null keeps the document readable.
            if (text.empty() || text.back() == 'N' || text.back() == 'F')
                FOut += "null";
            else
                FOut += text;
            break;
        }
        case TJSONKind::Bool:
            FOut += static_cast<const TJSONBool &>(value).AsBoolean() ? "true" : "false";
            break;
        case TJSONKind::Null:
            FOut += "null";
            break;
        case TJSONKind::Object: {
            const auto &pairs = static_cast<const TJSONObject &>(value).AllPairs();
            FOut += '{';
            for (size_t i = 0; i < pairs.size(); ++i) {
                if (i > 0)
                    FOut += ',';
                NewLine(level + 1);
                AppendJSONString(FOut, pairs[i].Name, FOptions);
                FOut += FIndentation >= 0 ? ": " : ":";
                Write(*pairs[i].Value, level + 1);
            }
            if (!pairs.empty())
                NewLine(level);
            FOut += '}';
            break;
        }
        case TJSONKind::Array: {
            const auto &array = static_cast<const TJSONArray &>(value);
            FOut += '[';
            if (AppendPackedJSONNumbers(FOut, array, Lead(level + 1))) {
                if (array.Count() > 0)
                    NewLine(level);
                FOut += ']';
                break;
            }
            const auto &items = array.Elements();
            for (size_t i = 0; i < items.size(); ++i) {
                if (i > 0)
                    FOut += ',';
                NewLine(level + 1);
                Write(*items[i], level + 1);
            }
            if (!items.empty())
                NewLine(level);
            FOut += ']';
            break;
        }
        }
    }

private:
    void NewLine(int level) {
        if (FIndentation < 0)
            return;
        FOut += '\n';
        FOut.append(static_cast<size_t>(level) * static_cast<size_t>(FIndentation), ' ');
    }

    // What NewLine writes, as text.
    std::string Lead(int level) const {
        if (FIndentation < 0)
            return {};
        return '\n' + std::string(static_cast<size_t>(level) * static_cast<size_t>(FIndentation), ' ');
    }

    std::string &FOut;
    const TJSONOutputOptions &FOptions;
    int FIndentation; // < 0: compact
};

} // namespace

void AppendJSONString(std::string &out, std::string_view text, const TJSONOutputOptions &options,
                      char quote) {
    out += quote;
    size_t run = 0; // start of the bytes not yet copied
    size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<uint8_t>(text[i]);
        if (b >= 0x20 && b < 0x80 && b != quote && b != '\\') {
            ++i;
            continue;
        }
        if (b < 0x80) {
            out.append(text.data() + run, i - run);
            switch (b) {
            case '"':
                out += "\\\"";
                break;
            case '\'':
                out += "\\'";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                AppendU16Escape(out, b);
                break;
            }
            run = ++i;
            continue;
        }
        char32_t cp = 0;
        size_t next = i;
        const bool valid = DecodeUtf8(text, next, cp);
        if (valid && !options.EscapeNonASCII) {
            i = next;
            continue;
        }
        out.append(text.data() + run, i - run);
        if (valid) {
            i = next;
        } else {
            cp = ReplacementChar;
            i += 1;
        }
        if (options.EscapeNonASCII) {
            if (cp >= 0x10000) {
                AppendU16Escape(out, 0xD800 + ((cp - 0x10000) >> 10));
                AppendU16Escape(out, 0xDC00 + ((cp - 0x10000) & 0x3FF));
            } else {
                AppendU16Escape(out, cp);
            }
        } else {
            AppendUtf8(out, cp);
        }
        run = i;
    }
    out.append(text.data() + run, text.size() - run);
    out += quote;
}

bool AppendPackedJSONNumbers(std::string &out, const TJSONArray &array, std::string_view lead) {
    if (!array.IsPacked())
        return false;
    // The texts gather in a block that goes to `out` when full: a long array grows `out` a block at a time,
    // not a number at a time.
    char block[16384];
    size_t used = 0;
    bool first = true;
    VisitPackedRuns(array, [&](auto run) {
        for (const auto value : run) {
            char text[FloatCharsSize + 8];
            size_t length = 0;
            if constexpr (std::is_same_v<std::remove_const_t<decltype(value)>, double>) {
                if (std::isfinite(value)) {
                    length = JSONFloatChars(text, value);
                } else {
                    std::memcpy(text, "null", 4);
                    length = 4;
                }
            } else {
                length = static_cast<size_t>(std::to_chars(text, text + sizeof(text), value).ptr - text);
            }
            const size_t need = (first ? 0 : 1) + lead.size() + length;
            if (used + need > sizeof(block)) {
                out.append(block, used);
                used = 0;
            }
            if (need > sizeof(block)) { // an indentation deeper than the block
                if (!first)
                    out += ',';
                out += lead;
                out.append(text, length);
                first = false;
                continue;
            }
            if (!first)
                block[used++] = ',';
            first = false;
            std::memcpy(block + used, lead.data(), lead.size());
            used += lead.size();
            std::memcpy(block + used, text, length);
            used += length;
        }
        return true;
    });
    out.append(block, used);
    return true;
}

std::string TJSONValue::ToJSON(const TJSONOutputOptions &options) const {
    std::string out;
    TWriter(out, options, -1).Write(*this, 0);
    return out;
}

std::string TJSONValue::Format(int indentation, const TJSONOutputOptions &options) const {
    std::string out;
    TWriter(out, options, indentation < 0 ? 0 : indentation).Write(*this, 0);
    return out;
}

std::vector<uint8_t> TJSONValue::ToBytes(const TJSONOutputOptions &options) const {
    const std::string text = ToJSON(options);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// ---- Parser ----

namespace {

// Builds the tree from nlohmann's SAX events: every key arrives in order (so duplicates survive) and floats
// come with their source text. Containers are tracked on an explicit stack, never by recursion. With packing
// asked for, an array gathers its numbers side by side until an element of another kind arrives; with a
// memory limit, the tree's bytes are counted as it grows (a value, its slot, long texts, packed capacity).
class TBuilder {
public:
    using json = nlohmann::json;

    explicit TBuilder(const TJSONParseOptions &options) : FOptions(options) {}

    bool null() { return Insert(std::make_unique<TJSONNull>()); }
    bool boolean(bool value) { return Insert(std::make_unique<TJSONBool>(value)); }
    // JSON integers have one spelling, so the decimal text of the value is the source text ("-0" reads as
    // "0").
    bool number_integer(json::number_integer_t value) {
        if (TPack *pack = Packing())
            if (PackInteger(*pack, value))
                return !FTooLarge;
        return !FTooLarge && Insert(std::make_unique<TJSONNumber>(value));
    }
    bool number_unsigned(json::number_unsigned_t value) {
        if (TPack *pack = Packing(); pack && value <= static_cast<uint64_t>(INT64_MAX))
            if (PackInteger(*pack, static_cast<int64_t>(value)))
                return !FTooLarge;
        return !FTooLarge && Insert(std::make_unique<TJSONNumber>(value));
    }
    bool number_float(json::number_float_t value, const json::string_t &text) {
        // A text of at most 15 significant digits is the one its double is written with again, so packing
        // its value loses nothing a reader of the value could see.
        if (TPack *pack = Packing(); pack && std::isfinite(value) && SignificantDigits(text) <= 15)
            if (PackDouble(*pack, value))
                return !FTooLarge;
        if (FTooLarge)
            return false;
        // nlohmann swaps '.' for the locale's decimal separator before converting; the text must keep '.'.
        std::string source = text;
        for (char &c : source)
            if ((c < '0' || c > '9') && c != '-' && c != '+' && c != 'e' && c != 'E')
                c = '.';
        const size_t length = source.size();
        return Insert(TJSONNumber::FromText(std::move(source)), length > 29 ? static_cast<int64_t>(length) + 17 : 0);
    }
    bool string(json::string_t &value) {
        const int64_t extra = value.size() > 15 ? static_cast<int64_t>(value.size()) + 17 : 0;
        return Insert(std::make_unique<TJSONString>(std::move(value)), extra);
    }
    bool binary(json::binary_t &) { return false; }
    bool key(json::string_t &name) {
        FKey = std::move(name);
        return true;
    }
    bool start_object(std::size_t) { return Open(std::make_unique<TJSONObject>()); }
    bool start_array(std::size_t) { return Open(std::make_unique<TJSONArray>()); }
    bool end_object() { return Close(); }
    bool end_array() { return Close(); }
    bool parse_error(std::size_t position, const std::string &, const nlohmann::detail::exception &error) {
        FErrorOffset = position;
        FError = error.what();
        return false;
    }

    std::unique_ptr<TJSONValue> TakeRoot() { return std::move(FRoot); }
    bool DepthExceeded() const noexcept { return FDepthExceeded; }
    bool TooLarge() const noexcept { return FTooLarge; }
    std::size_t ErrorOffset() const noexcept { return FErrorOffset; }
    const std::string &Error() const noexcept { return FError; }

private:
    // A value's allocation with the allocator's overhead, and its slot in an array or an object (a slot
    // vector's spare capacity counted as much again).
    static constexpr int64_t ValueBytes = 64;
    static constexpr int64_t ArraySlotBytes = 2 * sizeof(std::unique_ptr<TJSONValue>);
    static constexpr int64_t PairSlotBytes = 2 * sizeof(TJSONPair);
    // Doubles are exact as integers up to here, so an integer among doubles keeps its value below it.
    static constexpr int64_t ExactIntegerLimit = int64_t(1) << 53;

    enum class TPackMode : uint8_t { Off, Empty, Integers, Doubles };
    // The numbers an open array has gathered so far.
    struct TPack {
        TPackMode Mode = TPackMode::Off;
        std::vector<int64_t> Integers;
        std::vector<double> Doubles;
    };

    // Digits from the first non-zero one to the last non-zero one before any exponent.
    static int SignificantDigits(std::string_view text) noexcept {
        int first = -1, last = -1, index = 0;
        for (const char c : text) {
            if (c == 'e' || c == 'E')
                break;
            if (c < '0' || c > '9')
                continue;
            if (c != '0') {
                if (first < 0)
                    first = index;
                last = index;
            }
            ++index;
        }
        return first < 0 ? 0 : last - first + 1;
    }

    bool Charge(int64_t bytes) {
        FUsed += bytes;
        if (FOptions.MaxTreeBytes >= 0 && FUsed > FOptions.MaxTreeBytes)
            FTooLarge = true;
        return !FTooLarge;
    }

    // Room for one more number, counted as the capacity grows.
    template <class T> bool Grow(std::vector<T> &values) {
        if (values.size() < values.capacity())
            return true;
        const size_t capacity = values.capacity() ? values.capacity() * 2 : 16;
        if (!Charge(static_cast<int64_t>((capacity - values.capacity()) * sizeof(T))))
            return false;
        values.reserve(capacity);
        return true;
    }

    // The open array's gathering, when it still gathers.
    TPack *Packing() {
        if (!FOptions.PackNumbers || FPacks.empty() || FPacks.back().Mode == TPackMode::Off)
            return nullptr;
        return &FPacks.back();
    }

    // False when the value cannot join the packed numbers (it is then added as a value of its own).
    bool PackInteger(TPack &pack, int64_t value) {
        if (pack.Mode == TPackMode::Doubles) {
            if (value > ExactIntegerLimit || value < -ExactIntegerLimit)
                return false;
            if (Grow(pack.Doubles))
                pack.Doubles.push_back(static_cast<double>(value));
            return true;
        }
        pack.Mode = TPackMode::Integers;
        if (Grow(pack.Integers))
            pack.Integers.push_back(value);
        return true;
    }

    bool PackDouble(TPack &pack, double value) {
        if (pack.Mode == TPackMode::Integers) {
            for (const int64_t integer : pack.Integers)
                if (integer > ExactIntegerLimit || integer < -ExactIntegerLimit)
                    return false;
            if (!Charge(static_cast<int64_t>(pack.Integers.capacity() * sizeof(double))))
                return true;
            pack.Doubles.reserve(pack.Integers.capacity());
            for (const int64_t integer : pack.Integers)
                pack.Doubles.push_back(static_cast<double>(integer));
            pack.Integers = {};
        }
        pack.Mode = TPackMode::Doubles;
        if (Grow(pack.Doubles))
            pack.Doubles.push_back(value);
        return true;
    }

    // The gathered numbers become values of the array, which gathers no more.
    bool Unpack(TPack &pack, TJSONArray &array) {
        const TPackMode mode = std::exchange(pack.Mode, TPackMode::Off);
        const size_t count = mode == TPackMode::Integers ? pack.Integers.size() : pack.Doubles.size();
        if (mode == TPackMode::Empty || count == 0)
            return true;
        if (!Charge(static_cast<int64_t>(count) * (ValueBytes + ArraySlotBytes)))
            return false;
        array.Reserve(count + 1);
        if (mode == TPackMode::Integers)
            for (const int64_t value : pack.Integers)
                array.Add(std::make_unique<TJSONNumber>(value));
        else
            for (const double value : pack.Doubles)
                array.Add(std::make_unique<TJSONNumber>(value));
        pack.Integers = {};
        pack.Doubles = {};
        return true;
    }

    bool Insert(std::unique_ptr<TJSONValue> value, int64_t extra = 0) {
        if (FTooLarge)
            return false;
        if (FStack.empty()) {
            FRoot = std::move(value);
            return Charge(ValueBytes + extra);
        }
        if (FStack.back()->Kind() == TJSONKind::Object) {
            const int64_t key = FKey.size() > 15 ? static_cast<int64_t>(FKey.size()) + 17 : 0;
            if (!Charge(ValueBytes + PairSlotBytes + key + extra))
                return false;
            static_cast<TJSONObject *>(FStack.back())->AddPair(std::move(FKey), std::move(value));
            return true;
        }
        auto *array = static_cast<TJSONArray *>(FStack.back());
        if (FPacks.back().Mode != TPackMode::Off && !Unpack(FPacks.back(), *array))
            return false;
        if (!Charge(ValueBytes + ArraySlotBytes + extra))
            return false;
        array->Add(std::move(value));
        return true;
    }

    bool Open(std::unique_ptr<TJSONValue> container) {
        if (FStack.size() >= static_cast<size_t>(JSONMaxDepth)) {
            FDepthExceeded = true;
            return false;
        }
        TJSONValue *raw = container.get();
        const bool array = raw->Kind() == TJSONKind::Array;
        if (!Insert(std::move(container)))
            return false;
        FStack.push_back(raw);
        FPacks.emplace_back();
        if (array && FOptions.PackNumbers)
            FPacks.back().Mode = TPackMode::Empty;
        return true;
    }

    bool Close() {
        TPack &pack = FPacks.back();
        // The array's packed block is an allocation of its own.
        if ((pack.Mode == TPackMode::Integers || pack.Mode == TPackMode::Doubles) && !Charge(ValueBytes))
            return false;
        if (pack.Mode == TPackMode::Integers)
            static_cast<TJSONArray *>(FStack.back())->AssignPacked(std::move(pack.Integers));
        else if (pack.Mode == TPackMode::Doubles)
            static_cast<TJSONArray *>(FStack.back())->AssignPacked(std::move(pack.Doubles));
        FPacks.pop_back();
        FStack.pop_back();
        return true;
    }

    TJSONParseOptions FOptions;
    std::unique_ptr<TJSONValue> FRoot;
    std::vector<TJSONValue *> FStack;
    std::vector<TPack> FPacks; // one for each open container
    std::string FKey;
    int64_t FUsed = 0;
    bool FTooLarge = false;
    bool FDepthExceeded = false;
    std::size_t FErrorOffset = 0;
    std::string FError;
};

// The offset of the first bracket that opens a level deeper than the limit (strings skipped).
std::size_t DeepBracketOffset(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++depth > JSONMaxDepth)
                return i;
        } else if (c == '}' || c == ']') {
            --depth;
        }
    }
    return text.size();
}

// nlohmann's texts read "[json.exception.parse_error.101] parse error at line 1, column 4: <reason>" or
// "[json.exception.out_of_range.406] <reason>"; keep the reason.
std::string ParseErrorReason(const std::string &what) {
    std::string reason = what;
    if (reason.rfind("[json.exception.", 0) == 0 && reason.find("] ") != std::string::npos)
        reason = reason.substr(reason.find("] ") + 2);
    if (reason.rfind("parse error", 0) == 0 && reason.find(": ") != std::string::npos)
        reason = reason.substr(reason.find(": ") + 2);
    return reason;
}

} // namespace

std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view text, bool raise) {
    return ParseJSONValue(text, TJSONParseOptions{}, raise);
}

std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view text, const TJSONParseOptions &options, bool raise) {
    TBuilder builder(options);
    const bool ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    // nlohmann's lexer takes a NUL byte for the end of the input, so whatever follows one was never read. A
    // NUL is valid nowhere in JSON: after a complete value it is text after the end, not a clean finish.
    const size_t nul = ok ? text.find('\0') : std::string_view::npos;
    if (ok && nul == std::string_view::npos)
        return builder.TakeRoot();
    if (builder.TooLarge())
        throw EJSONTooLargeException(
            sys::Format("JSON text of %d bytes: its tree would take more than %d MiB of memory",
                        static_cast<int64_t>(text.size()), options.MaxTreeBytes >> 20),
            0);
    if (!raise)
        return nullptr;
    if (ok)
        throw EJSONParseException(
            sys::Format("Invalid JSON at offset %d: text after the end of the JSON value", nul), nul);
    if (builder.DepthExceeded()) {
        const size_t offset = DeepBracketOffset(text);
        throw EJSONParseException(
            sys::Format("Invalid JSON at offset %d: nesting deeper than %d levels", offset, JSONMaxDepth),
            offset);
    }
    throw EJSONParseException(sys::Format("Invalid JSON at offset %d: %s", builder.ErrorOffset(),
                                          ParseErrorReason(builder.Error())),
                              builder.ErrorOffset());
}

std::unique_ptr<TJSONValue> ParseJSONValue(std::span<const uint8_t> bytes, bool raise) {
    return ParseJSONValue(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                          raise);
}

} // namespace sys
