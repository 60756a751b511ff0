// The form-stream reader on arbitrary text: it may refuse (with the reader's error, and nothing left
// behind), never crash, read out of bounds or recurse without limit. A tree it accepts is written; that
// text must read again and write the very same text.
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Collection.h"
#include "platform/fmx/core/Filer.h"
#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/sys/Exceptions.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Gives the form reader a small family of published classes whose properties span scalars, an
// enumeration, a set, vectors, a nested object, a reference, a collection and raw bytes. The entry
// point registers the node class, reads the input into a component tree and writes that tree as
// text; RoundTrip then reads this text and writes it once more. Only the two written texts are
// compared, never the input itself, so input may be laid out differently from what the writer
// produces.
enum class TTone { Low, Mid, High };
// The names stand in the order of the enumerators, and the same table serves both the single value
// Tone and the set Tones.
const fmx::TEnumInfo ToneInfo{"TTone", {"Low", "Mid", "High"}};

class TFuzzItem : public fmx::TCollectionItem {
    VELMORA_CLASS(TFuzzItem, fmx::TCollectionItem, "Fuzz")
    explicit TFuzzItem(fmx::TCollection *c) : TCollectionItem(c) {}
    std::string Text;
    double Weight = 0;
    static void PublishProperties(fmx::TPropertyPublisher<TFuzzItem> &p) {
        p.String(
            "Text", [](const TFuzzItem &i) { return i.Text; },
            [](TFuzzItem &i, const std::string &v) { i.Text = v; });
        p.Float(
             "Weight", [](const TFuzzItem &i) { return i.Weight; },
             [](TFuzzItem &i, double v) { i.Weight = v; })
            .SetDefault("0");
    }
};

class TFuzzPart : public fmx::TPersistent {
    VELMORA_CLASS(TFuzzPart, fmx::TPersistent, "Fuzz")
    fmx::TQuaternion3D Turn;
    uint32_t Color = 0xFF000000;
    static void PublishProperties(fmx::TPropertyPublisher<TFuzzPart> &p) {
        p.Quaternion3D(
            "Turn", [](const TFuzzPart &o) { return o.Turn; },
            [](TFuzzPart &o, fmx::TQuaternion3D v) { o.Turn = v; });
        // The default is the text form of the member's initial value, 0xFF000000; change both
        // together, because a property absent from the text leaves the member as it was
        // constructed.
        p.Color(
             "Color", [](const TFuzzPart &o) { return o.Color; },
             [](TFuzzPart &o, uint32_t v) { o.Color = v; })
            .SetDefault("$FF000000");
    }
};

class TFuzzNode : public fmx::TFmxObject {
    VELMORA_CLASS(TFuzzNode, fmx::TFmxObject, "Fuzz")
    explicit TFuzzNode(fmx::TComponent *owner) : TFmxObject(owner), Items(this, TFuzzItem::StaticClass()) {}
    int32_t Count = 0;
    int64_t Big = 0;
    float Scale = 1;
    bool On = false;
    std::string Caption;
    TTone Tone = TTone::Low;
    uint64_t Tones = 0;
    fmx::TPoint3D Where;
    fmx::TMatrix3D Frame;
    TFuzzPart Part;
    // Not owned: it is either null or a node that has been asked to notify this one of its
    // removal.
    TFuzzNode *Link = nullptr;
    fmx::TOwnedCollection Items;
    std::string Data;

    void DefineProperties(fmx::TFiler &filer) override {
        filer.DefineBinaryProperty(
            "Data",
            [this](sys::TStream &s) {
                // The stream holds the value and nothing else, so its size is the length: 3 bytes
                // resize Data to 3 before ReadBuffer fills it in place.
                Data.resize(static_cast<std::size_t>(s.Size()));
                s.ReadBuffer(Data.data(), s.Size());
            },
            [this](sys::TStream &s) { s.WriteBuffer(Data.data(), static_cast<int64_t>(Data.size())); },
            !Data.empty());
    }
    // Without this reset Link would keep the address of a removed node, and the getter would hand
    // it to the writer.
    void Notification(fmx::TComponent *c, fmx::TOperation op) override {
        TFmxObject::Notification(c, op);
        if (op == fmx::opRemove && c == Link)
            Link = nullptr;
    }

    static void PublishProperties(fmx::TPropertyPublisher<TFuzzNode> &p) {
        using N = TFuzzNode;
        p.Integer(
             "Count", [](const N &n) { return n.Count; }, [](N &n, int32_t v) { n.Count = v; })
            .SetDefault("0");
        p.Int64(
            "Big", [](const N &n) { return n.Big; }, [](N &n, int64_t v) { n.Big = v; });
        p.Float(
            "Scale", [](const N &n) { return n.Scale; }, [](N &n, float v) { n.Scale = v; });
        p.Boolean(
             "On", [](const N &n) { return n.On; }, [](N &n, bool v) { n.On = v; })
            .SetDefault("False");
        p.String(
            "Caption", [](const N &n) { return n.Caption; },
            [](N &n, const std::string &v) { n.Caption = v; });
        p.Enumeration(
            "Tone", ToneInfo, [](const N &n) { return n.Tone; }, [](N &n, TTone v) { n.Tone = v; });
        p.Set(
            "Tones", ToneInfo, [](const N &n) { return n.Tones; }, [](N &n, uint64_t v) { n.Tones = v; });
        p.Point3D(
            "Where", [](const N &n) { return n.Where; }, [](N &n, fmx::TPoint3D v) { n.Where = v; });
        p.Matrix3D(
            "Frame", [](const N &n) { return n.Frame; }, [](N &n, fmx::TMatrix3D v) { n.Frame = v; });
        // There is no setter, so Part cannot be replaced; the cast gives access to the embedded
        // object itself, to be filled in place.
        p.template Class<TFuzzPart>("Part", [](const N &n) { return const_cast<TFuzzPart *>(&n.Part); });
        p.template Class<TFuzzNode>(
            "Link", [](const N &n) { return n.Link; },
            [](N &n, TFuzzNode *v) {
                // The old target must be released before Link is overwritten, as its address is
                // lost afterwards. Assigning null stops here, with nothing new to register.
                if (n.Link)
                    n.Link->RemoveFreeNotification(&n);
                n.Link = v;
                if (v)
                    v->FreeNotification(&n);
            });
        p.template Class<fmx::TOwnedCollection>(
            "Items", [](const N &n) { return const_cast<fmx::TOwnedCollection *>(&n.Items); });
    }
};

[[noreturn]] void Fail(const char *what, const std::string &a, const std::string &b) {
    std::fprintf(stderr, "%s\n--- first:\n%s\n--- second:\n%s\n", what, a.c_str(), b.c_str());
    std::abort();
}

// The text comes from the writer, so a refusal that is acceptable for raw input is a failure here,
// whichever sys::Exception carries it.
std::string RoundTrip(const std::string &text, const char *what) {
    std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter> tree;
    try {
        tree.reset(fmx::ReadComponentFromText(text));
    } catch (const sys::Exception &e) {
        Fail(what, text, e.what());
    }
    return fmx::WriteComponentToText(*tree);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The function runs once per input in the same process, so a static initialiser keeps
    // registration to the first call, ahead of the first read.
    static const bool registered = [] {
        fmx::RegisterClass(TFuzzNode::StaticClass());
        return true;
    }();
    (void)registered;
    // The explicit length keeps zero bytes within the input.
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::string first;
    // Only EReadError counts as a refusal; another exception type, from reading or from writing,
    // escapes and ends the run as a crash.
    try {
        std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter> tree(fmx::ReadComponentFromText(input));
        first = fmx::WriteComponentToText(*tree);
    } catch (const sys::EReadError &) {
        return 0;
    }
    const std::string second = RoundTrip(first, "a written tree does not read back");
    if (second != first)
        Fail("a written tree reads back to another text", first, second);
    return 0;
}
