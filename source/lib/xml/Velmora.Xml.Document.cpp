#include "lib/xml/Velmora.Xml.Document.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <array>
#include <bit>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <cstring>
#include <memory>
#include <utility>

namespace velmora {

namespace {

// Blanks include the backspace, as the file format has always had it.
inline bool IsBlank(char16_t c) {
    return c == 0x08 || c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
}

constexpr auto TokenChars = [] {
    std::array<bool, 128> table{};
    for (int c = 0; c < 128; ++c)
        table[c] = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                   c == '-' || c == '.';
    return table;
}();

// Beyond ASCII every character may stand in a name, as XML allows letters of any script there; only the
// parser's own end mark may not.
inline bool IsTokenChar(char16_t c) {
    return c < 128 ? TokenChars[c] : c != 0xFFFF;
}

inline bool IsAsciiToken(std::u16string_view token) {
    return std::all_of(token.begin(), token.end(), [](char16_t c) { return c < 0x80; });
}

#if defined(__SSE2__)
// One bit for each of the sixteen units in `low` and `high`, set where the unit is not ASCII. The saturating
// pack that narrows them reads units from 0x8000 up as negative and turns them into NUL bytes, so its own
// high bits cannot tell.
unsigned WideUnits(__m128i low, __m128i high) {
    const __m128i above = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    const __m128i asciiLow = _mm_cmpeq_epi16(_mm_and_si128(low, above), zero);
    const __m128i asciiHigh = _mm_cmpeq_epi16(_mm_and_si128(high, above), zero);
    return ~static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(asciiLow, asciiHigh))) & 0xFFFFu;
}
#endif

// Narrows the ASCII characters at the start of `count` units to `to`; returns how many there were. Sixteen
// at a time where it can.
size_t NarrowAscii(const char16_t *from, size_t count, char *to) {
    size_t n = 0;
#if defined(__SSE2__)
    for (; n + 16 <= count; n += 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + n));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + n + 8));
        if (WideUnits(low, high) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i *>(to + n), _mm_packus_epi16(low, high));
    }
#endif
    for (; n < count && from[n] < 0x80; ++n)
        to[n] = static_cast<char>(from[n]);
    return n;
}

// Appends the ASCII characters at the start of the text; returns how many there were. Short texts, the
// usual ones, are narrowed on the stack and appended in one piece; growing a string by resizing would
// first clear the new bytes. `readable` is where the memory behind the text ends (at least its end): a
// text shorter than sixteen units with that many readable is narrowed in one step, not unit by unit.
size_t AppendAscii(std::string &out, std::u16string_view text, const char16_t *readable = nullptr) {
    char buffer[64];
#if defined(__SSE2__)
    if (text.size() < 16 && readable && readable - text.data() >= 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data()));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text.data() + 8));
        const unsigned wide = WideUnits(low, high) & ((1u << text.size()) - 1);
        if (wide == 0) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(buffer), _mm_packus_epi16(low, high));
            out.append(buffer, text.size());
            return text.size();
        }
    }
#endif
    if (text.size() <= sizeof buffer) {
        const size_t n = NarrowAscii(text.data(), text.size(), buffer);
        out.append(buffer, n);
        return n;
    }
    const size_t old = out.size();
    out.resize(old + text.size());
    const size_t n = NarrowAscii(text.data(), text.size(), out.data() + old);
    out.resize(old + n);
    return n;
}

// Tokens are ASCII: short ones are narrowed on the stack and assigned in one piece.
void AssignToken(std::string &out, std::u16string_view token) {
    char buffer[32];
    if (token.size() <= sizeof buffer) {
        for (size_t i = 0; i < token.size(); ++i)
            buffer[i] = static_cast<char>(token[i]);
        out.assign(buffer, token.size());
        return;
    }
    out.clear();
    AppendAscii(out, token);
}

void AppendText(std::string &out, std::u16string_view text, const char16_t *readable = nullptr) {
    size_t done = AppendAscii(out, text, readable);
    // Characters of the basic plane are encoded in place; from the first surrogate on, the platform's
    // conversion takes over, with its handling of pairs and of lone halves.
    for (; done < text.size(); ++done) {
        const char16_t c = text[done];
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            const char bytes[2] = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
            out.append(bytes, 2);
        } else if (c < 0xD800 || c > 0xDFFF) {
            const char bytes[3] = {static_cast<char>(0xE0 | (c >> 12)),
                                   static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                                   static_cast<char>(0x80 | (c & 0x3F))};
            out.append(bytes, 3);
        } else {
            out += sys::Utf16ToUtf8(text.substr(done));
            return;
        }
    }
}

// A token as UTF-8 text.
std::string TokenText(std::u16string_view token) {
    std::string text;
    AppendText(text, token);
    return text;
}

// What the start of the bytes says about their encoding. SingleByte: the 8-bit encoding a declaration names
// (encoding="ISO-8859-1"), which the reader then decodes with; nullptr for none, and for UTF-8, UTF-16 and
// ASCII, which the reader's own choice (UTF-8 unless a byte-order mark or UTF-16's "<?" says otherwise)
// covers. Unknown: the name a declaration gives that is none of these, so the text cannot be read. Wide: the
// bytes start like UTF-16 or UTF-32 text without a mark, which only the reader tells apart. A byte-order
// mark wins over a declaration.
// A name from the data as a message shows it: a control character (a NUL would end the message there) as
// \xNN.
std::string ShownName(std::string_view name) {
    static constexpr char Hex[] = "0123456789ABCDEF";
    std::string shown;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F)
            shown += {'\\', 'x', Hex[b >> 4], Hex[b & 15]};
        else
            shown += c;
    }
    return shown;
}

struct TDeclaredEncoding {
    const sys::TEncoding *SingleByte = nullptr;
    std::string Unknown;
    bool Wide = false;
    // The bytes start a declaration that runs past the longest one read without its "?>", and no encoding
    // came before the cut.
    bool TooLong = false;
};

TDeclaredEncoding DeclaredEncoding(sys::TStream &stream, size_t longest) {
    // The whole declaration, however many blanks it holds between its pseudo-attributes: read until its
    // "?>", the end of the bytes or `longest` bytes, in blocks that double, so that only bytes that are there
    // take room.
    std::string head;
    stream.SetPosition(0);
    const auto readBlock = [&](size_t count) {
        const size_t start = head.size();
        head.resize(start + count);
        size_t got = 0;
        while (got < count) {
            const int64_t n = stream.Read(head.data() + start + got, static_cast<int64_t>(count - got));
            if (n <= 0)
                break;
            got += static_cast<size_t>(n);
        }
        head.resize(start + got);
        return got == count;
    };
    bool more = readBlock(512);
    TDeclaredEncoding result;
    result.Wide = head.size() >= 4 && (head[0] == 0 || head[1] == 0);
    if (head.size() < 6 || head.compare(0, 5, "<?xml") != 0 || !IsBlank(static_cast<unsigned char>(head[5]))) {
        stream.SetPosition(0);
        return result;
    }
    // Each block is searched once, from the byte before it (a "?>" may straddle two).
    for (size_t searched = 0; more && head.size() < longest && head.find("?>", searched) == head.npos;) {
        searched = head.size() - 1;
        more = readBlock(std::min(std::max<size_t>(head.size(), 512), longest - head.size()));
    }
    stream.SetPosition(0);
    // Cut short at the longest declaration read: unless the encoding came before, what it names is unknown.
    const bool cut = more && head.find("?>") == head.npos;
    const std::string_view text(head);
    // The pseudo-attributes one by one, as the parser reads them, up to the one named encoding.
    size_t at = 5;
    auto skip = [&] {
        while (at < text.size() && IsBlank(static_cast<unsigned char>(text[at])))
            ++at;
    };
    for (;;) {
        skip();
        const size_t name = at;
        while (at < text.size() && (IsTokenChar(static_cast<unsigned char>(text[at])) || text[at] == ':'))
            ++at;
        const std::string_view key = text.substr(name, at - name);
        skip();
        result.TooLong = cut;
        if (key.empty() || at >= text.size() || text[at] != '=')
            return result;
        ++at;
        skip();
        if (at >= text.size() || (text[at] != '"' && text[at] != '\''))
            return result;
        const size_t close = text.find(text[at], at + 1);
        if (close == text.npos)
            return result;
        result.TooLong = false;
        const std::string_view value = text.substr(at + 1, close - at - 1);
        at = close + 1;
        if (key != "encoding")
            continue;
        const sys::TEncoding *encoding = sys::TEncoding::FindByName(value);
        if (!encoding)
            result.Unknown = ShownName(value);
        else if (encoding->IsSingleByte() && encoding->CodePage() != 20127)
            result.SingleByte = encoding;
        return result;
    }
}

// Reads a caller's bytes where they lie, so loading a string or a byte array copies nothing first.
class TInPlaceStream final : public sys::TStream {
public:
    TInPlaceStream(const void *data, size_t size) : FData(static_cast<const uint8_t *>(data)), FSize(size) {}

    int64_t Read(void *buffer, int64_t count) override {
        const int64_t n =
            std::clamp<int64_t>(static_cast<int64_t>(FSize) - FPosition, 0, std::max<int64_t>(count, 0));
        if (n > 0)
            std::memcpy(buffer, FData + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void *, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, sys::TSeekOrigin origin) override {
        const int64_t base = origin == sys::soBeginning ? 0
                             : origin == sys::soCurrent ? FPosition
                                                        : static_cast<int64_t>(FSize);
        if (base + offset < 0)
            throw sys::EStreamError(sys::texts::SSeekError);
        FPosition = base + offset;
        return FPosition;
    }
    int64_t Size() override { return static_cast<int64_t>(FSize); }
    const uint8_t *data() const noexcept { return FData; }
    size_t size() const noexcept { return FSize; }

private:
    const uint8_t *FData;
    size_t FSize;
    int64_t FPosition = 0;
};

// Every byte of a stream from its start, in memory left uninitialised until read into. Only a stream of
// our own is trusted with its size; any other grows the buffer as its bytes come.
struct TWholeStream {
    std::unique_ptr<uint8_t[]> Data;
    size_t Size = 0;
};

TWholeStream ReadWhole(sys::TStream &stream, bool trusted) {
    stream.SetPosition(0);
    const int64_t told = trusted ? stream.Size() : 0;
    size_t capacity = told > 0 ? static_cast<size_t>(told) + 1 : 64 * 1024;
    TWholeStream whole{std::make_unique_for_overwrite<uint8_t[]>(capacity)};
    for (;;) {
        if (whole.Size == capacity) {
            auto grown = std::make_unique_for_overwrite<uint8_t[]>(capacity * 2);
            std::memcpy(grown.get(), whole.Data.get(), whole.Size);
            whole.Data = std::move(grown);
            capacity *= 2;
        }
        const int64_t n =
            stream.Read(whole.Data.get() + whole.Size, static_cast<int64_t>(capacity - whole.Size));
        if (n <= 0)
            break;
        whole.Size += static_cast<size_t>(n);
    }
    stream.SetPosition(0);
    return whole;
}

// Guards a node the parser obtained: a node no element holds belongs to the parse alone and is destroyed
// afterwards; any node is destroyed (leaving its element) unless the parse reaches keep(), so a failure
// leaves no half-read node behind. `failing` tells whether the failing load drops its tree with the arena
// whole: a node an element holds is then left where it is.
class TNodeGuard {
public:
    TNodeGuard(TMz_XmlNode *node, bool (*failing)(void *), void *document)
        : FNode(node), FFree(node->owner() == nullptr), FFailing(failing), FDocument(document) {}
    [[gnu::always_inline]] ~TNodeGuard() {
        if (!FKept && FFailing(FDocument) && !FFree)
            return;
        if (FFree || !FKept)
            delete FNode;
    }
    TNodeGuard(const TNodeGuard &) = delete;
    TNodeGuard &operator=(const TNodeGuard &) = delete;
    void keep() noexcept { FKept = true; }

private:
    TMz_XmlNode *FNode;
    bool FFree;
    bool (*FFailing)(void *);
    void *FDocument;
    bool FKept = false;
};

} // namespace

std::string MzErrorSuffix(const TMz_XmlDocument *document, int64_t position) {
    return MzErrorSuffix(document ? document->filename() : std::string(), position);
}

std::string MzErrorSuffix(const std::string &fileName, int64_t position) {
    std::string suffix = " [\"";
    suffix += fileName;
    suffix += "\" at ";
    suffix += sys::IntToStr(position);
    suffix += "]";
    return suffix;
}

EMz_XmlParseError::EMz_XmlParseError(const TMz_XmlDocument *document, const TMz_StreamReader *reader,
                                     std::string_view text)
    : sys::Exception(std::string(text) + MzErrorSuffix(document, reader ? reader->position() : 0)) {}

namespace {
const TMz_XmlElementClass LibraryElementClass = TMz_XmlElementClass::Of<TMz_XmlElement>();
} // namespace

TMz_XmlElementClass TMz_XmlDocument::DocumentElementClass = LibraryElementClass;

TMz_XmlDocument::TMz_XmlDocument() = default;

TMz_XmlDocument::~TMz_XmlDocument() {
    releaseFreeNodes();
    if (fPristine && fRoot && TMz_XmlNode::changeCount() == fLoadChanges) {
        // The tree is exactly as a load that ran library code only left it: it is all of the arena's
        // memory in use, and it holds nothing outside the arena but what the noted nodes hold. Dropping
        // the arena whole spares a walk over every node of a large document.
        releaseNoted();
        (void)fRoot.release();
        fArena->discard();
        return;
    }
    fRoot.reset();
    if (fArena)
        fArena->release();
}

void TMz_XmlDocument::releaseFreeNodes() noexcept {
    for (TMz_XmlNode *node : fFreeNodes) {
        node->fFree = false;
        node->changeDocument(nullptr);
    }
    fFreeNodes.clear();
}

void TMz_XmlDocument::setTokenBufferSize(int size) {
    if (size < 1)
        throw sys::EArgumentOutOfRangeException(texts::SMzTokenBufferSize);
    fTokenBufferSize = size;
}

sys::TValue TMz_XmlDocument::StringToValue(std::string_view text) const {
    return MzStringToValue(text, fFormat);
}

// --- the parser over UTF-8 bytes ---

namespace {

// Where a byte can stand in a name: the ASCII name characters and every byte of a character beyond ASCII,
// except the lead of U+FFFF (EF BF BF), the parser's own end mark, which is tested where 0xEF is met.
constexpr auto TokenBytes = [] {
    std::array<bool, 256> table{};
    for (int c = 0; c < 256; ++c)
        table[c] = c < 128 ? TokenChars[c] : c != 0xEF;
    return table;
}();

// Whether the bytes are UTF-8 as strict as the character reader decodes it: a text that is not is read
// through the character reader, which then reports the first bad sequence where it always has.
bool IsStrictUtf8(const uint8_t *data, size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    size_t i = 0;
    while (i < size) {
#if defined(__SSE2__)
        // ASCII runs pass 64 bytes at a time, and the first byte beyond ASCII is found in the block.
        const auto load = [&](size_t at) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(data + at)); };
        while (i + 64 <= size &&
               _mm_movemask_epi8(_mm_or_si128(_mm_or_si128(load(i), load(i + 16)),
                                              _mm_or_si128(load(i + 32), load(i + 48)))) == 0)
            i += 64;
        for (; i + 16 <= size; i += 16)
            if (const auto high = static_cast<unsigned>(_mm_movemask_epi8(load(i)))) {
                i += static_cast<size_t>(std::countr_zero(high));
                break;
            }
#endif
        while (i < size && data[i] < 0x80)
            ++i;
        if (i == size)
            break;
        // The usual two-byte character, as the decoder below takes it.
        if (data[i] >= 0xC2 && data[i] <= 0xDF && i + 1 < size && (data[i + 1] & 0xC0) == 0x80) {
            i += 2;
            continue;
        }
        char32_t cp;
        if (!sys::DecodeUtf8(text, i, cp))
            return false;
    }
    return true;
}

} // namespace

// The same steps as the parser over the character reader, taken over the bytes of a valid UTF-8 text
// directly: every character the grammar looks at is ASCII, so names, values and texts are the bytes between
// them, with no decoding and no narrowing. Positions are byte offsets; an error names the position the
// character reader would have had (UTF-16 units), counted only then. Reading at the end, or at U+FFFF,
// gives 0xFFFF and moves on by one unit, as the character reader does.
class TMz_XmlDocument::TUtf8Parser {
public:
    TUtf8Parser(TMz_XmlDocument &document, const uint8_t *data, size_t size, bool hadRoot)
        : D(document), FData(data), FSize(size), FHadRoot(hadRoot),
          FOwnClasses(
              (!DocumentElementClass.Create || DocumentElementClass.Create == LibraryElementClass.Create) &&
              TMz_XmlElement::defaultNodeList()) {}

    void run() {
        parse(nullptr, 0);
        if (FPos > 0 && FPos < FSize)
            checkEnd();
    }

private:
    static constexpr char16_t EndMark = 0xFFFF;

    bool isEndMark(size_t pos) const noexcept {
        return FData[pos] == 0xEF && pos + 2 < FSize && FData[pos + 1] == 0xBF && FData[pos + 2] == 0xBF;
    }
    // The character at a position as the grammar sees it: ASCII as it is, U+FFFF and the end as the end
    // mark, any other byte as itself (which no test of the grammar takes for ASCII).
    char16_t at(size_t pos) const noexcept {
        if (pos >= FSize || isEndMark(pos))
            return EndMark;
        return FData[pos];
    }
    // Where the unit after the one at `pos` starts: a byte on, or past the end mark.
    size_t nextUnit(size_t pos) const noexcept { return pos < FSize && isEndMark(pos) ? pos + 3 : pos + 1; }
    char16_t read() noexcept {
        FLast = FPos;
        const char16_t c = at(FPos);
        FPos = nextUnit(FPos);
        return c;
    }
    // Steps back over the character just read.
    void revert() noexcept { FPos = FLast; }
    bool eod() const noexcept { return FPos >= FSize; }
    std::string_view view(size_t from, size_t to) const noexcept {
        return std::string_view(reinterpret_cast<const char *>(FData) + from, to - from);
    }
    bool isToken(size_t pos) const noexcept {
        return TokenBytes[FData[pos]] || (FData[pos] == 0xEF && !isEndMark(pos));
    }
    size_t skipBlanks(size_t pos) const noexcept {
        while (pos < FSize && IsBlank(FData[pos]))
            ++pos;
        return pos;
    }

    // The position in UTF-16 units of the character reader: a character begun counts one unit, a whole
    // one beyond the basic plane two, and each read past the end one more.
    // The text is valid UTF-8, so every byte but a continuation byte begins a character; a failure near the
    // end of a large document counts them sixteen at a time rather than walking character by character.
    int64_t unitsAt(size_t pos) const noexcept {
        const size_t limit = std::min(pos, FSize);
        // A four-byte lead before `whole` has all its bytes before the limit.
        const size_t whole = limit >= 3 ? limit - 3 : 0;
        int64_t units = 0;
        size_t i = 0;
#if defined(__SSE2__)
        const __m128i top2 = _mm_set1_epi8(static_cast<char>(0xC0)),
                      continuation = _mm_set1_epi8(static_cast<char>(0x80));
        const __m128i top5 = _mm_set1_epi8(static_cast<char>(0xF8)),
                      fourLead = _mm_set1_epi8(static_cast<char>(0xF0));
        // Each lane counts its matches up to 255 times before the counts are summed.
        const auto sum = [](__m128i counts) {
            const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
            return static_cast<int64_t>(_mm_cvtsi128_si32(sums)) +
                   static_cast<int64_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
        };
        while (i + 16 <= whole) {
            __m128i tails = _mm_setzero_si128(), fours = _mm_setzero_si128();
            const size_t blocks = std::min<size_t>((whole - i) / 16, 255);
            for (size_t b = 0; b < blocks; ++b, i += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(FData + i));
                tails = _mm_sub_epi8(tails, _mm_cmpeq_epi8(_mm_and_si128(bytes, top2), continuation));
                fours = _mm_sub_epi8(fours, _mm_cmpeq_epi8(_mm_and_si128(bytes, top5), fourLead));
            }
            units += static_cast<int64_t>(16 * blocks) - sum(tails) + sum(fours);
        }
#endif
        for (; i < limit; ++i) {
            const uint8_t c = FData[i];
            units += (c & 0xC0) != 0x80;
            units += (c & 0xF8) == 0xF0 && i + 4 <= limit;
        }
        return units + static_cast<int64_t>(pos - limit);
    }
    [[noreturn]] void fail(std::string_view text) const {
        EMz_XmlParseError error(&D, nullptr, text);
        error.SetMessage(std::string(text) + MzErrorSuffix(&D, unitsAt(FPos)));
        throw error;
    }
    template <class... Args> [[noreturn]] void fail(std::string_view format, const Args &...args) const {
        fail(std::string_view(sys::Format(format, args...)));
    }
    char16_t readInTag() {
        const char16_t c = read();
        if (c == 0)
            fail("unexpected end of data (#0)");
        if (c == EndMark)
            fail("unexpected end of data (#$FFFF)");
        return c;
    }

    std::string_view parseToken() {
        size_t pos = FPos;
        if (pos < FSize && TokenBytes[FData[pos]]) {
            // The usual case: a name right at the cursor.
            const size_t start = pos;
            pos = tokenEnd(pos);
            if (pos == FSize || FData[pos] != 0xEF) {
                FPos = pos;
                return view(start, pos);
            }
            pos = start;
        }
        pos = skipBlanks(pos);
        if (pos >= FSize || FData[pos] == 0) {
            FPos = pos;
            return {};
        }
        if (!isToken(pos)) {
            FPos = nextUnit(pos);
            fail("invalid character for token");
        }
        const size_t start = pos;
        while (pos < FSize && isToken(pos))
            ++pos;
        FPos = pos;
        return view(start, pos);
    }
    // The end of the run of name bytes from `pos` (TokenBytes). Names are short: a plain loop is the
    // quickest way over them.
    size_t tokenEnd(size_t pos) const noexcept {
        while (pos < FSize && TokenBytes[FData[pos]])
            ++pos;
        return pos;
    }
    void parseName(std::string_view &prefix, std::string_view &name) {
        {
            // The usual plain name right at the cursor, ended by an ASCII character other than ':'.
            const size_t pos = tokenEnd(FPos);
            if (pos > FPos && pos < FSize && FData[pos] != ':' && FData[pos] != 0xEF) {
                prefix = {};
                name = view(FPos, pos);
                FPos = pos;
                return;
            }
        }
        const std::string_view first = parseToken();
        if (FPos < FSize && FData[FPos] == ':') {
            prefix = first;
            ++FPos;
            name = parseToken();
        } else {
            prefix = {};
            name = first;
        }
    }
    std::string_view parseDelimitedString() {
        size_t pos = skipBlanks(FPos);
        if (pos < FSize && FData[pos] == 0) {
            FPos = pos;
            return {};
        }
        const char16_t quote = at(pos);
        FPos = nextUnit(pos);
        if (quote != '"' && quote != '\'')
            fail("invalid character");
        const size_t start = pos + 1;
        const void *close = std::memchr(FData + start, quote, FSize - start);
        const size_t end = close ? static_cast<size_t>(static_cast<const uint8_t *>(close) - FData) : FSize;
        FPos = end + 1;
        return close ? view(start, end) : std::string_view();
    }
    // The end of a text: the first '<', '>', NUL or U+FFFF from `pos` on, or the end of the data.
    size_t textEnd(size_t pos) const noexcept {
        for (;;) {
#if defined(__SSE2__)
            for (; pos + 16 <= FSize; pos += 16) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(FData + pos));
                const __m128i stops =
                    _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('<')),
                                              _mm_cmpeq_epi8(v, _mm_set1_epi8('>'))),
                                 _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                              _mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(0xEF)))));
                if (const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stops))) {
                    pos += static_cast<size_t>(std::countr_zero(mask));
                    break;
                }
            }
#endif
            while (pos < FSize) {
                const uint8_t c = FData[pos];
                if (c == '<' || c == '>' || c == 0 || c == 0xEF)
                    break;
                ++pos;
            }
            if (pos == FSize || FData[pos] != 0xEF || isEndMark(pos))
                return pos;
            ++pos;
        }
    }
    std::string_view parseUntilReservedString(std::string_view terminator) {
        const size_t start = FPos;
        const size_t found = view(0, FSize).find(terminator, start);
        if (found != std::string_view::npos) {
            FPos = found;
            return view(start, found);
        }
        FPos = std::max(start, FSize);
        return {};
    }
    std::string_view parseDoctypeValue() {
        const size_t start = FPos;
        auto startsAt = [&](size_t pos, std::string_view text) {
            return view(0, FSize).substr(pos).starts_with(text);
        };
        auto skipPast = [&](size_t pos, std::string_view end) {
            while (pos < FSize && !startsAt(pos, end))
                ++pos;
            return pos < FSize ? pos + end.size() : pos;
        };
        bool subset = false;
        size_t pos = start;
        while (pos < FSize) {
            const char c = static_cast<char>(FData[pos]);
            if (c == '"' || c == '\'') {
                pos = skipPast(pos + 1, std::string_view(&c, 1));
            } else if (subset && startsAt(pos, "<!--")) {
                pos = skipPast(pos + 4, "-->");
            } else if (subset && startsAt(pos, "<?")) {
                pos = skipPast(pos + 2, "?>");
            } else if (subset ? c == ']' : c == '[') {
                subset = !subset;
                ++pos;
            } else if (!subset && c == '>') {
                break;
            } else {
                ++pos;
            }
        }
        FPos = pos;
        return view(start, pos);
    }

    void parse(TMz_XmlNode *node, int depth);
    // What parse does for the content of an element of the library's classes with a plain name when it is
    // at most one text, followed at once by the element's end tag: the usual leaf, read here without the
    // loop. Anything else gives false with nothing read or changed, and parse reads it.
    bool parseLeaf(TMz_XmlElement *element) {
        size_t pos = skipBlanks(FPos);
        size_t start = pos, end = pos;
        if (pos < FSize && FData[pos] != '<') {
            const uint8_t c = FData[pos];
            if (c == 0 || c == '>' || c == 0xEF)
                return false;
            end = textEnd(pos);
            pos = end;
        }
        const std::string_view name = element->name();
        const size_t close = pos + 2 + name.size();
        if (close >= FSize || FData[pos] != '<' || FData[pos + 1] != '/' || FData[close] != '>' ||
            !MzSameName(view(pos + 2, close), name))
            return false;
        while (start < end && FData[start] <= 0x20)
            ++start;
        while (end > start && FData[end - 1] <= 0x20)
            --end;
        appendText(element, view(start, end));
        ++D.fNodeCount;
        element->fClosed = true;
        FLast = pos;
        FPos = close + 1;
        return true;
    }
    bool parseTag(TMz_XmlNode *node, int depth);
    void parseSpecial(TMz_XmlNode *node);
    bool parseDeclaration(TMz_XmlNode *node, int depth);
    TMz_XmlNode *newRoot(std::string_view name, TMz_XmlNodeKind kind);
    void parseElement(TMz_XmlNode *node, int depth);
    bool parseAttributes(TMz_XmlNode *node);
    void parseValue(TMz_XmlAttribute *node, bool isNamespace);
    // Where the value quoted right behind "=" at the cursor closes; the end of the data when it is not so.
    [[gnu::always_inline]] size_t quotedValueEnd() const noexcept;
    // What parseValue does when the value is not quoted right behind "=" and closed.
    [[gnu::noinline]] void parseValueSlowly(TMz_XmlAttribute *node, bool isNamespace);

    // A node of the library's own classes joins its parent without the calls a subclass could override.
    TMz_XmlElement *newElement(TMz_XmlNode *parent, std::string_view prefix, std::string_view name,
                               TMz_XmlNodeKind kind) {
        if (!FOwnClasses)
            return D.newElement(parent, prefix, name, kind);
        auto *element = new TMz_XmlElement(&D, prefix, keptName(name));
        element->fParent = parent;
        element->fKind = kind;
        if (parent)
            static_cast<TMz_XmlElement *>(parent)->appendNew(element);
        return element;
    }
    TMz_XmlAttribute *newAttribute(TMz_XmlNode *parent, std::string_view prefix, std::string_view name) {
        if (!FOwnClasses)
            return new TMz_XmlAttribute(&D, parent, prefix, name);
        auto *attribute = new TMz_XmlAttribute(&D, nullptr, prefix, name, false);
        attribute->fParent = parent;
        static_cast<TMz_XmlElement *>(parent)->addNewAttribute(attribute);
        return attribute;
    }

    // Names repeat all through a document: each is kept once in the load's arena, which every node of the
    // load keeps alive, and shared by the nodes that bear it. The table remembers the last name of each
    // hash; a name that misses is only kept once more. A name of up to eight bytes is told by its bytes
    // and length in one word; a longer one is compared whole.
    TMz_KeptName keptName(std::string_view name) {
        uint64_t word;
        return keptName(name, word);
    }
    // The same, giving the name's first word as it tells names apart (see sameKeptName).
    TMz_KeptName keptName(std::string_view name, uint64_t &word) {
        const size_t n = name.size();
        const auto *p = reinterpret_cast<const uint8_t *>(name.data());
        word = 0;
        if (n >= 8 || (n > 0 && reinterpret_cast<uintptr_t>(p) >= reinterpret_cast<uintptr_t>(FData) &&
                       reinterpret_cast<uintptr_t>(p) + 8 <= reinterpret_cast<uintptr_t>(FData + FSize))) {
            std::memcpy(&word, p, 8);
            if (n < 8)
                word &= (uint64_t(1) << (8 * n)) - 1;
        } else {
            for (size_t i = 0; i < n; ++i)
                word |= static_cast<uint64_t>(p[i]) << (8 * i);
        }
        TNameSlot &slot = FNames[((word ^ n) * 0x9E3779B97F4A7C15ull) >> (64 - NameSlotBits)];
        if (slot.Entry && slot.Word == word && *slot.Entry == n &&
            (n <= 8 || std::memcmp(slot.Entry + 1, p, n) == 0))
            return {slot.Entry};
        const size_t *entry = MzMakeEntry(D.fArena->keep(sizeof(size_t) + n), name);
        slot = {word, entry};
        return {entry};
    }
    // Whether two kept names, each with its first word, are the same bytes. A name of up to eight bytes
    // is all in its word.
    static bool sameKeptName(const size_t *a, uint64_t aWord, const size_t *b, uint64_t bWord) noexcept {
        return a == b || (aWord == bWord && *a == *b && (*a <= 8 || std::memcmp(a + 1, b + 1, *a) == 0));
    }
    // The text of a node of the load: held in the node's word when it is short enough, else its bytes kept
    // in the load's arena.
    [[gnu::always_inline]] TMz_KeptText keptText(std::string_view text) {
        const size_t n = text.size();
        if (n == 0)
            return {reinterpret_cast<uintptr_t>(TMz_NodeText::Empty)};
        // Most values and texts are short: their bytes are read from the data (which holds them) a word or
        // two at once. Up to seven are held in the node's word itself; up to sixteen are written into room
        // the block has beyond the entry.
        if (n <= 16 && reinterpret_cast<uintptr_t>(text.data()) >= reinterpret_cast<uintptr_t>(FData) &&
            reinterpret_cast<uintptr_t>(text.data()) + 16 <= reinterpret_cast<uintptr_t>(FData + FSize)) {
            if (n <= TMz_NodeText::MostInWord) {
                uint64_t bytes;
                std::memcpy(&bytes, text.data(), sizeof(bytes));
                return TMz_NodeText::Short(bytes & ((uint64_t(1) << (8 * n)) - 1), n);
            }
            if (char *memory = D.fArena->keepWithSlack(sizeof(size_t) + n, 16)) {
                auto *entry = reinterpret_cast<size_t *>(memory);
                *entry = n;
                std::memcpy(memory + sizeof(size_t), text.data(), 16);
                return {reinterpret_cast<uintptr_t>(entry)};
            }
        }
        return {reinterpret_cast<uintptr_t>(MzMakeEntry(D.fArena->keep(sizeof(size_t) + n), text))};
    }
    // Appends text to a node's value. The first text of a node of the library's own classes, which live in
    // the load's arena, is kept there; more text, or text of a node made elsewhere, goes into a string of
    // the node's own.
    [[gnu::always_inline]] void appendText(TMz_XmlNode *node, std::string_view text) {
        if (text.empty())
            return;
        if (FOwnClasses && !node->fValue.owned() && node->fValue.empty()) {
            node->fValue.keep(keptText(text));
            return;
        }
        node->editValue().append(text);
        node->noteValue();
    }
    struct TNameSlot {
        uint64_t Word = 0;
        const size_t *Entry = nullptr;
    };

    // A parse stopped by a NUL or U+FFFF may leave only NUL padding unread (see TMz_XmlDocument::checkEnd).
    [[gnu::noinline]] void checkEnd() {
        const bool nul = FData[FPos - 1] == 0;
        const bool endMark = FPos >= 3 && isEndMark(FPos - 3);
        if (!nul && !endMark)
            return;
        for (size_t i = FPos; i < FSize; ++i) {
            if (FData[i] == 0)
                continue;
            if (!FHadRoot && D.fRoot)
                D.dropFailedTree();
            FPos -= nul ? 1 : 3;
            fail(nul ? texts::SMzNulInDocument : texts::SMzEndMarkInDocument);
        }
    }
    void parseInstruction(TMz_XmlNode *node, std::string_view name);

    static constexpr int NameSlotBits = 8;
    TMz_XmlDocument &D;
    const uint8_t *FData;
    size_t FSize;
    // The document held a tree before this load, which a failure leaves as it is.
    bool FHadRoot;
    size_t FPos = 0;
    size_t FLast = 0;
    std::array<TNameSlot, size_t(1) << NameSlotBits> FNames{};
    // The library's own element and list classes are built: every node the parser makes is an element.
    const bool FOwnClasses;
};

void TMz_XmlDocument::TUtf8Parser::parse(TMz_XmlNode *node, int depth) {
    for (;;) {
        if (FPos < FSize) {
            // The usual pieces of content, blanks and tags inside an element, decided on the byte at hand.
            const uint8_t b = FData[FPos];
            if (IsBlank(b)) {
                FPos = skipBlanks(FPos + 1);
                continue;
            }
            if (b == '<' && node) {
                FLast = FPos++;
                if (FPos < FSize && FData[FPos] < 128 && TokenChars[FData[FPos]]) {
                    // An element's name right behind "<": what parseTag does for it.
                    ++D.fNodeCount;
                    parseElement(node, depth);
                    continue;
                }
                if (FOwnClasses && FPos < FSize && FData[FPos] == '/' && !node->fNamespace &&
                    *node->fName != 0) {
                    // The end tag of this element, its plain name right behind "</" and then ">": what
                    // parseTag does for it.
                    const std::string_view name = node->name();
                    const size_t close = FPos + 1 + name.size();
                    if (close < FSize && FData[close] == '>' && MzSameName(view(FPos + 1, close), name)) {
                        ++D.fNodeCount;
                        node->fClosed = true;
                        FPos = close + 1;
                        return;
                    }
                }
                if (parseTag(node, depth))
                    return;
                continue;
            }
        }
        const char16_t c = read();
        if (c == 0 || c == EndMark)
            return;
        if (IsBlank(c)) {
            FPos = skipBlanks(FPos);
            continue;
        }
        if (c == '<') {
            if (!node) {
                // Markup other than a declaration (or an end tag, which then fails as it always has) before
                // any declaration: a document without one.
                const char16_t next = at(FPos);
                if (next != '?' && next != '/' && next != 0 && next != EndMark) {
                    revert();
                    TMz_XmlNode *root = newRoot("xml", mzDocument);
                    try {
                        parse(root, depth + 1);
                    } catch (...) {
                        D.dropFailedTree();
                        throw;
                    }
                    return;
                }
            }
            if (parseTag(node, depth))
                return;
            continue;
        }
        if (const char *refusal = textRefusal(node, c))
            fail(refusal);
        TMz_XmlElement *element = node->asElement();
        revert();
        size_t start = FPos;
        size_t end = textEnd(start);
        FPos = end;
        while (start < end && FData[start] <= 0x20)
            ++start;
        while (end > start && FData[end - 1] <= 0x20)
            --end;
        appendText(element, view(start, end));
    }
}

bool TMz_XmlDocument::TUtf8Parser::parseTag(TMz_XmlNode *node, int depth) {
    ++D.fNodeCount;
    if (FPos < FSize && FData[FPos] < 128 && TokenChars[FData[FPos]]) {
        // An element's name right behind "<": what reading the character and stepping back to it gives.
        parseElement(node, depth);
        return false;
    }
    const char16_t c = read();
    switch (c) {
    case '/': {
        if (!node || !node->asElement())
            fail("parent node is not a xml element");
        std::string_view prefix, name;
        parseName(prefix, name);
        if (!node->equals(prefix, name))
            fail("failed to close tag \"%s\" - closing tag \"%s\" found instead", node->name(), name);
        if (read() != '>')
            fail("invalid character in closing tag %s", name);
        node->fClosed = true;
        return true;
    }
    case '!':
        parseSpecial(node);
        return false;
    case '?':
        return parseDeclaration(node, depth);
    case 0:
    case EndMark:
        return false;
    default:
        revert();
        parseElement(node, depth);
        return false;
    }
}

void TMz_XmlDocument::TUtf8Parser::parseSpecial(TMz_XmlNode *node) {
    const char16_t c = read();
    auto expect = [&](char16_t wanted, const char *message) {
        if (read() != wanted)
            fail(message);
    };
    // A comment or CDATA section: its text runs to the terminator, whose characters are then read one by one.
    auto enclosed = [&](const char *name, TMz_XmlNodeKind kind, std::string_view terminator,
                        const char *missing) {
        TMz_XmlNode *n = newElement(node, "", name, kind);
        TNodeGuard guard(n, abandonOf, &D);
        appendText(n, parseUntilReservedString(terminator));
        expect(terminator[0], missing);
        expect(terminator[1], missing);
        expect('>', "invalid character found - \">\" expected");
        n->fClosed = true;
        guard.keep();
    };
    if (c == '-') {
        if (read() != '-')
            fail("\"<!--\" expected for valid comment, but \"<!-\" found");
        enclosed("COMMENT", mzComment, "-->", "invalid character found - \"-\" expected");
    } else if (c == '[') {
        if (parseToken() != "CDATA")
            fail("invalid character - \"CDATA[\" expected behind \"<![\"");
        expect('[', "invalid character - \"[\" expected behind \"<![CDATA\"");
        enclosed("CDATA", mzData, "]]>", "invalid character found - \"]\" expected");
    } else if (c == 'D' || c == 'd') {
        std::string keyword = "D";
        keyword += parseToken();
        if (sys::UpperCase(keyword) != "DOCTYPE")
            fail("\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
        TMz_XmlNode *doctype = newElement(node, "", "DOCTYPE", mzDocType);
        TNodeGuard guard(doctype, abandonOf, &D);
        appendText(doctype, parseDoctypeValue());
        expect('>', "invalid character found - \">\" expected");
        doctype->fClosed = true;
        guard.keep();
    } else {
        // Not markup after all: what follows is read as content.
        revert();
    }
}

TMz_XmlNode *TMz_XmlDocument::TUtf8Parser::newRoot(std::string_view name, TMz_XmlNodeKind kind) {
    if (D.fRoot)
        fail("xml header already exist");
    TMz_XmlNode *root = newElement(nullptr, "", name, kind);
    root->leaveFreeList();
    D.fRoot.reset(root);
    return root;
}

bool TMz_XmlDocument::TUtf8Parser::parseDeclaration(TMz_XmlNode *node, int depth) {
    const std::string_view name = parseToken();
    if (FPos < FSize && FData[FPos] == ':')
        fail("namespace declaration not allowed for xml core node");
    if (name != "xml" && name != "xml-stylesheet")
        fail("xml header expected");
    if (node && name == "xml-stylesheet") {
        parseInstruction(node, name);
        return false;
    }
    TMz_XmlNode *root = newRoot(name, name == "xml-stylesheet" ? mzStylesheet : mzDocument);
    try {
        if (parseAttributes(root))
            parse(root, depth + 1);
        else if (eod())
            fail(texts::SMzDeclarationNotClosed, name);
    } catch (...) {
        D.dropFailedTree();
        throw;
    }
    return true;
}

void TMz_XmlDocument::TUtf8Parser::parseInstruction(TMz_XmlNode *node, std::string_view name) {
    TMz_XmlNode *instruction = newElement(node, "", name, mzStylesheet);
    TNodeGuard guard(instruction, abandonOf, &D);
    // Its pseudo-attributes end with "?>", as the declaration's do.
    if (!parseAttributes(instruction) || FPos < 2 || FData[FPos - 2] != '?')
        fail(texts::SMzInstructionNotClosed, name);
    instruction->fClosed = true;
    guard.keep();
}

void TMz_XmlDocument::TUtf8Parser::parseElement(TMz_XmlNode *node, int depth) {
    if (depth > MaxDepth)
        fail(texts::SMzNestingTooDeep, MaxDepth);
    std::string_view prefix, name;
    parseName(prefix, name);
    if (name.empty()) {
        if (prefix.empty())
            fail("invalid char in tag name");
        fail("incomplete namespace declaration \"%s\" for tag name", prefix);
    }
    TMz_XmlElement *element = newElement(node, prefix, name, mzDefault);
    TNodeGuard guard(element, abandonOf, &D);
    // A tag without attributes ends right behind its name: what parseAttributes does for it.
    bool open;
    if (FPos < FSize && FData[FPos] == '>') {
        FLast = FPos++;
        open = true;
    } else {
        open = parseAttributes(element);
    }
    if (open && !(FOwnClasses && prefix.empty() && parseLeaf(element)))
        parse(element, depth + 1);
    if (!prefix.empty() && !element->defined(prefix))
        fail("namespace \"%s\" not defined for tag \"%s\"", prefix, name);
    if (!element->fClosed)
        fail("tag \"%s\" not closed", element->getQualifiedName());
    guard.keep();
}

bool TMz_XmlDocument::TUtf8Parser::parseAttributes(TMz_XmlNode *node) {
    std::string_view prefix, name;
    // The names of the tag's attributes so far, while they are all plain with their values quoted right
    // behind "=" and differ: a new one is told apart from them here, rather than by reaching into the
    // nodes, and joins the map at once. Any other attribute leaves the rest to the map's own tests.
    constexpr size_t most = TMz_XmlNodeMap::IndexThreshold;
    const size_t *names[most];
    uint64_t words[most];
    size_t plain = 0;
    bool onlyPlain = true;
    while (!eod()) {
        // The usual steps decided on the bytes at hand: a single blank before a name is passed over, and
        // a tag's end is taken at once; the steps below give the same.
        const uint8_t b = FData[FPos];
        if (b == ' ' && FPos + 1 < FSize && FData[FPos + 1] < 128 && TokenChars[FData[FPos + 1]]) {
            FLast = FPos++;
        } else if (b == '>') {
            FLast = FPos++;
            return true;
        } else {
            const char16_t c = readInTag();
            if (IsBlank(c))
                continue;
            switch (c) {
            case '/':
                node->fClosed = true;
                if (read() != '>')
                    fail("\">\" expected behind \"/\"");
                return false;
            case '>':
                return true;
            case '?':
                if (node->fKind != mzDocument && node->fKind != mzStylesheet)
                    fail("invalid charater \"?\" - only allowed for xml header tag");
                if (read() != '>')
                    fail("invalid charater - \">\" expected behind \"?\"");
                return true;
            default:
                break;
            }
            revert();
        }
        parseName(prefix, name);
        if (name.empty()) {
            if (prefix.empty())
                fail("missing attribute name - invalid character found");
            fail("incomplete namespace declaration \"%s\" for attribute name", prefix);
        }
        if (prefix == "xmlns") {
            TMz_XmlElement *element = node->asElement();
            if (!element)
                fail("failed to define namespace in none element node \"%s\"", node->getQualifiedName());
            onlyPlain = false;
            parseValue(new TMz_XmlNamespace(&D, element, "", name), true);
            continue;
        }
        if (prefix.empty() && FOwnClasses) {
            // The usual plain attribute with its value quoted right behind "=": made whole, as the steps
            // below leave it.
            if (const size_t end = quotedValueEnd(); end < FSize) {
                uint64_t word;
                const TMz_KeptName kept = keptName(name, word);
                std::unique_ptr<TMz_XmlAttribute> made(
                    new TMz_XmlAttribute(&D, node, kept, keptText(view(FPos + 2, end)), mzAttribute));
                auto *element = static_cast<TMz_XmlElement *>(node);
                bool fresh = onlyPlain && plain < most;
                for (size_t i = 0; fresh && i < plain; ++i)
                    fresh = !sameKeptName(names[i], words[i], kept.Entry, word);
                if (fresh) {
                    element->appendNewAttribute(made.get());
                    names[plain] = kept.Entry;
                    words[plain] = word;
                    ++plain;
                } else {
                    onlyPlain = false;
                    element->addNewAttribute(made.get());
                }
                (void)made.release();
                FPos = end + 1;
                continue;
            }
        }
        onlyPlain = false;
        TMz_XmlAttribute *attribute = newAttribute(node, prefix, name);
        TNodeGuard guard(attribute, abandonOf, &D);
        parseValue(attribute, false);
        if (!prefix.empty() && !attribute->defined(prefix))
            fail("namespace \"%s\" not defined for attribute \"%s\"", prefix, name);
        guard.keep();
    }
    return false;
}

inline size_t TMz_XmlDocument::TUtf8Parser::quotedValueEnd() const noexcept {
    if (FPos + 2 < FSize && FData[FPos] == '=' && (FData[FPos + 1] == '"' || FData[FPos + 1] == '\'')) {
        const size_t start = FPos + 2;
        const uint8_t quote = FData[FPos + 1];
#if defined(__SSE2__)
        // Most values close within sixteen bytes: found in registers, without a call.
        if (start + 16 <= FSize) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(FData + start));
            if (const auto mask = static_cast<unsigned>(
                    _mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8(static_cast<char>(quote))))))
                return start + static_cast<size_t>(std::countr_zero(mask));
        }
#endif
        if (const void *close = std::memchr(FData + start, quote, FSize - start))
            return static_cast<size_t>(static_cast<const uint8_t *>(close) - FData);
    }
    return FSize;
}

void TMz_XmlDocument::TUtf8Parser::parseValue(TMz_XmlAttribute *node, bool isNamespace) {
    // The usual case: `="..."` right at the cursor, closed before the end; the steps below give the same.
    if (const size_t end = quotedValueEnd(); end < FSize) {
        appendText(node, view(FPos + 2, end));
        FPos = end + 1;
        return;
    }
    parseValueSlowly(node, isNamespace);
}

void TMz_XmlDocument::TUtf8Parser::parseValueSlowly(TMz_XmlAttribute *node, bool isNamespace) {
    while (!eod()) {
        const char16_t c = readInTag();
        if (IsBlank(c))
            continue;
        if (c == '/' || c == '>') {
            revert();
            return;
        }
        if (c != '=')
            fail(isNamespace ? "invalid character while parsing namespace \"%s\""
                             : "invalid character while parsing attribute \"%s\"",
                 node->getQualifiedName());
        const std::string_view value = parseDelimitedString();
        appendText(node, value);
        return;
    }
}

const char *TMz_XmlDocument::textRefusal(const TMz_XmlNode *node, char16_t c) noexcept {
    if (c == '>')
        return "invalid character \">\" found";
    if (!node)
        return texts::SMzTextBeforeHeader;
    if (node->fClosed)
        return "invalid character found";
    if (!node->asElement())
        return "node values only allowed for element nodes";
    return nullptr;
}

// --- loading ---

template <class Parse> void TMz_XmlDocument::runLoad(bool trusted, Parse parse) {
    if (!fArena)
        fArena = new TMz_NodeArena;
    // Only library code runs during the load when the stream is one of ours, no hook is set and the
    // library's own classes are built; the tree then starts out in a fresh arena.
    const bool quiet =
        trusted && !fOnCreateNode && !fRoot && fArena->unused() &&
        (!DocumentElementClass.Create || DocumentElementClass.Create == LibraryElementClass.Create) &&
        TMz_XmlElement::defaultNodeList();
    fPristine = false;
    fHeapOwners.clear();
    fQuietLoad = quiet;
    fDiscardArena = false;
    // Runs after the arena's scope has ended, however the load ends.
    const auto discard = sys::ScopeExit([this] {
        fQuietLoad = false;
        if (std::exchange(fDiscardArena, false)) {
            fArena->discard();
            fArena = nullptr;
        }
    });
    TMz_NodeArena::TScope arena(fArena);
    TMz_XmlNode::TLoadScope load(quiet ? &fHeapOwners : nullptr);
    parse(quiet);
    if (quiet) {
        fPristine = true;
        fLoadChanges = TMz_XmlNode::changeCount();
    }
}

void TMz_XmlDocument::loadFromStream(sys::TStream &stream) {
    const bool trusted = std::exchange(fTrustedStream, nullptr) == &stream;
    const TDeclaredEncoding declaration = DeclaredEncoding(stream, MaxDeclarationSize);
    if (declaration.TooLong)
        throw EMz_XmlParseError(this, nullptr, sys::Format(texts::SMzDeclarationTooLong, static_cast<int64_t>(MaxDeclarationSize)));
    if (!declaration.Unknown.empty())
        throw EMz_XmlParseError(this, nullptr,
                                sys::Format(texts::SMzUnsupportedEncoding, declaration.Unknown));
    const sys::TEncoding *declared = declaration.SingleByte;
    if (!declared && !declaration.Wide && !fOnCreateNode) {
        // UTF-8, the usual text, is parsed from its bytes where they lie (the caller's string or array) or
        // as read whole from the stream. A hook is handed the character reader, so its loads keep it.
        const TInPlaceStream *inPlace = trusted ? dynamic_cast<const TInPlaceStream *>(&stream) : nullptr;
        TWholeStream whole;
        if (!inPlace)
            whole = ReadWhole(stream, trusted);
        const uint8_t *data = inPlace ? inPlace->data() : whole.Data.get();
        size_t size = inPlace ? inPlace->size() : whole.Size;
        if (size >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF) {
            data += 3;
            size -= 3;
        }
        if (IsStrictUtf8(data, size)) {
            const bool hadRoot = fRoot != nullptr;
            runLoad(trusted, [&](bool) { TUtf8Parser(*this, data, size, hadRoot).run(); });
            return;
        }
    }
    TMz_StreamReader reader(&stream, declared ? declared : &sys::TEncoding::UTF8(), true,
                            TMz_StreamReader::DefaultBufferSize);
    stream.SetPosition(0);
    const auto scope = sys::ScopeExit([this] { fReader = nullptr; });
    fReader = &reader;
    runLoad(trusted, [&](bool quiet) {
        // Nobody else sees the reader of a quiet load, so it need not keep what the parser has passed.
        reader.FWindowed = quiet;
        const bool hadRoot = fRoot != nullptr;
        try {
            parse(nullptr, 0);
            try {
                checkEnd();
            } catch (...) {
                // The tree this load made goes with it; one an earlier load left stays.
                if (!hadRoot && fRoot)
                    dropFailedTree();
                throw;
            }
        } catch (const sys::EEncodingError &e) {
            throw EMz_XmlParseError(this, &reader, e.Message());
        }
    });
}

void TMz_XmlDocument::loadFromString(const std::string &text) {
    TInPlaceStream stream(text.data(), text.size());
    fTrustedStream = &stream;
    loadFromStream(stream);
}

void TMz_XmlDocument::loadFromBytes(const sys::TBytes &bytes) {
    TInPlaceStream stream(bytes.data(), bytes.size());
    fTrustedStream = &stream;
    loadFromStream(stream);
}

void TMz_XmlDocument::loadFromFile(const std::string &fileName) {
    sys::TFileStream stream(fileName, sys::fmOpenRead | sys::fmShareDenyNone);
    fFilename = fileName;
    fTrustedStream = &stream;
    loadFromStream(stream);
}

// --- saving ---

void TMz_XmlDocument::saveToStream(sys::TStream *stream, bool beautify) {
    if (!stream || !fRoot)
        return;
    TMz_StreamWriter writer(stream, beautify);
    fRoot->toStream(writer);
    writer.flush();
}

std::string TMz_XmlDocument::saveToString(bool beautify) {
    if (!fRoot)
        return {};
    // The writer's text is the result: no stream in between to copy it into and out of again.
    TMz_StreamWriter writer(nullptr, beautify);
    fRoot->toStream(writer);
    return writer.take();
}

sys::TBytes TMz_XmlDocument::saveToBytes(bool beautify) {
    sys::TBytesStream stream;
    saveToStream(&stream, beautify);
    return stream.Bytes();
}

void TMz_XmlDocument::saveToFile(const std::string &fileName, bool beautify) {
    // The whole text is built before the file is touched, so a storing error leaves the old file intact.
    TMz_StreamWriter writer(nullptr, beautify, fileName);
    if (fRoot)
        fRoot->toStream(writer);
    sys::SaveFileSafely(fileName, [&writer](sys::TStream &file) { writer.writeTo(file); });
    // The document takes the name only once the file holds it: after a failed save it still names the
    // file it was loaded from or last saved to.
    fFilename = fileName;
}

// --- the parser ---

void TMz_XmlDocument::fail(std::string_view text) const {
    throw EMz_XmlParseError(this, fReader, text);
}

TMz_XmlNode *TMz_XmlDocument::callHook(TMz_XmlNode *parent, std::string_view prefix, std::string_view name,
                                       TMz_XmlNodeKind kind) {
    TMz_XmlNode *node = nullptr;
    fOnCreateNode(*this, *fReader, parent, prefix, name, kind, node);
    return node;
}

TMz_XmlElement *TMz_XmlDocument::newElement(TMz_XmlNode *parent, std::string_view prefix,
                                            std::string_view name, TMz_XmlNodeKind kind) {
    TMz_XmlElement *element = DocumentElementClass.Create
                                  ? DocumentElementClass.Create(this, parent, prefix, name)
                                  : new TMz_XmlElement(this, parent, prefix, name);
    element->fKind = kind;
    return element;
}

bool TMz_XmlDocument::hasChar(int64_t position) {
    // Scans read ahead in steps of the token block size.
    if (position >= fReader->size())
        fReader->fillTo(position + fTokenBufferSize);
    return position < fReader->size();
}

template <class Pred> int64_t TMz_XmlDocument::scanWhile(int64_t position, Pred pred) {
    // The same steps as testing hasChar before each character, without reloading the text between them.
    TMz_StreamReader &r = *fReader;
    for (;;) {
        const char16_t *text = r.FBufferedData.data();
        const int64_t base = r.FBase;
        const int64_t size = r.size();
        while (position < size && pred(text[position - base]))
            ++position;
        if (position < size || !hasChar(position))
            return position;
    }
}

int64_t TMz_XmlDocument::skipBlanks(int64_t position) {
    return scanWhile(position, [](char16_t c) { return IsBlank(c); });
}

std::u16string_view TMz_XmlDocument::parseToken() {
    TMz_StreamReader &r = *fReader;
    {
        // The usual case, decided on the decoded text alone: the token starts at the cursor and ends before
        // the end of the text, so the general steps below would neither skip nor read ahead.
        const int64_t size = r.size();
        const int64_t start = r.position();
        if (start >= r.FBase && start < size && IsTokenChar(r.at(start))) {
            const char16_t *text = r.FBufferedData.data() + (start - r.FBase);
            const int64_t length = size - start;
            int64_t end = 1;
            while (end < length && IsTokenChar(text[end]))
                ++end;
            if (end < length) {
                r.setPosition(start + end);
                return std::u16string_view(text, static_cast<size_t>(end));
            }
        }
    }
    int64_t pos = skipBlanks(r.position());
    if (!hasChar(pos) || r.at(pos) == 0) {
        r.setPosition(pos);
        return {};
    }
    if (!IsTokenChar(r.at(pos))) {
        r.setPosition(pos + 1);
        fail("invalid character for token");
    }
    const int64_t start = pos;
    pos = scanWhile(pos, [](char16_t c) { return IsTokenChar(c); });
    r.setPosition(pos);
    return r.span(start, pos - start);
}

std::u16string_view TMz_XmlDocument::parseDelimitedString() {
    TMz_StreamReader &r = *fReader;
    int64_t pos = skipBlanks(r.position());
    if (hasChar(pos) && r.at(pos) == 0) {
        r.setPosition(pos);
        return {};
    }
    const char16_t quote = hasChar(pos) ? r.at(pos) : char16_t(0xFFFF);
    r.setPosition(pos + 1);
    if (quote != '"' && quote != '\'')
        fail("invalid character");
    const int64_t start = pos + 1;
    pos = scanWhile(start, [quote](char16_t c) { return c != quote; });
    r.setPosition(pos + 1);
    if (pos < r.size())
        return r.span(start, pos - start);
    return {};
}

std::u16string_view TMz_XmlDocument::parseUntilReservedChar(std::u16string_view set) {
    TMz_StreamReader &r = *fReader;
    const int64_t start = r.position();
    int64_t pos;
    if (set.empty())
        pos = scanWhile(start, [](char16_t c) { return c != '<' && c != '>' && c != 0 && c != 0xFFFF; });
    else
        pos = scanWhile(start, [set](char16_t c) { return set.find(c) == set.npos; });
    r.setPosition(pos);
    return r.span(start, pos - start);
}

std::u16string_view TMz_XmlDocument::parseUntilReservedString(std::u16string_view terminator) {
    TMz_StreamReader &r = *fReader;
    const int64_t start = r.position();
    int64_t from = start;
    for (;;) {
        const std::u16string_view text(r.FBufferedData);
        const size_t found =
            from < r.size() ? text.find(terminator, static_cast<size_t>(from - r.FBase)) : text.npos;
        if (found != text.npos) {
            const int64_t end = r.FBase + static_cast<int64_t>(found);
            r.setPosition(end);
            return r.span(start, end - start);
        }
        if (r.FNoDataInStream) {
            r.setPosition(std::max(start, r.size()));
            return {};
        }
        // Search again from where a terminator cut by the block's end could begin.
        from = std::max(start, r.size() - static_cast<int64_t>(terminator.size()) + 1);
        r.fillTo(r.size() + 1);
    }
}

// Narrowed once where the parser keeps it, and handed on as a view: a short name needs no string of its
// own before the node that takes it copies it.
class TMz_XmlDocument::TName {
public:
    TName() = default;
    TName(const TName &) = delete;
    TName &operator=(const TName &) = delete;

    void assign(std::u16string_view token) {
        if (!IsAsciiToken(token)) {
            FLong.clear();
            AppendText(FLong, token);
            FView = FLong;
        } else if (token.size() <= sizeof FShort) {
            for (size_t i = 0; i < token.size(); ++i)
                FShort[i] = static_cast<char>(token[i]);
            FView = std::string_view(FShort, token.size());
        } else {
            AssignToken(FLong, token);
            FView = FLong;
        }
    }
    // Takes the name at the start of the text when it is ASCII and ends, on an ASCII character, within
    // both the text and the short buffer; returns its length, or 0 where the general steps must decide.
    size_t takeAscii(const char16_t *text, size_t available) noexcept {
        const size_t limit = std::min(available, sizeof FShort);
        size_t n = 0;
        while (n < limit && text[n] < 128 && TokenChars[text[n]]) {
            FShort[n] = static_cast<char>(text[n]);
            ++n;
        }
        if (n == 0 || n == limit || text[n] >= 128)
            return 0;
        FView = std::string_view(FShort, n);
        return n;
    }
    // A copy of a name another TName took with takeAscii.
    void assignShort(std::string_view name) noexcept {
        std::memcpy(FShort, name.data(), name.size());
        FView = std::string_view(FShort, name.size());
    }
    void clear() noexcept { FView = {}; }
    bool empty() const noexcept { return FView.empty(); }
    operator std::string_view() const noexcept { return FView; }

private:
    char FShort[32];
    std::string FLong;
    std::string_view FView;
};

void TMz_XmlDocument::parseName(TName &prefix, TName &name) {
    TMz_StreamReader &r = *fReader;
    // The usual short ASCII name, decided on the decoded text alone; the general steps below give the same.
    const int64_t start = r.position();
    if (start >= r.FBase && start < r.size()) {
        const char16_t *text = r.FBufferedData.data() + (start - r.FBase);
        const auto available = static_cast<size_t>(r.size() - start);
        if (const size_t n = name.takeAscii(text, available)) {
            if (text[n] != ':') {
                prefix.clear();
                r.setPosition(start + static_cast<int64_t>(n));
                return;
            }
            prefix.assignShort(name);
            if (const size_t m = name.takeAscii(text + n + 1, available - n - 1)) {
                r.setPosition(start + static_cast<int64_t>(n + 1 + m));
                return;
            }
            r.setPosition(start + static_cast<int64_t>(n));
            r.forward(1);
            name.assign(parseToken());
            return;
        }
    }
    // The first token is copied before the second is read: reading may move the decoded text.
    const std::u16string_view first = parseToken();
    if (fReader->Current() == ':') {
        prefix.assign(first);
        fReader->forward(1);
        name.assign(parseToken());
    } else {
        prefix.clear();
        name.assign(first);
    }
}

void TMz_XmlDocument::parse(TMz_XmlNode *node, int depth) {
    TMz_StreamReader &r = *fReader;
    for (;;) {
        // Between two pieces of content no text read so far is needed again.
        if (r.FWindowed)
            r.keepFrom(r.position());
        const auto c = static_cast<char16_t>(r.Read());
        if (c == 0 || c == 0xFFFF)
            return;
        if (IsBlank(c)) {
            // Line ends and indentation come in runs: skipped in one scan, not a read each. The scan stops
            // short of the last decoded character, so the text is decoded further (and a decoding error
            // raised) exactly where reading one character at a time would.
            int64_t pos = r.position();
            const int64_t last = r.size() - 1;
            while (pos < last && IsBlank(r.at(pos)))
                ++pos;
            r.setPosition(pos);
            continue;
        }
        if (c == '<') {
            if (!node) {
                // Markup other than a declaration (or an end tag, which then fails as it always has) before
                // any declaration: a document without one.
                const int64_t at = r.position();
                const char16_t next = hasChar(at) ? r.at(at) : char16_t(0xFFFF);
                if (next != '?' && next != '/' && next != 0 && next != 0xFFFF) {
                    r.revert(1);
                    parseWithoutDeclaration(depth);
                    return;
                }
            }
            if (parseTag(node, depth))
                return;
            continue;
        }
        if (const char *refusal = textRefusal(node, c))
            fail(refusal);
        TMz_XmlElement *element = node->asElement();
        r.revert(1);
#if defined(__SSE2__)
        {
            // A short ASCII text, the usual one, ends within the next sixteen units: its end and its blanks
            // are found in registers and it is narrowed at once; the general steps below give the same.
            const int64_t at = r.position();
            if (at >= r.FBase && r.size() - at >= 16) {
                const char16_t *units = r.FBufferedData.data() + (at - r.FBase);
                const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units));
                const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(units + 8));
                auto mask = [&](auto test) {
                    return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(test(low), test(high)))) &
                           0xFFFFu;
                };
                const unsigned stops = mask([](__m128i v) {
                    const __m128i lt = _mm_cmpeq_epi16(v, _mm_set1_epi16('<'));
                    const __m128i gt = _mm_cmpeq_epi16(v, _mm_set1_epi16('>'));
                    const __m128i nul = _mm_cmpeq_epi16(v, _mm_setzero_si128());
                    const __m128i end = _mm_cmpeq_epi16(v, _mm_set1_epi16(-1));
                    return _mm_or_si128(_mm_or_si128(lt, gt), _mm_or_si128(nul, end));
                });
                const unsigned length = stops ? static_cast<unsigned>(std::countr_zero(stops)) : 16;
                const unsigned inside = (1u << length) - 1;
                if (length > 0 && length < 16 && (WideUnits(low, high) & inside) == 0) {
                    // Units up to 0x20 are trimmed at both ends; all of these are ASCII.
                    const unsigned blank =
                        mask([](__m128i v) { return _mm_cmplt_epi16(v, _mm_set1_epi16(0x21)); }) & inside;
                    const unsigned lead = static_cast<unsigned>(std::countr_one(blank));
                    if (lead < length) {
                        const unsigned trail = static_cast<unsigned>(std::countl_one(blank << (32 - length)));
                        char buffer[16];
                        _mm_storeu_si128(reinterpret_cast<__m128i *>(buffer), _mm_packus_epi16(low, high));
                        element->editValue().append(buffer + lead, length - lead - trail);
                        element->noteValue();
                    }
                    r.setPosition(at + length);
                    continue;
                }
            }
        }
#endif
        std::u16string_view text = parseUntilReservedChar({});
        while (!text.empty() && text.front() <= 0x20)
            text.remove_prefix(1);
        while (!text.empty() && text.back() <= 0x20)
            text.remove_suffix(1);
        AppendText(element->editValue(), text, r.FBufferedData.data() + r.FBufferedData.size());
        element->noteValue();
    }
}

bool TMz_XmlDocument::parseTag(TMz_XmlNode *node, int depth) {
    TMz_StreamReader &r = *fReader;
    ++fNodeCount;
    const auto c = static_cast<char16_t>(r.Read());
    switch (c) {
    case '/': {
        if (!node || !node->asElement())
            fail("parent node is not a xml element");
        TName prefix, name;
        parseName(prefix, name);
        if (!node->equals(prefix, name))
            fail("failed to close tag \"%s\" - closing tag \"%s\" found instead", node->name(),
                 std::string_view(name));
        if (r.Read() != '>')
            fail("invalid character in closing tag %s", std::string_view(name));
        node->fClosed = true;
        return true;
    }
    case '!':
        parseSpecial(node, c);
        return false;
    case '?':
        return parseDeclaration(node, depth);
    case 0:
    case 0xFFFF:
        return false;
    default:
        r.revert(1);
        parseElement(node, depth);
        return false;
    }
}

bool TMz_XmlDocument::parseSpecial(TMz_XmlNode *node, char16_t) {
    TMz_StreamReader &r = *fReader;
    const auto c = static_cast<char16_t>(r.Read());
    auto obtain = [&](const char *name, TMz_XmlNodeKind kind) -> TMz_XmlNode * {
        TMz_XmlNode *n = hookNode(node, "", name, kind);
        return n ? n : newElement(node, "", name, kind);
    };
    auto expect = [&](char16_t wanted, const char *message) {
        if (r.Read() != wanted)
            fail(message);
    };
    // A comment or CDATA section: its text runs to the terminator, whose characters are then read one by one.
    auto enclosed = [&](const char *name, TMz_XmlNodeKind kind, std::u16string_view terminator,
                        const char *missing) {
        TMz_XmlNode *n = obtain(name, kind);
        TNodeGuard guard(n, abandonOf, this);
        n->editValue().clear();
        AppendText(n->editValue(), parseUntilReservedString(terminator));
        n->noteValue();
        expect(terminator[0], missing);
        expect(terminator[1], missing);
        expect('>', "invalid character found - \">\" expected");
        n->fClosed = true;
        guard.keep();
    };
    if (c == '-') {
        if (r.Read() != '-')
            fail("\"<!--\" expected for valid comment, but \"<!-\" found");
        enclosed("COMMENT", mzComment, u"-->", "invalid character found - \"-\" expected");
    } else if (c == '[') {
        if (parseToken() != u"CDATA")
            fail("invalid character - \"CDATA[\" expected behind \"<![\"");
        expect('[', "invalid character - \"[\" expected behind \"<![CDATA\"");
        enclosed("CDATA", mzData, u"]]>", "invalid character found - \"]\" expected");
    } else if (c == 'D' || c == 'd') {
        std::string keyword = "D";
        keyword += TokenText(parseToken());
        if (sys::UpperCase(keyword) != "DOCTYPE")
            fail("\"<!DOCTYPE\" expected for valid doctype-definition, but \"<!D?\" found");
        TMz_XmlNode *doctype = obtain("DOCTYPE", mzDocType);
        TNodeGuard guard(doctype, abandonOf, this);
        doctype->editValue().clear();
        AppendText(doctype->editValue(), parseDoctypeValue());
        doctype->noteValue();
        expect('>', "invalid character found - \">\" expected");
        doctype->fClosed = true;
        guard.keep();
    } else {
        // Not markup after all: what follows is read as content.
        r.revert(1);
    }
    return false;
}

std::u16string_view TMz_XmlDocument::parseDoctypeValue() {
    // The value runs to the ">" that ends the declaration. An internal subset ("[" to "]") holds markup
    // declarations of its own, each ending in ">": those, the quoted literals and the comments and
    // processing instructions in it are part of the value, whatever they hold.
    TMz_StreamReader &r = *fReader;
    const int64_t start = r.position();
    auto startsAt = [&](int64_t pos, std::u16string_view text) {
        for (size_t i = 0; i < text.size(); ++i)
            if (!hasChar(pos + static_cast<int64_t>(i)) || r.at(pos + static_cast<int64_t>(i)) != text[i])
                return false;
        return true;
    };
    auto skipPast = [&](int64_t pos, std::u16string_view end) {
        while (hasChar(pos) && !startsAt(pos, end))
            ++pos;
        return hasChar(pos) ? pos + static_cast<int64_t>(end.size()) : pos;
    };
    bool subset = false;
    int64_t pos = start;
    while (hasChar(pos)) {
        const char16_t c = r.at(pos);
        if (c == '"' || c == '\'') {
            pos = skipPast(pos + 1, std::u16string_view(&c, 1));
        } else if (subset && startsAt(pos, u"<!--")) {
            pos = skipPast(pos + 4, u"-->");
        } else if (subset && startsAt(pos, u"<?")) {
            pos = skipPast(pos + 2, u"?>");
        } else if (subset ? c == ']' : c == '[') {
            subset = !subset;
            ++pos;
        } else if (!subset && c == '>') {
            break;
        } else {
            ++pos;
        }
    }
    r.setPosition(pos);
    return r.span(start, pos - start);
}

bool TMz_XmlDocument::abandonLoad() noexcept {
    if (fQuietLoad)
        return true;
    fHeapOwners.clear();
    TMz_XmlNode::stopNoting();
    return false;
}

void TMz_XmlDocument::dropFailedTree() noexcept {
    if (!fQuietLoad) {
        abandonLoad();
        fRoot.reset();
        return;
    }
    // Every node in the arena belongs to this load and nobody else has seen one: what the noted nodes
    // hold outside it is freed, and the arena goes whole once the load has left it.
    releaseNoted();
    (void)fRoot.release();
    fDiscardArena = true;
}

void TMz_XmlDocument::releaseNoted() noexcept {
    // The noted nodes lie far apart in a large tree: each is asked for a few steps before its turn.
    constexpr size_t ahead = 8;
    for (size_t i = 0; i < fHeapOwners.size(); ++i) {
        if (i + ahead < fHeapOwners.size()) {
            const char *next = reinterpret_cast<const char *>(fHeapOwners[i + ahead]);
            __builtin_prefetch(next);
            __builtin_prefetch(next + 64);
        }
        fHeapOwners[i]->releaseHeap();
    }
    fHeapOwners.clear();
}

TMz_XmlNode *TMz_XmlDocument::newRoot(TMz_XmlNode *node, std::string_view name, TMz_XmlNodeKind kind) {
    if (fRoot)
        fail("xml header already exist");
    TMz_XmlNode *root = hookNode(node, "", name, kind);
    if (!root)
        root = newElement(nullptr, "", name, kind);
    else if (root->fOwner)
        root->fOwner->detachNode(root);
    root->leaveFreeList();
    fRoot.reset(root);
    return root;
}

bool TMz_XmlDocument::parseDeclaration(TMz_XmlNode *node, int depth) {
    const std::string name = TokenText(parseToken());
    if (fReader->Current() == ':')
        fail("namespace declaration not allowed for xml core node");
    if (name != "xml" && name != "xml-stylesheet")
        fail("xml header expected");
    if (node && name == "xml-stylesheet") {
        parseInstruction(node, name);
        return false;
    }
    TMz_XmlNode *root = newRoot(node, name, name == "xml-stylesheet" ? mzStylesheet : mzDocument);
    try {
        if (parseAttributes(root))
            parse(root, depth + 1);
        else if (fReader->eod())
            fail(texts::SMzDeclarationNotClosed, name);
    } catch (...) {
        dropFailedTree();
        throw;
    }
    return true;
}

void TMz_XmlDocument::parseInstruction(TMz_XmlNode *node, std::string_view name) {
    TMz_XmlNode *instruction = hookNode(node, "", name, mzStylesheet);
    if (!instruction)
        instruction = newElement(node, "", name, mzStylesheet);
    TNodeGuard guard(instruction, abandonOf, this);
    // Its pseudo-attributes end with "?>", as the declaration's do.
    TMz_StreamReader &r = *fReader;
    if (!parseAttributes(instruction) || r.position() - 2 < r.FBase || r.at(r.position() - 2) != '?')
        fail(texts::SMzInstructionNotClosed, name);
    instruction->fClosed = true;
    guard.keep();
}

void TMz_XmlDocument::checkEnd() {
    // The parse ends at a NUL or U+FFFF as at the end of the data; what follows one may only be NUL padding,
    // as older saves left it, and is otherwise refused rather than dropped unread.
    TMz_StreamReader &r = *fReader;
    const int64_t at = r.position();
    const char16_t stop = at - 1 >= r.FBase && at - 1 < r.size() ? r.at(at - 1) : char16_t(1);
    if (stop != 0 && stop != 0xFFFF)
        return;
    for (;;) {
        const int c = r.Read();
        if (c < 0)
            return;
        if (c != 0) {
            r.setPosition(at - 1);
            fail(stop == 0 ? texts::SMzNulInDocument : texts::SMzEndMarkInDocument);
        }
    }
}

void TMz_XmlDocument::parseWithoutDeclaration(int depth) {
    // The declaration is optional: the document reads as if it began with an empty one, which is written
    // back with the usual pseudo-attributes.
    TMz_XmlNode *root = newRoot(nullptr, "xml", mzDocument);
    try {
        parse(root, depth + 1);
    } catch (...) {
        dropFailedTree();
        throw;
    }
}

void TMz_XmlDocument::parseElement(TMz_XmlNode *node, int depth) {
    if (depth > MaxDepth)
        fail(texts::SMzNestingTooDeep, MaxDepth);
    TName prefix, name;
    parseName(prefix, name);
    if (name.empty()) {
        if (prefix.empty())
            fail("invalid char in tag name");
        fail("incomplete namespace declaration \"%s\" for tag name", std::string_view(prefix));
    }
    TMz_XmlNode *element = hookNode(node, prefix, name, mzDefault);
    if (!element)
        element = newElement(node, prefix, name, mzDefault);
    TNodeGuard guard(element, abandonOf, this);
    if (parseAttributes(element))
        parse(element, depth + 1);
    if (!prefix.empty() && !element->defined(prefix))
        fail("namespace \"%s\" not defined for tag \"%s\"", std::string_view(prefix), std::string_view(name));
    if (!element->fClosed)
        fail("tag \"%s\" not closed", element->getQualifiedName());
    guard.keep();
}

char16_t TMz_XmlDocument::readInTag() {
    const auto c = static_cast<char16_t>(fReader->Read());
    if (c == 0)
        fail("unexpected end of data (#0)");
    if (c == 0xFFFF)
        fail("unexpected end of data (#$FFFF)");
    return c;
}

bool TMz_XmlDocument::parseAttributes(TMz_XmlNode *node) {
    TMz_StreamReader &r = *fReader;
    TName prefix, name;
    while (!r.eod()) {
        // The usual single blank before an attribute's name, well inside the decoded text, is passed over
        // at once; the steps below would read it, read the name's first character and step back to it.
        const int64_t at = r.position();
        if (at >= r.FBase && at + 2 < r.size() && r.at(at) == ' ' && r.at(at + 1) < 128 &&
            TokenChars[r.at(at + 1)]) {
            r.setPosition(at + 1);
        } else {
            const char16_t c = readInTag();
            if (IsBlank(c))
                continue;
            switch (c) {
            case '/':
                node->fClosed = true;
                if (r.Read() != '>')
                    fail("\">\" expected behind \"/\"");
                return false;
            case '>':
                return true;
            case '?':
                if (node->fKind != mzDocument && node->fKind != mzStylesheet)
                    fail("invalid charater \"?\" - only allowed for xml header tag");
                if (r.Read() != '>')
                    fail("invalid charater - \">\" expected behind \"?\"");
                return true;
            default:
                break;
            }
            r.revert(1);
        }
        parseName(prefix, name);
        if (name.empty()) {
            if (prefix.empty())
                fail("missing attribute name - invalid character found");
            fail("incomplete namespace declaration \"%s\" for attribute name", std::string_view(prefix));
        }
        if (std::string_view(prefix) == "xmlns") {
            TMz_XmlElement *element = node->asElement();
            if (!element)
                fail("failed to define namespace in none element node \"%s\"", node->getQualifiedName());
            parseNamespace(new TMz_XmlNamespace(this, element, "", name));
            continue;
        }
        TMz_XmlNode *attribute = hookNode(node, prefix, name, mzAttribute);
        const bool created = attribute == nullptr;
        if (created)
            attribute = new TMz_XmlAttribute(this, node, prefix, name);
        TNodeGuard guard(attribute, abandonOf, this);
        if (created)
            parseAttribute(static_cast<TMz_XmlAttribute *>(attribute));
        if (!prefix.empty() && !attribute->defined(prefix))
            fail("namespace \"%s\" not defined for attribute \"%s\"", std::string_view(prefix),
                 std::string_view(name));
        guard.keep();
    }
    return false;
}

void TMz_XmlDocument::parseAttribute(TMz_XmlAttribute *attribute) {
    parseValue(attribute, false);
}

void TMz_XmlDocument::parseNamespace(TMz_XmlNamespace *ns) {
    parseValue(ns, true);
}

void TMz_XmlDocument::parseValue(TMz_XmlAttribute *node, bool isNamespace) {
    TMz_StreamReader &r = *fReader;
    {
        // The usual case, decided on the decoded text alone: `="..."` right at the cursor, closed before the
        // end of the text, for a node of the expected kind; the general steps below give the same.
        const int64_t size = r.size();
        const int64_t at = r.position();
        const char16_t *text =
            at >= r.FBase && at + 2 < size ? r.FBufferedData.data() + (at - r.FBase) : nullptr;
        if (text && text[0] == '=' && (text[1] == '"' || text[1] == '\'') &&
            node->fKind == (isNamespace ? mzNamespace : mzAttribute)) {
#if defined(__SSE2__)
            // A short ASCII value, the usual one, closes within the next sixteen units: its end is found
            // and it is narrowed in registers, and stored in one piece.
            if (size - at - 2 >= 16) {
                const __m128i quote = _mm_set1_epi16(static_cast<short>(text[1]));
                const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 2));
                const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + 10));
                const unsigned closes = static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(
                                            _mm_cmpeq_epi16(low, quote), _mm_cmpeq_epi16(high, quote)))) &
                                        0xFFFFu;
                if (closes != 0) {
                    const unsigned length = static_cast<unsigned>(std::countr_zero(closes));
                    if ((WideUnits(low, high) & ((1u << length) - 1)) == 0) {
                        char buffer[16];
                        _mm_storeu_si128(reinterpret_cast<__m128i *>(buffer), _mm_packus_epi16(low, high));
                        r.setPosition(at + 2 + static_cast<int64_t>(length) + 1);
                        node->editValue().assign(buffer, length);
                        node->noteValue();
                        return;
                    }
                }
            }
#endif
            const std::u16string_view rest(text + 2, static_cast<size_t>(size - at - 2));
            const size_t close = rest.find(text[1]);
            if (close != rest.npos) {
                r.setPosition(at + 2 + static_cast<int64_t>(close) + 1);
                node->editValue().clear();
                AppendText(node->editValue(), rest.substr(0, close), rest.data() + rest.size());
                node->noteValue();
                return;
            }
        }
    }
    while (!r.eod()) {
        const char16_t c = readInTag();
        if (IsBlank(c))
            continue;
        if (c == '/' || c == '>') {
            r.revert(1);
            return;
        }
        if (c != '=')
            fail(isNamespace ? "invalid character while parsing namespace \"%s\""
                             : "invalid character while parsing attribute \"%s\"",
                 node->getQualifiedName());
        if (node->fKind != (isNamespace ? mzNamespace : mzAttribute))
            fail(isNamespace ? "invalid character for assigning value to namespace \"%s\""
                             : "invalid character for assigning value to attribute \"%s\"",
                 node->getQualifiedName());
        std::u16string_view value = parseDelimitedString();
        node->editValue().clear();
        AppendText(node->editValue(), value);
        node->noteValue();
        return;
    }
}

} // namespace velmora
