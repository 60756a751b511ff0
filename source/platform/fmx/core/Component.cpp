#include "platform/fmx/core/Component.h"

#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <map>
#include <mutex>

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
    FComponentState.Include(csDestroying);
    for (TComponent *c : FComponents)
        if (!c->FComponentState.Contains(csDestroying))
            c->Destroying();
}

void TComponent::NotifyFreeSubscribers() {
    while (!FFreeNotifies.empty()) {
        TComponent *subscriber = FFreeNotifies.back();
        FFreeNotifies.pop_back();
        std::erase(subscriber->FFreeNotifies, this);
        subscriber->Notification(this, opRemove);
    }
    FComponentState.Exclude(csFreeNotification);
}

TPersistent *TComponent::GetOwner() const {
    return FOwner;
}

TComponent *TComponent::Components(int index) const {
    if (index < 0 || index >= ComponentCount())
        throw sys::EListError(sys::Format(sys::texts::SListIndexError, index));
    return FComponents[static_cast<std::size_t>(index)];
}

int TComponent::ComponentIndex() const {
    if (!FOwner)
        return -1;
    const auto &list = FOwner->FComponents;
    return static_cast<int>(std::find(list.begin(), list.end(), this) - list.begin());
}

void TComponent::ValidateRename(const TComponent *component, const std::string &newName) const {
    if (newName.empty())
        return;
    const TComponent *other = FindComponent(newName);
    if (other && other != component)
        throw EComponentError(sys::Format(texts::SDuplicateComponentName, newName));
}

void TComponent::SetName(const std::string &newName) {
    if (newName == FName)
        return;
    if (!newName.empty() && !IsValidIdent(newName))
        throw EComponentError(sys::Format(texts::SInvalidComponentName, newName));
    if (FOwner) {
        FOwner->ValidateRename(this, newName);
    } else if (!newName.empty() && !sys::SameText(newName, FName) && !IsUniqueGlobalComponentName(newName) &&
               FindGlobalComponent(newName) != this) {
        throw EComponentError(sys::Format(texts::SDuplicateComponentName, newName));
    }
    FName = newName;
}

TComponent *TComponent::FindComponent(std::string_view name) const {
    if (name.empty())
        return nullptr;
    for (TComponent *c : FComponents)
        if (sys::SameText(c->FName, name))
            return c;
    return nullptr;
}

void TComponent::InsertComponent(TComponent *component) {
    if (!component)
        return;
    for (const TComponent *o = this; o; o = o->FOwner)
        if (o == component)
            throw EComponentError(texts::SInvalidOwner);
    if (component->FOwner == this) {
        std::erase(FComponents, component);
        FComponents.push_back(component);
        return;
    }
    ValidateRename(component, component->FName);
    if (component->FOwner)
        component->FOwner->RemoveComponent(component);
    FComponents.push_back(component);
    component->FOwner = this;
    if (FComponentState.Contains(csDesigning))
        component->SetDesigning(true);
    Notification(component, opInsert);
}

void TComponent::RemoveComponent(TComponent *component) {
    if (!component || component->FOwner != this)
        return;
    Notification(component, opRemove);
    std::erase(FComponents, component);
    component->FOwner = nullptr;
}

void TComponent::DestroyComponents() {
    while (!FComponents.empty()) {
        TComponent *c = FComponents.back();
        c->Release();
        // Release took it off the list; a component that refused to go is dropped so the loop ends.
        if (!FComponents.empty() && FComponents.back() == c) {
            FComponents.pop_back();
            c->FOwner = nullptr;
        }
        delete c;
    }
}

void TComponent::Notification(TComponent *component, TOperation operation) {
    if (operation == opRemove && component)
        DropFreeLink(component);
    // By index: a receiver may add or remove components while it is told.
    for (std::size_t i = 0; i < FComponents.size(); ++i)
        FComponents[i]->Notification(component, operation);
}

void TComponent::AddFreeLink(TComponent *component) {
    if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), component) == FFreeNotifies.end())
        FFreeNotifies.push_back(component);
}

void TComponent::DropFreeLink(TComponent *component) {
    std::erase(FFreeNotifies, component);
    std::erase(component->FFreeNotifies, this);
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
    if (value)
        FComponentState.Include(csDesigning);
    else
        FComponentState.Exclude(csDesigning);
    if (setChildren)
        for (TComponent *c : FComponents)
            c->SetDesigning(value, true);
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
