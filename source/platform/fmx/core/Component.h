// TComponent: a named object in an ownership tree. An owner deletes what it owns, keeps names unique below
// it, and is told when a component comes or goes; free-notification subscribers are told when one is freed.
#pragma once

#include "platform/fmx/core/Persistent.h"
#include "platform/fmx/core/PropertyInfo.h"
#include "platform/fmx/math/EnumSet.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/FlatIndex.h"
#include "platform/sys/ListWalks.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace fmx {

class EComponentError : public sys::Exception {
public:
    using sys::Exception::Exception;
};

namespace texts {
inline constexpr const char *SInvalidComponentName = "'%s' is not a valid component name";
inline constexpr const char *SDuplicateComponentName = "A component named %s already exists";
inline constexpr const char *SInvalidOwner = "A component cannot own itself or one of its owners";
} // namespace texts

enum TOperation { opInsert, opRemove };

enum TComponentStateFlag {
    csLoading,          // properties are being read from a stream; cleared by Loaded
    csReading,          // the stream reader is filling this component
    csWriting,          // the component is being written to a stream
    csDestroying,       // deletion has begun; set on the whole owned tree before anything is freed
    csDesigning,        // the component lives in a designer
    csUpdating,         // an update of the component is under way
    csFreeNotification, // some other component asked to be told when this one is freed
};
using TComponentState = TEnumSet<TComponentStateFlag>;

class TComponent : public TPersistent {
    VELMORA_CLASS(TComponent, TPersistent, "fmx")

    // Joins `owner`'s components when there is one. During this constructor the object is only a
    // TComponent: the owner's opInsert notification sees it by identity, not by its final class.
    explicit TComponent(TComponent *owner);
    // Marks the whole owned tree csDestroying, tells free-notification subscribers (opRemove), frees the
    // owned components, last created first (each leaves this owner before its destructor runs), and
    // leaves the owner, which is told (opRemove).
    ~TComponent() override;

    // Deletes the component. While it is still whole, it runs BeforeDestruction, tells its subscribers
    // and leaves its owner, so receivers of opRemove see its real class and derived destructors see
    // csDestroying. Prefer it (or TComponentDeleter) to a plain delete, which does these steps later.
    void Free();
    // Marks this component and everything it owns csDestroying; the owner calls it before deleting an owned
    // component. Overrides call the inherited one first.
    virtual void BeforeDestruction();

    TComponent *Owner() const noexcept { return FOwner; }
    TPersistent *GetOwner() const override;
    int ComponentCount() const noexcept { return static_cast<int>(FComponents.size() - FHoles); }
    TComponent *Components(int index) const;
    // Calls `visit` for each owned component, in order. The visits may add, remove and free components:
    // each one still owned when the walk reaches its place is visited once, and none that left is (see
    // sys::TListWalks).
    template <class F> void ForEachComponent(F &&visit) const { FWalks.Walk(FComponents, visit); }
    // Position in the owner's components, -1 without owner.
    int ComponentIndex() const;

    const std::string &Name() const noexcept { return FName; }
    // An empty name, or a valid identifier unique (letter case ignored) among the owner's components; an
    // owner-less component's name must pass the global name check. EComponentError otherwise.
    virtual void SetName(const std::string &newName);
    int64_t Tag() const noexcept { return FTag; }
    void SetTag(int64_t value) noexcept { FTag = value; }
    // Any object the user links to the component (not owned, never looked into).
    void *TagObject() const noexcept { return FTagObject; }
    void SetTagObject(void *value) noexcept { FTagObject = value; }

    // A component that is not stored is left out when its owner's tree is written to a form stream (an
    // owner's helper objects, for instance); a sub-component is written as a property of the component
    // that publishes it, never as a child object of its own.
    bool Stored() const noexcept { return FStored; }
    void SetStored(bool value) noexcept { FStored = value; }
    bool IsSubComponent() const noexcept { return FSubComponent; }
    void SetSubComponent(bool value) noexcept { FSubComponent = value; }

    // The owned component of that name, letter case ignored; none for an empty name.
    TComponent *FindComponent(std::string_view name) const;
    // Takes `component` into this owner (from its former owner, if any) and notifies opInsert. A component
    // already owned here moves to the end of the list, without notifications.
    void InsertComponent(TComponent *component);
    // Notifies opRemove and lets the component go; it is not deleted.
    void RemoveComponent(TComponent *component);
    // Deletes every owned component, last first.
    void DestroyComponents();

    // `component` will be told (Notification opRemove) when this component is freed, and the other way
    // round; the link holds across owners and is dropped on either side's destruction.
    void FreeNotification(TComponent *component);
    void RemoveFreeNotification(TComponent *component);

    const TComponentState &ComponentState() const noexcept { return FComponentState; }
    // Sets or clears csDesigning here and, with `setChildren`, on everything owned below.
    void SetDesigning(bool value, bool setChildren = true);
    // For the stream reader and writer: sets or clears one state flag of this component only.
    void SetComponentStateFlag(TComponentStateFlag flag, bool value);
    // Called after the component's properties were read; clears csLoading.
    virtual void Loaded();

    static void PublishProperties(TPropertyPublisher<TComponent> &p);

protected:
    // Called on the owner for `component` joining (opInsert) or leaving (opRemove) it, and on the
    // free-notification subscribers (opRemove) when `component` is freed. It is not passed on to the owned
    // components: a component that keeps a reference to another, a sibling included, asks for
    // FreeNotification. The base drops the link to a removed component. Overrides call the inherited one;
    // during opRemove the component may be partly destroyed, so compare it by identity only.
    virtual void Notification(TComponent *component, TOperation operation);

private:
    void Destroying();
    // The steps of Free that need the whole object.
    void Release();
    void NotifyFreeSubscribers();
    void ValidateRename(const TComponent *component, const std::string &newName, std::size_t hash) const;
    void AddFreeLink(TComponent *component);
    void DropFreeLink(TComponent *component);
    friend void RegisterGlobalComponent(TComponent *component);
    friend void UnregisterGlobalComponent(TComponent *component);

    // The owned components in order. A component that leaves from the middle leaves a hole (nullptr) that
    // the next look-up by position at or after the first hole closes: leaving costs no shift of the rest,
    // so emptying an owner of thousands, in any order, stays linear. The last entry is never a hole.
    void AppendComponent(TComponent *component);
    void UnlinkComponent(TComponent *component);
    void CloseHoles() const;

    // A name's hash as FindComponent compares names: ASCII letters in either case are the same.
    static std::size_t HashName(std::string_view name) noexcept;
    // The owned component of that name, whose hash is given.
    TComponent *FindByName(std::string_view name, std::size_t hash) const;

    // The owned components that have a name, by their names' hashes (kept in each component, computed once
    // per name): a look-up or a rename costs the same below an owner of ten components as below one of a
    // hundred thousand (reading a form names every one of them); a component leaves by identity, its name
    // is not compared.
    using TNameIndex = sys::TFlatIndex<TComponent *, nullptr>;

    // The free-notification links in the order they were made, with an index for finding one at once. Most
    // components have none: until the first link they cost one pointer, and dropping a link from them
    // (each component that leaves its owner does) looks nothing up.
    class TLinks {
    public:
        bool Empty() const noexcept { return !FLinks; }
        void Add(TComponent *c);
        void Remove(TComponent *c);
        // The link made last.
        TComponent *Back() const { return FLinks->Items.back(); }

    private:
        struct TData {
            std::vector<TComponent *> Items; // holes (nullptr) where links went; never one at the end
            std::unordered_map<TComponent *, std::size_t> Index;
        };
        std::unique_ptr<TData> FLinks; // none while there is no link
    };

    TComponent *FOwner = nullptr;
    // Beside the owner and the owned list, at the object's start: marking a large tree as going, and then
    // freeing it, reads one cache line of each component rather than two.
    TComponentState FComponentState;
    mutable std::vector<TComponent *> FComponents;
    mutable std::size_t FHoles = 0;
    mutable std::size_t FFirstHole = 0; // meaningful while FHoles > 0
    mutable std::size_t FSlot = 0;      // this component's entry in the owner's FComponents
    sys::TListWalks FWalks;
    TNameIndex FNames;
    TLinks FFreeNotifies;
    std::string FName;
    std::size_t FNameHash = 0; // HashName(FName)
    int64_t FTag = 0;
    void *FTagObject = nullptr;
    bool FStored = true;
    bool FSubComponent = false;
    bool FGlobal = false; // in the registry of top-level components
};

// Deletes through TComponent::Free, for std::unique_ptr of owner-less components.
struct TComponentDeleter {
    void operator()(TComponent *component) const { component->Free(); }
};

// The global name check for owner-less components. Finders (the application's forms, say) are asked in
// order of registration; the unique-name hook, when installed, alone decides whether a name is free.
using TFindGlobalComponentProc = std::function<TComponent *(std::string_view name)>;
using TIsUniqueGlobalNameProc = std::function<bool(std::string_view name)>;
// Returns a handle for UnregisterFindGlobalComponentProc.
int RegisterFindGlobalComponentProc(TFindGlobalComponentProc proc);
void UnregisterFindGlobalComponentProc(int handle);
// The registered top-level components first (name letter case ignored, in order of registration), then
// the finders; none for an empty name.
TComponent *FindGlobalComponent(std::string_view name);
// Top-level components (a form, a scene root) that the global lookup finds by name. A component leaves the
// registry when it is freed; registering one twice keeps it once.
void RegisterGlobalComponent(TComponent *component);
void UnregisterGlobalComponent(TComponent *component);
// Installs the hook (an empty one removes it) and returns the previous one.
TIsUniqueGlobalNameProc SetIsUniqueGlobalComponentNameProc(TIsUniqueGlobalNameProc proc);
// The hook's answer; without a hook, true when no global component bears the name.
bool IsUniqueGlobalComponentName(std::string_view name);

} // namespace fmx
