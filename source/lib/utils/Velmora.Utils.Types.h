// The small value types of model loading (texture flips, animation caching, the load-options record) and
// operations on any platform scene object: searches up the parent chain, and on any 3D control the matrix
// rebuild from its quaternion, setting a local transformation, picking with the ray handed back, and the
// clearing of its rendering list.
#pragma once

#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/core/MetaClass.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/gfx/Controls3D.h"
#include "platform/fmx/math/EnumSet.h"
#include "platform/fmx/math/Types.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace velmora {

// Flips applied to a texture's bitmap; stored as a one-byte set (bit n for value n).
enum class TTextureFlipping : uint8_t { Vertical = 0, Horizontal = 1 };
using TTextureFlippings = fmx::TEnumSet<TTextureFlipping>;
// Flips the rows (vertical) or the pixels within each row (horizontal) of the bitmap in place; each flip is
// its own inverse.
void FlipBitmap(fmx::TBitmap &bitmap, TTextureFlipping flip);

// How animations are baked after a load; the empty set means no baking.
enum class TAnimationCachingFlag : uint8_t { AllAttributes = 0, Compressed = 1, VertexPosition = 2 };
using TAnimationCachingFlags = fmx::TEnumSet<TAnimationCachingFlag>;

// Where a model is opened from.
enum class TVelmoraFileOpenFormat : uint8_t { fofLocal = 0, fofDownload = 1 };

// Names the source of one model load. The remote-source fields are carried for the loaders.
struct TVelmoraFileInfo {
    std::string PathOrUID; // the file path of the model, or the id of an asset
    std::string Ext;       // an explicit extension with its dot; empty: the path's
    TVelmoraFileOpenFormat OpenFormat = TVelmoraFileOpenFormat::fofLocal;
    std::string URL;
    std::string Username;
    std::string Password;
    std::string ClientId;
    std::string ClientSecret;
};

// Called by a loader with itself as the argument.
using TVelmoraLoadingStatus = std::function<void(void *loader)>;

// Everything one model load needs besides the data. The object fields are references the record does
// not own; the loaders and the load-options dialog carry them through unchanged.
struct TVelmoraLoadOptions {
    TVelmoraFileInfo FileInfo;
    void *Package = nullptr;
    void *Asset = nullptr;
    bool ImportLights = false;
    bool ImportCameras = false;
    bool ImportAnimations = false;
    std::vector<std::string> AdditionalAnimations;
    TAnimationCachingFlags Caching;
    TVelmoraLoadingStatus OnStatus;
    std::string ExtractDirectory;
    void *BitmapCache = nullptr;
    fmx::TPoint TextureLimits; // largest texture size in pixels; (0, 0) for no limit

    // A fresh record for the path, importing lights, cameras and animations, with no baking.
    static TVelmoraLoadOptions Create(const std::string &pathOrUID, void *package = nullptr,
                                      void *asset = nullptr);
    static TVelmoraLoadOptions Create(const std::string &pathOrUID, const std::string &ext, void *package,
                                      void *asset);
    static TVelmoraLoadOptions Create(const std::string &pathOrUID, TAnimationCachingFlags caching,
                                      void *package = nullptr, void *asset = nullptr);
    static TVelmoraLoadOptions Create(const std::string &pathOrUID, TAnimationCachingFlags caching,
                                      TVelmoraLoadingStatus onStatus, void *package = nullptr,
                                      void *asset = nullptr);

    // The explicit extension, else the path's with its dot: the text from the last "." after the last "\",
    // "/" or ":" (empty when the name has none).
    std::string GetExtension() const;
};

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
