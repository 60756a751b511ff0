// The parent/child tree of TFmxObject beside ownership: hook order, re-parenting, and the destruction of
// parents and children under different owners. Run under ASan.
#include "Probes.h"

#include "platform/fmx/core/FmxObject.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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

// A long list of children emptied from the front, from the back and from two places in the middle at once
// (the way a chart lets go of its nodes and their lines), with inserts, index look-ups, removals by index
// and frees in between: after every step the parent holds what a plain list that took the same steps holds,
// in the same order, and each child that left is told, with the count of those still there.
TEST(FmxObject, ChildrenLeavingFromAnywhereKeepTheOthersInOrder) {
    Journal j;
    Owned owner(new TComponent(nullptr));
    auto *parent = new TProbeObject(owner.get(), &j, "P");
    std::vector<TFmxObject *> expected;
    int made = 0;
    const auto make = [&] { return new TProbeObject(owner.get(), &j, "C" + std::to_string(made++)); };
    for (int i = 0; i < 300; ++i) {
        TFmxObject *c = make();
        parent->AddObject(c);
        expected.push_back(c);
    }
    const auto at = [&](size_t i) { return expected[i]; };
    const auto gone = [&](TFmxObject *c) { expected.erase(std::find(expected.begin(), expected.end(), c)); };
    // Each step takes one child out of the list, by the parent or by the child; every third step puts a new
    // one in as well, at the front or in the middle.
    uint32_t seed = 12345;
    const auto next = [&] { return seed = seed * 1664525u + 1013904223u; };
    size_t left = 150, right = 151; // two places in the middle, moving apart
    for (int step = 0; !expected.empty(); ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        TFmxObject *c = nullptr;
        switch (step % 5) {
        case 0:
            c = at(0);
            break;
        case 1:
            c = expected.back();
            break;
        default:
            left = std::min(left, expected.size() - 1);
            right = std::min(right, expected.size() - 1);
            c = at(step % 2 ? left : right);
            if (step % 2 && left > 0)
                --left;
            break;
        }
        const int count = parent->ChildrenCount();
        const std::string name = c->Name();
        const uint32_t how = next() % 4;
        j.Lines.clear();
        if (how == 0)
            parent->RemoveObject(c);
        else if (how == 1)
            parent->RemoveObject(
                static_cast<int>(std::find(expected.begin(), expected.end(), c) - expected.begin()));
        else if (how == 2)
            c->SetParent(nullptr);
        else
            c->Free();
        EXPECT_TRUE(j.Has(name + ":ParentChanged nil"));
        EXPECT_TRUE(j.Has("P:ChangeChildren " + std::to_string(count - 1))) << "told with the wrong count";
        gone(c);
        if (how != 3) {
            EXPECT_EQ(c->Index(), -1);
        }
        if (step % 3 == 0) {
            TFmxObject *n = make();
            const int where = next() % 2 ? 0 : static_cast<int>(expected.size() / 2);
            parent->InsertObject(where, n);
            expected.insert(expected.begin() + where, n);
            EXPECT_EQ(n->Index(), where);
        }
        ASSERT_EQ(parent->ChildrenCount(), static_cast<int>(expected.size()));
        // Read now and then only, so that what the parent keeps between the reads is used as it stands.
        if (step % 7 == 0) {
            ASSERT_EQ(parent->Children(), expected);
        }
        // A child found by its place after inserts before it moved it on.
        if (step % 11 == 5 && !expected.empty()) {
            const size_t k = next() % expected.size();
            EXPECT_EQ(expected[k]->Index(), static_cast<int>(k));
        }
    }
    EXPECT_TRUE(parent->Children().empty());
}

// A parent freed while children have left from the middle of its long list detaches exactly those that
// are still there.
TEST(FmxObject, AParentFreedAfterChildrenLeftDetachesTheRest) {
    Journal j;
    Owned owner(new TComponent(nullptr));
    auto *parent = new TProbeObject(owner.get(), &j, "P");
    std::vector<TFmxObject *> children;
    for (int i = 0; i < 100; ++i) {
        children.push_back(new TProbeObject(owner.get(), &j, "C" + std::to_string(i)));
        parent->AddObject(children.back());
    }
    for (int i = 10; i < 60; i += 2)
        children[static_cast<size_t>(i)]->Free();
    j.Lines.clear();
    parent->Free();
    int detached = 0;
    for (int i = 0; i < 100; ++i) {
        if (i >= 10 && i < 60 && i % 2 == 0)
            continue;
        EXPECT_EQ(children[static_cast<size_t>(i)]->Parent(), nullptr);
        detached += j.Has("C" + std::to_string(i) + ":ParentChanged nil");
    }
    EXPECT_EQ(detached, 75);
}

// A walk through 40 children (and through 40 owned components) while the visit of one changes the list:
// children leave before and after it, the visited one goes, holes are closed by a read of the list in the
// middle of the walk, one arrives at the front, the last one leaves and another takes its place. The walk sees no hole and visits, in order and once, each
// child that is still there when the walk reaches its place.
TEST(FmxObject, AWalkThroughTheChildrenSeesEachThatStaysOnceWhileTheyChange) {
    using TChange = std::function<void(TFmxObject &parent, std::vector<TFmxObject *> &children)>;
    const auto read = [](TFmxObject &parent) { (void)parent.Children(); }; // closes the holes
    const struct {
        const char *Name;
        int At; // the change runs while this child is visited
        TChange Change;
    } cases[] = {
        {"a later child freed", 10, [](TFmxObject &, auto &c) { c[20]->Free(); }},
        {"an earlier child freed, holes closed",
         10,
         [&](TFmxObject &p, auto &c) {
             c[5]->Free();
             read(p);
         }},
        {"the visited child freed, holes closed",
         10,
         [&](TFmxObject &p, auto &c) {
             c[10]->Free();
             read(p);
         }},
        {"two later children removed, holes closed",
         10,
         [&](TFmxObject &p, auto &c) {
             p.RemoveObject(c[20]);
             p.RemoveObject(c[30]);
             read(p);
         }},
        {"a child added at the front", 10, [](TFmxObject &p, auto &c) { p.InsertObject(0, c[40]); }},
        {"most children freed at once",
         0,
         [](TFmxObject &, auto &c) {
             for (int i = 1; i <= 30; ++i)
                 c[static_cast<size_t>(i)]->Free();
         }},
        {"the last child leaves and another arrives",
         39,
         [](TFmxObject &p, auto &c) {
             c[39]->Free();
             p.AddObject(c[40]);
         }},
    };
    // Who is visited: every child before the change, then those still there after it.
    const std::vector<std::vector<int>> expected = {
        [] { std::vector<int> v; for (int i = 0; i < 40; ++i) if (i != 20) v.push_back(i); return v; }(),
        [] { std::vector<int> v; for (int i = 0; i < 40; ++i) v.push_back(i); return v; }(),
        [] { std::vector<int> v; for (int i = 0; i < 40; ++i) v.push_back(i); return v; }(),
        [] { std::vector<int> v; for (int i = 0; i < 40; ++i) if (i != 20 && i != 30) v.push_back(i); return v; }(),
        [] { std::vector<int> v; for (int i = 0; i < 40; ++i) v.push_back(i); return v; }(),
        [] { std::vector<int> v{0}; for (int i = 31; i < 40; ++i) v.push_back(i); return v; }(),
        [] { std::vector<int> v; for (int i = 0; i <= 40; ++i) v.push_back(i); return v; }(),
    };
    for (size_t k = 0; k < std::size(cases); ++k) {
        const auto &c = cases[k];
        SCOPED_TRACE(c.Name);
        Owned owner(new TComponent(nullptr));
        auto *parent = new TFmxObject(owner.get());
        std::vector<TFmxObject *> children;
        for (int i = 0; i <= 40; ++i) {
            children.push_back(new TFmxObject(owner.get()));
            children.back()->SetTag(i);
            if (i < 40)
                parent->AddObject(children.back());
        }
        std::vector<int> childrenSeen;
        bool hole = false;
        parent->ForEachChild([&](TFmxObject *child) {
            hole = hole || !child;
            if (!child)
                return;
            childrenSeen.push_back(static_cast<int>(child->Tag()));
            if (child->Tag() == c.At)
                c.Change(*parent, children);
        });
        EXPECT_FALSE(hole);
        EXPECT_EQ(childrenSeen, expected[k]);
    }
}

// The same for an owner's components, which leave their owner when they are freed.
TEST(FmxObject, AWalkThroughTheComponentsSeesEachThatStaysOnceWhileTheyGo) {
    const struct {
        const char *Name;
        std::vector<int> Freed; // freed while component At is visited
        bool Read;              // then a read by position closes the holes
        int At = 10;
        bool Arrives = false;   // then component 40 is made, the last of the list
    } cases[] = {
        {"a later one", {20}, false},
        {"an earlier one and the visited one, holes closed", {5, 10}, true},
        {"most of them", {11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30}, true},
        {"the visited last one, then one made", {39}, false, 39, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        Owned owner(new TComponent(nullptr));
        std::vector<TComponent *> components;
        for (int i = 0; i < 40; ++i) {
            components.push_back(new TComponent(owner.get()));
            components.back()->SetTag(i);
        }
        std::vector<int> expected;
        for (int i = 0; i < 40; ++i)
            if (i <= c.At || std::find(c.Freed.begin(), c.Freed.end(), i) == c.Freed.end())
                expected.push_back(i);
        if (c.Arrives)
            expected.push_back(40);
        std::vector<int> seen;
        bool hole = false;
        owner->ForEachComponent([&](TComponent *component) {
            hole = hole || !component;
            if (!component)
                return;
            seen.push_back(static_cast<int>(component->Tag()));
            if (component->Tag() != c.At)
                return;
            for (int i : c.Freed)
                components[static_cast<size_t>(i)]->Free();
            if (c.Read)
                (void)owner->Components(0), (void)owner->Components(owner->ComponentCount() - 1);
            if (c.Arrives)
                (new TComponent(owner.get()))->SetTag(40);
        });
        EXPECT_FALSE(hole);
        EXPECT_EQ(seen, expected);
    }
}

} // namespace
