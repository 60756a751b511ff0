// The triangle soup of a mesh and its fixed-depth octree.
#include "lib/utils/Velmora.Utils.Geometry.Octree.h"

#include "platform/sys/Exceptions.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <deque>
#include <limits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velmora {

namespace {

// Depth handed to the root's split: the root and two more levels split, at most 512 leaves.
constexpr int RootDepth = 4;

// Octant signs (X, Y, Z) of the children, in child order.
constexpr int OctantSigns[8][3] = {{-1, 1, -1},  {1, 1, -1},  {-1, 1, 1},  {1, 1, 1},
                                   {-1, -1, -1}, {1, -1, -1}, {-1, -1, 1}, {1, -1, 1}};

} // namespace

namespace detail {

// A ray prepared for box tests: reciprocal direction (a huge finite value for a zero component, so a start
// on a box plane gives 0 rather than NaN), its length, and the tolerances the prefilters keep.
struct TFastRay {
    TPoint3D O, D;
    float Inv[3];
    float DirLength;
    // Below this ray parameter a plane hit is surely behind the start.
    float BehindLimit;

    float Origin[3];
    bool Negative[3];

    explicit TFastRay(const TRaycastData &ray) : O(ray.Start), D(ray.Dir) {
        const float d[3] = {D.X, D.Y, D.Z};
        for (int i = 0; i < 3; ++i) {
            Inv[i] = d[i] != 0 ? 1.0f / d[i] : 1e30f;
            Negative[i] = Inv[i] < 0;
        }
        Origin[0] = O.X, Origin[1] = O.Y, Origin[2] = O.Z;
        DirLength = Length(D);
        const float scale = 1.0f + std::fabs(O.X) + std::fabs(O.Y) + std::fabs(O.Z);
        BehindLimit = DirLength > 0 ? -1e-4f * scale / DirLength : 0.0f;
    }
    // The entry parameter into the box (0 when the start is inside), or a negative value when the ray
    // misses it or the box lies behind.
    float Entry(const float lo[3], const float hi[3]) const {
        const float o[3] = {O.X, O.Y, O.Z};
        float tn = -INFINITY, tf = INFINITY;
        for (int i = 0; i < 3; ++i) {
            const float t1 = (lo[i] - o[i]) * Inv[i], t2 = (hi[i] - o[i]) * Inv[i];
            tn = std::max(tn, std::min(t1, t2));
            tf = std::min(tf, std::max(t1, t2));
        }
        if (tf < tn || tf < 0)
            return -1.0f;
        return std::max(tn, 0.0f);
    }
};

struct TBestHit {
    bool Found = false;
    float Distance = INFINITY; // Euclidean, from the start, as the answer is chosen
    float T = INFINITY;        // ray parameter of that hit, to skip what lies beyond it
    int32_t Index = -1;        // the triangle of that hit
    TRaycastResult Result;

    // Parts starting beyond the best hit cannot hold a nearer one; the margin covers rounding between the
    // box tests and the triangle casts.
    float Limit() const { return T * (1.0f + 1e-5f) + 1e-6f; }
    // Of hits at the same distance (a ray through an edge both neighbours share) the earlier triangle wins,
    // whatever order the search met them in: the answer depends on the triangles, not on the tree's shape.
    void Offer(const TRaycastData &ray, const TRaycastResult &hit, int32_t index) {
        const float d = ray.Start.Distance(hit.Point);
        if (d < Distance || (d == Distance && index < Index)) {
            Distance = d;
            T = hit.T;
            Index = index;
            Result = hit;
            Found = true;
        }
    }
};

// A bounding-volume hierarchy over a node's triangles (the root's: all the pickable ones), with each triangle
// prepared for a quick rejection test; candidates that pass are decided by the triangle's own cast.
struct TTriangleSearch {
    // Children a node of the wide hierarchy: a few levels of the binary one at once, fewer steps to a leaf.
    static constexpr int Width = 8;
    struct Node {
        float Box[2][3];               // lo, hi
        uint32_t First = 0, Count = 0; // Count > 0: a leaf holding Tris[First .. First + Count)
        uint32_t Right = 0;            // inner: the left child follows the node, the right one is here
    };
    struct Tri {
        TTriangle T;
        float Scale; // |B - A| |C - A|, for the parallel-ray tolerance
        int32_t Index;
    };
    // The binary hierarchy collapsed to up to Width children a node, each child's box kept per axis side by
    // side, so that one step tests four boxes at once with each vector instruction. An empty slot has an
    // inverted box that no ray enters.
    struct alignas(64) Wide {
        float Lo[3][Width], Hi[3][Width];
        int32_t Child[Width]; // >= 0: a wide node; < 0: a leaf of Count[k] triangles in packets from
                              // Packets[~Child[k]]
        uint32_t Count[Width];
    };
    // Up to four triangles of a leaf of the wide hierarchy, each value of the four kept side by side so that
    // one quick test covers them all; lanes past Count are unused. The corners are the triangle's own, so a
    // candidate is decided from the packet without a trip to the mesh's triangle list.
    struct Packet {
        float A[3][4], B[3][4], C[3][4], Scale[4];
        int32_t Index[4];
        uint32_t Count;
    };
    std::vector<Node> Nodes;
    std::vector<Wide> Wides;
    std::vector<Packet> Packets;
    std::vector<Tri> Tris;
};

namespace {

constexpr uint32_t PacketSize = 4;
constexpr uint32_t LeafSize = 8;

// A box grown around triangles, for the build.
struct TSpan {
    TPoint3D Lo{INFINITY, INFINITY, INFINITY}, Hi{-INFINITY, -INFINITY, -INFINITY};
    // Inline, component by component: the build grows boxes many times per triangle.
    void Grow(const TTriangle &t) {
        Lo.X = std::min({Lo.X, t.A.X, t.B.X, t.C.X});
        Lo.Y = std::min({Lo.Y, t.A.Y, t.B.Y, t.C.Y});
        Lo.Z = std::min({Lo.Z, t.A.Z, t.B.Z, t.C.Z});
        Hi.X = std::max({Hi.X, t.A.X, t.B.X, t.C.X});
        Hi.Y = std::max({Hi.Y, t.A.Y, t.B.Y, t.C.Y});
        Hi.Z = std::max({Hi.Z, t.A.Z, t.B.Z, t.C.Z});
    }
    void Grow(const TSpan &o) {
        Lo.X = std::min(Lo.X, o.Lo.X), Lo.Y = std::min(Lo.Y, o.Lo.Y), Lo.Z = std::min(Lo.Z, o.Lo.Z);
        Hi.X = std::max(Hi.X, o.Hi.X), Hi.Y = std::max(Hi.Y, o.Hi.Y), Hi.Z = std::max(Hi.Z, o.Hi.Z);
    }
    float HalfArea() const {
        const TPoint3D e = Hi - Lo;
        return e.X * e.Y + e.Y * e.Z + e.Z * e.X;
    }
};

void Bound(const std::vector<TTriangle> &all, const TTriangleSearch::Tri *first, size_t count,
           TTriangleSearch::Node &n) {
    TSpan span;
    for (size_t i = 0; i < count; ++i)
        span.Grow(all[first[i].Index]);
    TPoint3D lo = span.Lo, hi = span.Hi;
    // A little slack keeps rays that graze a box face from missing the triangles lying in it.
    const TPoint3D pad =
        (hi - lo) * 1e-5f + TPoint3D(1e-6f, 1e-6f, 1e-6f) * (1.0f + Length(Abs(lo) + Abs(hi)));
    lo -= pad;
    hi += pad;
    n.Box[0][0] = lo.X, n.Box[0][1] = lo.Y, n.Box[0][2] = lo.Z;
    n.Box[1][0] = hi.X, n.Box[1][1] = hi.Y, n.Box[1][2] = hi.Z;
}

// What a side of `n` triangles costs a ray that enters it: one packet test per four triangles, so that the
// split search prefers sides that fill whole packets.
inline float PacketCost(uint32_t n) {
    return static_cast<float>((n + PacketSize - 1) / PacketSize);
}

// Ranges this small are split at the best place between any two triangles (sorted along each axis);
// larger ones at the best of a few planes per axis.
constexpr uint32_t SweepLimit = 32;
constexpr int Bins = 32;

// Triangles along an axis by their centroids, ties broken by the triangle's number so that the same mesh
// always gives the same tree.
auto CentroidOrder(const std::vector<TTriangle> &all, int axis) {
    return [&all, axis](const TTriangleSearch::Tri &x, const TTriangleSearch::Tri &y) {
        const TPoint3D px = all[x.Index].A + all[x.Index].B + all[x.Index].C;
        const TPoint3D py = all[y.Index].A + all[y.Index].B + all[y.Index].C;
        const float cx = axis == 0 ? px.X : axis == 1 ? px.Y : px.Z;
        const float cy = axis == 0 ? py.X : axis == 1 ? py.Y : py.Z;
        return cx < cy || (cx == cy && x.Index < y.Index);
    };
}

void BuildRange(TTriangleSearch &s, const std::vector<TTriangle> &all, uint32_t first, uint32_t count,
                int depth = 0) {
    const uint32_t self = static_cast<uint32_t>(s.Nodes.size());
    s.Nodes.emplace_back();
    Bound(all, &s.Tris[first], count, s.Nodes[self]);
    if (count <= LeafSize) {
        // A leaf of two packets: each packet's triangles side by side, so that each packet stays small.
        if (count > PacketSize) {
            const float *lo = s.Nodes[self].Box[0], *hi = s.Nodes[self].Box[1];
            const int axis = hi[0] - lo[0] >= hi[1] - lo[1] && hi[0] - lo[0] >= hi[2] - lo[2] ? 0
                             : hi[1] - lo[1] >= hi[2] - lo[2]                                 ? 1
                                                                                              : 2;
            std::sort(s.Tris.begin() + first, s.Tris.begin() + first + count, CentroidOrder(all, axis));
        }
        s.Nodes[self].First = first;
        s.Nodes[self].Count = count;
        return;
    }
    // Split where the surface-area heuristic is cheapest along any axis (fewer boxes entered per ray than a
    // median split); the median of the longest axis when all centroids coincide.
    auto centroid = [&](const TTriangleSearch::Tri &t, int a) {
        const TPoint3D c = all[t.Index].A + all[t.Index].B + all[t.Index].C;
        return a == 0 ? c.X : a == 1 ? c.Y : c.Z;
    };
    float cLo[3] = {INFINITY, INFINITY, INFINITY}, cHi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (uint32_t i = first; i < first + count; ++i)
        for (int a = 0; a < 3; ++a) {
            const float c = centroid(s.Tris[i], a);
            cLo[a] = std::min(cLo[a], c);
            cHi[a] = std::max(cHi[a], c);
        }
    auto *begin = s.Tris.data() + first;
    auto *end = begin + count;
    auto byAxis = [&](int a) { return CentroidOrder(all, a); };
    uint32_t half = 0;
    // Deep down only median splits, which bound the depth (and the casts' stack) whatever the triangles.
    if (depth < 48 && count <= SweepLimit) {
        float bestCost = INFINITY;
        int bestAxis = -1;
        uint32_t bestAt = 0;
        float leftArea[SweepLimit];
        for (int a = 0; a < 3; ++a) {
            if (!(cHi[a] > cLo[a]))
                continue;
            std::sort(begin, end, byAxis(a));
            TSpan left;
            for (uint32_t i = 0; i + 1 < count; ++i) {
                left.Grow(all[begin[i].Index]);
                leftArea[i] = left.HalfArea();
            }
            TSpan right;
            for (uint32_t i = count - 1; i > 0; --i) {
                right.Grow(all[begin[i].Index]);
                const float cost = leftArea[i - 1] * PacketCost(i) + right.HalfArea() * PacketCost(count - i);
                if (cost < bestCost) {
                    bestCost = cost;
                    bestAxis = a;
                    bestAt = i;
                }
            }
        }
        if (bestAxis >= 0) {
            if (bestAxis != 2)
                std::sort(begin, end, byAxis(bestAxis));
            half = bestAt;
        }
    } else if (depth < 48) {
        struct TBin {
            TSpan Span;
            uint32_t Count = 0;
        } bins[3][Bins];
        float scale[3];
        for (int a = 0; a < 3; ++a)
            scale[a] = cHi[a] > cLo[a] ? Bins / (cHi[a] - cLo[a]) : 0.0f;
        // Centroids far enough apart overflow the spread to infinity, whose scale is 0, and infinity x 0 is
        // NaN: a position that is no number, or lies past the last bin, is held in range before it becomes
        // an index.
        auto binOf = [&](const TTriangleSearch::Tri &t, int a) {
            const float at = (centroid(t, a) - cLo[a]) * scale[a];
            return at > 0.0f ? static_cast<int>(std::min(at, static_cast<float>(Bins - 1))) : 0;
        };
        for (const auto *t = begin; t != end; ++t) {
            TSpan box;
            box.Grow(all[t->Index]);
            for (int a = 0; a < 3; ++a) {
                TBin &b = bins[a][binOf(*t, a)];
                b.Span.Grow(box);
                ++b.Count;
            }
        }
        float bestCost = INFINITY;
        int bestAxis = -1, bestPlane = -1;
        for (int a = 0; a < 3; ++a) {
            if (scale[a] == 0.0f)
                continue;
            float leftArea[Bins];
            uint32_t leftCount[Bins];
            TSpan span;
            uint32_t n = 0;
            for (int b = 0; b < Bins; ++b) {
                if (bins[a][b].Count)
                    span.Grow(bins[a][b].Span);
                n += bins[a][b].Count;
                leftArea[b] = n ? span.HalfArea() : 0;
                leftCount[b] = n;
            }
            span = TSpan();
            n = 0;
            for (int b = Bins - 1; b > 0; --b) {
                if (bins[a][b].Count)
                    span.Grow(bins[a][b].Span);
                n += bins[a][b].Count;
                if (n == 0 || leftCount[b - 1] == 0)
                    continue;
                const float cost =
                    leftArea[b - 1] * PacketCost(leftCount[b - 1]) + span.HalfArea() * PacketCost(n);
                if (cost < bestCost) {
                    bestCost = cost;
                    bestAxis = a;
                    bestPlane = b;
                }
            }
        }
        if (bestAxis >= 0) {
            auto *middle = std::partition(
                begin, end, [&](const TTriangleSearch::Tri &t) { return binOf(t, bestAxis) < bestPlane; });
            half = static_cast<uint32_t>(middle - begin);
        }
    }
    if (half == 0 || half == count) {
        const int axis = (cHi[0] - cLo[0]) >= (cHi[1] - cLo[1]) && (cHi[0] - cLo[0]) >= (cHi[2] - cLo[2]) ? 0
                         : (cHi[1] - cLo[1]) >= (cHi[2] - cLo[2])                                         ? 1
                                                                                                          : 2;
        half = count / 2;
        std::nth_element(begin, begin + half, end, byAxis(axis));
    }
    BuildRange(s, all, first, half, depth + 1);
    s.Nodes[self].Right = static_cast<uint32_t>(s.Nodes.size());
    BuildRange(s, all, first + half, count - half, depth + 1);
}

float HalfArea(const TTriangleSearch::Node &n) {
    const float x = n.Box[1][0] - n.Box[0][0], y = n.Box[1][1] - n.Box[0][1], z = n.Box[1][2] - n.Box[0][2];
    return x * y + y * z + z * x;
}

// Makes the wide node standing for binary node `at` (and those below it); returns its index. Its children
// are the binary node's, each inner one with the largest box replaced by its own two until there are Width.
int32_t Collapse(TTriangleSearch &s, uint32_t at) {
    constexpr int Width = TTriangleSearch::Width;
    uint32_t slots[Width];
    int used = 0;
    if (s.Nodes[at].Count > 0) {
        slots[used++] = at;
    } else {
        slots[used++] = at + 1;
        slots[used++] = s.Nodes[at].Right;
        while (used < Width) {
            int widest = -1;
            for (int k = 0; k < used; ++k)
                if (s.Nodes[slots[k]].Count == 0 &&
                    (widest < 0 || HalfArea(s.Nodes[slots[k]]) > HalfArea(s.Nodes[slots[widest]])))
                    widest = k;
            if (widest < 0)
                break;
            const uint32_t inner = slots[widest];
            slots[widest] = inner + 1;
            slots[used++] = s.Nodes[inner].Right;
        }
    }
    const auto self = static_cast<int32_t>(s.Wides.size());
    s.Wides.emplace_back();
    for (int k = 0; k < Width; ++k) {
        TTriangleSearch::Wide &w = s.Wides[static_cast<size_t>(self)];
        if (k >= used) {
            for (int a = 0; a < 3; ++a) {
                w.Lo[a][k] = INFINITY;
                w.Hi[a][k] = -INFINITY;
            }
            w.Child[k] = -1;
            w.Count[k] = 0;
            continue;
        }
        const TTriangleSearch::Node &n = s.Nodes[slots[k]];
        for (int a = 0; a < 3; ++a) {
            w.Lo[a][k] = n.Box[0][a];
            w.Hi[a][k] = n.Box[1][a];
        }
        w.Count[k] = n.Count;
        w.Child[k] = 0;
        if (n.Count > 0) {
            w.Child[k] = ~static_cast<int32_t>(s.Packets.size());
            for (uint32_t from = 0; from < n.Count; from += PacketSize) {
                TTriangleSearch::Packet packet{};
                packet.Count = std::min(PacketSize, n.Count - from);
                for (uint32_t i = 0; i < packet.Count; ++i) {
                    const TTriangleSearch::Tri &t = s.Tris[n.First + from + i];
                    const float a[3] = {t.T.A.X, t.T.A.Y, t.T.A.Z}, b[3] = {t.T.B.X, t.T.B.Y, t.T.B.Z},
                                c[3] = {t.T.C.X, t.T.C.Y, t.T.C.Z};
                    for (int k = 0; k < 3; ++k) {
                        packet.A[k][i] = a[k];
                        packet.B[k][i] = b[k];
                        packet.C[k][i] = c[k];
                    }
                    packet.Scale[i] = t.Scale;
                    packet.Index[i] = t.Index;
                }
                s.Packets.push_back(packet);
            }
        }
    }
    // Children made after this node's slots are filled: the vector may move meanwhile.
    for (int k = 0; k < used; ++k)
        if (s.Nodes[slots[k]].Count == 0) {
            const int32_t child = Collapse(s, slots[k]);
            s.Wides[static_cast<size_t>(self)].Child[k] = child;
        }
    return self;
}

std::shared_ptr<const TTriangleSearch> BuildTriangleSearch(const TBVHNode &node) {
    const std::vector<TTriangle> &all = node.Geometry->Triangles;
    auto s = std::make_shared<TTriangleSearch>();
    s->Tris.reserve(node.NumTriangles);
    for (int32_t i = 0; i < node.NumTriangles; ++i) {
        const TTriangle &t = all[node.Triangles[i]];
        s->Tris.push_back({t, Length(t.B - t.A) * Length(t.C - t.A), node.Triangles[i]});
    }
    // Nothing to search without a triangle (a node without any stands for an inner one).
    if (s->Tris.empty())
        return s;
    s->Nodes.reserve(2 * node.NumTriangles / LeafSize + 1);
    BuildRange(*s, all, 0, static_cast<uint32_t>(s->Tris.size()));
    Collapse(*s, 0);
    // The binary nodes and the list served the build only.
    s->Nodes = {};
    s->Tris = {};
    return s;
}

// An upper bound of a vector's length without a square root: the error bounds below need no more.
inline float LengthBound(const TPoint3D &v) {
    return 1.7320508f * std::max({std::fabs(v.X), std::fabs(v.Y), std::fabs(v.Z)});
}

// Whether the prepared triangle may be hit: a quick test in the spirit of Moller and Trumbore, generous by
// a margin so that it never rejects what the triangle's own cast would accept. With SSE2 the packet test
// below does the same for four triangles at once, and this one goes unused.
[[maybe_unused]] inline bool MayHit(const TTriangleSearch::Tri &t, const TFastRay &r, float limit) {
    const TPoint3D e1 = t.T.B - t.T.A, e2 = t.T.C - t.T.A;
    const TPoint3D p = r.D.CrossProduct(e2);
    const float det = e1.DotProduct(p);
    // The cast accepts rays against the normal E1 x E2 only, which is det > 0; near zero the sign is left
    // to the cast itself.
    const float parallel = 1e-5f * t.Scale * r.DirLength;
    if (det < -parallel)
        return false;
    if (det <= parallel)
        return true;
    const float inv = 1.0f / det;
    const TPoint3D s = r.O - t.T.A;
    const float u = s.DotProduct(p) * inv;
    // The weights carry a rounding error of about eps |s| |p| / det (and eps |D| |q| / det): small for a
    // well-shaped triangle, but for a sliver seen from afar it passes any fixed slack, and a hit the cast
    // accepts was rejected here. The slack covers that bound.
    constexpr float slack = 1e-3f, eps = 8 * std::numeric_limits<float>::epsilon();
    const float slackU = slack + eps * LengthBound(s) * LengthBound(p) * inv;
    if (u < -slackU || u > 1 + slackU)
        return false;
    const TPoint3D q = s.CrossProduct(e1);
    const float v = r.D.DotProduct(q) * inv;
    const float slackV = slack + eps * r.DirLength * LengthBound(q) * inv;
    if (v < -slackV || u + v > 1 + slackU + slackV)
        return false;
    const float tHit = e2.DotProduct(q) * inv;
    return tHit >= r.BehindLimit && tHit <= limit;
}

// Triangle `i` of a packet, corner for corner the one in the mesh's list.
inline TTriangle Corners(const TTriangleSearch::Packet &t, uint32_t i) {
    return {{t.A[0][i], t.A[1][i], t.A[2][i]}, {t.B[0][i], t.B[1][i], t.B[2][i]}, {t.C[0][i], t.C[1][i], t.C[2][i]}};
}

// MayHit for the four triangles of a packet at once: bit i set when triangle i may be hit.
inline int MayHitPacket(const TTriangleSearch::Packet &t, const TFastRay &r, float limit) {
#if defined(__SSE2__)
    const auto v = [](const float(&x)[4]) { return _mm_loadu_ps(x); };
    const __m128 dx = _mm_set1_ps(r.D.X), dy = _mm_set1_ps(r.D.Y), dz = _mm_set1_ps(r.D.Z);
    const __m128 ax = v(t.A[0]), ay = v(t.A[1]), az = v(t.A[2]);
    const __m128 e1x = _mm_sub_ps(v(t.B[0]), ax), e1y = _mm_sub_ps(v(t.B[1]), ay), e1z = _mm_sub_ps(v(t.B[2]), az);
    const __m128 e2x = _mm_sub_ps(v(t.C[0]), ax), e2y = _mm_sub_ps(v(t.C[1]), ay), e2z = _mm_sub_ps(v(t.C[2]), az);
    const auto cross = [](__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz, __m128 &x,
                          __m128 &y, __m128 &z) {
        x = _mm_sub_ps(_mm_mul_ps(ay, bz), _mm_mul_ps(az, by));
        y = _mm_sub_ps(_mm_mul_ps(az, bx), _mm_mul_ps(ax, bz));
        z = _mm_sub_ps(_mm_mul_ps(ax, by), _mm_mul_ps(ay, bx));
    };
    const auto dot = [](__m128 ax, __m128 ay, __m128 az, __m128 bx, __m128 by, __m128 bz) {
        return _mm_add_ps(_mm_add_ps(_mm_mul_ps(ax, bx), _mm_mul_ps(ay, by)), _mm_mul_ps(az, bz));
    };
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const auto bound = [absMask](__m128 x, __m128 y, __m128 z) {
        const __m128 m =
            _mm_max_ps(_mm_max_ps(_mm_and_ps(x, absMask), _mm_and_ps(y, absMask)), _mm_and_ps(z, absMask));
        return _mm_mul_ps(_mm_set1_ps(1.7320508f), m);
    };
    __m128 px, py, pz;
    cross(dx, dy, dz, e2x, e2y, e2z, px, py, pz);
    const __m128 det = dot(e1x, e1y, e1z, px, py, pz);
    const __m128 parallel = _mm_mul_ps(_mm_mul_ps(_mm_set1_ps(1e-5f), v(t.Scale)), _mm_set1_ps(r.DirLength));
    const __m128 nearZero =
        _mm_and_ps(_mm_cmpge_ps(det, _mm_sub_ps(_mm_setzero_ps(), parallel)), _mm_cmple_ps(det, parallel));
    const __m128 facing = _mm_cmpgt_ps(det, parallel);
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), det);
    const __m128 sx = _mm_sub_ps(_mm_set1_ps(r.O.X), ax), sy = _mm_sub_ps(_mm_set1_ps(r.O.Y), ay),
                 sz = _mm_sub_ps(_mm_set1_ps(r.O.Z), az);
    const __m128 u = _mm_mul_ps(dot(sx, sy, sz, px, py, pz), inv);
    constexpr float slack = 1e-3f, eps = 8 * std::numeric_limits<float>::epsilon();
    const __m128 one = _mm_set1_ps(1.0f);
    const __m128 slackU = _mm_add_ps(
        _mm_set1_ps(slack),
        _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(eps), bound(sx, sy, sz)), bound(px, py, pz)), inv));
    __m128 ok = _mm_and_ps(_mm_cmpge_ps(u, _mm_sub_ps(_mm_setzero_ps(), slackU)),
                           _mm_cmple_ps(u, _mm_add_ps(one, slackU)));
    __m128 qx, qy, qz;
    cross(sx, sy, sz, e1x, e1y, e1z, qx, qy, qz);
    const __m128 w = _mm_mul_ps(dot(dx, dy, dz, qx, qy, qz), inv);
    const __m128 slackV = _mm_add_ps(
        _mm_set1_ps(slack),
        _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(_mm_set1_ps(eps), _mm_set1_ps(r.DirLength)), bound(qx, qy, qz)),
                   inv));
    ok = _mm_and_ps(ok, _mm_cmpge_ps(w, _mm_sub_ps(_mm_setzero_ps(), slackV)));
    ok = _mm_and_ps(ok, _mm_cmple_ps(_mm_add_ps(u, w), _mm_add_ps(_mm_add_ps(one, slackU), slackV)));
    const __m128 tHit = _mm_mul_ps(dot(e2x, e2y, e2z, qx, qy, qz), inv);
    ok = _mm_and_ps(ok, _mm_cmpge_ps(tHit, _mm_set1_ps(r.BehindLimit)));
    ok = _mm_and_ps(ok, _mm_cmple_ps(tHit, _mm_set1_ps(limit)));
    const int mask = _mm_movemask_ps(_mm_or_ps(nearZero, _mm_and_ps(facing, ok)));
    return mask & ((1 << t.Count) - 1);
#else
    int mask = 0;
    for (uint32_t i = 0; i < t.Count; ++i) {
        const TTriangleSearch::Tri tri{Corners(t, i), t.Scale[i], t.Index[i]};
        mask |= MayHit(tri, r, limit) ? 1 << i : 0;
    }
    return mask;
#endif
}

void SearchLeaf(const TBVHNode &leaf, const TRaycastData &ray, const TFastRay &fast, TBestHit &best) {
    const std::vector<TTriangle> &all = leaf.Geometry->Triangles;
    TRaycastResult hit;
    if (!leaf.Search) {
        // A node filled by hand may list any triangle.
        for (int32_t i = 0; i < leaf.NumTriangles; ++i) {
            const TTriangle &t = all[leaf.Triangles[i]];
            if (IsPickable(t) && t.Raycast(ray, &hit))
                best.Offer(ray, hit, leaf.Triangles[i]);
        }
        return;
    }
    const TTriangleSearch &s = *leaf.Search;
    if (s.Wides.empty())
        return;
    // Several boxes a step; the children entered are visited nearest first, the others kept with their
    // entry, so that they are dropped when a nearer hit turns up meanwhile.
    constexpr int Width = TTriangleSearch::Width;
    struct TPending {
        int32_t Child;
        uint32_t Count;
        float Entry;
    } stack[Width * 96];
    int top = 0;
    // Where the near and the far side of each axis lie in a node, chosen once for the ray's direction so
    // that the box tests need no branch.
    size_t nearSide[3], farSide[3];
    for (int a = 0; a < 3; ++a) {
        const size_t lo = offsetof(TTriangleSearch::Wide, Lo) + a * sizeof(float[Width]);
        const size_t hi = offsetof(TTriangleSearch::Wide, Hi) + a * sizeof(float[Width]);
        nearSide[a] = fast.Negative[a] ? hi : lo;
        farSide[a] = fast.Negative[a] ? lo : hi;
    }
    TPending item{0, 0, 0.0f};
    for (;;) {
        if (item.Child < 0) {
            // A leaf's packets lie one after the other.
            const TTriangleSearch::Packet *packet = &s.Packets[static_cast<size_t>(~item.Child)];
            for (const auto *last = packet + (item.Count - 1) / PacketSize; packet <= last; ++packet) {
                const int candidates = MayHitPacket(*packet, fast, best.Limit());
                for (uint32_t i = 0; i < packet->Count; ++i)
                    if ((candidates & (1 << i)) && Corners(*packet, i).Raycast(ray, &hit))
                        best.Offer(ray, hit, packet->Index[i]);
            }
        } else {
            const TTriangleSearch::Wide &w = s.Wides[static_cast<size_t>(item.Child)];
            const char *base = reinterpret_cast<const char *>(&w);
            alignas(16) float entries[Width];
            int mask = 0;
#if defined(__SSE2__)
            const __m128 limit = _mm_set1_ps(best.Limit());
            for (int g = 0; g < Width; g += 4) {
                __m128 tn = _mm_setzero_ps(), tf = limit;
                for (int a = 0; a < 3; ++a) {
                    const __m128 o = _mm_set1_ps(fast.Origin[a]), inv = _mm_set1_ps(fast.Inv[a]);
                    const __m128 n = _mm_load_ps(reinterpret_cast<const float *>(base + nearSide[a]) + g);
                    const __m128 f = _mm_load_ps(reinterpret_cast<const float *>(base + farSide[a]) + g);
                    tn = _mm_max_ps(tn, _mm_mul_ps(_mm_sub_ps(n, o), inv));
                    tf = _mm_min_ps(tf, _mm_mul_ps(_mm_sub_ps(f, o), inv));
                }
                mask |= _mm_movemask_ps(_mm_cmple_ps(tn, tf)) << g;
                _mm_store_ps(entries + g, tn);
            }
#else
            const float limit = best.Limit();
            for (int k = 0; k < Width; ++k) {
                float n = 0.0f, f = limit;
                for (int a = 0; a < 3; ++a) {
                    n = std::max(n,
                                 (reinterpret_cast<const float *>(base + nearSide[a])[k] - fast.Origin[a]) *
                                     fast.Inv[a]);
                    f = std::min(f, (reinterpret_cast<const float *>(base + farSide[a])[k] - fast.Origin[a]) *
                                        fast.Inv[a]);
                }
                entries[k] = n;
                mask |= n <= f ? 1 << k : 0;
            }
#endif
            if (mask != 0) {
                // The children entered are fetched from memory while the order is decided: on a large mesh
                // the walk waits on memory more than it computes.
                for (int bits = mask; bits != 0; bits &= bits - 1) {
                    const int k = __builtin_ctz(bits);
                    const bool leaf = w.Child[k] < 0;
                    const char *child =
                        leaf ? reinterpret_cast<const char *>(&s.Packets[static_cast<size_t>(~w.Child[k])])
                             : reinterpret_cast<const char *>(&s.Wides[static_cast<size_t>(w.Child[k])]);
                    const size_t bytes = leaf ? (w.Count[k] + PacketSize - 1) / PacketSize *
                                                    sizeof(TTriangleSearch::Packet)
                                              : sizeof(TTriangleSearch::Wide);
                    for (size_t at = 0; at < bytes; at += 64)
                        __builtin_prefetch(child + at);
                    __builtin_prefetch(child + bytes - 1);
                }
                // Most steps enter one or two children: those go without sorting.
                const int first = __builtin_ctz(mask);
                mask &= mask - 1;
                if (mask == 0) {
                    item = {w.Child[first], w.Count[first], entries[first]};
                    continue;
                }
                const int second = __builtin_ctz(mask);
                mask &= mask - 1;
                if (mask == 0) {
                    const int nearer = entries[second] < entries[first] ? second : first;
                    const int farther = first + second - nearer;
                    stack[top++] = {w.Child[farther], w.Count[farther], entries[farther]};
                    item = {w.Child[nearer], w.Count[nearer], entries[nearer]};
                    continue;
                }
                // More: all of them kept, nearest last, so that it is popped first.
                int order[Width] = {first, second};
                int hits = 2;
                if (entries[second] > entries[first])
                    std::swap(order[0], order[1]);
                for (; mask != 0; mask &= mask - 1) {
                    const int k = __builtin_ctz(mask);
                    int at = hits++;
                    while (at > 0 && entries[order[at - 1]] < entries[k]) {
                        order[at] = order[at - 1];
                        --at;
                    }
                    order[at] = k;
                }
                for (int i = 0; i < hits; ++i)
                    stack[top++] = {w.Child[order[i]], w.Count[order[i]], entries[order[i]]};
            }
        }
        // The next part to search: the nearest one kept that may still hold a nearer hit.
        do {
            if (top == 0)
                return;
            item = stack[--top];
        } while (item.Entry > best.Limit());
    }
}

void SearchNode(const TBVHNode &node, const TRaycastData &ray, const TFastRay &fast, TBestHit &best) {
    if (node.Children.empty() || node.Search) {
        SearchLeaf(node, ray, fast, best);
        return;
    }
    // Children in order of where the ray enters them; the node's own box test decides as before whether a
    // child is entered at all.
    struct Order {
        float Entry;
        int Child;
    };
    // The tree splits a node into eight; a node put together by hand may hold more.
    const int children = static_cast<int>(node.Children.size());
    Order eight[8];
    std::vector<Order> more;
    Order *order = eight;
    if (children > 8) {
        more.resize(node.Children.size());
        order = more.data();
    }
    int count = 0;
    for (int k = 0; k < children; ++k) {
        const TAABB &b = node.Children[k].Bounds;
        const TPoint3D pad = (b.Max - b.Min) * 1e-5f + TPoint3D(1e-6f, 1e-6f, 1e-6f);
        const float lo[3] = {b.Min.X - pad.X, b.Min.Y - pad.Y, b.Min.Z - pad.Z};
        const float hi[3] = {b.Max.X + pad.X, b.Max.Y + pad.Y, b.Max.Z + pad.Z};
        const float entry = fast.Entry(lo, hi);
        if (entry >= 0)
            order[count++] = {entry, k};
    }
    std::sort(order, order + count, [](const Order &a, const Order &b) { return a.Entry < b.Entry; });
    TRaycastResult box;
    for (int i = 0; i < count; ++i) {
        if (order[i].Entry > best.Limit())
            break;
        const TBVHNode &child = node.Children[order[i].Child];
        if (child.Bounds.Raycast(ray, box))
            SearchNode(child, ray, fast, best);
    }
}

} // namespace

} // namespace detail

TBVHGeometry::TBVHGeometry(const fmx::TVertexBuffer *vertexSource, const fmx::TIndexBuffer *indexSource,
                           const TMatrix3D &local) {
    if (!vertexSource || !indexSource || indexSource->Length() <= 2)
        return;
    // Built aside and committed whole, so a bad index leaves no half-filled geometry behind.
    std::vector<TTriangle> triangles(indexSource->Length() / 3);
    auto corner = [&](size_t position) {
        const uint32_t index = indexSource->Indices(static_cast<int>(position));
        if (index >= static_cast<uint32_t>(vertexSource->Length()))
            throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
        return vertexSource->Vertices(static_cast<int>(index)) * local;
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

std::unique_ptr<fmx::TMeshData> TBVHGeometry::ToMeshData() const {
    const int count = 3 * NumTriangles;
    auto mesh = std::make_unique<fmx::TMeshData>();
    mesh->VertexBuffer().SetLength(count);
    // Sixteen bits would wrap the numbers of larger meshes.
    if (count > 65536)
        mesh->IndexBuffer() = fmx::TIndexBuffer(count, fmx::TIndexFormat::UInt32);
    else
        mesh->IndexBuffer().SetLength(count);
    for (int i = 0; i < count; ++i) {
        mesh->VertexBuffer().SetVertices(i, Triangles[i / 3].Points(i % 3));
        mesh->IndexBuffer().SetIndices(i, static_cast<uint32_t>(i));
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
    const detail::TFastRay fast(ray);
    detail::TBestHit best;
    detail::SearchNode(*this, ray, fast, best);
    if (best.Found)
        res = best.Result;
    return best.Found;
}

// ---------------------------------------------------------------------------------------------------------------

bool IsPickable(const TTriangle &t) noexcept {
    // Any NaN or infinity makes the sum non-finite (infinities of both signs give NaN).
    const float sum = t.A.X + t.A.Y + t.A.Z + t.B.X + t.B.Y + t.B.Z + t.C.X + t.C.Y + t.C.Z;
    return std::isfinite(sum) || (std::isfinite(t.A.X) && std::isfinite(t.A.Y) && std::isfinite(t.A.Z) &&
                                  std::isfinite(t.B.X) && std::isfinite(t.B.Y) && std::isfinite(t.B.Z) &&
                                  std::isfinite(t.C.X) && std::isfinite(t.C.Y) && std::isfinite(t.C.Z));
}

void AccelerateMeshGeometry(TBVHGeometry *mesh) {
    if (!mesh || mesh->Accelerator || mesh->Triangles.empty())
        return;
    // Only pickable triangles enter the tree: one NaN corner would make every box comparison false, and an
    // infinite one would stretch the root over everything, so that the other triangles were missed.
    auto root = std::make_unique<TBVHNode>(mesh);
    root->Triangles.reserve(mesh->Triangles.size());
    TPoint3D lo, hi;
    for (size_t i = 0; i < mesh->Triangles.size(); ++i) {
        const TTriangle &t = mesh->Triangles[i];
        if (!IsPickable(t))
            continue;
        if (root->Triangles.empty())
            lo = hi = t.A;
        for (const TPoint3D *p : {&t.A, &t.B, &t.C}) {
            lo = Min(lo, *p);
            hi = Max(hi, *p);
        }
        root->Triangles.push_back(static_cast<int32_t>(i));
    }
    root->Bounds = TAABB(lo, hi);
    root->NumTriangles = static_cast<int32_t>(root->Triangles.size());
    // Casts through the tree search one hierarchy over every pickable triangle, built at the root: cheaper
    // per ray than walking the octants, and each triangle is tested once however many octants it touches.
    std::shared_ptr<const detail::TTriangleSearch> whole = detail::BuildTriangleSearch(*root);
    mesh->Accelerator = std::move(root);
    SplitBVHNode(mesh->Accelerator.get(), mesh, RootDepth);
    mesh->Accelerator->Search = std::move(whole);
}

void SplitBVHNode(TBVHNode *node, const TBVHGeometry *model, int depth) {
    --depth;
    if (depth <= 0)
        return;
    if (node->Children.empty() && node->NumTriangles > 0) {
        // The octants meet at the centre and take their outer faces from the node's own box: a corner
        // rebuilt as centre +- half extent may round inside the box, and a triangle lying in that sliver
        // (a face of the whole mesh's box, say) would fall into no child and never be hit.
        const TAABB &b = node->Bounds;
        const TPoint3D c = b.GetPosition();
        node->Children.resize(8);
        for (int k = 0; k < 8; ++k) {
            const TPoint3D lo(OctantSigns[k][0] < 0 ? b.Min.X : c.X, OctantSigns[k][1] < 0 ? b.Min.Y : c.Y,
                              OctantSigns[k][2] < 0 ? b.Min.Z : c.Z);
            const TPoint3D hi(OctantSigns[k][0] < 0 ? c.X : b.Max.X, OctantSigns[k][1] < 0 ? c.Y : b.Max.Y,
                              OctantSigns[k][2] < 0 ? c.Z : b.Max.Z);
            node->Children[k].Bounds = TAABB(lo, hi);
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
    node->Search.reset();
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
            if (IsPickable(mesh->Triangles[i]) && mesh->Triangles[i].IntersectsWith(box))
                return true;
        return false;
    }
    // Breadth first; the root's own box is not tested, children go in from 7 down to 0.
    std::deque<const TBVHNode *> queue{mesh->Accelerator.get()};
    while (!queue.empty()) {
        const TBVHNode *current = queue.front();
        queue.pop_front();
        for (int32_t i = 0; i < current->NumTriangles; ++i)
            if (IsPickable(mesh->Triangles[current->Triangles[i]]) &&
                mesh->Triangles[current->Triangles[i]].IntersectsWith(box)) {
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
