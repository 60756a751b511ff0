// TCollection/TOwnedCollection/TCollectionItem: back-pointers, numbering, change and item notifications,
// update brackets, and Assign between collections.
#include "platform/fmx/core/Collection.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>

using namespace fmx;

namespace {

using Lines = std::vector<std::string>;

// Test item with two plain fields. Label doubles as the display name, so the text a TSlots records
// shows which item a change came from.
class TSlot : public TCollectionItem {
    VELMORA_CLASS(TSlot, TCollectionItem, "Test.Collections")

    explicit TSlot(TCollection *collection) : TCollectionItem(collection) {}
    std::string Label;
    int Value = 0;

    // An unlabelled item falls back to the inherited name, which the first test sees as the class
    // name, "TSlot".
    std::string GetDisplayName() const override {
        return Label.empty() ? TCollectionItem::GetDisplayName() : Label;
    }
    // Label is stored before the inherited call because that call reports the change, and Update
    // reads the name back: SetDisplayName("Diffuse") must be heard as "update Diffuse".
    void SetDisplayName(const std::string &value) override {
        Label = value;
        TCollectionItem::SetDisplayName(value);
    }
    // Fields are copied first and the change reported last, so a listener sees the finished item.
    // A source of another class goes to the inherited Assign.
    void Assign(const TPersistent *source) override {
        if (auto *s = dynamic_cast<const TSlot *>(source)) {
            Value = s->Value;
            Label = s->Label;
            Changed(false);
        } else {
            TCollectionItem::Assign(source);
        }
    }
    void Touch() { Changed(false); }
};

// Records what it hears as text, by display name ("all" for the whole collection).
class TSlots : public TOwnedCollection {
    VELMORA_CLASS(TSlots, TOwnedCollection, "Test.Collections")

    TSlots(TPersistent *owner, const TMetaClass &itemClass = TSlot::StaticClass())
        : TOwnedCollection(owner, itemClass) {}
    Lines Heard;
    // The cast is unchecked: use this only on a collection whose item class is TSlot, not on one
    // built with plain TCollectionItem.
    TSlot *Slot(int i) const { return static_cast<TSlot *>(Items(i)); }

protected:
    // A null item means the collection as a whole changed, not one item.
    void Update(TCollectionItem *item) override {
        Heard.push_back("update " + (item ? item->GetDisplayName() : "all"));
    }
    void Notify(TCollectionItem *item, TCollectionNotification action) override {
        // Indexed by the notification value, so the order here must match the enumerators of
        // TCollectionNotification.
        static const char *names[] = {"added", "extracting", "deleting"};
        Heard.push_back(std::string(names[action]) + " #" + std::to_string(item->ID()));
    }
};

TEST(Collection, ItemsKnowTheirCollectionAndAreNumberedForGood) {
    TPersistent owner;
    TSlots slots(&owner);
    auto *a = static_cast<TSlot *>(slots.Add());
    auto *b = static_cast<TSlot *>(slots.Add());
    EXPECT_EQ(slots.Heard, (Lines{"added #0", "update all", "added #1", "update all"}));
    EXPECT_EQ(a->Collection(), &slots);
    EXPECT_EQ(a->GetOwner(), &slots);
    EXPECT_EQ(slots.GetOwner(), &owner);
    EXPECT_EQ(b->Index(), 1);
    EXPECT_EQ(a->GetDisplayName(), "TSlot");

    slots.Heard.clear();
    slots.Delete(0);
    EXPECT_EQ(slots.Heard, (Lines{"deleting #0", "extracting #0", "update all"}));
    auto *c = slots.Insert(0);
    EXPECT_EQ(c->ID(), 2); // numbers are never reused
    // Deleting the first item moved b to index 0 and the insert pushed it back to 1; its ID stayed
    // 1 throughout.
    EXPECT_EQ(b->Index(), 1);
    EXPECT_EQ(slots.FindItemID(1), b);
    EXPECT_EQ(slots.FindItemID(0), nullptr);
    // Two items are left, so 2 is the first index out of range, for reading and for SetIndex
    // alike.
    EXPECT_THROW(slots.Items(2), sys::EListError);
    EXPECT_THROW(slots.Insert(5), sys::EListError);
    EXPECT_THROW(c->SetIndex(2), sys::EListError);

    delete c; // an item deleted directly leaves its collection
    EXPECT_EQ(slots.Count(), 1);
    TSlots other(nullptr);
    b->SetCollection(&other);
    EXPECT_EQ(slots.Count(), 0);
    EXPECT_EQ(other.Slot(0), b);
    EXPECT_EQ(b->ID(), 0); // numbered by its new collection
    // Both collections delete what they hold when they go (ASan checks).
    other.Add();
}

TEST(Collection, ChangesAreReportedPerItemOrOnceAfterAnUpdateBracket) {
    TSlots slots(nullptr);
    auto *a = static_cast<TSlot *>(slots.Add());
    slots.Add();
    slots.Heard.clear();

    a->SetDisplayName("Diffuse");
    a->Touch();
    EXPECT_EQ(slots.Heard, (Lines{"update Diffuse", "update Diffuse"}));
    slots.Heard.clear();

    // Brackets nest. The "added" notice still comes through at once, while the updates from Touch,
    // Add and SetIndex are held until the outer EndUpdate and merge into one "update all".
    slots.BeginUpdate();
    slots.BeginUpdate();
    a->Touch();
    slots.Add();
    slots.Items(1)->SetIndex(0);
    slots.EndUpdate();
    EXPECT_EQ(slots.Heard, (Lines{"added #2"}));
    slots.EndUpdate();
    EXPECT_EQ(slots.Heard, (Lines{"added #2", "update all"}));
    slots.Heard.clear();

    slots.Clear();
    EXPECT_EQ(slots.Count(), 0);
    // Clear also records notices for the items it removes, so only the closing update and its
    // count are checked.
    EXPECT_EQ(slots.Heard.back(), "update all");
    EXPECT_EQ(std::count(slots.Heard.begin(), slots.Heard.end(), "update all"), 1);
}

TEST(Collection, AssignCopiesItemsIntoNewOnesOfItsOwnClass) {
    TSlots source(nullptr), target(nullptr);
    for (int v : {3, 5}) {
        auto *s = static_cast<TSlot *>(source.Add());
        s->Value = v;
        s->Label = "S" + std::to_string(v);
    }
    // This item must vanish: a final count of 2, not 3, shows that Assign replaces the contents
    // instead of appending.
    target.Add();
    target.Heard.clear();

    target.Assign(&source);
    ASSERT_EQ(target.Count(), 2);
    EXPECT_NE(target.Items(0), source.Items(0));
    EXPECT_EQ(target.Slot(1)->Value, 5);
    EXPECT_EQ(target.Slot(1)->GetDisplayName(), "S5");
    EXPECT_EQ(target.Heard.back(), "update all");
    EXPECT_EQ(std::count(target.Heard.begin(), target.Heard.end(), "update all"), 1);

    // Items of the base class cannot copy themselves; the bracket still closes.
    TSlots plainSource(nullptr, TCollectionItem::StaticClass()),
        plainTarget(nullptr, TCollectionItem::StaticClass());
    // One item is enough to make Assign fail midway, after the update bracket has opened.
    plainSource.Add();
    try {
        plainTarget.Assign(&plainSource);
        ADD_FAILURE() << "no exception";
    } catch (const sys::EConvertError &e) {
        EXPECT_STREQ(e.what(), "Cannot assign a TCollectionItem to a TCollectionItem");
    }
    // A count left above 0 would hold back every later update of this collection.
    EXPECT_EQ(plainTarget.UpdateCount(), 0);

    TPersistent notACollection;
    EXPECT_THROW(target.Assign(&notACollection), sys::EConvertError);
    // The item class must descend from TCollectionItem, and the constructor itself refuses one
    // that does not.
    EXPECT_THROW(TCollection(TPersistent::StaticClass()), sys::EInvalidCast);
}

} // namespace
