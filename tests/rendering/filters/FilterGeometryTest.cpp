// The filter registry, the 3x3 matrix helpers, the output sizes of the geometry filters and the swipe's
// fold geometry: all without GL.
#include "lib/rendering/Velmora.Filter.Custom.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <variant>
#include <vector>

using namespace velmora;
using fmx::TFilterManager;
using fmx::TFilterValueType;
using fmx::TPointF;

namespace {

// An input image of the given size: the geometry only reads its size.
void SetInputOfSize(fmx::TFilter &filter, int width, int height) {
    filter.SetInput(fmx::TBitmap(width, height));
}

void ExpectMatrixNear(const TAffineMatrix &actual, const TAffineMatrix &expected, float tolerance) {
    const float *a = &actual.m11, *e = &expected.m11;
    for (int i = 0; i < 9; ++i)
        EXPECT_NEAR(a[i], e[i], tolerance) << "element " << i;
}

struct DummyFilter : fmx::TFilter {
    DummyFilter() : fmx::TFilter(FilterAttr()) {}
    static fmx::TFilterRec FilterAttr() { return {"Dummy", "A stand-in of a filter registered before.", {}}; }
};

} // namespace

TEST(FilterRegistryTest, ReregisteringLeavesExactlyTheEightFiltersUnderTheirCategories) {
    TFilterManager::RegisterFilter("Old", fmx::FilterClassOf<DummyFilter>("DummyFilter"));
    TFilterManagerHack::ReregisterFilters();

    EXPECT_FALSE(TFilterManager::FilterClassByName("Dummy").has_value());
    EXPECT_EQ(TFilterManager::FilterCategories(),
              (std::vector<std::string>{"Geometry", "Blur", "Style", "Transition"}));
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"Geometry", {"AffineTransform", "PerspectiveTransform", "Crop"}},
        {"Blur", {"GaussianBlur"}},
        {"Style", {"GlowFilter", "InnerGlowFilter", "ReflectionFilter"}},
        {"Transition", {"SwipeTransition"}},
    };
    for (const auto &[category, names] : expected) {
        std::vector<std::string> actual;
        for (const fmx::TFilterClass &cls : TFilterManager::FiltersInCategory(category))
            actual.push_back(cls.FilterAttr().Name);
        EXPECT_EQ(actual, names) << category;
    }
    EXPECT_EQ(TFilterManager::FilterClassByName("perspectivetransform")->FilterAttr().Desc,
              "Applies an perspective transform to an image.");
    EXPECT_NE(dynamic_cast<TVelmoraSwipeFilter *>(TFilterManager::FilterByName("SwipeTransition").get()), nullptr);
    try {
        TFilterManager::FilterByName("Sepia");
        ADD_FAILURE() << "no error for an unknown filter";
    } catch (const fmx::EFilterException &e) {
        EXPECT_STREQ(e.what(), "No filter named Sepia is registered");
    }
}

TEST(FilterRegistryTest, DeclaredValuesWithTheirDefaultsAndRanges) {
    TFilterManagerHack::ReregisterFilters();
    using V = fmx::TFilterValue;
    struct Row {
        const char *filter, *value;
        TFilterValueType type;
        V def, min, max;
        const char *desc;
    };
    const TPointF lo(0, 0), hi(65535, 65535);
    const fmx::TAlphaColor none = 0;
    const Row rows[] = {
        {"AffineTransform", "Center", TFilterValueType::Point, TPointF(150, 150), lo, hi, "The center point of the rotation."},
        {"AffineTransform", "Rotation", TFilterValueType::Float, 0.0f, -180.0f, 180.0f, "Rotation angle in degrees."},
        {"AffineTransform", "Scale", TFilterValueType::Float, 1.0f, 0.05f, 4.0f, "Scale value as floating."},
        {"PerspectiveTransform", "TopLeft", TFilterValueType::Point, TPointF(0, 0), lo, hi, "Top left point of result transformation."},
        {"PerspectiveTransform", "TopRight", TFilterValueType::Point, TPointF(300, 0), lo, hi, "Top right point of result transformation."},
        {"PerspectiveTransform", "BottomRight", TFilterValueType::Point, TPointF(350, 300), lo, hi, "Bottom right point of result transformation."},
        {"PerspectiveTransform", "BottomLeft", TFilterValueType::Point, TPointF(0, 300), lo, hi, "Bottom left point of result transformation."},
        {"Crop", "LeftTop", TFilterValueType::Point, TPointF(0, 0), lo, hi, "Left-top corner of cropping rect"},
        {"Crop", "RightBottom", TFilterValueType::Point, TPointF(150, 150), lo, hi, nullptr},
        {"GaussianBlur", "BlurAmount", TFilterValueType::Float, 1.0f, 0.01f, 10.0f, "The GaussianBlur factor."},
        {"GlowFilter", "BlurAmount", TFilterValueType::Float, 0.7f, 0.01f, 10.0f, "The blur factor."},
        {"GlowFilter", "Color", TFilterValueType::Color, fmx::TAlphaColor(0xFFFFD700), none, none, "The glow color."},
        {"InnerGlowFilter", "BlurAmount", TFilterValueType::Float, 0.7f, 0.01f, 10.0f, "The blur factor."},
        {"InnerGlowFilter", "Color", TFilterValueType::Color, fmx::TAlphaColor(0xFFFFD700), none, none, "The glow color."},
        {"ReflectionFilter", "Opacity", TFilterValueType::Float, 1.0f, 0.0f, 1.0f, "The opacity of result image."},
        {"ReflectionFilter", "Length", TFilterValueType::Float, 0.5f, 0.0f, 1.0f, "The length of reflection."},
        {"SwipeTransition", "MousePoint", TFilterValueType::Point, TPointF(5, 5), lo, hi, "The point of coursor"},
        {"SwipeTransition", "CornerPoint", TFilterValueType::Point, TPointF(0, 0), lo, hi, "The point of corner"},
        {"SwipeTransition", "Deep", TFilterValueType::Float, 50.0f, 0.0f, 100.0f, "The deep of fold"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.filter) + "." + r.value);
        const fmx::TFilterRec attr = TFilterManager::FilterClassByName(r.filter)->FilterAttr();
        const fmx::TFilterValueRec *found = nullptr;
        for (const fmx::TFilterValueRec &v : attr.Values)
            if (v.Name == r.value)
                found = &v;
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->ValueType, r.type);
        EXPECT_TRUE(found->Default == r.def);
        EXPECT_TRUE(found->Value == r.def);
        EXPECT_TRUE(found->Min == r.min);
        EXPECT_TRUE(found->Max == r.max);
        if (r.desc) {
            EXPECT_EQ(found->Desc, r.desc);
        }
    }
    // Images, and the value names of each filter in order.
    const fmx::TFilterRec swipe = TVelmoraSwipeFilter::FilterAttr();
    ASSERT_EQ(swipe.Values.size(), 5u);
    EXPECT_EQ(swipe.Values[3].Name, "Target");
    EXPECT_EQ(swipe.Values[3].Desc, "Target desription");
    EXPECT_EQ(swipe.Values[3].ValueType, TFilterValueType::Bitmap);
    EXPECT_EQ(swipe.Values[4].Name, "Back");
    EXPECT_EQ(swipe.Values[4].Desc, "Back page texture");
}

TEST(FilterRegistryTest, PassesShadersAndValueAccess) {
    struct Row {
        std::unique_ptr<fmx::TFilter> filter;
        int passes;
        std::vector<std::string> shaders;
        bool antiAlias;
    };
    Row rows[] = {
        {std::make_unique<TVelmoraAffineFilter>(), 1, {"affine.fps"}, true},
        {std::make_unique<TVelmoraPerspectiveFilter>(), 1, {"projective.fps"}, true},
        {std::make_unique<TVelmoraCropFilter>(), 1, {"crop.fps"}, false},
        {std::make_unique<TVelmoraGaussianBlurFilter>(), 2, {"gaussianblurh.fps", "gaussianblurv.fps"}, false},
        {std::make_unique<TVelmoraGlowFilter>(), 2, {"glowh.fps", "glowv.fps"}, false},
        {std::make_unique<TVelmoraInnerGlowFilter>(), 2, {"innerglowh.fps", "innerglowv.fps"}, false},
        {std::make_unique<TVelmoraReflectionFilter>(), 1, {"Reflection.fps"}, false},
        {std::make_unique<TVelmoraSwipeFilter>(), 1, {"SwipeFlatTransition.fps"}, false},
    };
    for (Row &r : rows) {
        EXPECT_EQ(r.filter->PassCount(), r.passes);
        EXPECT_EQ(r.filter->AntiAlise(), r.antiAlias);
        for (int i = 0; i < r.passes; ++i) {
            ASSERT_NE(r.filter->Shader(i), nullptr);
            EXPECT_EQ(r.filter->Shader(i)->Name(), r.shaders[static_cast<size_t>(i)]);
            EXPECT_EQ(r.filter->Shader(i)->Kind(), fmx::TContextShaderKind::PixelShader);
        }
    }
    EXPECT_FALSE(rows[7].filter->NeedInternalSecondTex());
    EXPECT_TRUE(rows[0].filter->NeedInternalSecondTex());

    // Values are reached by name and type; code may set a value outside the offered range.
    TVelmoraAffineFilter affine;
    affine.SetFilterValue("scale", 0.0f);
    EXPECT_EQ(affine.GetFilterValuesAsFloat("Scale"), 0.0f);
    try {
        affine.Apply();
        ADD_FAILURE() << "no error without an input image";
    } catch (const fmx::EFilterException &e) {
        EXPECT_STREQ(e.what(), "Filter AffineTransform has no input image");
    }
    const std::vector<std::pair<std::function<void()>, std::string>> faults = {
        {[&] { affine.GetFilterValuesAsFloat("Center"); }, "Filter AffineTransform: value Center is not a float value"},
        {[&] { affine.SetFilterValue("Shear", 1.0f); }, "Filter AffineTransform has no value Shear"},
    };
    // A collapsed output is an empty image, drawn by no pass.
    affine.SetInput(fmx::TBitmap(4, 4));
    EXPECT_TRUE(affine.Apply()->IsEmpty());
    affine.SetFilterValue("Scale", 1.0f);
    for (const auto &[fault, message] : faults) {
        try {
            fault();
            ADD_FAILURE() << "no error: " << message;
        } catch (const fmx::EFilterException &e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

TEST(AffineMatrixTest, Helpers) {
    // The record's field order is part of its layout.
    const TAffineMatrix ordered{1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(ordered.m31, 3);
    EXPECT_EQ(ordered.m21, 4);
    EXPECT_EQ(ordered.m13, 7);
    EXPECT_FLOAT_EQ(cPIdiv180, 0.017453292f);

    // Invertible only above Epsilon.
    TAffineMatrix tiny = IdentityMatrix;
    tiny.m11 = 1E-41f;
    AffineInvertMatrix(tiny);
    EXPECT_EQ(tiny, IdentityMatrix);

    // A general matrix times its inverse is the identity.
    const TAffineMatrix m{2, 1, 3, -1, 4, 5, 0.5f, 0.25f, 1};
    TAffineMatrix inv = m;
    AffineInvertMatrix(inv);
    ExpectMatrixNear(AffineMatrixMultiply(m, inv), IdentityMatrix, 1e-5f);
    EXPECT_NEAR(AffineShaderMatrixDeterminant(m), 2 * (4 * 1 - 5 * 0.25f) - 1 * (-1 * 1 - 3 * 0.25f) + 0.5f * (-5 - 12),
                1e-5f);

    // Points: the weight adds 1 whatever m33 holds.
    EXPECT_EQ(AffinePointTransform({2, 3}, IdentityMatrix), TPointF(2, 3));
    TAffineMatrix projective = IdentityMatrix;
    projective.m13 = 1;
    EXPECT_EQ(AffinePointTransform({2, 3}, projective), TPointF(2.0f / 3.0f, 1));
    TAffineMatrix heavy = IdentityMatrix;
    heavy.m33 = 5;
    EXPECT_EQ(AffinePointTransform({2, 3}, heavy), TPointF(2, 3));
    TAffineMatrix moved = AffineCreateRotationMatrix(static_cast<float>(M_PI / 2));
    moved.m31 = 10;
    const TPointF p = AffinePointTransform({1, 0}, moved);
    EXPECT_NEAR(p.X, 10, 1e-6);
    EXPECT_NEAR(p.Y, 1, 1e-6);

    TAffineMatrix scaled = m;
    AffineScaleMatrix(scaled, 2);
    EXPECT_EQ(scaled.m23, 0.5f);
    EXPECT_EQ(scaled.m33, 2.0f);
}

TEST(GeometryFilterSizeTest, OutputSizesAndMatrices) {
    TVelmoraAffineFilter affine;
    SetInputOfSize(affine, 300, 300);
    int w = 0, h = 0;
    affine.CalcSize(w, h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 300);
    ExpectMatrixNear(affine.FInvMatrix, IdentityMatrix, 1e-6f);

    // A quarter turn about the centre of a square keeps its size; a scale of 2 doubles it.
    affine.SetFilterValue("Rotation", 90.0f);
    affine.CalcSize(w, h);
    EXPECT_EQ(w, 300);
    EXPECT_EQ(h, 300);
    affine.SetFilterValue("Rotation", 0.0f);
    affine.SetFilterValue("Scale", 2.0f);
    affine.CalcSize(w, h);
    EXPECT_EQ(w, 600);
    EXPECT_EQ(h, 600);
    // Scale 0 collapses the image: nothing is drawn and the inverse falls back to the identity.
    affine.SetFilterValue("Scale", 0.0f);
    affine.CalcSize(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(affine.FInvMatrix, IdentityMatrix);

    TVelmoraPerspectiveFilter perspective;
    SetInputOfSize(perspective, 40, 20);
    perspective.SetFilterValue("TopLeft", TPointF(0, 0));
    perspective.SetFilterValue("TopRight", TPointF(40, 0));
    perspective.SetFilterValue("BottomRight", TPointF(40, 20));
    perspective.SetFilterValue("BottomLeft", TPointF(0, 20));
    perspective.CalcSize(w, h);
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 20);
    ExpectMatrixNear(perspective.FMatrix, IdentityMatrix, 1e-6f);
    ExpectMatrixNear(perspective.FInvMatrix, IdentityMatrix, 1e-6f);
    // The unit square's corners land on the four corner values.
    perspective.SetFilterValue("TopLeft", TPointF(10, 0));
    perspective.SetFilterValue("TopRight", TPointF(30, 2));
    perspective.SetFilterValue("BottomRight", TPointF(40, 20));
    perspective.SetFilterValue("BottomLeft", TPointF(0, 18));
    perspective.CalcMatrix(40, 20);
    const std::pair<TPointF, TPointF> corners[] = {
        {{0, 0}, {0.25f, 0}}, {{1, 0}, {0.75f, 0.1f}}, {{1, 1}, {1, 1}}, {{0, 1}, {0, 0.9f}}};
    for (const auto &[unit, expected] : corners) {
        const TPointF q = AffinePointTransform(unit, perspective.FMatrix);
        EXPECT_NEAR(q.X, expected.X, 1e-5f);
        EXPECT_NEAR(q.Y, expected.Y, 1e-5f);
    }
    // Three corners on one line: no mapping, an empty output.
    perspective.SetFilterValue("TopLeft", TPointF(0, 0));
    perspective.SetFilterValue("TopRight", TPointF(10, 10));
    perspective.SetFilterValue("BottomRight", TPointF(20, 20));
    perspective.SetFilterValue("BottomLeft", TPointF(30, 30));
    perspective.CalcSize(w, h);
    EXPECT_EQ(perspective.FMatrix, TAffineMatrix{});
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(perspective.FInvMatrix, IdentityMatrix);

    TVelmoraCropFilter crop;
    SetInputOfSize(crop, 200, 100);
    crop.SetFilterValue("LeftTop", TPointF(10, 20));
    crop.SetFilterValue("RightBottom", TPointF(110, 70));
    crop.CalcSize(w, h);
    EXPECT_EQ(w, 100);
    EXPECT_EQ(h, 50);
    crop.SetFilterValue("RightBottom", TPointF(10.5f, 21.5f)); // ties go to the even integer
    crop.CalcSize(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 2);
}

TEST(SwipeGeometryTest, FoldOfTheDefaultsAndTheBorderRules) {
    TVelmoraSwipeFilter swipe;
    SetInputOfSize(swipe, 200, 100);
    int w = 0, h = 0;
    swipe.CalcSize(w, h);
    EXPECT_EQ(w, 200);
    EXPECT_EQ(h, 100);
    // The defaults drag the top-left corner to (5, 5): fold line y = -x + 5 in pixels.
    EXPECT_EQ(swipe.FA1Point, TPointF(0, 0));
    EXPECT_EQ(swipe.FAPoint, TPointF(5.0f / 200, 5.0f / 100));
    EXPECT_FLOAT_EQ(swipe.FLineAB.X, -2.0f);
    EXPECT_FLOAT_EQ(swipe.FLineAB.Y, 0.05f);
    EXPECT_FLOAT_EQ(swipe.FBPoint.X, 0);
    EXPECT_FLOAT_EQ(swipe.FBPoint.Y, 0.05f);
    EXPECT_FLOAT_EQ(swipe.FCPoint.X, 5.0f / 200);
    EXPECT_FLOAT_EQ(swipe.FCPoint.Y, 0);
    // The parallel line is 50 pixels further from the corner along the drag.
    const float shift = 50.0f / std::sqrt(2.0f);
    EXPECT_NEAR(swipe.FLineAB1.Y, (2.5f + shift + 2.5f + shift) / 100, 1e-5f);
    EXPECT_FLOAT_EQ(swipe.FK, 2.0f);
    EXPECT_FLOAT_EQ(swipe.FLength, 0.25f);

    // A mouse point on the right border moves 0.1 pixel inside; a corner near (W, 0) snaps to it.
    swipe.SetFilterValue("MousePoint", TPointF(200, 60));
    swipe.SetFilterValue("CornerPoint", TPointF(199, 1));
    swipe.CalcSize(w, h);
    EXPECT_EQ(swipe.FA1Point, TPointF(1, 0));
    EXPECT_FLOAT_EQ(swipe.FAPoint.X, 199.9f / 200);
    EXPECT_FLOAT_EQ(swipe.FAPoint.Y, 0.6f);

    // A drag with no vertical extent has no fold line: the geometry stops with the points in pixels and
    // the lines as they were.
    const TPointF lineBefore = swipe.FLineAB, line1Before = swipe.FLineAB1;
    swipe.SetFilterValue("MousePoint", TPointF(50, 1e-45f));
    swipe.SetFilterValue("CornerPoint", TPointF(0, 0));
    swipe.CalcSize(w, h);
    EXPECT_EQ(swipe.FAPoint, TPointF(50, 1e-45f));
    EXPECT_EQ(swipe.FA1Point, TPointF(0, 0));
    EXPECT_EQ(swipe.FLineAB, lineBefore);
    EXPECT_EQ(swipe.FLineAB1, line1Before);
    EXPECT_FLOAT_EQ(swipe.FK, 2.0f);
    EXPECT_FLOAT_EQ(swipe.FLength, 50.0f);

    // An empty input computes nothing.
    SetInputOfSize(swipe, 0, 0);
    swipe.CalcSize(w, h);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(swipe.FAPoint, TPointF(50, 1e-45f));
}

TEST(SwipeGeometryTest, DragLeavingTheImageIsMirroredBack) {
    TVelmoraSwipeFilter swipe;
    SetInputOfSize(swipe, 200, 100);
    int w = 0, h = 0;
    // From the top-left corner up and left past the image: the middle of the drag lies outside.
    swipe.SetFilterValue("MousePoint", TPointF(60, -80));
    swipe.SetFilterValue("CornerPoint", TPointF(0, 0));
    swipe.CalcSize(w, h);
    // O = A1 + (0, H); I is where the line through O along d = M - A1 = (30, -40) meets the line through M
    // across it; A is O mirrored in I.
    const float k1 = -40.0f / 30, c1 = 100, k2 = 30.0f / 40, c2 = -40 - 30 * k2;
    const float ix = (c2 - c1) / (k1 - k2), iy = k1 * ix + c1;
    EXPECT_NEAR(swipe.FA1Point.X, 0, 1e-6);
    EXPECT_NEAR(swipe.FA1Point.Y, 1, 1e-6);
    EXPECT_NEAR(swipe.FAPoint.X, (2 * ix) / 200, 1e-5);
    EXPECT_NEAR(swipe.FAPoint.Y, (100 - (100 - iy) * 2) / 100, 1e-5);

    // Regression: a drag whose middle lies (all but) straight above the corner left the image and then
    // divided by its vanishing horizontal extent, giving infinite or undefined points. Expected: O = (0, H),
    // I = (0, M.y), so A = (0, 2 M.y - H), and with no horizontal fold the geometry stops in pixels.
    for (const float x : {1e-45f, 3e-45f}) {
        swipe.SetFilterValue("MousePoint", TPointF(x, -50));
        swipe.CalcSize(w, h);
        for (const TPointF p :
             {swipe.FAPoint, swipe.FA1Point, swipe.FBPoint, swipe.FCPoint, swipe.FLineAB, swipe.FLineAB1})
            EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y)) << x << ": " << p.X << ", " << p.Y;
        EXPECT_EQ(swipe.FA1Point, TPointF(0, 100));
        EXPECT_NEAR(swipe.FAPoint.X, 0, 1e-6);
        EXPECT_FLOAT_EQ(swipe.FAPoint.Y, -150);
    }
    EXPECT_TRUE(std::isfinite(swipe.FK) && std::isfinite(swipe.FLength));
    EXPECT_EQ(swipe.FA1Point, TPointF(0, 100));
    EXPECT_FLOAT_EQ(swipe.FAPoint.Y, -150);
}
