// Deep duplication of a component tree into a new owner: every published property copied, references
// pointed at the copies of their targets (now or once those are made), own sub-objects refilled by
// assignment, owned components copied recursively, parents tied, and each class's own fields and hooks run.
#pragma once

#include "platform/fmx/core/Component.h"
#include "platform/fmx/core/MetaClass.h"
#include "platform/fmx/core/PropertyInfo.h"
#include "platform/fmx/math/EnumSet.h"

#include <functional>
#include <map>
#include <unordered_map>
#include <vector>

namespace fmx {
class TFmxObject;
}

namespace velmora {

namespace duplicationtexts {
inline constexpr const char *SClassIgnored = "<WARNING> [RawDuplicate] Class ignored for duplication %s";
inline constexpr const char *SAlreadyDuplicated =
    "<WARNING> [RawDuplicate] Component already duplicated %s.%s";
inline constexpr const char *SChildAlreadyDuplicated =
    "<WARNING> [DuplicateChildren] Child component already duplicated %s.%s";
inline constexpr const char *SParentNotResolved =
    "<WARNING> failed to resolve parent object - duplicated object not found for %s.%s";
} // namespace duplicationtexts

// dfIgnoreMaterials shares material sources instead of copying them; dfAsReference changes nothing here
// (a control makes its proxy itself).
enum class TDuplicationFlag : uint8_t { dfAsReference = 0, dfIgnoreMaterials = 1 };
using TDuplicationFlags = fmx::TEnumSet<TDuplicationFlag>;

// A reference of a copy still waiting for the copy of its target.
struct TVelmoraLateResolveEntry {
    fmx::TPersistent *Source = nullptr;
    const fmx::TPropertyInfo *Field = nullptr;
    fmx::TPersistent *Ref = nullptr;
};

class TVelmoraDuplicator {
public:
    using TDuplicateEvent =
        std::function<void(fmx::TComponent *source, fmx::TComponent *clone, TVelmoraDuplicator *)>;

    TVelmoraDuplicator();
    TVelmoraDuplicator(const TVelmoraDuplicator &) = delete;
    TVelmoraDuplicator &operator=(const TVelmoraDuplicator &) = delete;
    virtual ~TVelmoraDuplicator() = default;

    // The copy made of a source object, or null; what the classes' hooks read.
    virtual fmx::TComponent *GetDuplicate(const fmx::TComponent *source) const;
    // The copy of `obj`, owned by `owner`. Its parent lies outside the copied tree, so it comes back without
    // one (a warning is logged when the source had a parent): the caller places it.
    fmx::TComponent *Duplicate(fmx::TComponent *obj, fmx::TComponent *owner, TDuplicationFlags flags);

    std::vector<const fmx::TMetaClass *> &IgnoreClasses() noexcept { return FIgnoreClasses; }
    bool ClassIgnored(const fmx::TMetaClass &metaClass) const noexcept;
    const std::unordered_map<const fmx::TPersistent *, fmx::TPersistent *> &ObjectMap() const noexcept {
        return FObjectMap;
    }
    // A source mapped twice raises EListError; every mapping ties the pending references it can.
    void AddObjectMap(fmx::TPersistent *source, fmx::TPersistent *clone);
    void AddLateResolve(fmx::TPersistent *source, const fmx::TPropertyInfo *field, fmx::TPersistent *clone);
    void RunLateResolve();
    const std::vector<TVelmoraLateResolveEntry> &LateResolve() const noexcept { return FLateResolve; }

    // Called once per copied component, after its owned components were copied; bound to DoOnDuplicate.
    TDuplicateEvent OnDuplicate;
    // Runs the clone's own duplication hook when it has one.
    void DoOnDuplicate(fmx::TComponent *source, fmx::TComponent *clone, TVelmoraDuplicator *duplicator);

    // The steps of a copy, usable one by one.
    fmx::TComponent *RawDuplicate(fmx::TComponent *source, fmx::TComponent *owner);
    void HandleDuplicatedFields(fmx::TPersistent *clone, const fmx::TPersistent *source);
    void DuplicateChildren(fmx::TComponent *source, fmx::TComponent *clone);
    // Whether `child` of `source` is an object the clone's own constructor made (held in the same property);
    // it is then mapped to the clone's one.
    bool ObjectAlreadyDuplicated(fmx::TPersistent *clone, const fmx::TPersistent *source,
                                 fmx::TPersistent *child);

private:
    fmx::TPersistent *Find(const fmx::TPersistent *source) const;

    std::vector<const fmx::TMetaClass *> FIgnoreClasses;
    std::unordered_map<const fmx::TPersistent *, fmx::TPersistent *> FObjectMap;
    // Copies whose source parent had no copy yet when they were made, in the order they were made.
    std::vector<std::pair<fmx::TFmxObject *, fmx::TFmxObject *>> FResolveParent;
    std::vector<TVelmoraLateResolveEntry> FLateResolve;
};

// Objects that finish their own copy. DuplicateFields copies what no published property carries, before
// the owned components are copied; DoDuplicate runs after them. Implemented by components, whose lifetime
// the interface never governs.
class IDuplicatable {
public:
    static constexpr const char *IID = "{09D31EEA-C3FD-483A-9081-DE2DFBC790BC}";
    // Called on the source before anything of its copy is made, when it is copied component by component
    // (its owner's copy made no component to stand for it); raises when such a copy cannot be whole.
    virtual void CheckDuplicable(const TVelmoraDuplicator & /*duplicator*/) const {}
    virtual void DuplicateFields(fmx::TComponent * /*source*/, TVelmoraDuplicator * /*duplicator*/) {}
    // Called on the fresh copy with the object it was copied from.
    virtual void DoDuplicate(fmx::TComponent *source, TVelmoraDuplicator *duplicator) = 0;

protected:
    ~IDuplicatable() = default;
};

} // namespace velmora
