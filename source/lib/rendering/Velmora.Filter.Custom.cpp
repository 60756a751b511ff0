/*
 * Image filters on the framework's TFilter: affine, perspective and crop geometry, blur, glows, a
 * fading mirror and a page-fold transition. A constructor builds or picks its GLSL text and
 * registers one pixel shader per pass, while FilterAttr declares the values a user may set.
 * CalcSize turns those values into an output size and, for the matrix and fold filters, into
 * stored geometry that LoadShaders later sends as uniforms, so there CalcSize has to run first.
 * Matrices take points as row vectors, so in a product the left factor acts first.
 * InitializeFilterModule puts the filters into the filter manager once per process.
 */
#include "lib/rendering/Velmora.Filter.Custom.h"

#include <cmath>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {

using fmx::TContextShaderVariable;
using fmx::TFilterRec;
using fmx::TFilterValueRec;
using fmx::TPointF;
namespace kind = fmx::shadervariablekind;

namespace {

// Declared range of the point values below. Points are given in pixels of the image, not as
// fractions; the code that needs 0..1 coordinates divides by the width and height itself.
constexpr TPointF kPointMin(0, 0);
constexpr TPointF kPointMax(65535, 65535);

// --- the shader texts -------------------------------------------------------------------------------------

// The Gaussian taps run from -8 to +10 and are not symmetric; the weights sum to 1.
constexpr int kGaussFirst = -8;
constexpr float kGaussWeights[19] = {0.03887254f, 0.04317348f, 0.04736194f, 0.05131925f, 0.05492492f,
                                     0.05806265f, 0.06062653f, 0.06252690f, 0.06369559f, 0.03887254f,
                                     0.06369559f, 0.06252690f, 0.06062653f, 0.05806265f, 0.05492492f,
                                     0.05131925f, 0.04736194f, 0.04317348f, 0.03887254f};
// Glow taps by |k| for k = -7..7 (their sum is about 1.069).
constexpr float kGlowWeights[8] = {0.09885297f, 0.09689555f, 0.09125279f, 0.08256894f,
                                   0.07178199f, 0.05995736f, 0.04811690f, 0.03453786f};

// Writes a number as a GLSL float literal. showpoint keeps the decimal point, so -8 becomes
// "-8.00000000"; a bare "-8" would be an int, which GLSL ES does not divide by a float. The
// classic locale rules out a decimal comma, and nine significant digits are enough to carry any
// float unchanged.
std::string Number(double v) {
    std::ostringstream s;
    s.imbue(std::locale::classic());
    s.precision(9);
    s << std::showpoint << v;
    return s.str();
}

// The sum of the samples of one axis: `component` is ".a" for alpha only, "" for the colour.
std::string KernelSum(bool horizontal, const std::string &component, const std::string &type, int first,
                      const float *weights, int count, bool byDistance) {
    // Unrolls the kernel into one line of GLSL per tap, so the shader needs no loop and no weight
    // array. For first = -8 the first horizontal tap reads at TEX0.x - 8 / _Width. The clamp makes
    // taps beyond the border read the edge again instead of wrapping round.
    std::string body = "    " + type + " s = " + type + "(0.0);\n";
    for (int i = 0; i < count; ++i) {
        const int k = first + i;
        // Two table layouts: by distance, a symmetric table holds one side only, so k = -7 and k =
        // 7 both take weights[7]; otherwise there is one weight per tap. With byDistance the table
        // must reach the largest |k|, which for first = -7 and count = 15 means 8 entries.
        const float w = byDistance ? weights[std::abs(k)] : weights[i];
        const std::string offset = Number(k) + " / _Width";
        const std::string delta = horizontal ? "vec2(" + offset + ", 0.0)" : "vec2(0.0, " + offset + ")";
        body += "    s += texture2D(_Input, clamp(TEX0.xy + " + delta + ", 0.0, 1.0))" + component + " * " +
                Number(w) + ";\n";
    }
    return body;
}

// One axis of a separable blur: the horizontal text runs as pass 0 and the vertical one as pass 1,
// so 19 + 19 reads do the work of 19 x 19. All four channels are blurred alike.
std::string GaussianShader(bool horizontal) {
    return "uniform sampler2D _Input;\nuniform float _Width;\nvarying vec4 TEX0;\nvoid main() {\n" +
           KernelSum(horizontal, "", "vec4", kGaussFirst, kGaussWeights, 19, false) + "    gl_FragColor = s;\n}\n";
}

// pass 0 of the glows: the blurred alpha (inner: its complement) in black.
std::string GlowFirstShader(bool inner) {
    // Only alpha matters to the second pass, so the colour is written as 0. The inner glow blurs
    // the complement, so that its glow is strongest near transparent areas: inside a fully opaque
    // area s is about 1.069, and 1 - s falls just below 0, which a normalised target stores as 0.
    return "uniform sampler2D _Input;\nuniform float _Width;\nvarying vec4 TEX0;\nvoid main() {\n" +
           KernelSum(true, ".a", "float", -7, kGlowWeights, 15, true) +
           (inner ? "    gl_FragColor = vec4(0.0, 0.0, 0.0, 1.0 - s);\n}\n" : "    gl_FragColor = vec4(0.0, 0.0, 0.0, s);\n}\n");
}

// Blurs the first pass's alpha down the other axis and tints it with the glow colour. The inner
// form also multiplies by the alpha of the source picture, which confines the glow to the shape;
// the outer form has no such limit and spreads past the edge.
std::string GlowSecondShader(bool inner) {
    return std::string("uniform sampler2D _Input;\n") + (inner ? "uniform sampler2D _Original;\n" : "") +
           "uniform float _Width;\nuniform vec4 _FillColor;\nvarying vec4 TEX0;\nvoid main() {\n" +
           KernelSum(false, ".a", "float", -7, kGlowWeights, 15, true) +
           (inner ? "    gl_FragColor = _FillColor * s * texture2D(_Original, TEX0.xy).a;\n}\n"
                  : "    gl_FragColor = _FillColor * s;\n}\n");
}

// Works backwards: for each output pixel the inverse matrix gives the input point it came from, so
// the result has no gaps. y is turned over before the matrix and again for the lookup; removing
// just one of the two would mirror the picture. Points outside 0..1 become transparent rather than
// repeating the edge.
const char *const kAffineShader = "uniform sampler2D _Input;\n"
                                  "uniform vec3 _Matrix1;\n"
                                  "uniform vec3 _Matrix2;\n"
                                  "varying vec4 TEX0;\n"
                                  "void main() {\n"
                                  "    vec2 c = vec2(TEX0.x, 1.0 - TEX0.y);\n"
                                  "    vec2 q = vec2(c.x * _Matrix1.x + c.y * _Matrix1.y + _Matrix1.z,\n"
                                  "                  c.x * _Matrix2.x + c.y * _Matrix2.y + _Matrix2.z);\n"
                                  "    if (q.x >= 0.0 && q.x <= 1.0 && q.y >= 0.0 && q.y <= 1.0)\n"
                                  "        gl_FragColor = texture2D(_Input, vec2(q.x, 1.0 - q.y));\n"
                                  "    else\n"
                                  "        gl_FragColor = vec4(0.0);\n"
                                  "}\n";

// The same backward lookup with a perspective divide: z is the third coordinate of the row vector
// (x, y, 1) times the inverse, and x and y count only after division by it. Unlike the affine
// shader it uses TEX0 without turning y over, so the two texts are not interchangeable.
const char *const kProjectiveShader = "uniform sampler2D _Input;\n"
                                      "uniform vec3 _Matrix1;\n"
                                      "uniform vec3 _Matrix2;\n"
                                      "uniform vec3 _Matrix3;\n"
                                      "varying vec4 TEX0;\n"
                                      "void main() {\n"
                                      "    vec2 t = TEX0.xy;\n"
                                      "    float z = _Matrix3.x * t.x + _Matrix3.y * t.y + _Matrix3.z;\n"
                                      "    vec2 q = vec2(t.x * _Matrix1.x + t.y * _Matrix1.y + _Matrix1.z,\n"
                                      "                  t.x * _Matrix2.x + t.y * _Matrix2.y + _Matrix2.z);\n"
                                      "    if (z != 1.0)\n"
                                      "        q = q * (1.0 / z);\n"
                                      "    if (q.x >= 0.0 && q.x <= 1.0 && q.y >= 0.0 && q.y <= 1.0)\n"
                                      "        gl_FragColor = texture2D(_Input, q);\n"
                                      "    else\n"
                                      "        gl_FragColor = vec4(0.0);\n"
                                      "}\n";

const char *const kCropShader = "uniform sampler2D _Input;\n"
                                "uniform vec2 _LeftTop;\n"
                                "uniform vec2 _RightBottom;\n"
                                "varying vec4 TEX0;\n"
                                "void main() {\n"
                                "    vec2 c = TEX0.xy * (_RightBottom - _LeftTop) + _LeftTop;\n"
                                "    if (c.x >= 0.0 && c.x <= 1.0 && c.y >= 0.0 && c.y <= 1.0)\n"
                                "        gl_FragColor = texture2D(_Input, c);\n"
                                "    else\n"
                                "        gl_FragColor = vec4(0.0);\n"
                                "}\n";

const char *const kReflectionShader = "uniform sampler2D _Input;\n"
                                      "uniform float _Opacity;\n"
                                      "uniform float _Length;\n"
                                      "varying vec4 TEX0;\n"
                                      "void main() {\n"
                                      "    vec4 c = texture2D(_Input, vec2(TEX0.x, 1.0 - TEX0.y));\n"
                                      "    float f = max(0.0, min(1.0, (1.0 - TEX0.y) / _Length));\n"
                                      "    gl_FragColor = c * ((1.0 - f) * _Opacity);\n"
                                      "}\n";

// A is the dragged corner, A1 the page corner it came from, and B and C the ends of the fold.
// Triangle A-B-C shows the back of the page, triangle A1-B-C the uncovered target, and the rest
// the page itself. Between the lines _LineAB and _LineAB1 the lookup is shifted along the drag to
// suggest a curve: the shift grows with the fourth power of ll and is a tenth of _Len where ll
// equals _Len. The inside test is strict, so a point on a triangle's edge counts as outside.
const char *const kSwipeShader =
    "uniform vec2 _APoint;\n"
    "uniform vec2 _A1Point;\n"
    "uniform vec2 _BPoint;\n"
    "uniform vec2 _CPoint;\n"
    "uniform vec2 _LineAB;\n"
    "uniform vec2 _LineAB1;\n"
    "uniform float _K;\n"
    "uniform float _Len;\n"
    "uniform sampler2D _Input;\n"
    "uniform sampler2D _Target;\n"
    "uniform sampler2D _Back;\n"
    "varying vec4 TEX0;\n"
    "float cross2(vec2 u, vec2 v) { return u.x * v.y - v.x * u.y; }\n"
    "bool inside(vec2 p, vec2 v1, vec2 v2, vec2 v3) {\n"
    "    float c1 = cross2(v1 - p, v2 - p);\n"
    "    float c2 = cross2(v2 - p, v3 - p);\n"
    "    float c3 = cross2(v3 - p, v1 - p);\n"
    "    return (c1 > 0.0 && c2 > 0.0 && c3 > 0.0) || (c1 < 0.0 && c2 < 0.0 && c3 < 0.0);\n"
    "}\n"
    // The back of the folded page: the point mirrored in the perpendicular bisector of A and A1, with x
    // scaled to the image's aspect so that the mirror keeps right angles.
    "vec4 back(vec2 p) {\n"
    "    vec2 k = vec2(_K, 1.0);\n"
    "    vec2 a = _APoint * k;\n"
    "    vec2 a1 = _A1Point * k;\n"
    "    vec2 q = p * k;\n"
    "    vec2 n = normalize(a - a1);\n"
    "    vec2 s = (q - 2.0 * n * dot(n, q)) - (a1 - 2.0 * n * dot(n, a1) - a);\n"
    "    s.y = 1.0 - s.y;\n"
    "    s.x = s.x / _K;\n"
    "    return texture2D(_Back, s);\n"
    "}\n"
    "vec4 pick(vec2 p, vec2 q) {\n"
    "    if (inside(p, _APoint, _BPoint, _CPoint))\n"
    "        return back(p);\n"
    "    if (inside(p, _A1Point, _BPoint, _CPoint))\n"
    "        return texture2D(_Target, q);\n"
    "    return texture2D(_Input, p);\n"
    "}\n"
    "void main() {\n"
    "    vec2 t = TEX0.xy;\n"
    "    vec4 col;\n"
    "    float ab = _LineAB.x * t.x + _LineAB.y;\n"
    "    float ab1 = _LineAB1.x * t.x + _LineAB1.y;\n"
    "    if ((ab <= t.y && ab1 >= t.y) || (ab >= t.y && ab1 <= t.y)) {\n"
    "        vec2 cc = vec2((t.y - _LineAB1.y) / _LineAB1.x, t.y);\n"
    "        float kx = length(_APoint - _A1Point) / (_CPoint - _A1Point).x;\n"
    "        float ll = kx * (cc - t).x;\n"
    "        float bend = ((((ll / _Len) * ll / _Len) * ll / _Len) * ll / _Len) * _Len * 0.1;\n"
    "        vec2 p1 = t + bend * normalize(_A1Point - _APoint);\n"
    "        if (p1.x < 0.0 || p1.x > 1.0 || p1.y < 0.0 || p1.y > 1.0)\n"
    "            col = texture2D(_Target, t);\n"
    "        else\n"
    "            col = pick(p1, t);\n"
    "    } else {\n"
    "        col = pick(t, t);\n"
    "    }\n"
    "    if (abs(t.x * _LineAB1.x + _LineAB1.y - t.y) < 0.001)\n"
    "        col = pick(t, t);\n"
    "    gl_FragColor = col;\n"
    "}\n";

// Registers GLSL text as a pixel shader under its file-like name. Each use in this file has a name
// of its own, and a new shader needs one too. The variable list leaves out the underscore that the
// uniforms carry in the text: "Width" here is _Width there.
fmx::TContextShader *PixelShader(const std::string &name, const std::string &glsl,
                                 std::vector<TContextShaderVariable> variables) {
    return fmx::TShaderManager::RegisterGLSLShaderOnce(name, fmx::TContextShaderKind::PixelShader, glsl,
                                                       std::move(variables));
}

// The index tells the samplers of one shader apart: Input takes 0, and further textures such as
// Original, Target or Back take 1 and 2.
TContextShaderVariable Texture(const char *name, int index) {
    return {name, kind::Texture, index, 0};
}
// For plain uniforms; the kind has to agree with the GLSL type, for instance Float3 for a vec3 and
// Vector for a vec4.
TContextShaderVariable Var(const char *name, fmx::TContextShaderVariableKind k) {
    return {name, k, 0, 1};
}

// Output size and fitted matrices of the affine and perspective filters.
void FitMatrices(TAffineMatrix &matrix, TAffineMatrix &inverse, fmx::TPoint input, int &width, int &height) {
    // The bounds start reversed so that the first corner replaces them. Coordinates count in image
    // sizes, so corners are expected to lie within 100 image sizes of the origin; beyond that a
    // start value would survive as a bound.
    float maxX = -100, maxY = -100, minX = 100, minY = 100;
    // The unit square stands for the whole image, and its four transformed corners are enough to
    // bound the result.
    for (const TPointF corner : {TPointF(1, 1), TPointF(0, 1), TPointF(0, 0), TPointF(1, 0)}) {
        const TPointF p = AffinePointTransform(corner, matrix);
        if (p.X > maxX)
            maxX = p.X;
        if (p.Y > maxY)
            maxY = p.Y;
        if (p.X < minX)
            minX = p.X;
        if (p.Y < minY)
            minY = p.Y;
    }
    const auto iw = static_cast<float>(input.X), ih = static_cast<float>(input.Y);
    // The box is measured in image sizes and turned into pixels: x from -0.5 to 1.5 on an input
    // 100 wide gives a width of 200. nearbyint rounds to the nearest integer, by default taking
    // halves to the even one.
    width = static_cast<int>(std::nearbyint((maxX - minX) * iw));
    height = static_cast<int>(std::nearbyint((maxY - minY) * ih));
    // Squeezes the bounding box back into 0..1, the range the shader walks. In the example of 200
    // pixels from 100, m11 is 0.5 and m31 is 0.25, so -0.5 lands on 0 and 1.5 on 1. A side of 0
    // pixels gets factor 0 instead of a division by zero.
    TAffineMatrix fit = IdentityMatrix;
    fit.m11 = width != 0 ? iw / static_cast<float>(width) : 0.0f;
    fit.m22 = height != 0 ? ih / static_cast<float>(height) : 0.0f;
    fit.m31 = -minX * fit.m11;
    fit.m32 = -minY * fit.m22;
    // The fit comes second, on the already transformed points. The inverse is taken from the
    // fitted product, since the shader starts from the output's own 0..1 coordinates. With a side
    // of 0 the product is singular and the inverse falls back to the identity.
    matrix = AffineMatrixMultiply(matrix, fit);
    inverse = matrix;
    AffineInvertMatrix(inverse);
}

// Row-major view of the record: element (i, j) of the 3x3 matrix.
float &At(TAffineMatrix &m, int i, int j) {
    // The record has named fields rather than an array, so a table of their addresses makes them
    // reachable by index. The reference returned points into `m` and lives no longer than it does.
    float *rows[3][3] = {{&m.m11, &m.m12, &m.m13}, {&m.m21, &m.m22, &m.m23}, {&m.m31, &m.m32, &m.m33}};
    return *rows[i][j];
}
float At(const TAffineMatrix &m, int i, int j) {
    // Borrows the writable overload to avoid a second table; the cast is harmless because the
    // element is only read and is returned by value.
    return At(const_cast<TAffineMatrix &>(m), i, j);
}

} // namespace

// --- the matrix helpers ----------------------------------------------------------------------------------

TAffineMatrix AffineMatrixMultiply(const TAffineMatrix &m1, const TAffineMatrix &m2) {
    // The result is built apart from both operands, so a caller may assign it back to one of them,
    // as the CalcMatrix chain does. Each sum is kept in double and rounded to float once, which
    // limits the drift over a long chain of products.
    TAffineMatrix r{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            double sum = 0;
            for (int k = 0; k < 3; ++k)
                sum += static_cast<double>(At(m1, i, k)) * At(m2, k, j);
            At(r, i, j) = static_cast<float>(sum);
        }
    return r;
}

// Takes radians. As points are row vectors, (1, 0) becomes (cos, sin), so a quarter turn takes it
// to about (0, 1); passing the matrix to code that uses column vectors would turn the other way.
TAffineMatrix AffineCreateRotationMatrix(float angle) {
    TAffineMatrix r = IdentityMatrix;
    const double c = std::cos(static_cast<double>(angle)), s = std::sin(static_cast<double>(angle));
    r.m11 = static_cast<float>(c);
    r.m12 = static_cast<float>(s);
    r.m21 = static_cast<float>(-s);
    r.m22 = static_cast<float>(c);
    return r;
}

TPointF AffinePointTransform(TPointF p, const TAffineMatrix &m) {
    const double x = static_cast<double>(p.X), y = static_cast<double>(p.Y);
    const auto tx = static_cast<float>(x * m.m11 + y * m.m21 + m.m31);
    const auto ty = static_cast<float>(x * m.m12 + y * m.m22 + m.m32);
    // m33 is not read but taken as 1, so the function suits only matrices whose m33 is 1. That
    // holds for the products of the affine filter and for the perspective matrix when its corners
    // give one.
    const auto w = static_cast<float>(m.m13 * x + m.m23 * y + 1.0);
    // With w = 1 there is nothing to divide, the usual case for an affine matrix; with w = 0 the
    // point lies at infinity and is handed back undivided instead of dividing by zero.
    if (w == 0.0f || w == 1.0f)
        return {tx, ty};
    const float inv = 1.0f / w;
    return {tx * inv, ty * inv};
}

// Expanded along the first row, in double, because the products can nearly cancel and the inverse
// depends on what is left.
float AffineShaderMatrixDeterminant(const TAffineMatrix &m) {
    const double a = m.m11, b = m.m12, c = m.m13, d = m.m21, e = m.m22, f = m.m23, g = m.m31, h = m.m32,
                 k = m.m33;
    return static_cast<float>(a * (e * k - h * f) - b * (d * k - g * f) + c * (d * h - g * e));
}

void AffineAdjointMatrix(TAffineMatrix &m) {
    // The copy is needed: the entries are overwritten in place while later cofactors still read
    // the old ones.
    const TAffineMatrix a = m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Entry (i, j) of the adjugate is the cofactor of (j, i).
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            // Taking rows and columns cyclically builds the cofactor's sign in, so no (-1)^(i+j)
            // is needed. For (0, 1) it gives m32 * m13 - m33 * m12, which is already the negated
            // minor.
            At(m, i, j) = static_cast<float>(static_cast<double>(At(a, r0, c0)) * At(a, r1, c1) -
                                             static_cast<double>(At(a, r0, c1)) * At(a, r1, c0));
        }
}

void AffineScaleMatrix(TAffineMatrix &m, float factor) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            At(m, i, j) = static_cast<float>(static_cast<double>(At(m, i, j)) * factor);
}

// Inverse as adjugate over determinant: for diag(2, 4, 1) the determinant is 8, the adjugate
// diag(4, 2, 8) and the result diag(0.5, 0.25, 1).
void AffineInvertMatrix(TAffineMatrix &m) {
    const float det = AffineShaderMatrixDeterminant(m);
    // A matrix with a determinant this near 0 becomes the identity, and the caller is not told.
    // Code that must know whether an inverse existed has to check the determinant beforehand.
    if (std::abs(det) < Epsilon) {
        m = IdentityMatrix;
        return;
    }
    AffineAdjointMatrix(m);
    AffineScaleMatrix(m, 1.0f / det);
}

// --- geometry ---------------------------------------------------------------------------------------------

TVelmoraMatrixFilter::TVelmoraMatrixFilter(const fmx::TFilterRec &attr, bool projective)
    : fmx::TFilter(attr), FProjective(projective) {
    FAntiAlise = true;
}

// CalcMatrix, supplied by the concrete filter, fills FMatrix for the input size; FitMatrices then
// rewrites it for the output box and derives FInvMatrix. Calling the two the other way round would
// fit the matrix of the previous settings.
void TVelmoraMatrixFilter::CalcSize(int &width, int &height) {
    const fmx::TPoint input = InputSize();
    CalcMatrix(input.X, input.Y);
    FitMatrices(FMatrix, FInvMatrix, input, width, height);
}

void TVelmoraMatrixFilter::LoadShaders() {
    SetPassShaders();
    // Each vector is a column of the inverse, matching the row-vector form in the shader: q.x = x
    // * m11 + y * m21 + m31. The fourth component is filler, as the uniforms are vec3.
    SetShaderVector("Matrix1", FInvMatrix.m11, FInvMatrix.m21, FInvMatrix.m31, 0);
    SetShaderVector("Matrix2", FInvMatrix.m12, FInvMatrix.m22, FInvMatrix.m32, 0);
    if (FProjective)
        SetShaderVector("Matrix3", FInvMatrix.m13, FInvMatrix.m23, FInvMatrix.m33, 0);
}

TVelmoraAffineFilter::TVelmoraAffineFilter() : TVelmoraMatrixFilter(FilterAttr(), false) {
    // A filter with a single shader puts it in the slot of the last pass; the two-pass filters
    // below fill slots 0 and 1 and then set FPassCount themselves.
    FShaders[static_cast<size_t>(FPassCount - 1)] = PixelShader(
        "affine.fps", kAffineShader,
        {Texture("Input", 0), Var("Matrix1", kind::Float3), Var("Matrix2", kind::Float3)});
}

TFilterRec TVelmoraAffineFilter::FilterAttr() {
    return {"AffineTransform",
            "Applies an affine transform to an image.",
            {TFilterValueRec::Point("Center", "The center point of the rotation.", {150, 150}, kPointMin, kPointMax),
             TFilterValueRec::Float("Rotation", "Rotation angle in degrees.", 0, -180, 180),
             TFilterValueRec::Float("Scale", "Scale value as floating.", 1, 0.05f, 4)}};
}

// Builds the chain centre to origin, to pixels, rotate, back to fractions, centre back, scale.
// Rotating in pixels matters: in 0..1 coordinates a picture that is not square would be sheared.
// The input's width and height are divisors here, so neither may be 0.
void TVelmoraAffineFilter::CalcMatrix(int width, int height) {
    const fmx::TPoint input = InputSize();
    const auto iw = static_cast<float>(input.X), ih = static_cast<float>(input.Y);
    const TPointF centre = GetFilterValuesAsPoint("Center");
    const float angle = GetFilterValuesAsFloat("Rotation") * cPIdiv180;
    const float scale = GetFilterValuesAsFloat("Scale");
    TAffineMatrix t1 = IdentityMatrix, s = IdentityMatrix, sinv = IdentityMatrix, t2 = IdentityMatrix,
                  sc = IdentityMatrix;
    t1.m31 = -centre.X / iw;
    t1.m32 = -centre.Y / ih;
    s.m11 = static_cast<float>(width);
    s.m22 = static_cast<float>(height);
    sinv.m11 = 1.0f / static_cast<float>(width);
    sinv.m22 = 1.0f / static_cast<float>(height);
    t2.m31 = centre.X / iw;
    t2.m32 = centre.Y / ih;
    sc.m11 = scale;
    sc.m22 = scale;
    FMatrix = AffineMatrixMultiply(t1, s);
    FMatrix = AffineMatrixMultiply(FMatrix, AffineCreateRotationMatrix(angle));
    FMatrix = AffineMatrixMultiply(FMatrix, sinv);
    FMatrix = AffineMatrixMultiply(FMatrix, t2);
    // The scale acts last and about the origin, not about the centre. The offset this causes does
    // not remain, since the fit moves the box back to 0; what stays is the larger or smaller
    // output, twice as wide at scale 2.
    FMatrix = AffineMatrixMultiply(FMatrix, sc);
}

TVelmoraPerspectiveFilter::TVelmoraPerspectiveFilter() : TVelmoraMatrixFilter(FilterAttr(), true) {
    FShaders[static_cast<size_t>(FPassCount - 1)] =
        PixelShader("projective.fps", kProjectiveShader,
                    {Texture("Input", 0), Var("Matrix1", kind::Float3), Var("Matrix2", kind::Float3),
                     Var("Matrix3", kind::Float3)});
}

TFilterRec TVelmoraPerspectiveFilter::FilterAttr() {
    return {"PerspectiveTransform",
            "Applies an perspective transform to an image.",
            {TFilterValueRec::Point("TopLeft", "Top left point of result transformation.", {0, 0}, kPointMin, kPointMax),
             TFilterValueRec::Point("TopRight", "Top right point of result transformation.", {300, 0}, kPointMin,
                                    kPointMax),
             TFilterValueRec::Point("BottomRight", "Bottom right point of result transformation.", {350, 300},
                                    kPointMin, kPointMax),
             TFilterValueRec::Point("BottomLeft", "Bottom left point of result transformation.", {0, 300},
                                    kPointMin, kPointMax)}};
}

// Finds the projective matrix that takes the unit square to the four given corners: (0, 0) to
// TopLeft, (1, 0) to TopRight, (1, 1) to BottomRight and (0, 1) to BottomLeft. The corners are
// first divided by the image size.
void TVelmoraPerspectiveFilter::CalcMatrix(int width, int height) {
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    const auto corner = [&](const char *name) {
        const TPointF p = GetFilterValuesAsPoint(name);
        return TPointF(p.X / w, p.Y / h);
    };
    const TPointF p0 = corner("TopLeft"), p1 = corner("TopRight"), p2 = corner("BottomRight"),
                  p3 = corner("BottomLeft");
    // These sums are 0 when the corners form a parallelogram; then g and hh are 0 as well and the
    // mapping is purely affine.
    const float sx = p0.X - p1.X + p2.X - p3.X, sy = p0.Y - p1.Y + p2.Y - p3.Y;
    const float dx1 = p1.X - p2.X, dx2 = p3.X - p2.X, dy1 = p1.Y - p2.Y, dy2 = p3.Y - p2.Y;
    const float den = dx1 * dy2 - dx2 * dy1;
    // den is 0 when TopRight, BottomRight and BottomLeft lie on one line, where no such mapping
    // exists; the matrix is reset rather than filled with infinities.
    if (den == 0.0f) {
        FMatrix = TAffineMatrix{};
        return;
    }
    // With the default corners on a 300 x 300 image p2 is (1.167, 1), sx is 0.167 and den is
    // -1.167, so g = 0 and hh = -0.143. The point (1, 1) then gives (1, 0.857) with w = 0.857,
    // which divides out to (1.167, 1) as wanted.
    const float g = (sx * dy2 - sy * dx2) / den, hh = (dx1 * sy - dy1 * sx) / den;
    FMatrix.m11 = p1.X - p0.X + g * p1.X;
    FMatrix.m12 = p1.Y - p0.Y + g * p1.Y;
    FMatrix.m13 = g;
    FMatrix.m21 = p3.X - p0.X + hh * p3.X;
    FMatrix.m22 = p3.Y - p0.Y + hh * p3.Y;
    FMatrix.m23 = hh;
    FMatrix.m31 = p0.X;
    FMatrix.m32 = p0.Y;
    FMatrix.m33 = 1;
}

TVelmoraCropFilter::TVelmoraCropFilter() : fmx::TFilter(FilterAttr()) {
    FShaders[static_cast<size_t>(FPassCount - 1)] = PixelShader(
        "crop.fps", kCropShader,
        {Texture("Input", 0), Var("LeftTop", kind::Float2), Var("RightBottom", kind::Float2)});
}

TFilterRec TVelmoraCropFilter::FilterAttr() {
    return {"Crop",
            "The size and shape of the cropped image depend on the rectangle you specify.",
            {TFilterValueRec::Point("LeftTop", "Left-top corner of cropping rect", {0, 0}, kPointMin, kPointMax),
             TFilterValueRec::Point("RightBottom", "Right-bottom corner of cropping rect", {150, 150}, kPointMin,
                                    kPointMax)}};
}

void TVelmoraCropFilter::CalcSize(int &width, int &height) {
    const TPointF lt = GetFilterValuesAsPoint("LeftTop"), rb = GetFilterValuesAsPoint("RightBottom");
    // The corners are not put in order, so RightBottom has to lie beyond LeftTop for a positive
    // size. The defaults (0, 0) and (150, 150) give 150 x 150, whatever the size of the input.
    width = static_cast<int>(std::nearbyint(rb.X - lt.X));
    height = static_cast<int>(std::nearbyint(rb.Y - lt.Y));
}

// --- blur and glow ------------------------------------------------------------------------------------------

TVelmoraGaussianBlurFilter::TVelmoraGaussianBlurFilter() : fmx::TFilter(FilterAttr()) {
    const std::vector<TContextShaderVariable> vars = {Texture("Input", 0), Var("Width", kind::Float)};
    FShaders[0] = PixelShader("gaussianblurh.fps", GaussianShader(true), vars);
    FShaders[1] = PixelShader("gaussianblurv.fps", GaussianShader(false), vars);
    FPassCount = 2;
}

TFilterRec TVelmoraGaussianBlurFilter::FilterAttr() {
    return {"GaussianBlur",
            "An effect that GaussianBlurs.",
            {TFilterValueRec::Float("BlurAmount", "The GaussianBlur factor.", 1, 0.01f, 10)}};
}

void TVelmoraGaussianBlurFilter::LoadShaders() {
    SetPassShaders();
    const fmx::TPoint input = InputSize();
    const float amount = GetFilterValuesAsFloat("BlurAmount");
    // _Width is the side of the blurred axis counted in taps. For 640 x 480 and BlurAmount 2 it is
    // 320 and then 240, so a tap steps 2 pixels on both axes and the blur looks the same either
    // way. The declared minimum of 0.01 keeps the divisor above 0.
    SetShaderVector("Width", static_cast<float>(FPass == 0 ? input.X : input.Y) / amount);
}

namespace {

// Both glows declare the same values, which is what lets LoadGlow read them by name for either
// filter.
fmx::TFilterRec GlowAttr(const char *name) {
    return {name,
            "An effect that add glow.",
            {TFilterValueRec::Float("BlurAmount", "The blur factor.", 0.7f, 0.01f, 10),
             TFilterValueRec::Color("Color", "The glow color.", 0xFFFFD700)}};
}

// One tap is 1.5 times BlurAmount pixels; the second pass also takes the glow colour.
void LoadGlow(fmx::TFilter &filter, int pass) {
    const fmx::TPoint input = filter.InputSize();
    const float amount = filter.GetFilterValuesAsFloat("BlurAmount");
    // At 300 pixels and the default 0.7 this gives about 285.7, so a step is 1.05 pixels and the
    // seven taps each way reach a little over 7 pixels.
    filter.SetShaderVector("Width", static_cast<float>(pass == 0 ? input.X : input.Y) / amount / 1.5f);
    if (pass == 1) {
        // The shader wants components from 0 to 1: the default 0xFFFFD700 becomes (1, 0.843, 0,
        // 1). Only the second pass's shader declares FillColor, hence the test on the pass.
        const fmx::TAlphaColorRec c(filter.GetFilterValuesAsColor("Color"));
        filter.SetShaderVector("FillColor", c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f);
    }
}

} // namespace

TVelmoraGlowFilter::TVelmoraGlowFilter() : fmx::TFilter(FilterAttr()) {
    FShaders[0] = PixelShader("glowh.fps", GlowFirstShader(false), {Texture("Input", 0), Var("Width", kind::Float)});
    FShaders[1] = PixelShader("glowv.fps", GlowSecondShader(false),
                              {Texture("Input", 0), Var("Width", kind::Float), Var("FillColor", kind::Vector)});
    FPassCount = 2;
}

TFilterRec TVelmoraGlowFilter::FilterAttr() {
    return GlowAttr("GlowFilter");
}

void TVelmoraGlowFilter::LoadShaders() {
    SetPassShaders();
    LoadGlow(*this, FPass);
}

TVelmoraInnerGlowFilter::TVelmoraInnerGlowFilter() : fmx::TFilter(FilterAttr()) {
    FShaders[0] =
        PixelShader("innerglowh.fps", GlowFirstShader(true), {Texture("Input", 0), Var("Width", kind::Float)});
    FShaders[1] = PixelShader("innerglowv.fps", GlowSecondShader(true),
                              {Texture("Input", 0), Texture("Original", 1), Var("Width", kind::Float),
                               Var("FillColor", kind::Vector)});
    FPassCount = 2;
}

TFilterRec TVelmoraInnerGlowFilter::FilterAttr() {
    return GlowAttr("InnerGlowFilter");
}

void TVelmoraInnerGlowFilter::LoadShaders() {
    SetPassShaders();
    LoadGlow(*this, FPass);
    // In the second pass _Input holds the blurred complement, so the source picture has to be
    // bound separately for its alpha to mask the glow.
    if (FPass == 1)
        FilterContext()->SetShaderVariable("Original", InputTexture());
}

// --- reflection ---------------------------------------------------------------------------------------------

TVelmoraReflectionFilter::TVelmoraReflectionFilter() : fmx::TFilter(FilterAttr()) {
    FShaders[static_cast<size_t>(FPassCount - 1)] =
        PixelShader("Reflection.fps", kReflectionShader,
                    {Texture("Input", 0), Var("Opacity", kind::Float), Var("Length", kind::Float)});
}

TFilterRec TVelmoraReflectionFilter::FilterAttr() {
    return {"ReflectionFilter",
            "An reflection effect.",
            {TFilterValueRec::Float("Opacity", "The opacity of result image.", 1, 0, 1),
             TFilterValueRec::Float("Length", "The length of reflection.", 0.5f, 0, 1)}};
}

// --- swipe ----------------------------------------------------------------------------------------------------

TVelmoraSwipeFilter::TVelmoraSwipeFilter() : fmx::TFilter(FilterAttr()) {
    FShaders[static_cast<size_t>(FPassCount - 1)] = PixelShader(
        "SwipeFlatTransition.fps", kSwipeShader,
        {Var("APoint", kind::Float2), Var("A1Point", kind::Float2), Var("BPoint", kind::Float2),
         Var("CPoint", kind::Float2), Var("LineAB", kind::Float2), Var("LineAB1", kind::Float2),
         Var("K", kind::Float), Var("Len", kind::Float), Texture("Input", 0), Texture("Target", 1),
         Texture("Back", 2)});
    FNeedInternalSecondTex = false;
}

TFilterRec TVelmoraSwipeFilter::FilterAttr() {
    return {"SwipeTransition",
            "A swipe transition effect.",
            {TFilterValueRec::Point("MousePoint", "The point of coursor", {5, 5}, kPointMin, kPointMax),
             TFilterValueRec::Point("CornerPoint", "The point of corner", {0, 0}, kPointMin, kPointMax),
             TFilterValueRec::Float("Deep", "The deep of fold", 50, 0, 100),
             TFilterValueRec::Bitmap("Target", "Target desription"),
             TFilterValueRec::Bitmap("Back", "Back page texture")}};
}

// Works out the fold from the drag, first in pixels and at the end as fractions of the image for
// the shader. Distances and right angles hold only in pixels, so geometry added here belongs
// before that conversion.
void TVelmoraSwipeFilter::CalcSize(int &width, int &height) {
    fmx::TFilter::CalcSize(width, height);
    // An empty output has no aspect ratio, and the divisions by w and h below would fail; the
    // stored fold stays as it was.
    if (width == 0 || height == 0)
        return;
    const auto w = static_cast<float>(width), h = static_cast<float>(height);
    FK = w / h;
    TPointF a = GetFilterValuesAsPoint("MousePoint");
    TPointF a1 = GetFilterValuesAsPoint("CornerPoint");
    // The dragged corner never lies on the border, where the fold would have no length.
    if (a.X == w)
        a.X = w - 0.1f;
    if (a.X == 0.0f)
        a.X = 0.1f;
    if (a.Y == h)
        a.Y = h - 0.1f;
    if (a.Y == 0.0f)
        a.Y = 0.1f;
    // Snaps CornerPoint to the nearest image corner: on a width of 100, x = 51 goes to 100 and x =
    // 50, the exact middle, to 0.
    a1.X = a1.X - w / 2 > 0 ? w : 0.0f;
    a1.Y = a1.Y - h / 2 > 0 ? h : 0.0f;
    const float depth = GetFilterValuesAsFloat("Deep");
    TPointF m = (a + a1) * 0.5f;

    // The middle of the drag left the image: mirror the drag so the folded corner stays on the page.
    const auto correctWhenMouseLeaveImage = [&] {
        TPointF o(0, 0);
        if (a1.X > m.X && m.X < 0)
            o.X = w;
        if (a1.Y > m.Y && m.Y < 0)
            o.Y = h;
        if (m.X > a1.X && m.X > w)
            o.X = -w;
        if (m.Y > a1.Y && m.Y > h)
            o.Y = -h;
        o = o + a1;
        // I: where the line through O along d = M - A1 meets the line through M across d, that is O plus
        // the projection of M - O on d. Worked out with slopes, a d with no (or a vanishing) x or y part
        // divides by zero; the projection, in double, is finite for any d, and d is never zero here since
        // M is outside the image and A1 on it.
        const double dx = static_cast<double>(m.X) - a1.X, dy = static_cast<double>(m.Y) - a1.Y;
        const double t = ((static_cast<double>(m.X) - o.X) * dx + (static_cast<double>(m.Y) - o.Y) * dy) /
                         (dx * dx + dy * dy);
        const TPointF i(static_cast<float>(o.X + dx * t), static_cast<float>(o.Y + dy * t));
        a = o - (o - i) * 2.0f;
        a1 = o;
        m = (a + a1) * 0.5f;
    };
    if (m.X < 0 || m.Y < 0 || m.X > w || m.Y > h)
        correctWhenMouseLeaveImage();

    FAPoint = a;
    FA1Point = a1;
    FLength = depth;
    // Half of the drag, from the page corner to M; the fold runs through M at right angles to it.
    const TPointF d = (a - a1) * 0.5f;
    if (d.Y == 0.0f)
        return;
    // Slope and offset of the fold line y = k * x + b. On 100 x 100 with corner (0, 0) and mouse
    // (40, 20), M is (20, 10), k is -2 and b is 50.
    const float k = -d.X / d.Y;
    const float b = m.Y - m.X * k;
    TPointF bp(a1.X, k * a1.X + b);
    FBPoint = bp;
    if (k == 0.0f)
        return;
    // B and C are where the fold crosses the vertical and the horizontal edge through the corner.
    // In the same example B is (0, 50) and C is (25, 0), each as far from A as from A1, as a fold
    // demands.
    TPointF cp((a1.Y - b) / k, a1.Y);
    const TPointF u = d * (1.0f / d.Length());
    // A second line parallel to the fold, moved Deep pixels towards the dragged corner; the strip
    // between the two is where the shader bends the page.
    const TPointF p = m + u * depth;
    const float b2 = p.Y - p.X * k;
    // Slopes change when x and y are divided by different sides: y / h = (k * w / h) * (x / w) + b
    // / h. On a square image kf equals k.
    const float kf = k * w / h;
    const auto frac = [&](TPointF q) { return TPointF(q.X / w, q.Y / h); };
    FAPoint = frac(a);
    FA1Point = frac(a1);
    FBPoint = frac(bp);
    FCPoint = frac(cp);
    FLineAB = TPointF(kf, b / h);
    FLineAB1 = TPointF(kf, b2 / h);
    FK = w / h;
    // The depth is measured against the width, as _Len is used in fractions too: 50 pixels on a
    // width of 100 give 0.5.
    FLength = depth / w;
}

void TVelmoraSwipeFilter::LoadShaders() {
    SetPassShaders();
    // These uniforms are results of CalcSize and not among the values FilterAttr declares, so they
    // are sent here by name. A uniform added to the fold shader needs an entry in the
    // constructor's list as well as a line here.
    SetShaderVector("APoint", FAPoint.X, FAPoint.Y);
    SetShaderVector("A1Point", FA1Point.X, FA1Point.Y);
    SetShaderVector("BPoint", FBPoint.X, FBPoint.Y);
    SetShaderVector("CPoint", FCPoint.X, FCPoint.Y);
    SetShaderVector("LineAB", FLineAB.X, FLineAB.Y);
    SetShaderVector("LineAB1", FLineAB1.X, FLineAB1.Y);
    SetShaderVector("K", FK);
    SetShaderVector("Len", FLength);
    fmx::TFilter::LoadShaders();
}

// --- registration ------------------------------------------------------------------------------------------

void TFilterManagerHack::ReregisterFilters() {
    using fmx::FilterClassOf;
    using fmx::TFilterManager;
    // Has to come before the registrations, since tearing the manager down afterwards would take
    // them away again.
    TFilterManager::UnInitialize();
    // A filter is entered under a category together with its class and class name; a new filter
    // class needs a line of its own here.
    TFilterManager::RegisterFilter("Geometry", FilterClassOf<TVelmoraAffineFilter>("TVelmoraAffineFilter"));
    TFilterManager::RegisterFilter("Geometry", FilterClassOf<TVelmoraPerspectiveFilter>("TVelmoraPerspectiveFilter"));
    TFilterManager::RegisterFilter("Geometry", FilterClassOf<TVelmoraCropFilter>("TVelmoraCropFilter"));
    TFilterManager::RegisterFilter("Blur", FilterClassOf<TVelmoraGaussianBlurFilter>("TVelmoraGaussianBlurFilter"));
    TFilterManager::RegisterFilter("Style", FilterClassOf<TVelmoraGlowFilter>("TVelmoraGlowFilter"));
    TFilterManager::RegisterFilter("Style", FilterClassOf<TVelmoraInnerGlowFilter>("TVelmoraInnerGlowFilter"));
    TFilterManager::RegisterFilter("Style", FilterClassOf<TVelmoraReflectionFilter>("TVelmoraReflectionFilter"));
    TFilterManager::RegisterFilter("Transition", FilterClassOf<TVelmoraSwipeFilter>("TVelmoraSwipeFilter"));
}

void InitializeFilterModule() {
    // Concurrent first callers wait until the registration is complete, and later calls do
    // nothing. If it throws, the flag stays unset and the next call tries again. Calling
    // ReregisterFilters directly bypasses this guard and rebuilds the list each time.
    static std::once_flag once;
    std::call_once(once, [] { TFilterManagerHack::ReregisterFilters(); });
}

} // namespace velmora
