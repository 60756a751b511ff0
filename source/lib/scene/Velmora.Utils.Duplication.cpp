/*
 * Copies a component tree in one recursive walk steered by a map from each source object to its
 * copy. RawDuplicate creates a component, maps it, fills its properties and then descends into the
 * components it owns. A reference or parent whose copy does not exist yet is queued: references
 * are tied as soon as a mapping for their target appears, parents when Duplicate has finished the
 * walk. The map outlives a call, so duplicating the same object again with the same duplicator
 * returns the first copy.
 */
#include "lib/scene/Velmora.Utils.Duplication.h"

#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/Material.h"
#include "platform/sys/Exceptions.h"

#include <algorithm>

namespace velmora {

using fmx::Log;
using fmx::TComponent;
using fmx::TFmxObject;
using fmx::TPersistent;
using fmx::TPropertyInfo;
using fmx::TTypeKind;

TVelmoraDuplicator::TVelmoraDuplicator() {
    // The handler captures this object, which is one reason a duplicator must not be copied: a
    // copy's handler would still call the original.
    OnDuplicate = [this](TComponent *source, TComponent *clone, TVelmoraDuplicator *duplicator) {
        DoOnDuplicate(source, clone, duplicator);
    };
}

TPersistent *TVelmoraDuplicator::Find(const TPersistent *source) const {
    const auto it = FObjectMap.find(source);
    return it == FObjectMap.end() ? nullptr : it->second;
}

TComponent *TVelmoraDuplicator::GetDuplicate(const TComponent *source) const {
    return dynamic_cast<TComponent *>(Find(source));
}

bool TVelmoraDuplicator::ClassIgnored(const fmx::TMetaClass &metaClass) const noexcept {
    // Descendants of a listed class are ignored along with it.
    return std::any_of(FIgnoreClasses.begin(), FIgnoreClasses.end(),
                       [&](const fmx::TMetaClass *ignored) { return metaClass.InheritsFrom(*ignored); });
}

void TVelmoraDuplicator::AddObjectMap(TPersistent *source, TPersistent *clone) {
    // The first mapping of a source stays in place when a second one raises.
    if (!FObjectMap.emplace(source, clone).second)
        throw sys::EListError(sys::texts::SDuplicateItem);
    RunLateResolve();
}

void TVelmoraDuplicator::AddLateResolve(TPersistent *source, const TPropertyInfo *field, TPersistent *clone) {
    FLateResolve.push_back({source, field, clone});
}

void TVelmoraDuplicator::RunLateResolve() {
    // Entries whose target has no copy yet stay queued. A target outside the copied tree may never
    // get one, and the field then keeps the value the copy already had.
    for (auto it = FLateResolve.begin(); it != FLateResolve.end();) {
        TPersistent *copy = Find(it->Source);
        if (!copy) {
            ++it;
            continue;
        }
        if (it->Field->GetObject(it->Ref) != copy)
            it->Field->SetObject(it->Ref, copy);
        it = FLateResolve.erase(it);
    }
}

void TVelmoraDuplicator::DoOnDuplicate(TComponent *source, TComponent *clone,
                                       TVelmoraDuplicator *duplicator) {
    if (auto *hooks = dynamic_cast<IDuplicatable *>(clone))
        hooks->DoDuplicate(source, duplicator);
}

TComponent *TVelmoraDuplicator::Duplicate(TComponent *obj, TComponent *owner, TDuplicationFlags flags) {
    // The material class stays in the list after the call, so later copies by this duplicator
    // share materials even without the flag. The search keeps it from being listed twice.
    if (flags.Contains(TDuplicationFlag::dfIgnoreMaterials) &&
        std::find(FIgnoreClasses.begin(), FIgnoreClasses.end(), &fmx::TMaterialSource::StaticClass()) ==
            FIgnoreClasses.end())
        FIgnoreClasses.push_back(&fmx::TMaterialSource::StaticClass());
    // A copy that fails part-way is freed whole, and what this call mapped is forgotten: the caller, who
    // gets no copy, could free none of it.
    const auto mapped = FObjectMap;
    const auto pending = FLateResolve;
    TComponent *copy = nullptr;
    try {
        copy = RawDuplicate(obj, owner);
        RunLateResolve();
    } catch (...) {
        // The copy has to be looked up before the map is restored, which forgets it.
        TComponent *made = GetDuplicate(obj);
        FObjectMap = mapped;
        FLateResolve = pending;
        FResolveParent.clear();
        // An ignored object is mapped to itself, and a copy mapped before this call belongs to an
        // earlier caller; neither may be freed here. Components copied beneath the root are owned
        // by their copied owners and go with it.
        if (made && made != obj && !mapped.contains(obj))
            made->Free();
        throw;
    }
    // By now the whole tree is copied, so a parent that was made after its child is found here.
    for (const auto &[clone, sourceParent] : FResolveParent) {
        if (auto *parent = dynamic_cast<TFmxObject *>(Find(sourceParent)))
            clone->SetParent(parent);
        else
            Log::d(duplicationtexts::SParentNotResolved, clone->ClassName(), clone->Name());
    }
    FResolveParent.clear();
    return copy;
}

TComponent *TVelmoraDuplicator::RawDuplicate(TComponent *source, TComponent *owner) {
    if (ClassIgnored(source->ClassType())) {
        // Mapping an ignored object to itself lets references to it resolve to the shared object.
        if (!Find(source))
            AddObjectMap(source, source);
        Log::d(duplicationtexts::SClassIgnored, source->ClassName());
        return source;
    }
    if (auto *existing = GetDuplicate(source)) {
        Log::d(duplicationtexts::SAlreadyDuplicated, source->ClassName(), source->Name());
        return existing;
    }
    if (const auto *checks = dynamic_cast<const IDuplicatable *>(source))
        checks->CheckDuplicable(*this);
    TComponent *clone = source->ClassType().CreateComponent(owner);
    // Mapping comes before the properties are filled, so that references back to this component,
    // even in a cycle, find the copy, and so that Duplicate can free it if a later step raises.
    AddObjectMap(source, clone);
    HandleDuplicatedFields(clone, source);
    // This runs before the children are walked, so DuplicateChildren sees whatever mappings the
    // hook adds.
    if (auto *hooks = dynamic_cast<IDuplicatable *>(clone))
        hooks->DuplicateFields(source, this);
    auto *fmxSource = dynamic_cast<TFmxObject *>(source);
    auto *fmxClone = dynamic_cast<TFmxObject *>(clone);
    if (fmxSource && fmxClone && fmxSource->Parent()) {
        if (auto *parent = dynamic_cast<TFmxObject *>(Find(fmxSource->Parent())))
            fmxClone->SetParent(parent);
        else
            FResolveParent.emplace_back(fmxClone, fmxSource->Parent());
    }
    DuplicateChildren(source, clone);
    // A replaced handler must call DoOnDuplicate itself, or the copy's DoDuplicate hook does not
    // run.
    OnDuplicate(source, clone, this);
    return clone;
}

void TVelmoraDuplicator::HandleDuplicatedFields(TPersistent *clone, const TPersistent *source) {
    for (const TPropertyInfo *property : clone->ClassType().Properties()) {
        if (property->Kind() != TTypeKind::Class) {
            if (!property->IsReadOnly())
                property->SetValue(clone, property->GetValue(source));
            continue;
        }
        TPersistent *value = property->GetObject(source);
        TPersistent *own = property->GetObject(clone);
        if (!value) {
            if (own && !property->IsReadOnly())
                property->SetObject(clone, nullptr);
            continue;
        }
        const bool ignored = ClassIgnored(value->ClassType());
        // An existing mapping wins over the ignore list, so a target that already has a copy is
        // not shared.
        if (TPersistent *copy = Find(value)) {
            if (!property->IsReadOnly() && own != copy)
                property->SetObject(clone, copy);
        } else if (ignored) {
            // Shared, not copied: the copy refers to the very object the source refers to.
            if (!property->IsReadOnly() && own != value)
                property->SetObject(clone, value);
        } else if (own && own != value && !dynamic_cast<TComponent *>(own)) {
            // The copy's own sub-object (a position, a scale) takes the source's content.
            own->Assign(value);
        } else if (!property->IsReadOnly()) {
            // The target may be a component copied later in the walk. If the copy already holds
            // its own counterpart, the reference is left alone once the two are mapped to each
            // other.
            AddLateResolve(value, property, clone);
        }
    }
}

void TVelmoraDuplicator::DuplicateChildren(TComponent *source, TComponent *clone) {
    // Copies may add components to the source's owner list only when the source owns the copy's owner;
    // a snapshot keeps the walk to the source's own components.
    std::vector<TComponent *> children;
    for (int i = 0; i < source->ComponentCount(); ++i)
        children.push_back(source->Components(i));
    for (TComponent *child : children) {
        // Mapped by the clone's own hooks to a component it owns: that one stands for the child and is
        // whole already.
        if (TComponent *own = GetDuplicate(child); own && own != child && own->Owner() == clone)
            continue;
        // The test also maps the child when it succeeds, which is why GetDuplicate can find its
        // counterpart in the next branch and carry on with the components that the child owns.
        if (!ObjectAlreadyDuplicated(clone, source, child))
            RawDuplicate(child, clone);
        else if (auto *copy = GetDuplicate(child)) {
            if (copy != child)
                DuplicateChildren(child, copy);
        } else
            Log::d(duplicationtexts::SChildAlreadyDuplicated, child->ClassName(), child->Name());
    }
}

bool TVelmoraDuplicator::ObjectAlreadyDuplicated(TPersistent *clone, const TPersistent *source,
                                                 TPersistent *child) {
    for (const TPropertyInfo *property : clone->ClassType().Properties()) {
        if (property->Kind() != TTypeKind::Class || property->GetObject(source) != child)
            continue;
        TPersistent *own = property->GetObject(clone);
        // A property that is null in the copy, or that shares the source's child, gives no
        // counterpart, so the search goes on to the next property.
        if (own && own != child) {
            AddObjectMap(child, own);
            return true;
        }
    }
    return false;
}

} // namespace velmora
