// Published properties: values as text for every kind, bad texts, the inherited order, typed access, and
// the dotted path resolver.
#include "Widgets.h"

#include "platform/fmx/core/PropertyPath.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

using namespace fmx;
using namespace velmora::test;

namespace {

using Owned = std::unique_ptr<TComponent, TComponentDeleter>;

// Turns a missing name into an exception, so the tests can use the result without a check and a
// misspelt name fails with its text. The lookup starts from the object's actual class, so a
// descendant's properties are found too.
const TPropertyInfo &Prop(const TPersistent &o, std::string_view name) {
    const TPropertyInfo *p = o.ClassType().FindProperty(name);
    if (!p)
        throw std::runtime_error("no property " + std::string(name));
    return *p;
}

// Runs under the comma-decimal locale of the test programs: number texts must stay en-US.
TEST(PublishedProperty, TextRoundTripsForEveryKind) {
    Owned owner(new TComponent(nullptr));
    auto *w = new TWidget(owner.get());
    // The expected text differs where writing normalises the input: $1F is hexadecimal and becomes
    // 31, [C, a] comes out in declaration order with the declared names, and a lone B gains
    // brackets.
    struct Case {
        const char *property, *text, *expected;
    } cases[] = {
        {"Count", "42", "42"},
        {"Count", " $1F ", "31"},
        {"Big", "-9000000000", "-9000000000"},
        {"Ratio", "1.5", "1.5"},
        {"Ratio", "1E-7", "1E-7"},
        {"Ratio", "0.1", "0.1"},
        {"Scale", "0.1", "0.1"}, // a Single keeps its short form
        {"Scale", "-3.40282356E38", "-3.4028235E38"}, // still rounds to the largest Single
        {"Scale", "0.333333343", "0.33333334"},
        {"Visible", "false", "False"},
        {"Caption", "héllo, world", "héllo, world"},
        {"Shade", "dark", "Dark"},
        {"Flags", "[C, a]", "[A,C]"},
        {"Flags", "[]", "[]"},
        {"Flags", "B", "[B]"},
        {"Position", "(1, -2.5, 3E2)", "(1,-2.5,300)"},
        {"Tag", "-7", "-7"},
        {"Name", "Main", "Main"},
    };
    // The cases run in order on one widget, so the checks after the loop see what the last case of
    // each property left: 0.333333343 in Scale and 31 in Count.
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.property) + " <- " + c.text);
        const TPropertyInfo &p = Prop(*w, c.property);
        p.SetText(w, c.text);
        EXPECT_EQ(p.GetText(w), c.expected);
    }
    EXPECT_FLOAT_EQ(w->Scale, 0.333333343f);
    EXPECT_EQ(w->Shade, TShade::Dark);
    EXPECT_EQ(Prop(*w, "Id").GetText(w), "W31");
}

TEST(PublishedProperty, BadTextsRaiseAndLeaveTheValue) {
    Owned owner(new TComponent(nullptr));
    auto *w = new TWidget(owner.get());
    w->Shade = TShade::Medium;
    w->Flags = {flB};
    // 3000000000 is beyond the 32-bit limit of 2147483647. For Scale the limit lies at about
    // 3.402823568E38, halfway between the largest Single and the next step: the 3.40282356E38 of
    // the test above rounds down and is accepted, while 3.40282357E38 would round to infinity. For
    // [A,Z] the message names just the bad member, and the valid A is not applied either.
    struct Case {
        const char *property, *text, *message;
    } cases[] = {
        {"Count", "12x", "'12x' is not a valid integer value"},
        {"Count", "3000000000", "'3000000000' is not a valid integer value"},
        {"Ratio", "1,5", "'1,5' is not a valid floating point value"},
        {"Ratio", "1E400", "'1E400' is not a valid floating point value"},
        // Past the Single range the value would be infinite, and its written text would not read back.
        {"Scale", "3.40282357E38", "'3.40282357E38' is not a valid floating point value"},
        {"Scale", " -1E39 ", "'-1E39' is not a valid floating point value"},
        {"Position", "(1,2,1E39)", "'(1,2,1E39)' is not a valid TPoint3D value"},
        {"Visible", "maybe", "'maybe' is not a valid boolean value"},
        {"Shade", "Purple", "'Purple' is not a valid TShade value"},
        {"Flags", "[A,Z]", "'Z' is not a valid TFlag value"},
        {"Position", "(1,2)", "'(1,2)' is not a valid TPoint3D value"},
        {"Position", "1,2,3", "'1,2,3' is not a valid TPoint3D value"},
        {"Position", "(1,2,x)", "'(1,2,x)' is not a valid TPoint3D value"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.property) + " <- " + c.text);
        const TPropertyInfo &p = Prop(*w, c.property);
        const std::string before = p.GetText(w);
        try {
            p.SetText(w, c.text);
            ADD_FAILURE() << "no exception";
        } catch (const sys::EConvertError &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        EXPECT_EQ(p.GetText(w), before);
    }
    // A legal string but not a legal name. The exception is the component's own EComponentError
    // and not the EConvertError of the cases above, so a caller must expect both.
    EXPECT_THROW(Prop(*w, "Name").SetText(w, "1st"), EComponentError); // the setter's own checks apply
}

TEST(PublishedProperty, InheritedPropertiesComeFirstAndARepublishedOneMoves) {
    Owned owner(new TComponent(nullptr));
    auto *f = new TFancyWidget(owner.get());
    std::vector<std::string> names;
    for (const TPropertyInfo *p : f->ClassType().Properties())
        names.push_back(p->Name());
    // TFancyWidget publishes Caption again, so it appears once, at the end after Glow, and no
    // longer between Visible and Shade where TWidget has it.
    EXPECT_EQ(names,
              (std::vector<std::string>{"Name", "Tag", "Count", "Big", "Ratio", "Scale", "Visible", "Shade",
                                        "Flags", "Position", "Link", "Finish", "Id", "Glow", "Caption"}));
    // Names match without regard to case, and an inherited property still reports the class that
    // declared it.
    EXPECT_EQ(&Prop(*f, "tag").DeclaringClass(), &TComponent::StaticClass());
    f->Caption = "x";
    // The field holds x; the star shows that the lookup found the descendant's version of Caption
    // and not TWidget's.
    EXPECT_EQ(Prop(*f, "CAPTION").GetText(f), "*x");
    EXPECT_EQ(TWidget::StaticClass().FindProperty("Glow"), nullptr);
    EXPECT_EQ(Prop(*f, "Scale").FloatType(), TFloatType::Single);
    EXPECT_EQ(Prop(*f, "Shade").EnumInfo()->Values.size(), 3u);
}

namespace {

// A list of lines and a TValue, published.
class THolder : public TPersistent {
    VELMORA_CLASS(THolder, TPersistent, "PropertyTest")
    std::string Lines;
    sys::TValue Held;
    static void PublishProperties(TPropertyPublisher<THolder> &p) {
        p.Strings(
            "Lines", [](const THolder &h) { return h.Lines; },
            [](THolder &h, const std::string &v) { h.Lines = v; });
        p.Value(
            "Held", [](const THolder &h) { return h.Held; },
            [](THolder &h, const sys::TValue &v) { h.Held = v; });
        // Published with a getter alone, which makes it read-only: setting it raises
        // EPropertyError.
        p.Value("Fixed", [](const THolder &) { return sys::TValue(int32_t{7}); });
    }
};

} // namespace

TEST(PublishedProperty, LineListsAndTValuesKeepWhatTheyHold) {
    THolder h;
    const TPropertyInfo &lines = Prop(h, "Lines");
    EXPECT_EQ(lines.Kind(), TTypeKind::String);
    EXPECT_EQ(lines.TypeName(), "TStrings");
    // The text is kept as given, with its CR LF pairs and the final break.
    lines.SetText(&h, "a\r\nb\r\n");
    EXPECT_EQ(h.Lines, "a\r\nb\r\n");

    const TPropertyInfo &held = Prop(h, "Held");
    // The property reports Record whatever it holds at the time. IsValue tells a caller to look at
    // the kind of the held value instead.
    EXPECT_EQ(held.Kind(), TTypeKind::Record);
    EXPECT_EQ(held.TypeName(), "TValue");
    EXPECT_TRUE(held.IsValue());
    EXPECT_FALSE(lines.IsValue());
    // Any kind goes in and comes out as itself, not wrapped.
    for (const sys::TValue &v : {sys::TValue(2.5f), sys::TValue(int64_t{-9000000000}), sys::TValue("text"),
                                 sys::TValue::From(TPoint3D{1, 2, 3})}) {
        held.SetValue(&h, v);
        EXPECT_EQ(h.Held.Kind(), v.Kind());
        EXPECT_EQ(held.GetValue(&h).Kind(), v.Kind());
        EXPECT_EQ(held.GetText(&h), v.ToString());
    }
    EXPECT_EQ(held.GetValue(&h).AsType<TPoint3D>(), (TPoint3D{1, 2, 3}));
    EXPECT_EQ(Prop(h, "Fixed").GetValue(&h).AsInteger(), 7);
    EXPECT_TRUE(Prop(h, "Fixed").IsReadOnly());
    EXPECT_THROW(Prop(h, "Fixed").SetValue(&h, sys::TValue(1)), EPropertyError);
}

TEST(PublishedProperty, TypedAccessChecksKindInstanceAndRange) {
    Owned owner(new TComponent(nullptr));
    auto *w = new TWidget(owner.get());
    auto *plain = new TComponent(owner.get());

    // Ordinals count from zero, so 2 is the third shade, Dark, and 3 is the first number out of
    // range.
    Prop(*w, "Shade").SetOrdinal(w, 2);
    EXPECT_EQ(w->Shade, TShade::Dark);
    // A set travels as a bit mask: 0b101 has bits 0 and 2, giving A and C. Bit 3 belongs to no
    // flag and is refused below.
    Prop(*w, "Flags").SetOrdinal(w, 0b101);
    EXPECT_EQ(w->Flags, (TFlags{flA, flC}));
    EXPECT_DOUBLE_EQ(Prop(*w, "Count").GetOrdinal(w), 0);

    EXPECT_THROW(Prop(*w, "Shade").SetOrdinal(w, 3), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(Prop(*w, "Flags").SetOrdinal(w, 0b1000), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(Prop(*w, "Count").SetOrdinal(w, int64_t{1} << 31), sys::EArgumentOutOfRangeException);
    EXPECT_THROW(Prop(*w, "Caption").GetFloat(w), sys::EInvalidCast);
    // The property reads a TWidget, so the instance is checked before the getter runs. Null is
    // refused in the same way, with an exception.
    EXPECT_THROW(Prop(*w, "Count").GetOrdinal(plain), sys::EInvalidCast); // not a TWidget
    EXPECT_THROW(Prop(*w, "Count").GetOrdinal(nullptr), sys::EInvalidCast);
    try {
        Prop(*w, "Id").SetText(w, "W9");
        ADD_FAILURE() << "no exception";
    } catch (const EPropertyError &e) {
        EXPECT_STREQ(e.what(), "Property Id is read-only");
    }
    EXPECT_TRUE(Prop(*w, "Finish").IsReadOnly());
}

TEST(PublishedProperty, ComponentReferencesAsNamesAmongTheOwnersComponents) {
    Owned owner(new TComponent(nullptr));
    auto *w = new TWidget(owner.get());
    auto *target = new TWidget(owner.get());
    target->SetName("Target");
    auto *plain = new TComponent(owner.get());
    plain->SetName("Plain");
    const TPropertyInfo &link = Prop(*w, "Link");

    // The name is looked up among the components of w's owner, ignoring case, and the text read
    // back has the component's own spelling.
    link.SetText(w, "TARGET");
    EXPECT_EQ(w->Link, target);
    EXPECT_EQ(link.GetText(w), "Target");
    EXPECT_EQ(link.PropertyClass(), &TWidget::StaticClass());
    // An unknown name is a conversion error, a known component of the wrong class a cast error.
    // Both leave the old target in place.
    EXPECT_THROW(link.SetText(w, "Nobody"), sys::EConvertError);
    EXPECT_THROW(link.SetText(w, "Plain"), sys::EInvalidCast); // not of the property's class
    EXPECT_EQ(w->Link, target);
    // Empty text is the written form of a null reference, so it clears the link.
    link.SetText(w, "");
    EXPECT_EQ(w->Link, nullptr);
    EXPECT_EQ(link.GetText(w), "");
}

TEST(PropertyPath, ResolvesThroughObjectPropertiesAndChildren) {
    Owned owner(new TComponent(nullptr));
    auto *w = new TWidget(owner.get());
    auto *inner = new TFancyWidget(owner.get());
    inner->SetName("Inner");
    // Makes inner a child of w, though both have the same owner. The resolver then finds it under
    // w by its name.
    w->AddObject(inner);
    w->Finish->Level = 4;
    inner->Glow = 2;

    // A path that fails says which segment named nothing, so the user can mend it.
    struct Case {
        const char *path;
        TPersistent *instance;
        const char *property;
        // Empty when the path must resolve; otherwise instance and property are null. Link.Count
        // fails with another message than Nowhere.Count because Link is a real property that
        // happens to be null in this widget.
        const char *failure;
    } cases[] = {
        {"Count", w, "Count", ""},
        {"finish.LEVEL", w->Finish.get(), "Level", ""},
        {"inner.Glow", inner, "Glow", ""}, // a child that has the property
        // The child's own object, not the parent's of the same name.
        {"Inner.Finish.Level", inner->Finish.get(), "Level", ""},
        // A segment naming nothing ends the search; it is never passed over to read the object before it.
        {"Nowhere.Count", nullptr, nullptr, "\"Nowhere\" names no object property or child of TWidget"},
        {"Inner.Nowhere.Glow", nullptr, nullptr, "\"Nowhere\" names no object property or child of TFancyWidget"},
        {"Finish.Missing", nullptr, nullptr, "\"Missing\" names no property of TFinish"},
        {"Link.Count", nullptr, nullptr, "\"Link\" holds no object"},
        {"", nullptr, nullptr, "the path is empty"},
        {"Inner.Nope", nullptr, nullptr, "\"Nope\" names no property of TFancyWidget"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        std::string failure;
        const TPropertyTarget t = ResolvePropertyPath(w, c.path, &failure);
        EXPECT_EQ(t.Instance, c.property ? c.instance : nullptr);
        EXPECT_EQ(t.Property ? t.Property->Name() : "", c.property ? c.property : "");
        EXPECT_EQ(failure, c.failure);
    }
    // The failure text is optional. A null root gives a target that tests false and raises
    // nothing.
    EXPECT_EQ(ResolvePropertyPath(w, "Inner.Glow").Property->GetText(inner), "2");
    EXPECT_FALSE(ResolvePropertyPath(nullptr, "Count"));
}

} // namespace
