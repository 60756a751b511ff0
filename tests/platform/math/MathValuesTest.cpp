// The math records travel through sys::TValue as records, keeping their type and value.
#include "platform/fmx/math/MathValues.h"

#include <gtest/gtest.h>

using namespace fmx;

TEST(MathValues, RecordsRoundTripThroughTValue) {
    const TMatrix3D m = TMatrix3D::CreateTranslation({1, 2, 3}) * TMatrix3D::CreateScaling({0.5f, 2, 1});
    const sys::TValue point = sys::TValue::From(TPoint3D(1.5f, -2, 0.1f));
    const sys::TValue matrix = sys::TValue::From(m);
    EXPECT_EQ(point.Kind(), sys::TValueKind::Record);
    EXPECT_EQ(point.TypeName(), "TPoint3D");
    EXPECT_EQ(point.AsType<TPoint3D>(), TPoint3D(1.5f, -2, 0.1f));
    EXPECT_EQ(matrix.AsType<TMatrix3D>(), m);
    EXPECT_EQ(sys::TValue::From(TPointF(3, 4)).AsType<TPointF>(), TPointF(3, 4));
    EXPECT_EQ(sys::TValue::From(TVector3D(1, 2, 3, 0)).AsType<TVector3D>(), TVector3D(1, 2, 3, 0));

    // A record of another type is an invalid cast, not a reinterpretation.
    EXPECT_FALSE(point.IsType<TVector3D>());
    EXPECT_THROW(point.AsType<TVector3D>(), sys::EInvalidCast);
    EXPECT_THROW(sys::TValue(1.0).AsType<TPoint3D>(), sys::EInvalidCast);

    EXPECT_EQ(point.ToString(), "1.5 -2 0.100000001490116");
    EXPECT_EQ(sys::TValue::From(TVector3D(1, 2, 3, 0)).ToString(), "1 2 3 0");
    EXPECT_EQ(sys::TValue::From(TMatrix3D::Identity).ToString(), "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1");
}
