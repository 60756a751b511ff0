// The input-variable editor: shows one variable of the shader project (name or internal name, kind,
// shader, index, value) and stores it back into the runtime material source on Apply.
#pragma once

#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "platform/fmx/ui/ComboBox.h"
#include "platform/fmx/ui/Edit.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/NumberBox.h"
#include "platform/fmx/ui/StdCtrls.h"

namespace velmora {

class TEditVariableFrame : public fmx::TFrame {
    VELMORA_CLASS(TEditVariableFrame, fmx::TFrame, "VariableFrame")
    explicit TEditVariableFrame(fmx::TComponent *owner);

    fmx::TComboBox *CmbBx_VarInternalName;
    fmx::TEdit *Edt_VarName;
    fmx::TCheckBox *ChkBx_VarEnabled;
    fmx::TNumberBox *Edt_VarIndex;
    fmx::TComboBox *CmbBx_VarType;
    fmx::TComboBox *CmbBx_VarDataType;
    fmx::TComboBox *CmbBx_Shader;
    fmx::TEdit *Edt_VarValue;
    fmx::TButton *Btn_VarApply;

    // Takes a copy of the variable to edit; `material` may be null (then Apply stores nothing).
    void LoadVariable(TVelmoraRuntimeMaterialSource *material, const TInputVariable &variable);
    // Writes the controls into the variable and stores it; false (with a message, nothing stored) when
    // the name is empty or a Default value does not read as its kind, and false with nothing changed when
    // the name is another variable's and the user does not want that one replaced.
    bool SaveVariable();
    // The project the variable came from is gone: the frame hides and a later Apply stores nothing.
    void ForgetProject();
    void ActivateFrame();
    void DeactivateFrame();
    void Btn_VarApplyClick(fmx::TPersistent *sender);
    void CmbBx_VarTypeChange(fmx::TPersistent *sender);

    const TInputVariable &Variable() const noexcept { return fVariable; }
    TVelmoraRuntimeMaterialSource *Material() const noexcept { return fMaterial; }

private:
    void ShowTypeControls(int type, const std::string &name);
    // The name in the controls of the type shown: the name edit, or the chosen internal name.
    std::string NameShown() const;

    int FTypeShown = -1;
    TVelmoraRuntimeMaterialSource *fMaterial = nullptr;
    TInputVariable fVariable;
};

// The names of the values the material supplies itself, offered for Internal variables.
const std::vector<std::string> &InternalVariableNames();

} // namespace velmora
