// The C library heap's settings for a program that loads large files again and again and builds and frees
// large trees of objects (the designer): large blocks come from one heap, what a load frees stays there for
// the next one, and small blocks freed join their neighbours while they are at hand.
#pragma once

#include <cstddef>

namespace sys {

// Sets the C library's heap for large repeated loads; a setting the user made through the C library's
// tunables (GLIBC_TUNABLES) is kept. Called once, before the program's threads start.
//
// Most fresh memory of a load is blocks of one to thirty megabytes (the driver's render targets and
// buffers, a model's vertices and the tables that weld them, an image's pixels, an inflated body). Each one
// mapped on its own, or placed in a second thread's heap, is faulted in four kilobytes at a time, which on a
// virtual machine costs more than filling it; from the one heap it costs a few faults, and a block given
// back serves the next one warm. Fixing the mapping threshold switches off the library's own rule, which
// raises the trim threshold to twice the largest block freed so far; left at its start value of 128 KiB,
// the heap would give every large block freed at its top back to the system and fault it in again on the
// next load (several times the load's own time). The trim threshold is therefore set as that rule would
// set it for the largest block the heap serves.
//
// Small blocks (of up to 120 bytes asked for) freed past the per-thread cache join their free neighbours at
// once instead of waiting in the library's fast bins for a later pass to join them all. Freeing a large tree
// of objects (a chart of thousands of nodes, each of some thirty small blocks beside its large ones) would
// otherwise leave that pass to walk every small block of the tree after the tree has left the processor's
// cache, and the free would grow faster than the tree.
void KeepLargeBlocksInOneHeap();

// Starts `program` (the program itself: /proc/self/exe) again in this process with `argv`, the C library's
// heap asking the system for huge pages (the tunable glibc.malloc.hugetlb added to the user's tunables),
// unless the environment already names that tunable or the start is privileged or made through the dynamic
// loader named as the program; returns only then, or when the start failed, with the
// environment as it was. Called first thing in main, before any thread. In the program started again it
// puts the user's own GLIBC_TUNABLES back (as given, or unset) and returns: the C library has read the
// tunables by then, and the programs it starts, or a shell it runs, see what the user gave, not the huge
// pages asked for the designer.
//
// On a virtual machine each fresh page the program touches costs a trip to the host, far more than writing
// it; a program that builds tens of megabytes of meshes, render targets and driver buffers before its first
// picture spends most of that start faulting pages in four kilobytes at a time. The heap's own setting can
// only be read from the environment when the program starts, hence the second start.
void StartWithHugePageHeap(const char *program, char **argv);

// A block of several megabytes that its caller fills whole (a mesh's vertices, an inflated model body) is
// placed on a 2 MiB boundary and offered huge pages: it is made resident by a few dozen page faults instead
// of one per 4 KiB page, which on a virtual machine costs many times more than writing the bytes. However the
// heap is set, a block too large for it to keep between loads (past the mapping threshold) is faulted in
// again by every load. Smaller blocks come from the ordinary heap. Nothing is cleared. Raises
// std::bad_alloc; FreeLargeBlock takes the size the block was asked for.
void *AllocateLargeBlock(std::size_t size);
void FreeLargeBlock(void *block, std::size_t size) noexcept;

// A deleter for a smart pointer that holds a large block.
struct TLargeBlockDeleter {
    std::size_t Size = 0;
    void operator()(void *block) const noexcept { FreeLargeBlock(block, Size); }
};

} // namespace sys
