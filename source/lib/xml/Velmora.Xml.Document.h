// The XML document: owns one tree whose root is the <?xml ...?> declaration, loads it with a strict
// recursive-descent parser over the character reader, saves it through the stream writer.
#pragma once

#include "lib/xml/Velmora.Xml.Node.h"
#include "lib/xml/Velmora.Xml.Parser.h"
#include "lib/xml/Velmora.Xml.Writer.h"

#include "platform/sys/Types.h"

#include <functional>
#include <unordered_set>

namespace velmora {

namespace texts {
inline constexpr const char *SMzTextBeforeHeader = "text outside of any element before the xml header";
inline constexpr const char *SMzNestingTooDeep = "elements nested deeper than %d levels";
inline constexpr const char *SMzTokenBufferSize = "token buffer size must be at least 1";
inline constexpr const char *SMzUnsupportedEncoding = "encoding %s is not supported";
inline constexpr const char *SMzDeclarationTooLong = "the xml declaration runs past %d bytes without its \"?>\"";
// Only NUL padding may follow a NUL or U+FFFF, which end the parse: anything else would be dropped unread.
inline constexpr const char *SMzNulInDocument = "a NUL character before the end of the document";
inline constexpr const char *SMzEndMarkInDocument = "a U+FFFF character before the end of the document";
// A declaration the data end inside of: the text after it may be missing, so it is not read as complete.
inline constexpr const char *SMzDeclarationNotClosed =
    "the data end inside the \"<?%s\" declaration, before its \"?>\"";
inline constexpr const char *SMzInstructionNotClosed = "processing instruction \"%s\" not closed by \"?>\"";
} // namespace texts

// Consulted before the parser creates a node. A node the hook supplies is taken as it is: it must already be
// held by `parent` (created with it as parent), except for a declaration, which the document takes as root.
using TMz_OnCreateNode = std::function<void(TMz_XmlDocument &document, TMz_StreamReader &reader,
                                            TMz_XmlNode *parent, std::string_view prefix,
                                            std::string_view name, TMz_XmlNodeKind kind, TMz_XmlNode *&node)>;

class TMz_XmlDocument : public fmx::TPersistent {
    VELMORA_CLASS(TMz_XmlDocument, fmx::TPersistent, "Velmora.Xml.Document")

    TMz_XmlDocument();
    ~TMz_XmlDocument() override;

    // The class the parser builds the root, elements, comments, CDATA and DOCTYPE nodes from.
    static TMz_XmlElementClass DocumentElementClass;
    static TMz_XmlElementClass &element_class() noexcept { return DocumentElementClass; }

    // Elements nested deeper than this fail to load, so hostile input cannot exhaust the stack.
    static constexpr int MaxDepth = 256;
    // The longest <?xml ...?> declaration read for its encoding: a longer one fails to load rather than
    // leave the text to a guess.
    static inline size_t MaxDeclarationSize = 64 * 1024;

    virtual void loadFromStream(sys::TStream &stream);
    virtual void loadFromString(const std::string &text);
    virtual void loadFromBytes(const sys::TBytes &bytes);
    virtual void loadFromFile(const std::string &fileName);
    virtual void saveToStream(sys::TStream *stream, bool beautify);
    virtual std::string saveToString(bool beautify);
    // Exactly the document's UTF-8 bytes; empty without root.
    virtual sys::TBytes saveToBytes(bool beautify);
    // Replaces the file only once the whole text is ready: a failed save leaves the old file as it was.
    virtual void saveToFile(const std::string &fileName, bool beautify);

    void setFormat(const TMz_FormatSettings &format) { fFormat = format; }
    const TMz_FormatSettings &format() const noexcept { return fFormat; }
    sys::TValue StringToValue(std::string_view text) const;

    int token_buffer_size() const noexcept { return fTokenBufferSize; }
    // Values below 1 raise EArgumentOutOfRangeException.
    void setTokenBufferSize(int size);
    const std::string &filename() const noexcept { return fFilename; }
    int32_t node_count() const noexcept { return fNodeCount; }
    TMz_XmlNode *root() const noexcept { return fRoot.get(); }
    // A root made for another document, or for none, joins this one with everything it holds.
    void setRoot(std::unique_ptr<TMz_XmlNode> root) {
        TMz_XmlNode::noteChange();
        if (root)
            root->leaveFreeList();
        if (root && root->fDocument != this)
            root->changeDocument(this);
        fRoot = std::move(root);
    }
    const TMz_OnCreateNode &onCreateNode() const noexcept { return fOnCreateNode; }
    void setOnCreateNode(TMz_OnCreateNode hook) { fOnCreateNode = std::move(hook); }

protected:
    // The parser's steps; they read from the reader of the load in progress.
    void parse(TMz_XmlNode *node, int depth);
    bool parseTag(TMz_XmlNode *node, int depth);
    bool parseAttributes(TMz_XmlNode *node);
    void parseAttribute(TMz_XmlAttribute *attribute);
    void parseNamespace(TMz_XmlNamespace *ns);
    std::u16string_view parseToken();
    std::u16string_view parseDelimitedString();
    std::u16string_view parseUntilReservedChar(std::u16string_view set);
    std::u16string_view parseUntilReservedString(std::u16string_view terminator);
    // A DOCTYPE declaration's value, an internal subset included; the cursor stops on its final ">".
    std::u16string_view parseDoctypeValue();

private:
    friend class TMz_XmlNode;
    // The nodes made for this document that stand in no tree (see TMz_XmlNode::noteIfFree): when the
    // document goes, they and all they hold forget it rather than point at freed memory.
    void noteFreeNode(TMz_XmlNode *node) { fFreeNodes.insert(node); }
    void forgetFreeNode(TMz_XmlNode *node) noexcept { fFreeNodes.erase(node); }
    void releaseFreeNodes() noexcept;
    // The parser over the bytes of a valid UTF-8 text, for loads that need no character reader.
    class TUtf8Parser;
    // A load's set-up and ending around `parse`: the arena, the list of nodes holding outside memory, the
    // state that lets a tree be dropped whole.
    template <class Parse> void runLoad(bool trusted, Parse parse);
    [[noreturn]] void fail(std::string_view text) const;
    // Why content starting with `c` (not markup) cannot stand in the node, or nullptr when it can be text.
    static const char *textRefusal(const TMz_XmlNode *node, char16_t c) noexcept;
    template <class... Args> [[noreturn]] void fail(std::string_view format, const Args &...args) const;
    void parseValue(TMz_XmlAttribute *node, bool isNamespace);
    // The next character inside a tag; the end of the data there is an error.
    char16_t readInTag();
    // Whether the text holds a character at that index, decoding more of the stream when needed.
    bool hasChar(int64_t position);
    // The first position from `position` on whose character fails the test, or the end of the text.
    template <class Pred> int64_t scanWhile(int64_t position, Pred pred);
    int64_t skipBlanks(int64_t position);
    // A name as the parser read it (see parseName).
    class TName;
    // Reads "name" or "prefix:name" as two tokens.
    void parseName(TName &prefix, TName &name);
    // The node the hook supplies, or nullptr. Inline: without a hook, the usual case, it costs a test.
    TMz_XmlNode *hookNode(TMz_XmlNode *parent, std::string_view prefix, std::string_view name,
                          TMz_XmlNodeKind kind) {
        return fOnCreateNode ? callHook(parent, prefix, name, kind) : nullptr;
    }
    TMz_XmlNode *callHook(TMz_XmlNode *parent, std::string_view prefix, std::string_view name,
                          TMz_XmlNodeKind kind);
    TMz_XmlElement *newElement(TMz_XmlNode *parent, std::string_view prefix, std::string_view name,
                               TMz_XmlNodeKind kind);
    bool parseSpecial(TMz_XmlNode *node, char16_t c);
    bool parseDeclaration(TMz_XmlNode *node, int depth);
    // A document whose first markup is not a declaration: an empty declaration becomes its root.
    void parseWithoutDeclaration(int depth);
    // Makes the root (from the hook or as a new declaration node) and reads into it; a failure leaves
    // no root.
    TMz_XmlNode *newRoot(TMz_XmlNode *node, std::string_view name, TMz_XmlNodeKind kind);
    // The load is failing: what it noted is dropped at once (see TMz_XmlNode::stopNoting). A load that
    // runs library code only keeps its list instead, and its tree is dropped with the arena whole (see
    // dropFailedTree); returns whether it is such a load.
    bool abandonLoad() noexcept;
    static bool abandonOf(void *document) noexcept {
        return static_cast<TMz_XmlDocument *>(document)->abandonLoad();
    }
    // The root of a failed load goes: node by node, or for a load running library code only, by freeing
    // what the noted nodes hold outside the arena and letting the arena go whole when the load ends.
    void dropFailedTree() noexcept;
    // Frees what the noted nodes hold outside the arena and empties the list.
    void releaseNoted() noexcept;
    void parseElement(TMz_XmlNode *node, int depth);
    // A processing instruction of the given name inside the document: a child of the node.
    void parseInstruction(TMz_XmlNode *node, std::string_view name);
    // After the parse: what is left of the data past a NUL or U+FFFF that stopped it must be NUL padding.
    void checkEnd();

    int fTokenBufferSize = 16;
    TMz_FormatSettings fFormat;
    std::string fFilename;
    int32_t fNodeCount = 0;
    std::unique_ptr<TMz_XmlNode> fRoot;
    TMz_OnCreateNode fOnCreateNode;
    TMz_StreamReader *fReader = nullptr;
    // Where the nodes of this document's loads live; created by the first load.
    TMz_NodeArena *fArena = nullptr;
    // The stream of a loader whose stream runs no caller's code while it is read.
    const sys::TStream *fTrustedStream = nullptr;
    // The last load ran library code only and succeeded; with the change count it left, the tree can be
    // dropped with its arena whole, after freeing what the noted nodes hold outside it.
    bool fPristine = false;
    uint64_t fLoadChanges = 0;
    // The load under way runs library code only; its failure drops the partial tree with the arena.
    bool fQuietLoad = false;
    bool fDiscardArena = false;
    std::vector<TMz_XmlNode *> fHeapOwners;
    std::unordered_set<TMz_XmlNode *> fFreeNodes;
};

// A parse failure; the message ends with the document's file name and the reader's cursor.
class EMz_XmlParseError : public sys::Exception {
public:
    EMz_XmlParseError(const TMz_XmlDocument *document, const TMz_StreamReader *reader, std::string_view text);
    template <class... Args>
    requires(sizeof...(Args) > 0)
        EMz_XmlParseError(const TMz_XmlDocument *document, const TMz_StreamReader *reader,
                          std::string_view format, const Args &...args)
        : EMz_XmlParseError(document, reader, sys::Format(format, args...)) {}
};

template <class... Args> void TMz_XmlDocument::fail(std::string_view format, const Args &...args) const {
    throw EMz_XmlParseError(this, fReader, format, args...);
}

// The suffix every parse and storing error ends with: ` ["<file name>" at <position>]`.
std::string MzErrorSuffix(const TMz_XmlDocument *document, int64_t position);
std::string MzErrorSuffix(const std::string &fileName, int64_t position);

} // namespace velmora
