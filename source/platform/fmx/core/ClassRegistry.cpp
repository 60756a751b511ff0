/*
 * Keeps one process-wide list of class references behind a mutex, which is held for one
 * registration, removal or lookup at a time. Names are found by a linear walk in list order, so
 * unregistering a class uncovers the next one with the same plain name. The batch functions lock
 * anew for each class, so another thread can see part of a batch.
 */
#include "platform/fmx/core/ClassRegistry.h"

#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <mutex>

namespace fmx {

namespace {

// Registration order is kept: a plain name shared by two units finds the first one.
struct TRegistry {
    std::mutex Lock;
    std::vector<const TMetaClass *> Classes;
};

TRegistry &Registry() {
    static TRegistry registry;
    return registry;
}

// The caller holds the registry's lock. A dot picks the comparison: "Velmora.Box.TBox" is held
// against qualified names only, "TBox" against plain ones only.
const TMetaClass *Lookup(const std::vector<const TMetaClass *> &classes, std::string_view name) {
    const bool qualified = name.find('.') != std::string_view::npos;
    for (const TMetaClass *c : classes)
        if (qualified ? sys::SameText(c->QualifiedClassName(), name) : sys::SameText(c->ClassName(), name))
            return c;
    return nullptr;
}

} // namespace

void RegisterClass(const TMetaClass &meta) {
    auto &r = Registry();
    std::lock_guard lock(r.Lock);
    if (std::find(r.Classes.begin(), r.Classes.end(), &meta) != r.Classes.end())
        return;
    const std::string qualified = meta.QualifiedClassName();
    for (const TMetaClass *c : r.Classes)
        if (sys::SameText(c->QualifiedClassName(), qualified))
            throw EFilerError(sys::Format(texts::SDuplicateClass, qualified));
    r.Classes.push_back(&meta);
}

// A duplicate that raises midway leaves the classes before it registered.
void RegisterClasses(std::initializer_list<const TMetaClass *> classes) {
    for (const TMetaClass *c : classes)
        RegisterClass(*c);
}

void UnRegisterClass(const TMetaClass &meta) {
    auto &r = Registry();
    std::lock_guard lock(r.Lock);
    std::erase(r.Classes, &meta);
}

void UnRegisterClasses(std::initializer_list<const TMetaClass *> classes) {
    for (const TMetaClass *c : classes)
        UnRegisterClass(*c);
}

const TMetaClass *GetClass(std::string_view name) {
    auto &r = Registry();
    std::lock_guard lock(r.Lock);
    return Lookup(r.Classes, name);
}

const TMetaClass &FindClass(std::string_view name) {
    const TMetaClass *c = GetClass(name);
    if (!c)
        throw EClassNotFound(sys::Format(texts::SClassNotFound, std::string(name)));
    return *c;
}

std::vector<const TMetaClass *> RegisteredClasses() {
    auto &r = Registry();
    std::lock_guard lock(r.Lock);
    // Copied under the lock, so later registrations do not disturb the caller's walk.
    return r.Classes;
}

} // namespace fmx
