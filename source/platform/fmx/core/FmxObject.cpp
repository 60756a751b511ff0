#include "platform/fmx/core/FmxObject.h"

#include "platform/sys/Format.h"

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
        child->FParent = nullptr;
        child->ParentChanged();
    }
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
    const auto &list = FParent->FChildren;
    return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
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
    DoRemoveObject(FChildren[static_cast<std::size_t>(index)]);
}

void TFmxObject::DoAddObject(TFmxObject *object) {
    Link(ChildrenCount(), object);
}

void TFmxObject::DoInsertObject(int index, TFmxObject *object) {
    Link(index, object);
}

void TFmxObject::Link(int index, TFmxObject *object) {
    FChildren.insert(FChildren.begin() + index, object);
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
    // Searched from both ends at once: children are added at the end (controls) or at the front (what must
    // stay behind the rest, such as a chart's lines), and the one added last is most often the first to go.
    for (std::size_t front = 0, back = FChildren.size(); front < back;) {
        if (FChildren[front] == object) {
            FChildren.erase(FChildren.begin() + static_cast<std::ptrdiff_t>(front));
            break;
        }
        if (FChildren[--back] == object) {
            FChildren.erase(FChildren.begin() + static_cast<std::ptrdiff_t>(back));
            break;
        }
        ++front;
    }
    object->FParent = nullptr;
    object->ParentChanged();
    ChildChanged(object);
}

} // namespace fmx
