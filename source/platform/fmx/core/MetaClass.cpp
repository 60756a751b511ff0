/*
 * Builds the runtime description of a class and creates instances through the factory pointers it
 * holds. The constructor runs the setup first, which fills in the factories and declared
 * properties, then merges those into a copy of the parent's flat list. The parent must outlive
 * this object, since that list holds raw pointers to properties the ancestors own.
 */
#include "platform/fmx/core/MetaClass.h"

#include "platform/fmx/core/Component.h"
#include "platform/fmx/core/PropertyInfo.h"
#include "platform/sys/Format.h"
#include "platform/sys/Strings.h"

namespace fmx {

namespace {
constexpr const char *SCannotCreate = "Cannot create an instance of %s";
}

TMetaClass::TMetaClass(std::string className, std::string unitName, const TMetaClass *parent, TSetup setup)
    : FClassName(std::move(className)), FUnitName(std::move(unitName)), FParent(parent) {
    if (setup)
        setup(*this);
    // Every class's list is made once, when the class is: a clone or a stream walks it once per object.
    if (FParent)
        FAllProperties = FParent->FAllProperties;
    for (const auto &p : FProperties) {
        // A redeclared name drops the inherited entry and goes to the end: a parent's A, B with
        // own properties a, C gives B, a, C.
        std::erase_if(FAllProperties, [&](const TPropertyInfo *q) { return sys::SameText(q->Name(), p->Name()); });
        FAllProperties.push_back(p.get());
    }
}

// Defined here because destroying the owned properties needs the complete TPropertyInfo, which the
// header only declares.
TMetaClass::~TMetaClass() = default;

std::string TMetaClass::QualifiedClassName() const {
    return FUnitName.empty() ? FClassName : FUnitName + "." + FClassName;
}

bool TMetaClass::InheritsFrom(const TMetaClass &ancestor) const noexcept {
    for (const TMetaClass *c = this; c; c = c->FParent)
        if (c == &ancestor)
            return true;
    return false;
}

TPersistent *TMetaClass::Create() const {
    // A collection item's class has only FNewItem set, so it falls through to the exception.
    if (FNewDefault)
        return FNewDefault();
    if (FNewComponent)
        return CreateComponent(nullptr);
    throw sys::EInvalidOperation(sys::Format(SCannotCreate, FClassName));
}

TComponent *TMetaClass::CreateComponent(TComponent *owner) const {
    if (!FNewComponent)
        throw sys::EInvalidOperation(sys::Format(SCannotCreate, FClassName));
    return FNewComponent(owner);
}

TCollectionItem *TMetaClass::CreateItem(TCollection *collection) const {
    if (!FNewItem)
        throw sys::EInvalidOperation(sys::Format(SCannotCreate, FClassName));
    return FNewItem(collection);
}

const TPropertyInfo *TMetaClass::FindProperty(std::string_view name) const {
    for (const TMetaClass *c = this; c; c = c->FParent)
        for (const auto &p : c->FProperties)
            if (sys::SameText(p->Name(), name))
                return p.get();
    return nullptr;
}

void TMetaClass::AddProperty(std::unique_ptr<TPropertyInfo> property) {
    FProperties.push_back(std::move(property));
}

} // namespace fmx
