#include "TextureFrame.h"

#include "EditorRows.h"
#include "Unit1.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Paths.h"

#include <random>

namespace velmora {

namespace {

std::string RandomKey() {
    static std::mt19937 generator{std::random_device{}()};
    return "texture_" + std::to_string(std::uniform_int_distribution<int>(0, 999999)(generator));
}

} // namespace

TEditTextureFrame::TEditTextureFrame(fmx::TComponent *owner) : fmx::TFrame(owner) {
    SetSize(383, 492);
    float top = 0;
    Edt_TexName = AddEditorRow<fmx::TEdit>(this, top += 40, "Key");
    ChkBx_TexEnabled = AddEditorRow<fmx::TCheckBox>(this, top += 40, nullptr);
    ChkBx_TexEnabled->SetText("Enabled");
    Panel1 = AddEditorRow<fmx::TPanel>(this, top += 40, nullptr);
    Panel1->SetHeight(273);
    Img_TexImage = new fmx::TImage(Panel1);
    Img_TexImage->SetParent(Panel1);
    Img_TexImage->SetBounds(8, 8, 256, 256);
    Edt_TexFilename = AddEditorRow<fmx::TEdit>(this, top += 281, "Filename");
    Edt_TexFilename->SetReadOnly(true);
    Btn_TexApply = AddEditorRow<fmx::TButton>(this, top += 40, nullptr);
    Btn_TexApply->SetText("Apply");
    Btn_TexApply->SetDefault(true);
    Btn_TexApply->OnClick = [this](fmx::TPersistent *s) { Btn_TexApplyClick(s); };
    // Not aligned: it stands at its own place, over the corner of the preview, and is drawn last.
    Btn_TexLoad = new fmx::TButton(this);
    Btn_TexLoad->SetParent(this);
    Btn_TexLoad->SetBounds(320, 304, 48, 46);
    Btn_TexLoad->SetStyleLookup("searchtoolbutton");
    Btn_TexLoad->OnClick = [this](fmx::TPersistent *s) { Btn_TexLoadClick(s); };
    OpenDialog1 = new fmx::TOpenDialog(this);
    OpenDialog1->Title = "Please select an image ...";
    OpenDialog1->Filter = "All Types (*.jpeg, *.jpg, *.png)|*.jpeg;*.jpg;*.png|JPEG-Image (*.jpeg, *.jpg)|"
                          "*.jpeg;*.jpg|PNG-Image (*.png)|*.png";
    OpenDialog1->Options = fmx::TOpenOptions{fmx::ofHideReadOnly, fmx::ofPathMustExist, fmx::ofFileMustExist,
                                             fmx::ofEnableSizing};
    fTexture.Create(RandomKey());
}

void TEditTextureFrame::LoadTexture(TVelmoraRuntimeMaterialSource *material, const TTextureListEntry &texture,
                                    bool stored) {
    fMaterial = material;
    fTexture = texture;
    fLoadedKey = texture.Key;
    fStored = stored;
    ChkBx_TexEnabled->SetIsChecked(fTexture.Enabled);
    Edt_TexName->SetText(fTexture.Key);
    Edt_TexFilename->SetText(fTexture.Filename);
    // The preview always shows this entry's own picture: a picture left from the entry shown before
    // would be copied into this one on Apply. A file that has gone or cannot be read shows the picture
    // the entry holds, or none, so the frame still opens and the entry can be pointed at another file.
    bool loaded = false;
    if (!fTexture.Filename.empty()) {
        try {
            Img_TexImage->Bitmap().LoadFromFile(fTexture.Filename);
            loaded = true;
        } catch (const sys::Exception &) {
        }
    }
    if (!loaded) {
        if (fTexture.Image)
            Img_TexImage->Bitmap().Assign(*fTexture.Image);
        else
            Img_TexImage->Bitmap().SetSize(0, 0);
    }
}

bool TEditTextureFrame::SaveTexture() {
    const std::string key = Edt_TexName->Text();
    // Another entry under the key would be lost with its file and picture: only when the user says so.
    const bool own = fStored && key == fLoadedKey;
    if (fMaterial && !own && fMaterial->GetTextures().ContainsKey(key) &&
        fmx::MessageDlg("A texture named \"" + key + "\" exists already.\nDo you want to replace it?",
                        fmx::TMsgDlgType::mtConfirmation, {fmx::TMsgDlgBtn::mbYes, fmx::TMsgDlgBtn::mbNo},
                        fmx::TMsgDlgBtn::mbNo) != fmx::mrYes)
        return false;
    fTexture.Key = key;
    fTexture.Enabled = ChkBx_TexEnabled->IsChecked();
    fTexture.Filename = Edt_TexFilename->Text();
    if (!fMaterial)
        return true;
    // An entry without a picture stays without one: the material then binds its neutral texture.
    if (!Img_TexImage->Bitmap().IsEmpty() || fTexture.Image) {
        if (!fTexture.Image)
            fTexture.Image = std::make_shared<TVelmoraTextureBitmap>();
        fTexture.Image->Assign(Img_TexImage->Bitmap());
    }
    fMaterial->AddTexture(fTexture);
    if (fStored && fTexture.Key != fLoadedKey)
        fMaterial->RemoveTexture(fLoadedKey);
    fLoadedKey = fTexture.Key;
    fStored = true;
    return true;
}

void TEditTextureFrame::ForgetProject() {
    fMaterial = nullptr;
    fStored = false;
    fLoadedKey.clear();
    SetVisible(false);
}

void TEditTextureFrame::ActivateFrame() {
    if (Form1)
        Form1->ShowEditorFrame(this);
}

void TEditTextureFrame::DeactivateFrame() {
    if (Form1)
        Form1->CloseEditorFrame(this);
}

void TEditTextureFrame::Btn_TexApplyClick(fmx::TPersistent *) {
    if (!SaveTexture())
        return;
    if (Form1)
        Form1->LoadShaderInfo();
    DeactivateFrame();
}

void TEditTextureFrame::Btn_TexLoadClick(fmx::TPersistent *) {
    if (fLatestPath.empty())
        fLatestPath = ExecutableFolder();
    OpenDialog1->InitialDir = fLatestPath;
    if (!OpenDialog1->Execute())
        return;
    fLatestPath = sys::ExtractFilePath(OpenDialog1->FileName);
    // The name only once its picture has been read: Apply must never store a file that cannot be.
    fmx::TBitmap picture;
    picture.LoadFromFile(OpenDialog1->FileName);
    Img_TexImage->Bitmap().Assign(picture);
    Edt_TexFilename->SetText(OpenDialog1->FileName);
}

} // namespace velmora
