// Collections of items that know their collection: TCollection owns its items (all of one item class),
// numbers them, and hears of every change through Update and Notify; TOwnedCollection also knows its owner.
#pragma once

#include "platform/fmx/core/Persistent.h"
#include "platform/fmx/core/PropertyInfo.h"

#include <string>
#include <vector>

namespace fmx {

class TCollection;

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollectionItem : public TPersistent {
    VELMORA_CLASS(TCollectionItem, TPersistent, "fmx")

    // Joins `collection` (when given) as its last item. During this constructor the item is only a
    // TCollectionItem: the collection's cnAdded notification sees it by identity.
    explicit TCollectionItem(TCollection *collection);
    // Leaves the collection, which hears cnExtracting and a change.
    ~TCollectionItem() override;

    TCollection *Collection() const noexcept { return FCollection; }
    // Moves the item to the end of another collection (or out of any, for nullptr).
    void SetCollection(TCollection *value);
    // Position in the collection, -1 outside one.
    int Index() const;
    // Moves the item within its collection; EListError for a position outside it.
    void SetIndex(int value);
    // A number unique within the collection, never reused.
    int ID() const noexcept { return FID; }
    TPersistent *GetOwner() const override;
    // The text shown for the item; the base gives the class name.
    virtual std::string GetDisplayName() const;
    // The base only announces a change of the item.
    virtual void SetDisplayName(const std::string &value);

protected:
    // Tells the collection the item changed (`allItems`: report the whole collection), unless an update
    // bracket is open.
    void Changed(bool allItems);

private:
    friend class TCollection;
    TCollection *FCollection = nullptr;
    int FID = 0;
};

class TCollection : public TPersistent {
    VELMORA_CLASS(TCollection, TPersistent, "fmx")

    // `itemClass` must derive from TCollectionItem (EInvalidCast otherwise); Add creates items of it.
    explicit TCollection(const TMetaClass &itemClass);
    // Deletes the items, without Update or Notify calls.
    ~TCollection() override;

    const TMetaClass &ItemClass() const noexcept { return *FItemClass; }
    int Count() const noexcept { return static_cast<int>(FItems.size()); }
    // EListError for an index outside the collection.
    TCollectionItem *Items(int index) const;
    // A new item of the item class at the end, or at `index`.
    TCollectionItem *Add();
    TCollectionItem *Insert(int index);
    // Deletes the item (Notify cnDeleting first).
    void Delete(int index);
    void Clear();
    TCollectionItem *FindItemID(int id) const;

    // Update calls wait while a bracket is open; the last EndUpdate reports one change of everything.
    void BeginUpdate() noexcept { ++FUpdateCount; }
    void EndUpdate();
    int UpdateCount() const noexcept { return FUpdateCount; }

    // From another collection: the items are replaced by new ones of this item class, each assigned from
    // the source's item at its position, within one update bracket.
    void Assign(const TPersistent *source) override;

protected:
    // An item changed, or (nullptr) the collection as a whole.
    virtual void Update(TCollectionItem * /*item*/) {}
    // An item was added, is leaving, or is about to be deleted.
    virtual void Notify(TCollectionItem * /*item*/, TCollectionNotification /*action*/) {}
    // Reports a change of the whole collection unless an update bracket is open.
    void Changed();

private:
    friend class TCollectionItem;
    void InsertItem(TCollectionItem *item);
    void RemoveItem(TCollectionItem *item);

    const TMetaClass *FItemClass;
    std::vector<TCollectionItem *> FItems;
    int FUpdateCount = 0;
    int FNextID = 0;
};

// A collection that belongs to an object (a component, usually), which GetOwner gives.
class TOwnedCollection : public TCollection {
    VELMORA_CLASS(TOwnedCollection, TCollection, "fmx")

    TOwnedCollection(TPersistent *owner, const TMetaClass &itemClass);
    TPersistent *GetOwner() const override { return FOwner; }

private:
    TPersistent *FOwner;
};

} // namespace fmx
