// TFmxObject: a component that also sits in a parent/child tree, apart from ownership. A parent does not
// own its children; freeing it frees only what it owns and detaches the rest, which live on parent-less.
#pragma once

#include "platform/fmx/core/Component.h"
#include "platform/sys/ListWalks.h"

#include <vector>

namespace fmx {

// What an object placed under a control may ask of it: whether it is on show. Animations stop on a control
// that is not.
class IControl {
public:
    virtual ~IControl() = default;
    virtual bool GetVisible() const = 0;
};

class TFmxObject : public TComponent {
    VELMORA_CLASS(TFmxObject, TComponent, "fmx")

    explicit TFmxObject(TComponent *owner);
    // Detaches from the parent, then detaches every child (each is told ParentChanged) before the owned
    // components, children among them, are freed.
    ~TFmxObject() override;
    // Also leaves the parent, while the object is still whole.
    void BeforeDestruction() override;

    TFmxObject *Parent() const noexcept { return FParent; }
    // AddObject on the new parent, or RemoveObject from the old one for nullptr.
    void SetParent(TFmxObject *parent);
    const std::vector<TFmxObject *> &Children() const noexcept {
        CloseChildHoles();
        return FChildren;
    }
    int ChildrenCount() const noexcept { return static_cast<int>(FChildren.size() - FChildHoles); }
    // Calls `visit` for each child, in order. The visits may add, remove and free children: each child that
    // is still one when the walk reaches its place is visited once, and no removed one is (see
    // sys::TListWalks). The list Children() gives is for walks that change no child.
    template <class F> void ForEachChild(F &&visit) const { FChildWalks.Walk(FChildren, visit); }
    // Position among the parent's children, -1 without parent.
    int Index() const;

    // Adds `object` as the last child (InsertObject at `index`), taking it from its former parent first
    // (that parent's RemoveObject runs). Adding a child again does nothing; adding this object or one of
    // its parents raises EInvalidOperation, since the tree would become a loop.
    void AddObject(TFmxObject *object);
    void InsertObject(int index, TFmxObject *object);
    // Detaches a child; other objects are ignored. The child is not freed.
    void RemoveObject(TFmxObject *object);
    void RemoveObject(int index);

protected:
    // The work of AddObject/InsertObject/RemoveObject: the base links or unlinks the child, then calls the
    // child's ParentChanged and this object's ChangeChildren. Overrides call the inherited one first.
    virtual void DoAddObject(TFmxObject *object);
    virtual void DoInsertObject(int index, TFmxObject *object);
    virtual void DoRemoveObject(TFmxObject *object);
    // This object got a new parent, or lost it.
    virtual void ParentChanged() {}
    // A child came, went or moved.
    virtual void ChangeChildren() {}
    // While ChangeChildren runs: the child that came, went or moved (it has this object as its parent unless
    // it went); none when ChangeChildren is called otherwise.
    TFmxObject *ChangingChild() const noexcept { return FChangingChild; }

private:
    void CheckNewChild(TFmxObject *object);
    // The base of DoAddObject and DoInsertObject; not virtual, so an override of one never runs the other.
    void Link(int index, TFmxObject *object);
    void ChildChanged(TFmxObject *child);

    // The children in order. A child that leaves leaves a hole (nullptr) that the next read of the list
    // closes, and each child keeps its place in its parent's list, so finding it there costs no search: a
    // parent of thousands (a chart box with its nodes and lines) lets go of them, in any order and even from
    // the front, in time linear in their number. The last entry is never a hole.
    void CloseChildHoles() const noexcept;
    // The position of `child`, a child of this object, in FChildren.
    std::size_t PlaceOfChild(const TFmxObject *child) const noexcept;

    static constexpr std::size_t kNoStaleSlot = static_cast<std::size_t>(-1);

    TFmxObject *FParent = nullptr;
    TFmxObject *FChangingChild = nullptr;
    mutable std::vector<TFmxObject *> FChildren;
    mutable std::size_t FChildHoles = 0;
    mutable std::size_t FFirstChildHole = 0; // meaningful while FChildHoles > 0
    // Children at or after this position may keep an old place (an insertion before them moved them): they
    // are numbered again when one of them is looked for.
    mutable std::size_t FStaleSlots = kNoStaleSlot;
    mutable std::size_t FChildSlot = 0; // this object's place in its parent's FChildren
    sys::TListWalks FChildWalks;
};

} // namespace fmx
