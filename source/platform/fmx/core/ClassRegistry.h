// The class registry: classes registered by their modules at start-up (and removed at shut-down) are found
// by name, plain ("TBox") or qualified ("Velmora.Box.TBox"), and created through their class reference.
#pragma once

#include "platform/fmx/core/MetaClass.h"
#include "platform/sys/Exceptions.h"

#include <initializer_list>
#include <string_view>
#include <vector>

namespace fmx {

class EFilerError : public sys::Exception {
public:
    using sys::Exception::Exception;
};
VELMORA_DECLARE_EXCEPTION(EClassNotFound, EFilerError);

namespace texts {
inline constexpr const char *SClassNotFound = "Class %s not found";
inline constexpr const char *SDuplicateClass = "A class named %s already exists";
} // namespace texts

// Registering a class twice does nothing; another class under a qualified name already taken raises
// EFilerError. Classes of the same plain name may be registered from different units: the plain name then
// finds the first registered.
void RegisterClass(const TMetaClass &meta);
void RegisterClasses(std::initializer_list<const TMetaClass *> classes);
void UnRegisterClass(const TMetaClass &meta);
void UnRegisterClasses(std::initializer_list<const TMetaClass *> classes);
// By plain or qualified name, letter case ignored; nullptr when not registered.
const TMetaClass *GetClass(std::string_view name);
// As GetClass, raising EClassNotFound.
const TMetaClass &FindClass(std::string_view name);
// Every registered class, in registration order.
std::vector<const TMetaClass *> RegisteredClasses();

} // namespace fmx
