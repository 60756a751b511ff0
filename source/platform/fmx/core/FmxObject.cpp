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
        if (!child) {
            --FHoles;
            continue;
        }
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
    const auto &list = FParent->Children();
    return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TFmxObject::CheckNewChild(TFmxObject *object) {
    // Only an object with children can be one of this object's parents: a new row of a deep tree costs no
    // walk up to its root.
    if (object->ChildrenCount() > 0 || object == this)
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
    DoRemoveObject(Children()[static_cast<std::size_t>(index)]);
}

void TFmxObject::DoAddObject(TFmxObject *object) {
    Link(ChildrenCount(), object);
}

void TFmxObject::DoInsertObject(int index, TFmxObject *object) {
    Link(index, object);
}

void TFmxObject::Link(int index, TFmxObject *object) {
    if (FHoles > 0)
        CloseHoles();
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

std::size_t TFmxObject::FindChild(const TFmxObject *object) const noexcept {
    // Outward from both ends and from the places of the last removals at once: children are added at the
    // end (controls) or at the front (what must stay behind the rest, such as a chart's lines), the one
    // added last is most often the first to go, and one that goes from the middle most often stands beside
    // one that went just before.
    const std::size_t n = FChildren.size();
    for (std::size_t d = 0; d < n; ++d) {
        if (FChildren[n - 1 - d] == object)
            return n - 1 - d;
        if (FChildren[d] == object)
            return d;
        for (const std::size_t at : FRecent) {
            if (at + d < n && FChildren[at + d] == object)
                return at + d;
            if (at > d && FChildren[at - d - 1] == object)
                return at - d - 1;
        }
    }
    return n;
}

void TFmxObject::CloseHoles() const noexcept {
    std::size_t kept = 0;
    std::size_t recent[RecentCount];
    for (std::size_t k = 0; k < RecentCount; ++k)
        recent[k] = FRecent[k] < FChildren.size() ? FRecent[k] : FChildren.size();
    for (std::size_t i = 0; i < FChildren.size(); ++i) {
        for (std::size_t k = 0; k < RecentCount; ++k)
            if (recent[k] == i)
                FRecent[k] = kept;
        if (FChildren[i])
            FChildren[kept++] = FChildren[i];
    }
    for (std::size_t k = 0; k < RecentCount; ++k)
        if (recent[k] == FChildren.size())
            FRecent[k] = kept;
    FChildren.resize(kept);
    FHoles = 0;
}

void TFmxObject::DoRemoveObject(TFmxObject *object) {
    // Moving a short tail costs less than a hole that readers close up later.
    constexpr std::size_t shortTail = 32;
    if (const std::size_t at = FindChild(object); at < FChildren.size()) {
        if (FChildren.size() - at <= shortTail) {
            FChildren.erase(FChildren.begin() + static_cast<std::ptrdiff_t>(at));
        } else {
            FChildren[at] = nullptr;
            ++FHoles;
        }
        while (!FChildren.empty() && !FChildren.back()) {
            FChildren.pop_back();
            --FHoles;
        }
        for (std::size_t k = RecentCount - 1; k > 0; --k)
            FRecent[k] = FRecent[k - 1];
        FRecent[0] = at;
        // Mostly holes: closed up at once, so the list never grows past twice its children.
        if (FHoles > 16 && FHoles * 2 > FChildren.size())
            CloseHoles();
    }
    object->FParent = nullptr;
    object->ParentChanged();
    ChildChanged(object);
}

} // namespace fmx
