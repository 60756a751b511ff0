// The designer's main window driven headless through its model: start-up with good and broken cube-map
// folders, the timer, the mouse, the preview selector, the File and Project commands and the two editor
// frames, with scripted dialogs.
#include "TextureFrame.h"
#include "Unit1.h"
#include "VariableFrame.h"

#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/fmx/gfx/Objects3D.h"
#include "platform/fmx/math/MathValues.h"
#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/DialogService.h"
#include "platform/fmx/ui/Timer.h"
#include "platform/sys/Paths.h"
#include "platform/sys/Threads.h"
#include "support/ChildHalf.h"
#include "support/GLTest.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace velmora {
namespace {

namespace fs = std::filesystem;
using fmx::TScriptedDialogService;

const fs::path kFaces = fs::path(VELMORA_TEST_DATA) / ".." / ".." / "resources" / "cubemap";
const char *const kFaceNames[] = {"posx.jpg", "negx.jpg", "posy.jpg", "negy.jpg", "posz.jpg", "negz.jpg"};

// The tree as indented lines, two blanks per level.
std::string TreeText(const fmx::TTreeView &tree) {
    std::string text;
    for (fmx::TTreeViewItem *item : tree.AllItems())
        text += std::string(2 * item->Level(), ' ') + item->Text() + "\n";
    return text;
}

std::string ReadText(const std::string &file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fmx::TTreeViewItem *Row(const fmx::TTreeView &tree, const std::string &text) {
    for (fmx::TTreeViewItem *item : tree.AllItems())
        if (item->Text() == text)
            return item;
    return nullptr;
}

// A frame of the preview, drawn and copied into the viewport's bitmap. The frame timer's tick is drawn here
// rather than waited for: on a loaded machine its thread may not run within any wait a test can choose.
// Queued work (the designer's own timers) then runs as it would between frames.
std::vector<uint8_t> Picture(TForm1 &f) {
    for (int i = 0; i < 10; ++i)
        sys::CheckSynchronize(20);
    f.Viewport()->DoOnFixedRendering();
    return f.Viewport()->Bitmap()->Bits();
}

// How many bytes of two pictures differ (-1 for pictures of other sizes).
int Differing(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size())
        return -1;
    int n = 0;
    for (size_t i = 0; i < a.size(); ++i)
        n += a[i] != b[i];
    return n;
}

class DesignerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FFolder = fs::temp_directory_path() / ("velmora_designer_" + std::to_string(getpid()));
        fs::remove_all(FFolder);
        fs::create_directories(FFolder / "cubemap");
        for (const char *name : kFaceNames)
            fs::copy_file(kFaces / name, FFolder / "cubemap" / name);
        TForm1::CubeMapFolder() = (FFolder / "cubemap").string();
        VELMORA_TEXTURE_COUNT = 0;
        FPrevious = fmx::SetDialogService(FDialogs);
    }
    void TearDown() override {
        FApp.reset();
        fmx::SetDialogService(FPrevious);
        TForm1::CubeMapFolder().clear();
        fmx::TShaderManager::UnregisterShaders();
        fs::remove_all(FFolder);
    }
    TForm1 &Start() {
        FApp = std::make_unique<fmx::TApplication>(nullptr);
        FApp->CreateForm(Form1);
        Form1->FPSSource = [] { return 1262.5; };
        return *Form1;
    }
    // Started, the preview seen off-centre and tilted, so a program that kept the matrix of another view
    // cannot pass for this one; `without` is the picture with the object hidden.
    TForm1 &StartOffCentre(std::vector<uint8_t> &without) {
        TForm1 &f = Start();
        f.CameraDummy()->RotationAngle().SetPoint(fmx::TPoint3D(-20, 35, 0));
        f.Camera()->Position().SetZ(-12);
        f.Control()->SetVisible(false);
        without = Picture(f);
        f.Control()->SetVisible(true);
        return f;
    }

    fs::path FFolder;
    std::shared_ptr<TScriptedDialogService> FDialogs = std::make_shared<TScriptedDialogService>();
    std::shared_ptr<fmx::IDialogService> FPrevious;
    std::unique_ptr<fmx::TApplication> FApp;
};

TEST_F(DesignerTest, StartUpBuildsTheWindow) {
    TForm1 &f = Start();
    EXPECT_TRUE(FDialogs->Shown().empty());
    EXPECT_EQ(f.Caption(), "Form1");
    EXPECT_EQ(f.ClientWidth(), 1024);
    EXPECT_EQ(f.ClientHeight(), 768);
    EXPECT_TRUE(f.Timer1->Enabled());
    EXPECT_EQ(f.Timer1->Interval(), 100);

    EXPECT_EQ(f.TabControl1->Width(), 392);
    EXPECT_EQ(f.TabControl1->ActiveTab(), f.TbItm_Project);
    EXPECT_EQ(f.TbItm_Project->Text(), "Project");
    EXPECT_EQ(f.TbItm_Edit->Text(), "Editor");
    EXPECT_FALSE(f.TbItm_Edit->Enabled());
    EXPECT_EQ(f.ComboBox1->Height(), 32);
    EXPECT_EQ(f.ComboBox1->Items().Text(), "Cube\r\nSphere\r\nCylinder\r\n");
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(f.Splitter2->Width(), 9);
    EXPECT_EQ(f.TabControl3->ActiveTab(), f.TbItm_View);
    EXPECT_FALSE(f.TbItm_NodeEditor->Visible());

    // The labels are drawn over the 3D view, the editors take the bottom strip of the panel.
    EXPECT_EQ(f.Label1->Parent(), f.Viewport());
    EXPECT_EQ(f.Label2->Parent(), f.Viewport());
    EXPECT_EQ(f.Label1->Text(), "Camera-Position: (0.0, 0.0, 0.0)");
    EXPECT_EQ(f.Label2->Text(), "[left mouse button + drag] - rotate camera, [mouse wheel] - zoom in / out");
    EXPECT_EQ(f.Label1->FontColor(), 0xFFFFFFFFu);
    EXPECT_EQ(f.TabControl2->Height(), 200);
    EXPECT_EQ(f.Splitter1->Height(), 8);
    const fmx::TRectF panel = f.Panel1->AbsoluteRect(), view = f.Viewport()->AbsoluteRect();
    EXPECT_EQ(view.Left, panel.Left);
    EXPECT_EQ(view.Right, panel.Right);
    EXPECT_EQ(view.Bottom, f.Splitter1->AbsoluteRect().Top);
    EXPECT_EQ(f.Splitter1->AbsoluteRect().Bottom, f.TabControl2->AbsoluteRect().Top);
    EXPECT_EQ(f.TabControl2->AbsoluteRect().Bottom, panel.Bottom);

    EXPECT_EQ(f.TabControl2->ActiveTab(), f.TbItm_VertexShader);
    EXPECT_EQ(f.TbItm_PixelShader->Text(), "FragmentShader");
    EXPECT_EQ(f.TbItm_Output->Text(), "Output");
    EXPECT_TRUE(f.Mm_Log->ReadOnly());
    EXPECT_EQ(f.Mm_Log->Lines().Count(), 0);
    EXPECT_EQ(f.Mm_VertexShader->TextSettings().Font.Family, "Consolas");
    EXPECT_EQ(f.Mm_PixelShader->TextSettings().Font.Family, "Consolas");
    EXPECT_EQ(f.Mm_VertexShader->Lines().Count(), 21);
    EXPECT_EQ(f.Mm_VertexShader->Lines()[0], "uniform mat4 _ModelViewProjMatrix;");
    EXPECT_EQ(f.Mm_PixelShader->Lines().Count(), 7);
    EXPECT_EQ(f.Mm_PixelShader->Lines()[0], "varying vec4 v_VertexPosition;");

    struct {
        fmx::TMenuItem *Item;
        const char *Text;
        const char *ShortCut;
    } const menu[] = {
        {f.MenuItem1, "File", ""},           {f.MenuItem7, "New", "Ctrl+N"}, {f.MenuItem2, "Open", "F2"},
        {f.MenuItem3, "Save", "Ctrl+S"},     {f.MenuItem4, "Quit", "F10"},   {f.MenuItem5, "Project", ""},
        {f.MenuItem6, "Compile", "Ctrl+F9"}, {f.MenuItem8, "Variables", ""}, {f.MenuItem9, "New", ""},
        {f.MenuItem10, "Textures", ""},      {f.MenuItem11, "New", ""}};
    for (const auto &m : menu) {
        EXPECT_EQ(m.Item->Text(), m.Text);
        EXPECT_EQ(m.Item->ShortCutText(), m.ShortCut) << m.Text;
    }
    EXPECT_EQ(f.MenuItem9->Parent(), f.MenuItem8);
    EXPECT_EQ(f.MenuItem11->Parent(), f.MenuItem10);

    EXPECT_EQ(TreeText(*f.TrVw_Shader), "test\n"
                                        "  Controls\n"
                                        "    SkyBox\n"
                                        "    Object\n"
                                        "    Light1\n"
                                        "  Inputs\n"
                                        "    VertexShader\n"
                                        "      ModelViewProjMatrix [Matrix4x4]\n"
                                        "    PixelShader\n"
                                        "  Textures\n");
    for (fmx::TTreeViewItem *item : f.TrVw_Shader->AllItems())
        EXPECT_TRUE(item->IsExpanded() || item->Count() == 0) << item->Text();
    EXPECT_EQ(Row(*f.TrVw_Shader, "Object")->TagObject(), f.Control());
    EXPECT_EQ(Row(*f.TrVw_Shader, "Light1")->Tag(), 3);

    // The scene: camera 10 units from its pivot, a magenta point light, six square faces read.
    EXPECT_EQ(f.Viewport()->Color(), 0xFF000000u);
    EXPECT_EQ(f.Viewport()->GetCamera(), f.Camera());
    EXPECT_FALSE(f.Viewport()->GetUsingDesignCamera());
    EXPECT_EQ(f.Camera()->Position().Z(), -10.0f);
    EXPECT_EQ(f.MainLight()->LightType(), fmx::TLightType::Point);
    EXPECT_EQ(f.MainLight()->Color(), 0xFFFF00FFu);
    for (int face = 0; face < 6; ++face)
        EXPECT_EQ(f.SkyBox()->GetTexture(static_cast<TVelmoraCubeMapFace>(face))->Width(), 64);
    EXPECT_EQ(f.SkyBox()->GetSize(), fmx::TPoint3D(100, 100, 100));
    // A 4 x 4 x 4 cube at the origin with the project's material, finely subdivided, not hit-testable.
    auto *cube = dynamic_cast<TVelmoraCube *>(f.Control());
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->Name(), "Object");
    EXPECT_EQ(cube->GetMaterialSource(), f.RuntimeMat());
    EXPECT_EQ(cube->SubdivisionsWidth(), 128);
    EXPECT_EQ(cube->Width(), 4.0f);
    EXPECT_EQ(cube->Depth(), 4.0f);
    EXPECT_FALSE(cube->HitTest());
    // The light's marker: a cyan sphere.
    ASSERT_EQ(f.MainLight()->ComponentCount(), 1);
    auto *marker = dynamic_cast<fmx::TSphere *>(f.MainLight()->Components(0));
    ASSERT_NE(marker, nullptr);
    EXPECT_EQ(dynamic_cast<fmx::TColorMaterialSource *>(marker->MaterialSource())->Color(), 0xFF00FFFFu);
}

TEST_F(DesignerTest, TimerTickUpdatesCaptionLightAndCameraReadOut) {
    TForm1 &f = Start();
    f.CameraDummy()->RotationAngle().SetX(-12.5f);
    f.Timer1->OnTimer(f.Timer1);
    EXPECT_EQ(f.Caption(), "Velmora 3D - Shader Designer - 1,262.50 FPS");
    EXPECT_EQ(f.Label1->Text(), "camera: (-12.50\xC2\xB0, 0.00\xC2\xB0, 0.00\xC2\xB0)");
    f.Timer1->OnTimer(f.Timer1);
    const fmx::TPoint3D p = f.MainLight()->AbsolutePosition();
    EXPECT_NEAR(p.X, 5 * std::sin(0.2), 1e-5);
    EXPECT_NEAR(p.Y, -5, 1e-5);
    EXPECT_NEAR(p.Z, 5 * std::cos(0.2), 1e-5);
}

// A frame that takes long counts its seconds in the caption: the first frame after a compile prepares the
// new program, every later one only draws it, however long each takes.
TEST_F(DesignerTest, OnlyTheFirstFrameAfterACompileIsCalledPreparing) {
    TForm1 &f = Start();
    int frames = 7;
    double seconds = 0;
    f.FramesSource = [&] { return frames; };
    f.PreparingSource = [&] { return seconds; };
    const std::string fps = "Velmora 3D - Shader Designer - 1,262.50 FPS";
    f.Timer1->OnTimer(f.Timer1);
    f.MenuItem6->Click();
    struct {
        int Frames;
        double Seconds;
        const char *Suffix;
    } const steps[] = {
        {7, 0.4, ""},
        {7, 1.2, " - preparing shader... 1 s"},
        {7, 9.9, " - preparing shader... 9 s"},
        {8, 0.0, ""},
        {8, 4.5, " - drawing frame... 4 s"},
        {11, 6.0, " - drawing frame... 6 s"},
    };
    for (const auto &step : steps) {
        frames = step.Frames;
        seconds = step.Seconds;
        f.Timer1->OnTimer(f.Timer1);
        EXPECT_EQ(f.Caption(), fps + step.Suffix) << step.Frames << " frames, " << step.Seconds << " s";
    }
    // The next compile's first frame prepares again.
    seconds = 0;
    f.MenuItem6->Click();
    seconds = 2.0;
    f.Timer1->OnTimer(f.Timer1);
    EXPECT_EQ(f.Caption(), fps + " - preparing shader... 2 s");
}

// While a frame holds the scene (a driver preparing a heavy shader), the commands never wait for it: they
// ask their questions at once, and what they change in the scene happens when the frame has ended, in the
// order given. The timer keeps the caption going, says that the shader is being prepared, and the light
// keeps its time. Quit ends at once unless a save it asked for still has to be written.
TEST_F(DesignerTest, CommandsAskAtOnceWhileAFrameHoldsTheSceneAndApplyAfterIt) {
    TForm1 &f = Start();
    const std::string other = (FFolder / "other.v3ds").string(), kept = (FFolder / "kept.v3ds").string();
    f.RuntimeMat()->SetShaderName("other");
    FDialogs->AnswerFileDialog(other);
    f.MenuItem3->Click();
    f.RuntimeMat()->SetShaderName("test");
    f.LoadShaderInfo();
    f.Timer1->OnTimer(f.Timer1);

    bool frame = true;
    FApp->SetModelLock([&] { return !frame; }, [] {});
    double preparing = 3.6;
    f.PreparingSource = [&] { return preparing; };
    f.Timer1->OnTimer(f.Timer1);
    EXPECT_EQ(f.Caption(), "Velmora 3D - Shader Designer - 1,262.50 FPS - preparing shader... 3 s");
    const fmx::TPoint3D before = f.MainLight()->AbsolutePosition();
    EXPECT_NEAR(before.X, 5 * std::sin(0.1), 1e-5) << "the light moved while the frame held the scene";
    EXPECT_NEAR(f.LightPos(), 0.2, 1e-5) << "the light's time stood still";

    // Open with unsaved work: the question and the file dialog at once, the project once the frame ended.
    f.Mm_VertexShader->SetText("// unsaved edit");
    FDialogs->ClearShown();
    FDialogs->AnswerMessageDialog(fmx::mrNo);
    FDialogs->AnswerFileDialog(other);
    f.MenuItem2->Click();
    EXPECT_EQ(FDialogs->Shown().size(), 2u);
    EXPECT_EQ(FDialogs->PendingAnswers(), 0);
    EXPECT_EQ(f.TrVw_Shader->Items(0)->Text(), "test");
    // Compile clears the log at once; its compile follows the open.
    f.Mm_Log->Lines().Add("an old message");
    f.MenuItem6->Click();
    EXPECT_EQ(f.Mm_Log->Lines().Count(), 0);
    EXPECT_TRUE(FApp->ModelWorkWaiting());

    frame = false;
    preparing = 0;
    FApp->ProcessMessages();
    EXPECT_FALSE(FApp->ModelWorkWaiting());
    EXPECT_EQ(f.TrVw_Shader->Items(0)->Text(), "other");
    EXPECT_EQ(f.Mm_VertexShader->Lines()[0], "uniform mat4 _ModelViewProjMatrix;");
    // The compile waited behind the open: it compiles the opened project's code, not the edit that went
    // with the old one.
    EXPECT_EQ(f.RuntimeMat()->VertexShaderCode()[0], "uniform mat4 _ModelViewProjMatrix;");
    EXPECT_FALSE(f.Modified());
    f.Timer1->OnTimer(f.Timer1);
    EXPECT_EQ(f.Caption(), "Velmora 3D - Shader Designer - 1,262.50 FPS");
    const fmx::TPoint3D after = f.MainLight()->AbsolutePosition();
    EXPECT_GE(f.LightPos(), 0.3f - 1e-5f);
    EXPECT_NEAR(after.X, 5 * std::sin(f.LightPos()), 1e-5) << "the light is not where its time says";

    // Quit asking to save: the program ends only once the save, waiting for the frame, stored the work.
    frame = true;
    f.Mm_PixelShader->SetText("// to keep");
    FDialogs->ClearShown();
    FDialogs->AnswerMessageDialog(fmx::mrYes);
    FDialogs->AnswerFileDialog(kept);
    f.MenuItem4->Click();
    EXPECT_EQ(FDialogs->Shown().size(), 2u);
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_FALSE(FApp->Terminated());
    frame = false;
    FApp->ProcessMessages();
    EXPECT_NE(ReadText(kept).find("// to keep"), std::string::npos);
    EXPECT_TRUE(FApp->Terminated());
    FApp->SetModelLock(nullptr, nullptr);
}

// Quit whose answer saves nothing ends at once while a frame holds the scene.
TEST_F(DesignerTest, QuitEndsAtOnceWhileAFrameHoldsTheScene) {
    TForm1 &f = Start();
    FApp->SetModelLock([] { return false; }, [] {});
    f.Mm_PixelShader->SetText("// let go");
    FDialogs->AnswerMessageDialog(fmx::mrNo);
    f.MenuItem4->Click();
    EXPECT_TRUE(FApp->Terminated());
    FApp->SetModelLock(nullptr, nullptr);
}

TEST_F(DesignerTest, BrokenCubeMapStopsStartUpWithOneMessage) {
    struct {
        const char *Case;
        const char *Replacement; // copied over negz.jpg, or none to remove it
    } const cases[] = {{"missing face", nullptr}, {"not square", "wide.jpg"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Case);
        const fs::path negz = FFolder / "cubemap" / "negz.jpg";
        fs::remove(negz);
        if (c.Replacement)
            fs::copy_file(fs::path(VELMORA_TEST_DATA) / "app" / c.Replacement, negz);
        FDialogs->ClearShown();
        ::testing::internal::CaptureStderr();
        TForm1 &f = Start();
        EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                      "The program has failed to start: failed to create skybox\n"),
                  std::string::npos)
            << "the failure also goes to stderr";
        EXPECT_FALSE(f.StartedUp());
        EXPECT_EQ(FDialogs->Messages(),
                  std::vector<std::string>{"The program has failed to start: failed to create skybox"});
        EXPECT_FALSE(f.Timer1->Enabled());
        EXPECT_EQ(f.Caption(), "Form1");
        // Nothing to preview: no node editor tab, and read-outs legible on the light background.
        EXPECT_FALSE(f.TbItm_NodeEditor->Visible());
        EXPECT_EQ(f.Label1->FontColor(), 0xFF000000u);
        EXPECT_EQ(f.RuntimeMat(), nullptr);
        EXPECT_EQ(f.Control(), nullptr);
        EXPECT_EQ(f.TrVw_Shader->Count(), 0);
        EXPECT_EQ(f.Mm_VertexShader->Text(), "");
        EXPECT_EQ(f.Mm_PixelShader->Text(), "");
        // The project commands do nothing without the material; Quit still ends the program.
        for (fmx::TMenuItem *item : {f.MenuItem7, f.MenuItem2, f.MenuItem3, f.MenuItem6})
            item->Click();
        EXPECT_EQ(FDialogs->Shown().size(), 1u);
        EXPECT_EQ(f.TrVw_Shader->Count(), 0);
        f.MenuItem4->Click();
        EXPECT_TRUE(FApp->Terminated());
        FApp.reset();
        fs::remove(negz);
        fs::copy_file(kFaces / "negz.jpg", negz);
    }
}

TEST_F(DesignerTest, DragRotatesThePivotAndTheWheelZooms) {
    TForm1 &f = Start();
    f.doOnViewportMouseDown(f.Viewport(), fmx::TMouseButton::mbLeft, {fmx::ssLeft}, 100, 100);
    f.doOnViewportMouseMove(f.Viewport(), {fmx::ssLeft}, 110, 95);
    f.doOnViewportMouseMove(f.Viewport(), {fmx::ssLeft}, 112, 90);
    f.doOnViewportMouseUp(f.Viewport(), fmx::TMouseButton::mbLeft, {}, 112, 90);
    f.doOnViewportMouseMove(f.Viewport(), {fmx::ssLeft}, 300, 300); // no button held: nothing
    EXPECT_EQ(f.CameraDummy()->RotationAngle().X(), 10.0f);
    EXPECT_EQ(f.CameraDummy()->RotationAngle().Y(), 12.0f);
    f.Timer1->OnTimer(f.Timer1);
    EXPECT_EQ(f.Label1->Text(), "camera: (10.00\xC2\xB0, 12.00\xC2\xB0, 0.00\xC2\xB0)");

    // Through the form's input routing: three notches towards the user, then one away.
    const fmx::TRectF view = f.Viewport()->AbsoluteRect();
    for (int delta : {-120, -120, -120})
        f.MouseWheelAt({}, delta, view.Left + 50, view.Top + 50);
    EXPECT_FLOAT_EQ(f.Camera()->Position().Z(), -11.5f);
    bool handled = false;
    f.doOnViewportMouseWheel(f.Viewport(), {}, 0, handled);
    EXPECT_TRUE(handled);
    EXPECT_FLOAT_EQ(f.Camera()->Position().Z(), -11.0f);
}

TEST_F(DesignerTest, PreviewSelectorReplacesTheObject) {
    TForm1 &f = Start();
    for (auto [index, kind] : {std::pair{1, "TVelmoraSphere"}, std::pair{2, "TVelmoraCylinder"},
                               std::pair{-1, "TVelmoraSphere"}, std::pair{-1, "TVelmoraSphere"}}) {
        f.ComboBox1->SetItemIndex(index);
        f.ComboBox1Change(f.ComboBox1);
        EXPECT_EQ(f.Control()->ClassName(), kind);
        EXPECT_EQ(f.Control()->GetMaterialSource(), f.RuntimeMat());
        EXPECT_EQ(f.Control()->Name(), "Object");
        ASSERT_NE(Row(*f.TrVw_Shader, "Object"), nullptr);
        EXPECT_EQ(Row(*f.TrVw_Shader, "Object")->TagObject(), f.Control());
        // Exactly one preview object lives in the viewport.
        int objects = 0;
        for (int i = 0; i < f.Viewport()->ComponentCount(); ++i)
            objects += f.Viewport()->Components(i)->Name() == "Object";
        EXPECT_EQ(objects, 1);
    }
    // Each primitive stands where it is asked to, height included.
    const fmx::TPoint3D at(1, 2, 3), turn(0, 45, 0);
    for (TVelmoraMesh *made : {static_cast<TVelmoraMesh *>(f.CreateCube(f.RuntimeMat(), at, turn)),
                               static_cast<TVelmoraMesh *>(f.CreateSphere(f.RuntimeMat(), at, turn)),
                               static_cast<TVelmoraMesh *>(f.CreateCylinder(f.RuntimeMat(), at, turn))}) {
        EXPECT_EQ(made->Position().Point(), at) << made->ClassName();
        EXPECT_EQ(made->RotationAngle().Point(), turn) << made->ClassName();
        made->SetMaterialSource(nullptr);
        delete made;
    }
}

TEST_F(DesignerTest, NewSaveAndOpenCompileNothing) {
    TForm1 &f = Start();
    f.RuntimeMat()->SetShaderName("mine");
    TTextureListEntry texture;
    f.RuntimeMat()->AddTexture(texture.Create("tex"));
    f.Mm_PixelShader->SetText("garbage");
    FDialogs->AnswerMessageDialog(fmx::mrNo); // the unsaved changes go
    f.MenuItem7->Click();
    EXPECT_EQ(f.RuntimeMat()->GetInputs().Count(), 0);
    EXPECT_EQ(f.RuntimeMat()->GetTextures().Count(), 0);
    EXPECT_EQ(f.Mm_PixelShader->Lines().Count(), 7);
    EXPECT_EQ(TreeText(*f.TrVw_Shader), "mine\n  Controls\n    SkyBox\n    Object\n    Light1\n  Inputs\n"
                                        "    VertexShader\n    PixelShader\n  Textures\n");

    // A compile would add the matrix input to a project without inputs: Save and Open leave it out.
    const std::string file = (FFolder / "new.v3ds").string();
    FDialogs->AnswerFileDialog(file);
    f.MenuItem3->Click();
    EXPECT_EQ(f.RuntimeMat()->GetInputs().Count(), 0);
    FDialogs->AnswerMessageDialog(fmx::mrYes);
    FDialogs->AnswerFileDialog(file);
    f.MenuItem2->Click();
    EXPECT_EQ(f.RuntimeMat()->GetInputs().Count(), 0);
    EXPECT_EQ(Row(*f.TrVw_Shader, "ModelViewProjMatrix [Matrix4x4]"), nullptr);
    f.MenuItem6->Click();
    EXPECT_EQ(f.RuntimeMat()->GetInputs().Count(), 1);
}

TEST_F(DesignerTest, CompileCopiesTheEditorsAndErrorsLandInTheLog) {
    TForm1 &f = Start();
    f.Mm_Log->Lines().Add("old line");
    f.Mm_PixelShader->SetText("void main() { gl_FragColor = vec4(1.0); }");
    f.MenuItem6->Click();
    EXPECT_EQ(f.Mm_Log->Lines().Count(), 0);
    EXPECT_EQ(f.RuntimeMat()->PixelShaderCode().Text(), f.Mm_PixelShader->Lines().Text());
    EXPECT_EQ(f.TabControl2->ActiveTab(), f.TbItm_VertexShader);
    f.RuntimeMat()->OnCompileError(f.RuntimeMat(), "cannot create shader program: TShaderProgram - bad");
    EXPECT_EQ(f.Mm_Log->Lines().Text(), "cannot create shader program: TShaderProgram - bad\r\n");
    EXPECT_EQ(f.TabControl2->ActiveTab(), f.TbItm_Output);
}

// Compile given while a frame holds the scene compiles the code the editors held when it was given: what is
// typed after it, before the frame ends, stays in the editors for the next compile. Of two compiles waiting
// for one frame, each with more typed after it, the last one leaves the project with the code it was given.
TEST_F(DesignerTest, CompileTakesTheCodeAsTheEditorsHeldItWhenGiven) {
    TForm1 &f = Start();
    bool frame = true;
    FApp->SetModelLock([&] { return !frame; }, [] {});
    const std::vector<std::string> vertex = {"attribute vec3 a_Position;",
                                             "void main() { gl_Position = vec4(a_Position, 1.0); }"};
    const std::vector<std::string> first = {"void main() {", "  gl_FragColor = vec4(0.25);", "}"};
    auto lines = [](const sys::TStringList &list) {
        std::vector<std::string> out;
        for (int i = 0; i < list.Count(); ++i)
            out.push_back(list[i]);
        return out;
    };
    f.Mm_VertexShader->UserEdit(vertex[0] + "\n" + vertex[1]);
    f.Mm_PixelShader->UserEdit(first[0] + "\n" + first[1] + "\n" + first[2]);
    f.MenuItem6->Click();
    ASSERT_TRUE(FApp->ModelWorkWaiting());
    f.Mm_VertexShader->UserEdit(vertex[0] + "\n" + vertex[1] + "\nvarying");
    f.Mm_PixelShader->UserEdit(first[0] + "\n" + first[1] + "\n" + first[2] + "\nfloat");
    frame = false;
    FApp->ProcessMessages();
    EXPECT_FALSE(FApp->ModelWorkWaiting());
    EXPECT_EQ(lines(f.RuntimeMat()->VertexShaderCode()), vertex);
    EXPECT_EQ(lines(f.RuntimeMat()->PixelShaderCode()), first);
    EXPECT_EQ(f.Mm_PixelShader->Lines()[3], "float") << "the compile put its code back into the editor";
    EXPECT_EQ(f.Mm_VertexShader->Lines()[2], "varying");

    // Two compiles wait for one frame; after each, more is typed.
    frame = true;
    f.MenuItem6->Click();
    f.Mm_PixelShader->UserEdit(first[0] + "\n" + first[1] + "\n" + first[2] + "\nfloat x;\nint");
    f.MenuItem6->Click();
    f.Mm_PixelShader->UserEdit(first[0] + "\n" + first[1] + "\n" + first[2] + "\nfloat x;\nint y;");
    frame = false;
    FApp->ProcessMessages();
    EXPECT_EQ(lines(f.RuntimeMat()->VertexShaderCode()),
              (std::vector<std::string>{vertex[0], vertex[1], "varying"}));
    EXPECT_EQ(lines(f.RuntimeMat()->PixelShaderCode()),
              (std::vector<std::string>{first[0], first[1], first[2], "float x;", "int"}));
    FApp->SetModelLock(nullptr, nullptr);
}

TEST_F(DesignerTest, CompileErrorOfADrawnFrameLandsInTheLogOnce) {
    const std::string failure = test::EnsureGLContext();
    ASSERT_TRUE(failure.empty()) << failure;
    TForm1 &f = Start();
    // The viewport's frame timer renders on the main thread through its queue; pumping it draws frames, and
    // the last is drawn here, as the timer's thread may not run in time on a loaded machine.
    auto frames = [&](int count) {
        f.Viewport()->RenderFrame();
        for (int i = 0; i < count; ++i)
            sys::CheckSynchronize(20);
        f.Viewport()->DoOnFixedRendering();
    };
    frames(20);
    EXPECT_EQ(f.Mm_Log->Lines().Count(), 0);
    const fmx::TBitmap *frame = f.Viewport()->Bitmap();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->Width(), static_cast<int>(f.Viewport()->Width()));

    f.Mm_PixelShader->SetText("void main() { this is not GLSL }");
    f.MenuItem6->Click();
    EXPECT_EQ(f.Mm_Log->Lines().Count(), 0);
    EXPECT_EQ(f.TabControl2->ActiveTab(), f.TbItm_VertexShader);
    for (int i = 0; i < 200 && f.Mm_Log->Lines().Count() == 0; ++i)
        frames(1);
    frames(20);
    // Which shader, where, and what the compiler says; then the line of the pair that did not link.
    const int count = f.Mm_Log->Lines().Count();
    ASSERT_GE(count, 2) << f.Mm_Log->Lines().Text();
    EXPECT_EQ(f.Mm_Log->Lines()[0].rfind("fragment shader, line 1, column ", 0), 0u) << f.Mm_Log->Lines()[0];
    EXPECT_EQ(f.Mm_Log->Lines()[count - 1].rfind("cannot create shader program: TShaderProgram - ", 0), 0u)
        << f.Mm_Log->Lines()[count - 1];
    EXPECT_EQ(f.TabControl2->ActiveTab(), f.TbItm_Output);

    // A variable the shader declares as another type: one line names it, and frames go on being drawn.
    FDialogs->AnswerMessageDialog(fmx::mrNo);
    f.MenuItem7->Click();
    f.Mm_PixelShader->SetText("uniform vec4 _Tint;\nvoid main(){ gl_FragColor = _Tint; }");
    f.RuntimeMat()->AddInputVariable("Tint", fmx::shadervariablekind::Float, 0, 1,
                                     fmx::TContextShaderKind::PixelShader, 0, TInputVariableType::ivtDefault,
                                     sys::TValue(0.5f));
    f.MenuItem6->Click();
    frames(20);
    ASSERT_EQ(f.Mm_Log->Lines().Count(), 1) << f.Mm_Log->Lines().Text();
    EXPECT_EQ(f.Mm_Log->Lines()[0], "variable \"Tint\" (Float) does not match the shader, which declares "
                                    "\"vec4 _Tint\"; it is skipped until the next compile");
    ASSERT_NE(f.Viewport()->FrameTimer(), nullptr);
    EXPECT_FALSE(f.Viewport()->FrameTimer()->Finished()) << "the frame timer ended";
    EXPECT_TRUE(f.Viewport()->FrameTimer()->Active());
    // Frames still come: the camera turns, and a new picture is copied into the viewport's bitmap.
    fmx::TBitmap before;
    before.Assign(*f.Viewport()->Bitmap());
    f.CameraDummy()->RotationAngle().SetY(30);
    // Only the frame timer draws here; its thread may wait long on a loaded machine.
    f.Viewport()->RenderFrame();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (f.Viewport()->Bitmap()->Bits() == before.Bits() && std::chrono::steady_clock::now() < deadline)
        sys::CheckSynchronize(20);
    EXPECT_NE(f.Viewport()->Bitmap()->Bits(), before.Bits()) << "no new frame after the mismatch";
    EXPECT_EQ(f.Mm_Log->Lines().Count(), 1);

    // The next Compile clears the log; good shaders add nothing.
    FDialogs->AnswerMessageDialog(fmx::mrNo);
    f.MenuItem7->Click();
    f.MenuItem6->Click();
    frames(20);
    EXPECT_EQ(f.Mm_Log->Lines().Count(), 0);
}

// After New the object is drawn by nothing of the project that went: until Compile it is not drawn at
// all (the picture is the scene's without it), and the first compile draws what the start's compiled
// project drew from the same place.
TEST_F(DesignerTest, AfterNewNothingIsDrawnWithTheOldProgram) {
    const std::string failure = test::EnsureGLContext();
    ASSERT_TRUE(failure.empty()) << failure;
    std::vector<uint8_t> without;
    TForm1 &f = StartOffCentre(without);
    const std::vector<uint8_t> compiled = Picture(f);
    ASSERT_GT(Differing(compiled, without), 1000) << "the object is not in view";
    // The old program's last uniforms were set for another view.
    f.CameraDummy()->RotationAngle().SetPoint(fmx::TPoint3D(30, -50, 0));
    Picture(f);
    f.CameraDummy()->RotationAngle().SetPoint(fmx::TPoint3D(-20, 35, 0));

    f.MenuItem7->Click();
    EXPECT_EQ(Differing(Picture(f), without), 0) << "after New the object is drawn with the old program";
    f.MenuItem6->Click();
    EXPECT_EQ(Differing(Picture(f), compiled), 0) << "the first compile after New draws another picture";
}

// After Open the object is drawn by nothing of the project that went: until Compile it is not drawn at all,
// and then in the opened project's own flat colour. A file that cannot be read leaves the project and its
// picture as they were.
TEST_F(DesignerTest, AfterOpenNothingIsDrawnWithTheOldProgram) {
    const std::string failure = test::EnsureGLContext();
    ASSERT_TRUE(failure.empty()) << failure;
    std::vector<uint8_t> without;
    TForm1 &f = StartOffCentre(without);
    ASSERT_GT(Differing(Picture(f), without), 1000) << "the object is not in view";

    // A magenta project, stored without a compile: the preview goes on drawing the start's program.
    f.Mm_PixelShader->SetText(
        "uniform float _Red;\nvoid main(){ gl_FragColor = vec4(_Red, 0.0, 1.0, 1.0); }");
    f.RuntimeMat()->AddInputVariable("Red", fmx::shadervariablekind::Float, 0, 1,
                                     fmx::TContextShaderKind::PixelShader, 0, TInputVariableType::ivtDefault,
                                     sys::TValue(1.0f));
    const std::string file = (FFolder / "magenta.v3ds").string();
    FDialogs->AnswerFileDialog(file);
    f.MenuItem3->Click();
    ASSERT_FALSE(f.Modified());
    FDialogs->AnswerMessageDialog(fmx::mrYes);
    FDialogs->AnswerFileDialog(file);
    f.MenuItem2->Click();
    EXPECT_EQ(Differing(Picture(f), without), 0) << "after Open the object is drawn with the old program";
    f.MenuItem6->Click();
    const std::vector<uint8_t> opened = Picture(f);
    int covered = 0, magenta = 0;
    for (size_t i = 0; i + 3 < opened.size() && opened.size() == without.size(); i += 4) {
        if (!std::equal(&opened[i], &opened[i] + 4, &without[i]))
            ++covered;
        magenta += opened[i] == 255 && opened[i + 1] == 0 && opened[i + 2] == 255;
    }
    EXPECT_GT(covered, 250) << "the compiled project draws nothing";
    EXPECT_EQ(magenta, covered) << "the compiled project draws another colour";

    // A file that is no project: the message, and everything as it was.
    const std::string broken = (FFolder / "broken.v3ds").string();
    std::ofstream(broken) << "<not a project";
    const std::string tree = TreeText(*f.TrVw_Shader), pixelCode = f.Mm_PixelShader->Lines().Text();
    ASSERT_FALSE(f.Modified());
    FDialogs->ClearShown();
    FDialogs->AnswerMessageDialog(fmx::mrYes);
    FDialogs->AnswerFileDialog(broken);
    f.MenuItem2->Click();
    ASSERT_EQ(FDialogs->Messages().size(), 1u);
    EXPECT_EQ(FDialogs->Messages()[0].rfind("Failed to load from shader file: ", 0), 0u);
    EXPECT_EQ(TreeText(*f.TrVw_Shader), tree);
    EXPECT_EQ(f.Mm_PixelShader->Lines().Text(), pixelCode);
    EXPECT_FALSE(f.Modified());
    EXPECT_EQ(Differing(Picture(f), opened), 0) << "a failed Open changed the picture";
}

TEST_F(DesignerTest, SaveAndOpenRoundTripThroughTheDialogs) {
    TForm1 &f = Start();
    const std::string file = (FFolder / "project.v3ds").string();
    f.RuntimeMat()->SetShaderName("two words");
    f.Mm_VertexShader->SetText("// edited vertex\nvoid main() {}");
    FDialogs->AnswerFileDialog((FFolder / "project").string()); // the default extension is added
    f.MenuItem3->Click();
    ASSERT_EQ(FDialogs->Shown().size(), 2u);
    const fmx::TFileDialogRequest &save = FDialogs->Shown()[0].File;
    EXPECT_TRUE(save.Save);
    EXPECT_EQ(save.Title, "Select your destination ...");
    EXPECT_EQ(save.Filter, "Velmora 3D Shader Project (*.v3ds)|*.v3ds");
    EXPECT_EQ(save.InitialDir, "");
    EXPECT_EQ(FDialogs->Messages(), std::vector<std::string>{"Shader successfully stored."});
    EXPECT_TRUE(fs::exists(file));
    EXPECT_EQ(f.LatestDir(), sys::IncludeTrailingPathDelimiter(FFolder.string()));

    // "No" stops before the file dialog.
    FDialogs->ClearShown();
    FDialogs->AnswerMessageDialog(fmx::mrNo);
    f.MenuItem2->Click();
    ASSERT_EQ(FDialogs->Shown().size(), 1u);
    EXPECT_EQ(FDialogs->Shown()[0].Text,
              "The current settings will be lost!\n\rDo you really want to load a shader from file?");
    EXPECT_EQ(FDialogs->Shown()[0].DefaultButton, fmx::TMsgDlgBtn::mbYes);

    // "Yes" loads the project, even one whose name has a blank, and refills tree and editors.
    f.MenuItem7->Click();
    FDialogs->ClearShown();
    FDialogs->AnswerMessageDialog(fmx::mrYes);
    FDialogs->AnswerFileDialog(file);
    f.MenuItem2->Click();
    ASSERT_EQ(FDialogs->Shown().size(), 2u);
    EXPECT_EQ(FDialogs->Shown()[1].File.InitialDir, f.LatestDir());
    EXPECT_EQ(FDialogs->Shown()[1].File.Title, "");
    EXPECT_EQ(FDialogs->Shown()[1].File.Filter, "");
    EXPECT_EQ(f.TrVw_Shader->Items(0)->Text(), "two words");
    EXPECT_EQ(f.Mm_VertexShader->Lines()[0], "// edited vertex");

    // A broken file: the message, and the editors still show what the material holds, so the next Save
    // cannot write stale texts over it.
    const std::string broken = (FFolder / "broken.v3ds").string();
    std::ofstream(broken) << "<not a project";
    f.Mm_VertexShader->SetText("stale");
    FDialogs->ClearShown();
    FDialogs->AnswerMessageDialog(fmx::mrNo); // the unsaved edit goes
    FDialogs->AnswerFileDialog(broken);
    f.MenuItem2->Click();
    ASSERT_EQ(FDialogs->Messages().size(), 1u);
    EXPECT_EQ(FDialogs->Messages()[0].rfind("Failed to load from shader file: ", 0), 0u);
    EXPECT_EQ(f.Mm_VertexShader->Lines().Text(), f.RuntimeMat()->VertexShaderCode().Text());
}

TEST_F(DesignerTest, AFailedSaveIsReportedAndClaimsNoSuccess) {
    TForm1 &f = Start();
    const std::string file = (FFolder / "no such folder" / "project.v3ds").string();
    FDialogs->AnswerFileDialog(file);
    f.MenuItem3->Click();
    ASSERT_EQ(FDialogs->Messages().size(), 1u);
    EXPECT_NE(FDialogs->Messages()[0], "Shader successfully stored.");
    EXPECT_FALSE(fs::exists(file));
}

TEST_F(DesignerTest, OpenReportsAMissingTextureFileInTheLog) {
    TForm1 &f = Start();
    const std::string image = (FFolder / "bricks.jpg").string(), file = (FFolder / "textured.v3ds").string();
    fs::copy_file(kFaces / "posx.jpg", image);
    TTextureListEntry texture;
    texture.Create("bricks").Filename = image;
    f.RuntimeMat()->AddTexture(texture);
    FDialogs->AnswerFileDialog(file);
    f.MenuItem3->Click();
    fs::remove(image);

    FDialogs->ClearShown();
    FDialogs->AnswerMessageDialog(fmx::mrYes);
    FDialogs->AnswerFileDialog(file);
    f.MenuItem2->Click();
    EXPECT_TRUE(FDialogs->Messages().empty());
    EXPECT_EQ(f.Mm_Log->Lines().Text(), "failed to load texture: " + image + "\r\n");
    EXPECT_EQ(f.TabControl2->ActiveTab(), f.TbItm_Output);
    EXPECT_NE(Row(*f.TrVw_Shader, "bricks"), nullptr);
}

TEST_F(DesignerTest, VariableFrameNewApplyAndInternalNames) {
    TForm1 &f = Start();
    f.MenuItem9->Click();
    TEditVariableFrame &v = *f.VarFrame();
    EXPECT_TRUE(v.Visible());
    EXPECT_FALSE(f.TexFrame()->Visible());
    EXPECT_TRUE(f.TbItm_Edit->Enabled());
    EXPECT_EQ(f.TabControl1->ActiveTab(), f.TbItm_Edit);
    EXPECT_EQ(v.Edt_VarName->Text(), "");
    EXPECT_TRUE(v.ChkBx_VarEnabled->IsChecked());
    EXPECT_EQ(v.Edt_VarIndex->Value(), 0);
    EXPECT_EQ(v.CmbBx_VarType->Selected(), "Default");
    EXPECT_EQ(v.CmbBx_VarDataType->Selected(), "Float");
    EXPECT_EQ(v.CmbBx_Shader->Selected(), "VertexShader");
    EXPECT_EQ(v.Edt_VarValue->Text(), "(empty)");

    v.CmbBx_VarType->UserSelect(1);
    EXPECT_FALSE(v.Edt_VarName->Visible());
    EXPECT_FALSE(v.Edt_VarValue->Visible());
    EXPECT_TRUE(v.CmbBx_VarInternalName->Visible());
    EXPECT_EQ(v.CmbBx_VarInternalName->Count(), 9);
    v.CmbBx_VarType->UserSelect(0);
    EXPECT_TRUE(v.Edt_VarName->Visible());

    // Without a name nothing is stored: the message says why and the frame stays.
    v.Btn_VarApply->Click();
    EXPECT_EQ(FDialogs->Messages(), std::vector<std::string>{"Please give the variable a name."});
    EXPECT_TRUE(v.Visible());
    EXPECT_EQ(Row(*f.TrVw_Shader, " [Float]"), nullptr);
    v.Edt_VarName->UserEdit("Gain");
    v.Btn_VarApply->Click();
    EXPECT_NE(Row(*f.TrVw_Shader, "Gain [Float]"), nullptr);
    EXPECT_EQ(Row(*f.TrVw_Shader, "Gain [Float]")->ParentItem()->Text(), "VertexShader");
    EXPECT_EQ(f.TabControl1->ActiveTab(), f.TbItm_Project);
    EXPECT_FALSE(f.TbItm_Edit->Enabled());
    EXPECT_FALSE(v.Visible());

    // Double-click: a variable row opens a copy; the root and scene rows do nothing.
    for (const char *text : {"test", "Controls", "Inputs", "Object"}) {
        f.TrVw_Shader->SetSelected(Row(*f.TrVw_Shader, text));
        f.TrVw_ShaderDblClick(f.TrVw_Shader);
        EXPECT_FALSE(v.Visible()) << text;
    }
    f.TrVw_Shader->SetSelected(Row(*f.TrVw_Shader, "ModelViewProjMatrix [Matrix4x4]"));
    f.TrVw_ShaderDblClick(f.TrVw_Shader);
    EXPECT_TRUE(v.Visible());
    EXPECT_EQ(v.CmbBx_VarType->Selected(), "Internal");
    EXPECT_EQ(v.CmbBx_VarInternalName->Selected(), "ModelViewProjMatrix");
    EXPECT_EQ(v.CmbBx_VarDataType->Selected(), "Matrix4x4");
}

TEST_F(DesignerTest, TextureFrameNamesKeysAndApply) {
    TForm1 &f = Start();
    FDialogs->AnswerInputQuery(std::vector<std::string>{"texture0"});
    f.MenuItem11->Click();
    FDialogs->AnswerInputQuery(std::nullopt);
    f.MenuItem11->Click();
    FDialogs->AnswerInputQuery(std::vector<std::string>{"bricks"});
    f.MenuItem11->Click();
    ASSERT_EQ(FDialogs->Shown().size(), 3u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(FDialogs->Shown()[i].Text, "Please give this texture a name...");
        EXPECT_EQ(FDialogs->Shown()[i].Prompts, std::vector<std::string>{"Name"});
    }
    EXPECT_EQ(FDialogs->Shown()[0].Values, std::vector<std::string>{"texture0"});
    EXPECT_EQ(FDialogs->Shown()[1].Values, std::vector<std::string>{"texture1"});
    EXPECT_EQ(FDialogs->Shown()[2].Values, std::vector<std::string>{"texture1"});

    TEditTextureFrame &t = *f.TexFrame();
    EXPECT_TRUE(t.Visible());
    EXPECT_EQ(t.Edt_TexName->Text(), "bricks");
    EXPECT_TRUE(t.ChkBx_TexEnabled->IsChecked());
    EXPECT_EQ(t.Edt_TexFilename->Text(), "");
    EXPECT_TRUE(t.Edt_TexFilename->ReadOnly());

    // The load button: the image dialog starts beside the program and fills the preview.
    FDialogs->ClearShown();
    const std::string face = (FFolder / "cubemap" / "posx.jpg").string();
    FDialogs->AnswerFileDialog(face);
    t.Btn_TexLoad->Click();
    const fmx::TFileDialogRequest &open = FDialogs->Shown().at(0).File;
    EXPECT_EQ(open.Title, "Please select an image ...");
    EXPECT_EQ(open.Filter, "All Types (*.jpeg, *.jpg, *.png)|*.jpeg;*.jpg;*.png|JPEG-Image (*.jpeg, *.jpg)|"
                           "*.jpeg;*.jpg|PNG-Image (*.png)|*.png");
    EXPECT_EQ(open.InitialDir, ExecutableFolder());
    EXPECT_EQ(t.Edt_TexFilename->Text(), face);
    EXPECT_EQ(t.Img_TexImage->Bitmap().Width(), 64);
    // A file that is no picture is refused: the frame keeps the name and the picture it had, so Apply
    // never stores a file that cannot be read.
    const fs::path broken = FFolder / "broken.png";
    std::ofstream(broken) << "no picture here";
    FDialogs->AnswerFileDialog(broken.string());
    EXPECT_ANY_THROW(t.Btn_TexLoad->Click());
    EXPECT_EQ(t.Edt_TexFilename->Text(), face);
    EXPECT_EQ(t.Img_TexImage->Bitmap().Width(), 64);

    t.Btn_TexApply->Click();
    ASSERT_NE(Row(*f.TrVw_Shader, "bricks"), nullptr);
    EXPECT_EQ(Row(*f.TrVw_Shader, "bricks")->ParentItem()->Text(), "Textures");
    EXPECT_FALSE(t.Visible());

    // A new entry without a file shows no picture left over from the one before.
    FDialogs->AnswerInputQuery(std::vector<std::string>{"blank"});
    f.MenuItem11->Click();
    EXPECT_TRUE(t.Img_TexImage->Bitmap().IsEmpty());

    f.TrVw_Shader->SetSelected(Row(*f.TrVw_Shader, "bricks"));
    f.TrVw_ShaderDblClick(f.TrVw_Shader);
    EXPECT_EQ(t.Edt_TexName->Text(), "bricks");
    EXPECT_EQ(t.Img_TexImage->Bitmap().Width(), 64);
}

// Nothing of the project is replaced behind the author's back: Textures > New offers a key the project
// does not hold yet, and Apply asks before a texture or variable takes the place of another of the same
// name; No keeps both as they were (and the frame open), Yes replaces.
TEST_F(DesignerTest, TexturesAndVariablesAreReplacedOnlyWhenTheAuthorSaysSo) {
    TForm1 &f = Start();
    const std::string image = (FFolder / "cubemap" / "posx.jpg").string();
    TTextureListEntry held;
    held.Create("texture0").Filename = image;
    held.Image = std::make_shared<TVelmoraTextureBitmap>();
    held.Image->LoadFromFile(image);
    f.RuntimeMat()->AddTexture(held);
    TTextureListEntry third;
    third.Create("texture2");
    f.RuntimeMat()->AddTexture(third);
    f.RuntimeMat()->AddInputVariable("Gain", fmx::shadervariablekind::Float, 0, 1,
                                     fmx::TContextShaderKind::PixelShader, 0, TInputVariableType::ivtDefault,
                                     sys::TValue(0.5f));
    f.RuntimeMat()->AddInputVariable("Tint", fmx::shadervariablekind::Vector, 2, 1,
                                     fmx::TContextShaderKind::PixelShader, 0, TInputVariableType::ivtDefault,
                                     sys::TValue::From(fmx::TVector3D(1, 0, 0, 1)));
    f.LoadShaderInfo();
    const std::string project = f.RuntimeMat()->GetShaderName();
    auto saved = [&f] {
        sys::TMemoryStream stream;
        f.RuntimeMat()->SaveToStream(stream);
        return std::string(reinterpret_cast<const char *>(stream.Memory()),
                           static_cast<size_t>(stream.Size()));
    };

    // The offered keys skip those the project holds; what the author types is taken as typed.
    for (const char *offered : {"texture1", "texture3"}) {
        FDialogs->ClearShown();
        FDialogs->AnswerInputQuery(std::vector<std::string>{offered});
        f.MenuItem11->Click();
        ASSERT_EQ(FDialogs->Shown().size(), 1u);
        EXPECT_EQ(FDialogs->Shown()[0].Values, std::vector<std::string>{offered});
    }
    TEditTextureFrame &t = *f.TexFrame();
    TEditVariableFrame &v = *f.VarFrame();
    const std::string before = saved();
    struct TCase {
        const char *Name;
        std::function<void()> Open; // brings the frame up with the clashing name typed
        fmx::TButton *Apply;
        const char *Question;
        fmx::TControl *Frame;
    };
    // The tree row opened for editing by a double click, and the name typed over its own.
    const auto rename = [&](const char *row, fmx::TEdit *name, const char *typed) {
        f.TrVw_Shader->SetSelected(Row(*f.TrVw_Shader, row));
        f.TrVw_ShaderDblClick(f.TrVw_Shader);
        name->UserEdit(typed);
    };
    const char *textureClash = "A texture named \"texture0\" exists already.\nDo you want to replace it?";
    const TCase cases[] = {
        {"a new texture under a held key",
         [&] {
             FDialogs->AnswerInputQuery(std::vector<std::string>{"texture0"});
             f.MenuItem11->Click();
         },
         t.Btn_TexApply, textureClash, &t},
        {"a texture renamed onto another", [&] { rename("texture2", t.Edt_TexName, "texture0"); },
         t.Btn_TexApply, textureClash, &t},
        {"a variable renamed onto another", [&] { rename("Tint [Vector4f]", v.Edt_VarName, "Gain"); },
         v.Btn_VarApply, "A variable named \"Gain\" exists already.\nDo you want to replace it?", &v},
        {"a new variable under a held name",
         [&] {
             f.MenuItem9->Click();
             v.Edt_VarName->UserEdit("Tint");
         },
         v.Btn_VarApply, "A variable named \"Tint\" exists already.\nDo you want to replace it?", &v},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        c.Open();
        FDialogs->ClearShown();
        FDialogs->AnswerMessageDialog(fmx::mrNo);
        c.Apply->Click();
        ASSERT_EQ(FDialogs->Shown().size(), 1u);
        EXPECT_EQ(FDialogs->Shown()[0].Text, c.Question);
        EXPECT_EQ(FDialogs->Shown()[0].DefaultButton, fmx::TMsgDlgBtn::mbNo);
        EXPECT_EQ(saved(), before) << "the project changed although the author said no";
        EXPECT_EQ(f.RuntimeMat()->GetTextures()["texture0"].Image, held.Image);
        EXPECT_TRUE(c.Frame->Visible()) << "the frame closed with its work not stored";
        c.Frame->SetVisible(false);
    }
    EXPECT_EQ(f.RuntimeMat()->GetShaderName(), project);

    // Yes replaces: the renamed texture takes the other's key (the other's file goes), and so does the
    // renamed variable.
    cases[1].Open();
    FDialogs->AnswerMessageDialog(fmx::mrYes);
    t.Btn_TexApply->Click();
    EXPECT_FALSE(t.Visible());
    EXPECT_FALSE(f.RuntimeMat()->GetTextures().ContainsKey("texture2"));
    EXPECT_EQ(f.RuntimeMat()->GetTextures()["texture0"].Filename, "");
    cases[2].Open();
    FDialogs->AnswerMessageDialog(fmx::mrYes);
    v.Btn_VarApply->Click();
    EXPECT_FALSE(f.RuntimeMat()->GetInputs().ContainsKey("Tint"));
    EXPECT_EQ(f.RuntimeMat()->GetInput("Gain").Variable.Kind, fmx::shadervariablekind::Vector);
    EXPECT_EQ(FDialogs->PendingAnswers(), 0);
}

// Work not yet saved is never thrown away without a question: New, Open, Quit and closing the window
// each ask (save, discard, cancel); Cancel keeps everything, Yes saves first (and a cancelled save stops
// the command), No goes on. Saving over a file asks before replacing it.
TEST_F(DesignerTest, UnsavedWorkIsAskedAboutBeforeItGoes) {
    const std::string file = (FFolder / "kept.v3ds").string(), other = (FFolder / "other.v3ds").string();
    const char *question = "The project has unsaved changes.\nDo you want to save them first?";
    struct TCommand {
        const char *Name;
        std::function<void(TForm1 &)> Run;
        std::function<bool(TForm1 &)> WentOn; // whether the command did its work
    };
    const TCommand commands[] = {
        {"New", [](TForm1 &f) { f.MenuItem7->Click(); },
         [](TForm1 &f) { return f.Mm_VertexShader->Lines()[0] == "uniform mat4 _ModelViewProjMatrix;"; }},
        {"Open", [](TForm1 &f) { f.MenuItem2->Click(); },
         [](TForm1 &f) { return f.TrVw_Shader->Items(0)->Text() == "other"; }},
        {"Quit", [](TForm1 &f) { f.MenuItem4->Click(); }, [this](TForm1 &) { return FApp->Terminated(); }},
        {"Close", [](TForm1 &f) { f.Close(); }, [this](TForm1 &) { return FApp->Terminated(); }},
    };
    for (const TCommand &c : commands)
        for (const fmx::TModalResult answer : {fmx::mrCancel, fmx::mrNo, fmx::mrYes}) {
            SCOPED_TRACE(std::string(c.Name) + " answered " + std::to_string(answer));
            fs::remove(file);
            fs::remove(other);
            TForm1 &f = Start();
            EXPECT_FALSE(f.Modified());
            f.RuntimeMat()->SetShaderName("other");
            f.MenuItem6->Click(); // a compile changes nothing that is saved
            FDialogs->AnswerFileDialog(other);
            f.MenuItem3->Click();
            f.RuntimeMat()->SetShaderName("test");
            f.LoadShaderInfo(); // the compile listed the saved name
            FDialogs->ClearShown();
            f.Mm_VertexShader->SetText("// unsaved edit");
            ASSERT_TRUE(f.Modified());
            FDialogs->AnswerMessageDialog(answer);
            if (answer == fmx::mrYes)
                FDialogs->AnswerFileDialog(file);
            if (std::string(c.Name) == "Open" && answer != fmx::mrCancel)
                FDialogs->AnswerFileDialog(other);
            c.Run(f);
            ASSERT_GE(FDialogs->Shown().size(), 1u);
            EXPECT_EQ(FDialogs->Shown()[0].Text, question);
            EXPECT_EQ(FDialogs->Shown()[0].DefaultButton, fmx::TMsgDlgBtn::mbYes);
            EXPECT_EQ(c.WentOn(f), answer != fmx::mrCancel);
            EXPECT_EQ(fs::exists(file), answer == fmx::mrYes);
            if (answer == fmx::mrYes) {
                EXPECT_NE(ReadText(file).find("// unsaved edit"), std::string::npos);
            }
            EXPECT_EQ(FDialogs->PendingAnswers(), 0);
            FApp.reset();
        }

    // A save the user cancels stops the command; after a save nothing is asked.
    TForm1 &f = Start();
    f.Mm_PixelShader->SetText("// edit");
    FDialogs->AnswerMessageDialog(fmx::mrYes);
    FDialogs->AnswerFileDialog(std::nullopt);
    f.MenuItem4->Click();
    EXPECT_FALSE(FApp->Terminated());
    // Replacing a file asks; No keeps the file as it was.
    const std::string before = ReadText(other);
    FDialogs->ClearShown();
    FDialogs->AnswerFileDialog(other);
    FDialogs->AnswerMessageDialog(fmx::mrNo);
    f.MenuItem3->Click();
    ASSERT_EQ(FDialogs->Shown().size(), 2u);
    EXPECT_EQ(FDialogs->Shown()[1].Text,
              "The file \"" + other + "\" exists already.\nDo you want to replace it?");
    EXPECT_EQ(FDialogs->Shown()[1].DefaultButton, fmx::TMsgDlgBtn::mbNo);
    EXPECT_EQ(ReadText(other), before);
    EXPECT_TRUE(f.Modified());
    FDialogs->AnswerFileDialog(other);
    FDialogs->AnswerMessageDialog(fmx::mrYes);
    f.MenuItem3->Click();
    EXPECT_NE(ReadText(other), before);
    EXPECT_FALSE(f.Modified());
    FDialogs->ClearShown();
    f.MenuItem4->Click();
    EXPECT_TRUE(FDialogs->Shown().empty());
    EXPECT_TRUE(FApp->Terminated());
}

// The variable frame keeps what the user typed when the kind changes, refuses a variable without a name
// and values that do not read as their kind (with a message, storing nothing), and after New a first
// variable still leaves the preview object drawn (the matrix comes with the next compile).
TEST_F(DesignerTest, VariableFrameKeepsTypedNamesAndRefusesWhatCannotBeStored) {
    TForm1 &f = Start();
    FDialogs->AnswerMessageDialog(fmx::mrNo);
    f.Mm_Log->Lines().Add("an old error");
    f.MenuItem7->Click();
    EXPECT_EQ(f.Mm_Log->Lines().Count(), 0) << "New keeps the old project's messages";
    EXPECT_EQ(f.RuntimeMat()->GetInputs().Count(), 0);

    f.MenuItem9->Click();
    TEditVariableFrame &v = *f.VarFrame();
    v.Edt_VarName->UserEdit("EyePos");
    v.CmbBx_VarType->UserSelect(2); // Reference: the typed name stays
    EXPECT_EQ(v.Edt_VarName->Text(), "EyePos");
    v.CmbBx_VarType->UserSelect(1); // Internal: the typed name is chosen
    EXPECT_EQ(v.CmbBx_VarInternalName->Selected(), "EyePos");
    v.CmbBx_VarInternalName->UserSelect(2);
    v.CmbBx_VarType->UserSelect(0); // back: the chosen one
    EXPECT_EQ(v.Edt_VarName->Text(), "ModelMatrix");

    v.Edt_VarName->UserEdit("Gain");
    const struct {
        int Kind;
        const char *Text;
        bool Stored;
    } values[] = {
        {0, "abc", false},
        {0, "1 2", false},
        {0, "2,5", true},
        {0, "(empty)", true},
        {1, "1", false},
        {1, "1 2", true},
        {3, "1 2", false},
        {3, "1 2 3 x", false},
        {3, "1,2,3,4", true},
        {4, "hello", false},
        {4, "1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1", true},
        {5, "anything", true},
    };
    for (const auto &c : values) {
        SCOPED_TRACE(c.Text);
        FDialogs->ClearShown();
        f.RuntimeMat()->RemoveInputVariable("Gain");
        f.MenuItem9->Click();
        v.Edt_VarName->UserEdit("Gain");
        v.CmbBx_VarDataType->UserSelect(c.Kind);
        v.Edt_VarValue->UserEdit(c.Text);
        v.Btn_VarApply->Click();
        EXPECT_EQ(f.RuntimeMat()->GetInputs().ContainsKey("Gain"), c.Stored);
        EXPECT_EQ(v.Visible(), !c.Stored);
        if (!c.Stored) {
            ASSERT_EQ(FDialogs->Messages().size(), 1u);
            EXPECT_NE(FDialogs->Messages()[0].find(c.Text), std::string::npos) << FDialogs->Messages()[0];
        }
    }
    // An Internal variable needs its value chosen.
    f.MenuItem9->Click();
    v.CmbBx_VarType->UserSelect(1);
    v.CmbBx_VarInternalName->SetItemIndex(-1);
    FDialogs->ClearShown();
    v.Btn_VarApply->Click();
    EXPECT_EQ(FDialogs->Messages().size(), 1u);
    EXPECT_TRUE(v.Visible());

    // The first compile after New gives the project its matrix, also beside the variable added first.
    f.MenuItem6->Click();
    EXPECT_TRUE(f.RuntimeMat()->GetInputs().ContainsKey("ModelViewProjMatrix"));
    EXPECT_TRUE(f.RuntimeMat()->GetInputs().ContainsKey("Gain"));
}

// A texture entry whose file has gone opens its frame (the preview empty) so it can be pointed at another
// file, and pointing an entry at another image of the same size gives the GPU the new picture.
TEST_F(DesignerTest, TextureEntriesWithoutAPictureOpenAndANewPictureReachesTheGPU) {
    const std::string failure = test::EnsureGLContext();
    ASSERT_TRUE(failure.empty()) << failure;
    TForm1 &f = Start();
    TTextureListEntry gone;
    gone.Create("gone").Filename = (FFolder / "gone.png").string();
    f.RuntimeMat()->AddTexture(gone);
    f.LoadShaderInfo();
    f.TrVw_Shader->SetSelected(Row(*f.TrVw_Shader, "gone"));
    f.TrVw_ShaderDblClick(f.TrVw_Shader);
    TEditTextureFrame &t = *f.TexFrame();
    EXPECT_TRUE(t.Visible());
    EXPECT_TRUE(t.Img_TexImage->Bitmap().IsEmpty());
    t.Btn_TexApply->Click();
    EXPECT_EQ(f.RuntimeMat()->GetTextures()["gone"].Image, nullptr) << "no empty picture is made up";

    TTextureListEntry bricks;
    bricks.Create("bricks").Filename = (FFolder / "cubemap" / "posx.jpg").string();
    bricks.Image = std::make_shared<TVelmoraTextureBitmap>();
    bricks.Image->LoadFromFile(bricks.Filename);
    f.RuntimeMat()->AddTexture(bricks);
    fmx::TTexture *texture = bricks.Image->Texture();
    ASSERT_NE(texture, nullptr);
    f.LoadShaderInfo();
    f.TrVw_Shader->SetSelected(Row(*f.TrVw_Shader, "bricks"));
    f.TrVw_ShaderDblClick(f.TrVw_Shader);
    const std::string negx = (FFolder / "cubemap" / "negx.jpg").string();
    FDialogs->AnswerFileDialog(negx);
    t.Btn_TexLoad->Click();
    t.Btn_TexApply->Click();
    const TTextureListEntry &stored = f.RuntimeMat()->GetTextures()["bricks"];
    EXPECT_EQ(stored.Filename, negx);
    fmx::TBitmap expected;
    expected.LoadFromFile(negx);
    EXPECT_EQ(stored.Image->Bits(), expected.Bits());
    // The texture made from the old pixels is gone; the next draw makes it from the new ones.
    EXPECT_EQ(stored.Image->ExistingTexture(), nullptr);
}

constexpr const char *kProjectReader = "VELMORA_DESIGNER_PROJECT_READER";

// The half of the test below that runs in a new process: the textures and variables of a saved project,
// one "key file" or "name value" line each, in the order the project lists them.
VELMORA_CHILD_HALF(DesignerProjectReader, ReaderOfAnotherProcess) {
    const char *files = std::getenv(kProjectReader);
    ASSERT_NE(files, nullptr);
    std::istringstream names(files);
    std::string in, out;
    names >> in >> out;
    TVelmoraRuntimeMaterialSource project(nullptr);
    project.LoadFromFile(in);
    std::ofstream text(out);
    for (const auto &[key, texture] : project.GetTextures())
        text << "texture " << key << " " << sys::ExtractFileName(texture.Filename) << "\n";
    for (const auto &[name, input] : project.GetInputs())
        text << "variable " << name << " "
             << TVelmoraRuntimeMaterialSource::ContextShaderVariableKindToString(input.Variable.Kind, input.Value)
             << "\n";
}

// An editor belongs to the project it was opened on: File > Open and File > New close it, and its Apply
// afterwards changes nothing of the project that took the old one's place, also once that is saved and
// read back by another process. A file that fails to open leaves the project and its editor as they were.
TEST_F(DesignerTest, EditorsOfAReplacedProjectCloseAndTheirApplyStoresNothing) {
    TForm1 &f = Start();
    for (const char *image : {"a.jpg", "b.jpg"})
        fs::copy_file(kFaces / (image[0] == 'a' ? "posx.jpg" : "negx.jpg"), FFolder / image);
    // Two projects holding a texture and a variable under the same names, with other files and values.
    const auto project = [this](const char *name, const char *image, float gain) {
        TVelmoraRuntimeMaterialSource source(nullptr);
        TTextureListEntry texture;
        texture.Create("texture0").Filename = (FFolder / image).string();
        source.AddTexture(texture);
        source.AddInputVariable("Gain", fmx::shadervariablekind::Float, 0, 1, fmx::TContextShaderKind::PixelShader,
                                0, TInputVariableType::ivtDefault, sys::TValue(gain));
        const std::string file = (FFolder / name).string();
        source.SaveToFile(file);
        return file;
    };
    const std::string a = project("a.v3ds", "a.jpg", 0.5f), b = project("b.v3ds", "b.jpg", 0.25f);
    const auto open = [&](const std::string &file) {
        FDialogs->AnswerMessageDialog(fmx::mrYes);
        FDialogs->AnswerFileDialog(file);
        f.MenuItem2->Click();
    };
    TEditTextureFrame &t = *f.TexFrame();
    TEditVariableFrame &v = *f.VarFrame();
    struct TCase {
        const char *Name;
        const char *Row;
        fmx::TControl *Frame;
        fmx::TButton *Apply;
        std::function<void()> Replace;
        const char *Saved; // what the saved project holds, as the reader lists it
    };
    const TCase cases[] = {
        {"a texture, then Open", "texture0", &t, t.Btn_TexApply, [&] { open(b); },
         "texture texture0 b.jpg\nvariable Gain 0.25\n"},
        {"a variable, then Open", "Gain [Float]", &v, v.Btn_VarApply, [&] { open(b); },
         "texture texture0 b.jpg\nvariable Gain 0.25\n"},
        {"a texture, then New", "texture0", &t, t.Btn_TexApply, [&] { f.MenuItem7->Click(); }, ""},
        {"a variable, then New", "Gain [Float]", &v, v.Btn_VarApply, [&] { f.MenuItem7->Click(); }, ""},
    };
    int round = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        open(a);
        f.TrVw_Shader->SetSelected(Row(*f.TrVw_Shader, c.Row));
        f.TrVw_ShaderDblClick(f.TrVw_Shader);
        ASSERT_TRUE(c.Frame->Visible());
        // A file that cannot be opened keeps the project, and the editor stays on it.
        const std::string broken = (FFolder / "broken.v3ds").string();
        std::ofstream(broken) << "<not a project";
        open(broken);
        EXPECT_TRUE(c.Frame->Visible()) << "a failed Open closed the editor of the project it kept";
        EXPECT_EQ(f.TabControl1->ActiveTab(), f.TbItm_Edit);

        c.Replace();
        EXPECT_FALSE(c.Frame->Visible()) << "the old project's editor survived";
        EXPECT_FALSE(f.TbItm_Edit->Enabled());
        EXPECT_EQ(f.TabControl1->ActiveTab(), f.TbItm_Project);
        c.Apply->Click();
        EXPECT_FALSE(f.Modified()) << "the stale Apply changed the new project";

        const std::string saved = (FFolder / ("saved" + std::to_string(round++) + ".v3ds")).string(),
                          listed = saved + ".txt";
        FDialogs->ClearShown();
        FDialogs->AnswerFileDialog(saved);
        f.MenuItem3->Click();
        ASSERT_EQ(FDialogs->Messages(), std::vector<std::string>{"Shader successfully stored."});
        ASSERT_EQ(test::RunChildHalf({{kProjectReader, saved + " " + listed}},
                                     "DesignerProjectReader.ReaderOfAnotherProcess"),
                  0);
        EXPECT_EQ(ReadText(listed), c.Saved);
        FDialogs->ClearShown();
    }
    EXPECT_EQ(FDialogs->PendingAnswers(), 0);
}

} // namespace
} // namespace velmora
