// The parent/child tree of TFmxObject beside ownership: hook order, re-parenting, and the destruction of
// parents and children under different owners. Run under ASan.
#include "Probes.h"

#include "platform/fmx/core/FmxObject.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <memory>

using namespace fmx;
using velmora::test::Journal;
using velmora::test::TProbeObject;

namespace {

using Lines = std::vector<std::string>;
using Owned = std::unique_ptr<TComponent, TComponentDeleter>;

TEST(FmxObject, HooksRunInOrderWhenChildrenComeGoAndMove) {
    Journal j;
    Owned owner(new TComponent(nullptr));
    auto *p = new TProbeObject(owner.get(), &j, "P");
    auto *q = new TProbeObject(owner.get(), &j, "Q");
    auto *a = new TProbeObject(owner.get(), &j, "A");
    auto *b = new TProbeObject(owner.get(), &j, "B");

    p->AddObject(a);
    EXPECT_EQ(j.Lines, (Lines{"P:DoAddObject A", "A:ParentChanged P", "P:ChangeChildren 1"}));
    j.Lines.clear();
    p->InsertObject(0, b); // only the insert hook runs, not DoAddObject as well
    EXPECT_EQ(j.Lines, (Lines{"P:DoInsertObject 0 B", "B:ParentChanged P", "P:ChangeChildren 2"}));
    EXPECT_EQ(p->Children(), (std::vector<TFmxObject *>{b, a}));
    EXPECT_EQ(a->Index(), 1);
    j.Lines.clear();

    a->SetParent(q); // the old parent lets go before the new one takes it
    EXPECT_EQ(j.Lines, (Lines{"P:DoRemoveObject A", "A:ParentChanged nil", "P:ChangeChildren 1",
                              "Q:DoAddObject A", "A:ParentChanged Q", "Q:ChangeChildren 1"}));
    j.Lines.clear();
    q->AddObject(a);    // already there
    p->RemoveObject(a); // not a child of P
    EXPECT_TRUE(j.Lines.empty());

    EXPECT_THROW(a->AddObject(a), sys::EInvalidOperation);
    EXPECT_THROW(a->AddObject(q), sys::EInvalidOperation); // Q is A's parent: the tree would loop
    EXPECT_EQ(q->Parent(), nullptr);
    EXPECT_THROW(p->RemoveObject(5), sys::EListError);
    q->RemoveObject(0);
    EXPECT_EQ(a->Parent(), nullptr);
    EXPECT_EQ(a->Index(), -1);
}

TEST(FmxObject, AParentFreesOnlyTheChildrenItOwnsAndDetachesTheRest) {
    Journal j;
    Owned scene(new TComponent(nullptr));
    Owned other(new TComponent(nullptr));
    auto *parent = new TProbeObject(scene.get(), &j, "Parent");
    auto *own = new TProbeObject(parent, &j, "Own"); // owned by its parent
    auto *foreign = new TProbeObject(other.get(), &j, "Foreign");
    parent->AddObject(own);
    parent->AddObject(foreign);
    j.Lines.clear();

    parent->Free();

    EXPECT_TRUE(j.Has("Own:freed"));
    EXPECT_FALSE(j.Has("Foreign:freed"));
    EXPECT_TRUE(j.Has("Foreign:ParentChanged nil"));
    EXPECT_EQ(foreign->Parent(), nullptr);
    EXPECT_EQ(scene->ComponentCount(), 0);
    EXPECT_EQ(other->ComponentCount(), 1);
}

TEST(FmxObject, AFreedChildLeavesItsParentWhileStillWhole) {
    Journal j;
    Owned scene(new TComponent(nullptr));
    Owned other(new TComponent(nullptr));
    auto *parent = new TProbeObject(scene.get(), &j, "Parent");
    auto *freed = new TProbeObject(other.get(), &j, "Freed");
    auto *byOwner = new TProbeObject(other.get(), &j, "ByOwner");
    parent->AddObject(freed);
    parent->AddObject(byOwner);
    j.Lines.clear();

    freed->Free();
    other.reset(); // the owner frees the other child
    EXPECT_EQ(j.Lines, (Lines{"Parent:DoRemoveObject Freed", "Freed:ParentChanged nil",
                              "Parent:ChangeChildren 1", "Freed:freed", "Parent:DoRemoveObject ByOwner",
                              "ByOwner:ParentChanged nil", "Parent:ChangeChildren 0", "ByOwner:freed"}));
    EXPECT_EQ(parent->ChildrenCount(), 0);
}

// One owner holds a parent and its child, created in either order: whichever goes first, nothing is used
// after it is freed.
TEST(FmxObject, OwnerFreesParentAndChildInEitherOrder) {
    for (bool parentFirst : {true, false}) {
        SCOPED_TRACE(parentFirst ? "parent created first" : "child created first");
        Journal j;
        auto *owner = new TComponent(nullptr);
        TProbeObject *parent = nullptr;
        TProbeObject *child = nullptr;
        if (parentFirst) {
            parent = new TProbeObject(owner, &j, "Parent");
            child = new TProbeObject(owner, &j, "Child");
        } else {
            child = new TProbeObject(owner, &j, "Child");
            parent = new TProbeObject(owner, &j, "Parent");
        }
        auto *grandchild = new TProbeObject(child, &j, "Grandchild");
        parent->AddObject(child);
        child->AddObject(grandchild);
        delete owner;
        EXPECT_TRUE(j.Has("Parent:freed"));
        EXPECT_TRUE(j.Has("Child:freed"));
        EXPECT_TRUE(j.Has("Grandchild:freed"));
        EXPECT_FALSE(j.Has("Parent:DoRemoveObject Child (partly destroyed)"));
    }
}

} // namespace
