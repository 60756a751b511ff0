// Operations on any platform scene object: searches up the parent chain, and on any 3D control the matrix
// rebuild from its quaternion, setting a local transformation, picking with the ray handed back, and the
// clearing of its rendering list.
#pragma once

#include "platform/fmx/Controls3D.h"
#include "platform/fmx/FmxObject.h"
#include "platform/fmx/MetaClass.h"

namespace velmora {

struct TFmxObjectHelper {
    // The first object of the parent chain, starting at the object's parent, of class `cls` or derived from
    // it; null when the chain ends.
    static fmx::TFmxObject *SearchUpwardsForComponent(const fmx::TFmxObject &object,
                                                      const fmx::TMetaClass &cls);
    // The nearest parent that is a viewport (a scene host that offers the viewport interface); null when
    // none.
    static fmx::TFmxObject *GetParentViewport(const fmx::TFmxObject &object);
};

struct TControl3DHelper {
    // The local matrix becomes scale x rotation x translation (row vectors): the scaling is left out when all
    // three scale values lie within 1e-4 of 1, the translation when the position lies within 0.001 of 0.
    // Then the absolute matrix, the rendering list and a repaint follow. Nothing while being destroyed.
    static void MatrixChangedByQuaternion(fmx::TControl3D &control);
    // `matrix` becomes the local matrix unchanged. Position and scale (without change events) take the
    // matrix's translation and scaling when asked; with `setRotation` the quaternion and rotation angles
    // (EULER_XYZ) come from the matrix, otherwise both are reset to no rotation. The saved rotation angle is
    // reset in either case. Nothing while being destroyed.
    static void SetAbsoluteTransformation(fmx::TControl3D &control, const fmx::TMatrix3D &matrix,
                                          bool setPosition, bool setScale, bool setRotation, bool doRepaint);
    // Picks at a screen point: the children (last first; the lowest child index that answers wins), else the
    // control itself when it has a context, is visible, hit-testable and of the global pick projection. The
    // ray (world space) and the hit point (world space) are written only when the control itself was
    // considered. A hit counts only when it is nearer than the global pick distance, which it then lowers.
    static fmx::TControl3D *ObjectAtPointCheck(fmx::TControl3D &control, const fmx::TPointF &point,
                                               fmx::TVector3D &rayPos, fmx::TVector3D &rayDir,
                                               fmx::TPoint3D &intersect);
    // Empties the platform's rendering list; nothing is freed.
    static void ClearRenderingList(fmx::TControl3D &control) { control.ClearRenderingList(); }
    // Runs the control's matrix-changed handling with itself as sender.
    static void TransformationModified(fmx::TControl3D &control) { control.TransformationChanged(); }
};

} // namespace velmora
