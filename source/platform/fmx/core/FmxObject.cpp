#include "platform/fmx/core/FmxObject.h"

#include "platform/sys/Format.h"
#include "platform/sys/ListHoles.h"

#include <algorithm>
#include <iterator>

namespace fmx {

namespace {
constexpr const char *SInvalidChild = "An object cannot be its own child or the child of its children";
}

TFmxObject::TFmxObject(TComponent *owner) : TComponent(owner) {}

TFmxObject::~TFmxObject() {
    if (FParent)
        FParent->RemoveObject(this);
    // The children outlive this object unless they are owned by it; they are detached here, while their
    // own destructors are not running, so none of them ever sees a parent that is gone.
    while (!FChildren.empty()) {
        TFmxObject *child = FChildren.back();
        FChildren.pop_back();
        if (!child) {
            --FChildHoles;
            continue;
        }
        child->FParent = nullptr;
        child->ParentChanged();
    }
    FChildHoles = 0;
}

void TFmxObject::BeforeDestruction() {
    TComponent::BeforeDestruction();
    if (FParent)
        FParent->RemoveObject(this);
}

void TFmxObject::SetParent(TFmxObject *parent) {
    if (parent == FParent)
        return;
    if (parent)
        parent->AddObject(this);
    else
        FParent->RemoveObject(this);
}

int TFmxObject::Index() const {
    if (!FParent)
        return -1;
    FParent->CloseChildHoles();
    return static_cast<int>(FParent->PlaceOfChild(this));
}

void TFmxObject::CloseChildHoles() const noexcept {
    if (FChildHoles == 0)
        return;
    FChildWalks.ClosingHoles(FChildren, FFirstChildHole);
    std::size_t j = FFirstChildHole;
    for (std::size_t i = FFirstChildHole; i < FChildren.size(); ++i)
        if (TFmxObject *c = FChildren[i]) {
            c->FChildSlot = j;
            FChildren[j++] = c;
        }
    FChildren.resize(j);
    // Every child from the first hole on has its place again.
    if (FStaleSlots >= FFirstChildHole)
        FStaleSlots = kNoStaleSlot;
    FChildHoles = 0;
}

std::size_t TFmxObject::PlaceOfChild(const TFmxObject *child) const noexcept {
    const std::size_t slot = child->FChildSlot;
    if (slot < FStaleSlots && slot < FChildren.size() && FChildren[slot] == child)
        return slot;
    // Before the stale positions every child knows its place, so this one stands among them.
    for (std::size_t i = FStaleSlots; i < FChildren.size(); ++i)
        if (TFmxObject *c = FChildren[i])
            c->FChildSlot = i;
    FStaleSlots = kNoStaleSlot;
    if (child->FChildSlot < FChildren.size() && FChildren[child->FChildSlot] == child)
        return child->FChildSlot;
    // Not reached while the places are kept as above; a search keeps a slip from costing another child.
    return static_cast<std::size_t>(std::find(FChildren.begin(), FChildren.end(), child) - FChildren.begin());
}

void TFmxObject::CheckNewChild(TFmxObject *object) {
    // Only an object with children can be one of this object's parents: a new row of a deep tree costs no
    // walk up to its root.
    if (!object->FChildren.empty() || object == this)
        for (const TFmxObject *p = this; p; p = p->FParent)
            if (p == object)
                throw sys::EInvalidOperation(SInvalidChild);
    if (object->FParent)
        object->FParent->RemoveObject(object);
}

void TFmxObject::AddObject(TFmxObject *object) {
    if (!object || object->FParent == this)
        return;
    CheckNewChild(object);
    DoAddObject(object);
}

void TFmxObject::InsertObject(int index, TFmxObject *object) {
    if (!object || object->FParent == this)
        return;
    CheckNewChild(object);
    DoInsertObject(std::clamp(index, 0, ChildrenCount()), object);
}

void TFmxObject::RemoveObject(TFmxObject *object) {
    if (object && object->FParent == this)
        DoRemoveObject(object);
}

void TFmxObject::RemoveObject(int index) {
    if (index < 0 || index >= ChildrenCount())
        throw sys::EListError(sys::Format(sys::texts::SListIndexError, index));
    CloseChildHoles();
    DoRemoveObject(FChildren[static_cast<std::size_t>(index)]);
}

void TFmxObject::DoAddObject(TFmxObject *object) {
    Link(ChildrenCount(), object);
}

void TFmxObject::DoInsertObject(int index, TFmxObject *object) {
    Link(index, object);
}

void TFmxObject::Link(int index, TFmxObject *object) {
    CloseChildHoles();
    const auto at = static_cast<std::size_t>(index);
    if (FChildren.empty())
        FChildren.reserve(4);
    FChildren.insert(FChildren.begin() + index, object);
    FChildWalks.Inserted(at);
    object->FChildSlot = at;
    // The children after it moved one place on: they learn their places when one of them is looked for.
    if (at + 1 < FChildren.size())
        FStaleSlots = std::min(FStaleSlots, at + 1);
    object->FParent = this;
    object->ParentChanged();
    ChildChanged(object);
}

void TFmxObject::ChildChanged(TFmxObject *child) {
    TFmxObject *outer = FChangingChild;
    FChangingChild = child;
    try {
        ChangeChildren();
    } catch (...) {
        FChangingChild = outer;
        throw;
    }
    FChangingChild = outer;
}

void TFmxObject::DoRemoveObject(TFmxObject *object) {
    if (const std::size_t slot = PlaceOfChild(object); slot < FChildren.size()) {
        FChildren[slot] = nullptr;
        ++FChildHoles;
        FFirstChildHole = FChildHoles == 1 ? slot : std::min(FFirstChildHole, slot);
    }
    FChildHoles -= sys::DropTrailingHoles(FChildren, FChildWalks);
    // Mostly holes: closed at once, so the list never grows past twice its children.
    if (FChildHoles > 16 && FChildHoles * 2 > FChildren.size())
        CloseChildHoles();
    object->FParent = nullptr;
    object->ParentChanged();
    ChildChanged(object);
}

} // namespace fmx
