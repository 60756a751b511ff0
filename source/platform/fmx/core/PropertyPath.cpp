#include "platform/fmx/core/PropertyPath.h"

#include "platform/fmx/core/FmxObject.h"
#include "platform/sys/Strings.h"

namespace fmx {

TPropertyTarget ResolvePropertyPath(TPersistent *root, std::string_view path) {
    TPersistent *instance = root;
    TComponent *component = nullptr;
    if (!instance || path.empty())
        return {};
    for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
        const std::string_view segment = path.substr(0, dot);
        path.remove_prefix(dot + 1);
        const TPropertyInfo *p = instance->ClassType().FindProperty(segment);
        if (p && p->Kind() == TTypeKind::Class) {
            instance = p->GetObject(instance);
        } else if (const auto *parent = dynamic_cast<const TFmxObject *>(instance)) {
            for (TFmxObject *child : parent->Children())
                if (sys::SameText(child->Name(), segment) && child->ClassType().FindProperty(path)) {
                    instance = child;
                    break;
                }
        }
        if (!instance)
            return {};
        if (auto *passed = dynamic_cast<TComponent *>(instance))
            component = passed == root ? nullptr : passed;
    }
    const TPropertyInfo *property = instance->ClassType().FindProperty(path);
    return property ? TPropertyTarget{instance, property, component} : TPropertyTarget{};
}

} // namespace fmx
