// Ownership, names, notifications and state of TComponent, and Assign of TPersistent. Run under ASan: a
// component freed twice or used after its owner freed it fails the run.
#include "Probes.h"

#include "platform/fmx/core/Component.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Strings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>

using namespace fmx;
using velmora::test::Journal;
using velmora::test::TProbe;

namespace {

using Owned = std::unique_ptr<TComponent, TComponentDeleter>;

template <class E, class F> std::string MessageOf(F &&f) {
    try {
        f();
    } catch (const E &e) {
        return e.what();
    }
    return "(no exception)";
}

TEST(Component, OwnerFreesItsComponentsLastFirstAfterMarkingThemDestroying) {
    Journal j;
    auto *owner = new TProbe(nullptr, &j, "Owner");
    new TProbe(owner, &j, "A");
    auto *b = new TProbe(owner, &j, "B");
    new TProbe(b, &j, "B1");
    new TProbe(owner, &j, "C");
    ASSERT_EQ(owner->ComponentCount(), 3);
    j.Lines.clear();

    delete owner; // a plain delete: the owned tree still sees csDestroying before anything is freed

    std::vector<std::string> freed;
    for (const auto &l : j.Lines)
        if (l.find(":freed") != std::string::npos)
            freed.push_back(l);
    EXPECT_EQ(freed, (std::vector<std::string>{"Owner:freed", "C:freed-destroying", "B:freed-destroying",
                                               "B1:freed-destroying", "A:freed-destroying"}));
}

TEST(Component, FreeShowsDestroyingToDerivedDestructorsAndLeavesTheOwnerWhole) {
    Journal j;
    Owned owner(new TProbe(nullptr, &j, "Owner"));
    auto *a = new TProbe(owner.get(), &j, "A");
    new TProbe(owner.get(), &j, "B");
    j.Lines.clear();

    a->Free();

    EXPECT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(owner->FindComponent("A"), nullptr);
    // The owner hears of the removal while A is still whole, and A's own destructor sees csDestroying.
    EXPECT_EQ(j.Lines, (std::vector<std::string>{"Owner:remove A", "A:freed-destroying"}));

    auto *c = new TProbe(owner.get(), &j, "C");
    j.Lines.clear();
    delete c; // a plain delete leaves the owner too
    EXPECT_EQ(owner->ComponentCount(), 1);
    EXPECT_EQ(j.Lines, (std::vector<std::string>{"C:freed", "Owner:remove C"}));
}

// Only the owner is told of a component coming and going: its other components, however deep, are not,
// so filling an owner of thousands costs no walk over them.
TEST(Component, InsertAndRemoveAreToldToTheOwnerAlone) {
    Journal j;
    Owned owner(new TProbe(nullptr, &j, "Owner"));
    auto *a = new TProbe(owner.get(), &j, "A");
    auto *a1 = new TProbe(a, &j, "A1");
    Owned loose(new TProbe(nullptr, &j, "Loose"));
    j.Lines.clear();

    owner->InsertComponent(loose.get());
    EXPECT_EQ(j.Lines, (std::vector<std::string>{"Owner:insert Loose"}));
    j.Lines.clear();
    owner->RemoveComponent(loose.get());
    EXPECT_EQ(j.Lines, (std::vector<std::string>{"Owner:remove Loose"}));
    EXPECT_EQ(loose->Owner(), nullptr);
    EXPECT_EQ(owner->ComponentCount(), 1);

    // Moving a component to another owner takes it out of the first one.
    owner->InsertComponent(a1);
    EXPECT_EQ(a->ComponentCount(), 0);
    EXPECT_EQ(a1->Owner(), owner.get());
    EXPECT_EQ(a1->ComponentIndex(), 1);
}

TEST(Component, FreeNotificationTellsSubscribersAcrossOwnersAndDropsTheLinkBothWays) {
    Journal j;
    Owned left(new TProbe(nullptr, &j, "Left"));
    Owned right(new TProbe(nullptr, &j, "Right"));
    auto *target = new TProbe(left.get(), &j, "Target");
    auto *watcher = new TProbe(right.get(), &j, "Watcher");
    watcher->Ref = target;
    target->FreeNotification(watcher);
    EXPECT_TRUE(target->ComponentState().Contains(csFreeNotification));

    // The owner frees the target: the watcher, under another owner, is told and drops its reference.
    left.reset();
    EXPECT_TRUE(j.Has("Watcher:remove Target"));
    EXPECT_EQ(watcher->Ref, nullptr);

    // The subscriber dies first: the target must not tell it later (ASan would catch the use).
    auto *target2 = new TProbe(right.get(), &j, "Target2");
    auto *watcher2 = new TProbe(nullptr, &j, "Watcher2");
    target2->FreeNotification(watcher2);
    watcher2->Free();
    target2->Free();

    // A removed link is not used.
    auto *target3 = new TProbe(nullptr, &j, "Target3");
    watcher->Ref = target3;
    target3->FreeNotification(watcher);
    target3->RemoveFreeNotification(watcher);
    j.Lines.clear();
    target3->Free();
    EXPECT_FALSE(j.Has("Watcher:remove Target3"));
    EXPECT_EQ(watcher->Ref, target3); // dangling on purpose: nobody said it went
}

// A freed component tells exactly the components that asked (the last to ask first), wherever they live,
// then its owner; a sibling or an owned component that did not ask hears nothing.
TEST(Component, AFreedComponentTellsExactlyThoseWhoAsked) {
    Journal j;
    Owned owner(new TProbe(nullptr, &j, "Owner"));
    Owned elsewhere(new TProbe(nullptr, &j, "Elsewhere"));
    auto *target = new TProbe(owner.get(), &j, "Target");
    new TProbe(target, &j, "Inner");      // owned by the target, never asked
    new TProbe(owner.get(), &j, "Quiet"); // a sibling that never asked
    auto *sibling = new TProbe(owner.get(), &j, "Sibling");
    auto *far = new TProbe(elsewhere.get(), &j, "Far");
    auto *gone = new TProbe(elsewhere.get(), &j, "Gone");
    auto *twice = new TProbe(elsewhere.get(), &j, "Twice");
    target->FreeNotification(sibling);
    target->FreeNotification(twice);
    target->FreeNotification(far);
    target->FreeNotification(gone);
    target->FreeNotification(twice); // asking again changes nothing, not even the order
    sibling->Ref = far->Ref = twice->Ref = target;
    gone->Free(); // a subscriber freed first is not told later
    j.Lines.clear();

    target->Free();

    EXPECT_EQ(j.Lines, (std::vector<std::string>{"Far:remove Target", "Twice:remove Target",
                                                 "Sibling:remove Target", "Owner:remove Target",
                                                 "Target:freed-destroying", "Inner:freed-destroying"}));
    EXPECT_EQ(sibling->Ref, nullptr);
    EXPECT_EQ(far->Ref, nullptr);
    EXPECT_EQ(twice->Ref, nullptr);

    // Merely leaving the owner is no free: the owner hears it, the subscriber waits for the free.
    auto *moved = new TProbe(owner.get(), &j, "Moved");
    moved->FreeNotification(far);
    j.Lines.clear();
    elsewhere->InsertComponent(moved);
    EXPECT_EQ(j.Lines, (std::vector<std::string>{"Owner:remove Moved", "Elsewhere:insert Moved"}));
    j.Lines.clear();
    moved->Free();
    EXPECT_EQ(j.Lines, (std::vector<std::string>{"Far:remove Moved", "Elsewhere:remove Moved",
                                                 "Moved:freed-destroying"}));
}

// Components leave from anywhere in the list, in any order; the rest keep their order, positions and names,
// and the owner still frees what is left last first.
TEST(Component, OrderAndPositionsHoldWhileComponentsLeaveFromAnywhere) {
    Journal j;
    auto *owner = new TProbe(nullptr, &j, "Owner");
    std::vector<TProbe *> c;
    for (const char *name : {"A", "B", "C", "D", "E", "F"})
        c.push_back(new TProbe(owner, &j, name));
    auto names = [&] {
        std::string all;
        for (int i = 0; i < owner->ComponentCount(); ++i)
            all += owner->Components(i)->Name();
        return all;
    };
    c[1]->Free(); // B, from the middle
    c[3]->Free(); // D
    EXPECT_EQ(c[5]->ComponentIndex(), 3);
    EXPECT_EQ(owner->FindComponent("e"), c[4]);
    EXPECT_EQ(owner->FindComponent("B"), nullptr);
    owner->InsertComponent(c[0]); // A moves to the end
    EXPECT_EQ(names(), "CEFA");
    EXPECT_EQ(c[0]->ComponentIndex(), 3);
    EXPECT_EQ(c[2]->ComponentIndex(), 0);
    // Walking from the end and freeing as it goes, as a chart's Clear does.
    for (int i = owner->ComponentCount(); i-- > 0;)
        if (owner->Components(i)->Name() == "F" || owner->Components(i)->Name() == "C")
            owner->Components(i)->Free();
    EXPECT_EQ(names(), "EA");
    auto *g = new TProbe(owner, &j, "G");
    EXPECT_EQ(g->ComponentIndex(), 2);
    EXPECT_EQ(owner->Components(1), c[0]);
    EXPECT_THROW(owner->Components(3), sys::EListError);
    j.Lines.clear();
    delete owner;
    EXPECT_EQ(j.Lines, (std::vector<std::string>{"Owner:freed", "G:freed-destroying", "A:freed-destroying",
                                                 "E:freed-destroying"}));
}

TEST(Component, NamesAreValidIdentifiersUniqueBelowTheOwnerIgnoringCase) {
    Owned owner(new TProbe(nullptr, nullptr, "Owner"));
    auto *box = new TProbe(owner.get(), nullptr, "Box");

    for (const char *bad : {"1Box", "Box Two", "Box-2", "Bö", "Box.Sub"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(MessageOf<EComponentError>([&] { box->SetName(bad); }),
                  std::string("'") + bad + "' is not a valid component name");
        EXPECT_EQ(box->Name(), "Box");
    }
    auto *other = new TProbe(owner.get());
    EXPECT_EQ(MessageOf<EComponentError>([&] { other->SetName("BOX"); }),
              "A component named BOX already exists");
    EXPECT_EQ(other->Name(), "");
    EXPECT_NO_THROW(new TProbe(owner.get())); // several empty names are fine
    EXPECT_NO_THROW(box->SetName("BOX"));     // a component may change the case of its own name
    EXPECT_NO_THROW(other->SetName("_box2"));

    // Taking a component whose name is taken fails and leaves it where it was.
    Owned elsewhere(new TProbe(nullptr, nullptr, "Elsewhere"));
    auto *clash = new TProbe(elsewhere.get(), nullptr, "box");
    EXPECT_THROW(owner->InsertComponent(clash), EComponentError);
    EXPECT_EQ(clash->Owner(), elsewhere.get());

    // An owner cannot be taken by what it owns.
    EXPECT_THROW(box->InsertComponent(owner.get()), EComponentError);
    EXPECT_THROW(box->InsertComponent(box), EComponentError);
}

TEST(Component, FindComponentIgnoresCase) {
    Owned owner(new TProbe(nullptr));
    auto *light = new TProbe(owner.get(), nullptr, "Light1");
    auto *sky = new TProbe(owner.get(), nullptr, "SkyBox");
    EXPECT_EQ(owner->FindComponent("light1"), light);
    EXPECT_EQ(owner->FindComponent("SKYBOX"), sky);
    EXPECT_EQ(owner->FindComponent("Sky"), nullptr);
    EXPECT_EQ(owner->FindComponent(""), nullptr);
    EXPECT_EQ(owner->Components(1), sky);
    EXPECT_THROW(owner->Components(2), sys::EListError);
}

// The owner finds its components by name at once: every way a name comes, goes or changes keeps what the
// owner finds, and which names it still counts as taken, true.
TEST(Component, WhatTheOwnerFindsByNameFollowsRenamesMovesAndFrees) {
    Owned owner(new TProbe(nullptr, nullptr, "Owner"));
    Owned other(new TProbe(nullptr, nullptr, "Other"));
    auto *box = new TProbe(owner.get(), nullptr, "Box");
    auto *lamp = new TProbe(owner.get(), nullptr, "Lamp");

    box->SetName("Crate");
    EXPECT_EQ(owner->FindComponent("box"), nullptr);
    EXPECT_EQ(owner->FindComponent("CRATE"), box);
    auto *second = new TProbe(owner.get(), nullptr, "BOX"); // the old name is free again
    box->SetName("CRATE");                                  // only the letter case changes
    EXPECT_EQ(owner->FindComponent("crate"), box);
    EXPECT_THROW(second->SetName("crate"), EComponentError);

    other->InsertComponent(lamp); // moves to another owner
    EXPECT_EQ(owner->FindComponent("Lamp"), nullptr);
    EXPECT_EQ(other->FindComponent("LAMP"), lamp);
    EXPECT_NO_THROW(new TProbe(owner.get(), nullptr, "lamp"));
    owner->InsertComponent(box); // moves to the end of its own owner's list
    EXPECT_EQ(owner->FindComponent("Crate"), box);

    second->SetName("");
    EXPECT_EQ(owner->FindComponent("Box"), nullptr);
    owner->RemoveComponent(box);
    EXPECT_EQ(owner->FindComponent("Crate"), nullptr);
    other->InsertComponent(box);
    EXPECT_EQ(other->FindComponent("crate"), box);
    box->Free();
    EXPECT_EQ(other->FindComponent("Crate"), nullptr);
    EXPECT_NO_THROW(new TProbe(other.get(), nullptr, "Crate"));
}

// The owner's name look-up against a brute-force walk over its components, through a long random run of
// adds, renames (letter case alone too), moves between two owners and back to the end of the own list,
// removals and frees from the front, middle and end: what each owner finds, and which names it refuses as
// taken, agree after every step. Few names for many components keep the look-up's collisions and its
// removals from crowded stretches busy. Both owners are then freed with many named components (ASan
// checks that nothing is touched after it is freed).
TEST(Component, FindComponentAgreesWithAWalkOverTheComponents) {
    Owned owners[2] = {Owned(new TProbe(nullptr, nullptr, "Left")),
                       Owned(new TProbe(nullptr, nullptr, "Right"))};
    uint64_t seed = 0x9E3779B97F4A7C15ull;
    auto next = [&](uint64_t bound) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<int>(seed % bound);
    };
    // "N0".."N299" in a random mix of letter cases, or now and then no name at all.
    auto randomName = [&] {
        if (next(12) == 0)
            return std::string();
        std::string name = "n" + std::to_string(next(300));
        for (char &c : name)
            if (next(2))
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return name;
    };
    auto walk = [](TComponent *owner, const std::string &name) -> TComponent * {
        if (name.empty())
            return nullptr;
        for (int i = 0; i < owner->ComponentCount(); ++i)
            if (sys::SameText(owner->Components(i)->Name(), name))
                return owner->Components(i);
        return nullptr;
    };
    auto agree = [&](const std::string &name) {
        for (const Owned &o : owners)
            ASSERT_EQ(o->FindComponent(name), walk(o.get(), name)) << "'" << name << "' below " << o->Name();
    };
    auto pick = [&](TComponent *owner) -> TComponent * {
        const int count = owner->ComponentCount();
        if (count == 0)
            return nullptr;
        switch (next(4)) {
        case 0:
            return owner->Components(0);
        case 1:
            return owner->Components(count / 2);
        case 2:
            return owner->Components(count - 1);
        default:
            return owner->Components(next(static_cast<uint64_t>(count)));
        }
    };

    for (int step = 0; step < 6000; ++step) {
        SCOPED_TRACE(step);
        TComponent *owner = owners[next(2)].get();
        TComponent *other = owners[0].get() == owner ? owners[1].get() : owners[0].get();
        std::string name = randomName();
        TComponent *c = pick(owner);
        // Adding is more frequent than freeing: the owners grow to a few hundred components each.
        const int op = owner->ComponentCount() < 20 ? 0 : next(9);
        if (op <= 2) { // a new component, then its name
            auto *added = new TProbe(owner);
            TComponent *taken = walk(owner, name);
            if (taken) {
                ASSERT_EQ(MessageOf<EComponentError>([&] { added->SetName(name); }),
                          "A component named " + name + " already exists");
                ASSERT_EQ(added->Name(), "");
            } else {
                ASSERT_NO_THROW(added->SetName(name));
            }
        } else if (op <= 4) { // a rename, to another name or the same one in other letter case
            if (next(3) == 0 && !c->Name().empty()) {
                name = c->Name();
                for (char &ch : name)
                    ch = static_cast<char>(std::isupper(static_cast<unsigned char>(ch))
                                               ? std::tolower(static_cast<unsigned char>(ch))
                                               : std::toupper(static_cast<unsigned char>(ch)));
            }
            TComponent *taken = walk(owner, name);
            const std::string before = c->Name();
            if (taken && taken != c) {
                ASSERT_THROW(c->SetName(name), EComponentError);
                ASSERT_EQ(c->Name(), before);
            } else {
                ASSERT_NO_THROW(c->SetName(name));
            }
            agree(before);
        } else if (op == 5) { // to the other owner, refused when its name is taken there
            const std::string moved = c->Name();
            if (walk(other, moved)) {
                ASSERT_THROW(other->InsertComponent(c), EComponentError);
                ASSERT_EQ(c->Owner(), owner);
            } else {
                other->InsertComponent(c);
                ASSERT_EQ(c->Owner(), other);
            }
            name = moved;
        } else if (op == 6) { // to the end of its own owner's list
            name = c->Name();
            owner->InsertComponent(c);
            ASSERT_EQ(owner->Components(owner->ComponentCount() - 1), c);
        } else if (op == 7) { // removed, then taken by the other owner (or freed if its name is taken there)
            name = c->Name();
            owner->RemoveComponent(c);
            ASSERT_EQ(c->Owner(), nullptr);
            agree(name);
            if (walk(other, name))
                c->Free();
            else
                other->InsertComponent(c);
        } else { // freed
            name = c->Name();
            c->Free();
        }
        agree(name);
        agree(randomName());
        if (step % 500 == 0)
            for (int n = 0; n < 300; ++n)
                agree("N" + std::to_string(n));
    }
    for (int n = 0; n < 300; ++n)
        agree("n" + std::to_string(n));
    EXPECT_GT(owners[0]->ComponentCount() + owners[1]->ComponentCount(), 400);
    owners[0].reset();
    delete owners[1].release(); // a plain delete: the owned components still leave one by one
}

TEST(Component, OwnerlessNamesPassTheGlobalCheck) {
    Owned form(new TProbe(nullptr, nullptr, "MainForm"));
    const int handle = RegisterFindGlobalComponentProc([&](std::string_view name) -> TComponent * {
        return sys::SameText(name, form->Name()) ? form.get() : nullptr;
    });

    Owned loose(new TProbe(nullptr));
    EXPECT_EQ(FindGlobalComponent("mainform"), form.get());
    EXPECT_THROW(loose->SetName("MAINFORM"), EComponentError);
    EXPECT_NO_THROW(form->SetName("MainFORM")); // only the case of its own name changes
    EXPECT_NO_THROW(loose->SetName("Other"));

    // The hook, when installed, alone decides.
    auto previous = SetIsUniqueGlobalComponentNameProc([](std::string_view name) { return name != "Taken"; });
    EXPECT_THROW(loose->SetName("Taken"), EComponentError);
    EXPECT_NO_THROW(loose->SetName("MainForm"));
    SetIsUniqueGlobalComponentNameProc(previous);
    UnregisterFindGlobalComponentProc(handle);
    EXPECT_EQ(FindGlobalComponent("MainForm"), nullptr);
}

TEST(Component, DesigningReachesTheOwnedTreeAndNewcomers) {
    Owned root(new TProbe(nullptr));
    auto *a = new TProbe(root.get());
    auto *a1 = new TProbe(a);
    root->SetDesigning(true);
    EXPECT_TRUE(a1->ComponentState().Contains(csDesigning));
    auto *late = new TProbe(a1);
    EXPECT_TRUE(late->ComponentState().Contains(csDesigning));
    root->SetDesigning(false, false);
    EXPECT_FALSE(root->ComponentState().Contains(csDesigning));
    EXPECT_TRUE(a->ComponentState().Contains(csDesigning));

    root->SetComponentStateFlag(csLoading, true);
    root->Loaded();
    EXPECT_FALSE(root->ComponentState().Contains(csLoading));
    root->SetTag(-(int64_t{1} << 40));
    EXPECT_EQ(root->Tag(), -(int64_t{1} << 40));
}

// Assign: each side may support the pair; otherwise the cannot-assign error names both classes.
class TColorValue : public TPersistent {
    VELMORA_CLASS(TColorValue, TPersistent, "Test.Assign")
    int Value = 0;
    void Assign(const TPersistent *source) override {
        if (auto *c = dynamic_cast<const TColorValue *>(source))
            Value = c->Value;
        else
            TPersistent::Assign(source);
    }
};

class TGrayValue : public TPersistent {
    VELMORA_CLASS(TGrayValue, TPersistent, "Test.Assign")
    int Level = 0;

protected:
    void AssignTo(TPersistent *dest) const override {
        if (auto *c = dynamic_cast<TColorValue *>(dest))
            c->Value = Level * 0x010101;
        else
            TPersistent::AssignTo(dest);
    }
};

TEST(Persistent, AssignDispatchesToEitherSideOrRaisesCannotAssign) {
    TColorValue color, other;
    TGrayValue gray;
    other.Value = 7;
    color.Assign(&other);
    EXPECT_EQ(color.Value, 7);
    gray.Level = 2;
    color.Assign(&gray); // only the source knows the pair
    EXPECT_EQ(color.Value, 0x020202);

    EXPECT_EQ(MessageOf<sys::EConvertError>([&] { gray.Assign(&color); }),
              "Cannot assign a TColorValue to a TGrayValue");
    EXPECT_EQ(MessageOf<sys::EConvertError>([&] { color.Assign(nullptr); }),
              "Cannot assign a nil to a TColorValue");
    EXPECT_EQ(color.ClassName(), "TColorValue");
    EXPECT_TRUE(color.InheritsFrom(TPersistent::StaticClass()));
    EXPECT_FALSE(color.InheritsFrom(TGrayValue::StaticClass()));
}

} // namespace
