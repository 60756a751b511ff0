// The children of one class among an object's children: how many, and the n-th, for the containers that
// list only their own kind (menu items, tabs, tree rows, controls).
#pragma once

#include "platform/fmx/core/FmxObject.h"
#include "platform/sys/Exceptions.h"

namespace fmx {

template <class T> int CountChildren(const TFmxObject &parent) {
    int n = 0;
    for (TFmxObject *child : parent.Children())
        if (dynamic_cast<T *>(child))
            ++n;
    return n;
}

// Raises EArgumentOutOfRangeException when there are not that many.
template <class T> T *ChildAt(const TFmxObject &parent, int index) {
    for (TFmxObject *child : parent.Children())
        if (auto *item = dynamic_cast<T *>(child); item && index-- == 0)
            return item;
    throw sys::EArgumentOutOfRangeException("Argument out of range");
}

} // namespace fmx
