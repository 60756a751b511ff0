// The designer's scene through the platform layer: reference variables read the real light and preview
// object (checked by the pixels they colour), and the whole viewport tree written to a form stream matches
// the reviewed text in tests/data/app/scene.txt and reads back with every published property equal.
#include "Unit1.h"

#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/rendering/Velmora.Viewport.h"
#include "lib/scene/Velmora.Scene.Module.h"
#include "platform/fmx/core/ClassRegistry.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/fmx/core/PropertyPath.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/fmx/ui/Application.h"
#include "platform/sys/Threads.h"
#include "support/GLTest.h"
#include "support/Modules.h"
#include "support/TestPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace velmora {
namespace {

namespace fs = std::filesystem;
namespace kind = fmx::shadervariablekind;

const fs::path kFaces = fs::path(VELMORA_TEST_DATA) / ".." / ".." / "resources" / "cubemap";

class SceneStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string failure = test::EnsureGLContext();
        ASSERT_TRUE(failure.empty()) << failure;
        TForm1::CubeMapFolder() = kFaces.string();
        InitializeSceneModule();
        InitializeViewportModule();
        InitializeMaterialRuntime();
        FApp = std::make_unique<fmx::TApplication>(nullptr);
        FApp->CreateForm(Form1);
        FForm = Form1;
    }
    void TearDown() override {
        FApp.reset();
        FinalizeMaterialRuntime();
        FinalizeViewportModule();
        FinalizeSceneModule();
        TForm1::CubeMapFolder().clear();
        fmx::TShaderManager::UnregisterShaders();
    }
    // The viewport's frame timer renders on the main thread through its queue; pumping it draws frames, and
    // the last is drawn here, as the timer's thread may not run in time on a loaded machine.
    void Frames(int count) {
        FForm->Viewport()->RenderFrame();
        for (int i = 0; i < count; ++i)
            sys::CheckSynchronize(20);
        FForm->Viewport()->DoOnFixedRendering();
    }
    fmx::TAlphaColor Centre() const {
        const fmx::TBitmap *frame = FForm->Viewport()->Bitmap();
        return frame->Pixel(frame->Width() / 2, frame->Height() / 2);
    }

    std::unique_ptr<fmx::TApplication> FApp;
    TForm1 *FForm = nullptr;
};

void ExpectColour(fmx::TAlphaColor c, int r, int g, int b) {
    EXPECT_NEAR(static_cast<int>((c >> 16) & 0xFF), r, 2) << std::hex << c;
    EXPECT_NEAR(static_cast<int>((c >> 8) & 0xFF), g, 2) << std::hex << c;
    EXPECT_NEAR(static_cast<int>(c & 0xFF), b, 2) << std::hex << c;
}

TEST_F(SceneStreamTest, ReferenceVariablesReadTheRealLightAndObject) {
    TVelmoraRuntimeMaterialSource *source = FForm->RuntimeMat();
    ASSERT_NE(source, nullptr);
    // Each kind of reference: a float, a 2D point, a colour and a vector, from the light and the cube.
    const struct {
        const char *name;
        fmx::TContextShaderVariableKind kind;
        const char *path;
    } references[] = {{"Width", kind::Float, "Object.Width"},
                      {"Place", kind::Float2, "Object.Position.Point"},
                      {"Tint", kind::Float3, "Light1.Color"},
                      {"Stretch", kind::Vector, "Object.Scale.Vector"}};
    for (const auto &r : references)
        source->AddInputVariable(r.name, r.kind, 0, 1, fmx::TContextShaderKind::PixelShader, 0,
                                 TInputVariableType::ivtReference, sys::TValue(r.path));
    FForm->Mm_PixelShader->SetText(
        "uniform float _Width;\n"
        "uniform vec2 _Place;\n"
        "uniform vec3 _Tint;\n"
        "uniform vec4 _Stretch;\n"
        "void main() {\n"
        "  gl_FragColor = vec4(_Tint * (_Width * 0.25), 1.0) * _Stretch + vec4(_Place, 0.0, 0.0);\n"
        "}\n");
    FForm->MenuItem6->Click();
    Frames(30);
    ASSERT_EQ(FForm->Mm_Log->Lines().Count(), 0) << FForm->Mm_Log->Lines().Text();
    // The designer's magenta light, on the cube of width 4 at the origin.
    ExpectColour(Centre(), 255, 0, 255);

    // Changed through the published properties, as the property editor or a stream would: the next frame
    // shows them.
    fmx::TLight *light = FForm->MainLight();
    light->ClassType().FindProperty("Color")->SetText(light, "$FF00FF00");
    Frames(10);
    ExpectColour(Centre(), 0, 255, 0);
    const fmx::TPropertyTarget scale = fmx::ResolvePropertyPath(FForm->Control(), "Scale.Y");
    ASSERT_TRUE(scale);
    scale.Property->SetText(scale.Instance, "0.5");
    Frames(10);
    ExpectColour(Centre(), 0, 128, 0);
}

// The designer's camera is a child of the camera dummy: a path through the dummy's child reads the camera's
// own position (z = -10), not the dummy's (0). A path that names nothing sends nothing and the log says
// which part of which variable named nothing.
TEST_F(SceneStreamTest, AReferencePathReachesTheCameraThroughItsDummyAndNamesWhatIsMissing) {
    TVelmoraRuntimeMaterialSource *source = FForm->RuntimeMat();
    ASSERT_NE(source, nullptr);
    const struct {
        const char *name, *path;
    } references[] = {{"Depth", "CameraDummy.Camera.Position.Z"},
                      {"Lost", "Camera.Position.Z"},
                      {"Astray", "CameraDummy.Lens.Position.Z"}};
    for (const auto &r : references)
        source->AddInputVariable(r.name, kind::Float, 0, 1, fmx::TContextShaderKind::PixelShader, 0,
                                 TInputVariableType::ivtReference, sys::TValue(r.path));
    FForm->Mm_PixelShader->SetText(
        "uniform float _Depth;\n"
        "uniform float _Lost;\n"
        "uniform float _Astray;\n"
        "void main() {\n"
        "  gl_FragColor = vec4(-_Depth / 10.0, 0.0, (_Lost + _Astray) * 0.0, 1.0);\n"
        "}\n");
    FForm->MenuItem6->Click();
    Frames(30);
    ExpectColour(Centre(), 255, 0, 0);
    const std::string log = FForm->Mm_Log->Lines().Text();
    EXPECT_NE(log.find("reference variable \"Lost\": in the path \"Camera.Position.Z\", \"Camera\" names no "
                       "component"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("reference variable \"Astray\": in the path \"CameraDummy.Lens.Position.Z\", \"Lens\" "
                       "names no object property or child of TDummy"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("\"Depth\""), std::string::npos) << log;
}

// Every published property of `a` and of its published sub-objects equals that of `b`, as text.
void ExpectSameProperties(const fmx::TPersistent &a, const fmx::TPersistent &b, const std::string &where,
                          int depth = 0) {
    ASSERT_EQ(a.ClassType().ClassName(), b.ClassType().ClassName()) << where;
    for (const fmx::TPropertyInfo *p : a.ClassType().Properties()) {
        const std::string name = where + "." + p->Name();
        if (p->Kind() == fmx::TTypeKind::Class) {
            const fmx::TPersistent *x = p->GetObject(&a), *y = p->GetObject(&b);
            if (x && y && !dynamic_cast<const fmx::TComponent *>(x) && depth < 4)
                ExpectSameProperties(*x, *y, name, depth + 1);
            else
                EXPECT_EQ(p->GetText(&a), p->GetText(&b)) << name;
            continue;
        }
        EXPECT_EQ(p->GetText(&a), p->GetText(&b)) << name;
    }
}

TEST_F(SceneStreamTest, TheWholeSceneWritesTheReviewedTextAndReadsBackEqual) {
    TVelmoraViewport *viewport = FForm->Viewport();
    const std::string text = fmx::WriteComponentToText(*viewport);
    const fs::path golden = fs::path(VELMORA_TEST_DATA) / "app" / "scene.txt";
    std::ifstream in(golden, std::ios::binary);
    std::stringstream expected;
    expected << in.rdbuf();
    EXPECT_EQ(text, expected.str()) << "written:\n" << text;

    fmx::TComponent owner(nullptr);
    std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter> back(fmx::ReadComponentFromText(text, &owner));
    auto *copy = dynamic_cast<TVelmoraViewport *>(back.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(fmx::WriteComponentToText(*copy), text);
    ExpectSameProperties(*viewport, *copy, "Viewport");
    for (int i = 0; i < viewport->ComponentCount(); ++i) {
        const fmx::TComponent *c = viewport->Components(i);
        if (!c->Stored() || c->Name().empty())
            continue;
        const fmx::TComponent *d = copy->FindComponent(c->Name());
        ASSERT_NE(d, nullptr) << c->Name();
        ExpectSameProperties(*c, *d, c->Name());
    }
}

// The designer's scene written and read back draws the picture it drew before: the read viewport takes the
// written one's place in the designer's panel and draws through its own frame timer, as the designer's does.
TEST_F(SceneStreamTest, TheSceneReadBackDrawsTheSamePicture) {
    TVelmoraViewport *viewport = FForm->Viewport();
    // The designer's clock moves its light between frames: held still, the written scene is the drawn one.
    FForm->Timer1->SetEnabled(false);
    // The light's marker in front of the cube, in a colour nothing else in the scene has.
    FForm->MainLight()->Position().SetPoint({2.5f, -1.5f, -4});
    auto *marker = dynamic_cast<fmx::TColorMaterialSource *>(viewport->FindComponent("LightMarkerMaterial"));
    ASSERT_NE(marker, nullptr);
    marker->SetColor(0xFFFF8000);
    FForm->MenuItem6->Click();
    Frames(10);
    ASSERT_EQ(FForm->Mm_Log->Lines().Count(), 0) << FForm->Mm_Log->Lines().Text();
    const fmx::TBitmap *frame = viewport->Bitmap();
    ASSERT_NE(frame, nullptr);
    const int width = frame->Width(), height = frame->Height();
    std::vector<fmx::TAlphaColor> before;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            before.push_back(frame->Pixel(x, y));
    // The picture shows the scene: the sky in a corner and the cube's shader in the middle differ, and the
    // marker is drawn in its own colour.
    ASSERT_NE(before.front(), before[before.size() / 2 + static_cast<size_t>(width / 2)]);
    ASSERT_NE(std::find(before.begin(), before.end(), 0xFFFF8000u), before.end()) << "no marker drawn";

    const std::string text = fmx::WriteComponentToText(*viewport);
    fmx::TComponent owner(nullptr);
    std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter> back(fmx::ReadComponentFromText(text, &owner));
    auto *copy = dynamic_cast<TVelmoraViewport *>(back.get());
    ASSERT_NE(copy, nullptr);
    fmx::TFmxObject *panel = viewport->Parent();
    viewport->SetVisible(false);
    copy->SetParent(panel);
    copy->RenderFrame();
    for (int i = 0; i < 10; ++i)
        sys::CheckSynchronize(20);
    copy->DoOnFixedRendering();
    const fmx::TBitmap *after = copy->Bitmap();
    ASSERT_NE(after, nullptr);
    ASSERT_EQ(after->Width(), width);
    ASSERT_EQ(after->Height(), height);
    int differ = 0, firstX = -1, firstY = -1;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            if (after->Pixel(x, y) != before[static_cast<size_t>(y * width + x)] && differ++ == 0) {
                firstX = x;
                firstY = y;
            }
    EXPECT_EQ(differ, 0) << "first at " << firstX << "," << firstY << ": " << std::hex
                         << (differ ? after->Pixel(firstX, firstY) : 0u) << " instead of "
                         << (differ ? before[static_cast<size_t>(firstY * width + firstX)] : 0u);
    copy->SetParent(nullptr);
    back.reset();
    viewport->SetVisible(true);
}

// A program that fails (to compile or to link) draws nothing for its object, never a flat white stand-in:
// the middle of the view shows what is behind the cube, as with the cube hidden.
TEST_F(SceneStreamTest, AFailedProgramDrawsNothingForItsObject) {
    FForm->Control()->SetVisible(false);
    Frames(5);
    const fmx::TAlphaColor behind = Centre();
    FForm->Control()->SetVisible(true);
    const struct {
        const char *Case, *Pixel;
    } cases[] = {{"compile", "void main() { gl_FragColor = vec4(1.0) this is not GLSL; }\n"},
                 {"link", "varying vec4 v_Missing;\nvoid main() { gl_FragColor = v_Missing; }\n"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Case);
        FForm->Mm_PixelShader->SetText("void main() { gl_FragColor = vec4(1.0, 0.5, 0.0, 1.0); }\n");
        FForm->MenuItem6->Click();
        Frames(5);
        ExpectColour(Centre(), 255, 128, 0);
        FForm->Mm_PixelShader->SetText(c.Pixel);
        FForm->MenuItem6->Click();
        Frames(5);
        Frames(5);
        EXPECT_GT(FForm->Mm_Log->Lines().Count(), 0);
        EXPECT_EQ(Centre(), behind) << std::hex << Centre() << " drawn where nothing should be";
    }
}

// Every component class the registry holds once all modules are started (as the designer starts them),
// one of each inside a viewport: the text written reads back into the same text and the same published
// properties. A class that can be written but not read loses the scene it is in.
TEST_F(SceneStreamTest, EveryRegisteredComponentClassReadsBackWhatItWrote) {
    const test::TComponentModules modules;
    auto *viewport = new TVelmoraViewport(FForm);
    viewport->SetName("Streamed");
    std::vector<std::string> written;
    for (const fmx::TMetaClass *meta : fmx::RegisteredClasses()) {
        if (!meta->InheritsFrom(fmx::TComponent::StaticClass()) || !meta->CanCreate() ||
            meta->InheritsFrom(TVelmoraViewport::StaticClass()))
            continue;
        SCOPED_TRACE(meta->ClassName());
        fmx::TComponent *c = meta->CreateComponent(viewport);
        c->SetName("Item" + std::to_string(written.size()));
        // Passes register in the viewport's context under their id: each its own.
        if (const fmx::TPropertyInfo *id = meta->FindProperty("Id"); id && id->Kind() == fmx::TTypeKind::String)
            id->SetString(c, "Pass" + std::to_string(written.size()));
        if (auto *o = dynamic_cast<fmx::TFmxObject *>(c))
            o->SetParent(viewport);
        written.push_back(meta->ClassName());
    }
    for (const char *pass :
         {"TVelmoraRenderPassReflection", "TVelmoraRenderPassSMStoreDepth",
          "TVelmoraRenderPassDeferredComposite", "TVelmoraCube", "TVelmoraDefaultMaterialSource"})
        EXPECT_NE(std::find(written.begin(), written.end(), pass), written.end())
            << pass << " is not registered";
    const std::string text = fmx::WriteComponentToText(*viewport);
    // What is not stored (an animation the control it runs on makes for itself) is not in the text.
    std::vector<bool> inText(written.size());
    for (size_t i = 0; i < written.size(); ++i)
        inText[i] = text.find("object Item" + std::to_string(i) + ": " + written[i] + "\n") != std::string::npos;
    for (const char *name : {"TVelmoraRenderPassReflection", "TVelmoraCube", "TVelmoraDefaultMaterialSource"}) {
        const auto at = std::find(written.begin(), written.end(), name) - written.begin();
        EXPECT_TRUE(at < static_cast<long>(written.size()) && inText[static_cast<size_t>(at)]) << name;
    }

    fmx::TComponent owner(nullptr);
    std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter> back;
    try {
        back.reset(fmx::ReadComponentFromText(text, &owner));
    } catch (const sys::Exception &e) {
        FAIL() << e.what() << "\n" << text;
    }
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(fmx::WriteComponentToText(*back), text);
    for (size_t i = 0; i < written.size(); ++i) {
        if (!inText[i])
            continue;
        const std::string name = "Item" + std::to_string(i);
        const fmx::TComponent *a = viewport->FindComponent(name), *b = back->FindComponent(name);
        ASSERT_NE(b, nullptr) << written[i];
        ExpectSameProperties(*a, *b, written[i]);
    }
    back.reset();
    viewport->Free();
}

TEST_F(SceneStreamTest, AContextResetLeavesThePreviewDrawingAsBefore) {
    TVelmoraRuntimeMaterialSource *source = FForm->RuntimeMat();
    TTextureListEntry entry;
    entry.Create("Tex");
    entry.Image = std::make_shared<TVelmoraTextureBitmap>(1, 1);
    entry.Image->SetPixel(0, 0, 0xFF20C040);
    source->AddTexture(entry);
    source->AddInputVariable("Tex", kind::Texture, 0, 0, fmx::TContextShaderKind::PixelShader, 0,
                             TInputVariableType::ivtDefault, {});
    FForm->Mm_PixelShader->SetText("uniform sampler2D _Tex;\n"
                                   "void main() { gl_FragColor = texture2D(_Tex, vec2(0.5)); }\n");
    FForm->MenuItem6->Click();
    Frames(10);
    ASSERT_EQ(FForm->Mm_Log->Lines().Count(), 0) << FForm->Mm_Log->Lines().Text();
    ExpectColour(Centre(), 0x20, 0xC0, 0x40);
    const fmx::TBitmap *frame = FForm->Viewport()->Bitmap();
    const fmx::TAlphaColor sky = frame->Pixel(2, 2);

    // The GL context goes and a new one comes, as when a driver loses it: every shader, texture and
    // frame buffer is made again, with the same pixels.
    TCustomContextWindows::ResetSharedContext();
    Frames(10);
    EXPECT_EQ(FForm->Mm_Log->Lines().Count(), 0) << FForm->Mm_Log->Lines().Text();
    frame = FForm->Viewport()->Bitmap();
    ExpectColour(Centre(), 0x20, 0xC0, 0x40);
    EXPECT_EQ(frame->Pixel(2, 2), sky) << "the sky box";
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
    // A compile in the new context works as before.
    FForm->Mm_PixelShader->SetText("void main() { gl_FragColor = vec4(1.0, 0.5, 0.0, 1.0); }\n");
    FForm->MenuItem6->Click();
    Frames(5);
    EXPECT_EQ(FForm->Mm_Log->Lines().Count(), 0) << FForm->Mm_Log->Lines().Text();
    ExpectColour(Centre(), 255, 128, 0);
}

} // namespace
} // namespace velmora
