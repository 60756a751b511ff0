// The bounding-box helper: the corner order and the transformed, normalised box.
#include "lib/utils/Velmora.Utils.Geometry.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmora {
namespace {

TEST(BoundingBoxHelper, CornersLeftBottomNearFirst) {
    std::vector<TPoint3D> corners;
    TBoundingBoxHelper::GetCorners(fmx::TBoundingBox({0, 0, 0}, {1, 2, 3}), corners);
    EXPECT_EQ(corners,
              (std::vector<TPoint3D>{
                  {0, 2, 0}, {1, 2, 0}, {1, 0, 0}, {0, 0, 0}, {0, 2, 3}, {1, 2, 3}, {1, 0, 3}, {0, 0, 3}}));
}

TEST(BoundingBoxHelper, TransformEnclosesTheTurnedCorners) {
    const fmx::TBoundingBox box({0, 0, 0}, {2, 1, 1});
    const TMatrix3D turn = TMatrix3D::CreateRotationZ(static_cast<float>(M_PI / 2));
    const fmx::TBoundingBox turned = TBoundingBoxHelper::Transform(box, turn);
    EXPECT_NEAR(turned.Width(), 1.0f, 1e-6f);
    EXPECT_NEAR(turned.Height(), 2.0f, 1e-6f);
    EXPECT_NEAR(turned.Depth(), 1.0f, 1e-6f);

    // The same as the box built from the helper's own corners, and normalised for a mirroring matrix.
    const TMatrix3D mirror = TMatrix3D::CreateScaling({-1, 2, 1}) * TMatrix3D::CreateTranslation({5, 0, 0});
    std::vector<TPoint3D> corners;
    TBoundingBoxHelper::GetCorners(box, corners);
    for (TPoint3D &c : corners)
        c = c * mirror;
    EXPECT_EQ(TBoundingBoxHelper::Transform(box, mirror),
              fmx::TBoundingBox::Create(corners.data(), 8).Normalize());
    EXPECT_EQ(TBoundingBoxHelper::Transform(box, mirror), fmx::TBoundingBox(3, 0, 0, 5, 2, 1));
}

} // namespace
} // namespace velmora
