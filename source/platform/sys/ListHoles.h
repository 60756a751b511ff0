// Lists of pointers in which an item that leaves leaves a hole (nullptr), walked by TListWalks: an object's
// children, an owner's components.
#pragma once

#include "platform/sys/ListWalks.h"

#include <cstddef>
#include <vector>

namespace sys {

// Drops the holes at the end of `list` (an item that left last leaves none behind it), telling `walks`: a
// walk past the new end stands at it, so an item added there next is still ahead of the walk. Returns how
// many holes went.
template <class T> std::size_t DropTrailingHoles(std::vector<T *> &list, const TListWalks &walks) noexcept {
    std::size_t end = list.size();
    while (end > 0 && !list[end - 1])
        --end;
    const std::size_t dropped = list.size() - end;
    if (dropped > 0) {
        walks.ClosingHoles(list, end);
        list.resize(end);
    }
    return dropped;
}

} // namespace sys
