// The walks under way through a list of pointers in which an item that leaves leaves a hole (nullptr) and
// the holes are closed later, all at once, when the list is read: an object's children, an owner's
// components. A walk visits each item that is in the list when the walk reaches its place, once and in
// order, and never a hole, whatever the visits do to the list: the list tells its walks when it inserts an
// item or closes holes, and each walk's place moves with the items. An item added during a walk is visited
// when it lands after the walk's place.
#pragma once

#include "platform/sys/ScopeExit.h"

#include <cstddef>
#include <vector>

namespace sys {

class TListWalks {
public:
    TListWalks() = default;
    // A copy of the list's owner has no walk under way.
    TListWalks(const TListWalks &) noexcept {}
    TListWalks &operator=(const TListWalks &) noexcept { return *this; }

    // Calls `visit` for each item of `list`, which is the list these walks belong to.
    template <class T, class F> void Walk(const std::vector<T *> &list, F &&visit) const {
        TPlace place{0, FPlaces};
        FPlaces = &place;
        // Walks nest on the thread that owns the list: the innermost ends first.
        const auto leave = ScopeExit([this, &place]() noexcept { FPlaces = place.Outer; });
        while (place.Next < list.size()) {
            T *item = list[place.Next++];
            if (item)
                visit(item);
        }
    }
    // The list inserted an item at `index`: the items from there on moved one place on.
    void Inserted(std::size_t index) const noexcept {
        for (TPlace *place = FPlaces; place; place = place->Outer)
            if (place->Next > index)
                ++place->Next;
    }
    // The list is about to close its holes from `first` on: each walk's place moves back by the holes
    // before it.
    template <class T> void ClosingHoles(const std::vector<T *> &list, std::size_t first) const noexcept {
        for (TPlace *place = FPlaces; place; place = place->Outer) {
            std::size_t holes = 0;
            for (std::size_t i = first; i < place->Next && i < list.size(); ++i)
                holes += list[i] ? 0 : 1;
            place->Next -= holes;
        }
    }

private:
    // Each walk's place lives on its own stack frame; one pointer per list while no walk is under way.
    struct TPlace {
        std::size_t Next;
        TPlace *Outer;
    };
    mutable TPlace *FPlaces = nullptr;
};

} // namespace sys
