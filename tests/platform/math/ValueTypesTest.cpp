// Points, homogeneous vectors, plane transforms, boxes and colours.
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/BoundingBox.h"
#include "platform/fmx/math/Vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

using namespace fmx;

TEST(Point3D, Products) {
    // The product follows the right-hand rule: X cross Y gives +Z, and swapping the operands flips
    // the sign, so both orders are checked.
    EXPECT_EQ(TPoint3D(1, 0, 0).CrossProduct({0, 1, 0}), TPoint3D(0, 0, 1));
    EXPECT_EQ(TPoint3D(0, 1, 0).CrossProduct({1, 0, 0}), TPoint3D(0, 0, -1));
    // 1*4 + 2*(-5) + 3*6 = 12; the negative term would expose a lost sign.
    EXPECT_EQ(TPoint3D(1, 2, 3).DotProduct({4, -5, 6}), 12.0f);
    EXPECT_EQ(TPoint3D(3, 4, 12).Length(), 13.0f);
    EXPECT_EQ(TPoint3D(1, 1, 1).Distance({4, 5, 1}), 5.0f);
    EXPECT_EQ(TPoint3D(0, 3, 4).Normalize(), TPoint3D(0, 0.6f, 0.8f));
    // Zero stays zero rather than becoming NaN.
    EXPECT_EQ(TPoint3D().Normalize(), TPoint3D());
    EXPECT_EQ(TPointF().Normalize(), TPointF());
    // Scaling binds before the subtraction: (1,2,3) - (2,2,2) is (-1,0,1), and adding the negated
    // (1,0,0) gives (-2,0,1).
    EXPECT_EQ(TPoint3D(1, 2, 3) - TPoint3D(1, 1, 1) * 2.0f + -TPoint3D(1, 0, 0), TPoint3D(-2, 0, 1));
}

TEST(Vector3D, ToPointDividesByWUnlessNearZero) {
    struct Case {
        float w;
        TPoint3D expected;
    } cases[] = {
        {1.0f, {2, 4, 6}},     {2.0f, {1, 2, 3}},      {-0.5f, {-4, -8, -12}},           {0.0f, {2, 4, 6}},
        {0.00009f, {2, 4, 6}}, {-0.00009f, {2, 4, 6}}, {0.0002f, {10000, 20000, 30000}},
    };
    // The cases bracket the cut-off from both sides: at 0.00009 the coordinates come back
    // undivided, while at 0.0002 they are divided, 2 / 0.0002 = 10000. The sign of W does not
    // matter to the cut-off, but it does carry into the quotient.
    for (const Case &c : cases)
        EXPECT_EQ(TVector3D(2, 4, 6, c.w).ToPoint3D(), c.expected) << "W = " << c.w;
}

TEST(Matrix2D, TransformsAndInverse) {
    // Points are row vectors, so the leftmost factor acts first: (1,1) is scaled to (2,3), turned
    // to (-3,2) and moved to (7,22). Reversing the factors would give another point.
    const TMatrix m = TMatrix::CreateScaling(2, 3) * TMatrix::CreateRotation(std::numbers::pi_v<float> / 2) *
                      TMatrix::CreateTranslation(10, 20);
    const TPointF p = TPointF(1, 1) * m;
    EXPECT_NEAR(p.X, 7.0f, 1e-5f);
    EXPECT_NEAR(p.Y, 22.0f, 1e-5f);
    const TPointF back = p * m.Inverse();
    EXPECT_NEAR(back.X, 1.0f, 1e-5f);
    EXPECT_NEAR(back.Y, 1.0f, 1e-5f);
    // Scaling contributes 2 * 3, while rotation and translation leave the determinant alone.
    EXPECT_NEAR(m.Determinant(), 6.0f, 1e-5f);
    // A matrix that flattens X has no inverse; the result is then the identity instead of
    // infinities.
    EXPECT_EQ(TMatrix::CreateScaling(0, 1).Inverse(), TMatrix::Identity);
    EXPECT_EQ(TVector(4, 6, 2).ToPointF(), TPointF(2, 3));
    EXPECT_EQ(TVector(4, 6, 0).ToPointF(), TPointF(4, 6));
}

TEST(Rect, EdgesAndEmptiness) {
    const TRectF r(1, 2, 5, 4);
    EXPECT_EQ(r.Width(), 4.0f);
    EXPECT_EQ(r.CenterPoint(), TPointF(3, 3));
    // The left and top edges belong to the rectangle but the right edge, X = 5, does not, so
    // rectangles laid side by side never both claim a point on their shared edge.
    EXPECT_TRUE(r.Contains({1, 2}));
    EXPECT_FALSE(r.Contains({5, 3}));
    // Touching along X = 5 is not an intersection; some area has to be shared.
    EXPECT_FALSE(r.IntersectsWith(TRectF(5, 2, 6, 4)));
    EXPECT_TRUE(r.IntersectsWith(TRectF(4.5f, 3.5f, 6, 6)));
    // A zero width is enough to be empty, whatever the height.
    EXPECT_TRUE(TRectF(3, 0, 3, 10).IsEmpty());
    EXPECT_EQ(TRectF(5, 4, 1, 2).Normalize(), r);
    EXPECT_EQ(TRectF(TRect(1, 2, 5, 4)), r);
}

TEST(BoundingBox, CreateNormalizeUnion) {
    const TPoint3D points[] = {{1, -2, 3}, {-1, 5, 0}, {0, 0, 7}};
    // Each axis takes its own minimum and maximum, so the corners need not be among the points: X
    // spans -1..1, Y -2..5 and Z 0..7.
    const TBoundingBox b = TBoundingBox::Create(points, 3);
    EXPECT_EQ(b, TBoundingBox(-1, -2, 0, 1, 5, 7));
    EXPECT_EQ(TBoundingBox::Create(points, 0), TBoundingBox());
    // The two-point constructor keeps the corners in the order given; Normalize is what sorts each
    // axis.
    EXPECT_EQ(TBoundingBox(TPoint3D(1, 5, 7), TPoint3D(-1, -2, 0)).Normalize(), b);
    EXPECT_EQ(b.Width(), 2.0f);
    EXPECT_EQ(b.Height(), 7.0f);
    EXPECT_EQ(b.Depth(), 7.0f);
    EXPECT_EQ(b.GetCenterPoint(), TPoint3D(0, 1.5f, 3.5f));
    EXPECT_EQ(b.Union(TBoundingBox(0, 0, -3, 4, 1, 1)), TBoundingBox(-1, -2, -3, 4, 5, 7));
    // Union does not skip an empty operand: the origin joins in.
    EXPECT_EQ(TBoundingBox(1, 1, 1, 2, 2, 2).Union(TBoundingBox()), TBoundingBox(0, 0, 0, 2, 2, 2));
}

TEST(BoundingBox, IsEmptyWhenAnyExtentIsWithinEpsilon) {
    struct Case {
        TBoundingBox box;
        float eps;
        bool empty;
    } cases[] = {
        {{}, 0.0f, true},
        {{0, 0, 0, 1, 1, 1}, 0.0f, false},
        {{0, 0, 0, 1, 1, 0}, 0.0f, true},         // flat
        {{0, 0, 0, 1, 1, 0.00005f}, 1e-4f, true}, // thinner than epsilon
        {{0, 0, 0, 1, 1, 0.0002f}, 1e-4f, false},
        {{1, 0, 0, 0, 1, 1}, 0.0f, true}, // unordered
    };
    // An extent equal to epsilon counts as empty, as the flat box with epsilon 0 shows. The
    // unordered box has width -1, which also falls below the limit.
    for (const Case &c : cases)
        EXPECT_EQ(c.box.IsEmpty(c.eps), c.empty)
            << c.box.Width() << " " << c.box.Height() << " " << c.box.Depth();
}

TEST(BoundingBox, TransformTakesAllCorners) {
    const TBoundingBox b(0, 0, 0, 2, 1, 1);
    // The quarter turn sends (x, y) to (-y, x), so X 0..2, Y 0..1 becomes X -1..0, Y 0..2. The
    // checks allow a tolerance because the cosine of a float half pi is not exactly zero.
    const TBoundingBox r = b.Transform(TMatrix3D::CreateRotationZ(std::numbers::pi_v<float> / 2));
    EXPECT_NEAR(r.Width(), 1.0f, 1e-6f);
    EXPECT_NEAR(r.Height(), 2.0f, 1e-6f);
    EXPECT_NEAR(r.Left, -1.0f, 1e-6f);
    // Mirroring swaps which corner is the smaller one, yet the result is ordered again, with Left
    // at -2 and Right at 0.
    const TBoundingBox mirrored = b.Transform(TMatrix3D::CreateScaling({-1, 1, 1}));
    EXPECT_EQ(mirrored, TBoundingBox(-2, 0, 0, 0, 1, 1));
}

TEST(BoundingBox, FitIntoScalesUniformlyAndCentres) {
    struct Case {
        TBoundingBox box, area;
        float ratio;
        TBoundingBox fitted;
    } cases[] = {
        {{0, 0, 0, 4, 2, 1}, {-1, -1, -1, 1, 1, 1}, 2.0f, {-1, -0.5f, -0.25f, 1, 0.5f, 0.25f}},
        {{5, 5, 5, 6, 6, 6}, {0, 0, 0, 4, 4, 4}, 0.25f, {0, 0, 0, 4, 4, 4}},
        // A flat source uses the axes it has.
        {{0, 0, 0, 2, 1, 0}, {0, 0, 0, 1, 1, 1}, 2.0f, {0, 0.25f, 0.5f, 1, 0.75f, 0.5f}},
        // Nothing to scale, or no room on an axis the source needs: ratio 1, centred.
        {{3, 3, 3, 3, 3, 3}, {0, 0, 0, 2, 2, 2}, 1.0f, {1, 1, 1, 1, 1, 1}},
        {{0, 0, 0, 1, 1, 1}, {0, 0, 0, 2, 2, 0}, 1.0f, {0.5f, 0.5f, -0.5f, 1.5f, 1.5f, 0.5f}},
    };
    // The ratio is source size over area size on the tightest axis, and the box is divided by it.
    // In the first case the axes give 4/2, 2/2 and 1/2, so 2 wins and the size becomes 2 by 1 by
    // 0.5. A ratio below 1 enlarges: 0.25 turns size 1 into 4.
    for (const Case &c : cases) {
        // No case expects -1, so a call that left the ratio unwritten would fail.
        float ratio = -1.0f;
        EXPECT_EQ(c.box.FitInto(c.area, ratio), c.fitted);
        EXPECT_EQ(ratio, c.ratio);
    }
}

TEST(AlphaColor, FloatToBytesRoundsHalfToEvenAndWraps) {
    struct Case {
        float c;
        uint32_t byte;
    } cases[] = {
        {0.0f, 0},    {1.0f, 255}, {0.2f, 51}, {0.3f, 77}, // 76.5000011 rounds up
        {0.5f, 128},                                       // the tie 127.5 goes to the even 128
        {1.5f, 126},                                       // 382.5 -> 382, masked
        {-0.5f, 128},                                      // -127.5 -> -128, masked
        {-0.2f, 205}, {2.0f, 254}, {-1.0f, 1}, {std::numeric_limits<float>::quiet_NaN(), 0},
        {1e30f, 0},
    };
    // Each channel is multiplied by 255, rounded and cut to its low eight bits: -0.2 gives -51,
    // which wraps to 205, and 2.0 gives 510, which wraps to 254. Red and alpha are tried in turn
    // with the other channels at zero, so nothing may spill into a neighbour.
    for (const Case &c : cases) {
        EXPECT_EQ(TAlphaColorF(c.c, 0, 0, 0).ToAlphaColor(), c.byte << 16) << c.c;
        EXPECT_EQ(TAlphaColorF(0, 0, 0, c.c).ToAlphaColor(), c.byte << 24) << c.c;
    }
    EXPECT_EQ(TAlphaColorF(1, 0, 0, 1).ToAlphaColor(), TAlphaColors::Red);
    EXPECT_EQ(TAlphaColorF(0.2f, 0.4f, 0.6f, 0.8f).ToAlphaColor(), 0xCC336699u);
}

TEST(AlphaColor, BytesRoundTripThroughFloats) {
    for (uint32_t v = 0; v < 256; ++v) {
        // Each channel runs through all 256 byte values in a different order (7 is odd, so v * 7
        // repeats nothing modulo 256), which makes swapped channels show up.
        const TAlphaColor c = (v << 24) | ((255 - v) << 16) | ((v * 7 & 0xFF) << 8) | (v ^ 0x5A);
        const TAlphaColorF f = TAlphaColorF::Create(c);
        EXPECT_EQ(f.A, v / 255.0f);
        EXPECT_EQ(f.ToAlphaColor(), c);
    }
    const TAlphaColorRec rec(0x80FF4010);
    EXPECT_EQ(rec.A, 0x80);
    EXPECT_EQ(rec.R, 0xFF);
    EXPECT_EQ(rec.G, 0x40);
    EXPECT_EQ(rec.B, 0x10);
    EXPECT_EQ(rec.Color(), 0x80FF4010u);
}
