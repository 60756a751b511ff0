/*
 * Turns the properties that an object's class lists into a column of editor controls, and writes
 * edited values back through the same property list. Loading records what is edited, destroys the
 * old editors, then lets LoadControl choose a control by kind and keep its first reading in
 * FShown. "Apply" walks the components owned by FGrp_Fields, finds the property by the control's
 * TagString, and SaveControl converts the control's value back by the same kinds. Both directions
 * ask a handler first and recurse for a property of type TValue. FClears tells a running "Apply"
 * that its editors are gone.
 */
#include "lib/flowchart/Velmora.UI.FlowChartEditor.h"

#include "platform/fmx/ui/Canvas.h"
#include "platform/fmx/ui/ComboBox.h"
#include "platform/fmx/ui/Edit.h"
#include "platform/fmx/ui/Memo.h"
#include "platform/fmx/ui/NumberBox.h"
#include "platform/sys/NumberText.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace velmora {

using namespace fmx;

namespace {

// The largest integer a number box (a double) holds exactly: 64-bit integers beyond it cannot be shown
// without changing them.
constexpr double MAX_EXACT_INT = 9007199254740991.0;
// An unsigned 32-bit colour, $AARRGGBB.
constexpr double MAX_COLOR = 4294967295.0;

bool IsStringList(const std::string &typeName) {
    return typeName == "TStrings" || typeName == "TStringList";
}

// The range of an integer editor: all of its type that a number box can show and give back unchanged
// (an opaque colour lies above MAX_INT, and a box clamped to MAX_INT would write a different one back).
void IntegerRange(const TFlowChartEditorType &type, TTypeKind kind, double &min, double &max) {
    // Colour is tested before the kind because it needs the unsigned range: opaque black,
    // $FF000000, is 4278190080, while MAX_INT is 2147483647.
    if (type.Color) {
        min = 0.0;
        max = MAX_COLOR;
    } else if (kind == TTypeKind::Int64) {
        min = -MAX_EXACT_INT;
        max = MAX_EXACT_INT;
    } else {
        min = static_cast<double>(MIN_INT);
        max = static_cast<double>(MAX_INT);
    }
}

// A double property keeps its own precision; only a single is narrowed.
double FloatLimit(const TFlowChartEditorType &type) {
    // MAX_SINGLE lies just below the largest float, so a number within this limit survives the
    // cast to float in SaveControl without overflowing.
    return type.FloatType == TFloatType::Double ? DBL_MAX : MAX_SINGLE;
}

// The components of the float records a vector group edits, with their letters in creation order (the
// last component first); `offset` gives each letter's place in the record.
struct TVectorKind {
    const char *Name;
    const char *Letters;
};
// A new record type needs more than a row here: RecordComponents and RecordValue branch on the
// names too, and SaveControl checks which letters a type has.
constexpr TVectorKind kVectorKinds[] = {{"TVector3D", "WZYX"}, {"TPoint3D", "ZYX"}, {"TPointF", "YX"}};

// A null result means "not a vector type" and lets LoadControl and SaveControl go on to their
// TValue case.
const TVectorKind *VectorKind(const std::string &typeName) {
    for (const TVectorKind &k : kVectorKinds)
        if (typeName == k.Name)
            return &k;
    return nullptr;
}

// The index is the component's place in the float arrays, X first. AddVectorGroup uses it
// unchecked, so the letters in kVectorKinds must all be known here; SaveControl rejects -1.
int LetterIndex(char letter) {
    switch (letter) {
    case 'X':
        return 0;
    case 'Y':
        return 1;
    case 'Z':
        return 2;
    case 'W':
        return 3;
    default:
        return -1;
    }
}

// Takes the record itself or its text form. The copy relies on R being nothing but consecutive
// floats, and `out` must have room for them: four for TVector3D. A smaller record leaves the
// remaining floats as the caller set them.
template <class R> bool ReadRecord(const sys::TValue &value, float *out) {
    R record;
    if (value.IsType<R>())
        record = value.AsType<R>();
    else if (value.Kind() == sys::TValueKind::String)
        record = TextToRecord<R>(value.AsString());
    else
        return false;
    std::memcpy(out, &record, sizeof record);
    return true;
}

// The components of a point or vector value, X first; false for a value of another type.
bool RecordComponents(const std::string &typeName, const sys::TValue &value, float *out) {
    if (typeName == "TVector3D")
        return ReadRecord<TVector3D>(value, out);
    if (typeName == "TPoint3D")
        return ReadRecord<TPoint3D>(value, out);
    if (typeName == "TPointF")
        return ReadRecord<TPointF>(value, out);
    return false;
}

template <class R> sys::TValue MakeRecord(const float *values) {
    R record;
    std::memcpy(static_cast<void *>(&record), values, sizeof record);
    return sys::TValue::From<R>(record);
}

// A name that is neither of the first two is built as a TPointF, so the caller must have checked
// it with VectorKind first.
sys::TValue RecordValue(const std::string &typeName, const float *values) {
    if (typeName == "TVector3D")
        return MakeRecord<TVector3D>(values);
    if (typeName == "TPoint3D")
        return MakeRecord<TPoint3D>(values);
    return MakeRecord<TPointF>(values);
}

// The kind a value held in a TValue is shown as.
TTypeKind KindOf(const sys::TValue &value) {
    return TFlowChartEditorType::Of(value).Kind;
}

// What an editor shows, to tell an edited editor from an untouched one.
TFlowChartEditorFrame::TShown Shown(const TControl *ctrl) {
    // The control's class decides which alternative of the variant is filled, and two readings are
    // equal only if alternative and value both match. A box loaded with 5 and changed to 7 counts
    // as edited; changed back to 5, it counts as untouched.
    if (auto *box = dynamic_cast<const TNumberBox *>(ctrl))
        return box->Value();
    if (auto *edit = dynamic_cast<const TEdit *>(ctrl))
        return edit->Text();
    if (auto *memo = dynamic_cast<const TMemo *>(ctrl))
        return memo->Text();
    if (auto *check = dynamic_cast<const TCheckBox *>(ctrl))
        return check->IsChecked();
    if (auto *combo = dynamic_cast<const TComboBox *>(ctrl))
        return combo->ItemIndex();
    return {};
}

void NoFillNoStroke(TRectangle &r) {
    r.Fill().Kind = TBrushKind::None;
    r.Stroke().Kind = TBrushKind::None;
}

} // namespace

// ---- types

TFlowChartEditorType TFlowChartEditorType::Of(const TPropertyInfo &property) {
    TFlowChartEditorType t;
    t.Kind = property.Kind();
    t.Name = property.TypeName();
    t.EnumInfo = property.EnumInfo();
    t.ClassType = property.PropertyClass();
    t.FloatType = property.FloatType();
    t.Color = property.IsColor();
    return t;
}

// EnumInfo and Color keep their defaults, since they are not derived from the value. An integer
// held in a TValue is therefore edited with the plain 32-bit or 64-bit range, not the colour
// range.
TFlowChartEditorType TFlowChartEditorType::Of(const sys::TValue &value) {
    TFlowChartEditorType t;
    t.Name = value.TypeName();
    switch (value.Kind()) {
    case sys::TValueKind::Int32:
        t.Kind = TTypeKind::Integer;
        break;
    case sys::TValueKind::Int64:
        t.Kind = TTypeKind::Int64;
        break;
    case sys::TValueKind::Boolean:
        t.Kind = TTypeKind::Boolean;
        break;
    case sys::TValueKind::Single:
        t.Kind = TTypeKind::Float;
        t.FloatType = TFloatType::Single;
        break;
    case sys::TValueKind::Double:
    case sys::TValueKind::DateTime:
        t.Kind = TTypeKind::Float;
        t.FloatType = TFloatType::Double;
        break;
    case sys::TValueKind::String:
        t.Kind = TTypeKind::String;
        break;
    case sys::TValueKind::Object:
        t.Kind = TTypeKind::Class;
        // ClassType stays null when the value yields no object to ask.
        if (auto *object = value.AsObject<TPersistent>())
            t.ClassType = &object->ClassType();
        break;
    case sys::TValueKind::Record:
    case sys::TValueKind::Empty:
        t.Kind = TTypeKind::Record;
        break;
    }
    return t;
}

// LoadControl and SaveControl both branch on this answer, which keeps the check box built for a
// property matched by the check box expected when saving.
bool TFlowChartEditorType::IsBoolean() const {
    return Kind == TTypeKind::Boolean ||
           (Kind == TTypeKind::Enumeration && (Name == "Boolean" || Name == "LongBool"));
}

// ---- the panel

TFlowChartEditorFrame::TFlowChartEditorFrame(TComponent *owner) : TPanel(owner) {
    FBtn_Apply = new TButton(this);
    FBtn_Apply->SetStored(false);
    AddObject(FBtn_Apply);
    FBtn_Apply->SetText("Apply");
    FBtn_Apply->OnClick = [this](TPersistent *sender) { Btn_ApplyClick(sender); };
    FBtn_Apply->SetMargins({8.0f, 8.0f, 8.0f, 16.0f});
    FBtn_Apply->SetHeight(32.0f);
    FBtn_Apply->SetAlign(TAlignLayout::MostBottom);

    FVertScrollBox = new TVertScrollBox(this);
    FVertScrollBox->SetStored(false);
    AddObject(FVertScrollBox);
    FVertScrollBox->SetAlign(TAlignLayout::Client);

    // The group sits inside the scroll box and its height decides how far there is to scroll. The
    // height given here lasts until LoadControls resets it and adds up the rows.
    FGrp_Fields = new TRectangle(this);
    FGrp_Fields->SetStored(false);
    FVertScrollBox->AddObject(FGrp_Fields);
    FGrp_Fields->SetAlign(TAlignLayout::MostTop);
    FGrp_Fields->SetHeight(425.0f);
    NoFillNoStroke(*FGrp_Fields);

    // Nothing to edit yet.
    SetVisible(false);
}

// Call this after the fields have taken their new values. Called earlier, it would find the old
// component still named and keep its notification. The comparison also protects a component that
// another field still refers to, such as one reloaded unchanged.
void TFlowChartEditorFrame::Unwatch(TComponent *component) {
    if (component && component != FUIElement && component != FInstanceComponent && component != FFlowChart)
        RemoveFreeNotification(component);
}

void TFlowChartEditorFrame::SetFlowChart(TFlowChartFrame *value) {
    if (FFlowChart == value)
        return;
    TFlowChartFrame *old = FFlowChart;
    FFlowChart = value;
    Unwatch(old);
    if (value)
        FreeNotification(value);
}

void TFlowChartEditorFrame::SetEdited(TFlowChartPattern *uiElement, TPersistent *instance) {
    TComponent *oldElement = FUIElement;
    TComponent *oldInstance = FInstanceComponent;
    FUIElement = uiElement;
    FInstance = instance;
    // Asked while the object surely lives; an object that is no component cannot tell when it goes.
    FInstanceComponent = dynamic_cast<TComponent *>(instance);
    Unwatch(oldElement);
    Unwatch(oldInstance);
    if (FUIElement)
        FreeNotification(FUIElement);
    if (FInstanceComponent)
        FreeNotification(FInstanceComponent);
}

void TFlowChartEditorFrame::Notification(TComponent *component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation != opRemove)
        return;
    // Losing the chart alone does not close the panel, because the editors write to the instance
    // and not to the chart.
    if (component == FFlowChart)
        FFlowChart = nullptr;
    if (component != FUIElement && component != FInstanceComponent)
        return;
    // What is left would no longer match the editors: the panel forgets both and closes.
    if (component == FUIElement)
        FUIElement = nullptr;
    if (component == FInstanceComponent) {
        FInstanceComponent = nullptr;
        FInstance = nullptr;
    }
    // The fields that named the component being freed are already null, so SetEdited unwatches
    // just the survivor, for example the instance when its pattern goes first.
    SetEdited(nullptr, nullptr);
    // While the panel itself is being destroyed its child controls may already be gone, so they
    // are not touched.
    if (!Destroying()) {
        Clear();
        SetVisible(false);
    }
}

TPersistent *TFlowChartEditorFrame::GetInstance() const {
    // Asks the pattern at the moment of the call instead of returning the pointer kept at load.
    // After LoadInstance there is no pattern and the answer is null, which is why Btn_ApplyClick
    // falls back on FInstance.
    return FUIElement ? FUIElement->Instance() : nullptr;
}

void TFlowChartEditorFrame::LoadItem(TFlowChartPattern *uiElement) {
    Load(uiElement, uiElement ? uiElement->Instance() : nullptr);
}

void TFlowChartEditorFrame::LoadInstance(TPersistent *instance) {
    Load(nullptr, instance);
}

void TFlowChartEditorFrame::Load(TFlowChartPattern *uiElement, TPersistent *instance) {
    SetEdited(uiElement, instance);
    Clear();
    if (!instance) {
        SetVisible(false);
        return;
    }
    LoadControls(instance);
    SetVisible(true);
    // Told last, so a handler finds the editors built and the panel visible.
    if (OnEdit)
        OnEdit(instance, uiElement);
}

void TFlowChartEditorFrame::Clear() {
    // Counting lets Btn_ApplyClick notice a reload even when the same object is loaded again and
    // the instance pointer looks unchanged.
    ++FClears;
    // The keys are addresses of controls about to be destroyed. A stale entry could match a later
    // control allocated at the same address and make its edit look like no change.
    FShown.clear();
    FGrp_Fields->DestroyComponents();
}

void TFlowChartEditorFrame::LoadControls(TPersistent *item) {
    // The height starts at 32 and grows by what LoadControl answers: three single-line rows of 40
    // give 32 + 120 = 152.
    FGrp_Fields->SetHeight(32.0f);
    TBounds margins = FGrp_Fields->Margins();
    margins.Top = 16.0f;
    FGrp_Fields->SetMargins(margins);
    if (!item)
        return;
    // One column for the captions, wide enough for the longest one to show whole.
    FCaptionWidth = MinCaptionWidth;
    // The width must be final before the first row is built, because AddRow and AddVectorGroup
    // both lay out by it. A caption 90.3 wide gives ceil(94.3) = 95; short ones stay at 72.
    for (const TPropertyInfo *p : item->ClassType().Properties())
        FCaptionWidth = std::max(FCaptionWidth, std::ceil(TextWidth(p->Name()) + 4.0f));
    for (const TPropertyInfo *p : item->ClassType().Properties()) {
        // The height is read before the call and set from the answer, so a handler that resizes
        // the group itself has its change overwritten and must return the height instead.
        const float before = FGrp_Fields->Height();
        const float h = LoadControl(item, p->Name(), TFlowChartEditorType::Of(*p), p->Kind(),
                                    p->GetValue(item), !p->IsReadOnly());
        FGrp_Fields->SetHeight(before + h);
    }
}

template <class C>
C *TFlowChartEditorFrame::AddRow(const std::string &name, bool isWritable, float height, bool labelled) {
    // Ownership by FGrp_Fields matters twice: Clear destroys the editor through it, and
    // Btn_ApplyClick finds the editor through it.
    auto *editor = new C(FGrp_Fields);
    editor->SetStored(false);
    FGrp_Fields->AddObject(editor);
    editor->SetHeight(height);
    // With a caption width of 72 the editor starts at 92, and the label, shifted left by 72,
    // starts at 20.
    editor->SetMargins({FCaptionWidth + 20.0f, 4.0f, 12.0f, 4.0f});
    editor->SetAlign(TAlignLayout::Top);
    editor->SetTagString(name);
    // Btn_ApplyClick skips disabled controls, so this also keeps a read-only property from being
    // written.
    editor->SetEnabled(isWritable);
    if (labelled) {
        // The negative margin puts the label into the editor's wide left margin.
        auto *label = new TLabel(editor);
        label->SetStored(false);
        editor->AddObject(label);
        label->SetWidth(FCaptionWidth);
        label->SetMargins({-FCaptionWidth, 4.0f, 4.0f, 4.0f});
        label->SetAlign(TAlignLayout::Left);
        label->SetText(name);
    }
    return editor;
}

float TFlowChartEditorFrame::AddVectorGroup(const std::string &name, const char *letters, const float *values,
                                            bool isWritable) {
    // The group gets no TagString. That is how Btn_ApplyClick tells it from an editor and knows to
    // look inside it for the number boxes.
    auto *group = new TRectangle(FGrp_Fields);
    group->SetStored(false);
    FGrp_Fields->AddObject(group);
    group->SetHeight(32.0f);
    group->SetMargins({12.0f, 4.0f, 12.0f, 4.0f});
    group->SetAlign(TAlignLayout::Top);
    NoFillNoStroke(*group);
    for (const char *c = letters; *c; ++c) {
        const std::string letter(1, *c);
        auto *box = new TNumberBox(group);
        box->SetStored(false);
        // Each new box goes in front of the ones before, so the group reads X, Y, Z, W.
        group->InsertObject(0, box);
        box->SetValueType(TNumValueType::Float);
        box->SetDecimalDigits(4);
        box->SetMin(-MAX_SINGLE);
        box->SetMax(MAX_SINGLE);
        box->SetValue(values[LetterIndex(*c)]);
        // Read back from the box and not from `values`, so that a change the box makes to the
        // number while taking it is part of the baseline and does not count as an edit.
        FShown[box] = Shown(box);
        box->SetTagString(name + "." + letter);
        box->SetWidth(44.0f);
        box->SetMargins({12.0f, 0.0f, 4.0f, 0.0f});
        box->SetAlign(TAlignLayout::Left);
        box->SetEnabled(isWritable);
        auto *label = new TLabel(box);
        label->SetStored(false);
        box->AddObject(label);
        label->SetWidth(12.0f);
        label->SetMargins({-12.0f, 0.0f, 0.0f, 0.0f});
        label->SetAlign(TAlignLayout::Left);
        label->SetText(letter);
    }
    auto *label = new TLabel(group);
    label->SetStored(false);
    group->AddObject(label);
    label->SetWidth(FCaptionWidth);
    label->SetMargins({4.0f, 4.0f, 4.0f, 4.0f});
    label->SetAlign(TAlignLayout::MostLeft);
    label->SetText(name);
    return group->Height() + group->Margins().Top + group->Margins().Bottom;
}

float TFlowChartEditorFrame::LoadControl(TPersistent *item, const std::string &name,
                                         const TFlowChartEditorType &type, TTypeKind typeKind,
                                         const sys::TValue &value, bool isWritable) {
    // The height is ignored unless `handled` is set. A control built by the handler has no entry
    // in FShown, so if it carries a property's name as TagString, "Apply" writes it whether it was
    // edited or not.
    if (OnControlLoad) {
        bool handled = false;
        const float h = OnControlLoad(FGrp_Fields, item, name, type, typeKind, value, isWritable, handled);
        if (handled)
            return h;
    }
    TControl *editor = nullptr;
    float result = 0.0f;
    switch (typeKind) {
    case TTypeKind::Integer:
    case TTypeKind::Int64: {
        auto *box = AddRow<TNumberBox>(name, isWritable, 32.0f, true);
        double min = 0.0, max = 0.0;
        IntegerRange(type, typeKind, min, max);
        box->SetValueType(TNumValueType::Integer);
        // The range is set before the value, which would otherwise be held to the limits the box
        // had before.
        box->SetMin(min);
        box->SetMax(max);
        box->SetValue(static_cast<double>(value.AsInt64()));
        editor = box;
        break;
    }
    case TTypeKind::String:
        if (IsStringList(type.Name)) {
            auto *memo = AddRow<TMemo>(name, isWritable, 128.0f, true);
            memo->SetText(value.AsString());
            editor = memo;
        } else {
            auto *edit = AddRow<TEdit>(name, isWritable, 32.0f, true);
            edit->SetText(value.AsString());
            editor = edit;
        }
        break;
    case TTypeKind::Boolean:
    case TTypeKind::Enumeration:
        if (type.IsBoolean()) {
            // No separate label: the check box shows the property's name as its own text.
            auto *check = AddRow<TCheckBox>(name, isWritable, 32.0f, false);
            check->SetText(name);
            check->SetIsChecked(value.AsBoolean());
            editor = check;
        } else {
            // The item index stands for the enumeration's ordinal, here and in SaveControl, so the
            // names must stay in the order of EnumInfo. Sorting the list would write wrong values.
            auto *combo = AddRow<TComboBox>(name, isWritable, 32.0f, true);
            if (type.EnumInfo)
                for (const std::string &n : type.EnumInfo->Values)
                    combo->Items().Add(n);
            combo->SetItemIndex(value.AsInteger());
            editor = combo;
        }
        break;
    case TTypeKind::Float: {
        auto *box = AddRow<TNumberBox>(name, isWritable, 32.0f, true);
        box->SetValueType(TNumValueType::Float);
        box->SetMin(-FloatLimit(type));
        box->SetMax(FloatLimit(type));
        box->SetValue(value.AsDouble());
        editor = box;
        break;
    }
    case TTypeKind::Record:
        if (const TVectorKind *vector = VectorKind(type.Name)) {
            // If the value cannot be read as this record, no editor is built and the property goes
            // on to OnUnknownType below.
            float components[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            if (RecordComponents(type.Name, value, components))
                return AddVectorGroup(name, vector->Letters, components, isWritable);
        } else if (type.Name == "TValue") {
            // The held value is edited as its own type but under the outer property's name, so the
            // TagString still leads SaveControl to the TValue property.
            result +=
                LoadControl(item, name, TFlowChartEditorType::Of(value), KindOf(value), value, isWritable);
            return result;
        }
        break;
    default:
        break;
    }
    if (editor) {
        FShown[editor] = Shown(editor);
        // A single-line row answers 32 + 4 + 4 = 40, a memo 128 + 8 = 136.
        return editor->Height() + editor->Margins().Top + editor->Margins().Bottom;
    }
    // Without a handler the answer is 0 and the property takes no room in the group.
    if (OnUnknownType)
        result += OnUnknownType(item, name, type, typeKind, value, isWritable);
    return result;
}

void TFlowChartEditorFrame::Btn_ApplyClick(TPersistent *) {
    TPersistent *instance = GetInstance();
    if (!instance)
        instance = FInstance;
    if (!instance) {
        Clear();
        return;
    }
    // A setter may close or reload the panel (by freeing what it edits, say): the editors left are then
    // not this object's, and writing stops.
    const int clears = FClears;
    for (int i = 0; i < FGrp_Fields->ComponentCount(); ++i) {
        TComponent *c = FGrp_Fields->Components(i);
        auto *ctrl = dynamic_cast<TControl *>(c);
        if (ctrl && !ctrl->TagString().empty()) {
            if (ctrl->Enabled())
                SaveControl(instance, ctrl);
        } else if (auto *group = dynamic_cast<TRectangle *>(c)) {
            for (int j = 0; j < group->ComponentCount(); ++j) {
                auto *d = dynamic_cast<TControl *>(group->Components(j));
                if (d && !d->TagString().empty() && d->Enabled())
                    SaveControl(instance, d);
                // Checked before the loop touches `group` again, since a clear has destroyed it
                // along with its boxes. Returning here also skips OnApply and leaves the panel
                // shown or hidden as the setter's reload left it.
                if (clears != FClears)
                    return;
            }
        }
        if (clears != FClears)
            return;
    }
    // Reached even when no editor was changed; the pattern passed is null after LoadInstance.
    if (OnApply)
        OnApply(instance, FUIElement);
    SetVisible(false);
}

void TFlowChartEditorFrame::SaveControl(TPersistent *item, TControl *ctrl) {
    if (!item || !ctrl || ctrl->TagString().empty())
        return;
    const std::string &tag = ctrl->TagString();
    const size_t dot = tag.find('.');
    // "Position.X" splits into "Position" and "X". Without a dot, substr takes the whole tag and
    // `sub` stays empty.
    const std::string name = tag.substr(0, dot);
    const std::string sub = dot == std::string::npos ? std::string() : tag.substr(dot + 1);
    const TPropertyInfo *prop = item->ClassType().FindProperty(name);
    if (!prop)
        return;
    // The current value is read afresh for each control, which lets component edits add up. With
    // (1, 2, 3) and both X and Z edited, one save gives (1, 2, 30) and the other starts from that
    // and gives (10, 2, 30).
    SaveControl(item, ctrl, name, sub, prop->Kind(), TFlowChartEditorType::Of(*prop), prop,
                prop->GetValue(item));
}

void TFlowChartEditorFrame::SaveControl(TPersistent *item, TControl *ctrl, const std::string &propName,
                                        const std::string &subPropName, TTypeKind kind,
                                        const TFlowChartEditorType &type, const TPropertyInfo *prop,
                                        const sys::TValue &value) {
    // The handler is asked before the test for changes, so it also sees untouched editors and must
    // compare for itself if it wants to skip them.
    if (OnControlSave) {
        bool handled = false;
        OnControlSave(item, ctrl, propName, subPropName, kind, type, prop, value, handled);
        if (handled)
            return;
    }
    if (!item || !prop)
        return;
    // Only what was edited is written: two properties may show one value (a colour published under two
    // names, a point beside its coordinates), and an untouched editor written after an edited one would
    // undo the edit.
    if (const auto it = FShown.find(ctrl); it != FShown.end() && it->second == Shown(ctrl))
        return;
    switch (kind) {
    case TTypeKind::Integer:
    case TTypeKind::Int64:
        if (auto *box = dynamic_cast<TNumberBox *>(ctrl)) {
            // Colours travel as 64-bit numbers: cast to int32_t, 4278190080 would become
            // -16777216.
            const int64_t v = sys::Round(box->Value());
            // A value held in a TValue keeps its own kind.
            if (kind == TTypeKind::Integer && !type.Color)
                prop->SetValue(item, sys::TValue(static_cast<int32_t>(v)));
            else
                prop->SetValue(item, sys::TValue(v));
        }
        break;
    case TTypeKind::String:
        // LoadControl builds an edit or a memo for texts; a combo box can come from an
        // OnControlLoad handler, and its selected text is written.
        if (auto *edit = dynamic_cast<TEdit *>(ctrl))
            prop->SetValue(item, sys::TValue(edit->Text()));
        else if (auto *combo = dynamic_cast<TComboBox *>(ctrl))
            prop->SetValue(item, sys::TValue(combo->Selected()));
        else if (auto *memo = dynamic_cast<TMemo *>(ctrl))
            prop->SetValue(item, sys::TValue(memo->Text()));
        break;
    case TTypeKind::Boolean:
    case TTypeKind::Enumeration:
        if (type.IsBoolean()) {
            if (auto *check = dynamic_cast<TCheckBox *>(ctrl))
                prop->SetValue(item, sys::TValue(check->IsChecked()));
        } else if (auto *combo = dynamic_cast<TComboBox *>(ctrl)) {
            prop->SetValue(item, sys::TValue(static_cast<int32_t>(combo->ItemIndex())));
        }
        break;
    case TTypeKind::Float:
        if (auto *box = dynamic_cast<TNumberBox *>(ctrl)) {
            // The width follows the type, so a single held in a TValue is written back as a
            // single.
            if (type.FloatType == TFloatType::Single)
                prop->SetValue(item, sys::TValue(static_cast<float>(box->Value())));
            else
                prop->SetValue(item, sys::TValue(box->Value()));
        }
        break;
    case TTypeKind::Record:
        if (VectorKind(type.Name)) {
            auto *box = dynamic_cast<TNumberBox *>(ctrl);
            const int index = subPropName.empty() ? -1 : LetterIndex(subPropName[0]);
            float components[4] = {0.0f, 0.0f, 0.0f, 0.0f};
            // The letter must name a component the record has: W exists only in TVector3D, and
            // TPointF has no Z. The last test also loads the current components, so the assignment
            // below replaces one and keeps the others.
            if (!box || index < 0 || (type.Name != "TVector3D" && index == 3) ||
                (type.Name == "TPointF" && index == 2) || !RecordComponents(type.Name, value, components))
                break;
            components[index] = static_cast<float>(box->Value());
            prop->SetValue(item, RecordValue(type.Name, components));
        } else if (type.Name == "TValue") {
            // The kind comes from the value the property holds now, mirroring the recursion in
            // LoadControl. OnControlSave is asked a second time, with the inner kind and type.
            SaveControl(item, ctrl, propName, subPropName, KindOf(value), TFlowChartEditorType::Of(value),
                        prop, value);
        }
        break;
    default:
        break;
    }
}

} // namespace velmora
