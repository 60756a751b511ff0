/*
 * Builds the rows of the variable editor and moves one input variable between them and the runtime
 * material source. LoadVariable copies the variable into the controls, and SaveVariable checks the
 * controls before it changes that copy and hands it to the material. Two controls share the job of
 * holding the name, and FTypeShown records which of them counts, so the name is read through
 * NameShown. Apply runs the save, then the main window's refresh, then the closing of the frame,
 * and stops at the first step if the save is refused.
 */
#include "VariableFrame.h"

#include "EditorRows.h"
#include "Unit1.h"

#include "platform/fmx/ui/DialogService.h"
#include "platform/sys/Format.h"

#include <cmath>

namespace velmora {

namespace {

// The combo's entries follow the order of the kind, shader-kind and type values.
const char *const kTypes[] = {"Default", "Internal", "Reference"};
// SaveVariable casts the item index straight to the kind, so "Vector3f" stores the value 2; an
// entry put in the middle would shift the meaning of those after it.
const char *const kDataTypes[] = {"Float", "Vector2f", "Vector3f", "Vector4f", "Matrix4x4", "Texture"};
const char *const kShaders[] = {"VertexShader", "PixelShader"};

// N is deduced from the array, so a longer list needs no count changed here.
template <size_t N> void Fill(fmx::TComboBox &combo, const char *const (&items)[N]) {
    for (const char *item : items)
        combo.Items().Add(item);
}

} // namespace

// The list is built on the first call and shared afterwards. Its order is also the combo's item
// order, which ShowTypeControls relies on: "EyePos" is entry 4 in both.
const std::vector<std::string> &InternalVariableNames() {
    static const std::vector<std::string> names{
        "ModelViewProjMatrix", "ModelViewProjMatrixIT", "ModelMatrix",      "ModelMatrixIT", "EyePos",
        "CameraMatrix",        "CameraMatrixInv",       "ProjectionMatrix", "ScreenMatrix"};
    return names;
}

TEditVariableFrame::TEditVariableFrame(fmx::TComponent *owner) : fmx::TFrame(owner) {
    SetSize(320, 467);
    float top = 0;
    CmbBx_VarInternalName = AddEditorRow<fmx::TComboBox>(this, top += 40, "Name", fmx::TAlignLayout::MostTop);
    Edt_VarName = AddEditorRow<fmx::TEdit>(this, top += 40, "Name");
    for (const std::string &name : InternalVariableNames())
        CmbBx_VarInternalName->Items().Add(name);
    CmbBx_VarInternalName->SetVisible(false);
    ChkBx_VarEnabled = AddEditorRow<fmx::TCheckBox>(this, top += 40, nullptr);
    ChkBx_VarEnabled->SetText("Enabled");
    Edt_VarIndex = AddEditorRow<fmx::TNumberBox>(this, top += 40, "Index");
    Edt_VarIndex->SetValueType(fmx::TNumValueType::Integer);
    // The limit of 1073741824 keeps the largest index within the int32_t that SaveVariable casts
    // to.
    Edt_VarIndex->SetMax(1 << 30);
    CmbBx_VarType = AddEditorRow<fmx::TComboBox>(this, top += 40, "Kind");
    Fill(*CmbBx_VarType, kTypes);
    CmbBx_VarType->OnChange = [this](fmx::TPersistent *s) { CmbBx_VarTypeChange(s); };
    CmbBx_VarDataType = AddEditorRow<fmx::TComboBox>(this, top += 40, "Datatype");
    Fill(*CmbBx_VarDataType, kDataTypes);
    CmbBx_Shader = AddEditorRow<fmx::TComboBox>(this, top += 40, "Shader");
    Fill(*CmbBx_Shader, kShaders);
    Edt_VarValue = AddEditorRow<fmx::TEdit>(this, top += 40, "Value");
    Btn_VarApply = AddEditorRow<fmx::TButton>(this, top += 40, nullptr);
    Btn_VarApply->SetText("Apply");
    Btn_VarApply->SetDefault(true);
    Btn_VarApply->OnClick = [this](fmx::TPersistent *s) { Btn_VarApplyClick(s); };
}

// Shows the name control that fits the type and puts the name into it. A negative type means
// nothing is chosen in the combo, and then the controls and FTypeShown stay as they were.
void TEditVariableFrame::ShowTypeControls(int type, const std::string &name) {
    if (type < 0)
        return;
    FTypeShown = type;
    if (type == static_cast<int>(TInputVariableType::ivtInternal)) {
        Edt_VarName->SetVisible(false);
        Edt_VarValue->SetVisible(false);
        CmbBx_VarInternalName->SetVisible(true);
        const auto &names = InternalVariableNames();
        // Stays -1 for a name that is not in the list, which leaves the combo without a choice;
        // NameShown then returns an empty string and SaveVariable asks for a name.
        int found = -1;
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == name)
                found = static_cast<int>(i);
        CmbBx_VarInternalName->SetItemIndex(found);
    } else {
        Edt_VarName->SetVisible(true);
        Edt_VarName->SetText(name);
        CmbBx_VarInternalName->SetVisible(false);
        Edt_VarValue->SetVisible(true);
    }
}

std::string TEditVariableFrame::NameShown() const {
    if (FTypeShown == static_cast<int>(TInputVariableType::ivtInternal))
        return CmbBx_VarInternalName->ItemIndex() >= 0 ? CmbBx_VarInternalName->Selected() : std::string();
    return Edt_VarName->Text();
}

void TEditVariableFrame::LoadVariable(TVelmoraRuntimeMaterialSource *material,
                                      const TInputVariable &variable) {
    // The pointer is kept without ownership, so ForgetProject has to run before the material's
    // project is replaced.
    fMaterial = material;
    fVariable = variable;
    ChkBx_VarEnabled->SetIsChecked(fVariable.Enabled);
    // Comes before the type combo is set: should that raise OnChange, the handler reads the name
    // back through NameShown and must find this variable's name there, not the previous one's.
    ShowTypeControls(static_cast<int>(fVariable._Type), fVariable.Variable.Name);
    Edt_VarIndex->SetValue(fVariable.Variable.Index);
    CmbBx_VarType->SetItemIndex(static_cast<int>(fVariable._Type));
    CmbBx_VarDataType->SetItemIndex(static_cast<int>(fVariable.Variable.Kind));
    CmbBx_Shader->SetItemIndex(static_cast<int>(fVariable.Variable.ShaderKind));
    if (fVariable._Type == TInputVariableType::ivtReference)
        Edt_VarValue->SetText(fVariable.Value.ToString());
    else
        Edt_VarValue->SetText(TVelmoraRuntimeMaterialSource::ContextShaderVariableKindToString(
            fVariable.Variable.Kind, fVariable.Value));
}

bool TEditVariableFrame::SaveVariable() {
    const int type = CmbBx_VarType->ItemIndex();
    const std::string name = NameShown();
    // A variable is stored under its name and feeds the uniform of that name: without one it reaches
    // nothing, and a second nameless one would replace the first.
    if (name.empty()) {
        fmx::ShowMessage(type == static_cast<int>(TInputVariableType::ivtInternal)
                             ? "Please choose which value the variable takes (Name)."
                             : "Please give the variable a name.");
        return false;
    }
    // A combo without a selection keeps the kind the variable was loaded with; the type below
    // falls back the same way.
    const auto kindShown = CmbBx_VarDataType->ItemIndex() >= 0
                               ? static_cast<fmx::TContextShaderVariableKind>(CmbBx_VarDataType->ItemIndex())
                               : fVariable.Variable.Kind;
    const auto typeShown = type >= 0 ? static_cast<TInputVariableType>(type) : fVariable._Type;
    // Only a Default value is parsed by its kind, so only it is checked, and this happens before
    // the project is touched.
    if (typeShown == TInputVariableType::ivtDefault &&
        !TVelmoraRuntimeMaterialSource::ReadsAsKind(kindShown, Edt_VarValue->Text())) {
        fmx::ShowMessage(sys::Format("The value \"%s\" is not a %s value.", Edt_VarValue->Text(),
                                     RuntimeVariableKindName(kindShown)));
        return false;
    }
    // Without a material this still counts as success, so Apply goes on to close the frame.
    if (!fMaterial)
        return true;
    // Another variable under the name would be lost: only when the user says so. A new variable has no
    // name yet, so any name the project holds is another's.
    if (name != fVariable.Variable.Name && fMaterial->GetInputs().ContainsKey(name) &&
        fmx::MessageDlg("A variable named \"" + name + "\" exists already.\nDo you want to replace it?",
                        fmx::TMsgDlgType::mtConfirmation, {fmx::TMsgDlgBtn::mbYes, fmx::TMsgDlgBtn::mbNo},
                        fmx::TMsgDlgBtn::mbNo) != fmx::mrYes)
        return false;
    // A rename is a removal plus an addition: "Color" changed to "Tint" drops "Color" here and
    // adds "Tint" below. It has to precede the assignment of the new name, which overwrites the
    // old key.
    if (name != fVariable.Variable.Name)
        fMaterial->RemoveInputVariable(fVariable.Variable.Name);
    fVariable.Enabled = ChkBx_VarEnabled->IsChecked();
    fVariable.Variable.Name = name;
    fVariable.Variable.Index = static_cast<int32_t>(std::lround(Edt_VarIndex->Value()));
    fVariable.Variable.Kind = kindShown;
    if (CmbBx_Shader->ItemIndex() >= 0)
        fVariable.Variable.ShaderKind = static_cast<fmx::TContextShaderKind>(CmbBx_Shader->ItemIndex());
    fVariable._Type = typeShown;
    // The conversion uses the kind assigned above. An Internal variable matches neither branch and
    // keeps the value it was loaded with.
    if (fVariable._Type == TInputVariableType::ivtDefault)
        fVariable.Value = TVelmoraRuntimeMaterialSource::StringToContextShaderVariableKind(
            fVariable.Variable.Kind, Edt_VarValue->Text());
    else if (fVariable._Type == TInputVariableType::ivtReference)
        fVariable.Value = sys::TValue(Edt_VarValue->Text());
    fMaterial->AddInputVariable(fVariable);
    return true;
}

void TEditVariableFrame::ForgetProject() {
    fMaterial = nullptr;
    SetVisible(false);
}

void TEditVariableFrame::ActivateFrame() {
    if (Form1)
        Form1->ShowEditorFrame(this);
}

void TEditVariableFrame::DeactivateFrame() {
    if (Form1)
        Form1->CloseEditorFrame(this);
}

// A refused save leaves the frame open with the user's entries, ready to be corrected.
void TEditVariableFrame::Btn_VarApplyClick(fmx::TPersistent *) {
    if (!SaveVariable())
        return;
    if (Form1)
        Form1->LoadShaderInfo();
    DeactivateFrame();
}

void TEditVariableFrame::CmbBx_VarTypeChange(fmx::TPersistent *) {
    // The name the user sees goes along to the controls of the new type; typing is never undone.
    ShowTypeControls(CmbBx_VarType->ItemIndex(), NameShown());
}

} // namespace velmora
