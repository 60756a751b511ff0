#include "TextureFrame.h"

#include "Unit1.h"
#include "platform/sys/Paths.h"

#include <random>

namespace velmora {

namespace {

template <class T> T *Row(fmx::TControl *parent, float top, const char *caption) {
    auto *control = new T(parent);
    control->SetParent(parent);
    control->SetAlign(fmx::TAlignLayout::Top);
    control->SetMargins(fmx::TBounds(100, 8, 8, 0));
    control->SetPosition({0, top});
    control->SetHeight(32);
    if (caption) {
        auto *label = new fmx::TLabel(control);
        label->SetParent(control);
        label->SetText(caption);
        label->SetBounds(-92, 0, 93, 32);
    }
    return control;
}

std::string RandomKey() {
    static std::mt19937 generator{std::random_device{}()};
    return "texture_" + std::to_string(std::uniform_int_distribution<int>(0, 999999)(generator));
}

} // namespace

TEditTextureFrame::TEditTextureFrame(fmx::TComponent *owner) : fmx::TFrame(owner) {
    SetSize(383, 492);
    float top = 0;
    Edt_TexName = Row<fmx::TEdit>(this, top += 40, "Key");
    ChkBx_TexEnabled = Row<fmx::TCheckBox>(this, top += 40, nullptr);
    ChkBx_TexEnabled->SetText("Enabled");
    Panel1 = Row<fmx::TPanel>(this, top += 40, nullptr);
    Panel1->SetHeight(256 + 16);
    Img_TexImage = new fmx::TImage(Panel1);
    Img_TexImage->SetParent(Panel1);
    Img_TexImage->SetBounds(8, 8, 256, 256);
    Edt_TexFilename = Row<fmx::TEdit>(this, top += 280, "Filename");
    Edt_TexFilename->SetReadOnly(true);
    Btn_TexLoad = new fmx::TButton(Edt_TexFilename);
    Btn_TexLoad->SetParent(Edt_TexFilename);
    Btn_TexLoad->SetAlign(fmx::TAlignLayout::Right);
    Btn_TexLoad->SetWidth(32);
    Btn_TexLoad->SetStyleLookup("searchtoolbutton");
    Btn_TexLoad->OnClick = [this](fmx::TPersistent *s) { Btn_TexLoadClick(s); };
    Btn_TexApply = Row<fmx::TButton>(this, top += 40, nullptr);
    Btn_TexApply->SetText("Apply");
    Btn_TexApply->OnClick = [this](fmx::TPersistent *s) { Btn_TexApplyClick(s); };
    OpenDialog1 = new fmx::TOpenDialog(this);
    OpenDialog1->Title = "Please select an image ...";
    OpenDialog1->Filter = "All Types (*.jpeg, *.jpg, *.png)|*.jpeg;*.jpg;*.png|JPEG-Image (*.jpeg, *.jpg)|"
                          "*.jpeg;*.jpg|PNG-Image (*.png)|*.png";
    OpenDialog1->Options = fmx::TOpenOptions{fmx::ofHideReadOnly, fmx::ofPathMustExist, fmx::ofFileMustExist,
                                             fmx::ofEnableSizing};
    fTexture.Create(RandomKey());
}

void TEditTextureFrame::LoadTexture(TVelmoraRuntimeMaterialSource *material,
                                    const TTextureListEntry &texture) {
    fMaterial = material;
    fTexture = texture;
    fLoadedKey = texture.Key;
    ChkBx_TexEnabled->SetIsChecked(fTexture.Enabled);
    Edt_TexName->SetText(fTexture.Key);
    Edt_TexFilename->SetText(fTexture.Filename);
    // The preview always shows this entry's own picture: a picture left from the entry shown before
    // would be copied into this one on Apply.
    if (!fTexture.Filename.empty())
        Img_TexImage->Bitmap().LoadFromFile(fTexture.Filename);
    else if (fTexture.Image)
        Img_TexImage->Bitmap().Assign(*fTexture.Image);
    else
        Img_TexImage->Bitmap().SetSize(0, 0);
}

void TEditTextureFrame::SaveTexture() {
    fTexture.Key = Edt_TexName->Text();
    fTexture.Enabled = ChkBx_TexEnabled->IsChecked();
    fTexture.Filename = Edt_TexFilename->Text();
    if (!fMaterial)
        return;
    if (!fTexture.Image)
        fTexture.Image = std::make_shared<TVelmoraTextureBitmap>();
    fTexture.Image->Assign(Img_TexImage->Bitmap());
    fMaterial->AddTexture(fTexture);
    if (fTexture.Key != fLoadedKey)
        fMaterial->RemoveTexture(fLoadedKey);
    fLoadedKey = fTexture.Key;
}

void TEditTextureFrame::ActivateFrame() {
    SetVisible(true);
    if (Form1) {
        Form1->TbItm_Edit->SetEnabled(true);
        Form1->TabControl1->SetActiveTab(Form1->TbItm_Edit);
    }
}

void TEditTextureFrame::DeactivateFrame() {
    if (Form1) {
        Form1->TabControl1->SetActiveTab(Form1->TbItm_Project);
        Form1->TbItm_Edit->SetEnabled(false);
    }
    SetVisible(false);
}

void TEditTextureFrame::Btn_TexApplyClick(fmx::TPersistent *) {
    SaveTexture();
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
    Edt_TexFilename->SetText(OpenDialog1->FileName);
    Img_TexImage->Bitmap().LoadFromFile(OpenDialog1->FileName);
    fLatestPath = sys::ExtractFilePath(OpenDialog1->FileName);
}

} // namespace velmora
