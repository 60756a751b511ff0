// The class registry: lookup by plain and qualified name, creation through the class reference, and
// the derives-from test.
#include "Widgets.h"

#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/Collection.h"

#include <gtest/gtest.h>

using namespace fmx;
using namespace velmora::test;

namespace other {
// The same plain name from another unit, and a clash under the very same qualified name.
class TWidget : public TComponent {
    VELMORA_CLASS(TWidget, TComponent, "Test.Other")
    explicit TWidget(TComponent *owner) : TComponent(owner) {}
};
class TClash : public TComponent {
    VELMORA_CLASS(TWidget, TComponent, "Test.Widgets")
    explicit TClash(TComponent *owner) : TComponent(owner) {}
};
} // namespace other

namespace {

// Registered at the start of each test and removed at its end, as a module does.
class ClassRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterClasses(
            {&TWidget::StaticClass(), &TFancyWidget::StaticClass(), &other::TWidget::StaticClass()});
    }
    void TearDown() override {
        UnRegisterClasses(
            {&TWidget::StaticClass(), &TFancyWidget::StaticClass(), &other::TWidget::StaticClass()});
    }
};

TEST_F(ClassRegistry, FindsClassesByPlainOrQualifiedNameIgnoringCase) {
    EXPECT_EQ(GetClass("twidget"), &TWidget::StaticClass()); // the first registered of that plain name
    EXPECT_EQ(GetClass("Test.Other.TWidget"), &other::TWidget::StaticClass());
    EXPECT_EQ(&FindClass("TEST.WIDGETS.TFANCYWIDGET"), &TFancyWidget::StaticClass());
    EXPECT_EQ(TFancyWidget::StaticClass().QualifiedClassName(), "Test.Widgets.TFancyWidget");
    EXPECT_EQ(GetClass("Widgets.TWidget"), nullptr);
    try {
        FindClass("TNope");
        ADD_FAILURE() << "no exception";
    } catch (const EClassNotFound &e) {
        EXPECT_STREQ(e.what(), "Class TNope not found");
    }

    RegisterClass(TWidget::StaticClass()); // again: nothing happens
    EXPECT_EQ(RegisteredClasses().size(), 3u);
    EXPECT_THROW(RegisterClass(other::TClash::StaticClass()), EFilerError);

    UnRegisterClass(TWidget::StaticClass());
    EXPECT_EQ(GetClass("TWidget"), &other::TWidget::StaticClass());
    EXPECT_EQ(GetClass("Test.Widgets.TWidget"), nullptr);
}

TEST_F(ClassRegistry, CreatesThroughTheClassReference) {
    std::unique_ptr<TComponent, TComponentDeleter> owner(new TComponent(nullptr));
    TComponent *made = FindClass("TFancyWidget").CreateComponent(owner.get());
    EXPECT_EQ(made->ClassName(), "TFancyWidget");
    EXPECT_EQ(made->Owner(), owner.get());
    EXPECT_NE(dynamic_cast<TFancyWidget *>(made), nullptr);

    EXPECT_TRUE(TFancyWidget::StaticClass().InheritsFrom(TFmxObject::StaticClass()));
    EXPECT_TRUE(made->InheritsFrom(TWidget::StaticClass()));
    EXPECT_FALSE(TWidget::StaticClass().InheritsFrom(TFancyWidget::StaticClass()));
    EXPECT_EQ(TFancyWidget::StaticClass().ClassParent(), &TWidget::StaticClass());

    std::unique_ptr<TPersistent> plain(TFinish::StaticClass().Create());
    EXPECT_EQ(plain->ClassName(), "TFinish");
    EXPECT_FALSE(TCollection::StaticClass().CanCreate()); // no constructor the registry can call
    EXPECT_THROW(TCollection::StaticClass().Create(), sys::EInvalidOperation);
    EXPECT_THROW(TFinish::StaticClass().CreateComponent(owner.get()), sys::EInvalidOperation);
}

} // namespace
