// The triangle soup of a mesh and its fixed-depth octree.
#include "lib/utils/Velmora.Utils.Geometry.Octree.h"

#include "platform/sys/Exceptions.h"

#include <cmath>
#include <deque>
#include <limits>

namespace velmora {

namespace {

// Depth handed to the root's split: the root and two more levels split, at most 512 leaves.
constexpr int RootDepth = 4;

// Octant signs (X, Y, Z) of the children, in child order.
constexpr int OctantSigns[8][3] = {{-1, 1, -1},  {1, 1, -1},  {-1, 1, 1},  {1, 1, 1},
                                   {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};

} // namespace

TBVHGeometry::TBVHGeometry(const TMeshGeometry &mesh, const TMatrix3D &local) {
    const size_t count = mesh.Indices.size();
    if (mesh.Vertices.empty() || count <= 2)
        return;
    // Built aside and committed whole, so a bad index leaves no half-filled geometry behind.
    std::vector<TTriangle> triangles(count / 3);
    auto corner = [&](size_t position) {
        const uint32_t index = mesh.Indices[position];
        if (index >= mesh.Vertices.size())
            throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
        return mesh.Vertices[index] * local;
    };
    for (size_t i = 0; i < triangles.size(); ++i) {
        triangles[i].A = corner(3 * i + 2);
        triangles[i].B = corner(3 * i + 1);
        triangles[i].C = corner(3 * i);
    }
    Triangles = std::move(triangles);
    NumTriangles = static_cast<int32_t>(Triangles.size());
}

TBVHGeometry::~TBVHGeometry() = default;

TMeshGeometry TBVHGeometry::ToMeshData() const {
    TMeshGeometry mesh;
    mesh.Vertices.reserve(3 * Triangles.size());
    mesh.Indices.reserve(3 * Triangles.size());
    for (const TTriangle &t : Triangles)
        for (const TPoint3D *p : {&t.A, &t.B, &t.C}) {
            mesh.Indices.push_back(static_cast<uint32_t>(mesh.Vertices.size()));
            mesh.Vertices.push_back(*p);
        }
    return mesh;
}

bool TBVHGeometry::Raycast(const TRaycastData &ray, TRaycastResult &res) const {
    if (!Accelerator) {
        res.Zero();
        return false;
    }
    return Accelerator->Raycast(ray, res);
}

bool TBVHGeometry::IntersectsWith(const TAABB &box) const {
    return MeshToAABB(this, box);
}

bool TBVHGeometry::IntersectsWith(const TAABB &box, const TBVHNode *&node) const {
    return MeshToAABB(this, box, node);
}

// ---------------------------------------------------------------------------------------------------------------

bool TBVHNode::IntersectsWith(const TAABB &box) const {
    return AABBToAABB(Bounds, box);
}

bool TBVHNode::IntersectsWith(const TAABB &box, const TBVHNode *&node) const {
    node = nullptr;
    if (!AABBToAABB(Bounds, box))
        return false;
    node = this;
    for (const TBVHNode &child : Children) {
        const TBVHNode *found = nullptr;
        if (child.IntersectsWith(box, found)) {
            node = found;
            break;
        }
    }
    return true;
}

bool TBVHNode::Raycast(const TRaycastData &ray, TRaycastResult &res) const {
    if (!Bounds.Raycast(ray, res))
        return false;
    res.Hit = false;
    bool result = false;
    float best = std::numeric_limits<float>::infinity();
    TRaycastResult tmp;
    if (!Children.empty()) {
        for (const TBVHNode &child : Children)
            if (child.Raycast(ray, tmp)) {
                const float d = ray.Start.Distance(tmp.Point);
                if (d < best) {
                    best = d;
                    res = tmp;
                    result = true;
                }
            }
        return result;
    }
    for (int32_t i = 0; i < NumTriangles; ++i)
        if (Geometry->Triangles[Triangles[i]].Raycast(ray, &tmp)) {
            const float d = ray.Start.Distance(tmp.Point);
            if (d < best) {
                best = d;
                res = tmp;
                result = res.Hit;
            }
        }
    return result;
}

// ---------------------------------------------------------------------------------------------------------------

void AccelerateMeshGeometry(TBVHGeometry *mesh) {
    if (!mesh || mesh->Accelerator || mesh->Triangles.empty())
        return;
    TPoint3D lo = mesh->Triangles[0].A, hi = lo;
    for (const TTriangle &t : mesh->Triangles)
        for (const TPoint3D *p : {&t.A, &t.B, &t.C}) {
            lo = Min(lo, *p);
            hi = Max(hi, *p);
        }
    auto root = std::make_unique<TBVHNode>(mesh);
    root->Bounds = TAABB(lo, hi);
    root->NumTriangles = mesh->NumTriangles;
    root->Triangles.resize(mesh->Triangles.size());
    for (size_t i = 0; i < root->Triangles.size(); ++i)
        root->Triangles[i] = static_cast<int32_t>(i);
    mesh->Accelerator = std::move(root);
    SplitBVHNode(mesh->Accelerator.get(), mesh, RootDepth);
}

void SplitBVHNode(TBVHNode *node, const TBVHGeometry *model, int depth) {
    --depth;
    if (depth <= 0)
        return;
    if (node->Children.empty() && node->NumTriangles > 0) {
        const TPoint3D c = node->Bounds.GetPosition();
        const TPoint3D e = node->Bounds.GetSize() * 0.5f;
        node->Children.resize(8);
        for (int k = 0; k < 8; ++k) {
            const TPoint3D corner =
                c + TPoint3D(OctantSigns[k][0] * e.X, OctantSigns[k][1] * e.Y, OctantSigns[k][2] * e.Z);
            node->Children[k].Bounds = TAABB(Min(c, corner), Max(c, corner));
        }
    }
    if (node->Children.empty())
        return;
    if (node->NumTriangles > 0) {
        for (TBVHNode &child : node->Children) {
            child.Geometry = node->Geometry;
            child.Triangles.clear();
            for (int32_t i = 0; i < node->NumTriangles; ++i) {
                const int32_t index = node->Triangles[i];
                if (model->Triangles[index].IntersectsWith(child.Bounds)) {
                    if (child.Triangles.empty())
                        child.Triangles.reserve(node->NumTriangles);
                    child.Triangles.push_back(index);
                }
            }
            child.Triangles.shrink_to_fit();
            child.NumTriangles = static_cast<int32_t>(child.Triangles.size());
        }
        node->Triangles.clear();
        node->Triangles.shrink_to_fit();
        node->NumTriangles = 0;
    }
    for (TBVHNode &child : node->Children)
        SplitBVHNode(&child, model, depth);
}

void FreeBVHNode(TBVHNode *node) {
    for (TBVHNode &child : node->Children)
        FreeBVHNode(&child);
    node->Children.clear();
    node->Children.shrink_to_fit();
    node->Triangles.clear();
    node->Triangles.shrink_to_fit();
    node->NumTriangles = 0;
}

void FreeMeshGeometry(TBVHGeometry *mesh) {
    if (!mesh || !mesh->Accelerator)
        return;
    FreeBVHNode(mesh->Accelerator.get());
    mesh->Accelerator.reset();
}

bool MeshToAABB(const TBVHGeometry *mesh, const TAABB &box) {
    const TBVHNode *node = nullptr;
    return MeshToAABB(mesh, box, node);
}

bool MeshToAABB(const TBVHGeometry *mesh, const TAABB &box, const TBVHNode *&node) {
    node = nullptr;
    if (!mesh->Accelerator) {
        for (int32_t i = 0; i < mesh->NumTriangles; ++i)
            if (mesh->Triangles[i].IntersectsWith(box))
                return true;
        return false;
    }
    // Breadth first; the root's own box is not tested, children go in from 7 down to 0.
    std::deque<const TBVHNode *> queue{mesh->Accelerator.get()};
    while (!queue.empty()) {
        const TBVHNode *current = queue.front();
        queue.pop_front();
        for (int32_t i = 0; i < current->NumTriangles; ++i)
            if (mesh->Triangles[current->Triangles[i]].IntersectsWith(box)) {
                node = current;
                return true;
            }
        for (int k = static_cast<int>(current->Children.size()) - 1; k >= 0; --k)
            if (AABBToAABB(current->Children[k].Bounds, box))
                queue.push_back(&current->Children[k]);
    }
    return false;
}

} // namespace velmora
