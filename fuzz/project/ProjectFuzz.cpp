// The shader project reader on arbitrary bytes: it may refuse a file with an error, never crash, hang or
// read out of bounds. What it accepts is saved, and that text must load again and save to the same bytes.
// The first save may differ from the input (the writer has one layout, values are normalised as they are
// read), but once the project has been through the writer, another load and save must change nothing:
// otherwise every save of an opened project would alter it.
//
// Texture entries name image files that the reader loads when they exist. Run from an empty directory,
// relative names find nothing; elsewhere they may find images nearby, which only costs time, since an image
// is not part of the saved text. Devices and pipes are never opened, so no name can block a run.
#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Streams.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using velmora::TVelmoraRuntimeMaterialSource;

std::string Save(TVelmoraRuntimeMaterialSource &source) {
    sys::TStringStream stream;
    source.SaveToStream(stream);
    return stream.DataString();
}

[[noreturn]] void Fail(const char *why, const std::string &first, const std::string &second = {}) {
    std::fprintf(stderr, "%s\n--- first save ---\n%s\n--- second save ---\n%s\n", why, first.c_str(),
                 second.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    using namespace velmora;
    std::string first;
    {
        TVelmoraRuntimeMaterialSource source(nullptr);
        try {
            sys::TStringStream in(std::string(reinterpret_cast<const char *>(Data), Size));
            source.LoadFromStream(in);
        } catch (const sys::Exception &) {
            return 0;
        }
        try {
            first = Save(source);
        } catch (const sys::Exception &e) {
            Fail((std::string("a loaded project cannot be saved: ") + e.Message()).c_str(), "");
        }
    }
    TVelmoraRuntimeMaterialSource again(nullptr);
    try {
        sys::TStringStream in(first);
        again.LoadFromStream(in);
    } catch (const sys::Exception &e) {
        Fail((std::string("the saved project does not load: ") + e.Message()).c_str(), first);
    }
    std::string second;
    try {
        second = Save(again);
    } catch (const sys::Exception &e) {
        Fail((std::string("the reloaded project cannot be saved: ") + e.Message()).c_str(), first);
    }
    if (second != first)
        Fail("the saved project changes when loaded and saved again", first, second);
    return 0;
}
