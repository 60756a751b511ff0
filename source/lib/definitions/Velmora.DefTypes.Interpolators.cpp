/*
 * Gives each kind of track its own value format and its own way of blending two keys. Every
 * constructor registers a writer and a reader with the base class, which calls them for each key
 * while it saves or loads a track. Sampling runs the other way: ComputeInterpolatedKey passes a
 * blend function to the base Interpolate, which picks the enclosing pair of keys, works out a
 * weight from 0 to 1 and calls the blend. Positions blend linearly, the rotation kinds by SLerp,
 * and matrices are taken apart, blended by part and rebuilt. Vertex tracks are stored and loaded,
 * but sampling them throws.
 */
#include "lib/definitions/Velmora.DefTypes.Interpolators.h"

#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "lib/utils/Velmora.Utils.Math.h"
#include "lib/utils/Velmora.Utils.Quaternions.h"

namespace velmora {

namespace {

// A string's content, a number's text, "null" for null; an object, an array or no value at all read as an
// empty text, which every value reader takes as its zero value (the identity for matrices).
std::string ValueText(const sys::TJSONValue *value) {
    return value ? value->Value() : std::string();
}

std::unique_ptr<sys::TJSONValue> Text(std::string text) {
    return std::make_unique<sys::TJSONString>(std::move(text));
}

// Binds the kind's own writer and reader into the track, before any key is read.
template <class Kind, class Track> void BindValueFuncs(Kind *kind, Track &serialize, auto &unserialize) {
    // Both lambdas hold a bare pointer to the track that stores them, so they are valid exactly as
    // long as that object. The keys sit in unique_ptr, so a track cannot be copied into one whose
    // functions still point at the first.
    serialize = [kind](const auto &value) { return kind->SerializeValue(value); };
    unserialize = [kind](const sys::TJSONValue *value) { return kind->UnserializeValue(value); };
}

// Works on a converted copy, so the length stored in the key is still what gets written back to
// JSON.
TQuaternion UnitRotation(const fmx::TQuaternion3D &q) {
    return TQuaternion::FromQuaternion3D(q).NormalizeTo();
}

// The scale of a transformation: the lengths of its rows, the first one negative when the transformation
// mirrors (a negative determinant), since no rotation can carry a reflection.
fmx::TPoint3D SignedScalingOf(const fmx::TMatrix3D &m) {
    fmx::TPoint3D scale = TTransformationMatrixUtils::GetScalingFromTransformationMatrix(m);
    // Cofactor expansion along the first row, in double so that products of small scales lose less
    // precision before the sign is tested.
    const double a = m.m11, b = m.m12, c = m.m13, d = m.m21, e = m.m22, f = m.m23, g = m.m31, h = m.m32, i = m.m33;
    const double det = a * (e * i - f * h) - b * (d * i - f * g) + c * (d * h - e * g);
    // Which axis was mirrored cannot be told from the matrix, so X always takes the sign. A mirror
    // on Y, rows (1,0,0), (0,-1,0), (0,0,1), has determinant -1 and gives scale (-1,1,1);
    // RotationOf then finds a half turn about Z, and the two multiply back to the same matrix.
    if (det < 0.0)
        scale.X = -scale.X;
    return scale;
}

// The rotation block of a transformation with each row's (signed) scale divided out, so that a scaled or
// mirrored key yields its own rotation rather than a distorted one.
TQuaternion RotationOf(const fmx::TMatrix3D &m, const fmx::TPoint3D &scale) {
    fmx::TMatrix3D r = m;
    const float s[3] = {scale.X, scale.Y, scale.Z};
    // A row (0,-4,0) with scale 4 becomes (0,-1,0). A row of zero scale is left as it is, since
    // dividing it would put NaN into the quaternion. Translation stays in the copy untouched.
    for (int row = 0; row < 3; ++row)
        if (s[row] != 0.0f)
            for (int col = 0; col < 3; ++col)
                r.At(row, col) /= s[row];
    return TQuaternion::Create(r);
}

} // namespace

// --- positions ---------------------------------------------------------------------------------------------

TPoint3DInterpolatorDef::TPoint3DInterpolatorDef(TCustomDef *stage) : TInterpolatorDef(stage) {
    // Has to happen during construction: the base class calls both functions without a check, and
    // an empty std::function throws when called.
    BindValueFuncs(this, FSerialize, FUnserialize);
}

// Each value is stored as a single JSON string, not as an array of numbers. UnserializeValue
// parses that same text, so the two must change together.
std::unique_ptr<sys::TJSONValue> TPoint3DInterpolatorDef::SerializeValue(const fmx::TPoint3D &value) const {
    return Text(Point3DToString(value));
}

fmx::TPoint3D TPoint3DInterpolatorDef::UnserializeValue(const sys::TJSONValue *value) const {
    return StringToPoint3D(ValueText(value));
}

bool TPoint3DInterpolatorDef::ComputeInterpolatedKey(float delta, float &key,
                                                     fmx::TInterpolationType &interpolation,
                                                     fmx::TPoint3D &value) {
    // With keys at 2 and 4 holding (0,0,0) and (10,0,0), a delta of 2.5 gives w = 0.25 and the
    // value (2.5,0,0).
    return Interpolate(
        delta, key, interpolation, value,
        [](const fmx::TPoint3D &a, const fmx::TPoint3D &b, float w) { return a + (b - a) * w; });
}

// --- vectors -----------------------------------------------------------------------------------------------

TVector3DInterpolatorDef::TVector3DInterpolatorDef(TCustomDef *stage) : TInterpolatorDef(stage) {
    BindValueFuncs(this, FSerialize, FUnserialize);
}

std::unique_ptr<sys::TJSONValue> TVector3DInterpolatorDef::SerializeValue(const fmx::TVector3D &value) const {
    return Text(Vector3DToString(value));
}

fmx::TVector3D TVector3DInterpolatorDef::UnserializeValue(const sys::TJSONValue *value) const {
    return StringToVector3D(ValueText(value));
}

bool TVector3DInterpolatorDef::ComputeInterpolatedKey(float delta, float &key,
                                                      fmx::TInterpolationType &interpolation,
                                                      fmx::TVector3D &value) {
    return Interpolate(delta, key, interpolation, value,
                       [](const fmx::TVector3D &a, const fmx::TVector3D &b, float w) {
                           // The ends skip the UnitRotation step used by the quaternion kind, so
                           // the length of the stored vectors carries into the blend.
                           return SLerp(w, TQuaternion::Create(a), TQuaternion::Create(b)).ToVector3D();
                       });
}

// --- rotations ---------------------------------------------------------------------------------------------

TQuaternion3DInterpolatorDef::TQuaternion3DInterpolatorDef(TCustomDef *stage) : TInterpolatorDef(stage) {
    BindValueFuncs(this, FSerialize, FUnserialize);
}

std::unique_ptr<sys::TJSONValue>
TQuaternion3DInterpolatorDef::SerializeValue(const fmx::TQuaternion3D &value) const {
    return Text(Quaternion3DToString(value));
}

fmx::TQuaternion3D TQuaternion3DInterpolatorDef::UnserializeValue(const sys::TJSONValue *value) const {
    return StringToQuaternion3D(ValueText(value));
}

bool TQuaternion3DInterpolatorDef::ComputeInterpolatedKey(float delta, float &key,
                                                          fmx::TInterpolationType &interpolation,
                                                          fmx::TQuaternion3D &value) {
    return Interpolate(delta, key, interpolation, value,
                       [](const fmx::TQuaternion3D &a, const fmx::TQuaternion3D &b, float w) {
                           // Normalising both ends keeps their lengths from weighting the blend: a
                           // key stored as (0,0,0,2) enters as (0,0,0,1). A sample at a key's time
                           // is therefore its unit form, not necessarily its stored numbers.
                           return SLerp(w, UnitRotation(a), UnitRotation(b)).ToQuaternion3D();
                       });
}

// --- transformations ---------------------------------------------------------------------------------------

TTransformationInterpolatorDef::TTransformationInterpolatorDef(TCustomDef *stage) : TInterpolatorDef(stage) {
    BindValueFuncs(this, FSerialize, FUnserialize);
}

std::unique_ptr<sys::TJSONValue>
TTransformationInterpolatorDef::SerializeValue(const fmx::TMatrix3D &value) const {
    return Text(Matrix3DToString(value));
}

fmx::TMatrix3D TTransformationInterpolatorDef::UnserializeValue(const sys::TJSONValue *value) const {
    return StringToMatrix3D(ValueText(value));
}

bool TTransformationInterpolatorDef::ComputeInterpolatedKey(float delta, float &key,
                                                            fmx::TInterpolationType &interpolation,
                                                            fmx::TMatrix3D &value) {
    return Interpolate(
        delta, key, interpolation, value, [](const fmx::TMatrix3D &a, const fmx::TMatrix3D &b, float w) {
            using U = TTransformationMatrixUtils;
            // Blending the matrices element by element would distort them: halfway between no turn
            // and a half turn about Z, the X and Y rows would average 1 and -1 to 0 and flatten
            // the shape. Hence the split into parts.
            const fmx::TPoint3D ta = U::GetTranslationFromTransformationMatrix(a);
            const fmx::TPoint3D tb = U::GetTranslationFromTransformationMatrix(b);
            const fmx::TPoint3D sa = SignedScalingOf(a);
            const fmx::TPoint3D sb = SignedScalingOf(b);
            // The rotation must be extracted with the very scale that is blended below. A negative
            // X divided out here is multiplied back in there, so at w = 0 the mirror of the first
            // key is kept.
            const TQuaternion q = SLerp(w, RotationOf(a, sa), RotationOf(b, sb));
            // Points are row vectors, so the leftmost factor acts first: scaling along the
            // object's own axes, then turning, then moving, which leaves the translation unscaled
            // and unrotated. Between a mirrored and a plain key, X scale runs from -1 to 1 and
            // passes 0 at w = 0.5, where the shape is flat.
            return fmx::TMatrix3D::CreateScaling(sa + (sb - sa) * w) * q.ToQuaternion3D().ToMatrix() *
                   fmx::TMatrix3D::CreateTranslation(ta + (tb - ta) * w);
        });
}

// --- vertex positions --------------------------------------------------------------------------------------

TMeshInterpolatorDef::TMeshInterpolatorDef(TCustomDef *stage) : TInterpolatorDef(stage) {
    BindValueFuncs(this, FSerialize, FUnserialize);
}

std::unique_ptr<sys::TJSONValue>
TMeshInterpolatorDef::SerializeValue(const std::vector<fmx::TPoint3D> &value) const {
    // All vertices of the key go into one string, in the order of the vector.
    return Text(Point3DArrayToString(value));
}

std::vector<fmx::TPoint3D> TMeshInterpolatorDef::UnserializeValue(const sys::TJSONValue *value) const {
    return StringToPoint3DArray(ValueText(value));
}

bool TMeshInterpolatorDef::ComputeInterpolatedKey(float /*delta*/, float & /*key*/,
                                                  fmx::TInterpolationType & /*interpolation*/,
                                                  std::vector<fmx::TPoint3D> & /*value*/) {
    // Thrown before any key is looked up, so even an empty track throws here where the other kinds
    // return false. The override is still required, because the base method is pure virtual and
    // the class could not be created without it.
    throw sys::Exception(deftexts::SMeshInterpolationNotImplemented);
}

} // namespace velmora
