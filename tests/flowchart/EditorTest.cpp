// The property editor: one editor per published property, of the kind the property needs, with the height
// the panel grows by; "Apply" writes what was edited back, and never into an object that is gone.
#include "Materials.h"

#include "lib/flowchart/Velmora.UI.FlowChartEditor.h"
#include "lib/scene/Velmora.Cube.h"
#include "platform/fmx/gfx/Controls3D.h"
#include "platform/fmx/ui/Canvas.h"
#include "platform/fmx/ui/ComboBox.h"
#include "platform/fmx/ui/Edit.h"
#include "platform/fmx/ui/Memo.h"
#include "platform/fmx/ui/NumberBox.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

using namespace fmx;
using namespace velmora;

namespace {

// Exactly three writable properties: an integer, a string and a Boolean.
class TThree : public TPersistent {
    VELMORA_CLASS(TThree, TPersistent, "EditorTest")
    int Count = 3;
    std::string Title = "abc";
    bool On = true;
    static void PublishProperties(TPropertyPublisher<TThree> &p) {
        // Rows appear in the order of publication, so moving one of these calls also changes the
        // list of tags the first test expects.
        p.Integer(
            "Count", [](const TThree &o) { return o.Count; }, [](TThree &o, int v) { o.Count = v; });
        p.String(
            "Title", [](const TThree &o) { return o.Title; },
            [](TThree &o, const std::string &v) { o.Title = v; });
        p.Boolean(
            "On", [](const TThree &o) { return o.On; }, [](TThree &o, bool v) { o.On = v; });
    }
};

// One property of every other kind the editor meets.
class TKinds : public TPersistent {
    VELMORA_CLASS(TKinds, TPersistent, "EditorTest")
    float Gain = -5.5f;
    // 0.1 has no exact binary form, so a detour through a 32-bit float would come back as a
    // different double. The test that applies untouched values relies on this.
    double Ratio = 0.1;
    // Beyond the 32-bit range but still exact in a double, which is what the number box hands
    // back.
    int64_t Big = 5000000000LL;
    // An ordinal into ModeInfo, counted from 0: 1 is "mB".
    int Mode = 1;
    uint32_t Flags = 0x5;
    // The closing line break is deliberate: an untouched memo must return it too, or the
    // comparison after "Apply" fails.
    std::string Lines = "one\r\ntwo\r\n";
    // Four different components, so that a swapped pair would show.
    TVector3D Normal{1.0f, 2.0f, 3.0f, 4.0f};
    sys::TValue Held = sys::TValue(2.5f);
    // A function-local static, so the reference handed to the publisher stays valid and Mode and
    // Flags share one type description. That is why the handler for unknown kinds sees the name
    // "TMode" for Flags.
    static const TEnumInfo &ModeInfo() {
        static const TEnumInfo info{"TMode", {"mA", "mB", "mC"}};
        return info;
    }
    static void PublishProperties(TPropertyPublisher<TKinds> &p) {
        p.Float(
            "Gain", [](const TKinds &o) { return o.Gain; }, [](TKinds &o, float v) { o.Gain = v; });
        p.Float(
            "Ratio", [](const TKinds &o) { return o.Ratio; }, [](TKinds &o, double v) { o.Ratio = v; });
        p.Int64(
            "Big", [](const TKinds &o) { return o.Big; }, [](TKinds &o, int64_t v) { o.Big = v; });
        p.Enumeration(
            "Mode", ModeInfo(), [](const TKinds &o) { return o.Mode; }, [](TKinds &o, int v) { o.Mode = v; });
        // The one kind here without a built-in editor. It gets no row unless the application
        // supplies something through OnUnknownType.
        p.Set(
            "Flags", ModeInfo(), [](const TKinds &o) { return o.Flags; },
            [](TKinds &o, uint32_t v) { o.Flags = v; });
        p.Strings(
            "Lines", [](const TKinds &o) { return o.Lines; },
            [](TKinds &o, const std::string &v) { o.Lines = v; });
        // Published with a getter alone, which makes the property read-only. The test of the
        // disabled vector depends on there being no setter.
        p.Vector3D("Normal", [](const TKinds &o) { return o.Normal; });
        p.Value(
            "Held", [](const TKinds &o) { return o.Held; },
            [](TKinds &o, const sys::TValue &v) { o.Held = v; });
    }
};

// The editor with that TagString, in a vector group too.
TControl *FindRow(const TFlowChartEditorFrame &editor, const std::string &tag) {
    // Searches the owned components of the group, and for a rectangle one level further down. A
    // component of a vector is therefore found by its compound tag, such as "Normal.W", but
    // nothing nested deeper is.
    TRectangle *group = editor.Grp_Fields();
    for (int i = 0; i < group->ComponentCount(); ++i) {
        auto *c = dynamic_cast<TControl *>(group->Components(i));
        if (c && c->TagString() == tag)
            return c;
        if (auto *vector = dynamic_cast<TRectangle *>(c))
            for (int j = 0; j < vector->ComponentCount(); ++j)
                if (auto *d = dynamic_cast<TControl *>(vector->Components(j)); d && d->TagString() == tag)
                    return d;
    }
    // Null is a normal answer: the tests use it to state that a property has no row.
    return nullptr;
}

// Every published property's text, to see what "Apply" changed.
std::map<std::string, std::string> Texts(const TPersistent &o) {
    std::map<std::string, std::string> texts;
    // Covers properties without an editor as well, such as a set, so a comparison also notices a
    // change to something the panel never showed.
    for (const TPropertyInfo *p : o.ClassType().Properties())
        texts[p->Name()] = p->GetText(&o);
    return texts;
}

// The editor belongs to `owner`, so it is never deleted directly. Members are built in declaration
// order, and `owner` has to stay ahead of `editor`, whose initializer takes its address.
struct EditorTest : ::testing::Test {
    TComponent owner{nullptr};
    TFlowChartEditorFrame *editor = new TFlowChartEditorFrame(&owner);
    int applied = 0;

    EditorTest() {
        // Counts completed applies. Tests that expect nothing to be written check that this stays
        // 0.
        editor->OnApply = [this](TPersistent *, TFlowChartPattern *) { ++applied; };
    }
    // Frees the editor while the fixture's members are still alive, since the OnApply handler
    // holds `this` and counts into `applied`.
    ~EditorTest() override { owner.DestroyComponents(); }

    TControl *Row(const std::string &tag) const { return FindRow(*editor, tag); }
    // A wrong or missing row is recorded as a failure, but the null is still returned, because
    // ASSERT_NE cannot be used in a function that returns a value. Callers that want to stop
    // cleanly need their own ASSERT before using the pointer.
    template <class C> C *RowAs(const std::string &tag) const {
        auto *c = dynamic_cast<C *>(Row(tag));
        EXPECT_NE(c, nullptr) << tag;
        return c;
    }
    // The tags of the rows, in order (a vector group by its name label).
    std::vector<std::string> Tags() const {
        std::vector<std::string> tags;
        TRectangle *group = editor->Grp_Fields();
        for (int i = 0; i < group->ComponentCount(); ++i)
            if (auto *c = dynamic_cast<TControl *>(group->Components(i))) {
                // An ordinary row carries its property name as its tag. A vector group has no tag,
                // so its name is read from the label, which is expected to be the last component
                // in the group.
                if (!c->TagString().empty())
                    tags.push_back(c->TagString());
                else if (c->ControlsCount() > 0)
                    if (auto *label = dynamic_cast<TLabel *>(c->Components(c->ComponentCount() - 1)))
                        tags.push_back(label->Text());
            }
        return tags;
    }
    // Looks at direct children only and returns null if there is no label, as for a check box,
    // which carries its caption itself.
    static TLabel *LabelOf(const TControl &c) {
        for (TFmxObject *child : c.Children())
            if (auto *label = dynamic_cast<TLabel *>(child))
                return label;
        return nullptr;
    }
};

} // namespace

TEST_F(EditorTest, ThreePropertiesMakeThreeRowsOfFortyAndApplyWritesTheEdits) {
    TThree o;
    int edits = 0;
    // Called during LoadInstance. The second argument is null because the object is loaded
    // directly and not through a pattern.
    editor->OnEdit = [&](TPersistent *item, TFlowChartPattern *uiElement) {
        EXPECT_EQ(item, &o);
        EXPECT_EQ(uiElement, nullptr);
        ++edits;
    };
    editor->LoadInstance(&o);
    EXPECT_TRUE(editor->Visible());
    EXPECT_EQ(edits, 1);
    // A base of 32 plus 40 for each of the three rows: 152.
    EXPECT_FLOAT_EQ(editor->Grp_Fields()->Height(), 32 + 3 * 40);
    EXPECT_FLOAT_EQ(editor->Grp_Fields()->Margins().Top, 16);
    EXPECT_EQ(Tags(), (std::vector<std::string>{"Count", "Title", "On"}));

    auto *count = RowAs<TNumberBox>("Count");
    auto *title = RowAs<TEdit>("Title");
    auto *on = RowAs<TCheckBox>("On");
    ASSERT_TRUE(count && title && on);
    EXPECT_EQ(count->ValueType(), TNumValueType::Integer);
    EXPECT_EQ(count->Value(), 3);
    EXPECT_EQ(count->Min(), MIN_INT);
    EXPECT_EQ(count->Max(), MAX_INT);
    // The left margin leaves room for the caption: the least column width of 72 plus 20 makes 92.
    // The label is a child of the box and reaches back into that space with its own margin of -72.
    EXPECT_EQ(count->Margins(), (TBounds{92, 4, 12, 4}));
    ASSERT_NE(LabelOf(*count), nullptr);
    EXPECT_EQ(LabelOf(*count)->Text(), "Count");
    EXPECT_EQ(LabelOf(*count)->Margins(), (TBounds{-72, 4, 4, 4}));
    EXPECT_EQ(title->Text(), "abc");
    // A check box names itself.
    EXPECT_EQ(on->Text(), "On");
    EXPECT_EQ(LabelOf(*on), nullptr);
    EXPECT_TRUE(on->IsChecked());

    // Nothing is written before "Apply".
    count->UserEdit(41.6);
    title->UserEdit("xyz");
    on->SetIsChecked(false);
    // The edits live in the controls alone until "Apply" is clicked.
    EXPECT_EQ(o.Count, 3);
    editor->Btn_Apply()->Click();
    // 41.6 is rounded to the nearest integer; cutting off the fraction would give 41.
    EXPECT_EQ(o.Count, 42);
    EXPECT_EQ(o.Title, "xyz");
    EXPECT_FALSE(o.On);
    EXPECT_EQ(applied, 1);
    EXPECT_FALSE(editor->Visible());
}

TEST_F(EditorTest, EachKindGetsItsEditorAndUntouchedValuesComeBackUnchanged) {
    TKinds o;
    editor->LoadInstance(&o);
    // The set has no editor and adds nothing; the lines take 128 + 8; the vector group and the rest 40.
    EXPECT_EQ(Tags(), (std::vector<std::string>{"Gain", "Ratio", "Big", "Mode", "Lines", "Normal", "Held"}));
    // Seven rows: six of 40 and the memo with 136, on the base of 32, make 408. Flags adds
    // nothing.
    EXPECT_FLOAT_EQ(editor->Grp_Fields()->Height(), 32 + 6 * 40 + 136);

    auto *gain = RowAs<TNumberBox>("Gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_EQ(gain->ValueType(), TNumValueType::Float);
    EXPECT_EQ(gain->Value(), -5.5);
    EXPECT_EQ(gain->Max(), MAX_SINGLE);
    auto *big = RowAs<TNumberBox>("Big");
    ASSERT_NE(big, nullptr);
    EXPECT_EQ(big->Value(), 5000000000.0);
    auto *mode = RowAs<TComboBox>("Mode");
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->Items().Text(), "mA\r\nmB\r\nmC\r\n");
    // The items are listed in the order of the enumeration, so the item index is the ordinal
    // itself.
    EXPECT_EQ(mode->ItemIndex(), 1);
    auto *lines = RowAs<TMemo>("Lines");
    ASSERT_NE(lines, nullptr);
    EXPECT_EQ(lines->Height(), 128);
    EXPECT_EQ(lines->Text(), "one\r\ntwo\r\n");
    // The TValue shows the single it holds.
    auto *held = RowAs<TNumberBox>("Held");
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(held->ValueType(), TNumValueType::Float);
    EXPECT_EQ(held->Value(), 2.5);

    // Taken after loading and before the click, so any difference comes from "Apply" alone.
    const auto before = Texts(o);
    editor->Btn_Apply()->Click();
    EXPECT_EQ(Texts(o), before);
    // Compared as a number as well, because a text could hide a small loss of precision.
    EXPECT_EQ(o.Ratio, 0.1);
    // The number box works in doubles, yet the value must go back as the kind it held before.
    EXPECT_EQ(o.Held.Kind(), sys::TValueKind::Single);

    // Edits come back in the property's own type: an ordinal, a double, a single inside the TValue.
    editor->LoadInstance(&o);
    // "Apply" closed the panel, so the object was loaded again and these are newly made rows;
    // pointers from the first load must not be used here.
    RowAs<TComboBox>("Mode")->UserSelect(2);
    RowAs<TNumberBox>("Ratio")->UserEdit(0.3);
    RowAs<TNumberBox>("Held")->UserEdit(7.25);
    RowAs<TMemo>("Lines")->UserEdit("a\r\nb\r\nc");
    editor->Btn_Apply()->Click();
    EXPECT_EQ(o.Mode, 2);
    EXPECT_EQ(o.Ratio, 0.3);
    EXPECT_EQ(o.Held.Kind(), sys::TValueKind::Single);
    EXPECT_EQ(o.Held.AsSingle(), 7.25f);
    // A string property gets the text exactly as typed, with no line break added at the end.
    EXPECT_EQ(o.Lines, "a\r\nb\r\nc");
}

TEST_F(EditorTest, AReadOnlyVectorIsShownDisabledAndApplySkipsIt) {
    TKinds o;
    editor->LoadInstance(&o);
    // Components are tagged with the property name, a dot and the component's letter.
    auto *w = RowAs<TNumberBox>("Normal.W");
    ASSERT_NE(w, nullptr);
    auto *group = dynamic_cast<TRectangle *>(w->Parent());
    ASSERT_NE(group, nullptr);
    // Created W, Z, Y, X, shown X, Y, Z, W after the name label.
    std::vector<std::string> shown;
    // Children gives the display order, which differs from the order of creation that Components
    // would give.
    for (TFmxObject *child : group->Children())
        if (auto *box = dynamic_cast<TNumberBox *>(child)) {
            shown.push_back(box->TagString());
            EXPECT_FALSE(box->Enabled());
            EXPECT_EQ(box->DecimalDigits(), 4);
            EXPECT_EQ(box->Width(), 44);
            ASSERT_NE(LabelOf(*box), nullptr);
            // "Normal." has 7 characters, so what remains of "Normal.X" is "X", the caption of the
            // box.
            EXPECT_EQ(LabelOf(*box)->Text(), box->TagString().substr(7));
        }
    EXPECT_EQ(shown, (std::vector<std::string>{"Normal.X", "Normal.Y", "Normal.Z", "Normal.W"}));
    EXPECT_EQ(w->Value(), 4.0);
    EXPECT_EQ(group->Margins(), (TBounds{12, 4, 12, 4}));
    // Set from code, which works although the box is disabled. The box now differs from the
    // object, so "Apply" has to skip the property and not merely find nothing to change.
    w->SetValue(9.0);
    EXPECT_NO_THROW(editor->Btn_Apply()->Click());
    EXPECT_EQ(o.Normal, (TVector3D{1.0f, 2.0f, 3.0f, 4.0f}));
}

TEST_F(EditorTest, TheApplicationCanTakeOverLoadingSavingAndUnknownKinds) {
    TKinds kinds;
    float unknown = 0;
    editor->OnUnknownType = [&](TPersistent *, const std::string &name, const TFlowChartEditorType &type,
                                TTypeKind kind, const sys::TValue &, bool) {
        // Flags must be the only property to arrive here: Held is a TValue, but it is edited by
        // the kind it holds.
        EXPECT_EQ(name, "Flags");
        EXPECT_EQ(type.Name, "TMode");
        EXPECT_EQ(kind, TTypeKind::Set);
        return unknown = 25;
    };
    editor->LoadInstance(&kinds);
    // The handler's return value is added to the height: 408 + 25 = 433.
    EXPECT_FLOAT_EQ(editor->Grp_Fields()->Height(), 32 + 6 * 40 + 136 + 25);

    TThree o;
    // The returned height counts only if `handled` is set. Title and On return 999 unhandled, get
    // their standard rows of 40, and the 999 must not show up in the total.
    editor->OnControlLoad = [](TControl *parent, TPersistent *, const std::string &name,
                               const TFlowChartEditorType &, TTypeKind, const sys::TValue &, bool,
                               bool &handled) {
        handled = name == "Count";
        if (handled) {
            // Made as a component of the parent passed in and tagged with the property name, which
            // is how FindRow finds it.
            auto *own = new TEdit(parent); // the application's own editor
            own->SetTagString("Count");
        }
        return handled ? 50.0f : 999.0f;
    };
    int saves = 0;
    // Asked for every row before the standard saving, including the row the application made
    // itself, hence three calls. Setting `handled` makes the editor leave that property alone.
    editor->OnControlSave = [&](TPersistent *, TControl *, const std::string &propName,
                                const std::string &sub, TTypeKind, const TFlowChartEditorType &,
                                const TPropertyInfo *prop, const sys::TValue &value, bool &handled) {
        ++saves;
        EXPECT_EQ(sub, "");
        EXPECT_EQ(prop->Name(), propName);
        handled = propName == "Title";
        if (handled) {
            // The value passed is the one the object holds now, not the edited "xyz", which is
            // still in the control.
            EXPECT_EQ(value.AsString(), "abc");
        }
    };
    editor->LoadInstance(&o);
    // 32 + 50 for the application's own row + 40 + 40 = 162.
    EXPECT_FLOAT_EQ(editor->Grp_Fields()->Height(), 32 + 50 + 40 + 40);
    EXPECT_EQ(dynamic_cast<TNumberBox *>(Row("Count")), nullptr);
    RowAs<TEdit>("Title")->UserEdit("xyz");
    RowAs<TCheckBox>("On")->SetIsChecked(false);
    editor->Btn_Apply()->Click();
    EXPECT_EQ(saves, 3);
    // The handler claimed Title but wrote nothing, so the edit is dropped; On was not claimed and
    // is saved the standard way.
    EXPECT_EQ(o.Title, "abc");
    EXPECT_FALSE(o.On);
}

TEST_F(EditorTest, ApplyWithNothingLoadedOnlyClears) {
    // Without a loaded object OnApply is not called either, so an application hears of real
    // applies only.
    editor->Btn_Apply()->Click();
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(editor->Grp_Fields()->ComponentCount(), 0);
}

TEST_F(EditorTest, APointOfAnAnchorIsEditedComponentByComponent) {
    TFlowChartPatternAnchors anchors(nullptr);
    TFlowChartPatternAnchor *anchor = anchors.Add();
    anchor->SetPoint({10.0f, 20.0f});
    anchor->SetKind(TFlowChartPatternAnchorKind::RightAnchor);
    editor->LoadInstance(anchor);
    auto *x = RowAs<TNumberBox>("Point.X");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->Value(), 10.0);
    EXPECT_EQ(RowAs<TNumberBox>("Point.Y")->Value(), 20.0);
    // The combo box shows the ordinal of the kind: RightAnchor is 2, and BottomAnchor, picked
    // below, is 3.
    EXPECT_EQ(RowAs<TComboBox>("Kind")->ItemIndex(), 2);
    x->UserEdit(-3.25);
    RowAs<TComboBox>("Kind")->UserSelect(3);
    editor->Btn_Apply()->Click();
    // Only X was edited. Y has to come through as it was although both belong to one property.
    EXPECT_EQ(anchor->Point(), (TPointF{-3.25f, 20.0f}));
    EXPECT_EQ(anchor->Kind(), TFlowChartPatternAnchorKind::BottomAnchor);
}

TEST_F(EditorTest, APatternOrObjectThatGoesClosesThePanel) {
    TFlowChartPattern *pattern = new TFlowChartPattern(&owner);
    auto *subject = new TComponent(&owner);
    subject->SetName("Subject");
    pattern->SetInstance(subject);
    TFlowChartPattern *edited = nullptr;
    editor->OnEdit = [&](TPersistent *, TFlowChartPattern *uiElement) { edited = uiElement; };
    // Loads the object the pattern stands for and reports the pattern itself as the UI element.
    editor->LoadItem(pattern);
    EXPECT_EQ(edited, pattern);
    EXPECT_EQ(editor->GetInstance(), subject);
    // Leaves an edit pending, so that the later "Apply" would have something to write if the panel
    // still held on to the object.
    RowAs<TEdit>("Name")->UserEdit("Renamed");
    // The panel must react to the freeing itself: it is hidden and emptied before anyone clicks.
    subject->Free();
    EXPECT_FALSE(editor->Visible());
    EXPECT_EQ(editor->Grp_Fields()->ComponentCount(), 0);
    editor->Btn_Apply()->Click();
    EXPECT_EQ(applied, 0);

    // A pattern without an object hides the panel; the pattern going leaves nothing behind.
    pattern->SetInstance(nullptr);
    editor->LoadItem(pattern);
    EXPECT_FALSE(editor->Visible());
    // The panel remembers the pattern even while hidden, so that reference has to be cleared when
    // the pattern goes.
    pattern->Free();
    EXPECT_EQ(editor->UIElement(), nullptr);
    editor->Btn_Apply()->Click();
    EXPECT_EQ(applied, 0);
}

// The framework's own objects.
class EditorObjectsTest : public velmora::test::MaterialObjectsTest {
protected:
    void Build() override { editor = new TFlowChartEditorFrame(&owner); }
    TControl *Row(const std::string &tag) const { return FindRow(*editor, tag); }

    TFlowChartEditorFrame *editor = nullptr;
};

TEST_F(EditorObjectsTest, RealObjectsGetTheRightEditorPerKind) {
    auto *source = new TVelmoraDefaultMaterialSource(&owner);
    auto *light = new TLight(&owner);
    auto *cube = new TVelmoraCube(&owner);
    cube->SetName("Cube1");
    struct Case {
        TPersistent *object;
        const char *property;
        const TMetaClass *editor; // none: no row
    };
    // Expected editor class for each property. A null class means that the property must have no
    // row at all.
    const Case cases[] = {
        {source, "ShadingModel", &TComboBox::StaticClass()},
        {source, "MeasureTime", &TCheckBox::StaticClass()},
        {source, "Color", &TNumberBox::StaticClass()},
        {source, "Shininess", &TNumberBox::StaticClass()},
        {source, "VertexShader", &TMemo::StaticClass()},
        {source, "DepthPass", nullptr},
        {source, "Bitmaps", nullptr},
        {light, "Color", &TNumberBox::StaticClass()},
        {light, "LightType", &TComboBox::StaticClass()},
        {light, "Enabled", &TCheckBox::StaticClass()},
        {light, "Position", nullptr},
        {light, "Quaternion", nullptr},
        {cube, "Name", &TEdit::StaticClass()},
        {cube, "Tag", &TNumberBox::StaticClass()},
        {cube, "Projection", &TComboBox::StaticClass()},
        {cube, "SubdivisionsDepth", &TNumberBox::StaticClass()},
    };
    for (const Case &c : cases) {
        editor->LoadInstance(c.object);
        TControl *row = Row(c.property);
        SCOPED_TRACE(c.object->ClassName() + "." + c.property);
        if (!c.editor) {
            EXPECT_EQ(row, nullptr);
            continue;
        }
        ASSERT_NE(row, nullptr);
        // Accepts descendants of the expected class too.
        EXPECT_TRUE(row->InheritsFrom(*c.editor));
    }

    // Inherited properties come first: the cube's name before its subdivisions.
    editor->LoadInstance(cube);
    // Both rows sit directly in the fields group, so their component indexes can be compared and
    // follow the order in which they were made.
    EXPECT_LT(Row("Name")->ComponentIndex(), Row("SubdivisionsDepth")->ComponentIndex());

    // A colour shows all of its 32 bits: an opaque one lies above the integer range.
    editor->LoadInstance(light);
    auto *color = dynamic_cast<TNumberBox *>(Row("Color"));
    ASSERT_NE(color, nullptr);
    // 0xFFFFFFFF, opaque white. Read as a signed 32-bit integer it would show as -1.
    EXPECT_EQ(color->Value(), 4294967295.0);
    auto *type = dynamic_cast<TComboBox *>(Row("LightType"));
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->Count(), static_cast<int>(LightTypeInfo().Values.size()));
    EXPECT_EQ(type->Selected(), LightTypeInfo().Values[static_cast<int>(light->LightType())]);
}

// Captions show whole: they share one column, as wide as the longest of the object loaded needs in the
// presenter's font (7 units a character) and never narrower than 72; the editors move right of it.
TEST_F(EditorObjectsTest, CaptionsShowWhole) {
    auto *cube = new TVelmoraCube(&owner);
    TThree three;
    const struct {
        TPersistent *Object;
        float MinWidth; // the widest caption by hand, or the least width
    } cases[] = {{cube, 7 * 17 /* SubdivisionsDepth */}, {&three, 72}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Object->ClassName());
        editor->LoadInstance(c.Object);
        std::vector<TLabel *> labels;
        // Collects the captions that are direct children of a row or of a vector group. The X, Y,
        // Z and W labels lie one level deeper, inside their boxes, and are left out since they do
        // not belong to the shared column.
        for (int i = 0; i < editor->Grp_Fields()->ComponentCount(); ++i)
            for (TFmxObject *child :
                 dynamic_cast<TControl *>(editor->Grp_Fields()->Components(i))->Children())
                if (auto *label = dynamic_cast<TLabel *>(child))
                    labels.push_back(label);
        ASSERT_FALSE(labels.empty());
        const float width = labels[0]->Width();
        EXPECT_GE(width, c.MinWidth);
        for (TLabel *label : labels) {
            EXPECT_EQ(label->Width(), width) << label->Text();
            // size() counts bytes, which equals characters here because the property names are
            // plain ASCII.
            EXPECT_GE(label->Width(), 7.0f * static_cast<float>(label->Text().size())) << label->Text();
            // A vector group has no tag and its own margins, so the check of the left margin
            // applies to tagged rows alone.
            if (auto *row = dynamic_cast<TControl *>(label->Parent()); row && !row->TagString().empty()) {
                // The same gap of 20 as in the test with three rows: a column of 72 gives a margin
                // of 92.
                EXPECT_EQ(row->Margins().Left, width + 20) << label->Text();
            }
        }
    }
    EXPECT_EQ(TextWidth("Diffuse"), 7 * 7);
    // In UTF-8 the word takes 7 bytes, so counting bytes would give 49 where 35 is right.
    EXPECT_EQ(TextWidth("Größe"), 7 * 5); // characters, not bytes
}

TEST_F(EditorObjectsTest, ApplyOnRealObjectsWritesTheEditsAndNothingElse) {
    auto *source = new TVelmoraDefaultMaterialSource(&owner);
    auto *light = new TLight(&owner);
    auto *cube = new TVelmoraCube(&owner);
    // An opaque colour whose channels all differ, so a lost or swapped channel shows in the text.
    source->SetDiffuse(0xFF336699);
    for (TPersistent *o : {static_cast<TPersistent *>(source), static_cast<TPersistent *>(light),
                           static_cast<TPersistent *>(cube)}) {
        const auto before = Texts(*o);
        editor->LoadInstance(o);
        editor->Btn_Apply()->Click();
        EXPECT_EQ(Texts(*o), before) << o->ClassName();
    }

    // The colour is published twice (Color and Diffuse): an edit of one sticks.
    editor->LoadInstance(source);
    // The Diffuse row still shows the old 0xFF336699. If "Apply" also wrote rows nobody edited,
    // that stale value could overwrite the new one.
    dynamic_cast<TNumberBox *>(Row("Color"))->UserEdit(0xFF00FF00);
    dynamic_cast<TComboBox *>(Row("ShadingModel"))->UserSelect(0);
    dynamic_cast<TMemo *>(Row("SurfaceShader"))->UserEdit("// surface");
    editor->Btn_Apply()->Click();
    EXPECT_EQ(source->GetDiffuse(), 0xFF00FF00u);
    EXPECT_EQ(source->ClassType().FindProperty("ShadingModel")->GetText(source), "smLambert");
    ASSERT_NE(source->GetSurfaceShader(), nullptr);
    // The shader text is held by an object of its own and comes back with a line break after the
    // last line, unlike the plain string property of TKinds.
    EXPECT_EQ(source->GetSurfaceShader()->Text(), "// surface\r\n");

    editor->LoadInstance(light);
    dynamic_cast<TCheckBox *>(Row("Enabled"))->SetIsChecked(false);
    dynamic_cast<TNumberBox *>(Row("SpotCutOff"))->UserEdit(-5.5);
    editor->Btn_Apply()->Click();
    EXPECT_FALSE(light->Enabled());
    // -5.5 is exact in a float, so plain equality is enough, and the negative value shows that the
    // box does not stop at zero.
    EXPECT_EQ(light->SpotCutOff(), -5.5f);
}

TEST_F(EditorObjectsTest, ASetterRefusingTheInputStopsApplyWithItsMessage) {
    auto *cube = new TVelmoraCube(&owner);
    cube->SetName("Cube1");
    editor->LoadInstance(cube);
    // Not a valid identifier: it begins with a digit and contains a space.
    dynamic_cast<TEdit *>(Row("Name"))->UserEdit("1 cube");
    try {
        // The setter's exception passes through "Apply" and Click to the caller. Reaching the next
        // line means that it was swallowed.
        editor->Btn_Apply()->Click();
        FAIL() << "no error";
    } catch (const EComponentError &e) {
        EXPECT_STREQ(e.what(), "'1 cube' is not a valid component name");
    }
    EXPECT_EQ(cube->Name(), "Cube1");
    // The panel stays open with the edit, for the user to mend.
    EXPECT_TRUE(editor->Visible());
    EXPECT_EQ(dynamic_cast<TEdit *>(Row("Name"))->Text(), "1 cube");
}
