// The XML parser on arbitrary bytes: it may refuse with a parse error, never crash, read out of bounds or
// recurse without limit. What it accepts is written out and read again, and must then write the same bytes:
// a save that the parser cannot take back, or that changes on the second pass, would corrupt project files.
#include "lib/xml/Velmora.Xml.Document.h"
#include "platform/sys/Exceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    using namespace velmora;
    sys::TBytes first;
    try {
        TMz_XmlDocument doc;
        doc.loadFromBytes(sys::TBytes(Data, Data + Size));
        first = doc.saveToBytes(false);
    } catch (const sys::Exception &) {
        return 0;
    }
    if (first.empty())
        return 0;
    try {
        TMz_XmlDocument again;
        again.loadFromBytes(first);
        if (again.saveToBytes(false) != first) {
            std::fprintf(stderr, "the saved text changes when read and saved again\n");
            std::abort();
        }
    } catch (const sys::Exception &e) {
        std::fprintf(stderr, "the saved text does not parse: %s\n", e.Message().c_str());
        std::abort();
    }
    return 0;
}
