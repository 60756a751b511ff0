// Class references for the component model: one TMetaClass per class, holding its name and unit, its parent
// class, the constructor to create an instance by name, and the published properties it declares.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace fmx {

class TPersistent;
class TComponent;
class TCollection;
class TCollectionItem;
class TPropertyInfo;
template <class T> class TPropertyPublisher;

// A class publishes properties through a static PublishProperties(TPropertyPublisher<Class>&) of its own;
// one inherited from the base class takes another publisher type and so does not count twice.
template <class C>
concept DeclaresPublishedProperties = requires {
    static_cast<void (*)(TPropertyPublisher<C> &)>(&C::PublishProperties);
};

class TMetaClass {
public:
    using TSetup = void (*)(TMetaClass &);

    TMetaClass(std::string className, std::string unitName, const TMetaClass *parent, TSetup setup);
    ~TMetaClass();
    TMetaClass(const TMetaClass &) = delete;
    TMetaClass &operator=(const TMetaClass &) = delete;

    const std::string &ClassName() const noexcept { return FClassName; }
    const std::string &UnitName() const noexcept { return FUnitName; }
    // "Unit.TClass"; the class name alone when the class has no unit.
    std::string QualifiedClassName() const;
    const TMetaClass *ClassParent() const noexcept { return FParent; }
    // True for this class and every class derived from `ancestor`.
    bool InheritsFrom(const TMetaClass &ancestor) const noexcept;

    // Creation through the class's own constructor. A class that is abstract or has no constructor of the
    // kind asked for raises EInvalidOperation. Create() gives a component without owner.
    bool CanCreate() const noexcept { return FNewDefault || FNewComponent || FNewItem; }
    TPersistent *Create() const;
    TComponent *CreateComponent(TComponent *owner) const;
    TCollectionItem *CreateItem(TCollection *collection) const;

    // The published property of that name (letter case ignored), this class first, then its ancestors.
    const TPropertyInfo *FindProperty(std::string_view name) const;
    // All published properties: the ancestors' first, each class's in declaration order. A property a class
    // publishes again under an inherited name takes the place of the inherited one at its own position.
    const std::vector<const TPropertyInfo *> &Properties() const noexcept { return FAllProperties; }
    // Only the properties this class declares itself.
    const std::vector<std::unique_ptr<TPropertyInfo>> &DeclaredProperties() const noexcept {
        return FProperties;
    }
    // Used by TPropertyPublisher while the class is being set up (and only then: the list of all
    // properties is made when the setup ends).
    void AddProperty(std::unique_ptr<TPropertyInfo> property);

    // Fills in the constructors and published properties of class C; VELMORA_CLASS passes it on.
    template <class C> static void Setup(TMetaClass &meta) {
        if constexpr (!std::is_abstract_v<C>) {
            if constexpr (std::is_base_of_v<TCollectionItem, C>) {
                if constexpr (std::is_constructible_v<C, TCollection *>)
                    meta.FNewItem = [](TCollection *c) -> TCollectionItem * { return new C(c); };
            } else if constexpr (std::is_base_of_v<TComponent, C>) {
                if constexpr (std::is_constructible_v<C, TComponent *>)
                    meta.FNewComponent = [](TComponent *owner) -> TComponent * { return new C(owner); };
            } else if constexpr (std::is_default_constructible_v<C>) {
                meta.FNewDefault = []() -> TPersistent * { return new C(); };
            }
        }
        if constexpr (DeclaresPublishedProperties<C>) {
            TPropertyPublisher<C> publisher(meta);
            C::PublishProperties(publisher);
        }
    }

private:
    std::string FClassName;
    std::string FUnitName;
    const TMetaClass *FParent;
    std::vector<std::unique_ptr<TPropertyInfo>> FProperties;
    std::vector<const TPropertyInfo *> FAllProperties;
    TPersistent *(*FNewDefault)() = nullptr;
    TComponent *(*FNewComponent)(TComponent *) = nullptr;
    TCollectionItem *(*FNewItem)(TCollection *) = nullptr;
};

} // namespace fmx

// Declares a class of the component model: its class reference StaticClass(), the virtual ClassType() and
// `inherited`. Put it first in the class body; the members that follow it are public.
#define VELMORA_CLASS(Class, Base, Unit)                                                                     \
public:                                                                                                      \
    using inherited = Base;                                                                                  \
    static const ::fmx::TMetaClass &StaticClass() {                                                          \
        static const ::fmx::TMetaClass meta(#Class, Unit, &Base::StaticClass(),                              \
                                            &::fmx::TMetaClass::Setup<Class>);                               \
        return meta;                                                                                         \
    }                                                                                                        \
    const ::fmx::TMetaClass &ClassType() const override {                                                    \
        return StaticClass();                                                                                \
    }
