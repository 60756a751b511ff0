// The XML parser on arbitrary bytes: it may refuse with a parse error, never crash, read out of bounds or
// recurse without limit. Two loads must agree: the fast one over the caller's bytes (UTF-8 parsed from the
// bytes themselves) and a plain one through the character reader (taken whenever a creation hook is set,
// here one that creates nothing) over a byte stream of our own with a small token buffer; they must fail
// alike, with the same message and position, or save the same text. What loads is then written out and read
// again, and must write the same bytes: a save the parser cannot take back, or one that changes on the second
// pass, would corrupt project files.
#include "lib/xml/Velmora.Xml.Document.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

using namespace velmora;

// The saved text of a load, or the load's error message.
struct TOutcome {
    std::optional<sys::TBytes> Saved;
    std::string Error;
};

TOutcome LoadFast(const sys::TBytes &bytes) {
    TOutcome outcome;
    try {
        TMz_XmlDocument doc;
        doc.loadFromBytes(bytes);
        outcome.Saved = doc.saveToBytes(false);
    } catch (const sys::Exception &e) {
        outcome.Error = e.Message();
    }
    return outcome;
}

TOutcome LoadPlain(const sys::TBytes &bytes, int tokenBufferSize) {
    TOutcome outcome;
    try {
        TMz_XmlDocument doc;
        doc.setTokenBufferSize(tokenBufferSize);
        doc.setOnCreateNode([](TMz_XmlDocument &, TMz_StreamReader &, TMz_XmlNode *, std::string_view,
                               std::string_view, TMz_XmlNodeKind, TMz_XmlNode *&) {});
        sys::TBytesStream stream(bytes);
        doc.loadFromStream(stream);
        outcome.Saved = doc.saveToBytes(false);
    } catch (const sys::Exception &e) {
        outcome.Error = e.Message();
    }
    return outcome;
}

[[noreturn]] void Fail(const char *what, const std::string &detail = {}) {
    std::fprintf(stderr, "%s %s\n", what, detail.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    const sys::TBytes bytes(Data, Data + Size);
    const TOutcome fast = LoadFast(bytes);
    const TOutcome plain = LoadPlain(bytes, 1 + static_cast<int>(Size % 17));
    if (fast.Saved.has_value() != plain.Saved.has_value())
        Fail("the fast and the plain load disagree:", fast.Saved ? plain.Error : fast.Error);
    if (!fast.Saved) {
        if (fast.Error != plain.Error)
            Fail("the fast and the plain load fail differently:", fast.Error + " | " + plain.Error);
        return 0;
    }
    if (*fast.Saved != *plain.Saved)
        Fail("the fast and the plain load save different texts");
    if (fast.Saved->empty())
        return 0;
    const TOutcome again = LoadFast(*fast.Saved);
    if (!again.Saved)
        Fail("the saved text does not parse:", again.Error);
    if (*again.Saved != *fast.Saved)
        Fail("the saved text changes when read and saved again");
    return 0;
}
