// The JSON object model: a container owns its children, an object is an ordered list of pairs that may hold
// one name twice, and a number keeps its text. Parsed through nlohmann's SAX interface; written by our own
// writer.
#pragma once

#include "platform/sys/Exceptions.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace sys {

// A parse failure; `Offset` is the byte offset in the input where the parser stopped.
class EJSONParseException : public Exception {
public:
    EJSONParseException(std::string message, std::size_t offset)
        : Exception(std::move(message)), FOffset(offset) {}
    std::size_t Offset() const noexcept { return FOffset; }

private:
    std::size_t FOffset;
};

// A parse refused because the tree would take more memory than the caller allows.
class EJSONTooLargeException : public EJSONParseException {
public:
    using EJSONParseException::EJSONParseException;
};

// How text is written. Quotes, backslashes and control characters below 0x20 are always escaped;
// '/' never is. Non-ASCII stays raw UTF-8 unless `EscapeNonASCII` asks for \uXXXX (with surrogate pairs).
struct TJSONOutputOptions {
    bool EscapeNonASCII = false;
};

// The concrete class of a value, for writers that dispatch on it without a chain of casts.
enum class TJSONKind : uint8_t { String, Number, Bool, Null, Object, Array };

class TJSONValue {
public:
    TJSONValue(const TJSONValue &) = delete;
    TJSONValue &operator=(const TJSONValue &) = delete;
    virtual ~TJSONValue() = default;

    // The class name the system shows in messages ("TJSONObject", "TJSONNumber", ...).
    virtual const char *ClassName() const noexcept = 0;
    // A string's content, a number's text, "true", "false", "null"; empty for objects and arrays.
    virtual std::string Value() const { return {}; }
    TJSONKind Kind() const noexcept { return FKind; }

    template <class T> bool Is() const noexcept {
        // Every value is a value: no cast to ask (and comparing `this` with null is what a compiler warns of).
        if constexpr (std::is_base_of_v<T, TJSONValue>)
            return true;
        else
            return dynamic_cast<const T *>(this) != nullptr;
    }
    // The value as T; raises EInvalidCast when it is of another class.
    template <class T> T &As() {
        if (auto *p = dynamic_cast<T *>(this))
            return *p;
        throw EInvalidCast(texts::SInvalidCast);
    }
    template <class T> const T &As() const { return const_cast<TJSONValue *>(this)->As<T>(); }

    // Compact text, without any blank.
    std::string ToJSON(const TJSONOutputOptions &options = {}) const;
    // Indented text: one member per line, `indentation` blanks per level, ": " after names, "\n" line breaks.
    std::string Format(int indentation = 4, const TJSONOutputOptions &options = {}) const;
    // The compact text as UTF-8 bytes.
    std::vector<uint8_t> ToBytes(const TJSONOutputOptions &options = {}) const;

protected:
    explicit TJSONValue(TJSONKind kind) noexcept : FKind(kind) {}

private:
    TJSONKind FKind;
};

class TJSONString : public TJSONValue {
public:
    explicit TJSONString(std::string value = {}) : TJSONValue(TJSONKind::String), FValue(std::move(value)) {}
    const char *ClassName() const noexcept override { return "TJSONString"; }
    std::string Value() const override { return FValue; }
    const std::string &Text() const noexcept { return FValue; }

private:
    std::string FValue;
};

class TJSONNumber : public TJSONValue {
public:
    // Numbers made from values get the writer's text: integers in plain decimal, doubles (single values
    // widened) in the general 15-digit form with '.' ("1.77777802944183", "1E15"; see JSONFloatText). A NaN
    // or infinity is written as null.
    explicit TJSONNumber(int32_t value);
    explicit TJSONNumber(uint32_t value);
    explicit TJSONNumber(int64_t value);
    explicit TJSONNumber(uint64_t value);
    explicit TJSONNumber(double value);
    // A number holding exactly this text (the parser's source text); the text is not checked.
    static std::unique_ptr<TJSONNumber> FromText(std::string text);

    const char *ClassName() const noexcept override { return "TJSONNumber"; }
    std::string Value() const override { return std::string(Text()); }
    std::string_view Text() const noexcept {
        if (FTextState.load(std::memory_order_acquire) != TextMade)
            MakeText();
        return FLong ? std::string_view(*FLong) : std::string_view(FShort, FShortLength);
    }
    // Whether the text is the one the writers give the value it reads as (a number made from a value, not
    // read from text), so a writer that writes numbers from their values may copy the text as it is.
    bool Canonical() const noexcept { return FCanonical; }

    // Conversions of the text; an integer read of "1.5" or "1E3" fails. The As forms raise EConvertError.
    // An element of a packed array answers from the value it was made from, as its text would.
    bool TryAsInt(int32_t &value) const noexcept;
    bool TryAsInt64(int64_t &value) const noexcept;
    bool TryAsDouble(double &value) const noexcept;
    int32_t AsInt() const;
    int64_t AsInt64() const;
    double AsDouble() const;

private:
    friend class TJSONArray;
    // Texts made from values fit here, so a number made from one needs no allocation of its own.
    static constexpr std::size_t ShortCapacity = 29;
    static constexpr uint8_t TextMade = 2;
    enum class TSource : uint8_t { Text, Double, Integer };
    TJSONNumber(std::string_view text, bool canonical);
    // An element of a packed array: it keeps the binary value and makes its text only when asked.
    struct TDeferred {};
    TJSONNumber(TDeferred, double value) noexcept;
    TJSONNumber(TDeferred, int64_t value) noexcept;
    // Writes the text of the binary value, once, however many readers ask at the same time.
    void MakeText() const noexcept;

    bool FCanonical = false;
    TSource FSource = TSource::Text;
    mutable std::atomic<uint8_t> FTextState{TextMade};
    mutable uint8_t FShortLength = 0;
    mutable char FShort[ShortCapacity];
    union {
        double FDouble;
        int64_t FInteger = 0;
    };
    std::unique_ptr<std::string> FLong; // a longer text (only ever read from text)
};

class TJSONBool : public TJSONValue {
public:
    explicit TJSONBool(bool value) : TJSONValue(TJSONKind::Bool), FValue(value) {}
    const char *ClassName() const noexcept override { return "TJSONBool"; }
    std::string Value() const override { return FValue ? "true" : "false"; }
    bool AsBoolean() const noexcept { return FValue; }

private:
    bool FValue;
};

class TJSONNull : public TJSONValue {
public:
    TJSONNull() : TJSONValue(TJSONKind::Null) {}
    const char *ClassName() const noexcept override { return "TJSONNull"; }
    std::string Value() const override { return "null"; }
};

// One member of an object; the object owns the value.
struct TJSONPair {
    std::string Name;
    std::unique_ptr<TJSONValue> Value;
};

class TJSONObject : public TJSONValue {
public:
    TJSONObject() : TJSONValue(TJSONKind::Object) {}
    const char *ClassName() const noexcept override { return "TJSONObject"; }

    int Count() const noexcept { return static_cast<int>(FPairs.size()); }
    // Pair i in order; raises EArgumentOutOfRangeException outside 0..Count-1.
    TJSONPair &Pairs(int index);
    const TJSONPair &Pairs(int index) const;
    const std::vector<TJSONPair> &AllPairs() const noexcept { return FPairs; }

    // Appends a pair, even when the name is already there; returns this object for chaining.
    TJSONObject &AddPair(std::string name, std::unique_ptr<TJSONValue> value);
    // A string member.
    TJSONObject &AddPair(std::string name, std::string value);
    TJSONObject &AddPair(std::string name, const char *value) {
        return AddPair(std::move(name), std::string(value));
    }

    // The value of the FIRST pair with exactly this name (case-sensitive), or null.
    TJSONValue *Values(std::string_view name) const noexcept;
    TJSONValue *FindValue(std::string_view name) const noexcept { return Values(name); }
    // The first pair with this name, or null.
    TJSONPair *Get(std::string_view name) noexcept;
    // The value of the LAST pair with this name, or null.
    TJSONValue *FindLastValue(std::string_view name) const noexcept;
    // The values of every pair with this name, in order.
    std::vector<TJSONValue *> FindAllValues(std::string_view name) const;

    // Removes the first pair with this name and hands its value to the caller (null when there is none).
    std::unique_ptr<TJSONValue> RemovePair(std::string_view name);
    // Removes pair i and hands its value to the caller.
    std::unique_ptr<TJSONValue> RemovePair(int index);

private:
    std::vector<TJSONPair> FPairs;
};

// Takes the numbers of a packed array in runs, in order (see TJSONArray::VisitPacked): doubles for an array
// of doubles, integers for one of integers. Returning false stops the visit.
class TJSONPackedVisitor {
public:
    virtual bool Doubles(std::span<const double> run) = 0;
    virtual bool Integers(std::span<const int64_t> run) = 0;

protected:
    ~TJSONPackedVisitor() = default;
};

// Numbers a decoder leaves encoded where it found them, in input it keeps alive, and decodes each time they
// are read: a long array of them takes no memory of its own in the tree. The decoder has checked them all,
// so decoding cannot fail.
class TJSONPackedSource {
public:
    virtual ~TJSONPackedSource() = default;
    virtual std::size_t Size() const noexcept = 0;
    // Doubles, or integers: one kind for all of them.
    virtual bool IsDouble() const noexcept = 0;
    // Hands every number to `visitor`, in order and in runs; false when the visitor stopped.
    virtual bool Decode(TJSONPackedVisitor &visitor) const = 0;
};

class TJSONArray : public TJSONValue {
public:
    TJSONArray() : TJSONValue(TJSONKind::Array) {}
    ~TJSONArray() override;
    const char *ClassName() const noexcept override { return "TJSONArray"; }

    int Count() const noexcept {
        return static_cast<int>(FPacked ? FPacked->Size() : FItems.size());
    }
    // Element i; raises EArgumentOutOfRangeException outside 0..Count-1.
    TJSONValue &Items(int index) const;
    const std::vector<std::unique_ptr<TJSONValue>> &Elements() const {
        Unpack();
        return FItems;
    }

    TJSONArray &Add(std::unique_ptr<TJSONValue> value);
    // Room for this many elements in all, so that adding them moves none.
    void Reserve(std::size_t count) { FItems.reserve(count); }
    TJSONArray &Add(std::string value);
    TJSONArray &Add(const char *value) { return Add(std::string(value)); }
    // Removes element i and hands it to the caller.
    std::unique_ptr<TJSONValue> Remove(int index);

    // An empty array takes a run of numbers held side by side, as a decoder hands over a long array of them:
    // doubles read as TJSONNumber(double) elements, integers as TJSONNumber(int64_t) ones. The elements are
    // made the first time Items, Elements or a change asks for them (safely from several readers at once), so
    // a reader that takes the numbers straight never makes a value per number.
    void AssignPacked(std::vector<double> values);
    void AssignPacked(std::vector<int64_t> values);
    // An empty array takes numbers a decoder left encoded; they read as the same numbers held in a vector.
    void AssignPacked(std::unique_ptr<const TJSONPackedSource> source);
    // Whether the array holds packed numbers (no change has been made since they were assigned).
    bool IsPacked() const noexcept { return FPacked != nullptr; }
    // Whether its packed numbers are doubles; false for integers and for an array not packed.
    bool IsPackedDouble() const noexcept;
    // The numbers as they were assigned, while no change has been made since; null otherwise (and for the
    // other kind). Numbers left encoded (a TJSONPackedSource) are decoded into the vector the first time it
    // is asked for, safely from several readers at once; VisitPacked reads them without the vector.
    const std::vector<double> *PackedDoubles() const;
    const std::vector<int64_t> *PackedIntegers() const;
    // The numbers left encoded (AssignPacked of a source) while the array holds them; null otherwise.
    const TJSONPackedSource *PackedSource() const noexcept { return FPacked ? FPacked->Source.get() : nullptr; }
    // Hands the packed numbers to `visitor` in order and in runs, from wherever they are held. False when the
    // array holds no packed numbers or the visitor stopped.
    bool VisitPacked(TJSONPackedVisitor &visitor) const;

private:
    struct TPacked {
        std::vector<double> Doubles;
        std::vector<int64_t> Integers;
        std::unique_ptr<const TJSONPackedSource> Source; // the numbers where they lie, when not in the vectors
        bool IsDouble = true;
        std::once_flag Made;    // the elements exist
        std::once_flag Decoded; // the source's numbers are in the vectors
        size_t Size() const noexcept {
            return Source ? Source->Size() : IsDouble ? Doubles.size() : Integers.size();
        }
    };
    void Unpack() const {
        if (FPacked)
            UnpackPacked();
    }
    void UnpackPacked() const;
    // Before a change: the elements are made and the packed numbers let go.
    void DropPacked();

    mutable std::vector<std::unique_ptr<TJSONValue>> FItems;
    std::unique_ptr<TPacked> FPacked;
};

// TJSONArray::VisitPacked with one callable that takes a run of either kind (a span of const double or of
// const int64_t) and returns whether to go on.
template <class F> bool VisitPackedRuns(const TJSONArray &array, F &&take) {
    struct TAdapter final : TJSONPackedVisitor {
        explicit TAdapter(F &f) : Take(f) {}
        bool Doubles(std::span<const double> run) override { return Take(run); }
        bool Integers(std::span<const int64_t> run) override { return Take(run); }
        F &Take;
    } adapter(take);
    return array.VisitPacked(adapter);
}

// Appends `text` as a quoted JSON string with the escapes above. Bytes that are not valid UTF-8 are written
// as U+FFFD, so the output always parses again. Another `quote` ('\'') is escaped in place of '"'.
void AppendJSONString(std::string &out, std::string_view text, const TJSONOutputOptions &options = {},
                      char quote = '"');

// Appends the numbers of a packed array (TJSONArray::AssignPacked) as the writers give its elements: each
// after `lead`, every one but the first after a comma too, doubles in their JSONFloatText form, NaN and
// infinities as null. The compact writer's lead is empty, an indented writer's a line break and the
// element's indentation. False, with nothing appended, when the array holds no packed numbers.
bool AppendPackedJSONNumbers(std::string &out, const TJSONArray &array, std::string_view lead);

// The text a double is written with: the general 15-digit form, or 17 digits where 15 would round past the
// largest double (1.79769313486232E308 would read back as infinity and be refused), so the text always reads
// back. A negative zero gives "-0.0", so that it reads back with its sign. A NaN or infinity gives "NAN" or
// "INF", which the writers turn into null.
std::string JSONFloatText(double value);
// The same text written to `out`, which has room for FloatCharsSize characters; returns its length.
std::size_t JSONFloatChars(char *out, double value);
// The double JSONFloatText(value) reads back as, for a finite value: the value rounded once by its exact
// binary value (ties to even) to 15 significant digits, then to the nearest double; a zero keeps its sign. It is the
// same double as writing the text and reading it, without either.
double JSONFloatValue(double value);

// Nesting deeper than this is refused by the parser, so reading, writing and freeing a tree never exhaust the
// stack.
inline constexpr int JSONMaxDepth = 512;

// How a parse builds its tree.
struct TJSONParseOptions {
    // An array whose elements are all numbers is held packed (TJSONArray::AssignPacked), eight bytes a
    // number instead of a value each: integers while every element is one, else doubles. Elements then
    // read as numbers made from their values, so a text such as "1.50" reads back as "1.5". Only numbers
    // whose value that keeps exactly are packed: a double text of more than 15 significant digits, an
    // integer past 2^53 among doubles or past the int64 range turns the array into values again.
    bool PackNumbers = false;
    // The most memory (bytes, approximately, counted as the tree grows) the tree may take; past it the
    // parse is refused with EJSONTooLargeException, whether or not `raise` is set. Negative: no limit.
    int64_t MaxTreeBytes = -1;
};

// Parses one JSON text (UTF-8; a leading BOM is skipped; only blanks may follow the value). On an error it
// returns null, or with `raise` raises EJSONParseException with the offset and the reason.
std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view text, bool raise = false);
std::unique_ptr<TJSONValue> ParseJSONValue(std::span<const uint8_t> bytes, bool raise = false);
std::unique_ptr<TJSONValue> ParseJSONValue(std::string_view text, const TJSONParseOptions &options,
                                           bool raise = false);

} // namespace sys
