/*
 * Items link themselves to their collection: creating, moving and destroying one all pass through
 * SetCollection, which has RemoveItem and InsertItem keep the list and the item's back pointer in
 * step. Deleting an item is therefore enough to take it off the list. Update is held back while
 * FUpdateCount is above zero, whereas Notify is called even inside a bracket.
 */
#include "platform/fmx/core/Collection.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

#include <algorithm>

namespace fmx {

namespace {

[[noreturn]] void IndexError(int index) {
    throw sys::EListError(sys::Format(sys::texts::SListIndexError, index));
}

// Ends an update bracket also when an item's Assign raises.
struct TUpdateBracket {
    explicit TUpdateBracket(TCollection &c) : Collection(c) { c.BeginUpdate(); }
    ~TUpdateBracket() { Collection.EndUpdate(); }
    TCollection &Collection;
};

} // namespace

TCollectionItem::TCollectionItem(TCollection *collection) {
    SetCollection(collection);
}

TCollectionItem::~TCollectionItem() {
    SetCollection(nullptr);
}

void TCollectionItem::SetCollection(TCollection *value) {
    if (value == FCollection)
        return;
    // Leaving comes first: InsertItem overwrites FCollection, the only way back to the old
    // collection.
    if (FCollection)
        FCollection->RemoveItem(this);
    if (value)
        value->InsertItem(this);
}

int TCollectionItem::Index() const {
    if (!FCollection)
        return -1;
    const auto &items = FCollection->FItems;
    return static_cast<int>(std::find(items.begin(), items.end(), this) - items.begin());
}

void TCollectionItem::SetIndex(int value) {
    const int current = Index();
    if (current < 0 || current == value)
        return;
    auto &items = FCollection->FItems;
    if (value < 0 || value >= static_cast<int>(items.size()))
        IndexError(value);
    items.erase(items.begin() + current);
    // The position counts in the shortened list: moving A to 2 in A B C D leaves B C D, then gives
    // B C A D.
    items.insert(items.begin() + value, this);
    Changed(true);
}

TPersistent *TCollectionItem::GetOwner() const {
    return FCollection;
}

std::string TCollectionItem::GetDisplayName() const {
    return ClassName();
}

void TCollectionItem::SetDisplayName(const std::string &) {
    Changed(false);
}

void TCollectionItem::Changed(bool allItems) {
    if (FCollection && FCollection->FUpdateCount == 0)
        FCollection->Update(allItems ? nullptr : this);
}

TCollection::TCollection(const TMetaClass &itemClass) : FItemClass(&itemClass) {
    if (!itemClass.InheritsFrom(TCollectionItem::StaticClass()))
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
}

TCollection::~TCollection() {
    // Never lowered again, so the removals below report no Update. Each delete shortens FItems
    // through the item's destructor, which ends the loop.
    FUpdateCount = 1;
    while (!FItems.empty())
        delete FItems.back();
}

TCollectionItem *TCollection::Items(int index) const {
    if (index < 0 || index >= Count())
        IndexError(index);
    return FItems[static_cast<std::size_t>(index)];
}

TCollectionItem *TCollection::Add() {
    return FItemClass->CreateItem(this);
}

TCollectionItem *TCollection::Insert(int index) {
    // Checked before Add, so a bad index creates nothing; an index equal to Count appends.
    if (index < 0 || index > Count())
        IndexError(index);
    TCollectionItem *item = Add();
    item->SetIndex(index);
    return item;
}

void TCollection::Delete(int index) {
    TCollectionItem *item = Items(index);
    // The destructor then adds cnExtracting, so a deleted item is announced twice.
    Notify(item, cnDeleting);
    delete item;
}

void TCollection::Clear() {
    if (FItems.empty())
        return;
    TUpdateBracket bracket(*this);
    while (!FItems.empty())
        Delete(Count() - 1);
}

TCollectionItem *TCollection::FindItemID(int id) const {
    for (TCollectionItem *item : FItems)
        if (item->FID == id)
            return item;
    return nullptr;
}

void TCollection::EndUpdate() {
    // An EndUpdate without a matching BeginUpdate is ignored rather than taking the count below
    // zero.
    if (FUpdateCount > 0 && --FUpdateCount == 0)
        Changed();
}

void TCollection::Changed() {
    if (FUpdateCount == 0)
        Update(nullptr);
}

void TCollection::Assign(const TPersistent *source) {
    const auto *other = dynamic_cast<const TCollection *>(source);
    if (!other) {
        TPersistent::Assign(source);
        return;
    }
    if (other == this)
        return;
    // Clear nests its own bracket: the count goes 1, 2, 1 and reaches 0 only after the last item,
    // giving a single Update.
    TUpdateBracket bracket(*this);
    Clear();
    for (const TCollectionItem *item : other->FItems)
        Add()->Assign(item);
}

void TCollection::InsertItem(TCollectionItem *item) {
    FItems.push_back(item);
    item->FCollection = this;
    // Numbered on every insertion, so an item moved to another collection gets a new ID there.
    item->FID = FNextID++;
    Notify(item, cnAdded);
    Changed();
}

void TCollection::RemoveItem(TCollectionItem *item) {
    // Told before the erase, while the item still has its Index and Collection.
    Notify(item, cnExtracting);
    std::erase(FItems, item);
    item->FCollection = nullptr;
    Changed();
}

TOwnedCollection::TOwnedCollection(TPersistent *owner, const TMetaClass &itemClass)
    : TCollection(itemClass), FOwner(owner) {}

} // namespace fmx
