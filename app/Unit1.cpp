#include "Unit1.h"

#include "TextureFrame.h"
#include "VariableFrame.h"

#include "lib/context/Velmora.Context.GLES.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/fmx/gfx/Objects3D.h"
#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Files.h"
#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/Streams.h"
#include "platform/sys/Threads.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <type_traits>

namespace velmora {

TForm1 *Form1 = nullptr;
int VELMORA_TEXTURE_COUNT = 0;

namespace {

// Runs one start-up step; any failure becomes an abort carrying the step's fixed text.
template <class F> void Guarded(const char *text, F &&step) {
    try {
        step();
    } catch (...) {
        throw sys::EAbort(text);
    }
}

// Line by line, so an editor shows exactly the lines the material holds and the other way round.
void CopyLines(sys::TStringList &target, const sys::TStringList &source) {
    target.Clear();
    for (int i = 0; i < source.Count(); ++i)
        target.Add(source[i]);
}

const char *KindName(fmx::TContextShaderVariableKind kind) {
    static const char *const names[] = {"Float", "Vector2f", "Vector3f", "Vector4f", "Matrix4x4", "Texture"};
    return kind >= 0 && kind < 6 ? names[kind] : "";
}

template <class T> T *Make(fmx::TComponent *owner, fmx::TFmxObject *parent, const char *name) {
    auto *object = new T(owner);
    object->SetName(name);
    if constexpr (std::is_base_of_v<fmx::TFmxObject, T>)
        if (parent)
            object->SetParent(parent);
    return object;
}

// Work on the scene (the viewport, its objects and the material it draws with): at once when no frame
// holds it, else once the frame under way has ended, in order. True when it ran at once.
bool OnScene(std::function<void()> work) {
    if (fmx::Application)
        return fmx::Application->RunWithModel(std::move(work));
    work();
    return true;
}

} // namespace

std::string ExecutableFolder() {
    std::error_code error;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return sys::IncludeTrailingPathDelimiter(std::filesystem::current_path().string());
    return sys::ExtractFilePath(exe.string());
}

// ---- window

TForm1::TForm1(fmx::TComponent *owner) : fmx::TForm(owner) {
    Form1 = this;
    BuildLayout();
    OnCreate = [this](fmx::TPersistent *s) { FormCreate(s); };
    OnDestroy = [this](fmx::TPersistent *s) { FormDestroy(s); };
    OnCloseQuery = [this](fmx::TPersistent *, bool &canClose) {
        canClose = canClose && ConfirmDiscard();
        // A save that waits for the scene closes the window once it has stored the project.
        if (canClose && FStoring && !*FStoring) {
            canClose = false;
            AfterDiscard([this] { Close(); });
        }
    };
}

TForm1::~TForm1() {
    if (Form1 == this)
        Form1 = nullptr;
}

void TForm1::BuildLayout() {
    using fmx::TAlignLayout;
    SetName("Form1");
    SetCaption("Form1");
    SetClientWidth(1024);
    SetClientHeight(768);
    // Below this the fixed tree panel would leave the preview a thumbnail and clip the tabs.
    Constraints.MinWidth = 800;
    Constraints.MinHeight = 600;

    Timer1 = Make<fmx::TTimer>(this, nullptr, "Timer1");
    Timer1->SetEnabled(false);
    Timer1->SetInterval(100);
    Timer1->OnTimer = [this](fmx::TPersistent *s) { Timer1Timer(s); };

    TabControl1 = Make<fmx::TTabControl>(this, this, "TabControl1");
    TabControl1->SetAlign(TAlignLayout::Left);
    TabControl1->SetWidth(392);
    TbItm_Project = Make<fmx::TTabItem>(this, TabControl1, "TbItm_Project");
    TbItm_Project->SetText("Project");
    TrVw_Shader = Make<fmx::TTreeView>(this, TbItm_Project, "TrVw_Shader");
    TrVw_Shader->SetAlign(TAlignLayout::Client);
    TrVw_Shader->OnDblClick = [this](fmx::TPersistent *s) { TrVw_ShaderDblClick(s); };
    ComboBox1 = Make<fmx::TComboBox>(this, TbItm_Project, "ComboBox1");
    ComboBox1->SetAlign(TAlignLayout::MostBottom);
    ComboBox1->SetHeight(32);
    for (const char *item : {"Cube", "Sphere", "Cylinder"})
        ComboBox1->Items().Add(item);
    ComboBox1->SetItemIndex(0);
    ComboBox1->OnChange = [this](fmx::TPersistent *s) { ComboBox1Change(s); };
    TbItm_Edit = Make<fmx::TTabItem>(this, TabControl1, "TbItm_Edit");
    TbItm_Edit->SetText("Editor");
    TbItm_Edit->SetEnabled(false);
    TabControl1->SetActiveTab(TbItm_Project);

    MainMenu1 = Make<fmx::TMainMenu>(this, this, "MainMenu1");
    auto item = [this](fmx::TFmxObject *parent, const char *name, const char *text, const char *shortCut,
                       void (TForm1::*handler)(fmx::TPersistent *)) {
        auto *menuItem = Make<fmx::TMenuItem>(this, parent, name);
        menuItem->SetText(text);
        if (shortCut)
            menuItem->SetShortCut(fmx::TextToShortCut(shortCut));
        if (handler) {
            menuItem->SetLocked(true);
            menuItem->OnClick = [this, handler](fmx::TPersistent *s) { (this->*handler)(s); };
        }
        return menuItem;
    };
    MenuItem1 = item(MainMenu1, "MenuItem1", "File", nullptr, nullptr);
    MenuItem7 = item(MenuItem1, "MenuItem7", "New", "Ctrl+N", &TForm1::MenuItem7Click);
    MenuItem2 = item(MenuItem1, "MenuItem2", "Open", "F2", &TForm1::MenuItem2Click);
    MenuItem3 = item(MenuItem1, "MenuItem3", "Save", "Ctrl+S", &TForm1::MenuItem3Click);
    MenuItem4 = item(MenuItem1, "MenuItem4", "Quit", "F10", &TForm1::MenuItem4Click);
    MenuItem5 = item(MainMenu1, "MenuItem5", "Project", nullptr, nullptr);
    MenuItem6 = item(MenuItem5, "MenuItem6", "Compile", "Ctrl+F9", &TForm1::MenuItem6Click);
    MenuItem8 = item(MenuItem5, "MenuItem8", "Variables", nullptr, nullptr);
    MenuItem9 = item(MenuItem8, "MenuItem9", "New", nullptr, &TForm1::MenuItem9Click);
    MenuItem10 = item(MenuItem5, "MenuItem10", "Textures", nullptr, nullptr);
    MenuItem11 = item(MenuItem10, "MenuItem11", "New", nullptr, &TForm1::MenuItem11Click);

    Splitter2 = Make<fmx::TSplitter>(this, this, "Splitter2");
    Splitter2->SetAlign(TAlignLayout::Left);
    Splitter2->SetPosition({392, 0});
    Splitter2->SetWidth(9);
    Splitter2->SetMinSize(20);

    SaveDialog1 = Make<fmx::TSaveDialog>(this, nullptr, "SaveDialog1");
    SaveDialog1->DefaultExt = "*.v3ds";
    SaveDialog1->Title = "Select your destination ...";
    SaveDialog1->Filter = "Velmora 3D Shader Project (*.v3ds)|*.v3ds";
    OpenDialog1 = Make<fmx::TOpenDialog>(this, nullptr, "OpenDialog1");

    TabControl3 = Make<fmx::TTabControl>(this, this, "TabControl3");
    TabControl3->SetAlign(TAlignLayout::Client);
    TbItm_View = Make<fmx::TTabItem>(this, TabControl3, "TbItm_View");
    TbItm_View->SetText("Viewport");
    Panel1 = Make<fmx::TPanel>(this, TbItm_View, "Panel1");
    Panel1->SetAlign(TAlignLayout::Client);
    Label1 = Make<fmx::TLabel>(this, Panel1, "Label1");
    Label1->SetAlign(TAlignLayout::Top);
    Label1->SetMargins(fmx::TBounds(8, 8, 8, 0));
    Label1->SetFontColor(0xFFFFFFFF);
    Label1->SetText("Camera-Position: (0.0, 0.0, 0.0)");
    Label2 = Make<fmx::TLabel>(this, Panel1, "Label2");
    Label2->SetAlign(TAlignLayout::Bottom);
    Label2->SetMargins(fmx::TBounds(8, 0, 8, 8));
    Label2->SetFontColor(0xFFFFFFFF);
    Label2->SetText("[left mouse button + drag] - rotate camera, [mouse wheel] - zoom in / out");
    TabControl2 = Make<fmx::TTabControl>(this, Panel1, "TabControl2");
    TabControl2->SetAlign(TAlignLayout::MostBottom);
    TabControl2->SetHeight(200);
    auto editorTab = [this](const char *tabName, const char *text, const char *memoName, fmx::TMemo *&memo) {
        auto *tab = Make<fmx::TTabItem>(this, TabControl2, tabName);
        tab->SetText(text);
        memo = Make<fmx::TMemo>(this, tab, memoName);
        memo->SetAlign(TAlignLayout::Client);
        return tab;
    };
    TbItm_VertexShader = editorTab("TbItm_VertexShader", "VertexShader", "Mm_VertexShader", Mm_VertexShader);
    TbItm_PixelShader = editorTab("TbItm_PixelShader", "FragmentShader", "Mm_PixelShader", Mm_PixelShader);
    TbItm_Output = editorTab("TbItm_Output", "Output", "Mm_Log", Mm_Log);
    Mm_VertexShader->TextSettings().Font.Family = "Consolas";
    Mm_PixelShader->TextSettings().Font.Family = "Consolas";
    Mm_Log->SetReadOnly(true);
    Mm_Log->TextSettings().WordWrap = true;
    TabControl2->SetActiveTab(TbItm_VertexShader);
    Splitter1 = Make<fmx::TSplitter>(this, Panel1, "Splitter1");
    Splitter1->SetAlign(TAlignLayout::Bottom);
    Splitter1->SetHeight(8);
    Splitter1->SetMinSize(20);
    TbItm_NodeEditor = Make<fmx::TTabItem>(this, TabControl3, "TbItm_NodeEditor");
    TbItm_NodeEditor->SetText("NodeEditor");
    TabControl3->SetActiveTab(TbItm_View);
}

std::string &TForm1::CubeMapFolder() {
    static std::string folder;
    return folder;
}

void TForm1::FormCreate(fmx::TPersistent *) {
    try {
        TCustomContextOpenGL::RaiseShaderCompileException() = true;
        Guarded("failed to create variable frame", [this] {
            fVarFrame = new TEditVariableFrame(TbItm_Edit);
            fVarFrame->SetParent(TbItm_Edit);
            fVarFrame->SetAlign(fmx::TAlignLayout::Client);
            fVarFrame->SetVisible(false);
        });
        Guarded("failed to create texture frame", [this] {
            fTexFrame = new TEditTextureFrame(TbItm_Edit);
            fTexFrame->SetParent(TbItm_Edit);
            fTexFrame->SetAlign(fmx::TAlignLayout::Client);
            fTexFrame->SetVisible(false);
        });
        fLights = std::make_unique<std::vector<fmx::TLight *>>();
        Guarded("failed to load OpenGLES Viewport", [this] {
            // The viewport takes the rest of the panel once the editors have their strip.
            fVelmora = new TVelmoraViewport(this);
            // Set up as one: its render targets are made once, for the size the window gives it.
            fVelmora->SetComponentStateFlag(fmx::csLoading, true);
            fVelmora->SetParent(Panel1);
            fVelmora->SetColor(0xFF000000);
            fVelmora->OnMouseDown = [this](fmx::TPersistent *s, fmx::TMouseButton b, fmx::TShiftState sh,
                                           float x, float y) { doOnViewportMouseDown(s, b, sh, x, y); };
            fVelmora->OnMouseMove = [this](fmx::TPersistent *s, fmx::TShiftState sh, float x, float y) {
                doOnViewportMouseMove(s, sh, x, y);
            };
            fVelmora->OnMouseUp = [this](fmx::TPersistent *s, fmx::TMouseButton b, fmx::TShiftState sh,
                                         float x, float y) { doOnViewportMouseUp(s, b, sh, x, y); };
            fVelmora->OnMouseWheel = [this](fmx::TPersistent *s, fmx::TShiftState sh, int delta,
                                            bool &handled) { doOnViewportMouseWheel(s, sh, delta, handled); };
        });
        // Over the 3D view: the labels are children of the viewport, the window's read-outs rather than
        // part of the scene the viewport streams.
        if (fVelmora)
            for (fmx::TLabel *label : {Label1, Label2}) {
                label->SetParent(fVelmora);
                label->SetStored(false);
            }
        Guarded("failed to create camera dummy", [this] {
            fCameraDummy = new fmx::TDummy(fVelmora);
            fCameraDummy->SetName("CameraDummy");
            fCameraDummy->SetParent(fVelmora);
        });
        Guarded("failed to create camera", [this] {
            fCamera = new fmx::TCamera(fCameraDummy);
            fCamera->SetName("Camera");
            fCamera->SetParent(fCameraDummy);
            fCamera->Position().SetZ(-10);
        });
        fVelmora->SetUsingDesignCamera(false);
        fVelmora->SetCamera(fCamera);
        Guarded("failed to create main light", [this] {
            fMainLight = new fmx::TLight(fVelmora);
            fMainLight->SetParent(fVelmora);
            fMainLight->SetLightType(fmx::TLightType::Point);
            fMainLight->SetName("Light1");
            fMainLight->SetColor(0xFFFF00FF);
            fLightPos = 0;
            fLights->push_back(fMainLight);
        });
        Guarded("failed to create light dummy", [this] {
            auto *marker = new fmx::TSphere(fMainLight);
            marker->SetParent(fMainLight);
            // Owned by the viewport under a name, so the scene written from it keeps the marker's colour.
            auto *colour = new fmx::TColorMaterialSource(fVelmora);
            colour->SetName("LightMarkerMaterial");
            colour->SetColor(0xFF00FFFF);
            marker->SetMaterialSource(colour);
        });
        const std::string folder =
            CubeMapFolder().empty() ? sys::TPath::Combine(ExecutableFolder(), "cubemap") : CubeMapFolder();
        Guarded("failed to create skybox", [this, &folder] {
            fSkyBox = new TVelmoraSkyBox(fVelmora);
            fSkyBox->SetParent(fVelmora);
            fSkyBox->SetSize(fmx::TPoint3D(100, 100, 100));
            fSkyBox->SetName("SkyBox");
            LoadSkyBoxFaces(folder);
        });
        Guarded("failed to create runtime material", [this] {
            fRuntimeMat = new TVelmoraRuntimeMaterialSource(fVelmora);
            fRuntimeMat->SetName("RuntimeMaterial");
            // A frame drawn on the preview's own thread reports through the main thread's queue.
            fRuntimeMat->OnCompileError = [this](fmx::TPersistent *s, const std::string &m) {
                sys::TThread::Queue(nullptr, [this, s, m] { doOnShaderCompileError(s, m); });
            };
            fRuntimeMat->Compile();
        });
        TbItm_NodeEditor->SetVisible(false);
        Guarded("failed to load shader info", [this] { LoadShaderInfo(); });
        Guarded("failed to load runtime shader source code", [this] { ShowProjectCode(); });
        ChangeControlObject();
        if (fVelmora->ComponentState().Contains(fmx::csLoading))
            static_cast<fmx::TComponent *>(fVelmora)->Loaded();
        Timer1->SetEnabled(true);
        MarkSaved();
        FStartedUp = true;
    } catch (const sys::Exception &e) {
        // The window that stays has nothing to preview: no node editor, and the read-outs meant for a
        // dark 3D view are written dark, on the light background that shows instead.
        TbItm_NodeEditor->SetVisible(false);
        for (fmx::TLabel *label : {Label1, Label2})
            label->SetFontColor(0xFF000000);
        const std::string text = std::string("The program has failed to start: ") + e.what();
        // Also where a terminal or a log sees it, whatever becomes of the window.
        std::fprintf(stderr, "%s\n", text.c_str());
        std::fflush(stderr);
        fmx::ShowMessage(text);
    }
}

void TForm1::LoadSkyBoxFaces(const std::string &folder) {
    // One bitmap serves all six faces: the sky box copies each face it is given, and refuses faces that
    // are not square with a power-of-two side.
    using F = TVelmoraCubeMapFace;
    const std::pair<const char *, F> faces[] = {{"negz.jpg", F::NegativeZ}, {"posz.jpg", F::PositiveZ},
                                                {"posy.jpg", F::PositiveY}, {"negy.jpg", F::NegativeY},
                                                {"negx.jpg", F::NegativeX}, {"posx.jpg", F::PositiveX}};
    fmx::TBitmap bitmap;
    for (const auto &[file, face] : faces) {
        bitmap.LoadFromFile(sys::TPath::Combine(folder, file));
        fSkyBox->SetTexture(face, bitmap);
    }
}

void TForm1::FormDestroy(fmx::TPersistent *) {
    fLights.reset();
}

namespace {

// Size, place and material of a preview primitive; the position is honoured on all three axes.
template <class T>
T *PlacePreview(T *object, fmx::TMaterialSource *material, const fmx::TPoint3D &pos,
                const fmx::TPoint3D &rot) {
    object->SetWidth(4.0f);
    object->SetHeight(4.0f);
    object->SetDepth(4.0f);
    object->Position().SetPoint(pos);
    object->RotationAngle().SetPoint(rot);
    object->SetHitTestValue(false);
    object->SetMaterialSource(material);
    return object;
}

template <class T> T *NewPreview(TVelmoraViewport *viewport) {
    auto *object = new T(viewport);
    object->SetParent(viewport);
    return object;
}

} // namespace

TVelmoraCube *TForm1::CreateCube(fmx::TMaterialSource *material, const fmx::TPoint3D &pos,
                                 const fmx::TPoint3D &rot) {
    if (!fVelmora)
        return nullptr;
    auto *cube = NewPreview<TVelmoraCube>(fVelmora);
    // The three subdivisions together, so the fine cube is built once rather than once per setter.
    cube->SetComponentStateFlag(fmx::csLoading, true);
    cube->SetSubdivisionsDepth(128);
    cube->SetSubdivisionsHeight(128);
    cube->SetSubdivisionsWidth(128);
    cube->Loaded();
    return PlacePreview(cube, material, pos, rot);
}

TVelmoraSphere *TForm1::CreateSphere(fmx::TMaterialSource *material, const fmx::TPoint3D &pos,
                                     const fmx::TPoint3D &rot) {
    if (!fVelmora)
        return nullptr;
    auto *sphere = NewPreview<TVelmoraSphere>(fVelmora);
    sphere->SetSubdivisionsAxes(128);
    sphere->SetSubdivisionsHeight(128);
    return PlacePreview(sphere, material, pos, rot);
}

TVelmoraCylinder *TForm1::CreateCylinder(fmx::TMaterialSource *material, const fmx::TPoint3D &pos,
                                         const fmx::TPoint3D &rot) {
    if (!fVelmora)
        return nullptr;
    auto *cylinder = NewPreview<TVelmoraCylinder>(fVelmora);
    cylinder->SetSubdivisionsAxes(128);
    cylinder->SetSubdivisionsHeight(128);
    cylinder->SetSubdivisionsCap(128);
    return PlacePreview(cylinder, material, pos, rot);
}

void TForm1::ChangeControlObject() {
    try {
        const int index = ComboBox1->ItemIndex();
        const fmx::TPoint3D zero(0, 0, 0);
        // The same kind again keeps the object it has: a second one would be left behind.
        const bool same = fControl && (index == 0   ? dynamic_cast<TVelmoraCube *>(fControl) != nullptr
                                       : index == 2 ? dynamic_cast<TVelmoraCylinder *>(fControl) != nullptr
                                                    : dynamic_cast<TVelmoraSphere *>(fControl) != nullptr);
        if (same)
            return;
        if (fControl) {
            fControl->SetMaterialSource(nullptr);
            delete fControl;
            fControl = nullptr;
        }
        TVelmoraMesh *object = index == 0 ? static_cast<TVelmoraMesh *>(CreateCube(fRuntimeMat, zero, zero))
                               : index == 2
                                   ? static_cast<TVelmoraMesh *>(CreateCylinder(fRuntimeMat, zero, zero))
                                   : static_cast<TVelmoraMesh *>(CreateSphere(fRuntimeMat, zero, zero));
        if (!object)
            throw sys::Exception("no viewport");
        fControl = object;
        fControl->SetName("Object");
        LoadShaderInfo();
    } catch (...) {
        throw sys::EAbort("failed to create control object");
    }
}

void TForm1::ShowEditorFrame(fmx::TControl *frame) {
    frame->SetVisible(true);
    TbItm_Edit->SetEnabled(true);
    TabControl1->SetActiveTab(TbItm_Edit);
}

void TForm1::CloseEditorFrame(fmx::TControl *frame) {
    TabControl1->SetActiveTab(TbItm_Project);
    TbItm_Edit->SetEnabled(false);
    frame->SetVisible(false);
}

void TForm1::CloseEditors() {
    if (fVarFrame)
        fVarFrame->ForgetProject();
    if (fTexFrame)
        fTexFrame->ForgetProject();
    TabControl1->SetActiveTab(TbItm_Project);
    TbItm_Edit->SetEnabled(false);
}

void TForm1::LoadShaderInfo() {
    TrVw_Shader->Clear();
    if (!fRuntimeMat)
        return;
    auto row = [this](fmx::TFmxObject *parent, const std::string &text, int tag) {
        auto *item = new fmx::TTreeViewItem(TrVw_Shader);
        item->SetText(text);
        item->SetTag(tag);
        item->SetParent(parent);
        return item;
    };
    // The shader name is only the root row's text: any name a project holds must show.
    auto *root = row(TrVw_Shader, fRuntimeMat->GetShaderName(), 0);
    auto *controls = row(root, "Controls", 0);
    for (fmx::TComponent *object :
         {static_cast<fmx::TComponent *>(fSkyBox), static_cast<fmx::TComponent *>(fControl),
          static_cast<fmx::TComponent *>(fMainLight)})
        if (object)
            row(controls, object->Name(), 3)->SetTagObject(object);
    auto *inputs = row(root, "Inputs", 0);
    auto *vertex = row(inputs, "VertexShader", 0);
    auto *pixel = row(inputs, "PixelShader", 0);
    for (const auto &[name, input] : fRuntimeMat->GetInputs()) {
        auto *parent = input.Variable.ShaderKind == fmx::TContextShaderKind::VertexShader  ? vertex
                       : input.Variable.ShaderKind == fmx::TContextShaderKind::PixelShader ? pixel
                                                                                           : nullptr;
        if (parent)
            row(parent, sys::Format("%s [%s]", name, KindName(input.Variable.Kind)), 1)->SetTagString(name);
    }
    auto *textures = row(root, "Textures", 0);
    for (const auto &[key, texture] : fRuntimeMat->GetTextures())
        row(textures, key, 2)->SetTagString(key);
    TrVw_Shader->ExpandAll();
}

void TForm1::ShowProjectCode() {
    CopyLines(Mm_VertexShader->Lines(), fRuntimeMat->VertexShaderCode());
    CopyLines(Mm_PixelShader->Lines(), fRuntimeMat->PixelShaderCode());
    ++FCodeShown;
}

// ---- commands

std::string TForm1::ProjectSnapshot() const {
    if (!fRuntimeMat)
        return {};
    // While a frame holds the scene the material is as it was when the scene was last ours: only the
    // window's own code changes it.
    if (!fmx::Application || fmx::Application->TryLockModel()) {
        const auto unlock = sys::ScopeExit([] {
            if (fmx::Application)
                fmx::Application->UnlockModel();
        });
        try {
            sys::TMemoryStream stream;
            fRuntimeMat->SaveToStream(stream);
            FMaterialSnapshot.assign(reinterpret_cast<const char *>(stream.Memory()),
                                     static_cast<size_t>(stream.Size()));
        } catch (const std::exception &e) {
            // What cannot be written cannot be compared: it counts as changed.
            FMaterialSnapshot = std::string("\x01") + e.what();
        }
    }
    // The editors hold the code until Compile or Save hands it to the project.
    return FMaterialSnapshot + '\0' + Mm_VertexShader->Lines().Text() + '\0' + Mm_PixelShader->Lines().Text();
}

void TForm1::MarkSaved() {
    FSavedSnapshot = ProjectSnapshot();
}

bool TForm1::Modified() const {
    return fRuntimeMat && ProjectSnapshot() != FSavedSnapshot;
}

bool TForm1::ConfirmDiscard() {
    FStoring.reset();
    if (!Modified())
        return true;
    switch (fmx::MessageDlg(
        "The project has unsaved changes.\nDo you want to save them first?", fmx::TMsgDlgType::mtConfirmation,
        {fmx::TMsgDlgBtn::mbYes, fmx::TMsgDlgBtn::mbNo, fmx::TMsgDlgBtn::mbCancel}, fmx::TMsgDlgBtn::mbYes)) {
    case fmx::mrYes:
        return SaveProject();
    case fmx::mrNo:
        return true;
    default:
        return false;
    }
}

void TForm1::AfterDiscard(std::function<void()> work) {
    // Behind a save still waiting for the scene: only once it has stored the project.
    OnScene([storing = FStoring, work = std::move(work)] {
        if (!storing || *storing)
            work();
    });
    FStoring.reset();
}

void TForm1::MenuItem7Click(fmx::TPersistent *) {
    if (!fRuntimeMat || !ConfirmDiscard())
        return;
    AfterDiscard([this] {
        fRuntimeMat->Clear();
        CloseEditors();
        LoadShaderInfo();
        ShowProjectCode();
        // The messages of the old project say nothing about the new one.
        Mm_Log->Lines().Clear();
        MarkSaved();
    });
}

void TForm1::MenuItem2Click(fmx::TPersistent *) {
    if (!fRuntimeMat)
        return;
    FStoring.reset();
    // With unsaved work the question offers to save it; otherwise the usual warning.
    if (Modified()) {
        if (!ConfirmDiscard())
            return;
    } else if (fmx::MessageDlg(
                   "The current settings will be lost!\n\rDo you really want to load a shader from file?",
                   fmx::TMsgDlgType::mtConfirmation, {fmx::TMsgDlgBtn::mbYes, fmx::TMsgDlgBtn::mbNo},
                   fmx::TMsgDlgBtn::mbYes) != fmx::mrYes) {
        return;
    }
    OpenDialog1->InitialDir = FLatestDir;
    if (!OpenDialog1->Execute()) {
        FStoring.reset();
        return;
    }
    FLatestDir = sys::ExtractFilePath(OpenDialog1->FileName);
    AfterDiscard([this, fileName = OpenDialog1->FileName] {
        try {
            // A file that fails to load leaves the project, and so its editors, as they were.
            fRuntimeMat->LoadFromFile(fileName);
            CloseEditors();
            LoadShaderInfo();
            ShowProjectCode();
            MarkSaved();
        } catch (const sys::Exception &e) {
            // The editors always show what the material holds, so a later Save never writes stale texts
            // over what was loaded.
            ShowProjectCode();
            fmx::ShowMessage(std::string("Failed to load from shader file: ") + e.what());
        }
    });
}

bool TForm1::SaveProject() {
    if (!fRuntimeMat)
        return false;
    SaveDialog1->InitialDir = FLatestDir;
    if (!SaveDialog1->Execute())
        return false;
    const std::string fileName = SaveDialog1->FileName;
    FLatestDir = sys::ExtractFilePath(fileName);
    if (sys::FileExists(fileName) &&
        fmx::MessageDlg("The file \"" + fileName + "\" exists already.\nDo you want to replace it?",
                        fmx::TMsgDlgType::mtConfirmation, {fmx::TMsgDlgBtn::mbYes, fmx::TMsgDlgBtn::mbNo},
                        fmx::TMsgDlgBtn::mbNo) != fmx::mrYes)
        return false;
    // The code the editors hold when the scene is free to take it: after what came before, as if the
    // commands had waited their turn.
    auto stored = std::make_shared<bool>(false);
    const bool now = OnScene([this, fileName, stored] {
        try {
            CopyLines(fRuntimeMat->VertexShaderLines(), Mm_VertexShader->Lines());
            CopyLines(fRuntimeMat->PixelShaderLines(), Mm_PixelShader->Lines());
            fRuntimeMat->SaveToFile(fileName);
        } catch (const sys::Exception &e) {
            fmx::ShowMessage(e.what());
            return;
        }
        *stored = true;
        MarkSaved();
        fmx::ShowMessage("Shader successfully stored.");
    });
    // What waits for the project to be stored (New, Open, Quit after the question) goes on only if it was.
    FStoring = stored;
    return now ? *stored : true;
}

void TForm1::MenuItem3Click(fmx::TPersistent *) {
    SaveProject();
}

void TForm1::MenuItem4Click(fmx::TPersistent *) {
    if (!ConfirmDiscard())
        return;
    // Without a save to wait for, the program ends at once, whatever frame is under way.
    if (!FStoring || *FStoring) {
        if (fmx::Application)
            fmx::Application->Terminate();
        return;
    }
    AfterDiscard([] {
        if (fmx::Application)
            fmx::Application->Terminate();
    });
}

void TForm1::MenuItem6Click(fmx::TPersistent *) {
    Mm_Log->Lines().Clear();
    if (!fRuntimeMat)
        return;
    // The code as the editors hold it now: what is typed while the compile waits for the scene is the next
    // compile's, and cannot make this one fail and take the editors to Output while the user types. Where a
    // New or Open given before, and waiting too, has put another project's code in the editors meanwhile,
    // that project's code is compiled: what they held when the compile was given went with the old one.
    OnScene([this, vertex = Mm_VertexShader->Lines(), pixel = Mm_PixelShader->Lines(), shown = FCodeShown] {
        const bool replaced = shown != FCodeShown;
        CopyLines(fRuntimeMat->VertexShaderLines(), replaced ? Mm_VertexShader->Lines() : vertex);
        CopyLines(fRuntimeMat->PixelShaderLines(), replaced ? Mm_PixelShader->Lines() : pixel);
        fRuntimeMat->Compile();
        FCompiledAtFrame = FinishedFrames();
        // Compile may add the variables every project needs: the tree lists them.
        LoadShaderInfo();
    });
}

void TForm1::MenuItem9Click(fmx::TPersistent *) {
    if (!fVarFrame)
        return;
    OnScene([this] {
        fVarFrame->LoadVariable(fRuntimeMat, TInputVariable::Create());
        if (fTexFrame)
            fTexFrame->SetVisible(false);
        fVarFrame->ActivateFrame();
    });
}

void TForm1::MenuItem11Click(fmx::TPersistent *) {
    // The number goes on from the last accepted one, past the keys the project already holds (one
    // opened from a file, one named by hand). Only the window's code changes the keys, so they are read
    // while a frame draws.
    int number = VELMORA_TEXTURE_COUNT;
    if (fRuntimeMat)
        while (fRuntimeMat->GetTextures().ContainsKey("texture" + std::to_string(number)))
            ++number;
    std::string name = "texture" + std::to_string(number);
    if (!fmx::InputQuery("Please give this texture a name...", "Name", name) || !fTexFrame)
        return;
    TTextureListEntry entry;
    entry.Create(name);
    VELMORA_TEXTURE_COUNT = number + 1;
    OnScene([this, entry] {
        // Not the project's until Apply, which asks before it replaces a texture of the same key.
        fTexFrame->LoadTexture(fRuntimeMat, entry, false);
        if (fVarFrame)
            fVarFrame->SetVisible(false);
        fTexFrame->ActivateFrame();
    });
}

void TForm1::ComboBox1Change(fmx::TPersistent *) {
    ChangeControlObject();
}

void TForm1::TrVw_ShaderDblClick(fmx::TPersistent *) {
    fmx::TTreeViewItem *row = TrVw_Shader->Selected();
    if (!fRuntimeMat || !row)
        return;
    if (row->Tag() == 1) {
        const auto &inputs = fRuntimeMat->GetInputs();
        if (!inputs.ContainsKey(row->TagString()) || !fVarFrame)
            return;
        fVarFrame->LoadVariable(fRuntimeMat, fRuntimeMat->GetInput(row->TagString()));
        if (fTexFrame)
            fTexFrame->SetVisible(false);
        fVarFrame->ActivateFrame();
    } else if (row->Tag() == 2) {
        const auto &textures = fRuntimeMat->GetTextures();
        if (!textures.ContainsKey(row->TagString()) || !fTexFrame)
            return;
        fTexFrame->LoadTexture(fRuntimeMat, textures[row->TagString()]);
        if (fVarFrame)
            fVarFrame->SetVisible(false);
        fTexFrame->ActivateFrame();
    }
}

void TForm1::Timer1Timer(fmx::TPersistent *) {
    if (fMainLight)
        fLightPos = static_cast<float>(static_cast<double>(fLightPos) + 0.1);
    // The scene's part waits while a frame holds it (once, however many ticks pass); the light keeps its
    // time meanwhile and is placed where it should be once the scene is free.
    if (!FSceneTickWaiting) {
        FSceneTickWaiting = true;
        OnScene([this] {
            FSceneTickWaiting = false;
            SceneTick();
        });
    }
    std::string caption = sys::Format("Velmora 3D - Shader Designer - %n FPS", FShownFPS);
    // A frame that takes more than a moment counts its seconds: the first one after a compile is the
    // driver preparing the new program; a later one is a program that is slow to draw.
    const double seconds = PreparingSource ? PreparingSource() : 0.0;
    if (seconds >= 1.0)
        caption += sys::Format(FinishedFrames() > FCompiledAtFrame ? " - drawing frame... %d s"
                                                                   : " - preparing shader... %d s",
                               static_cast<int>(seconds));
    SetCaption(caption);
}

void TForm1::SceneTick() {
    FShownFPS = FPSSource ? FPSSource() : fVelmora ? fVelmora->GetFPS() : 0.0;
    if (fMainLight) {
        const double a = fLightPos;
        fMainLight->Position().SetPoint(
            fmx::TPoint3D(static_cast<float>(5 * std::sin(a)), -5.0f, static_cast<float>(5 * std::cos(a))));
    }
    if (fCameraDummy) {
        fmx::TPosition3D &r = fCameraDummy->RotationAngle();
        Label1->SetText(sys::Format("camera: (%n\xC2\xB0, %n\xC2\xB0, %n\xC2\xB0)", r.X(), r.Y(), r.Z()));
    }
}

void TForm1::doOnShaderCompileError(fmx::TPersistent *, const std::string &message) {
    Mm_Log->Lines().Add(message);
    if (TabControl2->ActiveTab() != TbItm_Output)
        TabControl2->SetActiveTab(TbItm_Output);
}

void TForm1::doOnViewportMouseDown(fmx::TPersistent *, fmx::TMouseButton, fmx::TShiftState, float x,
                                   float y) {
    fMove = true;
    fLatest = {x, y};
}

void TForm1::doOnViewportMouseMove(fmx::TPersistent *, fmx::TShiftState shift, float x, float y) {
    if (!fCameraDummy || !fMove)
        return;
    if (shift.Contains(fmx::ssLeft)) {
        const double dx = static_cast<double>(x) - fLatest.X, dy = static_cast<double>(y) - fLatest.Y;
        fmx::TPosition3D &r = fCameraDummy->RotationAngle();
        r.SetX(static_cast<float>(r.X() - dy));
        r.SetY(static_cast<float>(r.Y() + dx));
    }
    fLatest = {x, y};
}

void TForm1::doOnViewportMouseUp(fmx::TPersistent *, fmx::TMouseButton, fmx::TShiftState, float, float) {
    fMove = false;
}

void TForm1::doOnViewportMouseWheel(fmx::TPersistent *, fmx::TShiftState, int wheelDelta, bool &handled) {
    if (fCamera)
        fCamera->Position().SetZ(fCamera->Position().Z() + (wheelDelta < 0 ? -0.5f : 0.5f));
    handled = true;
}

} // namespace velmora
