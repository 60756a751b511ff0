// Feeds arbitrary bytes to the BSON reader: it must end in a tree, the end of the input, or a clear error,
// never read out of bounds or allocate by a size field alone. A tree it accepts must write back and read back
// the same.
#include "lib/formats/v3d/Velmora.BSON.Writer.h"
#include "lib/formats/v3d/Velmora.JSON.BSON.h"
#include "platform/sys/JSONObjectWriter.h"

#include <cstdint>
#include <cstdlib>

namespace {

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

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0)
        return 0;
    // The first byte picks the root kind; the rest is the document.
    const bool rootAsArray = (data[0] & 1) != 0;
    const sys::TBytes bytes(data + 1, data + size);
    std::unique_ptr<sys::TJSONValue> tree;
    try {
        tree = ReadTree(bytes, rootAsArray);
    } catch (const sys::Exception &) {
    }
    try {
        ReadSkipping(bytes);
    } catch (const sys::Exception &) {
    }
    if (!tree || tree->Kind() != sys::TJSONKind::Object)
        return 0;
    // Written back and read again twice: numbers turn into doubles and their 15-digit texts on the first
    // pass, after that the bytes must stay the same.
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
