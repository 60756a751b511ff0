// Skinning 100,000 vertices with 4 weights each on a posed skeleton of 32 joints: the humanoid's skinning
// into the mesh control's own interleaved vertices and into a bake's position-only buffer, against the same
// blend written as a plain loop with glm over compact arrays (positions, joint numbers, weights) writing the
// same two layouts; and the preparation of the joint matrices alone. Prints our time over glm's.
#include "../support/BenchSupport.h"
#include "lib/definitions/Velmora.DefTypes.Cache.h"
#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "lib/models/Velmora.HAnim.h"
#include "lib/scene/Velmora.Mesh.h"

#include <benchmark/benchmark.h>
#include <glm/glm.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace velmora;
using fmx::TMatrix3D;
using fmx::TPoint3D;

// One more than a multiple of three: the triangle loop in TScene makes 33,333 triangles, and
// vertex 99,999 belongs to none of them but is still weighted and skinned.
constexpr int VertexCount = 100000;
constexpr int JointCount = 32;
constexpr int WeightsPerVertex = 4;
// They add up to 1, so the share of the rest position that Blend keeps, 1 - sum, is practically
// zero here.
constexpr float Weights[WeightsPerVertex] = {0.4f, 0.3f, 0.2f, 0.1f};

// Joint k of vertex i: four different joints spread over the skeleton.
int JointOf(int vertex, int k) {
    // The step is 32 / 4 = 8, so vertex 30 gets joints 30, 6, 14 and 22. The four stay different
    // because k * 8 stays below JointCount.
    return (vertex + k * (JointCount / WeightsPerVertex)) % JointCount;
}

TPoint3D RestPosition(int i) {
    // A pure function of i, so TCompact can produce the same rest positions again without reading
    // the mesh, whose vertices the skinning overwrites. Y rises from 0 to just under 4, beside a
    // chain whose last joint rests at 31 * 0.125 = 3.875.
    return {std::sin(i * 0.001f) * 2.0f, static_cast<float>(i) / VertexCount * 4.0f, std::cos(i * 0.003f)};
}

// A chain of joints 0.125 apart, each turned a little against its rest pose.
struct TScene {
    TModelDef Def;
    TControllerDef *Controller = nullptr;
    // Entry j is joint number j as JointOf returns it. The pointers do not own: each joint is
    // moved into its parent, or into the humanoid for the root.
    std::vector<TJointDef *> Joints;
    fmx::TComponent Owner{nullptr};
    TVelmoraMesh *Body = nullptr;
    TVelmoraHAnimHumanoid *Humanoid = nullptr;

    // The definitions are completed first, with the mesh, the joint chain and the weights, because
    // the controls are then loaded from them. The pose comes last, since FindJoint needs the
    // loaded humanoid.
    TScene() {
        auto mesh = std::make_unique<TMeshDef>(&Def);
        mesh->SetId("body");
        fmx::TVertexBuffer vertices(TCustomMeshDef::DefaultVertexFormat, VertexCount);
        for (int i = 0; i < VertexCount; ++i)
            vertices.SetVertices(i, RestPosition(i));
        mesh->SetVertices(&vertices);
        std::vector<uint32_t> indices;
        for (uint32_t i = 0; i + 2 < VertexCount; i += 3)
            indices.insert(indices.end(), {i, i + 1, i + 2});
        mesh->AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
        TMeshDef *body = Def.AddMesh(std::move(mesh));

        auto *humanoid = new THumanoidDef(&Def);
        Def.AddHumanoid(humanoid);
        TJointDef *parent = nullptr;
        for (int j = 0; j < JointCount; ++j) {
            auto joint = std::make_unique<TJointDef>(humanoid);
            joint->SetId("joint" + std::to_string(j));
            joint->SetTransform(TMatrix3D::CreateTranslation({0, j ? 0.125f : 0.0f, 0}));
            joint->SetParent(parent);
            // Taken before the move, which leaves the unique_ptr empty.
            TJointDef *added = joint.get();
            if (parent)
                parent->AddJoint(std::move(joint));
            else
                humanoid->SetRoot(std::move(joint));
            Joints.push_back(added);
            parent = added;
        }
        Controller = new TControllerDef(body);
        Def.AddController(Controller);
        humanoid->AddController(Controller);
        Controller->SetSkin(std::make_unique<TSkinDef>(Controller));
        Controller->Skin()->AddSkeleton(Joints[0]);
        std::vector<TJointRefDef *> references;
        for (TJointDef *joint : Joints)
            references.push_back(Controller->Skin()->LinkJoint(joint));
        for (int i = 0; i < VertexCount; ++i)
            for (int k = 0; k < WeightsPerVertex; ++k) {
                // references was filled in the order of Joints, so a joint number indexes it
                // directly.
                TJointRefDef *reference = references[static_cast<size_t>(JointOf(i, k))];
                // Indices and Weights run in parallel, entry n of one belonging to entry n of the
                // other, so they are always pushed as a pair. Each joint ends up with 100,000 * 4
                // / 32 = 12,500 entries.
                reference->Indices.push_back(i);
                reference->Weights.push_back(Weights[k]);
            }

        Body = new TVelmoraMesh(&Owner);
        Body->LoadFromDefinition(&Def);
        Humanoid = new TVelmoraHAnimHumanoid(Body);
        Humanoid->SetParent(Body);
        Humanoid->LoadFromDefinition(humanoid);
        // With row vectors the rotation on the left acts first, so each joint turns about its own
        // origin and keeps its offset from its parent. The turns add up along the chain: the last
        // joint stands at 32 * 0.05 = 1.6 radians. Without this pose the skinning would only
        // reproduce the rest shape.
        for (int j = 0; j < JointCount; ++j)
            Humanoid->FindJoint(Joints[static_cast<size_t>(j)])
                ->SetLocalTransformMatrix(TMatrix3D::CreateRotationZ(0.05f) *
                                          Joints[static_cast<size_t>(j)]->Transform());
        // The name has to match the id given to the mesh definition above.
        Skinned = dynamic_cast<TVelmoraMesh *>(Body->FindControlByDeepSearch("body"));
        // Registered under the mesh definition, which is the key BM_Skin_ours_bake looks it up
        // with through the controller. The format holds positions alone, to match the layout of
        // TCompact::Packed.
        Bake.Add(body, std::make_unique<fmx::TVertexBuffer>(fmx::TVertexFormats{fmx::TVertexFormat::Vertex},
                                                            VertexCount));
    }
    // The controls go here, before the members are destroyed, so Def is still alive while they are
    // taken down.
    ~TScene() { Owner.DestroyComponents(); }

    TVelmoraMesh *Skinned = nullptr;
    TMeshVertexBuffers Bake;
};

// Built on the first call and shared by all benchmarks. main reaches it through LargestDifference
// before any benchmark runs, so the set-up falls outside the timings.
TScene &Scene() {
    static TScene scene;
    return scene;
}

// The same input as compact arrays, with the joints' offsets as glm matrices.
struct TCompact {
    std::vector<glm::vec3> Positions;
    std::vector<glm::ivec4> Joints;
    std::vector<glm::vec4> Weights;
    std::vector<glm::mat4> Offsets;
    std::vector<glm::vec3> Packed;
    std::vector<float> Interleaved; // the mesh's 72-byte stride

    TCompact() {
        TScene &scene = Scene();
        // The offset matrices read below are the result of this step, so it has to run first. They
        // are copied once, which holds only as long as nothing changes the pose afterwards.
        scene.Humanoid->PrepareSkinAnimationStep(scene.Controller);
        for (TJointDef *joint : scene.Joints) {
            const TMatrix3D &m = scene.Humanoid->FindJoint(joint)->GetCurrentOffsetMatrix(scene.Controller);
            glm::mat4 offset;
            // Our rows (row vectors) are glm's columns (column vectors).
            std::memcpy(&offset[0][0], &m.m11, sizeof(float) * 16);
            Offsets.push_back(offset);
        }
        for (int i = 0; i < VertexCount; ++i) {
            const TPoint3D p = RestPosition(i);
            Positions.emplace_back(p.X, p.Y, p.Z);
            Joints.emplace_back(JointOf(i, 0), JointOf(i, 1), JointOf(i, 2), JointOf(i, 3));
            // Inside this struct plain Weights is the member vector; the :: reaches the constant
            // array of the same name.
            Weights.emplace_back(::Weights[0], ::Weights[1], ::Weights[2], ::Weights[3]);
        }
        Packed.resize(VertexCount);
        // 18 floats of 4 bytes make the 72-byte stride. Only the first three of each vertex are
        // ever written.
        Interleaved.resize(static_cast<size_t>(VertexCount) * 18);
    }
};

TCompact &Compact() {
    static TCompact compact;
    return compact;
}

// Sums the four weighted transforms, then divides out the homogeneous coordinate. With affine
// offsets acc.w equals sum and the factor is 1. Weights adding up to 0.5 would give half the rest
// position plus the blended half; a vertex without weight would keep its rest position.
inline glm::vec3 Blend(const TCompact &c, int i) {
    const glm::vec4 p(c.Positions[static_cast<size_t>(i)], 1.0f);
    const glm::ivec4 &j = c.Joints[static_cast<size_t>(i)];
    const glm::vec4 &w = c.Weights[static_cast<size_t>(i)];
    glm::vec4 acc(0.0f);
    float sum = 0.0f;
    for (int k = 0; k < WeightsPerVertex; ++k) {
        acc += (c.Offsets[static_cast<size_t>(j[k])] * p) * w[k];
        sum += w[k];
    }
    glm::vec3 q(acc);
    // Keeps a vertex with next to no total weight from being divided by zero.
    if (std::fabs(acc.w) > 0.0001f)
        q *= sum / acc.w;
    return glm::vec3(p) * (1.0f - sum) + q;
}

void BM_Skin_ours_mesh(benchmark::State &state) {
    TScene &scene = Scene();
    for (auto _ : state) {
        // A null argument puts the result into the mesh control's own vertex buffer, the one
        // LargestDifference reads back.
        scene.Humanoid->AnimateSkin(nullptr);
        benchmark::DoNotOptimize(scene.Skinned->GetMeshData()->VertexBuffer().Buffer());
    }
    state.SetItemsProcessed(state.iterations() * VertexCount);
}

void BM_Skin_ours_bake(benchmark::State &state) {
    TScene &scene = Scene();
    for (auto _ : state) {
        // Given a set of buffers, the result goes to the one registered for the controller's mesh.
        scene.Humanoid->AnimateSkin(&scene.Bake);
        benchmark::DoNotOptimize(scene.Bake.Find(scene.Controller->Mesh())->Buffer());
    }
    state.SetItemsProcessed(state.iterations() * VertexCount);
}

void BM_Skin_glm_interleaved(benchmark::State &state) {
    TCompact &c = Compact();
    for (auto _ : state) {
        for (int i = 0; i < VertexCount; ++i) {
            const glm::vec3 q = Blend(c, i);
            // Writes 12 bytes and skips the other 60 of the vertex, so the memory is walked in the
            // same strides as the mesh's buffer.
            std::memcpy(&c.Interleaved[static_cast<size_t>(i) * 18], &q, sizeof(q));
        }
        benchmark::DoNotOptimize(c.Interleaved.data());
    }
    state.SetItemsProcessed(state.iterations() * VertexCount);
}

void BM_Skin_glm_packed(benchmark::State &state) {
    TCompact &c = Compact();
    for (auto _ : state) {
        for (int i = 0; i < VertexCount; ++i)
            c.Packed[static_cast<size_t>(i)] = Blend(c, i);
        // Handing over the array's address keeps the compiler from dropping the writes as unused.
        benchmark::DoNotOptimize(c.Packed.data());
    }
    state.SetItemsProcessed(state.iterations() * VertexCount);
}

void BM_PrepareJointMatrices(benchmark::State &state) {
    TScene &scene = Scene();
    for (auto _ : state) {
        scene.Humanoid->PrepareSkinAnimationStep(scene.Controller);
        // There is no single result to hand over here, so the matrices written count as observed
        // through this barrier. The items counted below are joints, not vertices.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * JointCount);
}

// Both sides must compute the same blend for the ratio to mean anything.
float LargestDifference() {
    TScene &scene = Scene();
    TCompact &c = Compact();
    scene.Humanoid->AnimateSkin(nullptr);
    const fmx::TVertexBuffer &vertices = scene.Skinned->GetMeshData()->VertexBuffer();
    float largest = 0.0f;
    for (int i = 0; i < VertexCount; ++i) {
        const glm::vec3 q = Blend(c, i);
        const TPoint3D p = vertices.Vertices(i);
        // The largest error on a single axis, not a distance: differences of 0.001, 0.003 and
        // 0.002 give 0.003.
        largest = std::max({largest, std::fabs(p.X - q.x), std::fabs(p.Y - q.y), std::fabs(p.Z - q.z)});
    }
    return largest;
}

} // namespace

BENCHMARK(BM_Skin_ours_mesh)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Skin_glm_interleaved)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Skin_ours_bake)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Skin_glm_packed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrepareJointMatrices)->Unit(benchmark::kMicrosecond);

int main(int argc, char **argv) {
    fmx::Log::SetSink([](const std::string &) {});
    velmora::bench::Initialize(&argc, argv);
    // Also builds both data sets, as the first caller of Scene and Compact.
    std::printf("largest difference from the glm blend: %g\n", static_cast<double>(LargestDifference()));
    velmora::bench::TRatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nour time / glm time (goal: within 1.5):\n");
    // The strings have to equal the names of the registered functions, since the reporter is
    // searched by name. Each pair writes the same layout.
    const std::pair<const char *, const char *> cases[] = {{"BM_Skin_ours_mesh", "BM_Skin_glm_interleaved"},
                                                           {"BM_Skin_ours_bake", "BM_Skin_glm_packed"}};
    for (const auto &[ours, peer] : cases) {
        const double a = reporter.Find(ours), b = reporter.Find(peer);
        // Guards the division and leaves out a pair in which either side has no positive time. 6
        // ms against 5 ms prints 1.20.
        if (a > 0 && b > 0)
            std::printf("  %-24s %.2f\n", ours, a / b);
    }
    benchmark::Shutdown();
    return 0;
}
