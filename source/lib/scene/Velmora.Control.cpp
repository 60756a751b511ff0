/*
 * Builds a tree of named controls on top of the framework's parent and owner relations: each
 * control maps names to other controls without owning them. Registration asks for a free
 * notification, and both the removal notice and the loss of a child lead to the same clean-up, so
 * the map holds no freed control. Searches by name or definition walk these maps, not the child
 * lists, so an unregistered child is not found. A deep copy takes over plain fields in one step
 * and rebuilds the map in another, which needs the copies of the sub-controls to be known to the
 * duplicator already.
 */
#include "lib/scene/Velmora.Control.h"

#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/ProxyObject.h"
#include "platform/sys/Format.h"
#include "platform/sys/GUID.h"
#include "platform/sys/Strings.h"

#include <algorithm>

namespace velmora {

using namespace fmx;

TVelmoraControl::TVelmoraControl(TComponent *owner) : TControl3D(owner) {
    SetOpaque(true);
}

TVelmoraControl::~TVelmoraControl() = default;

void TVelmoraControl::SetName(const std::string &newName) {
    auto clashes = [this](const std::string &name) {
        if (!IsUniqueGlobalComponentName(name))
            return true;
        // The control's own name is no clash with itself.
        const TComponent *other = Owner() ? Owner()->FindComponent(name) : nullptr;
        return other != nullptr && other != this;
    };
    if (!clashes(newName)) {
        TControl3D::SetName(newName);
        return;
    }
    // The runtime class supplies the stem, so a plain TVelmoraControl becomes "VelmoraControl_"
    // followed by the digits, and a derived class uses its own name.
    std::string base = ClassType().ClassName();
    if (!base.empty() && base[0] == 'T')
        base.erase(0, 1);
    for (int attempt = 0; attempt < 11; ++attempt) {
        const std::string candidate = base + "_" + sys::LowerCase(sys::GUIDToHex(sys::CreateGUID()));
        if (!clashes(candidate)) {
            TControl3D::SetName(candidate);
            return;
        }
    }
}

void TVelmoraControl::SetQualifiedName(const std::string &value) {
    FQualifiedName = value;
    // Registration happens only in this call, since ParentChanged adds nothing; a control that is
    // to be registered needs its parent set first.
    if (auto *parent = dynamic_cast<TVelmoraControl *>(Parent()))
        parent->AddControl(value, this);
}

void TVelmoraControl::SetFrustumCullingCheck(bool value) {
    FFrustumCullingCheck = value;
}

void TVelmoraControl::DoUpdateParentRenderList(TFmxObject *) {}

TComponent *TVelmoraControl::Duplicate(TComponent *owner, bool asProxy) {
    if (asProxy) {
        auto *proxy = new fmx::TProxyObject(owner);
        proxy->SetSourceObject(this);
        return proxy;
    }
    TVelmoraDuplicator duplicator;
    return duplicator.Duplicate(this, owner, {TDuplicationFlag::dfIgnoreMaterials});
}

void TVelmoraControl::DuplicateFields(TComponent *source, TVelmoraDuplicator * /*duplicator*/) {
    auto *original = dynamic_cast<TVelmoraControl *>(source);
    if (!original)
        return;
    // Written straight to the field, because SetQualifiedName would also register the copy in a
    // parent. The copy's map entries come from DoDuplicate.
    FQualifiedName = original->FQualifiedName;
    FDef = original->FDef;
    SetFrustumCullingCheck(original->FFrustumCullingCheck);
}

void TVelmoraControl::DoDuplicate(TComponent *source, TVelmoraDuplicator *duplicator) {
    auto *original = dynamic_cast<TVelmoraControl *>(source);
    if (!original || !duplicator)
        return;
    for (const auto &[name, control] : original->FControls) {
        if (auto *copy = dynamic_cast<TVelmoraControl *>(duplicator->GetDuplicate(control))) {
            // Unlike AddControl, a name already taken keeps its entry here and raises nothing;
            // notification is requested only for an entry really added.
            if (FControls.emplace(name, copy).second)
                copy->FreeNotification(this);
        } else {
            Log::d(controltexts::SCannotFindDuplicate, name);
        }
    }
}

void TVelmoraControl::LoadFromDefinition(TCustomDef *) {
    throw sys::EAbstractError(sys::texts::SAbstractError);
}

void TVelmoraControl::AddControl(const std::string &name, TVelmoraControl *control) {
    if (FControls.count(name))
        throw sys::Exception(sys::Format(controltexts::SControlExists, name, FQualifiedName));
    FControls.emplace(name, control);
    // Registered controls are plain references: their destruction must take them off the map.
    if (control)
        control->FreeNotification(this);
}

TComponent *TVelmoraControl::FindControlByDeepSearch(const std::string &name) {
    if (name.empty())
        return nullptr;
    // A direct entry wins over deeper ones. Below that the search is depth first in name order:
    // with "a" and "z" registered here, a match two levels under "a" is returned before one
    // directly under "z".
    if (auto it = FControls.find(name); it != FControls.end())
        return it->second;
    for (const auto &[key, control] : FControls)
        if (control)
            if (TComponent *found = control->FindControlByDeepSearch(name))
                return found;
    return nullptr;
}

TComponent *TVelmoraControl::FindControlByDefDeepSearch(TCustomDef *def) {
    if (!def)
        return nullptr;
    if (FDef == def)
        return this;
    for (const auto &[key, control] : FControls)
        if (control)
            if (TComponent *found = control->FindControlByDefDeepSearch(def))
                return found;
    return nullptr;
}

void TVelmoraControl::FindControlsByDeepSearch(const std::string &name, TVelmoraControlMatches *result) {
    if (name.empty())
        return;
    if (!result)
        throw sys::Exception(controltexts::SResultListNotAssigned);
    for (const auto &[key, control] : FControls) {
        if (!control)
            continue;
        bool matched = false, byReference = false;
        if (key == name)
            matched = true;
        else if (control->MatchesReferencedName(name))
            matched = byReference = true;
        // The result map is shared by the whole recursion and never cleared, so a control
        // registered both here and further down fails on its second insertion. Matches stored
        // before the exception stay in the caller's map.
        if (matched && !result->emplace(control, byReference).second)
            throw sys::EListError(sys::texts::SDuplicateItem);
        // Descends even into a control that matched, since more matches may lie below it.
        control->FindControlsByDeepSearch(name, result);
    }
}

bool TVelmoraControl::MatchesReferencedName(const std::string &) const {
    return false;
}

TBoundingBox TVelmoraControl::GetBoundingBox() {
    return GetLocalBounds();
}

TBoundingBox TVelmoraControl::GetAbsoluteBoundingBox() {
    return GetBoundingBox().Transform(AbsoluteMatrix());
}

void TVelmoraControl::DestroyComponentsButIgnoreClass(const std::vector<const TMetaClass *> &classes) {
    auto kept = [&classes](const TComponent *component) {
        return std::any_of(classes.begin(), classes.end(), [component](const TMetaClass *cls) {
            return cls && component->ClassType().InheritsFrom(*cls);
        });
    };
    // Collected first: freeing a component may free others it owns or reorder the list.
    std::vector<TComponent *> doomed;
    for (int i = 0; i < ComponentCount(); ++i)
        if (!kept(Components(i)))
            doomed.push_back(Components(i));
    // Last first: of owned A, B and C with B kept, C is freed before A.
    for (auto it = doomed.rbegin(); it != doomed.rend(); ++it)
        (*it)->Free();
}

void TVelmoraControl::Render() {
    TContext3D *context = DrawingContext();
    if (!context)
        return;
    if (!Opaque() && ZWrite()) {
        context->SetContextState(TContextState::csZWriteOff);
        context->SetContextState(TContextState::csZTestOn);
        context->SetContextState(TContextState::csAllFace);
    }
}

void TVelmoraControl::Resize3D() {
    DoUpdateParentRenderList(Parent());
}

void TVelmoraControl::ParentChanged() {
    TControl3D::ParentChanged();
    DoUpdateParentRenderList(Parent());
}

void TVelmoraControl::Unregister(const TComponent *control) {
    // Erases by control, not by name, because one control may stand under several names. Only
    // pointers are compared, which suits a component already being destroyed.
    std::erase_if(FControls, [control](const auto &entry) { return entry.second == control; });
}

void TVelmoraControl::Notification(TComponent *component, TOperation operation) {
    TControl3D::Notification(component, operation);
    if (operation == opRemove)
        Unregister(component);
}

void TVelmoraControl::DoRemoveObject(TFmxObject *object) {
    TControl3D::DoRemoveObject(object);
    // A control taken out of the children loses its entry even though it lives on; for an object
    // never registered this does nothing.
    Unregister(object);
}

} // namespace velmora
