// The framework's quaternion record.
#include "lib/utils/Velmora.Utils.Quaternions.h"

#include <cmath>

namespace velmora {

TQuaternion TQuaternion::Create(const fmx::TMatrix3D &m) {
    // The off-diagonal differences are taken as the row-vector rotation matrix lays them out (m12 holds
    // +sin for a turn about Z), so the quaternion turns the same way as the matrix it came from.
    TQuaternion q;
    const float trace = m.m11 + m.m22 + m.m33;
    if (trace > EPSILON) {
        const float s = 0.5f / std::sqrt(trace + 1.0f);
        q.X = (m.m23 - m.m32) * s;
        q.Y = (m.m31 - m.m13) * s;
        q.Z = (m.m12 - m.m21) * s;
        q.W = 0.25f / s;
    } else if (m.m11 > m.m22 && m.m11 > m.m33) {
        const float s = 2.0f * std::sqrt(1.0f + m.m11 - m.m22 - m.m33);
        q.X = 0.25f * s;
        q.Y = (m.m12 + m.m21) / s;
        q.Z = (m.m13 + m.m31) / s;
        q.W = (m.m23 - m.m32) / s;
    } else if (m.m22 > m.m33) {
        const float s = 2.0f * std::sqrt(1.0f + m.m22 - m.m11 - m.m33);
        q.X = (m.m12 + m.m21) / s;
        q.Y = 0.25f * s;
        q.Z = (m.m23 + m.m32) / s;
        q.W = (m.m31 - m.m13) / s;
    } else {
        const float s = 2.0f * std::sqrt(1.0f + m.m33 - m.m11 - m.m22);
        q.X = (m.m13 + m.m31) / s;
        q.Y = (m.m23 + m.m32) / s;
        q.Z = 0.25f * s;
        q.W = (m.m12 - m.m21) / s;
    }
    return q.NormalizeTo();
}

namespace {
// Summed in double: in single precision the squares overflow for components above about 1.8e19 and lose
// their digits below about 1e-19, well above the length EPSILON2 that counts as zero.
double LengthOf(const TQuaternion &q) {
    return std::sqrt(double(q.X) * q.X + double(q.Y) * q.Y + double(q.Z) * q.Z + double(q.W) * q.W);
}
} // namespace

float TQuaternion::Length() const {
    return static_cast<float>(LengthOf(*this));
}

TQuaternion TQuaternion::NormalizeTo() const {
    const double len = LengthOf(*this);
    if (!(len > EPSILON2))
        return Identity();
    return {static_cast<float>(X / len), static_cast<float>(Y / len), static_cast<float>(Z / len),
            static_cast<float>(W / len)};
}

TQuaternion SLerp(float t, const TQuaternion &q1, const TQuaternion &q2) {
    float cosine = q1.X * q2.X + q1.Y * q2.Y + q1.Z * q2.Z + q1.W * q2.W;
    float sign = 1.0f;
    if (cosine < 0.0f) {
        sign = -1.0f;
        cosine = -cosine;
    }
    if (cosine >= 1.0f)
        cosine = 1.0f;
    const float angle = std::acos(cosine);
    const float sine = std::sin(angle);
    float w1, w2;
    if (sine > 0.001f) {
        w1 = sign * std::sin((1.0f - t) * angle) / sine;
        w2 = std::sin(t * angle) / sine;
    } else {
        w1 = sign * (1.0f - t);
        w2 = t;
    }
    return {w1 * q1.X + w2 * q2.X, w1 * q1.Y + w2 * q2.Y, w1 * q1.Z + w2 * q2.Z, w1 * q1.W + w2 * q2.W};
}

} // namespace velmora
