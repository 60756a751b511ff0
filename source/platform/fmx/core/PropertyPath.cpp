/*
 * Walks a dotted path one segment at a time, carrying the current object and the last component
 * passed. The loop consumes each segment that ends in a dot; the text left over is looked up as a
 * property of the object reached. Each failure returns an empty target, and its message is written
 * only if asked for.
 */
#include "platform/fmx/core/PropertyPath.h"

#include "platform/fmx/core/FmxObject.h"
#include "platform/sys/Strings.h"

namespace fmx {

namespace {

TFmxObject *ChildNamed(TPersistent *instance, std::string_view name) {
    // An instance of another type casts to null and so has no children; among children with equal
    // names the first wins.
    if (const auto *parent = dynamic_cast<const TFmxObject *>(instance))
        for (TFmxObject *child : parent->Children())
            if (sys::SameText(child->Name(), name))
                return child;
    return nullptr;
}

} // namespace

TPropertyTarget ResolvePropertyPath(TPersistent *root, std::string_view path, std::string *failure) {
    const auto fail = [&](std::string_view segment, const std::string &why) {
        if (failure)
            *failure = "\"" + std::string(segment) + "\" " + why;
        return TPropertyTarget{};
    };
    TPersistent *instance = root;
    TComponent *component = nullptr;
    if (!instance || path.empty()) {
        if (failure)
            *failure = instance ? "the path is empty" : "there is no object to start from";
        return {};
    }
    for (std::size_t dot = path.find('.'); dot != std::string_view::npos; dot = path.find('.')) {
        const std::string_view segment = path.substr(0, dot);
        path.remove_prefix(dot + 1);
        const std::string className = instance->ClassType().ClassName();
        const TPropertyInfo *p = instance->ClassType().FindProperty(segment);
        // A property of another kind does not hide a child with the same name.
        if (p && p->Kind() == TTypeKind::Class) {
            instance = p->GetObject(instance);
            if (!instance)
                return fail(segment, "holds no object");
        } else if (TFmxObject *child = ChildNamed(instance, segment)) {
            instance = child;
        } else {
            return fail(segment, "names no object property or child of " + className);
        }
        // A non-component object keeps the earlier component: in "Light1.Position.X", Position
        // leaves Light1 in place. Returning to the root clears it.
        if (auto *passed = dynamic_cast<TComponent *>(instance))
            component = passed == root ? nullptr : passed;
    }
    const TPropertyInfo *property = instance->ClassType().FindProperty(path);
    if (!property)
        return fail(path, "names no property of " + instance->ClassType().ClassName());
    return TPropertyTarget{instance, property, component};
}

} // namespace fmx
