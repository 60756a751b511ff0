/*
 * Turns a component tree into indented form text and builds one again from such text. Writing
 * walks from the root through the children, then takes the root's owned components that have no
 * parent, and leaves out values that a reader already gets by making the object; for that
 * comparison it keeps one newly made object per class. Reading is a single recursive pass over one
 * shared position, creating objects and setting values as they come. References to components are
 * only noted on the way, since the target may stand further down, and are resolved once the whole
 * text is read; Loaded calls come last. A failure while reading frees the root, and with it what
 * the root owns, and is raised again with its line number.
 */
#include "platform/fmx/core/FormStream.h"

#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Collection.h"
#include "platform/fmx/core/Filer.h"
#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/core/PropertyInfo.h"
#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace fmx {

namespace {

// A string literal longer than this goes onto lines of its own, split into pieces joined by "+".
constexpr std::size_t kLineWidth = 64;
// Hex digits per line of a binary block.
constexpr std::size_t kHexWidth = 64;
// Objects and collections nest no deeper than this: a hostile text cannot exhaust the stack.
constexpr int kMaxDepth = 200;

const char *const kHex = "0123456789ABCDEF";

// ---------------------------------------------------------------------------------------------- writing

// The pieces of a string literal: quoted runs of printable text ('' for a quote) and #n for a control byte.
std::vector<std::string> StringPieces(const std::string &value) {
    std::vector<std::string> pieces;
    std::string run;
    // Closes the current quoted run. An empty run adds nothing, so two control bytes in a row give
    // "#13" and "#10" with no empty quotes between them.
    auto flush = [&] {
        if (!run.empty()) {
            pieces.push_back("'" + run + "'");
            run.clear();
        }
    };
    for (const char ch : value) {
        // The unsigned value matters: where char is signed, the bytes of a UTF-8 sequence are
        // negative and would pass the test for control bytes below.
        const auto c = static_cast<unsigned char>(ch);
        if (c < 32) {
            flush();
            pieces.push_back("#" + std::to_string(c));
            continue;
        }
        // A long run is split before a character, never inside a UTF-8 sequence or a doubled quote.
        if (run.size() >= kLineWidth && (c & 0xC0) != 0x80)
            flush();
        run += ch;
        // The second quote joins the run in the same step as the first, so the length test, made
        // before the next character, cannot part the two.
        if (ch == '\'')
            run += '\'';
    }
    flush();
    // An empty string still needs a literal: without it the line would end after "=" and the
    // reader would take the next line's name for the value.
    if (pieces.empty())
        pieces.push_back("''");
    return pieces;
}

// Runs the writing half of an object's DefineProperties. Each property's data goes into a memory
// stream first, because only the finished data shows whether it is a collection, a single string
// or plain bytes.
class TDefinedWriter final : public TFiler {
public:
    // `emit` gets the name and the data behind one tag byte: 1 for the text of a string, 2 for raw
    // bytes. Collections take the other callback, since they are written from the live object and
    // not from bytes.
    TDefinedWriter(std::function<void(const std::string &, const std::string &)> emit,
                   std::function<void(const std::string &, const TCollection &)> emitCollection)
        : FEmit(std::move(emit)), FEmitCollection(std::move(emitCollection)) {}
    void DefineProperty(const std::string &name, std::function<void(TReader &)>,
                        std::function<void(TWriter &)> writeData, bool hasData) override {
        if (!hasData || !writeData)
            return;
        sys::TMemoryStream data;
        // A collection is written as the property's whole value, in the form's own item syntax.
        const TCollection *collection = nullptr;
        TWriter writer(data, [&](const TCollection &c) {
            // At this point the stream may hold just the one byte that marks a collection.
            // Anything more means that other data came before it, and a set `collection` means a
            // second one; the item syntax has room for neither.
            if (collection || data.Size() != 1)
                throw sys::EWriteError(texts::SCollectionNotHere);
            collection = &c;
        });
        writeData(writer);
        if (collection) {
            // The callback sees only what came before the collection. This second check catches
            // data that was written after it, which would otherwise be lost without a word.
            if (data.Size() != 1)
                throw sys::EWriteError(texts::SCollectionNotHere);
            FEmitCollection(name, *collection);
            return;
        }
        // Data that is one string value reads best as that string.
        data.SetPosition(0);
        // Tries the data as one string. It counts only if the string uses up the whole stream; a
        // string followed by more data, or data of another kind, which makes the read throw, goes
        // out as bytes below.
        try {
            TReader reader(data);
            const std::string text = reader.ReadString();
            if (data.Position() == data.Size()) {
                FEmit(name, "\x01" + text);
                return;
            }
        } catch (const sys::Exception &) {
        }
        FEmit(name, "\x02" + std::string(reinterpret_cast<const char *>(data.Memory()),
                                         static_cast<std::size_t>(data.Size())));
    }
    void DefineBinaryProperty(const std::string &name, std::function<void(sys::TStream &)>,
                              std::function<void(sys::TStream &)> writeData, bool hasData) override {
        if (!hasData || !writeData)
            return;
        sys::TMemoryStream data;
        writeData(data);
        // Tagged as bytes even if the content happens to be readable text: a property with a
        // binary reader accepts no string value in ReadDefined.
        FEmit(name, "\x02" + std::string(reinterpret_cast<const char *>(data.Memory()),
                                         static_cast<std::size_t>(data.Size())));
    }

private:
    std::function<void(const std::string &, const std::string &)> FEmit;
    std::function<void(const std::string &, const TCollection &)> FEmitCollection;
};

// Writes one root and is then spent. It owns the objects it makes for comparison, and the tree
// being written is never compared with another object of that tree.
class TTextWriter {
public:
    explicit TTextWriter(const TComponent &root) : FRoot(root) {}
    ~TTextWriter() {
        // Made last, freed first: a fresh object may refer to one made before it.
        while (!FFreshOrder.empty()) {
            TPersistent *fresh = FFreshOrder.back();
            FFreshOrder.pop_back();
            if (auto *component = dynamic_cast<TComponent *>(fresh))
                component->Free();
            else
                delete fresh;
        }
    }

    // Moves the text out, so a second call on the same writer would not give the text again.
    std::string Write() {
        WriteObject(FRoot, 0);
        return std::move(FOut);
    }

private:
    // An object of the class as its constructor leaves it, made once per write: what a reader holds before
    // it reads a value. Null when the class cannot make one on its own.
    const TPersistent *Fresh(const TMetaClass &meta) {
        // A null result is kept in the map too, so a class that failed once is not tried again for
        // each of its objects.
        const auto found = FFresh.find(&meta);
        if (found != FFresh.end())
            return found->second;
        TPersistent *fresh = nullptr;
        try {
            if (meta.InheritsFrom(TCollectionItem::StaticClass())) {
                // An item is made by its collection, as a reader makes it: one of its own, kept here.
                auto collection = std::make_unique<TCollection>(meta);
                fresh = collection->Add();
                // The collection frees its item, so the item stays out of FFreshOrder; listed
                // there as well, it would be deleted twice.
                FFreshCollections.push_back(std::move(collection));
            } else if (meta.CanCreate()) {
                fresh = meta.InheritsFrom(TComponent::StaticClass()) ? FreshComponent(meta) : meta.Create();
                FFreshOrder.push_back(fresh);
            }
        } catch (const std::exception &) {
            // A class that cannot be made here (no GL, say) is compared with its declared defaults alone:
            // the save goes on.
            fresh = nullptr;
        }
        FFresh.emplace(&meta, fresh);
        return fresh;
    }

    // A component of the class made on its own, or, for a class that needs an owner (a viewport), under a
    // stand-in owner the writer keeps: a reader always makes one with an owner, so it holds what this holds.
    TPersistent *FreshComponent(const TMetaClass &meta) {
        try {
            return meta.CreateComponent(nullptr);
        } catch (const std::exception &) {
        }
        // Made only when a class first needs it, and then shared by the later ones. If creation
        // fails under the owner as well, the exception goes on to Fresh, which falls back to the
        // declared defaults.
        if (!FFreshOwner)
            FFreshOwner.reset(new TComponent(nullptr));
        return meta.CreateComponent(FFreshOwner.get());
    }

    // The sub-object of `fresh` that property `p` holds, when it is of the same class as `value`; else a
    // fresh object of `value`'s class.
    const TPersistent *FreshPart(const TPersistent *fresh, const TPropertyInfo &p, const TPersistent &value) {
        // The part is preferred to a new object of its class because an owner may set up its
        // sub-objects differently from what their own constructor leaves. A part of another class
        // has other properties and cannot be asked about these.
        if (fresh) {
            try {
                if (const TPersistent *part = p.GetObject(fresh);
                    part && &part->ClassType() == &value.ClassType())
                    return part;
            } catch (const sys::Exception &) {
            }
        }
        return Fresh(value.ClassType());
    }

    // Whether a reader that makes the object new already holds the property's declared default: the fresh
    // object does (any object does, for a class that cannot make one). Asked once per write for each fresh
    // object and property, since every object of the class compares with the same fresh one.
    bool FreshHoldsDefault(const TPropertyInfo &p, const TPersistent *fresh) {
        if (!fresh)
            return true;
        // The entry starts as false and stays so if the read throws or no default is declared. The
        // value is then written, which costs a line but loses nothing.
        const auto [at, added] = FFreshHoldsDefault.try_emplace({fresh, &p}, false);
        if (added) {
            try {
                at->second = p.DefaultText() && p.GetText(fresh) == *p.DefaultText();
            } catch (const sys::Exception &) {
            }
        }
        return at->second;
    }

    void Indent(int level) { FOut.append(static_cast<std::size_t>(level) * 2, ' '); }

    void WriteString(const std::string &name, const std::string &value, int level) {
        const std::vector<std::string> pieces = StringPieces(value);
        std::size_t total = 0;
        for (const auto &p : pieces)
            total += p.size();
        // The total counts quotes and "#" signs, so the choice between one line and several goes
        // by the width of the literal, not by the length of the string.
        Indent(level);
        FOut += name + " =";
        if (total <= kLineWidth) {
            FOut += ' ';
            for (const auto &p : pieces)
                FOut += p;
            FOut += '\n';
            return;
        }
        // Seventy plain letters give a piece of 66 characters with its quotes and one of 8, 74 in
        // all, so the value starts on the next line: the first piece with " +" after it, then the
        // second alone.
        FOut += '\n';
        std::size_t width = 0;
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            if (width == 0)
                Indent(level + 1);
            FOut += pieces[i];
            // Short pieces share a line until it reaches the width. A run that StringPieces split
            // is at least 66 wide, so a "+" always parts it from the next; set side by side, the
            // closing and opening quotes would read back as one quote character.
            width += pieces[i].size();
            if (i + 1 == pieces.size())
                FOut += '\n';
            else if (width >= kLineWidth) {
                FOut += " +\n";
                width = 0;
            }
        }
    }

    void WriteBinary(const std::string &name, const std::string &bytes, int level) {
        Indent(level);
        FOut += name + " = {";
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // Two digits per byte put 32 bytes on a line. The test also holds for byte 0, so the
            // digits start below the brace, and an empty block stays on one line as "{}".
            if (i % (kHexWidth / 2) == 0) {
                FOut += '\n';
                Indent(level + 1);
            }
            const auto b = static_cast<unsigned char>(bytes[i]);
            // High half first, the order HexBlock reads in: byte 165 is 10 * 16 + 5 and becomes
            // "A5".
            FOut += kHex[b >> 4];
            FOut += kHex[b & 15];
        }
        FOut += "}\n";
    }

    void WriteCollection(const std::string &name, const TCollection &collection, int level, int depth) {
        if (depth > kMaxDepth)
            throw sys::EWriteError(texts::SFormTooDeep);
        Indent(level);
        FOut += name + " = <";
        for (int i = 0; i < collection.Count(); ++i) {
            FOut += '\n';
            Indent(level + 1);
            FOut += "item\n";
            const TCollectionItem &item = *collection.Items(i);
            // The empty prefix makes an item count as an object of its own: its names start
            // afresh, and the properties it defines itself are written too.
            WriteProperties(item, Fresh(item.ClassType()), "", level + 2, depth + 1);
            Indent(level + 1);
            FOut += "end";
        }
        // The ">" follows the last "end" directly, or the "<" if there are no items. The reader
        // takes it in either place, since it skips blanks before looking for it.
        FOut += ">\n";
    }

    // The published properties of `object`, each name prefixed by `prefix` ("Position." for a sub-object);
    // `fresh` is an object of the same kind as made new, which tells which defaults a reader already has.
    void WriteProperties(const TPersistent &object, const TPersistent *fresh, const std::string &prefix,
                         int level, int depth) {
        if (depth > kMaxDepth)
            throw sys::EWriteError(texts::SFormTooDeep);
        for (const TPropertyInfo *p : object.ClassType().Properties()) {
            // A component's name is in its object line; a sub-component keeps the one its owner gave.
            if (dynamic_cast<const TComponent *>(&object) && sys::SameText(p->Name(), "Name"))
                continue;
            // Asked before the value is fetched, so a property that is not stored is left out
            // whatever its kind, sub-objects included.
            if (!p->IsStored(&object))
                continue;
            const std::string name = prefix + p->Name();
            if (p->Kind() == TTypeKind::Class) {
                TPersistent *value = p->GetObject(&object);
                if (!value)
                    continue;
                const auto *component = dynamic_cast<const TComponent *>(value);
                // A component that is not a sub-component is a reference, not a part: only its
                // name is written, and the reader looks the object up. Without a name it could not
                // be found again, and ReadProperty rejects a reference to a read-only property, so
                // both cases are left out.
                if (component && !component->IsSubComponent()) {
                    if (!component->Name().empty() && !p->IsReadOnly()) {
                        Indent(level);
                        FOut += name + " = " + component->Name() + "\n";
                    }
                } else if (const auto *collection = dynamic_cast<const TCollection *>(value)) {
                    // The collection's own properties, then its items.
                    WriteProperties(*collection, FreshPart(fresh, *p, *value), name + ".", level, depth + 1);
                    // A collection without items writes no value here, so reading the text leaves
                    // the one the object was made with as it is.
                    if (collection->Count() > 0)
                        WriteCollection(name, *collection, level, depth + 1);
                } else {
                    // A part has no block of its own: its properties become lines of the enclosing
                    // object with a dotted name, such as "Position.X", at the same indent. The
                    // depth still grows, which stops parts that lead back to each other.
                    WriteProperties(*value, FreshPart(fresh, *p, *value), name + ".", level, depth + 1);
                }
                continue;
            }
            // Left out: a value equal to the property's declared default that a reader also gets by making
            // the object. Many classes start with another value than the declared one (a camera does not
            // take hits, a material has its own shininess): for them the declared default is written.
            if (p->IsReadOnly() || (p->IsDefault(&object) && FreshHoldsDefault(*p, fresh)))
                continue;
            if (p->Kind() == TTypeKind::String) {
                WriteString(name, p->GetString(&object), level);
                continue;
            }
            const std::string text = p->GetText(&object);
            // Bracketed stops at the first ")" and does not cross a line break, so a record is
            // written bare only if the first of either is its last character. "(1,2)" passes, with
            // the ")" at 4 of 5 characters; "(a)b)" has one at 2 and is written as a string.
            if (p->Kind() == TTypeKind::Record &&
                (text.empty() || text.front() != '(' || text.find_first_of(")\n", 1) != text.size() - 1)) {
                WriteString(name, text, level);
                continue;
            }
            Indent(level);
            FOut += name + " = " + text + "\n";
        }
        // Defined properties belong to whole objects and items only. The reader does not look
        // among them for a name with a dot, so those of a sub-object could not be read back.
        if (prefix.empty()) {
            TDefinedWriter defined(
                [&](const std::string &name, const std::string &data) {
                    // The tag byte set by TDefinedWriter picks the syntax and is cut off before
                    // the value is written. It is always there, so reading data[0] needs no test
                    // for empty data.
                    if (data[0] == '\x01')
                        WriteString(name, data.substr(1), level);
                    else
                        WriteBinary(name, data.substr(1), level);
                },
                [&](const std::string &name, const TCollection &collection) {
                    WriteCollection(name, collection, level, depth + 1);
                });
            // DefineProperties is not const because the same call also serves reading. Here
            // TDefinedWriter ignores the reading callbacks it is handed.
            const_cast<TPersistent &>(object).DefineProperties(defined);
        }
    }

    // Sub-components are left out because they appear as dotted properties of the object they
    // belong to; a block as well would make the reader create them a second time.
    static bool Writable(const TComponent *c) { return c && c->Stored() && !c->IsSubComponent(); }

    void WriteObject(const TComponent &component, int level) {
        if (level > kMaxDepth)
            throw sys::EWriteError(texts::SFormTooDeep);
        // Noted before the children are walked, so that an object met again further down, or in
        // the root's list of components, is not written twice.
        FWritten.insert(&component);
        Indent(level);
        FOut += "object ";
        if (!component.Name().empty())
            FOut += component.Name() + ": ";
        FOut += component.ClassName() + "\n";
        WriteProperties(component, Fresh(component.ClassType()), "", level + 1, 0);
        // Children are written in their order in the parent. The reader adds each one at the end,
        // so the order survives.
        if (const auto *fmx = dynamic_cast<const TFmxObject *>(&component))
            for (const TFmxObject *child : fmx->Children())
                if (Writable(child) && !FWritten.count(child))
                    WriteObject(*child, level + 1);
        // Picks up what the tree walk cannot reach, such as components that are not TFmxObject.
        // One that has a parent is skipped: its place is inside that parent's block, and written
        // here it would come back as a child of the root.
        if (&component == &FRoot)
            for (int i = 0; i < FRoot.ComponentCount(); ++i) {
                const TComponent *owned = FRoot.Components(i);
                const auto *fmx = dynamic_cast<const TFmxObject *>(owned);
                if (Writable(owned) && !FWritten.count(owned) && !(fmx && fmx->Parent()))
                    WriteObject(*owned, level + 1);
            }
        Indent(level);
        FOut += "end\n";
    }

    const TComponent &FRoot;
    std::string FOut;
    // Holds what already has a block, across the whole tree and not per parent.
    std::set<const TComponent *> FWritten;
    // A null value stands for a class that could not be made, which is different from a class not
    // yet asked for.
    std::map<const TMetaClass *, const TPersistent *> FFresh;
    // The fresh objects (and their parts) live as long as the writer, so their addresses name them.
    std::map<std::pair<const TPersistent *, const TPropertyInfo *>, bool> FFreshHoldsDefault;
    // Declared before the fresh objects it may own, so it goes after the destructor has freed them.
    std::unique_ptr<TComponent, TComponentDeleter> FFreshOwner;
    std::vector<TPersistent *> FFreshOrder;
    // Each of these holds the one item that stands for its class.
    std::vector<std::unique_ptr<TCollection>> FFreshCollections;
};

// ---------------------------------------------------------------------------------------------- reading

// A failure at a position of the text; the reader turns it into "Line N: ...".
struct TFormFault {
    std::size_t Pos;
    std::string Message;
};

// The defined properties of one object, as its DefineProperties names them.
class TDefinedReader final : public TFiler {
public:
    // One of the two is set: Read for properties that use a TReader, ReadBinary for those that
    // take the bare stream. ReadDefined uses this to decide which value forms fit.
    struct TEntry {
        std::function<void(TReader &)> Read;
        std::function<void(sys::TStream &)> ReadBinary;
    };
    void DefineProperty(const std::string &name, std::function<void(TReader &)> readData,
                        std::function<void(TWriter &)>, bool) override {
        if (readData)
            FEntries.emplace_back(name, TEntry{std::move(readData), nullptr});
    }
    void DefineBinaryProperty(const std::string &name, std::function<void(sys::TStream &)> readData,
                              std::function<void(sys::TStream &)>, bool) override {
        if (readData)
            FEntries.emplace_back(name, TEntry{nullptr, std::move(readData)});
    }
    // Names match without regard to case, and the first entry wins if a name was defined twice.
    const TEntry *Find(std::string_view name) const {
        for (const auto &[n, e] : FEntries)
            if (sys::SameText(n, name))
                return &e;
        return nullptr;
    }

private:
    std::vector<std::pair<std::string, TEntry>> FEntries;
};

// The form a value has in the text, told by its first character alone. Whether it fits the
// property is decided later, by the kind of the property.
enum class TValueForm { Bare, String, Set, Record, Collection, Binary };

struct TParsedValue {
    TValueForm Form = TValueForm::Bare;
    std::string Text; // the token, the string, the set or record text, the bytes
    std::size_t Pos = 0;
};

// A reference waiting for its target. The position is kept because the error can only be found
// after the whole text is read, when the reader's own position says nothing about this line.
struct TFixup {
    TPersistent *Instance;
    const TPropertyInfo *Property;
    std::string Name;
    std::size_t Pos;
};

// Holds the only position in the text. Each reading method starts where the last one stopped and
// leaves the position behind what it used, so the order of the calls is the grammar.
class TTextReader {
public:
    TTextReader(std::string_view text, TComponent *owner) : FText(text), FOwner(owner) {}

    TComponent *Read() {
        try {
            SkipBlanks();
            TComponent *root = ReadObject(nullptr, 0);
            SkipBlanks();
            if (FPos < FText.size())
                Fail(FPos, sys::Format(texts::SFormExpected, std::string("End of text")));
            // References come before Loaded, so that an object finds its links in place when it is
            // told that loading is over.
            for (const TFixup &f : FFixups)
                Fixup(root, f);
            // A loop of its own: the reading flag is off on all created objects before the first
            // Loaded runs, since that call may reach into objects created later.
            for (TComponent *c : FCreated)
                c->SetComponentStateFlag(csReading, false);
            // In order of creation, so an object hears it before the objects nested in it. Objects
            // the root made itself are not in the list and get no call from here.
            for (TComponent *c : FCreated)
                c->Loaded();
            return root;
        } catch (const TFormFault &fault) {
            Discard(FRoot);
            throw sys::EReadError(sys::Format(texts::SFormLineError, LineOf(fault.Pos), fault.Message));
        } catch (const sys::Exception &e) {
            // An exception without a position of its own, such as one from a constructor or from
            // Loaded, is reported at the line the reader had reached.
            Discard(FRoot);
            throw sys::EReadError(sys::Format(texts::SFormLineError, LineOf(FPos), std::string(e.what())));
        } catch (...) {
            Discard(FRoot);
            throw;
        }
    }

private:
    void Discard(TComponent *root) {
        // Cleared before the root is freed, so that the reader keeps no pointer to an object that
        // is going away.
        FRoot = nullptr;
        if (root)
            root->Free();
    }

    int LineOf(std::size_t pos) const {
        // At the end of the text, the line of its last character that is not blank.
        if (pos >= FText.size()) {
            pos = FText.size();
            while (pos > 0 && static_cast<unsigned char>(FText[pos - 1]) <= ' ')
                --pos;
            pos = pos > 0 ? pos - 1 : 0;
        }
        int line = 1;
        for (std::size_t i = 0; i < pos; ++i)
            if (FText[i] == '\n')
                ++line;
        return line;
    }

    // TFormFault is not a sys::Exception, so the handlers around property values let it pass. The
    // innermost position, that of the actual mistake, is the one reported.
    [[noreturn]] static void Fail(std::size_t pos, std::string message) {
        throw TFormFault{pos, std::move(message)};
    }

    bool AtEnd() const { return FPos >= FText.size(); }
    // The zero at the end of the text equals none of the characters the callers compare with, so
    // they need no separate test for the end.
    char Peek() const { return AtEnd() ? '\0' : FText[FPos]; }

    void SkipBlanks() {
        while (!AtEnd() && static_cast<unsigned char>(FText[FPos]) <= ' ')
            ++FPos;
    }

    // To be called before FText[FPos] is read directly, which has no bounds check of its own.
    void NeedMore() const {
        if (AtEnd())
            Fail(FPos, texts::SFormUnexpectedEnd);
    }

    // The dot keeps a path such as "Position.X" in one word, and the signs do the same for numbers
    // such as -1.5 or 1E+5. Case is kept; comparing without it is left to the callers.
    static bool IsWordChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
               c == '.' || c == '-' || c == '+' || c == '$';
    }

    // A name, a number, an identifier value: the run of word characters at the position.
    std::string Word() {
        SkipBlanks();
        NeedMore();
        const std::size_t start = FPos;
        while (!AtEnd() && IsWordChar(FText[FPos]))
            ++FPos;
        // Without this test a stray character would give an empty word and the position would not
        // move.
        if (FPos == start)
            Fail(start, sys::Format(texts::SFormExpected, std::string("Identifier")));
        return std::string(FText.substr(start, FPos - start));
    }

    void Expect(char c) {
        SkipBlanks();
        NeedMore();
        if (FText[FPos] != c)
            Fail(FPos, sys::Format(texts::SFormExpected, std::string("'") + c + "'"));
        ++FPos;
    }

    // 'text' pieces and #n characters, joined directly or by "+" across lines.
    std::string ReadStringValue() {
        std::string value;
        for (;;) {
            NeedMore();
            const char c = FText[FPos];
            if (c == '\'') {
                ++FPos;
                for (;;) {
                    NeedMore();
                    const char d = FText[FPos++];
                    // A literal has to close on its own line. Otherwise a forgotten quote would
                    // swallow the following lines and the error would point far from its cause.
                    if (d == '\n' || d == '\r')
                        Fail(FPos - 1, texts::SFormUnterminated);
                    if (d == '\'') {
                        // Two quotes in a row stand for one and the literal goes on; a single one
                        // ends it. So 'it''s' reads as it's.
                        if (Peek() == '\'') {
                            value += '\'';
                            ++FPos;
                            continue;
                        }
                        break;
                    }
                    value += d;
                }
            } else if (c == '#') {
                const std::size_t start = ++FPos;
                uint32_t code = 0;
                // Eight digits at most keep the number within 32 bits before its range is tested.
                while (!AtEnd() && FText[FPos] >= '0' && FText[FPos] <= '9' && FPos - start < 8)
                    code = code * 10 + static_cast<uint32_t>(FText[FPos++] - '0');
                // Refuses a "#" without digits, codes above the Unicode range and the surrogate
                // codes, which have no valid UTF-8 form.
                if (FPos == start || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
                    Fail(start, sys::Format(texts::SFormExpected, std::string("Character code")));
                AppendUtf8(value, code);
            } else {
                Fail(FPos, sys::Format(texts::SFormExpected, std::string("String")));
            }
            // Another piece right away, or after a "+".
            const std::size_t save = FPos;
            if (Peek() == '\'' || Peek() == '#')
                continue;
            SkipBlanks();
            if (Peek() == '+') {
                ++FPos;
                SkipBlanks();
                continue;
            }
            FPos = save;
            return value;
        }
    }

    // Adds the code as one to four UTF-8 bytes. Code 233 takes two: 233 >> 6 is 3, giving C3, and
    // the low six bits are 41, giving A9.
    static void AppendUtf8(std::string &out, uint32_t code) {
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }

    // The text from `open` to the matching `close` on one line, both included.
    std::string Bracketed(char close) {
        const std::size_t start = FPos;
        // Looks for the closing character or a line break, whichever comes first. A bracket left
        // open thus fails at its own line and does not match one further down.
        const std::size_t end = FText.find_first_of(std::string(1, close) + "\n", start);
        if (end == std::string_view::npos || FText[end] != close)
            Fail(start, sys::Format(texts::SFormExpected, std::string("'") + close + "'"));
        FPos = end + 1;
        return std::string(FText.substr(start, end + 1 - start));
    }

    std::string HexBlock() {
        ++FPos; // '{'
        std::string bytes;
        // The first digit of a pair while it waits for the second, -1 if there is none. Blanks
        // leave it alone, so a pair may even be split by a line break.
        int high = -1;
        for (;;) {
            NeedMore();
            const char c = FText[FPos];
            if (c == '}') {
                // A digit is still waiting, so the number of digits is odd and the last byte is
                // incomplete.
                if (high >= 0)
                    Fail(FPos, texts::SFormBadHex);
                ++FPos;
                return bytes;
            }
            int digit = -1;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (static_cast<unsigned char>(c) > ' ')
                Fail(FPos, texts::SFormBadHex);
            ++FPos;
            if (digit < 0)
                continue;
            if (high < 0) {
                high = digit;
            } else {
                // A "4" and then a "1" give 4 * 16 + 1 = 65, one byte.
                bytes += static_cast<char>(high * 16 + digit);
                high = -1;
            }
        }
    }

    TParsedValue ReadValue() {
        SkipBlanks();
        NeedMore();
        TParsedValue v;
        v.Pos = FPos;
        switch (FText[FPos]) {
        case '\'':
        case '#':
            v.Form = TValueForm::String;
            v.Text = ReadStringValue();
            break;
        case '[':
            v.Form = TValueForm::Set;
            v.Text = Bracketed(']');
            break;
        case '(':
            v.Form = TValueForm::Record;
            v.Text = Bracketed(')');
            break;
        case '{':
            v.Form = TValueForm::Binary;
            v.Text = HexBlock();
            break;
        case '<':
            v.Form = TValueForm::Collection;
            // Only the "<" is used up here. The items need the collection they go into, so the
            // caller must go on with ReadCollection from this position or fail.
            ++FPos;
            break;
        default:
            v.Form = TValueForm::Bare;
            v.Text = Word();
            break;
        }
        return v;
    }

    // Reads "item ... end" entries up to ">" into the collection, replacing its items.
    void ReadCollection(TCollection &collection, int depth) {
        if (depth > kMaxDepth)
            Fail(FPos, texts::SFormTooDeep);
        // The update pair spans the whole read, and the handler below closes it on a failure too,
        // so BeginUpdate and EndUpdate stay balanced when the exception passes on.
        collection.BeginUpdate();
        try {
            collection.Clear();
            for (;;) {
                SkipBlanks();
                NeedMore();
                if (FText[FPos] == '>') {
                    ++FPos;
                    break;
                }
                const std::size_t at = FPos;
                if (!sys::SameText(Word(), "item"))
                    Fail(at, sys::Format(texts::SFormExpected, std::string("item")));
                // The item is in the collection before its properties are read, so they are set on
                // an item that already has its place.
                TCollectionItem *item = collection.Add();
                ReadProperties(*item, depth + 1);
            }
        } catch (...) {
            collection.EndUpdate();
            throw;
        }
        collection.EndUpdate();
    }

    // Property lines up to "end"; object headers when `component` is given.
    void ReadProperties(TPersistent &object, int depth, TComponent *component = nullptr) {
        TDefinedReader defined;
        bool definedKnown = false;
        for (;;) {
            SkipBlanks();
            const std::size_t at = FPos;
            const std::string word = Word();
            if (sys::SameText(word, "end"))
                return;
            SkipBlanks();
            // The "=" decides: a property that is itself called "object" or "inline" is still read
            // as a property. For items no component is given, so they cannot contain objects.
            if (component && Peek() != '=' &&
                (sys::SameText(word, "object") || sys::SameText(word, "inherited") ||
                 sys::SameText(word, "inline"))) {
                // Back to the keyword, because ReadObject reads the header from its start.
                FPos = at;
                ReadObject(component, depth + 1);
                continue;
            }
            Expect('=');
            // Asked for at the first property line, then kept for the rest of this object. An
            // object without property lines is never asked.
            if (!definedKnown) {
                object.DefineProperties(defined);
                definedKnown = true;
            }
            // A published property goes before a defined one of the same name, and a path with a
            // dot is always taken as published.
            if (const TDefinedReader::TEntry *entry =
                    word.find('.') == std::string::npos && !object.ClassType().FindProperty(word)
                        ? defined.Find(word)
                        : nullptr) {
                ReadDefined(*entry, word, depth);
                continue;
            }
            ReadProperty(object, word, at, depth);
        }
    }

    void ReadDefined(const TDefinedReader::TEntry &entry, const std::string &name, int depth) {
        const TParsedValue v = ReadValue();
        sys::TMemoryStream data;
        if (v.Form == TValueForm::String && entry.Read) {
            // The callback expects a TReader, not text, so the string is put back into the stream
            // form that TDefinedWriter took it from.
            TWriter(data).WriteString(v.Text);
        } else if (v.Form == TValueForm::Collection && entry.Read) {
            // One byte tells the TReader that a collection comes. The items themselves are not in
            // this stream: the callback below reads them from the text.
            const auto type = static_cast<uint8_t>(TValueType::vaCollection);
            data.WriteBuffer(&type, 1);
        } else if (v.Form == TValueForm::Binary) {
            // The bytes go in unchanged and fit both callbacks: a TReader gets the stream its
            // TWriter once wrote, a binary reader gets the plain data.
            data.WriteBuffer(v.Text.data(), static_cast<int64_t>(v.Text.size()));
        } else {
            Fail(v.Pos, sys::Format(texts::SFormInvalidValue, name));
        }
        data.SetPosition(0);
        // The items follow in the text; a property that does not read them leaves the text unreadable.
        bool itemsRead = false;
        try {
            if (entry.Read) {
                TReader reader(data, [&](TCollection &collection) {
                    itemsRead = true;
                    ReadCollection(collection, depth + 1);
                });
                entry.Read(reader);
            } else {
                entry.ReadBinary(data);
            }
        } catch (const sys::Exception &e) {
            // The value is not of the kind the property reads: say which property.
            if (std::string_view(e.what()) == texts::SInvalidPropertyValue)
                Fail(v.Pos, sys::Format(texts::SFormInvalidValue, name));
            Fail(v.Pos, e.what());
        }
        if (v.Form == TValueForm::Collection && !itemsRead)
            Fail(v.Pos, sys::Format(texts::SFormInvalidValue, name));
    }

    void ReadProperty(TPersistent &object, const std::string &path, std::size_t at, int depth) {
        TPersistent *instance = &object;
        std::string_view rest = path;
        const TPropertyInfo *p = nullptr;
        // Follows the path one name at a time. For "Position.X" the dot at 8 gives "Position",
        // whose object becomes the instance; "X" has no dot left, so it is the property to set. A
        // part that is null ends the walk with an error.
        for (;;) {
            const std::size_t dot = rest.find('.');
            p = instance->ClassType().FindProperty(rest.substr(0, dot));
            if (!p)
                Fail(at, sys::Format(texts::SUnknownProperty, path));
            if (dot == std::string_view::npos)
                break;
            if (p->Kind() != TTypeKind::Class)
                Fail(at, sys::Format(texts::SUnknownProperty, path));
            instance = p->GetObject(instance);
            if (!instance)
                Fail(at, sys::Format(texts::SUnknownProperty, path));
            rest.remove_prefix(dot + 1);
        }
        const TParsedValue v = ReadValue();
        auto wrong = [&] { Fail(v.Pos, sys::Format(texts::SFormInvalidValue, path)); };
        // What a setter throws has no position, so it is turned into a fault at the value. Faults
        // from inside a nested collection pass through with their own.
        try {
            switch (p->Kind()) {
            case TTypeKind::String:
                if (v.Form != TValueForm::String)
                    wrong();
                p->SetString(instance, v.Text);
                break;
            case TTypeKind::Record:
                // Both forms are accepted because WriteProperties falls back to a string for a
                // record text that does not fit in one pair of brackets.
                if (v.Form == TValueForm::Record)
                    p->SetText(instance, v.Text);
                else if (v.Form == TValueForm::String)
                    p->SetString(instance, v.Text);
                else
                    wrong();
                break;
            case TTypeKind::Set:
                if (v.Form != TValueForm::Set)
                    wrong();
                p->SetText(instance, v.Text);
                break;
            case TTypeKind::Class: {
                if (v.Form == TValueForm::Collection) {
                    // The collection is filled in place and never replaced, so a read-only
                    // property can hold one. Other objects cannot be given this way.
                    auto *collection = dynamic_cast<TCollection *>(p->GetObject(instance));
                    if (!collection)
                        wrong();
                    ReadCollection(*collection, depth + 1);
                } else if (v.Form == TValueForm::Bare) {
                    if (p->IsReadOnly())
                        Fail(at, sys::Format(texts::SPropertyReadOnly, path));
                    // Not looked up yet, since the named object may come later in the text. The
                    // instance has to stay alive until Read goes through the list.
                    FFixups.push_back({instance, p, v.Text, v.Pos});
                } else {
                    wrong();
                }
                break;
            }
            default:
                if (v.Form != TValueForm::Bare)
                    wrong();
                p->SetText(instance, v.Text);
                break;
            }
        } catch (const sys::Exception &e) {
            Fail(v.Pos, e.what());
        }
    }

    void Fixup(TComponent *root, const TFixup &f) {
        TComponent *target = nullptr;
        if (sys::SameText(f.Name, "nil"))
            target = nullptr;
        else if (sys::SameText(root->Name(), f.Name))
            target = root;
        else if (!(target = root->FindComponent(f.Name)))
            target = FindGlobalComponent(f.Name);
        // A null target is right only for "nil"; for other names it means that nothing was found.
        if (!target && !sys::SameText(f.Name, "nil"))
            Fail(f.Pos, sys::Format(texts::SComponentNotFound, f.Name));
        try {
            f.Property->SetObject(f.Instance, target);
        } catch (const sys::EInvalidCast &) {
            Fail(f.Pos, sys::Format(texts::SFormWrongClass, f.Name, f.Property->TypeName()));
        } catch (const sys::Exception &e) {
            Fail(f.Pos, e.what());
        }
    }

    // "object Name: TClass" (or "object TClass"), its properties and nested objects, "end". `parent` is
    // the object around it (none for the root).
    TComponent *ReadObject(TComponent *parent, int depth) {
        if (depth > kMaxDepth)
            Fail(FPos, texts::SFormTooDeep);
        SkipBlanks();
        const std::size_t at = FPos;
        const std::string keyword = Word();
        if (!sys::SameText(keyword, "object") && !sys::SameText(keyword, "inherited") &&
            !sys::SameText(keyword, "inline"))
            Fail(at, sys::Format(texts::SFormExpected, std::string("object")));
        std::string name = Word();
        std::string className;
        SkipBlanks();
        // With a ":" the first word was the name. Without one it was the class, and the object
        // stays unnamed, so no reference in the text can name it.
        if (Peek() == ':') {
            ++FPos;
            className = Word();
        } else {
            className = name;
            name.clear();
        }
        const TMetaClass *meta = GetClass(className);
        if (!meta)
            Fail(at, sys::Format(texts::SClassNotFound, className));
        if (!meta->InheritsFrom(TComponent::StaticClass()))
            Fail(at, sys::Format(texts::SFormWrongClass, className, std::string("TComponent")));

        TComponent *component = nullptr;
        if (parent) {
            // An object the root made itself (in its constructor) is filled in, not made twice.
            TComponent *existing = name.empty() ? nullptr : FRoot->FindComponent(name);
            if (existing && existing->ClassType().InheritsFrom(*meta) &&
                std::find(FCreated.begin(), FCreated.end(), existing) == FCreated.end()) {
                component = existing;
            } else {
                // Nested objects are owned by the root whatever object is around them; the one
                // around them only becomes their parent. This is why freeing the root in Discard
                // also frees a half-read tree.
                component = meta->CreateComponent(FRoot);
                Started(component);
            }
        } else {
            component = meta->CreateComponent(FOwner);
            // Set before anything else can fail, so that an error in the root's own properties
            // already finds it to free.
            FRoot = component;
            Started(component);
        }
        try {
            // The name comes before the properties and the nested objects. An object that was
            // found by name and already has exactly this one is left alone.
            if (!name.empty() && component->Name() != name)
                component->SetName(name);
        } catch (const sys::Exception &e) {
            Fail(at, e.what());
        }
        auto *child = dynamic_cast<TFmxObject *>(component);
        auto *around = dynamic_cast<TFmxObject *>(parent);
        // Joined to its parent before its properties are read, so they are set on an object
        // already in the tree. An existing object that is already in the right place keeps its
        // position among the children.
        if (child && around && child->Parent() != around)
            around->AddObject(child);
        // The object is passed a second time as the component, which is what lets its block
        // contain further objects.
        ReadProperties(*component, depth, component);
        return component;
    }

    // Sets both flags before the first property is read, so that setters can tell loading from
    // ordinary use. Being in FCreated also keeps a second block of the same name from filling this
    // object again.
    void Started(TComponent *component) {
        if (!FRoot)
            FRoot = component;
        FCreated.push_back(component);
        component->SetComponentStateFlag(csLoading, true);
        component->SetComponentStateFlag(csReading, true);
    }

    std::string_view FText;
    std::size_t FPos = 0;
    // Becomes the owner of the root alone, and may be null.
    TComponent *FOwner;
    TComponent *FRoot = nullptr;
    std::vector<TComponent *> FCreated;
    std::vector<TFixup> FFixups;
};

} // namespace

std::string WriteComponentToText(const TComponent &root) {
    // The writer lives for this one statement, so the objects it made for comparison are freed
    // before the caller has the text.
    return TTextWriter(root).Write();
}

void WriteComponentToStream(const TComponent &root, sys::TStream &stream) {
    const std::string text = WriteComponentToText(root);
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// The result is the root; with a null `owner` it belongs to the caller, who has to free it. The
// text is needed only during the call.
TComponent *ReadComponentFromText(std::string_view text, TComponent *owner) {
    return TTextReader(text, owner).Read();
}

TComponent *ReadComponentFromStream(sys::TStream &stream, TComponent *owner) {
    // Takes the rest of the stream as form text, so nothing else can follow it there: the reader
    // fails on anything but blanks after the last "end". The bytes are kept in a local because the
    // reader only holds a view of them.
    const sys::TBytes bytes = stream.ReadRemaining();
    return ReadComponentFromText(std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()),
                                 owner);
}

} // namespace fmx
