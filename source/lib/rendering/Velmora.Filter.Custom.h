// The framework's eight image filters (geometry, blur, style and transition), each with its own GLSL
// shaders, and the 3x3 matrix record with the helpers the geometry filters map points with.
#pragma once

#include "platform/fmx/gfx/Filter.h"

namespace velmora {

// A 3x3 matrix multiplying the row vector (x, y, 1) from the right: x' = x*m11 + y*m21 + m31,
// y' = x*m12 + y*m22 + m32, w = x*m13 + y*m23 + m33. The field order is part of the record.
struct TAffineMatrix {
    float m11, m12, m31, m21, m22, m32, m13, m23, m33;
    friend bool operator==(const TAffineMatrix &, const TAffineMatrix &) = default;
};

inline constexpr TAffineMatrix IdentityMatrix{1, 0, 0, 0, 1, 0, 0, 0, 1};
// The smallest determinant magnitude treated as invertible.
inline constexpr float Epsilon = 1E-40f;
inline constexpr float cPIdiv180 = 0.017453292f;

TAffineMatrix AffineMatrixMultiply(const TAffineMatrix &m1, const TAffineMatrix &m2);
// Angle in radians.
TAffineMatrix AffineCreateRotationMatrix(float angle);
// Maps P; the weight adds 1, not m33, which every matrix here leaves at 1 or sets through m13 and m23.
fmx::TPointF AffinePointTransform(fmx::TPointF p, const TAffineMatrix &m);
float AffineShaderMatrixDeterminant(const TAffineMatrix &m);
// Replaces M by its adjugate.
void AffineAdjointMatrix(TAffineMatrix &m);
void AffineScaleMatrix(TAffineMatrix &m, float factor);
// An all but singular matrix (|determinant| < Epsilon) becomes the identity.
void AffineInvertMatrix(TAffineMatrix &m);

// What the affine and perspective filters share: a matrix from the unit square of the input to the output
// (FMatrix, made by CalcMatrix), fitted to the output's size, and its inverse, which the shader maps each
// output pixel back with.
class TVelmoraMatrixFilter : public fmx::TFilter {
public:
    void CalcSize(int &width, int &height) override;
    virtual void CalcMatrix(int width, int height) = 0;

    TAffineMatrix FMatrix = IdentityMatrix;
    TAffineMatrix FInvMatrix = IdentityMatrix;

protected:
    // `projective`: the shader also takes the weight row ("Matrix3").
    TVelmoraMatrixFilter(const fmx::TFilterRec &attr, bool projective);
    void LoadShaders() override;

private:
    bool FProjective;
};

// Category "Geometry": rotation and scaling about a centre point.
class TVelmoraAffineFilter : public TVelmoraMatrixFilter {
public:
    TVelmoraAffineFilter();
    static fmx::TFilterRec FilterAttr();
    void CalcMatrix(int width, int height) override;
};

// Category "Geometry": maps the image onto the quadrilateral of four corner points.
class TVelmoraPerspectiveFilter : public TVelmoraMatrixFilter {
public:
    TVelmoraPerspectiveFilter();
    static fmx::TFilterRec FilterAttr();
    void CalcMatrix(int width, int height) override;
};

// Category "Geometry": the rectangle between two corner points.
class TVelmoraCropFilter : public fmx::TFilter {
public:
    TVelmoraCropFilter();
    static fmx::TFilterRec FilterAttr();
    void CalcSize(int &width, int &height) override;
};

// Category "Blur": a two-pass separable blur.
class TVelmoraGaussianBlurFilter : public fmx::TFilter {
public:
    TVelmoraGaussianBlurFilter();
    static fmx::TFilterRec FilterAttr();

protected:
    void LoadShaders() override;
};

// Category "Style": the blurred silhouette of the image in the glow colour.
class TVelmoraGlowFilter : public fmx::TFilter {
public:
    TVelmoraGlowFilter();
    static fmx::TFilterRec FilterAttr();

protected:
    void LoadShaders() override;
};

// Category "Style": the glow colour inside the image's shape, strongest near its edges.
class TVelmoraInnerGlowFilter : public fmx::TFilter {
public:
    TVelmoraInnerGlowFilter();
    static fmx::TFilterRec FilterAttr();

protected:
    void LoadShaders() override;
};

// Category "Style": the image flipped vertically, fading out.
class TVelmoraReflectionFilter : public fmx::TFilter {
public:
    TVelmoraReflectionFilter();
    static fmx::TFilterRec FilterAttr();
};

// Category "Transition": a page whose corner is dragged to the mouse point, folded along a line, showing
// its back and, where it has been lifted, the target image.
class TVelmoraSwipeFilter : public fmx::TFilter {
public:
    TVelmoraSwipeFilter();
    static fmx::TFilterRec FilterAttr();
    // The fold geometry, in fractions of the output size (see the fields).
    void CalcSize(int &width, int &height) override;

    fmx::TPointF FAPoint;   // the dragged corner (the mouse point)
    fmx::TPointF FA1Point;  // the image corner it is dragged from
    fmx::TPointF FBPoint;   // the fold line on the vertical through A1
    fmx::TPointF FCPoint;   // the fold line on the horizontal through A1
    fmx::TPointF FLineAB;   // the fold line as (slope, intercept)
    fmx::TPointF FLineAB1;  // the fold line moved by the fold depth away from A1
    float FK = 0.0f;        // width / height
    float FLength = 0.0f;   // fold depth / width

protected:
    void LoadShaders() override;
};

// Replaces every registered filter by the eight above.
class TFilterManagerHack {
public:
    static void ReregisterFilters();
};

// Registers the filters once per process; later calls do nothing.
void InitializeFilterModule();

} // namespace velmora
