// Property oracles for the math records and helpers. The input picks one property and the values it is
// tried on; every property follows from what the records promise (row vectors, a first then b, the eye at
// the origin looking down -Z, depth in [0, 1], the documented results for singular matrices and zero
// vectors), so a failure is a wrong answer, not a rounding difference: tolerances are scaled to the
// magnitudes involved and to the conditioning of the matrices. Inputs stay in finite ranges a scene uses.
#include "lib/utils/Velmora.Utils.Math.h"
#include "lib/utils/Velmora.Utils.Matrices.h"
#include "lib/utils/Velmora.Utils.Quaternions.h"
#include "lib/utils/Velmora.Utils.Vectors.h"
#include "platform/fmx/math/MathValues.h"
#include "platform/fmx/math/Vectors.h"
#include "platform/sys/Exceptions.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

namespace {

using namespace fmx;
using namespace velmora;

// Names the line of the failed check, so a crash report says which promise broke.
void Check(bool ok, int line = __builtin_LINE()) {
    if (!ok) {
        std::fprintf(stderr, "check failed at line %d\n", line);
        std::abort();
    }
}

constexpr double Eps = 1.2e-7; // float epsilon, rounded up
constexpr float Pi = std::numbers::pi_v<float>;

bool Near(double a, double b, double tol) {
    return std::fabs(a - b) <= tol;
}
bool Near(TPoint3D a, TPoint3D b, double tol) {
    return Near(a.X, b.X, tol) && Near(a.Y, b.Y, tol) && Near(a.Z, b.Z, tol);
}
double Len(TPoint3D p) {
    return std::sqrt(double(p.X) * p.X + double(p.Y) * p.Y + double(p.Z) * p.Z);
}
double Norm(const TMatrix3D &m) { // Frobenius
    double s = 0;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            s += double(m.At(r, c)) * m.At(r, c);
    return std::sqrt(s);
}
bool Near(const TMatrix3D &a, const TMatrix3D &b, double tol) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!Near(a.At(r, c), b.At(r, c), tol))
                return false;
    return true;
}
bool Upper3x3Near(const TMatrix3D &a, const TMatrix3D &b, double tol) {
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            if (!Near(a.At(r, c), b.At(r, c), tol))
                return false;
    return true;
}
bool AllFinite(const TMatrix3D &m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (!std::isfinite(m.At(r, c)))
                return false;
    return true;
}
// The same rotation: q or -q.
bool SameRotation(TQuaternion3D a, TQuaternion3D b, double tol) {
    const double d = double(a.ImagPart.X) * b.ImagPart.X + double(a.ImagPart.Y) * b.ImagPart.Y +
                     double(a.ImagPart.Z) * b.ImagPart.Z + double(a.RealPart) * b.RealPart;
    return std::fabs(std::fabs(d) - 1.0) <= tol;
}

struct Input {
    FuzzedDataProvider &p;
    float F(float lo, float hi) { return p.ConsumeFloatingPointInRange<float>(lo, hi); }
    TPoint3D P(float r) { return {F(-r, r), F(-r, r), F(-r, r)}; }
    // A magnitude spread over many decades, with either sign.
    float Wide(int lo, int hi) {
        const float mag = std::pow(10.0f, F(float(lo), float(hi)));
        return p.ConsumeBool() ? -mag : mag;
    }
    float Mag(int lo, int hi) { return std::pow(10.0f, F(float(lo), float(hi))); }
    TPoint3D UnitAxis() {
        for (;;) {
            const TPoint3D a = P(1.0f);
            if (Len(a) > 0.1)
                return a.Normalize();
            if (p.remaining_bytes() == 0)
                return {0, 0, 1};
        }
    }
    float Angle() { return F(-2 * Pi, 2 * Pi); }
    TQuaternion3D Rotation() { return TQuaternion3D::Create(UnitAxis(), Angle()); }
    // A regular transform a scene builds: scale (either sign, 0.01..100) x rotation x translation.
    TMatrix3D Affine() {
        TPoint3D s;
        for (float *c : {&s.X, &s.Y, &s.Z})
            *c = Wide(-2, 2);
        return TMatrix3D::CreateScaling(s) * Rotation().ToMatrix() * TMatrix3D::CreateTranslation(P(1000));
    }
    TMatrix3D Any(float r) {
        TMatrix3D m;
        for (int i = 0; i < 16; ++i)
            m.At(i / 4, i % 4) = F(-r, r);
        return m;
    }
};

// |det| over the product of the row lengths, in long double: the measure the inverse uses to call a matrix
// singular, computed independently.
long double SingularityRatio(const TMatrix3D &m) {
    long double a[4][4], bound = 1;
    for (int r = 0; r < 4; ++r) {
        long double s = 0;
        for (int c = 0; c < 4; ++c)
            a[r][c] = m.At(r, c), s += a[r][c] * a[r][c];
        bound *= std::sqrt(s);
    }
    long double det = 1;
    for (int c = 0; c < 4; ++c) {
        int piv = c;
        for (int r = c + 1; r < 4; ++r)
            if (std::fabs(a[r][c]) > std::fabs(a[piv][c]))
                piv = r;
        if (a[piv][c] == 0)
            return 0;
        if (piv != c)
            for (int k = 0; k < 4; ++k)
                std::swap(a[piv][k], a[c][k]), det = -det;
        det *= a[c][c];
        for (int r = c + 1; r < 4; ++r) {
            const long double f = a[r][c] / a[c][c];
            for (int k = c; k < 4; ++k)
                a[r][k] -= f * a[c][k];
        }
    }
    return bound > 0 ? std::fabs(det) / bound : 0;
}

// M * Inverse(M) is the identity, both ways round, to within the conditioning of M. A matrix singular
// within float precision gives the identity; one clearly regular must not be taken for singular.
void InverseProperty(Input &in) {
    TMatrix3D m;
    switch (in.p.ConsumeIntegralInRange(0, 3)) {
    case 0:
        m = in.Affine();
        break;
    case 1:
        m = in.Any(in.Mag(-3, 3));
        break;
    case 2: { // two rows made dependent
        m = in.Any(10);
        const int a = in.p.ConsumeIntegralInRange(0, 3), b = (a + 1 + in.p.ConsumeIntegralInRange(0, 2)) % 4;
        const float k = in.F(-4, 4);
        for (int c = 0; c < 4; ++c)
            m.At(b, c) = m.At(a, c) * k;
        break;
    }
    default: // projections and views are inverted for picking
        m = TMatrix3D::CreateLookAtRH(in.P(100), in.P(100), in.P(1)) *
            TMatrix3D::CreatePerspectiveFovRH(in.F(0.1f, 3.0f), in.F(0.2f, 5), in.F(0.01f, 1), in.F(2, 1000));
        break;
    }
    const TMatrix3D inv = m.Inverse();
    Check(AllFinite(inv));
    const long double ratio = SingularityRatio(m);
    if (ratio <= 1e-9L) {
        Check(inv == TMatrix3D::Identity);
        return;
    }
    if (ratio < 1e-5L)
        return; // the edge of the singular test: either answer is acceptable
    Check(!(inv == TMatrix3D::Identity) || Near(m, TMatrix3D::Identity, 1e-6));
    const double tol = 64 * Eps * Norm(m) * Norm(inv);
    Check(Near(m * inv, TMatrix3D::Identity, tol));
    Check(Near(inv * m, TMatrix3D::Identity, tol));
}

// The plane's 3x3 matrices: the same inverse promise, and products act as one factor after the other.
void PlaneMatrixProperty(Input &in) {
    TMatrix m;
    float *e[9] = {&m.m11, &m.m12, &m.m13, &m.m21, &m.m22, &m.m23, &m.m31, &m.m32, &m.m33};
    const float r = in.Mag(-3, 3);
    for (float *x : e)
        *x = in.F(-r, r);
    if (in.p.ConsumeBool()) // a plane transform: rotation, scale, translation
        m = TMatrix::CreateScaling(in.Wide(-2, 2), in.Wide(-2, 2)) * TMatrix::CreateRotation(in.Angle()) *
            TMatrix::CreateTranslation(in.F(-1000, 1000), in.F(-1000, 1000));
    TMatrix3D as4 = TMatrixUtils::MatrixToMatrix3D(m);
    const long double ratio = SingularityRatio(as4);
    const TMatrix inv = m.Inverse();
    const TMatrix3D inv4 = TMatrixUtils::MatrixToMatrix3D(inv);
    Check(AllFinite(inv4));
    if (ratio <= 1e-9L) {
        Check(inv == TMatrix::Identity);
    } else if (ratio >= 1e-5L) {
        const double tol = 64 * Eps * Norm(as4) * Norm(inv4);
        Check(Near(TMatrixUtils::MatrixToMatrix3D(m * inv), TMatrix3D::Identity, tol));
    }
    // (v * A) * B == v * (A * B)
    const TMatrix b = TMatrix::CreateRotation(in.Angle()) * TMatrix::CreateTranslation(in.F(-10, 10), 1);
    const TVector v(in.F(-100, 100), in.F(-100, 100), in.F(-2, 2));
    const TVector one = (v * m) * b, both = v * (m * b);
    const double tol = 64 * Eps * (std::fabs(v.X) + std::fabs(v.Y) + std::fabs(v.W)) * Norm(as4) *
                       Norm(TMatrixUtils::MatrixToMatrix3D(b));
    Check(Near(one.X, both.X, tol) && Near(one.Y, both.Y, tol) && Near(one.W, both.W, tol));
}

// A * B applies A first: transforming by the product equals transforming by A, then by B, for points
// (W dropped) and for homogeneous vectors.
void ProductProperty(Input &in) {
    const TMatrix3D a = in.p.ConsumeBool() ? in.Affine() : in.Any(10);
    const TMatrix3D b = in.p.ConsumeBool() ? in.Affine() : in.Any(10);
    const TPoint3D p = in.P(100);
    const double tol = 64 * Eps * (Len(p) + 1) * Norm(a) * Norm(b);
    const TVector3D v(p, in.F(-2, 2));
    const TVector3D one = (v * a) * b, both = v * (a * b);
    Check(Near(one.XYZ(), both.XYZ(), tol) && Near(one.W, both.W, tol));
    if (a.m14 == 0 && a.m24 == 0 && a.m34 == 0 && a.m44 == 1) // p * A keeps W = 1 only for affine A
        Check(Near((p * a) * b, p * (a * b), tol));
    // Transpose reverses products.
    Check(Near((a * b).Transpose(), b.Transpose() * a.Transpose(), tol));
}

// Axis-angle matrices, the axis rotations, Euler compositions and quaternions describe the same turns,
// keep lengths and have determinant 1.
void RotationProperty(Input &in) {
    const TPoint3D axis = in.UnitAxis();
    const float angle = in.Angle();
    const TMatrix3D r = TMatrix3D::CreateRotation(axis * in.Mag(-3, 3), angle); // any axis length
    const TQuaternion3D q = TQuaternion3D::Create(axis, angle);
    const double tol = 16 * Eps;
    Check(Near(r, q.ToMatrix(), tol));
    TMat3 m3;
    m3._Set(axis, angle);
    Check(Near(m3.ToMatrix3D(), r, tol));
    Check(Near(r.Determinant(), 1.0, tol));
    const TPoint3D p = in.P(1000);
    Check(Near(Len(p * r), Len(p), tol * (Len(p) + 1)));
    // Turning about the axis leaves the axis where it is.
    Check(Near(axis * r, axis, tol));
    Check(Near(TMatrix3D::CreateRotationX(angle), TMatrix3D::CreateRotation({1, 0, 0}, angle), tol));
    Check(Near(TMatrix3D::CreateRotationY(angle), TMatrix3D::CreateRotation({0, 1, 0}, angle), tol));
    Check(Near(TMatrix3D::CreateRotationZ(angle), TMatrix3D::CreateRotation({0, 0, 1}, angle), tol));
    // Roll (Z), then pitch (X), then yaw (Y).
    const float yaw = in.Angle(), pitch = in.Angle(), roll = in.Angle();
    const TQuaternion3D ypr = TQuaternion3D::Create({0, 0, 1}, roll) *
                              TQuaternion3D::Create({1, 0, 0}, pitch) * TQuaternion3D::Create({0, 1, 0}, yaw);
    Check(Near(TMatrix3D::CreateRotationYawPitchRoll(yaw, pitch, roll), ypr.ToMatrix(), 4 * tol));
    // Quaternion products follow the matrices: a first, then b.
    const TQuaternion3D a = in.Rotation(), b = in.Rotation();
    Check(Near((a * b).ToMatrix(), a.ToMatrix() * b.ToMatrix(), 4 * tol));
    // A zero axis is no turn.
    Check(TMatrix3D::CreateRotation({}, angle) == TMatrix3D::Identity);
    Check(TQuaternion3D::Create(TPoint3D(), angle) == TQuaternion3D::Identity);
}

// Quaternion -> matrix -> quaternion gives the same rotation (q or -q), through both converters and
// through a transform with positive scale and translation.
void QuaternionRoundTrip(Input &in) {
    TQuaternion3D q({in.F(-1, 1), in.F(-1, 1), in.F(-1, 1)}, in.F(-1, 1));
    const double len = std::sqrt(Len(q.ImagPart) * Len(q.ImagPart) + double(q.RealPart) * q.RealPart);
    if (len < 1e-3) {
        Check(q.ToMatrix() == TMatrix3D::Identity || len > 0);
        return;
    }
    q = TQuaternion3D({float(q.ImagPart.X / len), float(q.ImagPart.Y / len), float(q.ImagPart.Z / len)},
                      float(q.RealPart / len));
    const TMatrix3D m = q.ToMatrix();
    const double tol = 64 * Eps;
    Check(SameRotation(TQuaternion3D::Create(m), q, tol));
    Check(SameRotation(TQuaternion::Create(m).ToQuaternion3D(), q, tol));
    Check(Near(TQuaternion::Create(m).ToQuaternion3D().ToMatrix(), m, tol));
    const float s = std::pow(10.0f, in.F(-2, 2));
    const TMatrix3D t = TMatrix3D::CreateScaling({s, s, s}) * m * TMatrix3D::CreateTranslation(in.P(1000));
    Check(SameRotation(TQuaternion3D::Create(t), q, tol));
    const TPoint3D ns = {std::pow(10.0f, in.F(-2, 2)), std::pow(10.0f, in.F(-2, 2)),
                         std::pow(10.0f, in.F(-2, 2))};
    const TMatrix3D u = TMatrix3D::CreateScaling(ns) * m * TMatrix3D::CreateTranslation(in.P(1000));
    Check(SameRotation(TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(u), q, tol));
    Check(Near(TTransformationMatrixUtils::GetScalingFromTransformationMatrix(u), ns, tol * 100));
    // Normalize gives unit length; the platform's quaternion keeps a zero one zero.
    Check(Near(TQuaternion3D({in.Wide(-20, 20), 0, 0}, in.Wide(-20, 20)).Normalize().Length(), 1.0, tol));
    const TQuaternion3D zero({}, 0.0f);
    Check(zero.Normalize() == zero);
    Check(zero.ToMatrix() == TMatrix3D::Identity);
}

// SLerp: t = 0 gives q1 (or -q1 when it goes the short way round), t = 1 gives q2, and every step between
// is a unit quaternion whose angle from the start grows in proportion to t.
void SLerpProperty(Input &in) {
    const TQuaternion a = TQuaternion::FromQuaternion3D(in.Rotation());
    TQuaternion b = TQuaternion::FromQuaternion3D(in.Rotation());
    if (in.p.ConsumeBool()) // nearly the same rotation takes the linear branch
        b = TQuaternion(a.X + in.F(-1e-4f, 1e-4f), a.Y, a.Z, a.W).NormalizeTo();
    const double tol = 64 * Eps;
    const auto dot = [](TQuaternion x, TQuaternion y) {
        return double(x.X) * y.X + double(x.Y) * y.Y + double(x.Z) * y.Z + double(x.W) * y.W;
    };
    Check(Near(std::fabs(dot(SLerp(0, a, b), a)), 1.0, tol));
    Check(Near(dot(SLerp(1, a, b), b), 1.0, tol));
    const float t = in.F(0, 1);
    const TQuaternion m = SLerp(t, a, b);
    Check(Near(m.Length(), 1.0, tol));
    const double total = std::acos(std::min(1.0, std::fabs(dot(a, b))));
    const double part = std::acos(std::min(1.0, std::fabs(dot(a, m))));
    Check(Near(part, t * total, 2e-3));
}

// Normalize: unit length for any non-zero finite vector, zero for zero.
void NormalizeProperty(Input &in) {
    const float scale = in.Wide(-30, 30);
    const TPoint3D p = in.P(1) * scale;
    const TPoint3D n = p.Normalize();
    if (p == TPoint3D()) {
        Check(n == TPoint3D());
        Check(Normalize(p) == TPoint3D());
        return;
    }
    Check(Near(Len(n), 1.0, 8 * Eps));
    // Same direction as p.
    Check(Near(n, TPoint3D(float(p.X / Len(p)), float(p.Y / Len(p)), float(p.Z / Len(p))), 8 * Eps));
    Check(Near(Len(Normalize(p)), 1.0, 8 * Eps));
    Check(Near(Len(Direction(TPoint3D(), p)), 1.0, 8 * Eps));
    // Lengths of such vectors are ordinary floats, whatever their squares are.
    Check(Near(p.Length(), Len(p), 2 * Eps * Len(p)) && Near(Length(p), Len(p), 2 * Eps * Len(p)));
    const TQuaternion q(p.X, p.Y, p.Z, p.X);
    if (Len(p) > 1e-29) // EPSILON2 and below count as zero
        Check(Near(q.NormalizeTo().Length(), 1.0, 8 * Eps));
}

// Look-at: the eye goes to the origin, the target onto -Z at its distance, `up` towards +Y; the view is
// rigid and gives back its eye. Perspective: the near plane to depth 0, the far plane to 1, W the distance
// in front, and the edge of the field of view onto +-1.
void CameraProperty(Input &in) {
    const TPoint3D eye = in.P(1000), target = in.P(1000), up = in.P(1);
    const TPoint3D dir = target - eye;
    const double d = Len(dir);
    const double side = Len(up.CrossProduct(dir)) / (Len(up) * d);
    if (d > 1e-2 * (Len(eye) + Len(target) + 1) && Len(up) > 1e-2 && side > 1e-2) {
        const double tol = 64 * Eps * (Len(eye) + Len(target) + 1);
        const TMatrix3D v = TMatrix3D::CreateLookAtRH(eye, target, up);
        Check(Near(eye * v, TPoint3D(), tol));
        Check(Near(target * v, TPoint3D(0, 0, float(-d)), tol));
        const TPoint3D upView = (eye + up) * v;
        Check(upView.Y > 0);
        Check(Near(v.Determinant(), 1.0, 64 * Eps));
        Check(Near(v.EyePosition(), eye, tol));
        Check(Near(TMatrix3D::CreateLookAtDirRH(eye, dir * in.F(0.5f, 2), up), v, tol));
        TPoint3D pos, look, camUp, right;
        CameraVectorsFromViewMatrix(v, pos, look, camUp, right);
        Check(Near(pos, eye, tol));
        Check(Near(look, dir / float(d), 64 * Eps));
        Check(Near(Len(camUp), 1.0, 64 * Eps) && Near(Len(right), 1.0, 64 * Eps));
        Check(Near(Dot(camUp, look), 0, 64 * Eps) && Near(Dot(right, look), 0, 64 * Eps));
        // The camera's own up: the world direction the view maps onto +Y, whatever the pitch or roll.
        Check(Near(camUp, TPoint3D(v.m12, v.m22, v.m32), 64 * Eps));
    }
    const float fov = in.F(0.1f, 3.0f), aspect = in.F(0.2f, 5), zNear = in.F(0.01f, 10);
    const float zFar = zNear * in.F(1.5f, 1e4f);
    const bool horizontal = in.p.ConsumeBool();
    const double t = std::tan(double(fov) / 2);
    const double ex = horizontal ? t : t * aspect, ey = horizontal ? t / aspect : t;
    for (int lh = 0; lh < 2; ++lh) {
        const TMatrix3D pm = lh ? TMatrix3D::CreatePerspectiveFovLH(fov, aspect, zNear, zFar, horizontal)
                                : TMatrix3D::CreatePerspectiveFovRH(fov, aspect, zNear, zFar, horizontal);
        const float forward = lh ? 1.0f : -1.0f;
        const double dist = in.F(zNear, zFar);
        const TVector3D n = TVector3D(float(ex * zNear), float(-ey * zNear), forward * zNear) * pm;
        const TVector3D f = TVector3D(float(-ex * zFar), float(ey * zFar), forward * zFar) * pm;
        const TVector3D mid = TVector3D(0, 0, float(forward * dist)) * pm;
        Check(Near(n.Z / n.W, 0.0, 1e-4) && Near(f.Z / f.W, 1.0, 1e-4));
        Check(Near(n.W, zNear, 1e-5 * zNear) && Near(mid.W, dist, 1e-5 * dist));
        Check(mid.Z / mid.W >= -1e-4 && mid.Z / mid.W <= 1 + 1e-4);
        Check(Near(n.X / n.W, 1, 1e-4) && Near(n.Y / n.W, -1, 1e-4));
        Check(Near(f.X / f.W, -1, 1e-4) && Near(f.Y / f.W, 1, 1e-4));
    }
    // Orthographic: the box's corners go to the corners of clip space, its near face to depth 0, its far
    // face to 1, and W stays 1.
    const float left = in.F(-1000, 1000), bottom = in.F(-1000, 1000);
    const float right = left + in.Mag(-2, 3), top = bottom + in.Mag(-2, 3);
    const float oNear = in.F(-100, 100), oFar = oNear + in.Mag(-1, 3);
    const TMatrix3D o = TMatrix3D::CreateOrthoOffCenterRH(left, top, right, bottom, oNear, oFar);
    const TVector3D lo = TVector3D(left, bottom, -oNear) * o, hi = TVector3D(right, top, -oFar) * o;
    const double otol = 64 * Eps *
                        (1 + (std::fabs(left) + std::fabs(right)) / (right - left) +
                         (std::fabs(top) + std::fabs(bottom)) / (top - bottom) +
                         (std::fabs(oNear) + std::fabs(oFar)) / (oFar - oNear));
    Check(Near(lo.X, -1, otol) && Near(lo.Y, -1, otol) && Near(lo.Z, 0, otol) && lo.W == 1);
    Check(Near(hi.X, 1, otol) && Near(hi.Y, 1, otol) && Near(hi.Z, 1, otol) && hi.W == 1);
}

// Three by three matrices: the inverse undoes the matrix, two equal rows give the zero matrix, products
// act as one factor after the other.
void Mat3Property(Input &in) {
    const float r = in.Mag(-3, 3);
    TMat3 m(in.P(r), in.P(r), in.P(r));
    TMat3 b(in.P(1), in.P(1), in.P(1));
    const TPoint3D p = in.P(100);
    const double nm = Len(m.ex) + Len(m.ey) + Len(m.ez), nb = Len(b.ex) + Len(b.ey) + Len(b.ez);
    Check(Near((m * b) * p, m * (b * p), 64 * Eps * nm * nb * (Len(p) + 1)));
    if (in.p.ConsumeBool()) {
        m.ey = m.ex;
        Check(m.Inverse() == TMat3());
        return;
    }
    const long double ratio = SingularityRatio(m.ToMatrix3D());
    if (ratio < 1e-5L)
        return;
    const TMat3 inv = m.Inverse();
    const double ni = Len(inv.ex) + Len(inv.ey) + Len(inv.ez);
    const double tol = 64 * Eps * nm * ni;
    const TMat3 left = m * inv, right = inv * m;
    for (const TMat3 *x : {&left, &right})
        Check(Near(x->ex, {1, 0, 0}, tol) && Near(x->ey, {0, 1, 0}, tol) && Near(x->ez, {0, 0, 1}, tol));
}

// Euler angles in every order: angles -> matrix -> angles -> matrix is the same rotation, the angles lie in
// [-180, 180], and the quaternion paths agree with the matrix path.
void EulerProperty(Input &in) {
    constexpr TRotationOrder orders[] = {TRotationOrder::EULER_XYZ, TRotationOrder::EULER_YXZ,
                                         TRotationOrder::EULER_ZXY, TRotationOrder::EULER_ZYX,
                                         TRotationOrder::EULER_YZX, TRotationOrder::EULER_XZY};
    const TRotationOrder order = orders[in.p.ConsumeIntegralInRange(0, 5)];
    TPoint3D angles = in.P(720);
    if (in.p.ConsumeBool()) // near gimbal lock
        angles.Y = in.p.ConsumeBool() ? 90.0f : -90.0f, angles.X = in.p.ConsumeBool() ? 90.0f : angles.X;
    const TMatrix3D m =
        TMatrixUtils::MatrixToMatrix3D(TRotationMatrixUtils::EulerianAnglesToRotationMatrix(angles, order));
    Check(Near(m.Determinant(), 1.0, 1e-5));
    const TPoint3D back = TRotationMatrixUtils::RotationMatrixToEulerianAngles(
        TRotationMatrixUtils::EulerianAnglesToRotationMatrix(angles, order), order);
    for (float a : {back.X, back.Y, back.Z})
        Check(std::isfinite(a) && a >= -180 && a <= 180);
    const TMatrix3D again =
        TMatrixUtils::MatrixToMatrix3D(TRotationMatrixUtils::EulerianAnglesToRotationMatrix(back, order));
    Check(Upper3x3Near(again, m, 2e-3));
    Check(Upper3x3Near(TEulerUtils::EulerianAnglesToQuaternion3D(angles, order).ToMatrix(), m, 1e-5));
    const TQuaternion3D q = in.Rotation();
    const TPoint3D qa = TEulerUtils::Quaternion3DToEulerianAngles(q, order);
    // Within a few float steps of gimbal lock (the sine of the middle turn, entry (P, R) of the matrix, just
    // below 1 in size, which only an exact 1 counts as) the other entries are rounding noise and the
    // decomposition can be a degree or two off; the promise holds away from there.
    static constexpr int ends[6][2] = {{0, 2}, {1, 2}, {2, 1}, {2, 0}, {1, 0}, {0, 1}}; // (P, R) per order
    const TMatrix3D qm = q.ToMatrix();
    if (1 - std::fabs(qm.At(ends[static_cast<int>(order)][0], ends[static_cast<int>(order)][1])) > 1e-6f)
        Check(Upper3x3Near(
            TMatrixUtils::MatrixToMatrix3D(TRotationMatrixUtils::EulerianAnglesToRotationMatrix(qa, order)),
            q.ToMatrix(), 2e-3));
    const TVector3D v = TEulerUtils::EulerianAnglesToVector3D(angles, order);
    Check(Upper3x3Near(TQuaternion3D(v.XYZ(), v.W).ToMatrix(), m, 1e-5));
    bool refused = false;
    try {
        (void)TRotationMatrixUtils::EulerianAnglesToRotationMatrix(angles, TRotationOrder::SPHERIC_XYZ);
    } catch (const sys::Exception &) {
        refused = true;
    }
    Check(refused);
}

// Scalar helpers: wrapped angles land in their range and differ from the input by whole turns; AlignUp
// gives the smallest power not below the value.
void ScalarProperty(Input &in) {
    const float angle = in.F(-1e5f, 1e5f);
    const float deg = NormalizeDegAngle(angle);
    Check(deg >= -180 && deg <= 180);
    const double turns = (double(angle) - deg) / 360;
    // Off a whole number of turns by no more than a few roundings of the input's size.
    Check(Near(turns, std::round(turns), 8 * Eps * (std::fabs(angle) + 360) / 360));
    const float low = in.F(-1000, 1000), range = in.F(1, 1000);
    const float high = low + range;
    const float w = NormalizeAngle(angle, low, high);
    Check(w >= low && w < high);
    const double wturns = (double(angle) - w) / (double(high) - low);
    Check(Near(wturns, std::round(wturns),
               8 * Eps * (std::fabs(angle) + std::fabs(low) + std::fabs(high)) / range));
    const int32_t value = in.p.ConsumeIntegralInRange<int32_t>(1, 1 << 30);
    const int32_t base = in.p.ConsumeIntegralInRange<int32_t>(2, 1000);
    int64_t power = 1;
    while (power < value)
        power *= base;
    // A power past 32 bits is refused rather than cut.
    bool refused = false;
    int32_t up = 0;
    try {
        up = AlignUp(value, base);
    } catch (const sys::EIntOverflow &) {
        refused = true;
    }
    Check(refused == (power > INT32_MAX));
    Check(refused || up == power);
}

// Text forms read back to the very same floats, blank-separated, a matrix row by row.
void TextProperty(Input &in) {
    std::vector<float> values;
    while (values.size() < 16) {
        float f = in.p.ConsumeFloatingPoint<float>();
        if (!std::isfinite(f))
            f = 0;
        values.push_back(f);
    }
    TMatrix3D m;
    for (int i = 0; i < 16; ++i)
        m.At(i / 4, i % 4) = values[i];
    const auto read = [](const std::string &text) {
        std::vector<float> out;
        const char *s = text.c_str();
        while (*s) {
            char *end = nullptr;
            out.push_back(static_cast<float>(std::strtod(s, &end)));
            Check(end != s);
            s = end;
            Check(*s == 0 || *s == ' ');
            if (*s == ' ')
                ++s;
        }
        return out;
    };
    const std::vector<float> mm = read(ValueText(m));
    Check(mm.size() == 16);
    for (int i = 0; i < 16; ++i)
        Check(mm[i] == values[i]);
    const std::vector<float> pp = read(ValueText(TPoint3D(values[0], values[1], values[2])));
    Check(pp.size() == 3 && pp[0] == values[0] && pp[1] == values[1] && pp[2] == values[2]);
    const std::vector<float> vv = read(ValueText(TVector3D(values[0], values[1], values[2], values[3])));
    Check(vv.size() == 4 && vv[3] == values[3]);
    const std::vector<float> p2 = read(ValueText(TPointF(values[4], values[5])));
    Check(p2.size() == 2 && p2[0] == values[4] && p2[1] == values[5]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider provider(data, size);
    Input in{provider};
    switch (provider.ConsumeIntegralInRange(0, 11)) {
    case 0:
        InverseProperty(in);
        break;
    case 1:
        PlaneMatrixProperty(in);
        break;
    case 2:
        ProductProperty(in);
        break;
    case 3:
        RotationProperty(in);
        break;
    case 4:
        QuaternionRoundTrip(in);
        break;
    case 5:
        SLerpProperty(in);
        break;
    case 6:
        NormalizeProperty(in);
        break;
    case 7:
        CameraProperty(in);
        break;
    case 8:
        Mat3Property(in);
        break;
    case 9:
        EulerProperty(in);
        break;
    case 10:
        ScalarProperty(in);
        break;
    default:
        TextProperty(in);
        break;
    }
    return 0;
}
