/*
 * Builds a displayable 3D model from a model definition and keeps its cameras, lights, meshes,
 * humanoids and animations in step with that definition's lifetime. Setting a source, a package
 * name or an assets manager clears the model and loads through the file, the package or the stored
 * binary data, and whatever the loader then hands to LoadFromDefinition becomes child components.
 * Definitions are shared and counted: the model holds each one it loaded until Clear or the
 * destructor, which first unlink the meshes, then free the components and only then release.
 * Removal notifications null the pointers to helpers, key animations and the manager.
 */
#include "lib/models/Velmora.Model.h"

#include "lib/models/Velmora.Animation.Baking.h"
#include "lib/models/Velmora.Animation.Keys.h"
#include "lib/models/Velmora.Animation.h"
#include "lib/models/Velmora.HAnim.h"
#include "lib/models/Velmora.Loader.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "lib/models/Velmora.V3D.Loader.h"
#include "lib/rendering/Velmora.Camera.h"
#include "lib/scene/Velmora.Light.h"
#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "lib/utils/Velmora.Utils.Dialogs.h"
#include "platform/fmx/core/Filer.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Log.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

#include <algorithm>
#include <cstdint>

namespace velmora {

using namespace fmx;

namespace {

// Both colours are alpha, red, green, blue from the high byte down: 0xFFFFFF00 is opaque yellow
// and 0xFFFF0000 opaque red.
constexpr TAlphaColor WireframeColor = 0xFFFFFF00;
constexpr TAlphaColor DefaultNormalsColor = 0xFFFF0000;

// Takes the definition pointer out of the mesh and then, depth first, out of everything below it,
// so no mesh still refers to a definition when the shares are given back.
void UnlinkTree(TVelmoraMesh &mesh) {
    mesh.SetDef(nullptr);
    for (TVelmoraMesh *sub : mesh.Meshes())
        UnlinkTree(*sub);
}

// Places a camera or light under the top-level component its definition's owner names, when that is a 3D
// control.
void ReparentToOwner(TFmxObject &object, const TTransformDef &def) {
    const TCustomDef *owner = def.Owner();
    if (!owner)
        return;
    // With no owner, or when the owner's id finds no 3D control, the object stays under the model,
    // where the load put it before this pass.
    if (auto *control = dynamic_cast<TControl3D *>(FindGlobalComponent(owner->Id())))
        object.SetParent(control);
}

// A camera's or light's name when its definition is loaded again: "<name>_Copy<n>", the first n free among
// the model's components, as the meshes of copies are named.
std::string FreeComponentName(const TComponent &owner, const std::string &name) {
    // An empty name is returned as it is, since it can't clash with anything.
    if (name.empty() || !owner.FindComponent(name))
        return name;
    // With "Lamp" and "Lamp_Copy1" among the components, n = 1 is refused and n = 2 gives
    // "Lamp_Copy2".
    for (int n = 1;; ++n)
        if (std::string candidate = name + "_Copy" + std::to_string(n); !owner.FindComponent(candidate))
            return candidate;
}

// The same for the qualified name a sub-control registers under in the model: one taken already by an
// earlier load of the definition is given to the new control as "<id>_Copy<n>" before it loads, so both
// loads stand side by side.
void TakeFreeQualifiedName(TVelmoraControl &model, TVelmoraControl &control, const std::string &id) {
    const TVelmoraControls &taken = model.Controls();
    // Nothing is set when the id is empty or free, which leaves the naming to the control's own
    // load.
    if (id.empty() || !taken.contains(id))
        return;
    for (int n = 1;; ++n)
        if (std::string candidate = id + "_Copy" + std::to_string(n); !taken.contains(candidate)) {
            control.SetQualifiedName(candidate);
            return;
        }
}

// Goes through intptr_t so the pointer becomes an integer of its own width before it is widened to
// the 64 bits passed to the log.
int64_t AddressOf(const void *object) {
    return static_cast<int64_t>(reinterpret_cast<intptr_t>(object));
}

// Walks the ownership tree, indenting four spaces per level: a component owned by an owned
// component is printed with eight.
void DebugOutComponent(const TComponent &component, const std::string &indent) {
    Log::d(modeltexts::SDebugComponent, indent, AddressOf(&component), component.Name(), component.ClassName());
    for (int i = 0; i < component.ComponentCount(); ++i)
        DebugOutComponent(*component.Components(i), indent + "    ");
}

// Walks the parent and child tree instead, which can differ from ownership: a light moved under
// its definition's owner is still a component of the model. Only 3D controls have a matrix to
// print.
void DebugOutObject(const TFmxObject &object, const std::string &indent) {
    if (const auto *control = dynamic_cast<const TControl3D *>(&object))
        Log::d(modeltexts::SDebugControl, indent, AddressOf(&object), object.Name(), object.ClassName(),
               Matrix3DToString(control->AbsoluteMatrix()));
    else
        Log::d(modeltexts::SDebugComponent, indent, AddressOf(&object), object.Name(), object.ClassName());
    for (const TFmxObject *child : object.Children())
        DebugOutObject(*child, indent + "    ");
}

} // namespace

// DoPrepare creates the interpolator map, the animation manager and the wireframe material, so a
// model that has loaded nothing can already take animations. Hit testing is off, which keeps the
// model itself from catching mouse events.
TVelmoraModel::TVelmoraModel(TComponent *owner) : TVelmoraMesh(owner) {
    FWireframe = false;
    DoPrepare();
    FShowNormals = false;
    FNormalsColor = DefaultNormalsColor;
    SetHitTest(false);
}

// The order matters: helpers first, then the definition pointers are cleared while the meshes
// still exist, then the components go, and the shares come last because releasing one may end the
// definition.
TVelmoraModel::~TVelmoraModel() {
    FBinaryData.reset();
    FTextureCache.reset();
    DestroyAnimationManager();
    DestroyInterpolators();
    DestroyWireFrameMaterial();
    UnlinkDefinitions();
    // What was built from the definitions goes before them: none of it is left pointing into a freed one.
    DestroyComponents();
    ReleaseDefinitions();
}

// The frame is nulled before the manager is asked, so a caller never reads a stale pointer after a
// false result, including when there is no manager.
bool TVelmoraModel::GetCurrentAnimationFrame(TMeshDef *def, TMeshBufferObject *&frame) {
    frame = nullptr;
    return FAnimationManager && FAnimationManager->GetCurrentAnimationFrame(def, frame);
}

// Repaints only on a real change, as do the two setters that follow, so assigning the same value
// again costs nothing.
void TVelmoraModel::SetWireframe(bool value) {
    if (FWireframe == value)
        return;
    FWireframe = value;
    Repaint();
}

void TVelmoraModel::SetShowNormals(bool value) {
    if (FShowNormals == value)
        return;
    FShowNormals = value;
    Repaint();
}

void TVelmoraModel::SetNormalsColor(TAlphaColor value) {
    if (FNormalsColor == value)
        return;
    FNormalsColor = value;
    Repaint();
}

// Looks only at components the model owns directly, in index order, and returns null when none is
// a humanoid.
TVelmoraHAnimHumanoid *TVelmoraModel::GetFirstHumanoid() const {
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto *humanoid = dynamic_cast<TVelmoraHAnimHumanoid *>(Components(i)))
            return humanoid;
    return nullptr;
}

// Answers for the first humanoid alone, while the setter writes to all of them; a model without
// one reports false.
bool TVelmoraModel::ShowJoints() const {
    const TVelmoraHAnimHumanoid *humanoid = GetFirstHumanoid();
    return humanoid && humanoid->GetShowJoints();
}

void TVelmoraModel::SetShowJoints(bool value) {
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto *humanoid = dynamic_cast<TVelmoraHAnimHumanoid *>(Components(i)))
            humanoid->SetShowJoints(value);
}

// Reads the first humanoid's colour, or 0 when there is none; a colour set on such a model is
// therefore not remembered.
uint32_t TVelmoraModel::JointsColor() const {
    const TVelmoraHAnimHumanoid *humanoid = GetFirstHumanoid();
    return humanoid ? humanoid->GetJointsRenderColor() : 0;
}

void TVelmoraModel::SetJointsColor(uint32_t value) {
    for (int i = 0; i < ComponentCount(); ++i)
        if (auto *humanoid = dynamic_cast<TVelmoraHAnimHumanoid *>(Components(i)))
            humanoid->SetJointsRenderColor(value);
}

// Null when nothing is loaded or when the definition isn't a model definition.
TModelMetaDef *TVelmoraModel::MetaData() const {
    auto *def = dynamic_cast<TModelDef *>(FDef);
    return def ? def->MetaData() : nullptr;
}

// --- Own objects ----------------------------------------------------------------------------------------

void TVelmoraModel::UnsetWireframeMaterial() {
    FWireframeMat = nullptr;
}

// Hands the map to the caller and leaves the model without one. The lookups treat that as empty,
// and AddInterpolator makes a new map when it needs it.
std::unique_ptr<TVelmoraModel::TInterpolators> TVelmoraModel::UnsetInterpolators() {
    return std::move(FInterpolators);
}

void TVelmoraModel::UnsetAnimationManager() {
    FAnimationManager = nullptr;
}

// The field is nulled before Free, so code that runs during the destruction, Notification among
// it, finds no manager rather than a half destroyed one.
void TVelmoraModel::DestroyAnimationManager() {
    if (TVelmoraAnimationManager *manager = std::exchange(FAnimationManager, nullptr))
        manager->Free();
}

void TVelmoraModel::DestroyInterpolators() {
    FInterpolators.reset();
}

// Cleared before Free for the same reason as the animation manager.
void TVelmoraModel::DestroyWireFrameMaterial() {
    if (TColorMaterialSource *material = std::exchange(FWireframeMat, nullptr))
        material->Free();
}

// An existing manager is emptied and kept, so pointers to it stay valid across a reload.
void TVelmoraModel::CreateAnimationManager() {
    if (FAnimationManager) {
        FAnimationManager->Clear();
        return;
    }
    FAnimationManager = new TVelmoraAnimationManager(this);
    FAnimationManager->SetSubComponent(true);
}

void TVelmoraModel::CreateInterpolators() {
    if (FInterpolators)
        FInterpolators->Clear();
    else
        FInterpolators = std::make_unique<TInterpolators>();
}

void TVelmoraModel::CreateWireFrameMaterial() {
    if (FWireframeMat)
        return;
    FWireframeMat = new TColorMaterialSource(this);
    // Not stored, so the material isn't written with a form; the constructor makes it anew.
    FWireframeMat->SetStored(false);
    FWireframeMat->SetColor(WireframeColor);
}

// May be called repeatedly: the constructor's call creates the three helpers, while the one at the
// end of Clear empties the map and the manager and makes the material only if it is gone.
void TVelmoraModel::DoPrepare() {
    CreateInterpolators();
    CreateAnimationManager();
    CreateWireFrameMaterial();
}

// --- Definitions ----------------------------------------------------------------------------------------

void TVelmoraModel::TakeShare(TModelDef *def) {
    // Room is reserved before the counts go up, so the push_back below can't fail and leave a hold
    // that no list entry would give back.
    FSharedDefs.reserve(FSharedDefs.size() + 1);
    def->IncCopyCount();
    // Held whoever else owns it: a package's definition lives on, whole, while the model shows it.
    def->Hold();
    def->SetShared(true);
    FSharedDefs.push_back(def);
}

void TVelmoraModel::UnlinkDefinitions() {
    UnlinkTree(*this);
}

// Undoes TakeShare entry by entry: a definition loaded twice stands in the list twice and is given
// back twice. The list is swapped out first, so the model already counts as holding nothing while
// the releases run.
void TVelmoraModel::ReleaseDefinitions() {
    std::vector<TModelDef *> shared;
    shared.swap(FSharedDefs);
    for (TModelDef *def : shared) {
        def->DecCopyCount();
        TModelDef::Release(def);
    }
}

// The sub-mesh list and the control map are emptied before the children are freed, so neither is
// left holding pointers to destroyed controls.
void TVelmoraModel::DestroyBuiltComponents() {
    UnlinkSubMeshes();
    FControls.clear();
    // A child may free others with itself: each is looked for among the children before it goes.
    const std::vector<TFmxObject *> children = Children();
    for (auto it = children.rbegin(); it != children.rend(); ++it)
        if (std::find(Children().begin(), Children().end(), *it) != Children().end())
            (*it)->Free();
    // The manager and animations are passed over here: they have their own upkeep, and DoPrepare
    // reuses the manager.
    DestroyComponentsButIgnoreClass({&TVelmoraAnimationManager::StaticClass(), &TVelmoraAnimation::StaticClass()});
}

// Returns the model to the state of a new one without touching its source, package binding, binary
// data or texture cache, so the callers can load again from those. Unlinking comes first and
// releasing follows the destruction, as in the destructor.
void TVelmoraModel::Clear() {
    UnlinkDefinitions();
    if (FAnimationManager)
        FAnimationManager->Clear();
    if (FInterpolators)
        FInterpolators->Clear();
    DestroyBuiltComponents();
    ReleaseDefinitions();
    DoPrepare();
}

// Doesn't clear first: a second call adds its components to those already there, makes the new
// definition the current one and keeps the share of the earlier one until Clear. A null definition
// is ignored.
void TVelmoraModel::LoadFromDefinition(TCustomDef *definition) {
    if (!definition)
        return;
    // The type is checked before anything is changed, so a wrong definition throws and leaves the
    // model as it was.
    auto *def = dynamic_cast<TModelDef *>(definition);
    if (!def)
        throw sys::EInvalidCast(sys::texts::SInvalidCast);
    // The name counts the copies made before this one; the share is taken before anything can fail, so a
    // failed load still gives the definition back with the model.
    const std::string componentName = def->GetQualifiedComponentName();
    FDef = def;
    TakeShare(def);
    // A qualified name or component name that was set beforehand wins over the definition's.
    if (FQualifiedName.empty())
        SetQualifiedName(def->Id());
    if (Name().empty())
        SetName(componentName);

    // The lists are read as they were: nothing made here may grow them while they are walked.
    std::vector<std::pair<TVelmoraCamera *, TCameraDef *>> cameras;
    if (const TModelDef::TCameraList *list = def->Cameras()) {
        std::vector<TCameraDef *> defs;
        for (const auto &item : *list)
            defs.push_back(item.get());
        for (TCameraDef *cameraDef : defs) {
            auto *camera = new TVelmoraCamera(this);
            // Not stored, like the other controls built here: they come back from the definition,
            // and writing them to the form as well would give each of them twice after reading.
            camera->SetStored(false);
            camera->SetParent(this);
            camera->SetName(FreeComponentName(*this, cameraDef->GetQualifiedComponentName()));
            camera->LoadFromDefinition(cameraDef);
            cameras.emplace_back(camera, cameraDef);
        }
    }
    std::vector<std::pair<TVelmoraLight *, TLightDef *>> lights;
    if (const TModelDef::TLightList *list = def->Lights()) {
        std::vector<TLightDef *> defs;
        for (const auto &item : *list)
            defs.push_back(item.get());
        for (TLightDef *lightDef : defs) {
            // Made without owner first: a light made under a mesh with a model definition files a light
            // definition of its own into that model, which would add a light to the model at every load.
            auto *light = new TVelmoraLight(nullptr);
            // Ownership is given now, before the naming, so that the light is a component of the
            // model like the cameras are.
            InsertComponent(light);
            light->SetStored(false);
            light->SetParent(this);
            light->SetName(FreeComponentName(*this, lightDef->GetQualifiedComponentName()));
            light->LoadFromDefinition(lightDef);
            lights.emplace_back(light, lightDef);
        }
    }
    // Moved in a second pass, once all the cameras and lights exist under their names, so an owner
    // that appears later in the lists can still be found.
    for (const auto &[camera, cameraDef] : cameras)
        ReparentToOwner(*camera, *cameraDef);
    for (const auto &[light, lightDef] : lights)
        ReparentToOwner(*light, *lightDef);

    if (const TMeshDef::TMeshList *list = def->Meshes()) {
        std::vector<TMeshDef *> defs;
        for (const auto &item : *list)
            defs.push_back(item.get());
        for (TMeshDef *meshDef : defs) {
            // A vertex group definition needs the matching control class; the others become plain
            // meshes.
            TVelmoraMesh *mesh = dynamic_cast<TVertexGroupDef *>(meshDef) ? new TVelmoraVertexGroup(this)
                                                                           : new TVelmoraMesh(this);
            mesh->SetStored(false);
            mesh->SetParent(this);
            // Joins the parent's mesh list, which UnlinkTree and UnlinkSubMeshes work from, before
            // the mesh loads.
            mesh->AddToParentMesh();
            TakeFreeQualifiedName(*this, *mesh, meshDef->Id());
            mesh->LoadFromDefinition(meshDef);
        }
    }

    // Built after the meshes and before the animations, which look up the controls they move.
    if (const TModelDef::THumanoidList *list = def->Humanoids()) {
        std::vector<THumanoidDef *> defs;
        for (const auto &item : *list)
            defs.push_back(item.get());
        for (THumanoidDef *humanoidDef : defs) {
            auto *humanoid = new TVelmoraHAnimHumanoid(this);
            humanoid->SetStored(false);
            humanoid->SetParent(this);
            TakeFreeQualifiedName(*this, *humanoid, humanoidDef->Id());
            humanoid->LoadFromDefinition(humanoidDef);
        }
    }

    // Last of all, since an animation aims at controls that must be registered by then. Without a
    // manager the animations are skipped and the rest of the model still stands.
    if (FAnimationManager)
        if (const TModelDef::TAnimationList *list = def->Animations()) {
            std::vector<TAnimationDef *> defs;
            for (const auto &item : *list)
                defs.push_back(item.get());
            for (TAnimationDef *animationDef : defs)
                CreateAnimationInstance(animationDef);
        }
}

// --- Loading --------------------------------------------------------------------------------------------

void TVelmoraModel::LoadFromFile(void *package, const std::string &fileName, TAnimationCachingFlags caching) {
    TVelmoraLoader::LoadUndefinedExistingModelFromFile(this, package, fileName, caching);
}

void TVelmoraModel::LoadFromFile(const TVelmoraLoadOptions &options) {
    TVelmoraLoader::LoadUndefinedExistingModelFromFile(this, options);
}

void TVelmoraModel::LoadFromStream(void *package, sys::TStream *stream, const std::string &path,
                                   TAnimationCachingFlags caching) {
    TVelmoraLoader::LoadUndefinedExistingModelFromStream(this, package, stream, path, caching);
}

void TVelmoraModel::LoadFromStream(sys::TStream *stream, const TVelmoraLoadOptions &options) {
    TVelmoraLoader::LoadUndefinedExistingModelFromStream(this, stream, options);
}

// The LoadNew functions are for callers without a model yet: the loader makes one for the given
// owner and returns it.
TVelmoraModel *TVelmoraModel::LoadNewModelFromFile(TComponent *owner, void *package, const std::string &fileName,
                                                   TAnimationCachingFlags caching) {
    return TVelmoraLoader::LoadUndefinedModelFromFile(owner, package, fileName, caching);
}

TVelmoraModel *TVelmoraModel::LoadNewModelFromFile(TComponent *owner, const TVelmoraLoadOptions &options) {
    return TVelmoraLoader::LoadUndefinedModelFromFile(owner, options);
}

TVelmoraModel *TVelmoraModel::LoadNewModelFromStream(TComponent *owner, void *package, sys::TStream *stream,
                                                     const std::string &path, TAnimationCachingFlags caching) {
    return TVelmoraLoader::LoadUndefinedModelFromStream(owner, package, stream, path, caching);
}

TVelmoraModel *TVelmoraModel::LoadNewModelFromStream(TComponent *owner, sys::TStream *stream,
                                                     const TVelmoraLoadOptions &options) {
    return TVelmoraLoader::LoadUndefinedModelFromStream(owner, stream, options);
}

TVelmoraModel *TVelmoraModel::LoadNewModelFromDef(TComponent *owner, TModelDef *def, TAnimationCachingFlags caching) {
    return TVelmoraLoader::LoadModelFromDef(owner, def, caching);
}

TVelmoraModel *TVelmoraModel::LoadNewModelFromDef(TComponent *owner, TModelDef *def,
                                                  const TVelmoraLoadOptions &options) {
    return TVelmoraLoader::LoadModelFromDef(owner, def, options);
}

// --- Animations -----------------------------------------------------------------------------------------

TVelmoraAnimation *TVelmoraModel::CreateAnimationInstance(TAnimationDef *def) {
    if (!def || !FAnimationManager)
        return nullptr;
    TVelmoraAnimation *animation = TVelmoraAnimation::CreateEx(FAnimationManager);
    animation->SetParent(this);
    FAnimationManager->AddAnimation(def->Id(), animation);
    animation->LoadFromAnimationDef(def);
    return animation;
}

namespace {

// Bakes only when caching flags were given, the definition isn't cached yet and the model shows a
// model definition. The animation passes through unchanged, null included, so both callers can
// return the result directly.
TVelmoraAnimation *BakeIfAsked(TVelmoraModel &model, TAnimationDef *def, TVelmoraAnimation *animation,
                               TAnimationCachingFlags caching) {
    auto *modelDef = dynamic_cast<TModelDef *>(model.Def());
    if (def && modelDef && !def->IsCached() && !caching.Empty())
        CacheModelAnimations(model, {sys::TValue(def->Id())}, caching);
    return animation;
}

} // namespace

// The definition is loaded against the model's current one, or against null if there is none. The
// instance is an argument of BakeIfAsked, so it is registered with the manager before any baking
// starts.
TVelmoraAnimation *TVelmoraModel::AddAnimationFromFile(const std::string &fileName, TAnimationCachingFlags caching) {
    TAnimationDef *def = TVelmoraLoader::LoadUndefinedAnimationDefFromFile(dynamic_cast<TModelDef *>(FDef), fileName);
    return BakeIfAsked(*this, def, CreateAnimationInstance(def), caching);
}

TVelmoraAnimation *TVelmoraModel::AddAnimationFromStream(sys::TStream *stream, const std::string &fileName,
                                                         TAnimationCachingFlags caching) {
    TAnimationDef *def =
        TVelmoraLoader::LoadUndefinedAnimationDefFromStream(dynamic_cast<TModelDef *>(FDef), stream, fileName);
    return BakeIfAsked(*this, def, CreateAnimationInstance(def), caching);
}

// --- Interpolators and searches -------------------------------------------------------------------------

void TVelmoraModel::AddInterpolator(const std::string &name, TPropertyKeyAnimation *interpolator) {
    if (!FInterpolators)
        CreateInterpolators();
    // Names are unique within a model: a second interpolator of the same name throws and the first
    // stays in place.
    if (FInterpolators->ContainsKey(name))
        throw sys::Exception(sys::Format(modeltexts::SInterpolatorExists, name, FQualifiedName));
    FInterpolators->Add(name, interpolator);
    // Asks to be told when the key animation is destroyed, which lets Notification take the entry
    // out before it dangles. The map itself may hold null.
    if (interpolator)
        interpolator->FreeNotification(this);
}

// A missing name, a missing map and a name stored with null all give null.
TPropertyKeyAnimation *TVelmoraModel::FindInterpolator(const std::string &name) const {
    TPropertyKeyAnimation *interpolator = nullptr;
    if (FInterpolators)
        FInterpolators->TryGetValue(name, interpolator);
    return interpolator;
}

// A linear search by definition identity. A null definition would match a key animation that has
// none, which is why FindControlByDefDeepSearch tests for null before it calls this.
TPropertyKeyAnimation *TVelmoraModel::FindInterpolatorByDef(const TCustomDef *def) const {
    if (!FInterpolators)
        return nullptr;
    for (const auto &[name, interpolator] : *FInterpolators)
        if (interpolator && interpolator->Def() == def)
            return interpolator;
    return nullptr;
}

// Interpolators are looked at first, so one that shares its name with a control hides the control.
TComponent *TVelmoraModel::FindControlByDeepSearch(const std::string &name) {
    if (TPropertyKeyAnimation *interpolator = FindInterpolator(name))
        return interpolator;
    return TVelmoraMesh::FindControlByDeepSearch(name);
}

TComponent *TVelmoraModel::FindControlByDefDeepSearch(TCustomDef *def) {
    if (TPropertyKeyAnimation *interpolator = def ? FindInterpolatorByDef(def) : nullptr)
        return interpolator;
    return TVelmoraMesh::FindControlByDefDeepSearch(def);
}

// An empty name returns before the result is checked, so only a search with a real name demands a
// result list.
void TVelmoraModel::FindControlsByDeepSearch(const std::string &name, TVelmoraControlMatches *result) {
    if (name.empty())
        return;
    if (!result)
        throw sys::Exception(controltexts::SResultListNotAssigned);
    // An interpolator already in the result is an error rather than a silent second hit, so one
    // list can't be used for the same search twice.
    if (TPropertyKeyAnimation *interpolator = FindInterpolator(name))
        if (!result->emplace(interpolator, false).second)
            throw sys::EListError(sys::texts::SDuplicateItem);
    TVelmoraMesh::FindControlsByDeepSearch(name, result);
}

// --- Component upkeep -----------------------------------------------------------------------------------

void TVelmoraModel::DebugOut(bool compHierarchy) {
    if (compHierarchy)
        DebugOutComponent(*this, "");
    else
        DebugOutObject(*this, "");
}

void TVelmoraModel::DuplicateFields(TComponent *source, TVelmoraDuplicator *duplicator) {
    TVelmoraMesh::DuplicateFields(source, duplicator);
    auto *original = dynamic_cast<TVelmoraModel *>(source);
    if (!original)
        return;
    FWireframe = original->FWireframe;
    FShowNormals = original->FShowNormals;
    FNormalsColor = original->FNormalsColor;
    // The copy holds its own share, so the definition outlives the source model if that one goes
    // first.
    if (auto *def = dynamic_cast<TModelDef *>(FDef))
        TakeShare(def);
    // The copy's constructor made its manager: it stands for the source's, so the source's animations are
    // not copied component by component (a copied animation would aim its key animations at the source's
    // meshes, and knows no manager); DoDuplicate makes the copy's own from the definitions.
    if (duplicator && original->FAnimationManager && FAnimationManager &&
        !duplicator->GetDuplicate(original->FAnimationManager))
        duplicator->AddObjectMap(original->FAnimationManager, FAnimationManager);
    FAssetsManager = original->FAssetsManager;
    if (FAssetsManager)
        FAssetsManager->FreeNotification(this);
    // Asked through GetPackage rather than read from the field, so a stale package of the source
    // isn't copied. The name is then taken from the package itself and is empty without one.
    FPackage = original->GetPackage();
    FPackageName = FPackage ? FPackage->GetDisplayName() : std::string();
}

void TVelmoraModel::DoDuplicate(TComponent *source, TVelmoraDuplicator *duplicator) {
    // The base copies the controls first; the animations below find their targets among them.
    TVelmoraMesh::DoDuplicate(source, duplicator);
    auto *original = dynamic_cast<TVelmoraModel *>(source);
    if (!original || !original->FAnimationManager || !FAnimationManager ||
        (duplicator && duplicator->ClassIgnored(TVelmoraAnimation::StaticClass())))
        return;
    // Made now, when the copied meshes they aim at are registered in the copy.
    TVelmoraAnimation *current = original->FAnimationManager->GetCurrentAnimation();
    // Held as a copy, so the loop doesn't depend on the source manager's own container.
    const TVelmoraAnimationManager::TAnimations animations = original->FAnimationManager->Animations();
    for (const auto &[id, animation] : animations) {
        // An animation without a definition can't be rebuilt and is left out of the copy.
        if (!animation || !animation->Def())
            continue;
        TVelmoraAnimation *copy = TVelmoraAnimation::CreateEx(FAnimationManager);
        copy->SetParent(this);
        FAnimationManager->AddAnimation(id, copy);
        copy->LoadFromAnimationDef(animation->Def());
        copy->SetUseTransform(animation->UseTransform());
        copy->SetTransformMatrix(animation->TransformMatrix());
        // A negative frame means that none is fixed, and then the copy keeps its own default.
        if (animation->FixedCacheFrame() >= 0)
            copy->SetFixedCacheFrame(animation->FixedCacheFrame());
        TSkeletonKeyAnimation *from = animation->Skeleton(), *to = copy->Skeleton();
        if (!from || !to)
            continue;
        // A speed set on the source lives in its key animations' durations.
        const auto &fromKeys = from->Interpolators(), &toKeys = to->Interpolators();
        // Paired by position up to the shorter list: with five key animations in the source and
        // four in the copy, the first four are matched.
        for (size_t i = 0; i < fromKeys.size() && i < toKeys.size(); ++i)
            toKeys[i]->SetDuration(fromKeys[i]->Duration());
        if (animation->IsRunning()) {
            // Started, then posed where the source's animation is, so both move on alike from here.
            copy->Start();
            to->SetCurrentTime(from->CurrentTime());
            for (size_t i = 0; i < fromKeys.size() && i < toKeys.size(); ++i)
                toKeys[i]->SetCurrentTime(fromKeys[i]->CurrentTime());
            to->PoseInterpolators();
            // Pausing comes after the pose, so a paused source gives a copy that stands still in
            // the same position.
            to->SetPause(from->Pause());
        }
        if (animation == current)
            FAnimationManager->SetCurrentAnimationDirectly(copy);
    }
}

void TVelmoraModel::Notification(TComponent *component, TOperation operation) {
    TVelmoraMesh::Notification(component, operation);
    // Everything below drops pointers, so insertions are of no interest.
    if (operation != opRemove)
        return;
    if (component == FWireframeMat)
        UnsetWireframeMaterial();
    if (component == FAnimationManager)
        UnsetAnimationManager();
    // A package of that name other than the bound one: the binding is stale.
    if (component != FAssetsManager && FAssetsManager && !FPackageName.empty() && FPackage)
        if (TVelmoraAssetsPackage *named = FAssetsManager->GetPackage(FPackageName); named && named != FPackage) {
            FPackage = nullptr;
            FPackageName.clear();
        }
    // The manager that goes takes its packages and their definitions with it: the model lets go of them
    // without looking at them again.
    if (component == FAssetsManager && FAssetsManager) {
        // All three fields are cleared before Clear runs, so nothing it triggers can reach the
        // manager again.
        FAssetsManager = nullptr;
        FPackage = nullptr;
        FPackageName.clear();
        Clear();
    }
    if (FInterpolators) {
        // Compared by identity: the key animation may be half destroyed.
        std::vector<std::string> gone;
        for (const auto &[name, interpolator] : *FInterpolators)
            if (static_cast<TComponent *>(interpolator) == component)
                gone.push_back(name);
        for (const std::string &name : gone)
            FInterpolators->Remove(name);
    }
}

// --- Persistence and package binding -------------------------------------------------------------------

void TVelmoraModel::SetSource(const std::string &value) {
    // The shown model goes even when the value is unchanged, so assigning the same source is a
    // reload. The stored data and textures are dropped only when the source really changes, as
    // they belong to the old one.
    Clear();
    if (value != FSource) {
        FBinaryData.reset();
        FTextureCache.reset();
    }
    FSource = value;
    if (FPackageName.empty()) {
        // Data can only be left here if the source is the same as before, and rebuilding from it
        // needs no file.
        if (FBinaryData && FBinaryData->Size() > 0) {
            DoLoadFromBinaryData();
            return;
        }
        // While a form is being read no file is opened: the BinaryData reader builds the model
        // when its turn comes.
        if (ComponentState().Contains(csLoading) || FSource.empty())
            return;
        TVelmoraLoadOptions options = TVelmoraLoadOptions::Create(FSource);
        // In the designer the user may adjust the options before the load.
        if (ComponentState().Contains(csDesigning))
            options = TLoadOptionsForm::Execute(options);
        TProgressForm::Open(modeltexts::SLoadingModel, [this, &options](TProgressForm *) {
            // Caught inside the callback, so a failed load ends in a message and the progress form
            // can close normally.
            try {
                LoadFromFile(options);
            } catch (const std::exception &e) {
                ShowMessage(std::string(modeltexts::SFailedToLoad) + e.what());
            }
        });
        // Only a load that produced a model definition is stored; the data made here are what the
        // form keeps.
        if (dynamic_cast<TModelDef *>(FDef)) {
            try {
                UpdateBinaryData();
            } catch (const std::exception &e) {
                ShowMessage(std::string(modeltexts::SFailedToStore) + e.what());
            }
        }
        return;
    }
    if (!FAssetsManager || FSource.empty())
        return;
    // Clear has already removed the old definition, so GetPackage looks the package up by name
    // here and can't answer with the old definition's package.
    if (TVelmoraAssetsPackage *package = GetPackage()) {
        TVelmoraLoadOptions options = TVelmoraLoadOptions::Create(FSource, TAnimationCachingFlags{}, package);
        options.Asset = package->FindAsset(FSource);
        options.FileInfo.Ext = ".v3d";
        LoadFromFile(options);
    }
}

void TVelmoraModel::DoLoadFromBinaryData() {
    Clear();
    if (!FBinaryData || FBinaryData->Size() == 0)
        return;
    // The stream may have been left at its end by a writer or an earlier load, so it is rewound
    // before reading.
    FBinaryData->SetPosition(0);
    TVelmoraLoadOptions options = TVelmoraLoadOptions::Create(FSource, ".v3d", nullptr, nullptr);
    // The definition's textures get copies of the cached images: the cache keeps its own, for the next
    // rebuild and the next form written, whatever becomes of this definition.
    TVelmoraBitmapCache references;
    if (FTextureCache) {
        for (int i = 0; i < FTextureCache->Count(); ++i) {
            const TVelmoraBitmapCacheEntry *entry = FTextureCache->Items(i);
            references.Add()->SetBitmapReference(entry->GetFileName(), entry->GetBitmap());
        }
        options.BitmapCache = &references;
    }
    LoadFromStream(FBinaryData.get(), options);
}

void TVelmoraModel::EmptyBinaryData() {
    if (FBinaryData)
        FBinaryData->Clear();
    else
        FBinaryData = std::make_unique<sys::TMemoryStream>();
}

// Keeps a private copy of the data, so the caller may free the stream afterwards. A null or empty
// stream just empties the stored data.
void TVelmoraModel::SetBinaryData(sys::TStream *stream) {
    EmptyBinaryData();
    if (stream && stream->Size() > 0) {
        // Copying moves the source stream, so the caller's position is saved and put back.
        const int64_t position = stream->Position();
        FBinaryData->CopyFrom(*stream, 0);
        stream->SetPosition(position);
    }
    // Without a source the data are stored but not loaded.
    if (!FSource.empty())
        DoLoadFromBinaryData();
}

// Turns the current definition into the stored form: its bitmaps go into the texture cache and the
// rest into zipped BSON. Without a model definition the existing data are left alone.
void TVelmoraModel::UpdateBinaryData() {
    auto *def = dynamic_cast<TModelDef *>(FDef);
    if (!def)
        return;
    if (!FTextureCache)
        FTextureCache = std::make_unique<TVelmoraBitmapCache>(this);
    def->RequestBitmapCache(FTextureCache.get());
    // The cache refers to the definition's bitmaps, which go with the definition.
    for (int i = 0; i < FTextureCache->Count(); ++i)
        FTextureCache->Items(i)->OwnBitmap();
    EmptyBinaryData();
    TVelmoraV3DExporter exporter;
    exporter.SetFormat(TVelmoraV3DFormat::BSONFormat);
    exporter.SetBeautified(false);
    exporter.SetZipped(true);
    exporter.SaveToStream(def, *FBinaryData);
    // Left at the start, ready for the next reader.
    FBinaryData->SetPosition(0);
}

void TVelmoraModel::DefineProperties(TFiler &filer) {
    TVelmoraMesh::DefineProperties(filer);
    // The definition the model shows is what a stream keeps: one built in code (no source file) has its
    // data made from it now, as has one whose file left no data; a file's data were made from it as it
    // loaded. A model of a package is read from the package by its source; one being read has no definition.
    if (FPackageName.empty() && dynamic_cast<TModelDef *>(FDef) &&
        (FSource.empty() || !FBinaryData || FBinaryData->Size() == 0))
        UpdateBinaryData();
    // Defined ahead of BinaryData so that the images are in the cache when the BinaryData reader
    // rebuilds the model from them. The writer may dereference the cache because the last argument
    // offers the property for writing only when one exists.
    filer.DefineProperty(
        "TextureCache",
        [this](TReader &reader) {
            if (!FTextureCache)
                FTextureCache = std::make_unique<TVelmoraBitmapCache>(this);
            reader.ReadCollection(*FTextureCache);
            // An image without a name could never be matched to a texture of the model.
            for (int i = 0; i < FTextureCache->Count(); ++i)
                if (FTextureCache->Items(i)->GetFileName().empty())
                    throw sys::EReadError(sys::Format(modeltexts::STextureWithoutName, i));
        },
        [this](TWriter &writer) { writer.WriteCollection(*FTextureCache); }, FTextureCache != nullptr);
    filer.DefineBinaryProperty(
        "BinaryData",
        [this](sys::TStream &data) {
            EmptyBinaryData();
            // Takes what is left from the current position: a stream of 100 bytes standing at 20
            // gives 80. With nothing left the buffer stays empty, and the load below only clears
            // the model.
            if (data.Size() > data.Position())
                FBinaryData->CopyFrom(data, data.Size() - data.Position());
            FBinaryData->SetPosition(0);
            DoLoadFromBinaryData();
        },
        [this](sys::TStream &data) {
            FBinaryData->SetPosition(0);
            if (FBinaryData->Size() > 0)
                data.CopyFrom(*FBinaryData, FBinaryData->Size());
            FBinaryData->SetPosition(0);
        },
        FBinaryData != nullptr);
}

// The loaded definition's package comes first and the lookup by name second; FPackage is merely
// the last answer, refreshed by each call, so prefer this method to reading the field.
TVelmoraAssetsPackage *TVelmoraModel::GetPackage() {
    // The definition forgets its package when the package lets go of it.
    if (auto *def = dynamic_cast<TModelDef *>(FDef); def && def->Package())
        return FPackage = def->Package();
    // Bound by name, the package is looked up each time: one the manager has since let go of is never
    // handed out.
    FPackage = FAssetsManager && !FPackageName.empty() ? FAssetsManager->GetPackage(FPackageName) : nullptr;
    return FPackage;
}

// Going from a name to an empty one unbinds and clears the model, with Source kept. A new name
// reloads at once if the manager knows the package and a source is set; a name that finds no
// package leaves the model empty.
void TVelmoraModel::SetPackageName(const std::string &value) {
    if (!FPackageName.empty() && value.empty()) {
        FPackage = nullptr;
        FPackageName.clear();
        Clear();
        return;
    }
    FPackage = nullptr;
    FPackageName = value;
    GetPackage();
    if (FAssetsManager && FPackage && !FSource.empty())
        SetSource(FSource);
    else if (!FPackage && !FPackageName.empty())
        Clear();
}

// Setting null on a bound model drops the package name too and clears it, while Source remains. A
// different manager is asked for the package by the name already set, so the name may be assigned
// before the manager.
void TVelmoraModel::SetAssetsManager(TVelmoraAssetsManager *value) {
    if (FAssetsManager && !value) {
        FAssetsManager->RemoveFreeNotification(this);
        FAssetsManager = nullptr;
        FPackageName.clear();
        FPackage = nullptr;
        Clear();
        return;
    }
    if (value != FAssetsManager) {
        FPackage = nullptr;
        // The old manager must stop notifying this model, or its destruction would be reported for
        // an object the model no longer uses.
        if (FAssetsManager)
            FAssetsManager->RemoveFreeNotification(this);
    }
    FAssetsManager = value;
    if (FAssetsManager)
        FAssetsManager->FreeNotification(this);
    GetPackage();
    if (FAssetsManager && FPackage && !FSource.empty())
        SetSource(FSource);
    else if (!FPackage && !FPackageName.empty())
        Clear();
}

void TVelmoraModel::PublishProperties(TPropertyPublisher<TVelmoraModel> &p) {
    using M = TVelmoraModel;
    p.Class<TVelmoraAssetsManager>("AssetsManager", &M::GetAssetsManager, &M::SetAssetsManager);
    // PackageName stands ahead of Source because SetSource takes the file route for as long as the
    // name is empty.
    p.String("PackageName", &M::GetPackageName, &M::SetPackageName).SetDefault("");
    p.String("Source", &M::GetSource, &M::SetSource).SetDefault("");
}

// --- Module ---------------------------------------------------------------------------------------------

void InitializeModelModule() {
    // Registration lets the streaming system create a model from the class name found in a form;
    // FinalizeModelModule takes it back.
    RegisterClass(TVelmoraModel::StaticClass());
    InstallModelAssetHooks();
}

void FinalizeModelModule() {
    UnRegisterClass(TVelmoraModel::StaticClass());
}

} // namespace velmora
