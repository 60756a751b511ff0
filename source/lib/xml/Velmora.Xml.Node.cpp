#include "lib/xml/Velmora.Xml.Node.h"

#include "lib/xml/Velmora.Xml.Document.h"

#include "platform/sys/DateUtils.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/NumberText.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <atomic>
#include <bit>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// A node given back to its arena is poisoned, so the sanitizer still catches a use after delete.
#define VELMORA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define VELMORA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define VELMORA_POISON(p, n) ((void)(p), (void)(n))
#define VELMORA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace velmora {

namespace {

constexpr const char *SIncompleteAttributeName = "invalid attribute name - incomplete namespace declaration";

const TMz_FormatSettings &FormatOf(const TMz_XmlDocument *document) {
    static const TMz_FormatSettings enUS = TMz_FormatSettings::EnUS();
    return document ? document->format() : enUS;
}

// Reads a float with the format's decimal separator (and only that one).
bool TryTextToFloat(std::string_view text, const TMz_FormatSettings &format, double &value) {
    if (format.DecimalSeparator == '.')
        return sys::TryStrToFloat(text, value);
    if (text.find('.') != std::string_view::npos)
        return false;
    std::string s(text);
    std::replace(s.begin(), s.end(), format.DecimalSeparator, '.');
    return sys::TryStrToFloat(s, value);
}

std::string FloatText(double value, const TMz_FormatSettings &format) {
    std::string s = sys::FloatToStr(value, 15);
    if (format.DecimalSeparator != '.')
        std::replace(s.begin(), s.end(), '.', format.DecimalSeparator);
    return s;
}

bool IsNumberStart(char c) {
    return c == '+' || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

// A signed 32-bit integer in decimal, or hexadecimal behind "0x"/"0X" after the optional sign.
bool TryTextToInt(std::string_view text, int32_t &value) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (!digits.empty() && digits.front() == '$') // the platform's other hexadecimal form is not ours
        return false;
    return sys::TryStrToInt(text, value);
}

} // namespace

sys::TValue MzStringToValue(std::string_view text, const TMz_FormatSettings &format) {
    if (text.empty())
        return {};
    const char first = text.front();
    if (IsNumberStart(first)) {
        if (text.find('.') != std::string_view::npos) {
            double d;
            if (TryTextToFloat(text, format, d))
                return sys::TValue(d);
            return sys::TValue(text);
        }
        int32_t i;
        if (TryTextToInt(text, i))
            return sys::TValue(i);
        return sys::TValue(text);
    }
    if (first == 'T' || first == 't' || first == 'F' || first == 'f') {
        if (sys::SameText(text, "True"))
            return sys::TValue(true);
        if (sys::SameText(text, "False"))
            return sys::TValue(false);
    }
    return sys::TValue(text);
}

// --- TMz_NodeArena ---

namespace {

// Every node starts with the arena it came from (nullptr: the general allocator); under the address
// sanitizer also with its size, to poison it when it is given back. Node memory is aligned to 8 bytes, all
// that the nodes and their containers need: a large tree holds millions of them, and a wider header and
// rounding made up a third of its memory.
struct TArenaHeader {
    TMz_NodeArena *Arena;
#if defined(__SANITIZE_ADDRESS__)
    size_t Size;
#endif
};
constexpr size_t ArenaHeader = sizeof(TArenaHeader);
constexpr size_t ArenaAlignment = 8;
static_assert(ArenaHeader % ArenaAlignment == 0);
#if !defined(__SANITIZE_ADDRESS__)
static_assert(ArenaHeader == sizeof(TMz_NodeArena *) &&
              ArenaAlignment == 8); // as the inline allocate writes it
#endif
static_assert(alignof(TMz_XmlElement) <= ArenaAlignment && alignof(TMz_XmlNamespace) <= ArenaAlignment &&
              alignof(TMz_XmlNodes) <= ArenaAlignment && alignof(std::max_align_t) >= ArenaAlignment);
constexpr size_t FirstArenaBlock = 64 * 1024;
constexpr size_t LargestArenaBlock = 4 * 1024 * 1024;

// Changes to nodes anywhere; trees may move between threads, so the count is shared.
std::atomic<uint64_t> gTreeChanges{0};
// The list of nodes holding memory outside the arena, while a load running library code only is under way.

} // namespace

TMz_NodeArena::~TMz_NodeArena() {
    for (size_t i = 0; i < FBlocks.size(); ++i) {
        VELMORA_UNPOISON(FBlocks[i], FBlockSizes[i]);
        ::operator delete(FBlocks[i]);
    }
}

void TMz_NodeArena::grow(size_t size) {
    // Blocks double up to a limit, so small documents stay small and large ones need few blocks. The shift
    // stops where the limit is reached: a document of millions of nodes takes more blocks than a size_t has
    // bits, and shifting by that many is undefined.
    constexpr size_t doublings = std::countr_zero(LargestArenaBlock / FirstArenaBlock);
    static_assert((FirstArenaBlock << doublings) == LargestArenaBlock);
    const size_t grown = FirstArenaBlock << std::min(FBlocks.size(), doublings);
    const size_t length = std::max(grown, size);
    FBlocks.reserve(FBlocks.size() + 1);
    FBlockSizes.reserve(FBlocks.size() + 1);
    char *block = static_cast<char *>(::operator new(length));
    FBlocks.push_back(block);
    FBlockSizes.push_back(length);
    FNext = block;
    FEnd = block + length;
}

void *TMz_NodeArena::take(size_t size) {
    size = (size + ArenaAlignment - 1) & ~(ArenaAlignment - 1);
    if (static_cast<size_t>(FEnd - FNext) < size) [[unlikely]]
        grow(size);
    void *memory = FNext;
    FNext += size;
    // Nodes are written as soon as they are taken, in order: asking now for the lines a little further on
    // lets them arrive while the parser works, instead of each new node waiting for its memory.
    if (FEnd - FNext > WriteAhead + 64) {
        __builtin_prefetch(FNext + WriteAhead, 1);
        __builtin_prefetch(FNext + WriteAhead + 64, 1);
    }
    return memory;
}

void *TMz_NodeArena::allocateSlow(size_t size) {
    TMz_NodeArena *arena = tCurrent;
    char *block =
        static_cast<char *>(arena ? arena->take(size + ArenaHeader) : ::operator new(size + ArenaHeader));
#if defined(__SANITIZE_ADDRESS__)
    ::new (block) TArenaHeader{arena, size};
#else
    ::new (block) TArenaHeader{arena};
#endif
    if (arena)
        arena->retain();
    return block + ArenaHeader;
}

void TMz_NodeArena::free(void *memory) noexcept {
    if (!memory)
        return;
    char *block = static_cast<char *>(memory) - ArenaHeader;
    const TArenaHeader header = *reinterpret_cast<const TArenaHeader *>(block);
    if (header.Arena) {
#if defined(__SANITIZE_ADDRESS__)
        VELMORA_POISON(block, header.Size + ArenaHeader);
#endif
        header.Arena->release();
    } else {
        ::operator delete(block);
    }
}

bool TMz_NodeArena::fromHeap(const void *memory) noexcept {
    return !reinterpret_cast<const TArenaHeader *>(static_cast<const char *>(memory) - ArenaHeader)->Arena;
}

TMz_NodeArena::TScope::TScope(TMz_NodeArena *arena) noexcept : FPrevious(tCurrent) {
    tCurrent = arena;
}

TMz_NodeArena::TScope::~TScope() {
    tCurrent = FPrevious;
}

// --- TMz_XmlNode ---

namespace {

constexpr const size_t *EmptyName = TMz_NodeText::Empty;

// A name of the node's own: its length and bytes in node memory, freed with the node.
const size_t *NewName(std::string_view name) {
    if (name.empty())
        return EmptyName;
    return MzMakeEntry(TMz_NodeArena::allocate(sizeof(size_t) + name.size()), name);
}

} // namespace

TMz_XmlNode::TMz_XmlNode(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view prefix,
                         std::string_view name)
    : fDocument(document), fParent(parent), fOwnsName(!name.empty()),
      fNamespace(prefix.empty() ? nullptr : std::make_unique<std::string>(prefix)), fName(NewName(name)) {
    if (tHeapOwners && (fNamespace || (fOwnsName && TMz_NodeArena::fromHeap(fName))))
        noteHeapUse();
}

TMz_XmlNode::TMz_XmlNode(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view name,
                         std::string_view value, TMz_XmlNodeKind kind)
    : fDocument(document), fParent(parent), fKind(kind), fOwnsName(!name.empty()), fName(NewName(name)),
      fValue(value) {
    if (tHeapOwners && ((fOwnsName && TMz_NodeArena::fromHeap(fName)) || fValue.owned()))
        noteHeapUse();
}

uint64_t TMz_XmlNode::changeCount() noexcept {
    return gTreeChanges.load(std::memory_order_relaxed);
}

void TMz_XmlNode::countChange() noexcept {
    gTreeChanges.fetch_add(1, std::memory_order_relaxed);
}

TMz_XmlNode::TLoadScope::TLoadScope(std::vector<TMz_XmlNode *> *heapOwners) noexcept
    : FPrevious(tHeapOwners) {
    tHeapOwners = heapOwners;
}

TMz_XmlNode::TLoadScope::~TLoadScope() {
    tHeapOwners = FPrevious;
}

void TMz_XmlNode::stopNoting() noexcept {
    tHeapOwners = nullptr;
}

void TMz_XmlNode::noteHeapUse() {
    if (tHeapOwners && !fNoted) {
        tHeapOwners->push_back(this);
        fNoted = true;
    }
}

void TMz_XmlNode::releaseHeap() noexcept {
    // A name of the node's own lies in the arena that goes whole, unless it was made outside any.
    if (fOwnsName && TMz_NodeArena::fromHeap(fName)) {
        TMz_NodeArena::free(const_cast<size_t *>(fName));
        fOwnsName = false;
        fName = EmptyName;
    }
    fValue.release();
    fNamespace.reset();
    if (TMz_XmlElement *element = asElement()) {
        element->fNamespaces.reset();
        if (element->fAttributes)
            element->fAttributes->FIndex.reset();
    }
}
const std::string TMz_XmlNode::NoPrefix;

void TMz_XmlNode::noteIfFree() {
    if (fDocument && !fOwner && !fFree) {
        fDocument->noteFreeNode(this);
        fFree = true;
    }
}

void TMz_XmlNode::leaveFreeList() noexcept {
    if (fFree) {
        fDocument->forgetFreeNode(this);
        fFree = false;
    }
}

TMz_XmlNode::~TMz_XmlNode() {
    leaveFreeList();
    // Only a node some element holds leaves a tree by its destruction.
    if (fOwner)
        noteChange();
    // A node a load gives up leaves the load's list.
    if (fNoted && tHeapOwners) {
        auto it = std::find(tHeapOwners->rbegin(), tHeapOwners->rend(), this);
        if (it != tHeapOwners->rend())
            tHeapOwners->erase(std::next(it).base());
    }
    // A node destroyed directly, not through its element, leaves that element's containers first.
    if (fOwner)
        fOwner->detachNode(this);
    if (fOwnsName)
        TMz_NodeArena::free(const_cast<size_t *>(fName));
}

sys::TValue TMz_XmlNode::getValue() const {
    return fDocument ? fDocument->StringToValue(fValue.view())
                     : MzStringToValue(fValue.view(), FormatOf(nullptr));
}

void TMz_XmlNode::setValue(const sys::TValue &value) {
    noteChange();
    switch (value.Kind()) {
    case sys::TValueKind::DateTime:
        fValue.assign(sys::DateTimeToStr(value.AsDateTime()));
        break;
    case sys::TValueKind::Single:
    case sys::TValueKind::Double:
        fValue.assign(FloatText(value.AsDouble(), FormatOf(fDocument)));
        break;
    default:
        fValue.assign(value.ToString());
    }
}

std::string TMz_XmlNode::getQualifiedName() const {
    if (!fNamespace)
        return std::string(name());
    const std::string &prefix = *fNamespace;
    const std::string_view own = name();
    std::string qn;
    qn.reserve(prefix.size() + 1 + own.size());
    qn.append(prefix).append(1, ':').append(own);
    return qn;
}

bool TMz_XmlNode::hasQualifiedName(std::string_view qn) const noexcept {
    // The first characters tell most names of one map apart without a call to compare the rest.
    const std::string_view own = name();
    if (!fNamespace)
        return MzSameName(qn, own);
    const std::string &prefix = *fNamespace;
    return qn.size() == prefix.size() + 1 + own.size() && qn.starts_with(prefix) &&
           qn[prefix.size()] == ':' && qn.ends_with(own);
}

void TMz_XmlNode::changeDocument(TMz_XmlDocument *document) {
    // A loop rather than recursion: a moved subtree may be as deep as any document.
    std::vector<TMz_XmlNode *> pending{this};
    while (!pending.empty()) {
        TMz_XmlNode *node = pending.back();
        pending.pop_back();
        node->fDocument = document;
        node->fParent = node->fOwner;
        if (const TMz_XmlElement *element = node->asElement()) {
            if (element->fNodes)
                for (TMz_XmlElement *child : *element->fNodes)
                    pending.push_back(child);
            if (element->fAttributes)
                pending.insert(pending.end(), element->fAttributes->begin(), element->fAttributes->end());
            // A declaration stands in both maps: it is met twice, and moved the same way each time.
            if (element->fNamespaces)
                pending.insert(pending.end(), element->fNamespaces->begin(), element->fNamespaces->end());
        }
    }
}

bool TMz_XmlNode::defined(std::string_view prefix) const {
    // The xml prefix is bound by definition (xml:lang, xml:space) and never declared.
    return prefix == "xml" || (fParent && fParent->defined(prefix));
}

// --- TMz_XmlNodeMap ---

namespace {
constexpr std::string_view DeclarationPrefix = "xmlns:";
} // namespace

std::string TMz_XmlNodeMap::keyOf(const TMz_XmlNode *node) const {
    if (FDeclarationKeys && node->fDeclaration)
        return std::string(DeclarationPrefix) + node->getQualifiedName();
    return node->getQualifiedName();
}

bool TMz_XmlNodeMap::hasKey(const TMz_XmlNode *node, std::string_view key) const noexcept {
    if (FDeclarationKeys && node->fDeclaration)
        return key.starts_with(DeclarationPrefix) &&
               node->hasQualifiedName(key.substr(DeclarationPrefix.size()));
    return node->hasQualifiedName(key);
}

TMz_XmlNode *TMz_XmlNodeMap::find(std::string_view qn) const {
    if (FIndex) {
        auto it = FIndex->find(std::string(qn));
        return it == FIndex->end() ? nullptr : it->second;
    }
    for (TMz_XmlNode *node : FItems)
        if (hasKey(node, qn))
            return node;
    return nullptr;
}

TMz_XmlNode *TMz_XmlNodeMap::put(TMz_XmlNode *node) {
    // Most names carry no prefix: their qualified name is the name itself and needs no copy.
    const bool prefixed = node->fNamespace || (FDeclarationKeys && node->fDeclaration);
    if (!prefixed && !FIndex) {
        // The usual case, a plain name in a small map: one pass finds the node it displaces, if any.
        const std::string_view qn = node->name();
        for (TMz_XmlNode *&item : FItems) {
            // A plain item stands under its name; only prefixed items and declarations need the full test.
            const bool plainItem = !item->fNamespace && !(FDeclarationKeys && item->fDeclaration);
            if (plainItem ? MzSameName(item->name(), qn) : hasKey(item, qn)) {
                TMz_XmlNode *old = item;
                if (old == node)
                    return nullptr;
                item = node;
                return old;
            }
        }
        if (FItems.empty())
            FItems.reserve(4);
        FItems.push_back(node);
        if (FItems.size() > IndexThreshold)
            indexAll();
        return nullptr;
    }
    const std::string qualified = prefixed ? keyOf(node) : std::string();
    const std::string_view qn = prefixed ? std::string_view(qualified) : std::string_view(node->name());
    TMz_XmlNode *old = find(qn);
    if (old == node)
        return nullptr;
    if (old) {
        *std::find(FItems.begin(), FItems.end(), old) = node;
    } else {
        if (FItems.empty())
            FItems.reserve(4);
        FItems.push_back(node);
    }
    if (FIndex) {
        (*FIndex)[std::string(qn)] = node;
    } else if (FItems.size() > IndexThreshold) {
        indexAll();
    }
    return old;
}

void TMz_XmlNodeMap::indexAll() {
    FIndex = std::make_unique<std::unordered_map<std::string, TMz_XmlNode *>>();
    for (TMz_XmlNode *item : FItems)
        FIndex->emplace(keyOf(item), item);
}

bool TMz_XmlNodeMap::erase(const TMz_XmlNode *node) {
    auto it = std::find(FItems.begin(), FItems.end(), node);
    if (it == FItems.end())
        return false;
    FItems.erase(it);
    if (FIndex)
        FIndex->erase(keyOf(node));
    return true;
}

bool TMz_XmlNodeMap::contains(const TMz_XmlNode *node) const {
    return find(keyOf(node)) == node;
}

// --- TMz_XmlElement ---

namespace {
std::unique_ptr<TMz_XmlNodes> NewNodeList() {
    return std::make_unique<TMz_XmlNodes>();
}
} // namespace

std::unique_ptr<TMz_XmlNodes> (*TMz_XmlElement::nodelist_class)() = NewNodeList;

bool TMz_XmlElement::defaultNodeList() noexcept {
    return nodelist_class == NewNodeList;
}

TMz_XmlElement::TMz_XmlElement(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view prefix,
                               std::string_view name)
    : TMz_XmlNode(document, parent, prefix, name) {
    if (TMz_XmlElement *p = parent ? parent->asElement() : nullptr)
        p->add(this);
    noteIfFree();
}

TMz_XmlElement::~TMz_XmlElement() {
    // The node's own destruction counts as the change; what it holds goes with it uncounted.
    dropChildren();
    dropAttributes();
    dropNamespaces();
}

bool TMz_XmlElement::defined(std::string_view prefix) const {
    if (fNamespaces && fNamespaces->find(prefix))
        return true;
    return TMz_XmlNode::defined(prefix);
}

void TMz_XmlElement::detachNode(TMz_XmlNode *node) noexcept {
    if (fNodes) {
        // From the back: a node that leaves as it is destroyed is nearly always the one added last (a
        // failed load discards the elements it was reading).
        auto &items = fNodes->FItems;
        auto it =
            std::find_if(items.rbegin(), items.rend(), [node](const auto &p) { return p.get() == node; });
        if (it != items.rend()) {
            it->release();
            items.erase(std::next(it).base());
        }
    }
    if (fAttributes)
        fAttributes->erase(node);
    if (fNamespaces)
        fNamespaces->erase(node);
    node->fOwner = nullptr;
}

void TMz_XmlElement::adopt(TMz_XmlNode *node) {
    if (node->fOwner && node->fOwner != this)
        node->fOwner->detachNode(node);
}

void TMz_XmlElement::discardIfFree(TMz_XmlNode *node) {
    if ((fAttributes && fAttributes->contains(node)) || (fNamespaces && fNamespaces->contains(node)))
        return;
    node->fOwner = nullptr;
    delete node;
}

void TMz_XmlElement::add(TMz_XmlElement *child) {
    if (!child)
        return;
    // An element holding itself or one of its holders would own itself: the tree could never be freed.
    // Only an element with children can hold this one, so a new element (the parser's case) costs nothing.
    if (child == this)
        throw sys::EArgumentException(texts::SMzAddSelf);
    if (child->fNodes && child->fNodes->Count() > 0)
        for (const TMz_XmlElement *holder = fOwner; holder; holder = holder->fOwner)
            if (holder == child)
                throw sys::EArgumentException(texts::SMzAddAncestor);
    noteChange();
    if (child->fOwner)
        child->fOwner->detachNode(child);
    if (!fNodes) {
        fNodes = nodelist_class();
        fNodes->FItems.reserve(4);
    }
    fNodes->FItems.emplace_back(child);
    child->leaveFreeList();
    child->fOwner = this;
    // A child moved within the document must not ask the element it left, which may be gone first.
    child->fParent = this;
    if (child->fDocument != fDocument)
        child->changeDocument(fDocument);
}

void TMz_XmlElement::remove(TMz_XmlElement *child) {
    if (!fNodes || !child)
        return;
    noteChange();
    auto &items = fNodes->FItems;
    auto it = std::find_if(items.begin(), items.end(), [child](const auto &p) { return p.get() == child; });
    if (it == items.end())
        return;
    std::unique_ptr<TMz_XmlElement> taken = std::move(*it);
    items.erase(it);
    taken->fOwner = nullptr;
}

void TMz_XmlElement::clear() {
    noteChange();
    dropChildren();
}

void TMz_XmlElement::dropChildren() noexcept {
    std::unique_ptr<TMz_XmlNodes> nodes = std::move(fNodes);
    if (!nodes)
        return;
    // One pass over the children: each is let go and destroyed while its memory is at hand.
    for (auto &child : nodes->FItems) {
        child->fOwner = nullptr;
        child.reset();
    }
}

TMz_XmlElement *TMz_XmlElement::find(std::string_view name) const {
    if (fNodes)
        for (TMz_XmlElement *child : *fNodes)
            if (child->name() == name)
                return child;
    return nullptr;
}

TMz_XmlElement *TMz_XmlElement::find(TMz_XmlNodeClass nodeClass) const {
    if (fNodes && nodeClass)
        for (TMz_XmlElement *child : *fNodes)
            if (child->InheritsFrom(*nodeClass))
                return child;
    return nullptr;
}

TMz_XmlElement *TMz_XmlElement::searchUpwardsForNode(TMz_XmlNodeClass nodeClass) const {
    for (TMz_XmlNode *p = fParent; p && nodeClass; p = p->fParent) {
        TMz_XmlElement *e = p->asElement();
        if (!e)
            return nullptr;
        if (e->InheritsFrom(*nodeClass))
            return e;
    }
    return nullptr;
}

TMz_XmlElement *TMz_XmlElement::searchUpwardsForNode(std::string_view tagName) const {
    for (TMz_XmlNode *p = fParent; p; p = p->fParent) {
        TMz_XmlElement *e = p->asElement();
        if (!e)
            return nullptr;
        if (e->name() == tagName)
            return e;
    }
    return nullptr;
}

// --- attributes ---

void TMz_XmlElement::addAttribute(TMz_XmlAttribute *attribute) {
    if (!attribute)
        return;
    adopt(attribute);
    addParsedAttribute(attribute);
    attribute->leaveFreeList();
    attribute->fParent = this;
    if (attribute->fDocument != fDocument)
        attribute->changeDocument(fDocument);
}

void TMz_XmlElement::addParsedAttribute(TMz_XmlNode *attribute) {
    noteChange();
    if (!fAttributes)
        fAttributes.emplace(true);
    TMz_XmlNode *displaced = fAttributes->put(attribute);
    if (fAttributes->FIndex)
        noteHeapUse();
    attribute->fOwner = this;
    if (displaced)
        discardIfFree(displaced);
}

TMz_XmlAttribute *TMz_XmlElement::findAttribute(std::string_view qn) const {
    return fAttributes ? static_cast<TMz_XmlAttribute *>(fAttributes->find(qn)) : nullptr;
}

void TMz_XmlElement::addAttribute(std::string_view name, const sys::TValue &value) {
    TMz_XmlAttribute *attribute = findAttribute(name);
    if (!attribute)
        attribute = new TMz_XmlAttribute(fDocument, this, "", name);
    attribute->setValue(value);
}

void TMz_XmlElement::addAttribute(std::string_view name, const std::string &value) {
    addAttribute(name, sys::TValue(value));
}

void TMz_XmlElement::addAttribute(std::string_view name, int32_t value) {
    addAttribute(name, sys::TValue(value));
}

void TMz_XmlElement::addAttribute(std::string_view name, bool value) {
    addAttribute(name, sys::TValue(value));
}

void TMz_XmlElement::addAttribute(std::string_view name, double value) {
    addAttribute(name, sys::TValue(value));
}

void TMz_XmlElement::addAttribute(std::string_view name, float value) {
    addAttribute(name, sys::TValue(value));
}

bool TMz_XmlElement::getAttribute(std::string_view name, sys::TValue &value) const {
    const TMz_XmlAttribute *attribute = findAttribute(name);
    value = attribute ? attribute->getValue() : sys::TValue();
    return attribute != nullptr;
}

bool TMz_XmlElement::getAttribute(std::string_view name, std::string &value) const {
    const TMz_XmlAttribute *attribute = findAttribute(name);
    value = attribute ? attribute->getValue().AsString() : std::string();
    return attribute != nullptr;
}

bool TMz_XmlElement::getAttribute(std::string_view name, int32_t &value) const {
    const TMz_XmlAttribute *attribute = findAttribute(name);
    value = attribute ? attribute->getValue().AsInteger() : 0;
    return attribute != nullptr;
}

bool TMz_XmlElement::getAttribute(std::string_view name, bool &value) const {
    const TMz_XmlAttribute *attribute = findAttribute(name);
    value = attribute ? attribute->getValue().AsBoolean() : false;
    return attribute != nullptr;
}

bool TMz_XmlElement::getAttribute(std::string_view name, float &value) const {
    const TMz_XmlAttribute *attribute = findAttribute(name);
    value = attribute ? attribute->getValue().AsSingle() : 0.0f;
    return attribute != nullptr;
}

bool TMz_XmlElement::getAttribute(std::string_view name, double &value) const {
    value = 0;
    const TMz_XmlAttribute *attribute = findAttribute(name);
    if (!attribute)
        return false;
    const sys::TValue v = attribute->getValue();
    switch (v.Kind()) {
    case sys::TValueKind::Int32:
    case sys::TValueKind::Int64:
    case sys::TValueKind::Single:
    case sys::TValueKind::Double:
    case sys::TValueKind::DateTime:
        value = v.AsDouble();
        return true;
    case sys::TValueKind::String: {
        // A decimal comma, as a user may type it, reads too.
        std::string text = v.AsString();
        if (TryTextToFloat(text, FormatOf(fDocument), value))
            return true;
        std::replace(text.begin(), text.end(), ',', '.');
        if (sys::TryStrToFloat(text, value))
            return true;
        value = 0;
        return false;
    }
    default:
        return false;
    }
}

std::string TMz_XmlElement::getAttribute(std::string_view name) const {
    const TMz_XmlAttribute *attribute = findAttribute(name);
    return attribute ? attribute->getValue().ToString() : std::string();
}

TMz_XmlAttribute *TMz_XmlElement::newAttribute(std::string_view name) {
    if (name.find(':') == std::string_view::npos)
        return new TMz_XmlAttribute(fDocument, this, "", name);
    std::vector<std::string_view> pieces;
    size_t start = 0;
    for (;;) {
        const size_t colon = name.find(':', start);
        pieces.push_back(name.substr(start, colon == std::string_view::npos ? colon : colon - start));
        if (colon == std::string_view::npos)
            break;
        start = colon + 1;
    }
    if (pieces.back().empty())
        pieces.pop_back();
    if (pieces.size() < 2)
        throw EMz_XmlParseError(fDocument, nullptr, SIncompleteAttributeName);
    return new TMz_XmlAttribute(fDocument, this, pieces[0], pieces[1]);
}

void TMz_XmlElement::setAttribute(std::string_view name, std::string_view value) {
    const sys::TValue typed =
        fDocument ? fDocument->StringToValue(value) : MzStringToValue(value, FormatOf(nullptr));
    TMz_XmlAttribute *attribute = findAttribute(name);
    if (!attribute)
        attribute = newAttribute(name);
    attribute->setValue(typed);
}

std::string TMz_XmlElement::getAttributeRaw(std::string_view name) const {
    const TMz_XmlAttribute *attribute = findAttribute(name);
    return attribute ? std::string(attribute->getRawValue()) : std::string();
}

void TMz_XmlElement::setAttributeRaw(std::string_view name, std::string_view value) {
    TMz_XmlAttribute *attribute = findAttribute(name);
    if (!attribute)
        attribute = newAttribute(name);
    attribute->setRawValue(std::string(value));
}

std::unique_ptr<TMz_XmlAttribute> TMz_XmlElement::removeAttribute(TMz_XmlAttribute *attribute) {
    noteChange();
    if (!attribute || !fAttributes || !fAttributes->erase(attribute))
        return nullptr;
    if (fNamespaces && fNamespaces->contains(attribute))
        return nullptr;
    attribute->fOwner = nullptr;
    attribute->changeDocument(nullptr);
    return std::unique_ptr<TMz_XmlAttribute>(attribute);
}

void TMz_XmlElement::clearAttributes() {
    noteChange();
    dropAttributes();
}

void TMz_XmlElement::dropAttributes() noexcept {
    std::optional<TMz_XmlNodeMap> attributes = std::move(fAttributes);
    fAttributes.reset();
    if (!attributes)
        return;
    for (TMz_XmlNode *node : *attributes) {
        if (fNamespaces)
            fNamespaces->erase(node);
        node->fOwner = nullptr;
        delete node;
    }
}

// --- namespaces ---

void TMz_XmlElement::addNamespace(TMz_XmlNamespace *ns) {
    if (!ns)
        return;
    noteChange();
    adopt(ns);
    if (!fNamespaces)
        fNamespaces = std::make_unique<TMz_XmlNodeMap>();
    noteHeapUse();
    TMz_XmlNode *displaced = fNamespaces->put(ns);
    ns->leaveFreeList();
    ns->fOwner = this;
    ns->fParent = this;
    if (ns->fDocument != fDocument)
        ns->changeDocument(fDocument);
    if (displaced)
        discardIfFree(displaced);
}

std::unique_ptr<TMz_XmlNamespace> TMz_XmlElement::removeNamespace(TMz_XmlNamespace *ns) {
    noteChange();
    if (!ns || !fNamespaces || !fNamespaces->erase(ns))
        return nullptr;
    if (fAttributes && fAttributes->contains(ns))
        return nullptr;
    ns->fOwner = nullptr;
    ns->changeDocument(nullptr);
    return std::unique_ptr<TMz_XmlNamespace>(ns);
}

void TMz_XmlElement::clearNamespaces() {
    noteChange();
    dropNamespaces();
}

void TMz_XmlElement::dropNamespaces() noexcept {
    std::unique_ptr<TMz_XmlNodeMap> namespaces = std::move(fNamespaces);
    if (!namespaces)
        return;
    for (TMz_XmlNode *node : *namespaces) {
        if (fAttributes)
            fAttributes->erase(node);
        node->fOwner = nullptr;
        delete node;
    }
}

TMz_XmlNamespace *TMz_XmlElement::getNamespace(std::string_view prefix) const {
    return fNamespaces ? static_cast<TMz_XmlNamespace *>(fNamespaces->find(prefix)) : nullptr;
}

// --- TMz_XmlAttribute, TMz_XmlNamespace ---

TMz_XmlAttribute::TMz_XmlAttribute(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view prefix,
                                   std::string_view name)
    : TMz_XmlAttribute(document, parent, prefix, name, false) {
    noteIfFree();
}

TMz_XmlAttribute::TMz_XmlAttribute(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view prefix,
                                   std::string_view name, bool declaration)
    : TMz_XmlNode(document, parent, prefix, name) {
    fKind = mzAttribute;
    fDeclaration = declaration;
    if (TMz_XmlElement *p = parent ? parent->asElement() : nullptr)
        p->addAttribute(this);
}

TMz_XmlNamespace::TMz_XmlNamespace(TMz_XmlDocument *document, TMz_XmlNode *parent, std::string_view prefix,
                                   std::string_view name)
    : TMz_XmlAttribute(document, parent, prefix, name, true) {
    fKind = mzNamespace;
    if (TMz_XmlElement *p = parent ? parent->asElement() : nullptr)
        p->addNamespace(this);
    noteIfFree();
}

bool TMz_XmlNamespace::defined(std::string_view prefix) const {
    return name() == prefix || TMz_XmlAttribute::defined(prefix);
}

} // namespace velmora
