// A shader project filled through its own operations with arbitrary texts (the shader's name, both codes,
// input names and references, texture keys and file names) must come back from a save and a load as it
// was, or the save must refuse; a project that saves but cannot be read again loses the user's work.
#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Streams.h"
#include "platform/sys/Strings.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdio>
#include <cstdlib>
#include <set>

namespace {

using namespace velmora;
using S = TVelmoraRuntimeMaterialSource;

std::string Hex(const std::string &text) {
    std::string out;
    char buffer[4];
    for (unsigned char c : text) {
        std::snprintf(buffer, sizeof buffer, "%02x ", c);
        out += buffer;
    }
    return out;
}

[[noreturn]] void Fail(const char *what, const std::string &a = {}, const std::string &b = {}) {
    std::fprintf(stderr, "%s\n[%s]\n[%s]\n%s\n%s\n", what, a.c_str(), b.c_str(), Hex(a).c_str(), Hex(b).c_str());
    std::abort();
}

// What a text is saved as: bytes that are not UTF-8, NUL and U+FFFF become U+FFFD.
std::string Saved(const std::string &text) {
    std::string out;
    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = sys::NextCodePoint(text, pos);
        sys::AppendUtf8(out, c == 0 || c == 0xFFFF ? U'\uFFFD' : c);
    }
    return out;
}

void Same(const char *what, const std::string &given, const std::string &read) {
    if (Saved(given) != read)
        Fail(what, given, read);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
    FuzzedDataProvider in(Data, Size);
    S source(nullptr);
    source.SetShaderName(in.ConsumeRandomLengthString(64));
    sys::TStringList vs, ps;
    vs.SetText(in.ConsumeRandomLengthString(256));
    ps.SetText(in.ConsumeRandomLengthString(256));
    source.SetVertexShaderCode(vs);
    source.SetPixelShaderCode(ps);
    const int inputs = in.ConsumeIntegralInRange(0, 3);
    for (int i = 0; i < inputs; ++i) {
        const std::string name = in.ConsumeRandomLengthString(32);
        source.AddInputVariable(name, fmx::shadervariablekind::Float, i, 1, fmx::TContextShaderKind::PixelShader,
                                0, TInputVariableType::ivtReference, sys::TValue(in.ConsumeRandomLengthString(32)));
    }
    const int textures = in.ConsumeIntegralInRange(0, 2);
    for (int i = 0; i < textures; ++i) {
        TTextureListEntry texture;
        texture.Create(in.ConsumeRandomLengthString(32));
        // Never a file that exists: the fuzzer must not read what a name happens to reach.
        texture.Filename = "/nonexistent-velmora-fuzz/" + in.ConsumeRandomLengthString(32);
        source.AddTexture(texture);
    }

    // Two keys that are saved as one text (bytes that are not UTF-8 both become U+FFFD) are one entry on the
    // next load.
    std::set<std::string> inputKeys, textureKeys;
    for (const auto &[key, input] : source.GetInputs())
        if (!inputKeys.insert(Saved(key)).second)
            return 0;
    for (const auto &[key, entry] : source.GetTextures())
        if (!textureKeys.insert(Saved(key)).second)
            return 0;

    sys::TStringStream stream;
    try {
        source.SaveToStream(stream);
    } catch (const sys::Exception &) {
        return 0; // refusing to save is sound
    }
    const std::string text = stream.DataString();
    S back(nullptr);
    try {
        sys::TStringStream again(text);
        back.LoadFromStream(again);
    } catch (const sys::Exception &e) {
        Fail("a saved project does not load", e.Message(), text);
    }
    Same("shader name", source.GetShaderName(), back.GetShaderName());
    Same("vertex code", source.VertexShaderCode().Text(), back.VertexShaderCode().Text());
    Same("pixel code", source.PixelShaderCode().Text(), back.PixelShaderCode().Text());
    if (back.GetInputs().Count() != source.GetInputs().Count())
        Fail("input count", text);
    auto it = back.GetInputs().begin();
    for (const auto &[key, input] : source.GetInputs()) {
        const auto &[backKey, read] = *it++;
        Same("input name", key, backKey);
        Same("input reference", input.Value.ToString(), read.Value.ToString());
    }
    if (back.GetTextures().Count() != source.GetTextures().Count())
        Fail("texture count", text);
    for (const auto &[key, entry] : source.GetTextures()) {
        const std::string savedKey = Saved(key);
        if (!back.GetTextures().ContainsKey(savedKey))
            Fail("texture key", key, text);
        Same("texture file", entry.Filename, back.GetTextures()[savedKey].Filename);
    }
    return 0;
}
