// The texture editor: shows one texture entry of the shader project (key, enabled, image file and a
// preview of the picture) and stores it back into the runtime material source on Apply.
#pragma once

#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "platform/fmx/ui/Dialogs.h"
#include "platform/fmx/ui/Edit.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Image.h"
#include "platform/fmx/ui/StdCtrls.h"

#include <string>

namespace velmora {

class TEditTextureFrame : public fmx::TFrame {
    VELMORA_CLASS(TEditTextureFrame, fmx::TFrame, "TextureFrame")
    explicit TEditTextureFrame(fmx::TComponent *owner);

    fmx::TEdit *Edt_TexName;
    fmx::TCheckBox *ChkBx_TexEnabled;
    fmx::TPanel *Panel1;
    fmx::TImage *Img_TexImage;
    fmx::TEdit *Edt_TexFilename;
    fmx::TButton *Btn_TexApply;
    fmx::TButton *Btn_TexLoad;
    fmx::TOpenDialog *OpenDialog1;

    // Takes a copy of the entry to edit; `material` may be null (then Apply stores nothing). A new entry
    // (`stored` false) is not yet the project's under its key, even when the project holds that key.
    void LoadTexture(TVelmoraRuntimeMaterialSource *material, const TTextureListEntry &texture,
                     bool stored = true);
    // Writes the controls into the entry and stores it; false, with nothing changed, when its key names
    // another texture of the project and the user does not want that one replaced.
    bool SaveTexture();
    // The project the entry came from is gone: the frame hides and a later Apply stores nothing.
    void ForgetProject();
    void ActivateFrame();
    void DeactivateFrame();
    void Btn_TexApplyClick(fmx::TPersistent *sender);
    void Btn_TexLoadClick(fmx::TPersistent *sender);

    const TTextureListEntry &Texture() const noexcept { return fTexture; }
    const std::string &LatestPath() const noexcept { return fLatestPath; }

private:
    std::string fLatestPath;
    // The key the entry is stored under in the project, when it is stored (a new entry is not).
    std::string fLoadedKey;
    bool fStored = false;
    TVelmoraRuntimeMaterialSource *fMaterial = nullptr;
    TTextureListEntry fTexture;
};

} // namespace velmora
