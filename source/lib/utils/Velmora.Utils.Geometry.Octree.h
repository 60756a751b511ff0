// The triangle soup of a mesh and its fixed-depth octree, for picking: nearest-hit ray casts and box
// queries. Built once per mesh; casts only read the tree, so they may run side by side.
//
// A triangle with a corner that is not finite (NaN or infinite, as broken model files hold) cannot be
// picked: it is left out of the octree, so it neither widens the boxes nor hides the other triangles, and
// no query hits it, with or without the octree.
#pragma once

#include "lib/utils/Velmora.Utils.Geometry.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace velmora {

struct TBVHGeometry;
namespace detail {
struct TTriangleSearch;
}

// One octree node: a leaf lists the triangles touching its box; an inner node has exactly 8 children
// tiling its box into octants and lists none.
struct TBVHNode {
    const TBVHGeometry *Geometry = nullptr; // not owned
    TAABB Bounds;
    std::vector<TBVHNode> Children;
    int32_t NumTriangles = 0;
    std::vector<int32_t> Triangles; // indices into Geometry->Triangles
    // A search index over the node's triangles: the root of a built octree holds one over every pickable
    // triangle, which answers casts through the tree. A node without one casts through its children, a
    // leaf walking its list.
    std::shared_ptr<const detail::TTriangleSearch> Search;

    TBVHNode() = default;
    explicit TBVHNode(const TBVHGeometry *geometry) : Geometry(geometry) {}

    // The node's own box against `box` (closed).
    bool IntersectsWith(const TAABB &box) const;
    // The deepest node on the first path of overlapping boxes (children in order); tests no triangles.
    bool IntersectsWith(const TAABB &box, const TBVHNode *&node) const;
    // The nearest triangle hit below this node, by distance from the ray's start, through the node's search
    // index when it has one; otherwise children are visited nearest first and a child that starts beyond
    // the best hit so far is skipped. Either way the answer is the one a visit of every child would give.
    bool Raycast(const TRaycastData &ray, TRaycastResult &res) const;
};

// The triangles of a mesh, already in the space the caller asked for, and their octree once accelerated.
// Corner k of triangle i is flat vertex 3i + k. The nodes point back at the geometry, so it stays put.
struct TBVHGeometry {
    std::unique_ptr<TBVHNode> Accelerator;
    int32_t NumTriangles = 0;
    std::vector<TTriangle> Triangles;

    TBVHGeometry() = default;
    // The triangles of an indexed mesh with each position transformed by `local`. Triangle i takes its
    // corners from the indices 3i + 2, 3i + 1, 3i in that order, reversing the winding. A missing buffer or
    // fewer than 3 indices give an empty geometry; one or two trailing indices are ignored. An index not
    // below the vertex count raises EArgumentOutOfRangeException and nothing is built.
    TBVHGeometry(const fmx::TVertexBuffer *vertexSource, const fmx::TIndexBuffer *indexSource,
                 const TMatrix3D &local);
    TBVHGeometry(const TBVHGeometry &) = delete;
    TBVHGeometry &operator=(const TBVHGeometry &) = delete;
    ~TBVHGeometry();

    // No range check: the caller keeps index below 3 * NumTriangles.
    TPoint3D *GetVertex(int index) { return &Triangles[index / 3].Points(index % 3); }
    // A new mesh holding the corners of every triangle in order, with the indices 0, 1, 2, ... (32-bit when
    // 16 bits cannot number them all).
    std::unique_ptr<fmx::TMeshData> ToMeshData() const;
    // Through the octree; without one the result is zeroed and false.
    bool Raycast(const TRaycastData &ray, TRaycastResult &res) const;
    bool IntersectsWith(const TAABB &box) const;
    bool IntersectsWith(const TAABB &box, const TBVHNode *&node) const;
};

// Whether every corner of the triangle is finite; only such triangles can be hit.
bool IsPickable(const TTriangle &triangle) noexcept;

// Builds the octree once: nothing for a null or empty geometry or one that has an octree already.
void AccelerateMeshGeometry(TBVHGeometry *mesh);
// Splits a node into octants, handing each child the triangles touching its box, down `depth` - 1 levels.
void SplitBVHNode(TBVHNode *node, const TBVHGeometry *model, int depth);
// Releases a node's children and its triangle list.
void FreeBVHNode(TBVHNode *node);
// Releases the octree (the triangles stay, so it can be accelerated again).
void FreeMeshGeometry(TBVHGeometry *mesh);
// True when some pickable triangle touches the box; `node` is the octree node that listed it (null without an
// octree).
bool MeshToAABB(const TBVHGeometry *mesh, const TAABB &box);
bool MeshToAABB(const TBVHGeometry *mesh, const TAABB &box, const TBVHNode *&node);

} // namespace velmora
