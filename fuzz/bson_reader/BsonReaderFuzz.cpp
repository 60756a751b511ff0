// Feeds arbitrary bytes to the BSON reader: it must end in a tree, the end of the input, or a clear error,
// never read out of bounds or allocate by a size field alone. What it accepts must survive a re-encoding:
// the tokens of the first decode equal the tokens of the decode of their re-encoding, value for value, and
// a model tree written back reads back the same. The whole-document decode gives the tokens' tree or error.
#include "lib/formats/v3d/Velmora.BSON.Writer.h"
#include "lib/formats/v3d/Velmora.JSON.BSON.h"
#include "platform/sys/JSONObjectWriter.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sanitizer/asan_interface.h>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace {

using TTokens = std::vector<std::pair<sys::TJsonToken, sys::TJsonTokenValue>>;

TTokens ReadTokens(const sys::TBytes &bytes, bool rootAsArray) {
    sys::TBytesStream stream(bytes);
    velmora::TBsonReader reader(stream, rootAsArray);
    TTokens tokens;
    while (reader.Read())
        tokens.emplace_back(reader.TokenType(), reader.Value());
    return tokens;
}

// The tokens written again through the BSON writer, which keeps every kind and value the reader gives.
sys::TBytes WriteTokens(const TTokens &tokens) {
    struct TReplay : sys::TJsonReader {
        const TTokens &Tokens;
        size_t Next = 0;
        explicit TReplay(const TTokens &tokens) : Tokens(tokens) {}
        bool Read() override {
            if (Next == Tokens.size())
                return false;
            SetToken(Tokens[Next].first, Tokens[Next].second);
            ++Next;
            return true;
        }
    } replay(tokens);
    sys::TBytesStream out;
    {
        velmora::TBsonWriter writer(out);
        writer.WriteToken(replay);
    }
    return out.Bytes();
}

// Equal values, doubles and dates by their bits (NaN equals itself, -0 differs from 0).
bool SameValue(const sys::TJsonTokenValue &a, const sys::TJsonTokenValue &b) {
    if (a.index() != b.index())
        return false;
    if (const auto *x = std::get_if<double>(&a))
        return std::memcmp(x, &std::get<double>(b), sizeof(double)) == 0;
    if (const auto *x = std::get_if<sys::TDateTime>(&a))
        return std::memcmp(&x->Value, &std::get<sys::TDateTime>(b).Value, sizeof(double)) == 0;
    return a == b;
}

std::unique_ptr<sys::TJSONValue> ReadTree(const sys::TBytes &bytes, bool rootAsArray) {
    sys::TBytesStream stream(bytes);
    velmora::TBsonReader reader(stream, rootAsArray);
    sys::TJsonObjectWriter writer;
    writer.WriteToken(reader);
    return writer.TakeJSON();
}

// Reads with Skip on every other property, to drive the skipping paths as well.
void ReadSkipping(const sys::TBytes &bytes) {
    sys::TBytesStream stream(bytes);
    velmora::TBsonReader reader(stream);
    bool skip = false;
    while (reader.Read())
        if (reader.TokenType() == sys::TJsonToken::PropertyName && (skip = !skip))
            reader.Skip();
}

// The whole-document decode against the tokens: the same tree, or the same error.
void CompareWholeDecode(const sys::TBytes &bytes) {
    std::string wholeText, wholeError, tokenText, tokenError;
    try {
        const auto tree = velmora::BsonToJSON(bytes);
        wholeText = tree ? tree->ToJSON() : "none";
    } catch (const sys::Exception &e) {
        wholeError = e.what();
    }
    try {
        const auto tree = ReadTree(bytes, false);
        tokenText = tree ? tree->ToJSON() : "none";
    } catch (const sys::Exception &e) {
        tokenError = e.what();
    }
    if (wholeText != tokenText || wholeError != tokenError)
        std::abort();
    // With the bytes handed over, long arrays stay where they lie: the same tree or error once more.
    std::string keptText, keptError;
    try {
        auto keep = std::make_shared<const sys::TBytes>(bytes);
        const std::span<const uint8_t> view(*keep);
        const auto tree = velmora::BsonToJSON(view, std::move(keep));
        keptText = tree ? tree->ToJSON() : "none";
    } catch (const sys::Exception &e) {
        keptError = e.what();
    }
    if (keptText != tokenText || keptError != tokenError)
        std::abort();
    // Walked as the bytes arrive, a few at a time (how many depends on the input) into memory that may not
    // be read until they do (poisoned: a read of a byte not yet there is a report): the same tree, or none
    // (the caller then decodes the whole bytes, as above).
    if (bytes.empty())
        return;
    auto into = std::make_shared<sys::TBytes>(bytes.size(), uint8_t{0xA5});
    struct TArrival final : velmora::TBsonArrival {
        const sys::TBytes &From;
        uint8_t *To;
        size_t Done = 1;
        TArrival(const sys::TBytes &from, uint8_t *to) : From(from), To(to) {
            ASAN_POISON_MEMORY_REGION(To, From.size());
            ASAN_UNPOISON_MEMORY_REGION(To, 1);
            To[0] = From[0];
        }
        ~TArrival() { ASAN_UNPOISON_MEMORY_REGION(To, From.size()); }
        const uint8_t *Await(const uint8_t *end) override {
            while (To + Done < end && Done < From.size()) {
                const size_t count = std::min<size_t>(1 + From.size() % 5, From.size() - Done);
                ASAN_UNPOISON_MEMORY_REGION(To, Done + count);
                std::memcpy(To + Done, From.data() + Done, count);
                Done += count;
            }
            return To + Done < end ? nullptr : To + Done;
        }
    } arrival(bytes, into->data());
    const std::span<const uint8_t> view(*into);
    const auto arrived = velmora::BsonToJSONAsItArrives(view, into, arrival, into->data() + 1);
    if (arrived && arrived->ToJSON() != tokenText)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the root kind; the rest is the document.
    const bool rootAsArray = (data[0] & 1) != 0;
    const sys::TBytes bytes(data + 1, data + size);
    CompareWholeDecode(bytes);
    try {
        ReadSkipping(bytes);
    } catch (const sys::Exception &) {
    }
    TTokens first;
    try {
        first = ReadTokens(bytes, rootAsArray);
    } catch (const sys::Exception &) {
        return 0;
    }
    if (first.empty())
        return 0;
    const TTokens second = ReadTokens(WriteTokens(first), rootAsArray);
    if (second.size() != first.size())
        std::abort();
    for (size_t i = 0; i < first.size(); ++i)
        if (first[i].first != second[i].first || !SameValue(first[i].second, second[i].second))
            std::abort();

    const std::unique_ptr<sys::TJSONValue> tree = ReadTree(bytes, rootAsArray);
    if (!tree || tree->Kind() != sys::TJSONKind::Object)
        return 0;
    // The model writer stores numbers as doubles and their 15-digit texts on the first pass; after that the
    // bytes must stay the same.
    const auto rewrite = [](const sys::TJSONValue &value) {
        sys::TBytesStream out;
        {
            velmora::TVelmoraBSONWriter writer(out);
            writer.WriteJsonObject(value.As<sys::TJSONObject>());
        }
        return out.Bytes();
    };
    const auto once = rewrite(*ReadTree(rewrite(*tree), false));
    const auto twice = rewrite(*ReadTree(once, false));
    if (once != twice)
        std::abort();
    return 0;
}
