// The in-memory tree of the XML library: the node base, the element (the only node with children), the
// attribute and the namespace declaration, and the child list. Values are kept as raw text, typed on demand.
#pragma once

#include "platform/fmx/core/Persistent.h"
#include "platform/sys/Value.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace velmora {

namespace texts {
inline constexpr const char *SMzAddSelf = "an element cannot be added as a child of itself";
inline constexpr const char *SMzAddAncestor =
    "an element cannot be added as a child of one of its descendants";
} // namespace texts

class TMz_XmlDocument;
class TMz_StreamWriter;
class TMz_XmlNode;
class TMz_XmlElement;
class TMz_XmlAttribute;
class TMz_XmlNamespace;

enum TMz_XmlNodeKind : uint8_t {
    mzDefault = 0, // an element
    mzDocument = 1,
    mzDocType = 2,
    mzStylesheet = 3,
    mzData = 4,
    mzComment = 5,
    mzAttribute = 6,
    mzNamespace = 7,
};

// The number format the nodes type their texts with. Dates are always written in the en-US form.
struct TMz_FormatSettings {
    char DecimalSeparator = '.';
    static TMz_FormatSettings EnUS() { return {}; }
};

// Types a raw text: empty; a double when it starts like a number and holds "."; a 32-bit integer (decimal,
// or hexadecimal behind "0x"); a Boolean for "True"/"False" in any case; otherwise the text itself.
sys::TValue MzStringToValue(std::string_view text, const TMz_FormatSettings &format);

// Memory for the nodes of one load: blocks handed out in order and given back together once the document
// and every node taken from them are gone, so a node may outlive its document and `delete` stays valid on
// every node. Loading a large document would otherwise spend most of its time in the general allocator.
// The count of users is not atomic: a document and its nodes are used by one thread at a time.
class TMz_NodeArena {
public:
    TMz_NodeArena() = default;
    TMz_NodeArena(const TMz_NodeArena &) = delete;
    TMz_NodeArena &operator=(const TMz_NodeArena &) = delete;

    // Node memory comes from the arena installed on this thread, else from the general allocator. Inline
    // where the current block has room: a load takes memory for every node, attribute and list.
    [[gnu::always_inline]] static void *allocate(size_t size) {
#if !defined(__SANITIZE_ADDRESS__)
        if (TMz_NodeArena *arena = tCurrent) {
            // The header is the arena's address, as allocateSlow writes it; sizes are kept to 8 bytes.
            const size_t need = (size + sizeof(TMz_NodeArena *) + 7) & ~size_t(7);
            if (static_cast<size_t>(arena->FEnd - arena->FNext) >= need + WriteAhead + 64) {
                char *block = arena->FNext;
                arena->FNext += need;
                __builtin_prefetch(arena->FNext + WriteAhead, 1);
                __builtin_prefetch(arena->FNext + WriteAhead + 64, 1);
                ::new (block) TMz_NodeArena *(arena);
                ++arena->FUsers;
                return block + sizeof(TMz_NodeArena *);
            }
        }
#endif
        return allocateSlow(size);
    }
    static void free(void *memory) noexcept;
    // Whether memory from allocate came from the general allocator rather than an arena.
    static bool fromHeap(const void *memory) noexcept;
    // Memory that stays as long as the arena does, with no header and no count of its own: for bytes the
    // nodes of this arena share, which none of them frees.
    void *keep(size_t size) { return take(size); }
    // The same from the current block when it has `slack` bytes more beyond it, which the caller may
    // write (they are not handed out yet; a later request overwrites them); nullptr otherwise. Inline: a
    // load keeps nearly every value it reads, and most are a few bytes, best copied a word at a time.
    char *keepWithSlack(size_t size, size_t slack) noexcept {
        size = (size + 7) & ~size_t(7);
        if (static_cast<size_t>(FEnd - FNext) < size + slack)
            return nullptr;
        char *memory = FNext;
        FNext += size;
        return memory;
    }

    void retain() noexcept {
        ++FUsers;
    }
    void release() noexcept {
        if (--FUsers == 0)
            delete this;
    }
    // Whether only the creator's reference is left: no memory of the arena is in use.
    bool unused() const noexcept {
        return FUsers == 1;
    }
    // Gives every block back at once, whatever still lives in them: for an owner that knows nothing does.
    void discard() noexcept {
        delete this;
    }

    // Installs an arena on this thread for its lifetime (nullptr: none), restoring the previous one.
    class TScope {
    public:
        explicit TScope(TMz_NodeArena *arena) noexcept;
        ~TScope();
        TScope(const TScope &) = delete;
        TScope &operator=(const TScope &) = delete;

    private:
        TMz_NodeArena *FPrevious;
    };

private:
    // Nodes are written as soon as they are taken, in order: the lines this far on are asked for early.
    static constexpr std::ptrdiff_t WriteAhead = 1024;
    static inline thread_local TMz_NodeArena *tCurrent = nullptr;
    static void *allocateSlow(size_t size);
    ~TMz_NodeArena();
    void *take(size_t size);
    // Starts a new block for `size` bytes.
    void grow(size_t size);

    std::vector<char *> FBlocks;
    std::vector<size_t> FBlockSizes;
    char *FNext = nullptr;
    char *FEnd = nullptr;
    size_t FUsers = 1; // the creator's reference
};

// Hands out node memory for the containers of the nodes, so a child list or an attribute map filled by the
// parser lives next to its nodes and goes away with them, instead of costing the general allocator twice.
template <class T> struct TMz_NodeAllocator {
    using value_type = T;
    TMz_NodeAllocator() noexcept = default;
    template <class U> TMz_NodeAllocator(const TMz_NodeAllocator<U> &) noexcept {}
    T *allocate(size_t count) { return static_cast<T *>(TMz_NodeArena::allocate(count * sizeof(T))); }
    void deallocate(T *memory, size_t) noexcept { TMz_NodeArena::free(memory); }
    template <class U> bool operator==(const TMz_NodeAllocator<U> &) const noexcept { return true; }
};

// Whether two names are the same bytes. Names are short: up to sixteen bytes compare in two overlapping
// loads of each side instead of a call.
[[gnu::always_inline]] inline bool MzSameName(std::string_view a, std::string_view b) noexcept {
    const size_t n = a.size();
    if (n != b.size())
        return false;
    const char *x = a.data(), *y = b.data();
    if (n >= 8 && n <= 16) {
        uint64_t x0, x1, y0, y1;
        std::memcpy(&x0, x, 8);
        std::memcpy(&y0, y, 8);
        std::memcpy(&x1, x + n - 8, 8);
        std::memcpy(&y1, y + n - 8, 8);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (n >= 4 && n < 8) {
        uint32_t x0, x1, y0, y1;
        std::memcpy(&x0, x, 4);
        std::memcpy(&y0, y, 4);
        std::memcpy(&x1, x + n - 4, 4);
        std::memcpy(&y1, y + n - 4, 4);
        return ((x0 ^ y0) | (x1 ^ y1)) == 0;
    }
    if (n < 4) {
        for (size_t i = 0; i < n; ++i)
            if (x[i] != y[i])
                return false;
        return true;
    }
    return std::memcmp(x, y, n) == 0;
}

// Bytes in memory that outlives the node made with them: their length, then the bytes (see TMz_XmlNode).
struct TMz_KeptName {
    const size_t *Entry;
};

// The bytes of such an entry.
inline std::string_view MzEntryText(const size_t *entry) noexcept {
    return {reinterpret_cast<const char *>(entry + 1), *entry};
}

// Writes `text` as such an entry into `memory`, which has room for its length and bytes.
inline const size_t *MzMakeEntry(void *memory, std::string_view text) noexcept {
    auto *entry = static_cast<size_t *>(memory);
    *entry = text.size();
    std::memcpy(entry + 1, text.data(), text.size());
    return entry;
}

// A text as a load keeps it for a node (see TMz_NodeText): an entry in memory that outlives the node, or
// the bytes of a short text themselves.
struct TMz_KeptText {
    uintptr_t Bits;
};

// The raw text of a node: bytes kept where they outlive the node (the arena of the load that made it; the
// node does not free them), a text of up to seven bytes held in the word itself, or a string of the
// node's own, made when the text is first changed. One word each way, as nodes are many: the low two
// bits tell them apart (entries are aligned to eight bytes). A short text keeps its length and tag in the
// word's first byte and its bytes in the seven after it.
class TMz_NodeText {
public:
    static constexpr size_t Empty[1] = {0};
    static constexpr size_t MostInWord = sizeof(uintptr_t) - 1;
    static_assert(std::endian::native == std::endian::little, "a short text's bytes follow its first byte");

    // The word for a short text: `lowBytes` holds its bytes from the lowest on, and nothing above them.
    static constexpr TMz_KeptText Short(uint64_t lowBytes, size_t size) noexcept {
        return {static_cast<uintptr_t>((lowBytes << 8) | (size << 2) | 2)};
    }

    TMz_NodeText() noexcept = default;
    explicit TMz_NodeText(std::string_view text) {
        if (!text.empty())
            FBits = reinterpret_cast<uintptr_t>(new std::string(text)) | 1;
    }
    explicit TMz_NodeText(TMz_KeptText kept) noexcept : FBits(kept.Bits) {}
    ~TMz_NodeText() { release(); }
    TMz_NodeText(const TMz_NodeText &) = delete;
    TMz_NodeText &operator=(const TMz_NodeText &) = delete;

    std::string_view view() const noexcept {
        if (FBits & 3) {
            if (owned())
                return *string();
            return {reinterpret_cast<const char *>(&FBits) + 1, (FBits >> 2) & 7};
        }
        return MzEntryText(reinterpret_cast<const size_t *>(FBits));
    }
    bool empty() const noexcept { return view().empty(); }
    // Whether the text is a string of the node's own, on the general heap.
    bool owned() const noexcept { return FBits & 1; }
    // The node's own string, made from the kept bytes first.
    std::string &edit() {
        if (!owned())
            FBits = reinterpret_cast<uintptr_t>(new std::string(view())) | 1;
        return *string();
    }
    void assign(std::string text) {
        if (owned())
            *string() = std::move(text);
        else
            FBits = reinterpret_cast<uintptr_t>(new std::string(std::move(text))) | 1;
    }
    // Takes bytes that outlive the node, or a short text.
    void keep(TMz_KeptText kept) noexcept {
        release();
        FBits = kept.Bits;
    }
    // Frees a string of the node's own; the text is empty then.
    void release() noexcept {
        if (owned())
            delete string();
        FBits = reinterpret_cast<uintptr_t>(Empty);
    }

private:
    std::string *string() const noexcept { return reinterpret_cast<std::string *>(FBits & ~uintptr_t(1)); }
    uintptr_t FBits = reinterpret_cast<uintptr_t>(Empty);
};

// Class reference of the node base, used to find nodes by class.
using TMz_XmlNodeClass = const fmx::TMetaClass *;

// Class reference of an element class with its constructor, so a parser can build a caller's subclass.
struct TMz_XmlElementClass {
    using TCreate = TMz_XmlElement *(*)(TMz_XmlDocument *document, TMz_XmlNode *parent,
                                        std::string_view prefix, std::string_view name);
    TMz_XmlNodeClass Meta = nullptr;
    TCreate Create = nullptr;

    template <class T> static TMz_XmlElementClass Of() {
        return {&T::StaticClass(),
                [](TMz_XmlDocument *d, TMz_XmlNode *p, std::string_view prefix,
                   std::string_view name) -> TMz_XmlElement * { return new T(d, p, prefix, name); }};
    }
};

class TMz_XmlNode : public fmx::TPersistent {
    VELMORA_CLASS(TMz_XmlNode, fmx::TPersistent, "Velmora.Xml.Node")

    TMz_XmlNode(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view prefix,
                std::string_view name);
    ~TMz_XmlNode() override;
    // A node of that kind with a plain name and its raw value, as a parser reads them, held by no
    // container yet.
    TMz_XmlNode(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view name, std::string_view value,
                TMz_XmlNodeKind kind);

    [[gnu::always_inline]] static void *operator new(size_t size) { return TMz_NodeArena::allocate(size); }
    static void operator delete(void *memory) noexcept { TMz_NodeArena::free(memory); }

    TMz_XmlDocument *document() const noexcept { return fDocument; }
    TMz_XmlNode *parent() const noexcept { return fParent; }
    TMz_XmlNodeKind kind() const noexcept { return fKind; }
    void setKind(TMz_XmlNodeKind kind) noexcept { fKind = kind; }
    const std::string &namespacePrefix() const noexcept { return fNamespace ? *fNamespace : NoPrefix; }
    std::string_view name() const noexcept { return MzEntryText(fName); }
    bool closed() const noexcept { return fClosed; }
    void setClosed(bool closed) noexcept { fClosed = closed; }

    // The raw text typed afresh by the document's StringToValue.
    virtual sys::TValue getValue() const;
    // Stores the text form of the value (floats in the general 15-digit form, date-times as en-US text).
    virtual void setValue(const sys::TValue &value);
    // A view of the raw text, valid until the node's value changes or the node is destroyed.
    virtual std::string_view getRawValue() const noexcept { return fValue.view(); }
    virtual void setRawValue(std::string value) {
        noteChange();
        fValue.assign(std::move(value));
    }
    // "prefix:name", or the name alone without prefix.
    virtual std::string getQualifiedName() const;
    bool equals(std::string_view prefix, std::string_view name) const noexcept {
        return MzSameName(this->name(), name) && MzSameName(namespacePrefix(), prefix);
    }
    // Compares with a qualified name without building it.
    bool hasQualifiedName(std::string_view qualifiedName) const noexcept;
    // Whether a declaration of the prefix is in scope: the base asks the parent. The xml prefix always is.
    virtual bool defined(std::string_view prefix) const;
    virtual void toStream(TMz_StreamWriter &writer) const = 0;

    // The element whose child list or maps hold this node, if any.
    TMz_XmlElement *owner() const noexcept { return fOwner; }

    // This node as an element, without the cost of a dynamic cast on the parser's hot path.
    virtual TMz_XmlElement *asElement() noexcept { return nullptr; }
    virtual const TMz_XmlElement *asElement() const noexcept { return nullptr; }

protected:
    friend class TMz_XmlElement;
    friend class TMz_XmlDocument;
    friend class TMz_XmlNodeMap;

    static const std::string NoPrefix;

    // Every change to the texts or the ownership of nodes anywhere is counted, so a document can tell that
    // its tree is still exactly as its load left it. A load that runs library code only counts nothing:
    // it notes instead the nodes that hold memory outside its arena, in the list its scope installs.
    static uint64_t changeCount() noexcept;
    // Inline: every node a load makes joins its parent, and a load running library code only counts
    // nothing.
    static void noteChange() noexcept {
        if (!tHeapOwners)
            countChange();
    }
    static void countChange() noexcept;
    // The list of nodes holding memory outside the arena, while a load running library code only is under
    // way on this thread.
    static inline thread_local std::vector<TMz_XmlNode *> *tHeapOwners = nullptr;
    class TLoadScope {
    public:
        explicit TLoadScope(std::vector<TMz_XmlNode *> *heapOwners) noexcept;
        ~TLoadScope();
        TLoadScope(const TLoadScope &) = delete;
        TLoadScope &operator=(const TLoadScope &) = delete;

    private:
        std::vector<TMz_XmlNode *> *FPrevious;
    };
    // A failed load stops noting: its list is dropped whole, and a node destroyed with the partial tree
    // need not search it.
    static void stopNoting() noexcept;
    // Notes the node in the load's list when one of its texts or maps lives outside the arena.
    void noteHeapUse();
    // A node made by a parser with a name it keeps for the nodes of its load. Inline: a load makes one
    // for nearly every name it reads.
    TMz_XmlNode(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view prefix, TMz_KeptName name)
        : fDocument(document), fParent(parent),
          fNamespace(prefix.empty() ? nullptr : std::make_unique<std::string>(prefix)), fName(name.Entry) {
        if (tHeapOwners && fNamespace)
            noteHeapUse();
    }
    TMz_XmlNode(TMz_XmlDocument *document, TMz_XmlNode *parent, TMz_KeptName name, TMz_KeptText value,
                TMz_XmlNodeKind kind)
        : fDocument(document), fParent(parent), fKind(kind), fName(name.Entry), fValue(value) {}
    // Whether two names are the same: the same kept name, or the same bytes.
    static bool sameName(const size_t *a, const size_t *b) noexcept {
        return a == b || (*a == *b && MzSameName(MzEntryText(a), MzEntryText(b)));
    }
    // The node's own string for its value, for a parser to fill. The node is noted before the string is
    // made: a load that fails while filling it then still frees it with the rest of the tree.
    std::string &editValue() {
        if (!fValue.owned())
            noteHeapUse();
        return fValue.edit();
    }
    // The same once the raw value has been written: a value of the node's own lives outside the arena.
    // Inline, as the parser asks after every value and nearly all of them are kept in the arena.
    void noteValue() {
        if (fValue.owned())
            noteHeapUse();
    }
    // Moves the node and everything it holds to another document, or to none: a node must not point at a
    // document it has left, which may be gone long before the node. Each node moved takes the element
    // holding it as its parent, as the parent it had stays behind in the old tree.
    void changeDocument(TMz_XmlDocument *document);
    // The qualified name, written without building it first.
    void writeQualifiedName(TMz_StreamWriter &writer) const;
    // Frees what the node holds outside the arena, for a tree that is dropped with its arena whole.
    void releaseHeap() noexcept;
    // A node just made outside any tree is noted by its document, so that it forgets the document when the
    // document goes first; one that joins a tree (or becomes a document's root) leaves that list.
    void noteIfFree();
    void leaveFreeList() noexcept;

    TMz_XmlDocument *fDocument;
    TMz_XmlNode *fParent;
    TMz_XmlNodeKind fKind = mzDefault;
    bool fClosed = false;
    // The node stands in the list of a load (see noteHeapUse).
    bool fNoted = false;
    // A namespace declaration (see TMz_XmlNodeMap); fixed when the node is made, as it decides its key.
    bool fDeclaration = false;
    // The node was made for a document outside any tree and stands in the document's list of such nodes
    // (see TMz_XmlDocument::noteFreeNode), until it joins a tree or is destroyed.
    bool fFree = false;
    // The node allocated its name itself and frees it; a parser's names are kept once per load, in the
    // arena its nodes live in, and shared by every node of that name.
    bool fOwnsName = false;
    // Almost no name carries a prefix: none is stored then, which keeps the nodes of a large tree small.
    std::unique_ptr<std::string> fNamespace;
    // The name's length followed by its bytes: a node holds one pointer for it. Names never change.
    const size_t *fName;
    TMz_NodeText fValue;
    // Kept apart from fParent: a node may be added to an element that is not its parent, and it must leave
    // exactly the containers that hold it when it is destroyed.
    TMz_XmlElement *fOwner = nullptr;
};

// The children of an element in document order; the list owns them.
class TMz_XmlNodes {
public:
    virtual ~TMz_XmlNodes() = default;

    [[gnu::always_inline]] static void *operator new(size_t size) { return TMz_NodeArena::allocate(size); }
    static void operator delete(void *memory) noexcept { TMz_NodeArena::free(memory); }

    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TMz_XmlElement *;
        using difference_type = std::ptrdiff_t;
        using pointer = TMz_XmlElement **;
        using reference = TMz_XmlElement *;
        explicit iterator(const std::unique_ptr<TMz_XmlElement> *it) : FIt(it) {}
        TMz_XmlElement *operator*() const { return FIt->get(); }
        iterator &operator++() {
            ++FIt;
            return *this;
        }
        bool operator==(const iterator &other) const = default;

    private:
        const std::unique_ptr<TMz_XmlElement> *FIt;
    };

    iterator begin() const { return iterator(FItems.data()); }
    iterator end() const { return iterator(FItems.data() + FItems.size()); }
    size_t Count() const noexcept { return FItems.size(); }
    TMz_XmlElement *operator[](size_t index) const { return FItems.at(index).get(); }

private:
    friend class TMz_XmlElement;
    std::vector<std::unique_ptr<TMz_XmlElement>, TMz_NodeAllocator<std::unique_ptr<TMz_XmlElement>>> FItems;
};

// A map from qualified name to node, kept in insertion order; lookups switch to a hash index once the map
// grows, so a tag with very many attributes still parses in linear time. Holds the nodes without owning
// them: the element decides when a node dies, because a namespace node stands in two maps.
class TMz_XmlNodeMap {
public:
    // An element's attribute map keys a namespace declaration as "xmlns:" and its prefix, so that the
    // declaration of p and an attribute named p stand side by side; the namespace map keys it by the prefix.
    explicit TMz_XmlNodeMap(bool declarationKeys = false) noexcept : FDeclarationKeys(declarationKeys) {}

    TMz_XmlNode *find(std::string_view qualifiedName) const;
    // Enters the node under its qualified name; returns the node it displaced, or nullptr.
    TMz_XmlNode *put(TMz_XmlNode *node);
    // Removes the node when it stands in the map (by identity).
    bool erase(const TMz_XmlNode *node);
    bool contains(const TMz_XmlNode *node) const;
    size_t Count() const noexcept { return FItems.size(); }
    TMz_XmlNode *const *begin() const { return FItems.data(); }
    TMz_XmlNode *const *end() const { return FItems.data() + FItems.size(); }

private:
    friend class TMz_XmlNode;
    friend class TMz_XmlElement;
    friend class TMz_XmlDocument;
    static constexpr size_t IndexThreshold = 8;
    // The name the node stands under here.
    std::string keyOf(const TMz_XmlNode *node) const;
    bool hasKey(const TMz_XmlNode *node, std::string_view key) const noexcept;
    // Starts the hash index over every entry.
    void indexAll();
    bool FDeclarationKeys;
    std::vector<TMz_XmlNode *, TMz_NodeAllocator<TMz_XmlNode *>> FItems;
    std::unique_ptr<std::unordered_map<std::string, TMz_XmlNode *>> FIndex;
};

class TMz_XmlElement : public TMz_XmlNode {
    VELMORA_CLASS(TMz_XmlElement, TMz_XmlNode, "Velmora.Xml.Node")

    // With an element as parent, the new element appends itself to the parent's children and the parent
    // owns it; without one, the caller owns it.
    TMz_XmlElement(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view prefix,
                   std::string_view name);
    ~TMz_XmlElement() override;

    // Names the list class an element creates for its children.
    static std::unique_ptr<TMz_XmlNodes> (*nodelist_class)();

    TMz_XmlNodes *nodes() const noexcept { return fNodes.get(); }
    const TMz_XmlNodeMap *attributes() const noexcept { return fAttributes ? &*fAttributes : nullptr; }
    const TMz_XmlNodeMap *namespaces() const noexcept { return fNamespaces.get(); }

    bool defined(std::string_view prefix) const override;
    void toStream(TMz_StreamWriter &writer) const override;

    // Appends the child and takes ownership of it; a child held by another element (or already by this
    // one) moves here instead of being held twice. This element becomes the child's parent, so nothing
    // it left behind is asked about it again. A child from another document joins this element's
    // document, and so does everything it holds. The element itself
    // or an element holding it (directly or further up) raises EArgumentException and nothing changes.
    virtual void add(TMz_XmlElement *child);
    // Takes the first occurrence of the child out of the list and destroys it; a node that is not a child
    // of this element is left alone.
    virtual void remove(TMz_XmlElement *child);
    virtual void clear();
    // The first direct child with that local name (case-sensitive, prefix not compared).
    virtual TMz_XmlElement *find(std::string_view name) const;
    // The first direct child that is an instance of the class or of a subclass.
    virtual TMz_XmlElement *find(TMz_XmlNodeClass nodeClass) const;

    // Enters the node under its qualified name, replacing (and destroying) a node stored under that name.
    // A node of another document joins this element's document, as a child does.
    virtual void addAttribute(TMz_XmlAttribute *attribute);
    virtual void addAttribute(std::string_view name, const sys::TValue &value);
    virtual void addAttribute(std::string_view name, const std::string &value);
    void addAttribute(std::string_view name, const char *value) { addAttribute(name, std::string(value)); }
    virtual void addAttribute(std::string_view name, int32_t value);
    virtual void addAttribute(std::string_view name, bool value);
    virtual void addAttribute(std::string_view name, double value);
    virtual void addAttribute(std::string_view name, float value);

    virtual bool getAttribute(std::string_view name, sys::TValue &value) const;
    virtual bool getAttribute(std::string_view name, std::string &value) const;
    virtual bool getAttribute(std::string_view name, int32_t &value) const;
    virtual bool getAttribute(std::string_view name, bool &value) const;
    virtual bool getAttribute(std::string_view name, double &value) const;
    virtual bool getAttribute(std::string_view name, float &value) const;
    // The text form of the typed value; empty text when absent.
    std::string getAttribute(std::string_view name) const;
    // Types the text and stores its text form; a new attribute's name is split at ":" into prefix and name.
    void setAttribute(std::string_view name, std::string_view value);
    std::string getAttributeRaw(std::string_view name) const;
    void setAttributeRaw(std::string_view name, std::string_view value);
    TMz_XmlAttribute *findAttribute(std::string_view qualifiedName) const;

    // Takes the node out of the attribute map. When it stands in no map of this element any more the caller
    // owns it (it is returned, and it no longer names a parent or a document); otherwise nullptr.
    virtual std::unique_ptr<TMz_XmlAttribute> removeAttribute(TMz_XmlAttribute *attribute);
    virtual void clearAttributes();

    virtual void addNamespace(TMz_XmlNamespace *ns);
    // As removeAttribute, for the namespace map.
    virtual std::unique_ptr<TMz_XmlNamespace> removeNamespace(TMz_XmlNamespace *ns);
    virtual void clearNamespaces();
    TMz_XmlNamespace *getNamespace(std::string_view prefix) const;

    // The nearest ancestor that is an instance of the class (or has that local name); the walk stops at
    // the first ancestor that is not an element.
    TMz_XmlElement *searchUpwardsForNode(TMz_XmlNodeClass nodeClass) const;
    TMz_XmlElement *searchUpwardsForNode(std::string_view tagName) const;

    TMz_XmlElement *asElement() noexcept override { return this; }
    const TMz_XmlElement *asElement() const noexcept override { return this; }

protected:
    std::unique_ptr<TMz_XmlNodes> fNodes;
    // Held in place: most elements carry a few attributes, and a separate allocation per map costs the
    // parser dearly.
    std::optional<TMz_XmlNodeMap> fAttributes;
    // Declarations are rare: their map is made when the first one arrives.
    std::unique_ptr<TMz_XmlNodeMap> fNamespaces;

private:
    friend class TMz_XmlNode;
    friend class TMz_XmlDocument;
    // As a parser makes it, held by nothing yet, with a name kept for its load.
    TMz_XmlElement(TMz_XmlDocument *document, std::string_view prefix, TMz_KeptName name)
        : TMz_XmlNode(document, nullptr, prefix, name) {}
    // What add and addAttribute do for a node the parser has just made of the library's own classes, held
    // by nothing yet and holding nothing, without the tests such a node cannot fail.
    void appendNew(TMz_XmlElement *child) {
        noteChange();
        if (!fNodes) {
            // The library's own list class, as the parser builds only when elements get it.
            fNodes.reset(new TMz_XmlNodes);
            fNodes->FItems.reserve(4);
        }
        fNodes->FItems.emplace_back(child);
        child->fOwner = this;
    }
    // What addNewAttribute does for a plain attribute whose name the parser knows no attribute of the
    // element to have, while the element holds only plain attributes, fewer than the map indexes.
    void appendNewAttribute(TMz_XmlNode *attribute) {
        noteChange();
        if (!fAttributes)
            fAttributes.emplace(true).FItems.reserve(4);
        auto &items = fAttributes->FItems;
        // Grown here, so the usual append with room left is a store rather than a call.
        if (items.size() == items.capacity())
            items.reserve(2 * items.size());
        items.emplace_back(attribute);
        attribute->fOwner = this;
    }
    void addNewAttribute(TMz_XmlNode *attribute) {
        // A plain name joining a small map, the usual case: no other plain attribute may have its name,
        // which is what putting it in the map would find.
        if (!attribute->fNamespace) {
            if (!fAttributes) {
                noteChange();
                TMz_XmlNodeMap &map = fAttributes.emplace(true);
                map.FItems.reserve(4);
                map.FItems.push_back(attribute);
                attribute->fOwner = this;
                return;
            }
            TMz_XmlNodeMap &map = *fAttributes;
            if (!map.FIndex && map.FItems.size() < TMz_XmlNodeMap::IndexThreshold) {
                bool plain = true;
                for (const TMz_XmlNode *item : map.FItems)
                    if (item->fNamespace || item->fDeclaration || sameName(item->fName, attribute->fName))
                        plain = false;
                if (plain) {
                    noteChange();
                    map.FItems.push_back(attribute);
                    attribute->fOwner = this;
                    return;
                }
            }
        }
        addParsedAttribute(attribute);
    }
    // Enters a node no other element holds in the attribute map.
    void addParsedAttribute(TMz_XmlNode *attribute);
    // Destroy what the element holds without counting a change (see clear and its kind).
    void dropChildren() noexcept;
    void dropAttributes() noexcept;
    void dropNamespaces() noexcept;
    // Whether elements get the library's own child list class.
    static bool defaultNodeList() noexcept;
    // Takes the node out of every container of this element without destroying it.
    void detachNode(TMz_XmlNode *node) noexcept;
    // Makes the node leave the element that holds it, when that is another element.
    void adopt(TMz_XmlNode *node);
    // Destroys a node that has just left a map, unless the other map still holds it.
    void discardIfFree(TMz_XmlNode *node);
    TMz_XmlAttribute *newAttribute(std::string_view name);
    void writeDeclarationAttributes(TMz_StreamWriter &writer) const;
};

class TMz_XmlAttribute : public TMz_XmlNode {
    VELMORA_CLASS(TMz_XmlAttribute, TMz_XmlNode, "Velmora.Xml.Node")

    // With an element as parent the attribute enters the parent's attribute map, which then owns it.
    TMz_XmlAttribute(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view prefix,
                     std::string_view name);

    void toStream(TMz_StreamWriter &writer) const override;

protected:
    friend class TMz_XmlDocument;
    // For a namespace declaration, which enters the attribute map under its own key.
    TMz_XmlAttribute(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view prefix,
                     std::string_view name, bool declaration);
    // A plain attribute (the kind given is mzAttribute) with its value, as the parser reads it; the parser
    // enters it in the map.
    TMz_XmlAttribute(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view name,
                     std::string_view value, TMz_XmlNodeKind kind)
        : TMz_XmlNode(document, parent, name, value, kind) {}
    TMz_XmlAttribute(TMz_XmlDocument *document, TMz_XmlNode *parent, TMz_KeptName name,
                     TMz_KeptText value, TMz_XmlNodeKind kind)
        : TMz_XmlNode(document, parent, name, value, kind) {}
    // ="value", in quotation marks; a value holding one goes in apostrophes instead, so that it reads back
    // as it is, and with both kinds in it its quotation marks are written as &quot;.
    static void writeValue(TMz_StreamWriter &writer, std::string_view value);
};

// A declaration xmlns:name="value": the name is the declared prefix, the raw value the namespace text.
class TMz_XmlNamespace : public TMz_XmlAttribute {
    VELMORA_CLASS(TMz_XmlNamespace, TMz_XmlAttribute, "Velmora.Xml.Node")

    // Enters the parent's attribute map (as an attribute does) and its namespace map.
    TMz_XmlNamespace(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view prefix,
                     std::string_view name);

    bool defined(std::string_view prefix) const override;
    void toStream(TMz_StreamWriter &writer) const override;
};

} // namespace velmora
