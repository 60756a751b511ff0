// Vector, matrix and quaternion records of the platform.
#include "platform/fmx/math/Vectors.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace fmx {

namespace {

// Implements the matrix, vector and quaternion algebra for row vectors: a point stands left of the
// matrix, a * b applies a first, and translation sits in the last row. The factories set only the
// entries that differ from a default-constructed matrix, so they depend on that being the
// identity. Both inverses work in double and return Identity for a matrix whose rows are nearly
// dependent. Quaternions follow the same turning direction as the matrices, so CreateRotation and
// a quaternion built from the same axis and angle and passed through ToMatrix agree up to
// rounding.
static_assert(sizeof(TMatrix3D) == 16 * sizeof(float), "TMatrix3D must be sixteen packed floats");
// Inverse copies nine floats straight into the record, so padding between members would shift the
// entries.
static_assert(sizeof(TMatrix) == 9 * sizeof(float), "TMatrix must be nine packed floats");

// Rows linearly dependent within float precision: |det| compared with the product of the row lengths, which
// bounds it (Hadamard), so the test does not depend on the scale of the matrix.
constexpr double SingularRatio = 1e-7;

using Grid4 = std::array<std::array<double, 4>, 4>;

// Depends on the members being declared row by row: float 6 lands in g[1][2], which is m23.
Grid4 ToGrid(const TMatrix3D &m) {
    float f[16];
    std::memcpy(f, &m, sizeof f);
    Grid4 g{};
    for (int i = 0; i < 16; ++i)
        g[i / 4][i % 4] = f[i];
    return g;
}

// Narrowing to float can lose a huge entry to infinity; TMatrix3D::Inverse checks its result for
// that.
TMatrix3D FromGrid(const Grid4 &g) {
    float f[16];
    for (int i = 0; i < 16; ++i)
        f[i] = static_cast<float>(g[i / 4][i % 4]);
    TMatrix3D m;
    std::memcpy(&m, f, sizeof f);
    return m;
}

double RowLength(const std::array<double, 4> &r) {
    return std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2] + r[3] * r[3]);
}

// The view matrix of an orthonormal camera frame placed at `eye`; `back` points from the target to the eye.
TMatrix3D ViewMatrix(TPoint3D eye, TPoint3D back, TPoint3D up) {
    // The order matters: x is made perpendicular to up and z, then y completes the frame and needs
    // no normalising, being the product of two perpendicular unit vectors. `up` need be neither
    // unit nor perpendicular to `back`, but must not be parallel to it, or x and y become zero.
    const TPoint3D z = back.Normalize();
    const TPoint3D x = up.CrossProduct(z).Normalize();
    const TPoint3D y = z.CrossProduct(x);
    TMatrix3D m;
    // The axes stand in the columns, so multiplying a row vector by the matrix takes its dot
    // product with each axis.
    m.m11 = x.X, m.m12 = y.X, m.m13 = z.X, m.m14 = 0.0f;
    m.m21 = x.Y, m.m22 = y.Y, m.m23 = z.Y, m.m24 = 0.0f;
    m.m31 = x.Z, m.m32 = y.Z, m.m33 = z.Z, m.m34 = 0.0f;
    // Moves the eye to the origin: with the eye at (0, 0, 5) and z = (0, 0, 1), m43 is -5, so the
    // world origin lands at depth -5.
    m.m41 = -x.DotProduct(eye), m.m42 = -y.DotProduct(eye), m.m43 = -z.DotProduct(eye), m.m44 = 1.0f;
    return m;
}

// Focal lengths of a perspective: cot(fov / 2) on the axis the angle is given for, scaled by the aspect on
// the other.
void FocalLengths(float fov, float aspect, bool horizontalFov, float &xScale, float &yScale) {
    // The angle is in radians; a quarter turn gives tan(pi / 4) = 1 and a focal length of 1.
    const float f = 1.0f / std::tan(fov * 0.5f);
    // With f = 1 and aspect 2, a horizontal angle gives scales 1 and 2, a vertical one 0.5 and 1,
    // so x and y keep the same proportion either way.
    if (horizontalFov) {
        xScale = f;
        yScale = f * aspect;
    } else {
        yScale = f;
        xScale = f / aspect;
    }
}

} // namespace

// ---------------------------------------------------------------------------------------------------------------

TPointF TVector::ToPointF() const {
    // A W this close to zero marks a direction rather than a position, so X and Y are returned
    // undivided.
    if (std::fabs(W) < HomogeneousEpsilon)
        return {X, Y};
    return {X / W, Y / W};
}

// A positive angle turns the x axis towards the y axis: (1, 0) becomes (c, s).
TMatrix TMatrix::CreateRotation(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    TMatrix m;
    m.m11 = c, m.m12 = s;
    m.m21 = -s, m.m22 = c;
    return m;
}

TMatrix TMatrix::CreateScaling(float sx, float sy) {
    TMatrix m;
    m.m11 = sx, m.m22 = sy;
    return m;
}

// The product with a TVector multiplies this row by W, so a vector with W = 0 is not moved.
TMatrix TMatrix::CreateTranslation(float dx, float dy) {
    TMatrix m;
    m.m31 = dx, m.m32 = dy;
    return m;
}

float TMatrix::Determinant() const {
    return m11 * (m22 * m33 - m23 * m32) - m12 * (m21 * m33 - m23 * m31) + m13 * (m21 * m32 - m22 * m31);
}

TMatrix TMatrix::Inverse() const {
    const double a[3][3] = {{m11, m12, m13}, {m21, m22, m23}, {m31, m32, m33}};
    double cof[3][3];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            // Taking the indices cyclically builds the cofactor sign in: for r = 0, c = 1 the
            // product is a[1][2] * a[2][0] - a[1][0] * a[2][2], already negated, so no separate
            // sign factor is needed.
            const int r1 = (r + 1) % 3, r2 = (r + 2) % 3, c1 = (c + 1) % 3, c2 = (c + 2) % 3;
            cof[r][c] = a[r1][c1] * a[r2][c2] - a[r1][c2] * a[r2][c1];
        }
    const double det = a[0][0] * cof[0][0] + a[0][1] * cof[0][1] + a[0][2] * cof[0][2];
    double bound = 1.0;
    for (const auto &row : a)
        bound *= std::sqrt(row[0] * row[0] + row[1] * row[1] + row[2] * row[2]);
    // Written as a negated comparison so that a NaN determinant and an all-zero matrix (0 > 0)
    // both end here. The caller cannot tell this result from a true inverse that happens to be the
    // identity.
    if (!(std::fabs(det) > SingularRatio * bound))
        return Identity;
    // The inverse is the transposed cofactor matrix over the determinant.
    float out[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r * 3 + c] = static_cast<float>(cof[c][r] / det);
    TMatrix m;
    std::memcpy(&m, out, sizeof out);
    return m;
}

TMatrix operator*(const TMatrix &a, const TMatrix &b) {
    TMatrix m;
    m.m11 = a.m11 * b.m11 + a.m12 * b.m21 + a.m13 * b.m31;
    m.m12 = a.m11 * b.m12 + a.m12 * b.m22 + a.m13 * b.m32;
    m.m13 = a.m11 * b.m13 + a.m12 * b.m23 + a.m13 * b.m33;
    m.m21 = a.m21 * b.m11 + a.m22 * b.m21 + a.m23 * b.m31;
    m.m22 = a.m21 * b.m12 + a.m22 * b.m22 + a.m23 * b.m32;
    m.m23 = a.m21 * b.m13 + a.m22 * b.m23 + a.m23 * b.m33;
    m.m31 = a.m31 * b.m11 + a.m32 * b.m21 + a.m33 * b.m31;
    m.m32 = a.m31 * b.m12 + a.m32 * b.m22 + a.m33 * b.m32;
    m.m33 = a.m31 * b.m13 + a.m32 * b.m23 + a.m33 * b.m33;
    return m;
}

TVector operator*(const TVector &v, const TMatrix &m) {
    return {v.X * m.m11 + v.Y * m.m21 + v.W * m.m31, v.X * m.m12 + v.Y * m.m22 + v.W * m.m32,
            v.X * m.m13 + v.Y * m.m23 + v.W * m.m33};
}

// The point is lifted to a TVector and divided by W afterwards, so a projective third column takes
// effect.
TPointF operator*(const TPointF &p, const TMatrix &m) {
    return (TVector(p) * m).ToPointF();
}

// ---------------------------------------------------------------------------------------------------------------

TPoint3D TPoint3D::Normalize() const {
    // In double, so that a very long or very short (but non-zero) vector still gives a unit one rather than
    // zero from an overflowed or underflowed length.
    const double len = std::sqrt(double(X) * X + double(Y) * Y + double(Z) * Z);
    // The negated test sends a NaN length to the zero vector as well.
    if (!(len > 0.0))
        return {};
    return {static_cast<float>(X / len), static_cast<float>(Y / len), static_cast<float>(Z / len)};
}

// Affine only: the fourth column is ignored and nothing is divided by W. A perspective matrix
// needs the TVector3D product followed by ToPoint3D.
TPoint3D operator*(const TPoint3D &p, const TMatrix3D &m) {
    return {p.X * m.m11 + p.Y * m.m21 + p.Z * m.m31 + m.m41, p.X * m.m12 + p.Y * m.m22 + p.Z * m.m32 + m.m42,
            p.X * m.m13 + p.Y * m.m23 + p.Z * m.m33 + m.m43};
}

TPoint3D TVector3D::ToPoint3D() const {
    if (std::fabs(W) < HomogeneousEpsilon)
        return {X, Y, Z};
    return {X / W, Y / W, Z / W};
}

TVector3D operator*(const TVector3D &v, const TMatrix3D &m) {
    return {v.X * m.m11 + v.Y * m.m21 + v.Z * m.m31 + v.W * m.m41,
            v.X * m.m12 + v.Y * m.m22 + v.Z * m.m32 + v.W * m.m42,
            v.X * m.m13 + v.Y * m.m23 + v.Z * m.m33 + v.W * m.m43,
            v.X * m.m14 + v.Y * m.m24 + v.Z * m.m34 + v.W * m.m44};
}

// ---------------------------------------------------------------------------------------------------------------

namespace {
// Member pointers let At pick an entry by number without stepping a pointer from one member to the
// next. The order must stay row by row, since At computes row * 4 + col.
constexpr float TMatrix3D::*Entries[16] = {
    &TMatrix3D::m11, &TMatrix3D::m12, &TMatrix3D::m13, &TMatrix3D::m14, &TMatrix3D::m21, &TMatrix3D::m22,
    &TMatrix3D::m23, &TMatrix3D::m24, &TMatrix3D::m31, &TMatrix3D::m32, &TMatrix3D::m33, &TMatrix3D::m34,
    &TMatrix3D::m41, &TMatrix3D::m42, &TMatrix3D::m43, &TMatrix3D::m44};
} // namespace

// Indices count from 0 and are not checked, so both must be 0 to 3: At(2, 1) reads entry 9, m32.
float TMatrix3D::At(int row, int col) const {
    return this->*Entries[row * 4 + col];
}
float &TMatrix3D::At(int row, int col) {
    return this->*Entries[row * 4 + col];
}

TMatrix3D TMatrix3D::CreateScaling(TPoint3D scale) {
    TMatrix3D m;
    m.m11 = scale.X, m.m22 = scale.Y, m.m33 = scale.Z;
    return m;
}

TMatrix3D TMatrix3D::CreateTranslation(TPoint3D offset) {
    TMatrix3D m;
    m.m41 = offset.X, m.m42 = offset.Y, m.m43 = offset.Z;
    return m;
}

TMatrix3D TMatrix3D::CreateRotationX(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    TMatrix3D m;
    m.m22 = c, m.m23 = s;
    m.m32 = -s, m.m33 = c;
    return m;
}

// The signs are mirrored compared with the X and Z rotations because a positive angle turns z
// towards x: (0, 0, 1) becomes (s, 0, c).
TMatrix3D TMatrix3D::CreateRotationY(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    TMatrix3D m;
    m.m11 = c, m.m13 = -s;
    m.m31 = s, m.m33 = c;
    return m;
}

TMatrix3D TMatrix3D::CreateRotationZ(float angle) {
    const float c = std::cos(angle), s = std::sin(angle);
    TMatrix3D m;
    m.m11 = c, m.m12 = s;
    m.m21 = -s, m.m22 = c;
    return m;
}

TMatrix3D TMatrix3D::CreateRotation(TPoint3D axis, float angle) {
    // Only the direction of the axis counts; one without a direction gives no turn at all.
    const TPoint3D a = axis.Normalize();
    if (a == TPoint3D())
        return Identity;
    const float c = std::cos(angle), s = std::sin(angle), t = 1.0f - c;
    TMatrix3D m;
    // For the axis (0, 0, 1) this reduces to m12 = s, m21 = -s and m33 = t + c = 1, the same as
    // CreateRotationZ.
    m.m11 = t * a.X * a.X + c, m.m12 = t * a.X * a.Y + s * a.Z, m.m13 = t * a.X * a.Z - s * a.Y;
    m.m21 = t * a.X * a.Y - s * a.Z, m.m22 = t * a.Y * a.Y + c, m.m23 = t * a.Y * a.Z + s * a.X;
    m.m31 = t * a.X * a.Z + s * a.Y, m.m32 = t * a.Y * a.Z - s * a.X, m.m33 = t * a.Z * a.Z + c;
    return m;
}

// The leftmost factor acts first: roll about Z, then pitch about X, then yaw about Y. Swapping
// factors gives a different orientation.
TMatrix3D TMatrix3D::CreateRotationYawPitchRoll(float yaw, float pitch, float roll) {
    return CreateRotationZ(roll) * CreateRotationX(pitch) * CreateRotationY(yaw);
}

TMatrix3D TMatrix3D::CreatePerspectiveFovRH(float fov, float aspect, float zNear, float zFar,
                                            bool horizontalFov) {
    TMatrix3D m;
    FocalLengths(fov, aspect, horizontalFov, m.m11, m.m22);
    // The view looks down -z and depth runs from 0 to 1. With zNear = 1 and zFar = 3, m33 and m43
    // are both -1.5: z = -1 gives 0 / 1 = 0, z = -3 gives 3 / 3 = 1. The two distances must
    // differ.
    m.m33 = zFar / (zNear - zFar);
    m.m34 = -1.0f;
    m.m43 = zNear * zFar / (zNear - zFar);
    // Clears the diagonal 1, so that W is exactly -z.
    m.m44 = 0.0f;
    return m;
}

TMatrix3D TMatrix3D::CreatePerspectiveFovLH(float fov, float aspect, float zNear, float zFar,
                                            bool horizontalFov) {
    TMatrix3D m;
    FocalLengths(fov, aspect, horizontalFov, m.m11, m.m22);
    // Here W is +z: with distances 1 and 3, m33 = 1.5 and m43 = -1.5, so z = 3 gives 3 / 3 = 1.
    m.m33 = zFar / (zFar - zNear);
    m.m34 = 1.0f;
    m.m43 = -zNear * zFar / (zFar - zNear);
    m.m44 = 0.0f;
    return m;
}

TMatrix3D TMatrix3D::CreateOrthoOffCenterRH(float left, float top, float right, float bottom, float zNear,
                                            float zFar) {
    TMatrix3D m;
    // Maps left..right to -1..1 and bottom..top to -1..1, with depth 0 at z = -zNear and 1 at z =
    // -zFar. For left 0 and right 800, m11 = 0.0025 and m41 = -1. Opposite bounds must differ, as
    // each pair is a divisor.
    m.m11 = 2.0f / (right - left);
    m.m22 = 2.0f / (top - bottom);
    m.m33 = 1.0f / (zNear - zFar);
    m.m41 = (left + right) / (left - right);
    m.m42 = (top + bottom) / (bottom - top);
    m.m43 = zNear / (zNear - zFar);
    return m;
}

TMatrix3D TMatrix3D::CreateLookAtRH(TPoint3D eye, TPoint3D target, TPoint3D up) {
    return ViewMatrix(eye, eye - target, up);
}

// `direction` points away from the eye, hence the minus sign; its length does not matter, since
// ViewMatrix normalises it.
TMatrix3D TMatrix3D::CreateLookAtDirRH(TPoint3D eye, TPoint3D direction, TPoint3D up) {
    return ViewMatrix(eye, -direction, up);
}

float TMatrix3D::Determinant() const {
    const Grid4 a = ToGrid(*this);
    // Expansion by 2x2 minors of the upper and lower row pairs.
    const double s0 = a[0][0] * a[1][1] - a[1][0] * a[0][1], s1 = a[0][0] * a[1][2] - a[1][0] * a[0][2];
    const double s2 = a[0][0] * a[1][3] - a[1][0] * a[0][3], s3 = a[0][1] * a[1][2] - a[1][1] * a[0][2];
    const double s4 = a[0][1] * a[1][3] - a[1][1] * a[0][3], s5 = a[0][2] * a[1][3] - a[1][2] * a[0][3];
    const double c5 = a[2][2] * a[3][3] - a[3][2] * a[2][3], c4 = a[2][1] * a[3][3] - a[3][1] * a[2][3];
    const double c3 = a[2][1] * a[3][2] - a[3][1] * a[2][2], c2 = a[2][0] * a[3][3] - a[3][0] * a[2][3];
    const double c1 = a[2][0] * a[3][2] - a[3][0] * a[2][2], c0 = a[2][0] * a[3][1] - a[3][0] * a[2][1];
    // Each minor of the upper two rows is paired with the one from the two remaining columns of
    // the lower rows; the signs belong to that pairing and must move with it.
    return static_cast<float>(s0 * c5 - s1 * c4 + s2 * c3 + s3 * c2 - s4 * c1 + s5 * c0);
}

TMatrix3D TMatrix3D::Inverse() const {
    // Gauss-Jordan elimination with partial pivoting, in double precision.
    Grid4 a = ToGrid(*this);
    // Taken before the elimination, which overwrites the rows.
    double bound = 1.0;
    for (const auto &row : a)
        bound *= RowLength(row);
    Grid4 inv{};
    for (int i = 0; i < 4; ++i)
        inv[i][i] = 1.0;
    // Collects the product of the pivots, with a sign change per row swap, so the determinant
    // comes out of the same pass.
    double det = 1.0;
    for (int col = 0; col < 4; ++col) {
        int pivot = col;
        for (int r = col + 1; r < 4; ++r)
            if (std::fabs(a[r][col]) > std::fabs(a[pivot][col]))
                pivot = r;
        // The largest candidate is zero, so no remaining row can supply a pivot and the matrix is
        // singular.
        if (a[pivot][col] == 0.0)
            return Identity;
        if (pivot != col) {
            std::swap(a[pivot], a[col]);
            std::swap(inv[pivot], inv[col]);
            det = -det;
        }
        // Kept in a copy because the loop turns a[col][col] itself into 1 partway through.
        const double p = a[col][col];
        det *= p;
        for (int c = 0; c < 4; ++c) {
            a[col][c] /= p;
            inv[col][c] /= p;
        }
        // Clears the column above the pivot as well as below, so no back substitution is needed.
        for (int r = 0; r < 4; ++r) {
            if (r == col || a[r][col] == 0.0)
                continue;
            const double f = a[r][col];
            for (int c = 0; c < 4; ++c) {
                a[r][c] -= f * a[col][c];
                inv[r][c] -= f * inv[col][c];
            }
        }
    }
    // A uniform scale of 0.001 has determinant 1e-9 but also bound 1e-9, a ratio of 1, so it is
    // still inverted.
    if (!(std::fabs(det) > SingularRatio * bound))
        return Identity;
    const TMatrix3D m = FromGrid(inv);
    // An inverse can exist in double and still not fit a float: a scale of 1e-39 would need 1e39.
    for (int i = 0; i < 16; ++i)
        if (!std::isfinite(m.At(i / 4, i % 4)))
            return Identity;
    return m;
}

TMatrix3D TMatrix3D::Transpose() const {
    TMatrix3D t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            t.At(r, c) = At(c, r);
    return t;
}

// Holds only while the upper 3x3 block is a pure rotation, whose transpose is its inverse; scaling
// in the matrix would distort the result.
TPoint3D TMatrix3D::EyePosition() const {
    // For a view matrix [R 0; t 1] the eye e satisfies e * R + t = 0, so e = -t * R^T.
    return {-(m41 * m11 + m42 * m12 + m43 * m13), -(m41 * m21 + m42 * m22 + m43 * m23),
            -(m41 * m31 + m42 * m32 + m43 * m33)};
}

TMatrix3D operator*(const TMatrix3D &a, const TMatrix3D &b) {
    TMatrix3D m;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            m.At(r, c) = a.At(r, 0) * b.At(0, c) + a.At(r, 1) * b.At(1, c) + a.At(r, 2) * b.At(2, c) +
                         a.At(r, 3) * b.At(3, c);
    return m;
}

// ---------------------------------------------------------------------------------------------------------------

TQuaternion3D TQuaternion3D::Create(TPoint3D axis, float angle) {
    const TPoint3D a = axis.Normalize();
    if (a == TPoint3D())
        return Identity;
    // The half angle makes a half turn about Z come out as imaginary part (0, 0, 1) and real part
    // about 0.
    return {a * std::sin(angle * 0.5f), std::cos(angle * 0.5f)};
}

TQuaternion3D TQuaternion3D::Create(const TMatrix3D &m) {
    // Through the largest of w, x, y, z (Shepperd), so no branch divides by a small number. The off-diagonal
    // differences follow ToMatrix's row-vector layout: m12 - m21 = 4zw and so on.
    // The formulas below assume unit rows (the 1 in 1 + trace is the rows' squared length), so each row is
    // brought to unit length first: a block scaled per row, scale * rotation, gives its rotation rather than
    // a turn distorted by the scale. A zero row stays zero.
    const auto unit = [](float a, float b, float c, double &x, double &y, double &z) {
        const double len = std::sqrt(double(a) * a + double(b) * b + double(c) * c);
        const double f = len > 0.0 ? 1.0 / len : 0.0;
        x = a * f, y = b * f, z = c * f;
    };
    double m11, m12, m13, m21, m22, m23, m31, m32, m33;
    unit(m.m11, m.m12, m.m13, m11, m12, m13);
    unit(m.m21, m.m22, m.m23, m21, m22, m23);
    unit(m.m31, m.m32, m.m33, m31, m32, m33);
    const double trace = m11 + m22 + m33;
    double x, y, z, w;
    // As 4w² = 1 + trace and 4x² = 1 + 2 * m11 - trace, trace >= m11 means w² >= x², and likewise
    // for y and z.
    if (trace >= m11 && trace >= m22 && trace >= m33) {
        w = std::sqrt(std::max(0.0, 1.0 + trace)) * 0.5;
        const double f = w > 0.0 ? 0.25 / w : 0.0;
        x = (m23 - m32) * f, y = (m31 - m13) * f, z = (m12 - m21) * f;
    } else if (m11 >= m22 && m11 >= m33) {
        // A half turn about X has diagonal 1, -1, -1: the trace is -1, so this branch runs and
        // gives x = sqrt(4) * 0.5 = 1. Dividing by w would fail there, as w is 0.
        x = std::sqrt(std::max(0.0, 1.0 + m11 - m22 - m33)) * 0.5;
        const double f = 0.25 / x;
        y = (m12 + m21) * f, z = (m13 + m31) * f, w = (m23 - m32) * f;
    } else if (m22 >= m33) {
        y = std::sqrt(std::max(0.0, 1.0 + m22 - m11 - m33)) * 0.5;
        const double f = 0.25 / y;
        x = (m12 + m21) * f, z = (m23 + m32) * f, w = (m31 - m13) * f;
    } else {
        z = std::sqrt(std::max(0.0, 1.0 + m33 - m11 - m22)) * 0.5;
        const double f = 0.25 / z;
        x = (m13 + m31) * f, y = (m23 + m32) * f, w = (m12 - m21) * f;
    }
    const TQuaternion3D q({static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)},
                          static_cast<float>(w));
    // Rows that are not perpendicular give a length other than 1, so the result is normalised; NaN
    // entries fail the test and give Identity.
    const float len = q.Length();
    return len > 0.0f && std::isfinite(len) ? q.Normalize() : Identity;
}

namespace {
// Summed in double for the same reason as TPoint3D::Length.
double QuaternionLength(const TQuaternion3D &q) {
    const TPoint3D &v = q.ImagPart;
    return std::sqrt(double(v.X) * v.X + double(v.Y) * v.Y + double(v.Z) * v.Z +
                     double(q.RealPart) * q.RealPart);
}
} // namespace

float TQuaternion3D::Length() const {
    return static_cast<float>(QuaternionLength(*this));
}

TQuaternion3D TQuaternion3D::Normalize() const {
    const double len = QuaternionLength(*this);
    // Returns the all-zero quaternion, not Identity, so callers can still recognise the missing
    // rotation.
    if (!(len > 0.0))
        return {TPoint3D(), 0.0f};
    return {{static_cast<float>(ImagPart.X / len), static_cast<float>(ImagPart.Y / len),
             static_cast<float>(ImagPart.Z / len)},
            static_cast<float>(RealPart / len)};
}

TMatrix3D TQuaternion3D::ToMatrix() const {
    // The formulas need a unit quaternion. The all-zero one stays zero here and yields the
    // identity matrix, since only the 1.0f terms remain.
    const TQuaternion3D q = Normalize();
    const float x = q.ImagPart.X, y = q.ImagPart.Y, z = q.ImagPart.Z, w = q.RealPart;
    TMatrix3D m;
    m.m11 = 1.0f - 2.0f * (y * y + z * z), m.m12 = 2.0f * (x * y + z * w), m.m13 = 2.0f * (x * z - y * w);
    m.m21 = 2.0f * (x * y - z * w), m.m22 = 1.0f - 2.0f * (x * x + z * z), m.m23 = 2.0f * (y * z + x * w);
    m.m31 = 2.0f * (x * z + y * w), m.m32 = 2.0f * (y * z - x * w), m.m33 = 1.0f - 2.0f * (x * x + y * y);
    return m;
}

// The product is not normalised again, so rounding drift adds up over long chains unless the
// caller calls Normalize.
TQuaternion3D operator*(const TQuaternion3D &a, const TQuaternion3D &b) {
    // The Hamilton product b a: turning by a first, then by b, as the row-vector matrices compose.
    return {b.ImagPart * a.RealPart + a.ImagPart * b.RealPart + b.ImagPart.CrossProduct(a.ImagPart),
            b.RealPart * a.RealPart - b.ImagPart.DotProduct(a.ImagPart)};
}

} // namespace fmx
