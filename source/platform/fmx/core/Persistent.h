// The root of the component model: an object that knows its class and can copy another object's content
// through Assign/AssignTo, each side deciding which pairs of classes it supports.
#pragma once

#include "platform/fmx/core/MetaClass.h"

#include <cstdint>
#include <string>

namespace fmx {

class TFiler;

class TPersistent {
public:
    TPersistent() = default;
    virtual ~TPersistent() = default;
    TPersistent(const TPersistent &) = delete;
    TPersistent &operator=(const TPersistent &) = delete;

    static const TMetaClass &StaticClass();
    virtual const TMetaClass &ClassType() const { return StaticClass(); }
    virtual std::string ClassName() const { return ClassType().ClassName(); }
    bool InheritsFrom(const TMetaClass &ancestor) const noexcept {
        return ClassType().InheritsFrom(ancestor);
    }

    // Copies the content of `source` into this object. The base asks the source to do it (AssignTo), so
    // either class can support the pair; when neither does, EConvertError "Cannot assign a X to a Y".
    virtual void Assign(const TPersistent *source);
    // The object that owns this one (a component's owner, an owned collection's owner), or none.
    virtual TPersistent *GetOwner() const { return nullptr; }
    // Names the unpublished data a form stream keeps for this object (TFiler::DefineProperty and
    // DefineBinaryProperty); the base defines none. Overrides call the inherited one first.
    virtual void DefineProperties(TFiler &filer) { (void)filer; }

protected:
    // Copies this object into `dest`; the base raises the cannot-assign error.
    virtual void AssignTo(TPersistent *dest) const;
    // Raises EConvertError naming the source's class ("nil" without one) and this object's class.
    [[noreturn]] void AssignError(const TPersistent *source) const;
};

// The default hash code of an object: a 32-bit number made from its address, fixed while it lives.
inline int32_t IdentityHash(const void *object) noexcept {
    const auto address = reinterpret_cast<uintptr_t>(object);
    return static_cast<int32_t>(static_cast<uint32_t>(address ^ (address >> 32)));
}

} // namespace fmx
