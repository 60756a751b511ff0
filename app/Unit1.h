// The designer's main window: the project tree, the two shader editors, the output log, the 3D preview
// and the File and Project commands acting on the runtime material source that holds the shader project.
#pragma once

#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "lib/rendering/Velmora.Viewport.h"
#include "lib/scene/Velmora.Cube.h"
#include "lib/scene/Velmora.Cylinder.h"
#include "lib/scene/Velmora.SkyBox.h"
#include "lib/scene/Velmora.Sphere.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/gfx/Controls3D.h"
#include "platform/fmx/ui/ComboBox.h"
#include "platform/fmx/ui/Dialogs.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Layouts.h"
#include "platform/fmx/ui/Memo.h"
#include "platform/fmx/ui/Menus.h"
#include "platform/fmx/ui/StdCtrls.h"
#include "platform/fmx/ui/TabControl.h"
#include "platform/fmx/ui/Timer.h"
#include "platform/fmx/ui/TreeView.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

class TEditVariableFrame;
class TEditTextureFrame;

class TForm1 : public fmx::TForm {
    VELMORA_CLASS(TForm1, fmx::TForm, "Unit1")
    explicit TForm1(fmx::TComponent *owner);
    ~TForm1() override;

    // The window's components, built as the window's layout describes them.
    fmx::TTimer *Timer1;
    fmx::TTabControl *TabControl1;
    fmx::TTabItem *TbItm_Project;
    fmx::TTreeView *TrVw_Shader;
    fmx::TComboBox *ComboBox1;
    fmx::TTabItem *TbItm_Edit;
    fmx::TMainMenu *MainMenu1;
    fmx::TMenuItem *MenuItem1, *MenuItem2, *MenuItem3, *MenuItem4, *MenuItem5, *MenuItem6, *MenuItem7,
        *MenuItem8, *MenuItem9, *MenuItem10, *MenuItem11;
    fmx::TSplitter *Splitter2;
    fmx::TSaveDialog *SaveDialog1;
    fmx::TOpenDialog *OpenDialog1;
    fmx::TTabControl *TabControl3;
    fmx::TTabItem *TbItm_View;
    fmx::TPanel *Panel1;
    fmx::TLabel *Label1;
    fmx::TLabel *Label2;
    fmx::TTabControl *TabControl2;
    fmx::TTabItem *TbItm_VertexShader;
    fmx::TMemo *Mm_VertexShader;
    fmx::TTabItem *TbItm_PixelShader;
    fmx::TMemo *Mm_PixelShader;
    fmx::TTabItem *TbItm_Output;
    fmx::TMemo *Mm_Log;
    fmx::TSplitter *Splitter1;
    fmx::TTabItem *TbItm_NodeEditor;

    void FormCreate(fmx::TPersistent *sender);
    void FormDestroy(fmx::TPersistent *sender);
    void ChangeControlObject();
    // An editor frame comes forward on the enabled "Editor" tab; closing it returns to "Project".
    void ShowEditorFrame(fmx::TControl *frame);
    void CloseEditorFrame(fmx::TControl *frame);
    // Once New or Open has replaced the project: the editors of the old one close and forget it, so
    // nothing they still hold reaches the new project.
    void CloseEditors();
    void LoadShaderInfo();
    // Whether the project (with the editors' code) differs from what was last opened, saved or begun.
    bool Modified() const;
    // Before work is thrown away: true when nothing is unsaved, when the user saved it now or lets it go.
    bool ConfirmDiscard();
    // File > Save: asks for the file (and before replacing one); true once the project is stored, or when
    // the writing waits for a frame that holds the scene (what must follow it waits behind it).
    bool SaveProject();
    // After ConfirmDiscard said yes: runs `work` on the scene, behind a save the answer started and only
    // once that save stored the project.
    void AfterDiscard(std::function<void()> work);

    void MenuItem7Click(fmx::TPersistent *sender);  // File > New
    void MenuItem2Click(fmx::TPersistent *sender);  // File > Open
    void MenuItem3Click(fmx::TPersistent *sender);  // File > Save
    void MenuItem4Click(fmx::TPersistent *sender);  // File > Quit
    void MenuItem6Click(fmx::TPersistent *sender);  // Project > Compile
    void MenuItem9Click(fmx::TPersistent *sender);  // Project > Variables > New
    void MenuItem11Click(fmx::TPersistent *sender); // Project > Textures > New
    void ComboBox1Change(fmx::TPersistent *sender);
    void TrVw_ShaderDblClick(fmx::TPersistent *sender);
    void Timer1Timer(fmx::TPersistent *sender);
    void doOnShaderCompileError(fmx::TPersistent *sender, const std::string &message);
    void doOnViewportMouseDown(fmx::TPersistent *sender, fmx::TMouseButton button, fmx::TShiftState shift,
                               float x, float y);
    void doOnViewportMouseMove(fmx::TPersistent *sender, fmx::TShiftState shift, float x, float y);
    void doOnViewportMouseUp(fmx::TPersistent *sender, fmx::TMouseButton button, fmx::TShiftState shift,
                             float x, float y);
    void doOnViewportMouseWheel(fmx::TPersistent *sender, fmx::TShiftState shift, int wheelDelta,
                                bool &handled);

    // What the window built; null where start-up stopped before it.
    TVelmoraViewport *Viewport() const noexcept { return fVelmora; }
    fmx::TDummy *CameraDummy() const noexcept { return fCameraDummy; }
    fmx::TCamera *Camera() const noexcept { return fCamera; }
    fmx::TLight *MainLight() const noexcept { return fMainLight; }
    float LightPos() const noexcept { return fLightPos; }
    TVelmoraMesh *Control() const noexcept { return fControl; }
    TVelmoraSkyBox *SkyBox() const noexcept { return fSkyBox; }
    TVelmoraRuntimeMaterialSource *RuntimeMat() const noexcept { return fRuntimeMat; }
    TEditVariableFrame *VarFrame() const noexcept { return fVarFrame; }
    TEditTextureFrame *TexFrame() const noexcept { return fTexFrame; }
    const std::string &LatestDir() const noexcept { return FLatestDir; }
    // Whether every step of the start-up was done.
    bool StartedUp() const noexcept { return FStartedUp; }

    // The folder the cube-map images are read from: "cubemap" beside the executable unless set.
    static std::string &CubeMapFolder();
    // The frame-rate source of the caption: the viewport's FPS unless set (tests give a fixed one).
    std::function<double()> FPSSource;
    // Seconds the frame under way has taken so far (0 when none): from a second on the caption counts
    // them, as the shader being prepared when it is the first frame since the last compile.
    std::function<double()> PreparingSource;
    // Frames the preview has finished so far (none counted unless set): a later frame than the first one
    // with a new program is merely slow to draw.
    std::function<int()> FramesSource;

private:
    void BuildLayout();
    void LoadSkyBoxFaces(const std::string &folder);
    std::string ProjectSnapshot() const;
    void MarkSaved();
    // The editors show the project's code (start-up, New, Open), counted in FCodeShown: a compile given
    // before they did sees that the code it took went with the project it belonged to.
    void ShowProjectCode();
    int FCodeShown = 0;
    std::string FSavedSnapshot;
    mutable std::string FMaterialSnapshot;
    // The save the last question about unsaved work started: whether it stored the project.
    std::shared_ptr<bool> FStoring;
    double FShownFPS = 0.0;
    // Frames finished when the last compile was handed to the scene; the next frame prepares its program.
    int FCompiledAtFrame = 0;
    int FinishedFrames() const { return FramesSource ? FramesSource() : 0; }
    bool FSceneTickWaiting = false;
    // The timer's work on the scene: the frame rate read, the light placed, the camera read out.
    void SceneTick();
    bool FStartedUp = false;

public:
    // The preview primitives: null without a viewport.
    TVelmoraCube *CreateCube(fmx::TMaterialSource *material, const fmx::TPoint3D &pos,
                             const fmx::TPoint3D &rot);
    TVelmoraSphere *CreateSphere(fmx::TMaterialSource *material, const fmx::TPoint3D &pos,
                                 const fmx::TPoint3D &rot);
    TVelmoraCylinder *CreateCylinder(fmx::TMaterialSource *material, const fmx::TPoint3D &pos,
                                     const fmx::TPoint3D &rot);

private:
    TVelmoraViewport *fVelmora = nullptr;
    fmx::TLight *fMainLight = nullptr;
    float fLightPos = 0.0f;
    std::unique_ptr<std::vector<fmx::TLight *>> fLights;
    fmx::TDummy *fCameraDummy = nullptr;
    fmx::TCamera *fCamera = nullptr;
    TVelmoraMesh *fControl = nullptr;
    TVelmoraSkyBox *fSkyBox = nullptr;
    TVelmoraRuntimeMaterialSource *fRuntimeMat = nullptr;
    bool fMove = false;
    fmx::TPointF fLatest;
    std::string FLatestDir;
    TEditVariableFrame *fVarFrame = nullptr;
    TEditTextureFrame *fTexFrame = nullptr;
};

// The folder of the running program, with a trailing path delimiter.
std::string ExecutableFolder();

// The main window of the process, once created.
extern TForm1 *Form1;
// Numbers the names Project > Textures > New offers; grows with each accepted name.
extern int VELMORA_TEXTURE_COUNT;

} // namespace velmora
