// The skeleton on the real GL context: a mesh skinned to a two-joint skeleton follows the joints' pose
// (positions as computed by hand, then the picture), and joints drawn for inspection.
#include "SkinnedModel.h"

#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/sys/Threads.h"
#include "support/OffscreenContext.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;

constexpr int kSize = 64;
constexpr fmx::TAlphaColor kClear = 0xFF000080;
constexpr fmx::TAlphaColor kRed = 0xFFFF0000;

// The pixel under a point of clip space; the frame's top row comes first.
fmx::TAlphaColor PixelAt(const fmx::TBitmap &frame, float x, float y) {
    const int column = static_cast<int>((x + 1.0f) * 0.5f * kSize);
    const int row = static_cast<int>((1.0f - y) * 0.5f * kSize);
    return frame.Pixel(column, row);
}

// Counts the pixels of one colour in a rectangle of columns and rows.
int CountColour(const fmx::TBitmap &frame, int left, int top, int right, int bottom,
                fmx::TAlphaColor colour) {
    int count = 0;
    for (int row = top; row <= bottom; ++row)
        for (int column = left; column <= right; ++column)
            count += frame.Pixel(column, row) == colour ? 1 : 0;
    return count;
}

class SkinDrawTest : public OffscreenTest<kSize> {
protected:
    // Outlives the controls built from it, which go in TearDown.
    template <class... A> TSkinnedModel &MakeModel(A &&...args) {
        FModel = std::make_unique<TSkinnedModel>(std::forward<A>(args)...);
        return *FModel;
    }
    std::unique_ptr<TSkinnedModel> FModel;

    std::unique_ptr<fmx::TBitmap> Draw(const std::vector<fmx::TControl3D *> &controls) {
        return FOffscreen->Frame(kClear, [&] {
            for (fmx::TControl3D *control : controls) {
                control->SetTempContext(GL);
                control->RenderInternal();
            }
        });
    }
};

// A strip in clip space: its lower pair of vertices on the hip, the middle pair half on the hip and half
// on the knee, the upper pair on the knee, which rests 0.4 above the hip.
TEST_F(SkinDrawTest, ASkinnedMeshFollowsItsSkeleton) {
    TSkinnedModel &model = MakeModel(std::vector<TPoint3D>{{-0.2f, -0.8f, 0},
                                                           {0.2f, -0.8f, 0},
                                                           {0.2f, 0, 0},
                                                           {-0.2f, 0, 0},
                                                           {0.2f, 0.8f, 0},
                                                           {-0.2f, 0.8f, 0}},
                                     std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 3, 2, 4, 3, 4, 5},
                                     TSkinnedModel::TWeights{{0, 1.0f}, {1, 1.0f}, {2, 0.5f}, {3, 0.5f}},
                                     TSkinnedModel::TWeights{{2, 0.5f}, {3, 0.5f}, {4, 1.0f}, {5, 1.0f}},
                                     Translation(0, 0.4f, 0));
    model.Build(&FOwner);
    auto *red = new fmx::TColorMaterialSource(&FOwner);
    red->SetColor(kRed);
    model.BodyMesh->SetMaterialSource(red);
    const std::vector<fmx::TControl3D *> scene{model.HumanoidControl, model.BodyMesh};

    const auto rest = Draw(scene);
    EXPECT_EQ(PixelAt(*rest, 0.05f, -0.7f), kRed);
    EXPECT_EQ(PixelAt(*rest, 0.0f, 0.7f), kRed);
    EXPECT_EQ(PixelAt(*rest, -0.27f, 0.4f), kClear);

    // The hip moves 0.1 to the right; the knee turns a quarter about its own place, (x, y) -> (-y, x).
    TMatrix3D quarter = TMatrix3D::Identity;
    quarter.m11 = 0;
    quarter.m12 = 1;
    quarter.m21 = -1;
    quarter.m22 = 0;
    model.HipJoint()->SetLocalTransformMatrix(Translation(0.1f, 0, 0));
    model.KneeJoint()->SetLocalTransformMatrix(quarter * Translation(0, 0.4f, 0));
    const auto posed = Draw(scene);

    // By hand: a hip vertex moves by (0.1, 0); a knee vertex turns about (0, 0.4), then moves by (0.1, 0);
    // a middle vertex takes half of each.
    const TPoint3D expected[] = {{-0.1f, -0.8f, 0}, {0.3f, -0.8f, 0}, {0.4f, 0.3f, 0},
                                 {0.2f, 0.1f, 0},   {-0.3f, 0.6f, 0}, {-0.3f, 0.2f, 0}};
    for (int i = 0; i < 6; ++i)
        ExpectNear(model.Position(i), expected[i], ("vertex " + std::to_string(i)).c_str());

    EXPECT_EQ(PixelAt(*posed, 0.05f, -0.7f), kRed) << "the hip's part stays";
    EXPECT_EQ(PixelAt(*posed, 0.0f, 0.7f), kClear) << "the knee's part turned away";
    EXPECT_EQ(PixelAt(*posed, -0.27f, 0.4f), kRed) << "and over to the left";
}

// A mesh made static (by a bake, say) before the model is built hands its vertices to the GPU buffer, and
// its mesh control holds none: skinning takes the rest geometry first and poses it as it poses the mesh of
// a model built before, rather than leaving the mesh unskinned. A square on the hip (vertex 0), the knee
// (vertex 2), half on each (vertex 1) and on nothing (vertex 3).
TEST_F(SkinDrawTest, AStaticMeshIsSkinnedAsOneBuiltBeforeItWasMadeStatic) {
    for (const bool staticFirst : {false, true}) {
        const char *name = staticFirst ? "made static first" : "built first";
        TSkinnedModel &model = MakeModel(std::vector<TPoint3D>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}},
                                         std::vector<uint32_t>{0, 1, 2, 0, 2, 3},
                                         TSkinnedModel::TWeights{{0, 1.0f}, {1, 0.5f}},
                                         TSkinnedModel::TWeights{{1, 0.5f}, {2, 1.0f}});
        if (staticFirst)
            model.Body->SetIsStatic(true);
        model.BuildModel(&FOwner);
        if (!staticFirst)
            model.Body->SetIsStatic(true);
        sys::CheckSynchronize();
        ASSERT_TRUE(model.Body->IsStatic()) << name;
        model.HipJoint()->SetLocalTransformMatrix(Translation(0, 0, 1));
        model.KneeJoint()->SetLocalTransformMatrix(Translation(2, 1, 0));
        model.HumanoidControl->AnimateSkin(nullptr);
        ASSERT_EQ(model.BodyMesh->GetMeshData()->VertexBuffer().Length(), 4) << name;
        // Hip offset (0,0,1); knee offset (0,-1,0) x (2,1,0) x (0,0,1) = (2,0,1).
        ExpectNear(model.Position(0), {0, 0, 1}, name);
        ExpectNear(model.Position(1), {2, 0, 1}, name);
        ExpectNear(model.Position(2), {3, 1, 1}, name);
        ExpectNear(model.Position(3), {0, 1, 0}, name);
        model.Model->Free();
    }
}

TEST_F(SkinDrawTest, JointsDrawACubeEachAndALineToTheirParentJoint) {
    // Hip at (0, -0.5), knee above it at the origin, toe right of the knee at (0.5, 0).
    TSkinnedModel &model =
        MakeModel(std::vector<TPoint3D>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, std::vector<uint32_t>{0, 1, 2},
                  TSkinnedModel::TWeights{{0, 1.0f}}, TSkinnedModel::TWeights{}, Translation(0, 0.5f, 0));
    model.Hip->SetTransform(Translation(0, -0.5f, 0));
    TJointDef *toeDef = model.AddJoint(model.Knee, "toe", Translation(0.5f, 0, 0));
    model.Build(&FOwner);
    TVelmoraHAnimJoint *toeJoint = model.HumanoidControl->FindJoint(toeDef);
    ASSERT_NE(toeJoint, nullptr);
    const std::vector<fmx::TControl3D *> joints{model.HipJoint(), model.KneeJoint(), toeJoint};

    const auto hidden = Draw(joints);
    EXPECT_EQ(CountColour(*hidden, 0, 0, kSize - 1, kSize - 1, kClear), kSize * kSize);

    model.HumanoidControl->SetShowJoints(true);
    const auto shown = Draw(joints);
    // Each joint draws in world space and then gives the context back its own matrix.
    EXPECT_EQ(GL->CurrentMatrix(), toeJoint->AbsoluteMatrix());

    // The knee's cube: edges 0.125 either side of the origin (columns 28 and 36), none inside it.
    EXPECT_GT(CountColour(*shown, 35, 30, 36, 33, kRed), 0);
    EXPECT_GT(CountColour(*shown, 27, 30, 28, 33, kRed), 0);
    EXPECT_EQ(CountColour(*shown, 30, 30, 33, 33, kRed), 0);
    // The hip's cube about (0, -0.5): rows 44 and 52.
    EXPECT_GT(CountColour(*shown, 30, 43, 33, 44, kRed), 0);
    // A white line from the toe to the knee, between their cubes; none from the knee down to the root.
    EXPECT_GT(CountColour(*shown, 38, 31, 44, 32, 0xFFFFFFFF), 0);
    EXPECT_EQ(CountColour(*shown, 31, 37, 32, 42, 0xFFFFFFFF), 0);
    EXPECT_EQ(CountColour(*shown, 31, 37, 32, 42, kClear), 12);
}

} // namespace
} // namespace velmora::test
