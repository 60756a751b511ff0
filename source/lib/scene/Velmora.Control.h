// The framework's base 3D control: a qualified name registered in its parent, the sub-controls registered
// under it with deep searches, the definition it was built from, the frustum-culling switch, unique names on
// a clash, the depth and opacity rule of drawing, bounding boxes, and the hook of deep duplication.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/scene/Velmora.Utils.Duplication.h"
#include "platform/fmx/gfx/Controls3D.h"
#include "platform/fmx/math/BoundingBox.h"

#include <map>
#include <string>
#include <vector>

namespace velmora {

namespace controltexts {
inline constexpr const char *SControlExists = "control \"%s\" already exists in %s";
inline constexpr const char *SResultListNotAssigned = "result list not assigned";
inline constexpr const char *SCannotFindDuplicate =
    "<WARNING> TVelmoraControl.DoDuplicate - cannot find duplicated control %s";
} // namespace controltexts

// Case-sensitive qualified names to the sub-controls registered under them; the map does not own them.
using TVelmoraControls = std::map<std::string, class TVelmoraControl *>;
// The result of a search by name: each control found, with true when it matched by referenced name.
using TVelmoraControlMatches = std::map<fmx::TComponent *, bool>;

class TVelmoraControl : public fmx::TControl3D, public IDuplicatable {
    VELMORA_CLASS(TVelmoraControl, fmx::TControl3D, "Velmora.Control")
    // Opaque, frustum culling on, nothing registered.
    explicit TVelmoraControl(fmx::TComponent *owner);
    ~TVelmoraControl() override;

    // A name that another component of the owner bears, or that the global name check refuses, is replaced
    // by the first free one of up to 11 names "<class name without T>_<32 lower-case hex digits>"; when all
    // of them are taken the name stays as it was.
    void SetName(const std::string &newName) override;

    const std::string &QualifiedName() const noexcept { return FQualifiedName; }
    const std::string &GetQualifiedName() const noexcept { return FQualifiedName; }
    // Stores the name first, then registers under it in a framework parent (which may raise).
    void SetQualifiedName(const std::string &value);
    const TVelmoraControls &Controls() const noexcept { return FControls; }
    // The definition the control was built from; never owned by the base class.
    TCustomDef *Def() const noexcept { return FDef; }
    void SetDef(TCustomDef *value) noexcept { FDef = value; }
    bool FrustumCullingCheck() const noexcept { return FFrustumCullingCheck; }

    virtual void SetFrustumCullingCheck(bool value);
    // Called when the parent, the size or the static state changes; nothing in the framework overrides it.
    virtual void DoUpdateParentRenderList(fmx::TFmxObject *parent);
    // A proxy owned by `owner` that draws this control again, or a deep copy of this control and everything
    // it owns that shares the material sources; the copy comes back without a parent.
    fmx::TComponent *Duplicate(fmx::TComponent *owner, bool asProxy);
    // The qualified name, the culling switch and the definition (shared). Event handlers are not copied: a
    // handler may be bound to the source itself, and the copy would then act on the source.
    void DuplicateFields(fmx::TComponent *source, TVelmoraDuplicator *duplicator) override;
    // Registers the copies of the source's sub-controls under the same names; a sub-control without copy is
    // logged and skipped.
    void DoDuplicate(fmx::TComponent *source, TVelmoraDuplicator *duplicator) override;
    // Builds the control from a definition; classes without their own raise the abstract-method error.
    virtual void LoadFromDefinition(TCustomDef *def);
    // Registers `control` under `name`; a name already present raises and changes nothing. An entry goes
    // when its control is freed or leaves this control's children.
    virtual void AddControl(const std::string &name, TVelmoraControl *control);
    // The control registered under the name here or, asked in turn, below a registered control; none for
    // an empty name.
    virtual fmx::TComponent *FindControlByDeepSearch(const std::string &name);
    // This control when it was built from `def`, else the first answer of the registered controls.
    virtual fmx::TComponent *FindControlByDefDeepSearch(TCustomDef *def);
    // Every control registered under `name` (false) or referring to it by referenced name (true), at any
    // depth. A control met twice raises the duplicate error of the result map.
    virtual void FindControlsByDeepSearch(const std::string &name, TVelmoraControlMatches *result);
    // The W x H x D box about the origin, in local space.
    virtual fmx::TBoundingBox GetBoundingBox();
    // GetBoundingBox transformed by the absolute matrix.
    virtual fmx::TBoundingBox GetAbsoluteBoundingBox();
    // Frees every owned component whose class is none of `classes` nor derived from one; kept ones stay in
    // their order.
    void DestroyComponentsButIgnoreClass(const std::vector<const fmx::TMetaClass *> &classes);
    // Children are never drawn through their parent: the viewport draws every control of its list itself.
    void RenderChildren() override {}

protected:
    // A translucent control that writes depth turns depth writing off, depth testing on and culling off.
    void Render() override;
    void Resize3D() override;
    void ParentChanged() override;
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;
    void DoRemoveObject(fmx::TFmxObject *object) override;
    // Whether the control refers to `name` as its referenced name (meshes do).
    virtual bool MatchesReferencedName(const std::string &name) const;
    // The context drawing goes to: the temporary one, else the viewport's; null without either.
    fmx::TContext3D *DrawingContext() const { return Context(); }

    std::string FQualifiedName;
    TVelmoraControls FControls;
    TCustomDef *FDef = nullptr;
    bool FFrustumCullingCheck = true;

private:
    void Unregister(const fmx::TComponent *control);
};

} // namespace velmora
