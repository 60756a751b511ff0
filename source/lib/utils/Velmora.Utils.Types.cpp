/*
 * Builds the option records that describe one model load and works directly on scene objects, 3D
 * controls and bitmaps. The load-option factories feed into one another, so the defaults are set
 * in a single place. The control helpers write the local matrix first and recompute the absolute
 * one afterwards, leaving a control that is being destroyed untouched. Picking recurses through
 * the children and shares one global distance among the controls tested, so the outcome depends on
 * the order of the calls.
 */
#include "lib/utils/Velmora.Utils.Types.h"

#include "lib/utils/Velmora.Utils.Math.h"
#include "platform/sys/Paths.h"

#include <algorithm>
#include <cmath>

namespace velmora {

using namespace fmx;

// A default-constructed record has the three import flags off; this overload turns them on, and
// the others get them by calling it.
TVelmoraLoadOptions TVelmoraLoadOptions::Create(const std::string &pathOrUID, void *package, void *asset) {
    TVelmoraLoadOptions options;
    options.FileInfo.PathOrUID = pathOrUID;
    options.Package = package;
    options.Asset = asset;
    options.ImportLights = true;
    options.ImportCameras = true;
    options.ImportAnimations = true;
    return options;
}

TVelmoraLoadOptions TVelmoraLoadOptions::Create(const std::string &pathOrUID, const std::string &ext,
                                                void *package, void *asset) {
    TVelmoraLoadOptions options = Create(pathOrUID, package, asset);
    options.FileInfo.Ext = ext;
    return options;
}

TVelmoraLoadOptions TVelmoraLoadOptions::Create(const std::string &pathOrUID, TAnimationCachingFlags caching,
                                                void *package, void *asset) {
    TVelmoraLoadOptions options = Create(pathOrUID, package, asset);
    options.Caching = caching;
    return options;
}

TVelmoraLoadOptions TVelmoraLoadOptions::Create(const std::string &pathOrUID, TAnimationCachingFlags caching,
                                                TVelmoraLoadingStatus onStatus, void *package, void *asset) {
    // Goes through the caching overload, which in turn calls the basic one; only the callback is
    // left to add here.
    TVelmoraLoadOptions options = Create(pathOrUID, caching, package, asset);
    options.OnStatus = std::move(onStatus);
    return options;
}

// With Ext empty, "car.fbx" gives ".fbx"; a set Ext such as ".obj" is returned as it stands,
// without looking at the path.
std::string TVelmoraLoadOptions::GetExtension() const {
    return FileInfo.Ext.empty() ? sys::ExtractFileExt(FileInfo.PathOrUID) : FileInfo.Ext;
}

TFmxObject *TFmxObjectHelper::SearchUpwardsForComponent(const TFmxObject &object, const TMetaClass &cls) {
    for (TFmxObject *o = object.Parent(); o; o = o->Parent())
        if (o->ClassType().InheritsFrom(cls))
            return o;
    return nullptr;
}

TFmxObject *TFmxObjectHelper::GetParentViewport(const TFmxObject &object) {
    // The cast tests for the interface, not for a class, so hosts of unrelated classes match. The
    // result is the plain object, and a caller that needs the interface has to cast again.
    for (TFmxObject *o = object.Parent(); o; o = o->Parent())
        if (dynamic_cast<IViewport3D *>(o))
            return o;
    return nullptr;
}

namespace {

// The bound is inclusive. A NaN never compares as the same, so it is not mistaken for a default
// value.
bool SameValue(float a, float b, float epsilon) {
    return std::fabs(a - b) <= epsilon;
}

} // namespace

void TControl3DHelper::MatrixChangedByQuaternion(TControl3D &control) {
    if (control.ComponentState().Contains(csDestroying))
        return;
    TMatrix3D m = TMatrix3D::Identity;
    const TPoint3D s = control.Scale().Point();
    // A scale of (1.00005, 1, 1) counts as 1 and adds no factor; (1.001, 1, 1) is multiplied in.
    if (!(SameValue(s.X, 1, 1e-4f) && SameValue(s.Y, 1, 1e-4f) && SameValue(s.Z, 1, 1e-4f)))
        m = m * TMatrix3D::CreateScaling(s);
    m = m * control.Quaternion().ToMatrix();
    // Multiplied in last, so that neither the scale nor the rotation alters the position.
    const TPoint3D p = control.Position().Point();
    if (!(SameValue(p.X, 0, 0.001f) && SameValue(p.Y, 0, 0.001f) && SameValue(p.Z, 0, 0.001f)))
        m = m * TMatrix3D::CreateTranslation(p);
    control.SetLocalMatrixNoChange(m);
    control.RecalcAbsolute();
    control.RebuildRenderingList();
    control.Repaint();
}

void TControl3DHelper::SetAbsoluteTransformation(TControl3D &control, const TMatrix3D &matrix,
                                                 bool setPosition, bool setScale, bool setRotation,
                                                 bool doRepaint) {
    if (control.ComponentState().Contains(csDestroying))
        return;
    control.SetLocalMatrixNoChange(matrix);
    if (setPosition)
        control.Position().SetPoint3DNoChange(
            TTransformationMatrixUtils::GetTranslationFromTransformationMatrix(matrix));
    if (setScale)
        control.Scale().SetPoint3DNoChange(
            TTransformationMatrixUtils::GetScalingFromTransformationMatrix(matrix));
    if (setRotation) {
        const TQuaternion3D q = TTransformationMatrixUtils::GetQuaternion3DFromTransformationMatrix(matrix);
        control.SetQuaternionNoChange(q);
        control.RotationAngle().SetPoint3DNoChange(
            TRotationMatrixUtils::Quaternion3DToEulerianAngles(q, TRotationOrder::EULER_XYZ));
    } else {
        // The local matrix keeps its rotation even so. A later MatrixChangedByQuaternion, which
        // builds from scale, quaternion and position, would drop it.
        control.SetQuaternionNoChange(TQuaternion3D(TPoint3D(0, 0, 0), 1));
        control.RotationAngle().SetPoint3DNoChange(TPoint3D(0, 0, 0));
    }
    control.SetSavedRotationAngle(TPoint3D(0, 0, 0));
    control.RecalcAbsolute();
    if (doRepaint)
        control.Repaint();
}

TControl3D *TControl3DHelper::ObjectAtPointCheck(TControl3D &control, const TPointF &point, TVector3D &rayPos,
                                                 TVector3D &rayDir, TPoint3D &intersect) {
    TControl3D *result = nullptr;
    const auto &children = control.Children();
    // There is no early exit: each visible 3D child is asked, and a later answer replaces an
    // earlier one.
    for (auto it = children.rbegin(); it != children.rend(); ++it) {
        auto *child = dynamic_cast<TControl3D *>(*it);
        if (!child || !child->Visible())
            continue;
        if (TControl3D *hit = child->ObjectAtPoint(point))
            result = hit;
    }
    // A child's hit ends the search before the control itself is tested, with the ray and
    // intersection arguments not written here.
    if (result)
        return result;

    TContext3D *context = control.Context();
    if (!context || !control.Visible() || control.Projection() != TPickSettings::Projection() ||
        !control.CheckHitTest(control.HitTest()))
        return nullptr;
    const TPointF local = control.Viewport() ? control.Viewport()->ScreenToLocal(point) : point;
    context->Pick(local.X, local.Y, control.Projection(), rayPos, rayDir);
    TVector3D hit;
    if (!control.RayCastIntersect(rayPos, rayDir, hit))
        return nullptr;
    intersect = hit.XYZ();

    // Distance is measured from the ray's origin in screen projection, otherwise from the camera;
    // without a camera there is no hit.
    TPoint3D from;
    if (control.Projection() == TProjection::Screen) {
        from = rayPos.XYZ();
    } else {
        TCamera *camera = control.Viewport() ? control.Viewport()->GetCurrentCamera() : nullptr;
        if (!camera)
            return nullptr;
        from = camera->AbsolutePosition();
    }
    const double dx = intersect.X - from.X, dy = intersect.Y - from.Y, dz = intersect.Z - from.Z;
    const auto distance = static_cast<float>(std::sqrt(dx * dx + dy * dy + dz * dz));
    // Strictly nearer only: after a hit at 4, another at 4 or 7 is refused. Nothing here raises
    // the distance again, so each new pick must start from a large one.
    if (TPickSettings::Distance() > distance) {
        TPickSettings::Distance() = distance;
        return &control;
    }
    return nullptr;
}

void FlipBitmap(fmx::TBitmap &bitmap, TTextureFlipping flip) {
    fmx::TBitmapData data;
    if (bitmap.IsEmpty() || !bitmap.Map(fmx::TMapAccess::ReadWrite, data))
        return;
    const int bpp = bitmap.BytesPerPixel();
    if (flip == TTextureFlipping::Vertical) {
        // With five rows, 0 and 4 then 1 and 3 trade places and row 2 stays. Only Width * bpp
        // bytes move, so any padding behind a row is left alone.
        for (int top = 0, bottom = data.Height - 1; top < bottom; ++top, --bottom)
            std::swap_ranges(data.GetScanline(top), data.GetScanline(top) + data.Width * bpp,
                             data.GetScanline(bottom));
    } else {
        for (int y = 0; y < data.Height; ++y) {
            uint8_t *row = data.GetScanline(y);
            // Whole pixels are swapped, which keeps the byte order inside each: at 4 bytes and
            // width 4, bytes 0-3 trade with 12-15, then 4-7 with 8-11.
            for (int left = 0, right = data.Width - 1; left < right; ++left, --right)
                std::swap_ranges(row + left * bpp, row + (left + 1) * bpp, row + right * bpp);
        }
    }
    bitmap.Unmap(data);
}

} // namespace velmora
