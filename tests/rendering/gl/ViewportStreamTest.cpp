// A viewport read back from a form stream: its passes find what they refer to and take what they register
// in the context with them, and its sky box keeps its faces and draws the same picture.
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/rendering/Velmora.Controller.Passes.CustomBlur.h"
#include "lib/rendering/Velmora.Controller.Passes.CustomDepth.h"
#include "lib/rendering/Velmora.Controller.Passes.Reflection.h"
#include "lib/rendering/Velmora.Controller.Passes.Refraction.h"
#include "lib/rendering/Velmora.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Velmora.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Velmora.Viewport.h"
#include "lib/scene/Velmora.Cube.h"
#include "lib/scene/Velmora.Scene.Module.h"
#include "lib/scene/Velmora.SkyBox.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/sys/Exceptions.h"
#include "rendering/gl/ViewportFixture.h"
#include "support/ChildHalf.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

namespace velmora::test {
namespace {

class ViewportStreamTest : public ViewportTest {
protected:
    void SetUp() override {
        ViewportTest::SetUp();
        InitializeSceneModule();
        InitializeViewportModule();
        InitializeMaterialDefault();
    }
    void TearDown() override {
        Other.DestroyComponents();
        ViewportTest::TearDown();
        FinalizeMaterialDefault();
        FinalizeViewportModule();
        FinalizeSceneModule();
    }
    // The viewport written and read back as a new one owned by Other.
    TVelmoraViewport *ReadBack() {
        const std::string text = fmx::WriteComponentToText(*Viewport);
        auto *copy = dynamic_cast<TVelmoraViewport *>(fmx::ReadComponentFromText(text, &Other));
        EXPECT_NE(copy, nullptr) << text;
        return copy;
    }
    fmx::TFmxObject Other{nullptr};
};

using TPicture = std::vector<fmx::TAlphaColor>;

// A frame's pixels, row after row, behind its width.
TPicture PictureOf(const fmx::TBitmap &bitmap) {
    TPicture picture{static_cast<fmx::TAlphaColor>(bitmap.Width())};
    for (int y = 0; y < bitmap.Height(); ++y)
        for (int x = 0; x < bitmap.Width(); ++x)
            picture.push_back(bitmap.Pixel(x, y));
    return picture;
}

// The pixels of two pictures of one size with a channel that differs by more than `levels`.
int Differences(const TPicture &a, const TPicture &b, int levels) {
    int different = 0;
    for (size_t i = 1; i < a.size() && i < b.size(); ++i)
        for (int shift : {0, 8, 16}) {
            const int from = static_cast<int>((a[i] >> shift) & 0xFF), to = static_cast<int>((b[i] >> shift) & 0xFF);
            if (std::abs(from - to) > levels) {
                ++different;
                break;
            }
        }
    return different;
}

constexpr const char *kReaderVariable = "VELMORA_VIEWPORT_READER";

// The picture another run of this program draws of the viewport that `text` holds; empty when it cannot.
TPicture DrawInNewProcess(const std::string &text) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("velmora_viewport_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "scene.txt", out = dir / "picture.bin";
    std::ofstream(in, std::ios::binary) << text;
    TPicture picture;
    if (velmora::test::RunChildHalf({{kReaderVariable, in.string() + " " + out.string()}},
                                    "ViewportStreamTest.ReaderOfAnotherProcess") == 0) {
        std::ifstream file(out, std::ios::binary);
        fmx::TAlphaColor pixel;
        while (file.read(reinterpret_cast<char *>(&pixel), sizeof pixel))
            picture.push_back(pixel);
    }
    fs::remove_all(dir);
    return picture;
}

// The half of the test below that runs in the new process: reads the viewport and writes its picture.
VELMORA_CHILD_HALF_F(ViewportStreamTest, ReaderOfAnotherProcess) {
    const char *files = std::getenv(kReaderVariable);
    ASSERT_NE(files, nullptr);
    std::istringstream names(files);
    std::string in, out;
    names >> in >> out;
    std::stringstream text;
    text << std::ifstream(in, std::ios::binary).rdbuf();
    auto *copy = dynamic_cast<TVelmoraViewport *>(fmx::ReadComponentFromText(text.str(), &Other));
    ASSERT_NE(copy, nullptr);
    copy->RenderManual();
    copy->RenderManual();
    const TPicture picture = PictureOf(*copy->Bitmap());
    std::ofstream(out, std::ios::binary)
        .write(reinterpret_cast<const char *>(picture.data()),
               static_cast<std::streamsize>(picture.size() * sizeof(fmx::TAlphaColor)));
}

constexpr const char *kSceneReaderVariable = "VELMORA_SCENE_READER";

// What another run of this program makes of the scene `text` holds: "drawn" when it reads it and draws two
// frames, else the reader's message.
std::string ReadInNewProcess(const std::string &text) {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("velmora_scene_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path in = dir / "scene.txt", out = dir / "result.txt";
    std::ofstream(in, std::ios::binary) << text;
    const int status = velmora::test::RunChildHalf({{kSceneReaderVariable, in.string() + " " + out.string()}},
                                                   "ViewportStreamTest.SceneReaderOfAnotherProcess");
    std::stringstream result;
    result << std::ifstream(out, std::ios::binary).rdbuf();
    fs::remove_all(dir);
    return status == 0 ? result.str() : "the reader ended with status " + std::to_string(status);
}

// The half of the tests below that runs in the new process: reads the scene, draws it, and writes down
// "drawn" or what failed.
VELMORA_CHILD_HALF_F(ViewportStreamTest, SceneReaderOfAnotherProcess) {
    const char *files = std::getenv(kSceneReaderVariable);
    ASSERT_NE(files, nullptr);
    std::istringstream names(files);
    std::string in, out;
    names >> in >> out;
    std::stringstream text;
    text << std::ifstream(in, std::ios::binary).rdbuf();
    std::ofstream result(out, std::ios::binary);
    try {
        auto *copy = dynamic_cast<TVelmoraViewport *>(fmx::ReadComponentFromText(text.str(), &Other));
        ASSERT_NE(copy, nullptr);
        copy->RenderManual();
        copy->RenderManual();
        result << "drawn";
    } catch (const std::exception &e) {
        result << e.what();
    }
}

// The seven kinds of pass that keep a size of their own.
const std::vector<std::function<TVelmoraRenderPassController *(fmx::TComponent *)>> &SizedPassKinds() {
    static const std::vector<std::function<TVelmoraRenderPassController *(fmx::TComponent *)>> kinds = {
        [](fmx::TComponent *o) { return new TVelmoraRenderPassBlur(o, "blur"); },
        [](fmx::TComponent *o) { return new TVelmoraRenderPassVSMBlur(o, "vsmblur"); },
        [](fmx::TComponent *o) { return new TVelmoraRenderPassCustomDepth(o, "depth"); },
        [](fmx::TComponent *o) { return new TVelmoraRenderPassSMStoreDepth(o, "shadow"); },
        [](fmx::TComponent *o) { return new TVelmoraRenderPassVSMStoreDepth(o, "variance"); },
        [](fmx::TComponent *o) { return new TVelmoraRenderPassReflection(o, "mirror"); },
        [](fmx::TComponent *o) { return new TVelmoraRenderPassRefraction(o, "glass"); },
    };
    return kinds;
}

// A pass size no texture of this GL can have (beyond its limit, or below 0) is refused when set, naming the
// pass, the property and the reason, and the pass keeps its size; the largest side the GL gives and a side of
// 0 are taken. A scene whose text holds such
// a size (as an older writer or a hand may have left it) fails to read in a new process naming the line and
// the property, before memory is taken for it; a scene of passes and a viewport of no size reads and draws.
TEST_F(ViewportStreamTest, PassSizesTheGLCannotMakeAreRefusedByNameAndScenesStayReadable) {
    GLint largest = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &largest);
    ASSERT_GT(largest, 0);
    const std::string beyond = " is beyond the largest texture side " + std::to_string(largest) + " of this GL";
    const std::string below = " is below 0, the least side (which takes the viewport's)";
    const std::pair<int, std::string> sides[] = {{largest + 1, beyond}, {65536, beyond}, {2147483647, beyond},
                                                 {-1, below}, {std::numeric_limits<int>::min(), below}};
    Viewport->SetName("Scene");
    std::vector<TVelmoraRenderPassController *> passes;
    for (const auto &make : SizedPassKinds()) {
        TVelmoraRenderPassController *pass = make(Viewport);
        pass->SetName("Pass" + std::to_string(passes.size()));
        pass->SetViewport(Viewport);
        passes.push_back(pass);
        SCOPED_TRACE(pass->ClassName());
        pass->SetViewportSize({32, 16});
        for (const bool width : {true, false}) {
            const char *property = width ? "ViewportWidth" : "ViewportHeight";
            for (const auto &[side, reason] : sides) {
                try {
                    width ? pass->SetViewportWidth(side) : pass->SetViewportHeight(side);
                    ADD_FAILURE() << property << " " << side << " was taken";
                } catch (const sys::EArgumentOutOfRangeException &e) {
                    EXPECT_EQ(std::string(e.what()),
                              "render pass " + pass->Name() + " - " + property + " " + std::to_string(side) + reason);
                }
                try {
                    pass->SetViewportSize(width ? fmx::TPoint(side, 16) : fmx::TPoint(32, side));
                    ADD_FAILURE() << property << " " << side << " was taken with the other side";
                } catch (const sys::EArgumentOutOfRangeException &e) {
                    EXPECT_EQ(std::string(e.what()),
                              "render pass " + pass->Name() + " - " + property + " " + std::to_string(side) + reason);
                }
            }
            EXPECT_EQ(pass->ViewportSize(), fmx::TPoint(32, 16));
            width ? pass->SetViewportWidth(largest) : pass->SetViewportHeight(largest);
            width ? pass->SetViewportWidth(32) : pass->SetViewportHeight(16);
        }
        pass->SetViewportWidth(0);
        pass->SetViewportHeight(0);
        pass->SetOverwriteViewportSize(true);
    }

    // Passes of no size in a viewport of no size.
    Viewport->SetSize(0, 0);
    EXPECT_EQ(ReadInNewProcess(fmx::WriteComponentToText(*Viewport)), "drawn");

    // One size changed in the text, a pass at a time, each property and size in turn.
    Viewport->SetSize(64, 48);
    for (TVelmoraRenderPassController *pass : passes)
        pass->SetViewportSize({31, 17});
    const std::string text = fmx::WriteComponentToText(*Viewport);
    EXPECT_EQ(ReadInNewProcess(text), "drawn");
    for (size_t i = 0; i < passes.size(); ++i) {
        SCOPED_TRACE(passes[i]->ClassName());
        const std::string name = passes[i]->Name();
        const size_t object = text.find("object " + name + ":");
        ASSERT_NE(object, std::string::npos) << text;
        const bool width = i % 2 == 0;
        const std::string property = width ? "ViewportWidth" : "ViewportHeight";
        const std::string written = property + " = " + (width ? "31" : "17");
        const size_t at = text.find(written, object);
        ASSERT_NE(at, std::string::npos) << text;
        const int line = static_cast<int>(std::count(text.begin(), text.begin() + static_cast<ptrdiff_t>(at), '\n')) + 1;
        const auto &[side, reason] = sides[i % std::size(sides)];
        std::string changed = text;
        changed.replace(at, written.size(), property + " = " + std::to_string(side));
        EXPECT_EQ(ReadInNewProcess(changed), "Line " + std::to_string(line) + ": render pass " + name + " - " +
                                                 property + " " + std::to_string(side) + reason);
    }
}

// Two passes that leave their id empty share one registry slot: the one that made the entry takes it
// with it when it goes, and the other never rewires an entry it does not own (the sanitizer's leak
// check and use-after-free check see the rest).
TEST_F(ViewportStreamTest, PassesWithTheSameEmptyIdLeaveNothingBehind) {
    Viewport->SetName("Scene");
    for (const char *name : {"MirrorA", "MirrorB"}) {
        auto *pass = new TVelmoraRenderPassReflection(Viewport, "");
        pass->SetName(name);
        pass->SetViewport(Viewport);
    }
    for (const bool firstGoesFirst : {true, false}) {
        SCOPED_TRACE(firstGoesFirst ? "first made goes first" : "last made goes first");
        TVelmoraViewport *copy = ReadBack();
        ASSERT_NE(copy, nullptr);
        copy->SetSize(64, 48);
        copy->RenderManual();
        auto *a = dynamic_cast<TVelmoraRenderPassController *>(copy->FindComponent("MirrorA"));
        auto *b = dynamic_cast<TVelmoraRenderPassController *>(copy->FindComponent("MirrorB"));
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->Id(), "");
        EXPECT_EQ(b->Id(), "");
        TCustomContextOpenGL *gl = copy->MainPassRenderer()->SharedContext();
        ASSERT_NE(gl, nullptr);
        TRenderPass *entry = gl->RenderPasses()->Find("");
        ASSERT_NE(entry, nullptr);
        TVelmoraRenderPassController *owner = entry->Controller() == a ? a : b;
        ASSERT_EQ(entry->Controller(), owner) << "the entry belongs to one of the two passes";
        TVelmoraRenderPassController *other = owner == a ? b : a;
        delete (firstGoesFirst ? owner : other);
        if (firstGoesFirst) {
            TRenderPass *left = gl->RenderPasses()->Find("");
            EXPECT_TRUE(!left || left->Controller() == other) << "an entry of a freed pass is left";
        }
        copy->RenderManual();
        copy->Free();
    }
}

// A light's depth pass keeps its light through a form stream, by name, for both kinds of light map.
TEST_F(ViewportStreamTest, ALightDepthPassReadsBackItsLight) {
    Viewport->SetName("Scene");
    auto *sun = new fmx::TLight(Viewport);
    sun->SetName("Sun");
    sun->SetLightType(fmx::TLightType::Directional);
    Viewport->AddObject(sun);
    auto *lamp = new fmx::TLight(Viewport);
    lamp->SetName("Lamp");
    lamp->Position().SetPoint({3, -2, 1});
    Viewport->AddObject(lamp);
    auto *shadow = new TVelmoraRenderPassSMStoreDepth(Viewport, "shadow");
    shadow->SetName("Shadow");
    shadow->SetLight(lamp);
    auto *variance = new TVelmoraRenderPassVSMStoreDepth(Viewport, "variance");
    variance->SetName("Variance");
    variance->SetLight(sun);
    TVelmoraViewport *copy = ReadBack();
    ASSERT_NE(copy, nullptr);
    auto *shadowBack = dynamic_cast<TVelmoraRenderPassLightDepth *>(copy->FindComponent("Shadow"));
    auto *varianceBack = dynamic_cast<TVelmoraRenderPassLightDepth *>(copy->FindComponent("Variance"));
    ASSERT_TRUE(shadowBack && varianceBack);
    EXPECT_EQ(shadowBack->Light(), copy->FindComponent("Lamp"));
    EXPECT_EQ(varianceBack->Light(), copy->FindComponent("Sun"));
    // The lamp looks from (3, -2, 1) towards the origin: the view of the read pass is the one of the
    // written pass.
    EXPECT_EQ(shadowBack->GetViewMatrix(nullptr), shadow->GetViewMatrix(nullptr));
    // The light is still a reference: freeing it leaves the pass without one.
    delete copy->FindComponent("Lamp");
    EXPECT_EQ(shadowBack->Light(), nullptr);
    copy->Free();
}

// A floor lit by a lamp, a box between them, the floor shadowed through a blur of a variance map: read back
// in a new process, the blur reads the same map, and the picture is the written viewport's, shadow and all.
TEST_F(ViewportStreamTest, ABlurredVarianceShadowReadInANewProcessDrawsTheSamePicture) {
    Viewport->SetName("Scene");
    Viewport->SetSize(128, 96);
    Camera->SetName("Eye");
    Camera->Position().SetPoint({0, -6, -10});
    auto *target = new fmx::TDummy(Viewport);
    target->SetName("Target");
    Viewport->AddObject(target);
    Camera->SetTarget(target);
    auto addCube = [this](const char *name, fmx::TPoint3D at, fmx::TPoint3D size) {
        auto *paint = new TVelmoraDefaultMaterialSource(Viewport);
        paint->SetName(std::string(name) + "Paint");
        paint->SetDiffuse(0xFFFFFFFF);
        paint->SetAmbient(0xFF000000);
        paint->SetSpecular(0xFF000000);
        paint->SetEmissive(0xFF000000);
        paint->SetUseLighting(true);
        auto *cube = new TVelmoraCube(Viewport);
        cube->SetName(name);
        cube->SetMaterialSource(paint);
        cube->SetWidth(size.X);
        cube->SetHeight(size.Y);
        cube->SetDepth(size.Z);
        cube->Position().SetPoint(at);
        Viewport->AddObject(cube);
        return paint;
    };
    TVelmoraDefaultMaterialSource *floor = addCube("Floor", {0, 0.05f, 0}, {10, 0.1f, 10});
    addCube("Box", {0.4f, -2.2f, -0.3f}, {1.6f, 1.2f, 1.4f});
    auto *lamp = new fmx::TLight(Viewport);
    lamp->SetName("Lamp");
    lamp->SetLightType(fmx::TLightType::Point);
    lamp->Position().SetPoint({1, -8, -4});
    Viewport->AddObject(lamp);
    auto *variance = new TVelmoraRenderPassVSMStoreDepth(Viewport, "variance");
    variance->SetName("Variance");
    variance->SetLight(lamp);
    variance->SetViewport(Viewport);
    variance->SetMapSize({256, 256});
    auto *blur = new TVelmoraRenderPassVSMBlur(Viewport, "varianceblur");
    blur->SetName("VarianceBlur");
    blur->SetViewport(Viewport);
    blur->SetViewportSize({256, 256});
    floor->SetShadowMethod(TVelmoraShadowMethod::VarianceShadowMapping);
    floor->SetShadowMapPass(0, blur);
    // A blur that reads the picture drawn before it writes no input.
    EXPECT_EQ(fmx::WriteComponentToText(*Viewport).find("InputPass"), std::string::npos);
    blur->SetInputPass(variance);

    Viewport->RenderManual();
    const TPicture unshadowed = PictureOf(*Viewport->Bitmap());
    floor->SetShadows(true);
    Viewport->RenderManual();
    Viewport->RenderManual();
    const TPicture shadowed = PictureOf(*Viewport->Bitmap());
    ASSERT_GT(Differences(unshadowed, shadowed, 20), 200) << "the box's shadow darkens the floor";

    const std::string text = fmx::WriteComponentToText(*Viewport);
    const TPicture read = DrawInNewProcess(text);
    ASSERT_EQ(read.size(), shadowed.size()) << text;
    EXPECT_EQ(read[0], shadowed[0]) << "width";
    EXPECT_EQ(Differences(read, shadowed, 1), 0) << text;
}

// The sky box's six faces are part of the written scene: read back, each face has its pixels and the
// read viewport draws the picture the written one drew.
TEST_F(ViewportStreamTest, TheSkyBoxKeepsItsFacesAndDrawsTheSamePicture) {
    Viewport->SetName("Scene");
    Camera->SetName("Eye");
    auto *sky = new TVelmoraSkyBox(Viewport);
    sky->SetName("Sky");
    // Each face its own colour, with one odd pixel at (x, y) = (face, 3 - face) to show rows and columns.
    auto pixel = [](int face, int x, int y) -> fmx::TAlphaColor {
        if (x == face % 4 && y == 3 - face % 4)
            return 0xFF102030u + static_cast<uint32_t>(face);
        return 0xFF000000u | static_cast<uint32_t>(0x2A * face + 0x11) << 16 |
               static_cast<uint32_t>(0xF0 - 0x21 * face) << 8 | static_cast<uint32_t>(0x40 + 0x18 * face);
    };
    for (int i = 0; i < 6; ++i) {
        fmx::TBitmap face(4, 4);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                face.SetPixel(x, y, pixel(i, x, y));
        sky->SetTexture(static_cast<TVelmoraCubeMapFace>(i), face);
    }
    Viewport->AddObject(sky);
    Viewport->RenderManual();
    const fmx::TBitmap *before = Viewport->Bitmap();
    ASSERT_NE(before, nullptr);
    std::vector<fmx::TAlphaColor> picture;
    for (int y = 0; y < before->Height(); ++y)
        for (int x = 0; x < before->Width(); ++x)
            picture.push_back(before->Pixel(x, y));

    TVelmoraViewport *copy = ReadBack();
    ASSERT_NE(copy, nullptr);
    auto *skyBack = dynamic_cast<TVelmoraSkyBox *>(copy->FindComponent("Sky"));
    ASSERT_NE(skyBack, nullptr);
    for (int i = 0; i < 6; ++i) {
        const fmx::TBitmap *face = skyBack->GetTexture(static_cast<TVelmoraCubeMapFace>(i));
        ASSERT_EQ(face->Width(), 4) << i;
        ASSERT_EQ(face->Height(), 4) << i;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(face->Pixel(x, y), pixel(i, x, y)) << "face " << i << " at " << x << "," << y;
    }
    // The read viewport shows the same sky.
    copy->SetSize(64, 48);
    copy->RenderManual();
    const fmx::TBitmap *after = copy->Bitmap();
    ASSERT_NE(after, nullptr);
    ASSERT_EQ(after->Width(), before->Width());
    ASSERT_EQ(after->Height(), before->Height());
    int differ = 0;
    for (int y = 0; y < after->Height(); ++y)
        for (int x = 0; x < after->Width(); ++x)
            differ += after->Pixel(x, y) != picture[static_cast<size_t>(y * after->Width() + x)];
    EXPECT_EQ(differ, 0) << "pixels that differ from the written viewport's picture";
    // A face whose bytes are not a picture is refused with the line it stands on.
    const std::string text = fmx::WriteComponentToText(*copy);
    const auto at = text.find("FacePositiveY = {");
    ASSERT_NE(at, std::string::npos) << text;
    std::string broken = text;
    broken.replace(at, std::string("FacePositiveY = {").size(), "FacePositiveY = {0102");
    try {
        delete fmx::ReadComponentFromText(broken, &Other);
        ADD_FAILURE() << "read without complaint";
    } catch (const sys::EReadError &e) {
        EXPECT_NE(std::string(e.what()).find("Line "), std::string::npos) << e.what();
    }
    copy->Free();
}

// A viewport with no width or no height (a form laid out before it shows) is written and read back as it
// was, reading draws nothing rather than failing, and once it has a size it draws as any other.
TEST_F(ViewportStreamTest, AViewportWithoutAreaReadsBackAndDrawsOnceSized) {
    Viewport->SetColor(0xFF3366CC);
    for (const fmx::TPointF size : {fmx::TPointF(0, 0), fmx::TPointF(0, 48), fmx::TPointF(64, 0)}) {
        SCOPED_TRACE(std::to_string(size.X) + " x " + std::to_string(size.Y));
        Viewport->SetSize(size.X, size.Y);
        Viewport->RenderManual();
        TVelmoraViewport *copy = nullptr;
        try {
            copy = ReadBack();
        } catch (const std::exception &e) {
            ADD_FAILURE() << "the viewport does not read back: " << e.what();
            continue;
        }
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->Width(), size.X);
        EXPECT_EQ(copy->Height(), size.Y);
        EXPECT_NO_THROW(copy->RenderManual());
        copy->SetSize(32, 24);
        copy->RenderManual();
        const fmx::TBitmap *picture = copy->Bitmap();
        ASSERT_NE(picture, nullptr);
        ASSERT_EQ(picture->Width(), 32);
        ASSERT_EQ(picture->Height(), 24);
        EXPECT_EQ(picture->Pixel(16, 12), 0xFF3366CCu);
        copy->Free();
    }
}

} // namespace
} // namespace velmora::test
