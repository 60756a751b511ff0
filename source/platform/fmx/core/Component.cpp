#include "platform/fmx/core/Component.h"

#include "platform/sys/Format.h"
#include "platform/sys/ListHoles.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

namespace fmx {

namespace {

struct TGlobalNames {
    std::mutex Lock;
    std::map<int, TFindGlobalComponentProc> Finders;
    std::vector<TComponent *> Registered;
    int NextHandle = 1;
    TIsUniqueGlobalNameProc UniqueHook;
};

// A valid identifier: an ASCII letter or '_', then letters, digits or '_'.
bool IsValidIdent(std::string_view name) {
    if (name.empty())
        return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
        if (!letter && !(i > 0 && c >= '0' && c <= '9'))
            return false;
    }
    return true;
}

TGlobalNames &GlobalNames() {
    static TGlobalNames names;
    return names;
}

} // namespace

TComponent::TComponent(TComponent *owner) {
    if (owner)
        owner->InsertComponent(this);
}

TComponent::~TComponent() {
    if (FGlobal)
        UnregisterGlobalComponent(this);
    if (!FComponentState.Contains(csDestroying))
        Destroying();
    NotifyFreeSubscribers();
    DestroyComponents();
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::PublishProperties(TPropertyPublisher<TComponent> &p) {
    p.String("Name", &TComponent::Name, &TComponent::SetName);
    p.Int64("Tag", &TComponent::Tag, &TComponent::SetTag).SetDefault("0");
}

void TComponent::Free() {
    Release();
    delete this;
}

void TComponent::Release() {
    BeforeDestruction();
    NotifyFreeSubscribers();
    if (FOwner)
        FOwner->RemoveComponent(this);
}

void TComponent::BeforeDestruction() {
    if (!FComponentState.Contains(csDestroying))
        Destroying();
}

void TComponent::Destroying() {
    // The whole owned tree, with a stack of its own: a chain of components each owning the next is as
    // deep as it is long.
    FComponentState.Include(csDestroying);
    std::vector<TComponent *> pending{this};
    while (!pending.empty()) {
        TComponent *owner = pending.back();
        pending.pop_back();
        for (TComponent *c : owner->FComponents)
            if (c && !c->FComponentState.Contains(csDestroying)) {
                c->FComponentState.Include(csDestroying);
                pending.push_back(c);
            }
    }
}

void TComponent::NotifyFreeSubscribers() {
    while (!FFreeNotifies.Empty()) {
        TComponent *subscriber = FFreeNotifies.Back();
        FFreeNotifies.Remove(subscriber);
        subscriber->FFreeNotifies.Remove(this);
        subscriber->Notification(this, opRemove);
    }
    FComponentState.Exclude(csFreeNotification);
}

void TComponent::TLinks::Add(TComponent *c) {
    if (!FLinks)
        FLinks = std::make_unique<TData>();
    TData &links = *FLinks;
    if (!links.Index.emplace(c, links.Items.size()).second)
        return;
    try {
        links.Items.push_back(c);
    } catch (...) {
        links.Index.erase(c);
        throw;
    }
}

void TComponent::TLinks::Remove(TComponent *c) {
    if (!FLinks)
        return;
    TData &links = *FLinks;
    const auto it = links.Index.find(c);
    if (it == links.Index.end())
        return;
    links.Items[it->second] = nullptr;
    links.Index.erase(it);
    if (links.Index.empty()) {
        FLinks.reset();
        return;
    }
    while (!links.Items.back())
        links.Items.pop_back();
    // Mostly holes: closed up at once, so the list never grows past twice its links.
    if (links.Items.size() > 16 && links.Items.size() > 2 * links.Index.size()) {
        std::size_t j = 0;
        for (TComponent *link : links.Items)
            if (link) {
                links.Index[link] = j;
                links.Items[j++] = link;
            }
        links.Items.resize(j);
    }
}

std::size_t TComponent::HashName(std::string_view name) noexcept {
    std::size_t h = 14695981039346656037ull;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c);
        h *= 1099511628211ull;
    }
    return h;
}

void TComponent::AppendComponent(TComponent *component) {
    const bool named = !component->FName.empty();
    if (named)
        FNames.PrepareInsert();
    component->FSlot = FComponents.size();
    if (FComponents.empty())
        FComponents.reserve(4);
    FComponents.push_back(component);
    if (named)
        FNames.Insert(component->FNameHash, component);
}

void TComponent::UnlinkComponent(TComponent *component) {
    const std::size_t slot = component->FSlot;
    if (slot >= FComponents.size() || FComponents[slot] != component)
        return;
    FComponents[slot] = nullptr;
    if (!component->FName.empty())
        FNames.Erase(component->FNameHash, component);
    ++FHoles;
    FFirstHole = FHoles == 1 ? slot : std::min(FFirstHole, slot);
    FHoles -= sys::DropTrailingHoles(FComponents, FWalks);
    if (FHoles > 16 && FHoles * 2 > FComponents.size())
        CloseHoles();
}

void TComponent::CloseHoles() const {
    if (FHoles == 0)
        return;
    FWalks.ClosingHoles(FComponents, FFirstHole);
    std::size_t j = FFirstHole;
    for (std::size_t i = FFirstHole; i < FComponents.size(); ++i)
        if (TComponent *c = FComponents[i]) {
            c->FSlot = j;
            FComponents[j++] = c;
        }
    FComponents.resize(j);
    FHoles = 0;
}

TPersistent *TComponent::GetOwner() const {
    return FOwner;
}

TComponent *TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw sys::EListError(sys::Format(sys::texts::SListIndexError, index));
    // Positions before the first hole hold: walking the list from the end while freeing closes nothing.
    if (FHoles > 0 && static_cast<std::size_t>(index) >= FFirstHole)
        CloseHoles();
    return FComponents[static_cast<std::size_t>(index)];
}

int TComponent::ComponentIndex() const {
    if (!FOwner)
        return -1;
    if (FOwner->FHoles > 0 && FSlot >= FOwner->FFirstHole)
        FOwner->CloseHoles();
    return static_cast<int>(FSlot);
}

void TComponent::ValidateRename(const TComponent *component, const std::string &newName,
                                std::size_t hash) const {
    if (newName.empty())
        return;
    const TComponent *other = FindByName(newName, hash);
    if (other && other != component)
        throw EComponentError(sys::Format(texts::SDuplicateComponentName, newName));
}

void TComponent::SetName(const std::string &newName) {
    if (newName == FName)
        return;
    if (!newName.empty() && !IsValidIdent(newName))
        throw EComponentError(sys::Format(texts::SInvalidComponentName, newName));
    const std::size_t hash = HashName(newName);
    if (FOwner) {
        FOwner->ValidateRename(this, newName, hash);
    } else if (!newName.empty() && !sys::SameText(newName, FName) && !IsUniqueGlobalComponentName(newName) &&
               FindGlobalComponent(newName) != this) {
        throw EComponentError(sys::Format(texts::SDuplicateComponentName, newName));
    }
    // Everything that can fail comes first: the index never holds a name the component does not bear.
    std::string name = newName;
    if (FOwner && !newName.empty())
        FOwner->FNames.PrepareInsert();
    if (FOwner && !FName.empty())
        FOwner->FNames.Erase(FNameHash, this);
    FName = std::move(name);
    FNameHash = hash;
    if (FOwner && !FName.empty())
        FOwner->FNames.Insert(FNameHash, this);
}

TComponent *TComponent::FindComponent(std::string_view name) const {
    if (name.empty())
        return nullptr;
    return FindByName(name, HashName(name));
}

TComponent *TComponent::FindByName(std::string_view name, std::size_t hash) const {
    return FNames.Find(hash, [name](const TComponent *c) { return sys::SameText(c->FName, name); });
}

void TComponent::InsertComponent(TComponent *component) {
    if (!component)
        return;
    // Only a component that owns something can be one of this component's owners.
    if (component->ComponentCount() > 0 || component == this)
        for (const TComponent *o = this; o; o = o->FOwner)
            if (o == component)
                throw EComponentError(texts::SInvalidOwner);
    if (component->FOwner == this) {
        UnlinkComponent(component);
        AppendComponent(component);
        return;
    }
    ValidateRename(component, component->FName, component->FNameHash);
    if (component->FOwner)
        component->FOwner->RemoveComponent(component);
    AppendComponent(component);
    component->FOwner = this;
    if (FComponentState.Contains(csDesigning))
        component->SetDesigning(true);
    Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent *component) {
    if (!component || component->FOwner != this)
        return;
    Notification(component, opRemove);
    UnlinkComponent(component);
    component->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
    // Freeing an owned component frees what it owns from inside its destructor, so a chain of components
    // each owning the next would free itself one call level per link. Past a bounded depth a released
    // component (already off its owner's list, told and notified) is freed by the outermost call instead,
    // once the one that owned it is done: the stack stays bounded however long the chain.
    constexpr int maxDepth = 64;
    thread_local int depth = 0;
    thread_local std::vector<TComponent *> deferred;
    ++depth;
    const auto leave = sys::ScopeExit([] { --depth; });
    while (!FComponents.empty()) {
        TComponent *c = FComponents.back();
        c->Release();
        // Release took it off the list; a component that refused to go is dropped so the loop ends.
        if (!FComponents.empty() && FComponents.back() == c) {
            UnlinkComponent(c);
            c->FOwner = nullptr;
        }
        if (depth > maxDepth)
            deferred.push_back(c);
        else
            delete c;
    }
    if (depth == 1)
        while (!deferred.empty()) {
            TComponent *c = deferred.back();
            deferred.pop_back();
            delete c;
        }
}

void TComponent::Notification(TComponent *component, TOperation operation) {
    // Only the owner and those that asked (FreeNotification) are told: passing every insert and removal on
    // to all owned components would make an owner of thousands of components quadratic to fill or empty.
    if (operation == opRemove && component)
        DropFreeLink(component);
}

void TComponent::AddFreeLink(TComponent *component) {
    FFreeNotifies.Add(component);
}

void TComponent::DropFreeLink(TComponent *component) {
    FFreeNotifies.Remove(component);
    component->FFreeNotifies.Remove(this);
}

void TComponent::FreeNotification(TComponent *component) {
    if (!component || component == this)
        return;
    AddFreeLink(component);
    component->AddFreeLink(this);
    FComponentState.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent *component) {
    if (component)
        DropFreeLink(component);
}

void TComponent::SetDesigning(bool value, bool setChildren) {
    // The owned tree with a stack of its own, as in Destroying: a chain of components each owning the next
    // is as deep as it is long.
    std::vector<TComponent *> pending{this};
    while (!pending.empty()) {
        TComponent *c = pending.back();
        pending.pop_back();
        if (value)
            c->FComponentState.Include(csDesigning);
        else
            c->FComponentState.Exclude(csDesigning);
        if (setChildren)
            for (auto it = c->FComponents.rbegin(); it != c->FComponents.rend(); ++it)
                if (*it)
                    pending.push_back(*it);
    }
}

void TComponent::SetComponentStateFlag(TComponentStateFlag flag, bool value) {
    if (value)
        FComponentState.Include(flag);
    else
        FComponentState.Exclude(flag);
}

void TComponent::Loaded() {
    FComponentState.Exclude(csLoading);
}

int RegisterFindGlobalComponentProc(TFindGlobalComponentProc proc) {
    auto &g = GlobalNames();
    std::lock_guard lock(g.Lock);
    const int handle = g.NextHandle++;
    g.Finders.emplace(handle, std::move(proc));
    return handle;
}

void UnregisterFindGlobalComponentProc(int handle) {
    auto &g = GlobalNames();
    std::lock_guard lock(g.Lock);
    g.Finders.erase(handle);
}

void RegisterGlobalComponent(TComponent *component) {
    if (!component)
        return;
    auto &g = GlobalNames();
    std::lock_guard lock(g.Lock);
    if (std::find(g.Registered.begin(), g.Registered.end(), component) == g.Registered.end())
        g.Registered.push_back(component);
    component->FGlobal = true;
}

void UnregisterGlobalComponent(TComponent *component) {
    if (!component)
        return;
    auto &g = GlobalNames();
    std::lock_guard lock(g.Lock);
    std::erase(g.Registered, component);
    component->FGlobal = false;
}

TComponent *FindGlobalComponent(std::string_view name) {
    if (name.empty())
        return nullptr;
    std::vector<TFindGlobalComponentProc> finders;
    {
        auto &g = GlobalNames();
        std::lock_guard lock(g.Lock);
        for (TComponent *c : g.Registered)
            if (sys::SameText(c->Name(), name))
                return c;
        for (const auto &[handle, proc] : g.Finders)
            finders.push_back(proc);
    }
    // Asked outside the lock: a finder may look up names itself.
    for (const auto &find : finders)
        if (TComponent *c = find(name))
            return c;
    return nullptr;
}

TIsUniqueGlobalNameProc SetIsUniqueGlobalComponentNameProc(TIsUniqueGlobalNameProc proc) {
    auto &g = GlobalNames();
    std::lock_guard lock(g.Lock);
    std::swap(g.UniqueHook, proc);
    return proc;
}

bool IsUniqueGlobalComponentName(std::string_view name) {
    TIsUniqueGlobalNameProc hook;
    {
        auto &g = GlobalNames();
        std::lock_guard lock(g.Lock);
        hook = g.UniqueHook;
    }
    return hook ? hook(name) : FindGlobalComponent(name) == nullptr;
}

} // namespace fmx
