// A viewport read back from a form stream: its passes find what they refer to and take what they register
// in the context with them, and its sky box keeps its faces and draws the same picture.
#include "rendering/gl/ViewportFixture.h"
#include "lib/rendering/Velmora.Controller.Passes.Reflection.h"
#include "lib/rendering/Velmora.Controller.Passes.SMStoreDepth.h"
#include "lib/rendering/Velmora.Controller.Passes.VSMStoreDepth.h"
#include "lib/rendering/Velmora.Viewport.h"
#include "lib/scene/Velmora.Scene.Module.h"
#include "lib/scene/Velmora.SkyBox.h"
#include "platform/fmx/core/FormStream.h"
#include "platform/sys/Exceptions.h"

#include <memory>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

class ViewportStreamTest : public ViewportTest {
protected:
    void SetUp() override {
        ViewportTest::SetUp();
        InitializeSceneModule();
        InitializeViewportModule();
    }
    void TearDown() override {
        Other.DestroyComponents();
        ViewportTest::TearDown();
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

} // namespace
} // namespace velmora::test
