// Text forms of the math records held in a TValue.
#include "platform/fmx/math/MathValues.h"

#include "platform/sys/NumberText.h"

#include <initializer_list>

namespace fmx {

namespace {
// Turns each math record into one line of text: the ValueText overloads fix the order of the
// components, and Join formats them through sys::FloatToStr with single blanks between.
std::string Join(std::initializer_list<float> values) {
    std::string text;
    for (float v : values) {
        if (!text.empty())
            text += ' ';
        text += sys::FloatToStr(v);
    }
    return text;
}
} // namespace

std::string ValueText(const TPointF &p) {
    return Join({p.X, p.Y});
}
std::string ValueText(const TPoint3D &p) {
    return Join({p.X, p.Y, p.Z});
}
std::string ValueText(const TVector3D &v) {
    return Join({v.X, v.Y, v.Z, v.W});
}
// The translation m41, m42, m43 comes out as values 13 to 15.
std::string ValueText(const TMatrix3D &m) {
    return Join({m.m11, m.m12, m.m13, m.m14, m.m21, m.m22, m.m23, m.m24, m.m31, m.m32, m.m33, m.m34, m.m41,
                 m.m42, m.m43, m.m44});
}

// The imaginary part goes first, the real part last.
std::string ValueText(const TQuaternion3D &q) {
    return Join({q.ImagPart.X, q.ImagPart.Y, q.ImagPart.Z, q.RealPart});
}
std::string ValueText(const TAlphaColorF &c) {
    return Join({c.R, c.G, c.B, c.A});
}

} // namespace fmx
