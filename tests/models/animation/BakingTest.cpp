// Baking through the model component on real GL buffers: a model definition's vertex animation baked by
// the driver's temporary model, frame by frame from the start to the end, and the baked frame the manager
// hands to the mesh drawing while the animation runs.
#include "definitions/gl/ReadBack.h"
#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "lib/models/Velmora.Animation.Baking.h"
#include "lib/models/Velmora.Animation.h"
#include "lib/models/Velmora.Model.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "lib/models/Velmora.V3D.Loader.h"
#include "platform/fmx/core/AniThread.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "platform/sys/Streams.h"
#include "platform/sys/Threads.h"
#include "support/GLTest.h"
#include "support/MaterialPassController.h"
#include "support/OffscreenContext.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace velmora {
namespace {

using fmx::TPoint3D;

constexpr fmx::TAlphaColor kClear = 0xFF000080, kRed = 0xFFFF0000, kGreen = 0xFF00FF00;

// Whole vertices as they are, and positions alone compressed: the two ends of the ways of storing frames.
const TAnimationCachingFlags kTwoStorages[] = {
    {TAnimationCachingFlag::AllAttributes}, {TAnimationCachingFlag::VertexPosition, TAnimationCachingFlag::Compressed}};

TMeshDef *AddLeftPlate(TModelDef &model);

class Baking : public test::GLTest {
protected:
    void SetUp() override {
        test::GLTest::SetUp();
        InitializeAnimationModule();
    }
    void TearDown() override {
        FinalizeAnimationModule();
        fmx::TAnimationTimer::Destroy();
    }

    // A model with one three-point strip "Flag" that a vertex animation lifts from y = 0 to y = 2 in 1 s.
    static std::unique_ptr<TModelDef> MakeFlag(TMeshDef *&flag, TAnimationDef *&flap) {
        auto model = std::make_unique<TModelDef>();
        model->SetId("FlagModel");
        auto mesh = std::make_unique<TMeshDef>(model.get());
        mesh->SetId("Flag");
        fmx::TVertexBuffer vertices(TCustomMeshDef::DefaultVertexFormat, 3);
        for (int i = 0; i < 3; ++i)
            vertices.SetVertices(i, {static_cast<float>(i), 0, 0});
        mesh->SetVertices(&vertices);
        mesh->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 1, 0);
        flag = model->AddMesh(std::move(mesh));
        auto animation = std::make_unique<TAnimationDef>(model.get());
        animation->SetId("Flap");
        auto stage = std::make_unique<TAnimationStageDef>(animation.get());
        stage->SetId("FlapStage");
        stage->SetReference(flag);
        auto track = std::make_unique<TMeshInterpolatorDef>(stage.get());
        track->SetId("FlapTrack");
        track->SetDuration(1.0f);
        // A looping track would start over at its end, and its last frame would be its first pose.
        track->SetLoop(false);
        track->AddKey(0.0f, {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}}, fmx::TInterpolationType::Linear);
        track->AddKey(1.0f, {{0, 2, 0}, {1, 2, 0}, {2, 2, 0}}, fmx::TInterpolationType::Linear);
        stage->AddInterpolator(std::move(track));
        animation->AddStage(std::move(stage));
        flap = model->AddAnimation(std::move(animation));
        flap->SetFrameRate(3);
        return model;
    }

    // A model with one square "Tile", [-0.5, 0.5]^2 of clip space, that a vertex animation slides right by
    // 0.5 in one second; at three frames a second frame 0 is at rest and frame 2 slid. The model component
    // that loads it takes it over.
    static TModelDef *MakeTile(TMeshDef *&tile, TAnimationDef *&slide) {
        auto *def = new TModelDef();
        def->SetId("TileModel");
        auto mesh = std::make_unique<TMeshDef>(def);
        mesh->SetId("Tile");
        const std::vector<TPoint3D> rest = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
        std::vector<TPoint3D> slid = rest;
        for (TPoint3D &p : slid)
            p.X += 0.5f;
        fmx::TVertexBuffer vertices(TCustomMeshDef::DefaultVertexFormat, 4);
        for (int i = 0; i < 4; ++i)
            vertices.SetVertices(i, rest[static_cast<size_t>(i)]);
        mesh->SetVertices(&vertices);
        mesh->AddIndices(std::vector<uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
        mesh->SetFaceOrientation(TFaceOrientation::TwoFace);
        tile = def->AddMesh(std::move(mesh));
        auto animation = std::make_unique<TAnimationDef>(def);
        animation->SetId("Slide");
        auto stage = std::make_unique<TAnimationStageDef>(animation.get());
        stage->SetId("SlideStage");
        stage->SetReference(tile);
        auto track = std::make_unique<TMeshInterpolatorDef>(stage.get());
        track->SetId("SlideTrack");
        track->SetDuration(1.0f);
        track->SetLoop(false);
        track->AddKey(0.0f, rest, fmx::TInterpolationType::Linear);
        track->AddKey(1.0f, slid, fmx::TInterpolationType::Linear);
        stage->AddInterpolator(std::move(track));
        animation->AddStage(std::move(stage));
        slide = def->AddAnimation(std::move(animation));
        slide->SetFrameRate(3);
        return def;
    }

    // The tile model with a still plate at the left edge, drawn in red on a 32-pixel picture; the model
    // component that loads the definition takes it over.
    struct TTileScene {
        test::TOffscreenContext Offscreen{32};
        fmx::TComponent Root{nullptr};
        fmx::TColorMaterialSource *Colour = new fmx::TColorMaterialSource(&Root);
        TMeshDef *Tile = nullptr;
        TAnimationDef *Slide = nullptr;
        TModelDef *Def = MakeTile(Tile, Slide);
        TMeshDef *Plate = AddLeftPlate(*Def);
        TTileScene() { Colour->SetColor(kRed); }
    };

    // The y of each point of a baked frame (whole vertices of `stride` bytes).
    static std::vector<float> Heights(TMeshBufferObject &frame, size_t stride) {
        const std::vector<uint8_t> bytes = testing::ReadBack(frame, TMeshBufferComponent::All);
        std::vector<float> result;
        for (size_t offset = 0; offset + stride <= bytes.size(); offset += stride) {
            TPoint3D p;
            std::memcpy(&p, bytes.data() + offset, sizeof p);
            result.push_back(p.Y);
        }
        return result;
    }
};

TEST_F(Baking, ModelComponentBakesEveryFrameFromTheStartToTheEnd) {
    TMeshDef *flag = nullptr;
    TAnimationDef *flap = nullptr;
    fmx::LogCapture quiet;
    // The model takes the definition: its last share frees it. The driver bakes on a model of its own.
    fmx::TComponent root(nullptr);
    auto *model = new TVelmoraModel(&root);
    TModelDef *def = MakeFlag(flag, flap).release();
    model->LoadFromDefinition(def);
    def->CacheAnimations({}, {TAnimationCachingFlag::AllAttributes}, nullptr);
    ASSERT_EQ(flap->BufferingState(), TAnimationBufferingState::Ready);
    const size_t stride = static_cast<size_t>(fmx::GetVertexSize(TCustomMeshDef::DefaultVertexFormat));
    const float expected[3] = {0.0f, 1.0f, 2.0f};
    for (int j = 0; j < 3; ++j) {
        TMeshBufferObject *frame = flap->GetNextCacheFrame(flag, j);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(Heights(*frame, stride), std::vector<float>(3, expected[j])) << "frame " << j;
    }

    // The model playing the animation hands its meshes the frame of the current time.
    TVelmoraAnimation *animation = model->AnimationManager()->PlayAnimation("Flap");
    ASSERT_NE(animation, nullptr);
    animation->Skeleton()->SetCurrentTime(0.5f);
    animation->ProcessAnimationRemote(0.0f, 0.0f);
    TMeshBufferObject *drawn = nullptr;
    ASSERT_TRUE(model->AnimationManager()->GetCurrentAnimationFrame(flag, drawn));
    EXPECT_EQ(drawn, flap->GetNextCacheFrame(flag, 1)) << "frames at 0, 0.5 and 1 s: half way is frame 1";
    animation->Skeleton()->SetCurrentTime(1.0f);
    animation->ProcessAnimationRemote(0.0f, 0.0f);
    ASSERT_TRUE(model->AnimationManager()->GetCurrentAnimationFrame(flag, drawn));
    EXPECT_EQ(drawn, flap->GetNextCacheFrame(flag, 2)) << "the end is the last frame";
    animation->Stop();
    EXPECT_TRUE(model->AnimationManager()->GetCurrentAnimationFrame(flag, drawn));
    EXPECT_EQ(drawn, nullptr) << "a stopped animation draws no baked frame";
}

TEST_F(Baking, AModelLoadedWithCachingFlagsBakesThroughItselfAndItsMeshesDrawTheFrame) {
    TMeshDef *flag = nullptr;
    TAnimationDef *flap = nullptr;
    fmx::LogCapture quiet;
    sys::TMemoryStream file;
    int32_t writtenFrames = 0;
    {
        std::unique_ptr<TModelDef> written = MakeFlag(flag, flap);
        writtenFrames = flap->FrameCount();
        TVelmoraV3DExporter().SaveToStream(written.get(), file);
    }
    file.SetPosition(0);
    fmx::TComponent root(nullptr);
    auto *model = new TVelmoraModel(&root);
    TVelmoraLoaderV3D loader;
    // The existing model is the one baked: the driver sees it through its adapter.
    loader.LoadExistingModelFromStream(
        model, &file, TVelmoraLoadOptions::Create("flag.v3d", {TAnimationCachingFlag::AllAttributes}));
    auto *def = dynamic_cast<TModelDef *>(model->Def());
    ASSERT_NE(def, nullptr);
    TAnimationDef *loaded = def->Animations()->front().get();
    ASSERT_EQ(loaded->BufferingState(), TAnimationBufferingState::Ready);
    TMeshDef *loadedFlag = def->Meshes()->front().get();

    TVelmoraAnimation *animation = model->AnimationManager()->PlayAnimation("Flap");
    ASSERT_NE(animation, nullptr);
    // The file keeps the frame rate: as many frames as were written, the last of them posed at the end.
    ASSERT_GT(writtenFrames, 1);
    ASSERT_EQ(loaded->FrameCount(), writtenFrames);
    animation->Skeleton()->SetCurrentTime(1.0f);
    animation->ProcessAnimationRemote(0.0f, 0.0f);
    TMeshBufferObject *drawn = nullptr;
    ASSERT_TRUE(model->GetCurrentAnimationFrame(loadedFlag, drawn)) << "the meshes ask the model";
    ASSERT_NE(drawn, nullptr);
    const size_t stride = static_cast<size_t>(fmx::GetVertexSize(TCustomMeshDef::DefaultVertexFormat));
    EXPECT_EQ(Heights(*drawn, stride), std::vector<float>(3, 2.0f)) << "the last frame";
    animation->Stop();
}

// A model playing a baked animation draws each frame's pose through its mesh, also after the mesh
// definition's own buffer object was made again (the old one freed). The square [-0.5, 0.5]^2 of clip space
// slides right by 0.5 in one second; at three frames a second frame 0 is at rest and frame 2 slid. The
// 32-pixel picture puts clip x at pixel 16 * (x + 1): at rest columns 8 to 23 are covered, slid 16 to 31.
TEST_F(Baking, AModelDrawsItsBakedFramesAfterTheMeshBufferWasMadeAgain) {
    fmx::LogCapture quiet;
    using Flag = TAnimationCachingFlag;
    for (const TAnimationCachingFlags flags :
         {TAnimationCachingFlags{Flag::AllAttributes}, TAnimationCachingFlags{Flag::AllAttributes, Flag::Compressed},
          TAnimationCachingFlags{Flag::VertexPosition}, TAnimationCachingFlags{Flag::VertexPosition, Flag::Compressed}}) {
        test::TOffscreenContext offscreen(32);
        ASSERT_NE(offscreen.GL, nullptr);
        fmx::TComponent root(nullptr);
        auto *colour = new fmx::TColorMaterialSource(&root);
        colour->SetColor(0xFFFF0000);
        TMeshDef *tile = nullptr;
        TAnimationDef *slide = nullptr;
        TModelDef *def = MakeTile(tile, slide);
        auto *model = new TVelmoraModel(&root);
        model->LoadFromDefinition(def);
        def->CacheAnimations({}, flags, nullptr);
        ASSERT_EQ(slide->BufferingState(), TAnimationBufferingState::Ready);
        tile->UpdateMeshBuffer();
        ASSERT_NE(tile->BufferObject(), nullptr);
        TVelmoraAnimation *playing = model->AnimationManager()->PlayAnimation("Slide");
        ASSERT_NE(playing, nullptr);
        ASSERT_EQ(model->Meshes().size(), 1u);
        TVelmoraMesh *control = model->Meshes()[0];
        control->SetMaterialSource(colour);
        for (const int frame : {0, 2}) {
            playing->SetFixedCacheFrame(frame);
            const auto picture = offscreen.Frame(0xFF000080, [&] {
                control->SetTempContext(offscreen.GL);
                control->RenderInternal();
            });
            const bool isSlid = frame == 2;
            const std::string name = "frame " + std::to_string(frame) + " of flags " + std::to_string(flags.Mask());
            EXPECT_EQ(picture->Pixel(20, 16), 0xFFFF0000u) << name;
            EXPECT_EQ(picture->Pixel(10, 16), isSlid ? 0xFF000080u : 0xFFFF0000u) << name;
            EXPECT_EQ(picture->Pixel(28, 16), isSlid ? 0xFFFF0000u : 0xFF000080u) << name;
        }
        playing->Stop();
    }
}

// An intermediate render pass draws every mesh once more with its own material: over a model playing a
// baked animation it draws the frame the first draw showed, not the mesh's own vertices (at rest). On the
// 32-pixel picture (clip x at pixel 16 * (x + 1)) the square at rest covers columns 8 to 23, slid 16 to 31;
// the green pass lands over the red first draw wherever the frame's square is.
TEST_F(Baking, AnIntermediatePassDrawsTheBakedFrameTheFirstDrawShowed) {
    fmx::LogCapture quiet;
    for (const TAnimationCachingFlags flags : kTwoStorages) {
        test::TOffscreenContext offscreen(32);
        ASSERT_NE(offscreen.GL, nullptr);
        fmx::TComponent root(nullptr);
        auto *red = new fmx::TColorMaterialSource(&root);
        red->SetColor(kRed);
        auto *second = new fmx::TColorMaterialSource(&root);
        second->SetColor(kGreen);
        test::TMaterialController controller(second);
        TRenderPass pass(offscreen.GL, &controller);
        offscreen.GL->AddIntermediatePass(&pass);

        TMeshDef *tile = nullptr;
        TAnimationDef *slide = nullptr;
        TModelDef *def = MakeTile(tile, slide);
        auto *model = new TVelmoraModel(&root);
        model->LoadFromDefinition(def);
        def->CacheAnimations({}, flags, nullptr);
        ASSERT_EQ(slide->BufferingState(), TAnimationBufferingState::Ready);
        TVelmoraAnimation *playing = model->AnimationManager()->PlayAnimation("Slide");
        ASSERT_NE(playing, nullptr);
        TVelmoraMesh *control = model->Meshes()[0];
        control->SetMaterialSource(red);
        for (const int frame : {2, 0}) {
            playing->SetFixedCacheFrame(frame);
            const auto picture = offscreen.Frame(kClear, [&] {
                control->SetTempContext(offscreen.GL);
                control->RenderInternal();
            });
            const bool isSlid = frame == 2;
            const std::string name = "frame " + std::to_string(frame) + " of flags " + std::to_string(flags.Mask());
            EXPECT_EQ(picture->Pixel(20, 16), kGreen) << name;
            EXPECT_EQ(picture->Pixel(10, 16), isSlid ? kClear : kGreen) << name;
            EXPECT_EQ(picture->Pixel(28, 16), isSlid ? kGreen : kClear) << name;
            EXPECT_EQ(picture->Pixel(3, 16), kClear) << name;
        }
        playing->Stop();
    }
}

// A mesh definition that always takes the same storage: a mesh freed and the next one made share their
// address, as the allocator may well arrange on its own.
struct TSameAddressMesh : TMeshDef {
    using TMeshDef::TMeshDef;
    static void *operator new(size_t size) {
        if (size > sizeof Slot || Taken)
            throw std::bad_alloc();
        Taken = true;
        return Slot;
    }
    static void operator delete(void *) noexcept { Taken = false; }
    alignas(TMeshDef) static inline unsigned char Slot[sizeof(TMeshDef)];
    static inline bool Taken = false;
};

// A mesh of the model's own, facing the viewer, from clip-space points; in the one same storage when asked,
// which only one mesh at a time may hold.
TMeshDef *AddPlate(TModelDef &model, const std::string &id, const std::vector<TPoint3D> &points,
                   const std::vector<uint32_t> &indices, bool sameAddress = false) {
    auto mesh = std::unique_ptr<TMeshDef>(sameAddress ? new TSameAddressMesh(&model) : new TMeshDef(&model));
    mesh->SetId(id);
    fmx::TVertexBuffer vertices(TCustomMeshDef::DefaultVertexFormat, static_cast<int>(points.size()));
    for (size_t i = 0; i < points.size(); ++i)
        vertices.SetVertices(static_cast<int>(i), points[i]);
    mesh->SetVertices(&vertices);
    mesh->AddIndices(indices, 0, static_cast<int>(indices.size()), 0);
    mesh->SetFaceOrientation(TFaceOrientation::TwoFace);
    return model.AddMesh(std::move(mesh));
}

// A still plate at the left edge, x in [-1, -0.625]: columns 0 to 5 of the 32-pixel picture.
TMeshDef *AddLeftPlate(TModelDef &model) {
    return AddPlate(model, "Plate", {{-1, -1, 0}, {-0.625f, -1, 0}, {-0.625f, 1, 0}, {-1, 1, 0}}, {0, 1, 2, 0, 2, 3});
}

// Every mesh of the model in one colour.
std::unique_ptr<fmx::TBitmap> DrawMeshes(test::TOffscreenContext &offscreen, TVelmoraModel &model,
                                         fmx::TMaterialSource *colour) {
    return offscreen.Frame(kClear, [&] {
        for (TVelmoraMesh *control : model.Meshes()) {
            control->SetMaterialSource(colour);
            control->SetTempContext(offscreen.GL);
            control->RenderInternal();
        }
    });
}

// Baking stores frames for every mesh of the model definition, the still ones too. A mesh freed after the
// bake and another made at its address is not the baked one: the new mesh draws its own geometry, not the
// frames of the old. On the 32-pixel picture (clip x at pixel 16 * (x + 1)) the old plate, two triangles
// of their own (six vertices) over x in [-1, -0.625], covers columns 0 to 5; the new one, a quad of four
// vertices over x in [0.625, 1], columns 26 to 31; the tile at rest 8 to 23.
TEST_F(Baking, AMeshMadeWhereABakedOneWasFreedDrawsItselfNotTheOldFrames) {
    fmx::LogCapture quiet;
    for (const TAnimationCachingFlags flags : kTwoStorages) {
        const std::string name = "flags " + std::to_string(flags.Mask());
        test::TOffscreenContext offscreen(32);
        ASSERT_NE(offscreen.GL, nullptr);
        fmx::TComponent root(nullptr);
        auto *colour = new fmx::TColorMaterialSource(&root);
        colour->SetColor(kRed);
        TMeshDef *tile = nullptr;
        TAnimationDef *slide = nullptr;
        TModelDef *def = MakeTile(tile, slide);
        auto *model = new TVelmoraModel(&root);
        model->LoadFromDefinition(def);
        TMeshDef *old = AddPlate(*def, "OldPlate",
                                 {{-1, -1, 0}, {-0.625f, -1, 0}, {-0.625f, 1, 0}, {-1, -1, 0}, {-0.625f, 1, 0}, {-1, 1, 0}},
                                 {0, 1, 2, 3, 4, 5}, true);
        def->CacheAnimations({}, flags, nullptr);
        ASSERT_EQ(slide->BufferingState(), TAnimationBufferingState::Ready) << name;
        ASSERT_NE(slide->GetNextCacheFrame(old, 0), nullptr) << name << ": the still mesh was baked too";

        def->RemoveMesh(old);
        TMeshDef *plate = AddPlate(*def, "NewPlate", {{0.625f, -1, 0}, {1, -1, 0}, {1, 1, 0}, {0.625f, 1, 0}},
                                   {0, 1, 2, 0, 2, 3}, true);
        ASSERT_EQ(static_cast<void *>(plate), static_cast<void *>(old)) << name;
        EXPECT_EQ(slide->GetNextCacheFrame(plate, 0), nullptr) << name;

        // The model shows the new mesh as it shows each of its meshes: by a mesh control of its own.
        auto *control = new TVelmoraMesh(model);
        control->SetParent(model);
        control->LoadFromDefinition(plate);
        control->SetMaterialSource(colour);
        TVelmoraAnimation *playing = model->AnimationManager()->PlayAnimation("Slide");
        ASSERT_NE(playing, nullptr) << name;
        playing->SetFixedCacheFrame(0);
        const auto picture = offscreen.Frame(kClear, [&] {
            control->SetTempContext(offscreen.GL);
            control->RenderInternal();
        });
        EXPECT_EQ(picture->Pixel(29, 16), kRed) << name;
        EXPECT_EQ(picture->Pixel(27, 3), kRed) << name;
        EXPECT_EQ(picture->Pixel(2, 16), kClear) << name;
        EXPECT_EQ(picture->Pixel(16, 16), kClear) << name;
        playing->Stop();

        // The next preparation lets go of the frames of the freed mesh and keeps the others.
        slide->PrepareAnimationData();
        for (const auto &entry : *slide->Buffers())
            EXPECT_FALSE(entry.second->MeshFreed()) << name;
        EXPECT_NE(slide->GetBuffer(tile), nullptr) << name;
    }
}

// A model built after its definition was baked finds its meshes static: their vertices went to the GPU
// buffer, and its mesh controls hold none of their own. It plays and draws as a model built before the bake:
// the live vertex animation poses the tile, half way (0.5 s, frame 1 of frames at 0, 0.5 and 1 s) the baked
// frames are drawn, and once the animation is stopped (no frame applies) every mesh shows its rest geometry,
// the still plate the animation never poses too. On the 32-pixel picture (clip x at pixel 16 * (x + 1)) the
// tile at rest covers columns 8 to 23, slid by 0.25 columns 12 to 27; the plate columns 0 to 5.
TEST_F(Baking, AModelBuiltBeforeOrAfterTheBakePlaysAndRestsAlike) {
    fmx::LogCapture quiet;
    for (const bool builtAfter : {false, true})
        for (const bool stopped : {false, true})
            for (const TAnimationCachingFlags flags : kTwoStorages) {
                const std::string name = std::string(builtAfter ? "built after" : "built before") +
                                         (stopped ? ", stopped" : ", half way") + ", flags " +
                                         std::to_string(flags.Mask());
                TTileScene scene;
                ASSERT_NE(scene.Offscreen.GL, nullptr);
                TModelDef *def = scene.Def;
                TAnimationDef *slide = scene.Slide;
                auto *model = new TVelmoraModel(&scene.Root);
                if (!builtAfter)
                    model->LoadFromDefinition(def);
                def->CacheAnimations({}, flags, nullptr);
                ASSERT_EQ(slide->BufferingState(), TAnimationBufferingState::Ready) << name;
                if (builtAfter) {
                    ASSERT_TRUE(scene.Tile->IsStatic() && scene.Plate->IsStatic()) << name;
                    model->LoadFromDefinition(def);
                }
                // The static buffers are built on the main thread.
                sys::CheckSynchronize();
                ASSERT_EQ(model->Meshes().size(), 2u) << name;
                TVelmoraAnimation *playing = model->AnimationManager()->PlayAnimation("Slide");
                ASSERT_NE(playing, nullptr) << name;
                playing->Skeleton()->SetCurrentTime(0.5f);
                ASSERT_NO_THROW(playing->ProcessAnimationRemote(0.0f, 0.0f)) << name;
                if (stopped)
                    playing->Stop();
                const auto picture = DrawMeshes(scene.Offscreen, *model, scene.Colour);
                const bool slid = !stopped;
                EXPECT_EQ(picture->Pixel(20, 16), kRed) << name;
                EXPECT_EQ(picture->Pixel(10, 16), slid ? kClear : kRed) << name;
                EXPECT_EQ(picture->Pixel(26, 16), slid ? kRed : kClear) << name;
                EXPECT_EQ(picture->Pixel(2, 16), kRed) << name << ": the still plate";
                EXPECT_EQ(picture->Pixel(7, 16), kClear) << name;
                EXPECT_EQ(picture->Pixel(30, 16), kClear) << name;
            }
}

// Baking an animation again builds the driver's model from a definition the first bake made static: the
// frames are baked from the meshes' rest geometry and the animation's poses as the first time, for the
// still plate too. Frame 2 shows the tile slid (columns 16 to 31 of the 32-pixel picture) and the plate
// (columns 0 to 5).
TEST_F(Baking, ABakeAfterTheFirstBakesTheSameFrames) {
    fmx::LogCapture quiet;
    for (const TAnimationCachingFlags flags : kTwoStorages) {
        const std::string name = "flags " + std::to_string(flags.Mask());
        TTileScene scene;
        ASSERT_NE(scene.Offscreen.GL, nullptr);
        TModelDef *def = scene.Def;
        TAnimationDef *slide = scene.Slide;
        def->CacheAnimations({}, flags, nullptr);
        ASSERT_TRUE(scene.Tile->IsStatic()) << name;
        {
            std::unique_ptr<TAnimationCaching, fmx::TComponentDeleter> again(
                new TAnimationCaching(def, flags, nullptr));
            ASSERT_NO_THROW(slide->Cache(again.get())) << name;
        }
        ASSERT_EQ(slide->BufferingState(), TAnimationBufferingState::Ready) << name;
        auto *model = new TVelmoraModel(&scene.Root);
        model->LoadFromDefinition(def);
        sys::CheckSynchronize();
        TVelmoraAnimation *playing = model->AnimationManager()->PlayAnimation("Slide");
        ASSERT_NE(playing, nullptr) << name;
        playing->SetFixedCacheFrame(2);
        const auto picture = DrawMeshes(scene.Offscreen, *model, scene.Colour);
        EXPECT_EQ(picture->Pixel(2, 16), kRed) << name;
        EXPECT_EQ(picture->Pixel(10, 16), kClear) << name;
        EXPECT_EQ(picture->Pixel(20, 16), kRed) << name;
        EXPECT_EQ(picture->Pixel(29, 16), kRed) << name;
        EXPECT_EQ(picture->Pixel(20, 3), kClear) << name;
    }
}

// Baking keeps a buffer object per frame: an animation whose duration (a forged one, say) asks for more
// frames than baking allows is refused with its name before anything is made for it.
TEST_F(Baking, AnAnimationWithTooManyFramesIsRefusedBeforeAnythingIsAllocated) {
    TMeshDef *flag = nullptr;
    TAnimationDef *flap = nullptr;
    fmx::LogCapture quiet;
    fmx::TComponent root(nullptr);
    auto *model = new TVelmoraModel(&root);
    TModelDef *def = MakeFlag(flag, flap).release();
    dynamic_cast<TMeshInterpolatorDef *>(flap->Stages()->front()->Interpolators().front().get())
        ->SetDuration(1e30f);
    flap->SetFrameRate(60);
    model->LoadFromDefinition(def);
    try {
        def->CacheAnimations({}, {TAnimationCachingFlag::AllAttributes}, nullptr);
        ADD_FAILURE() << "baked";
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "animation Flap has 2147483647 frames - more than 65536 cannot be baked");
    }
    EXPECT_EQ(flap->Buffers(), nullptr);
    EXPECT_EQ(flap->BufferingState(), TAnimationBufferingState::None);
}

// A definition the driver's model cannot be loaded from gets back the share the baking took: otherwise it
// would never be freed.
TEST_F(Baking, AFailedBakingModelGivesTheDefinitionBack) {
    fmx::LogCapture quiet;
    auto def = std::make_unique<TModelDef>();
    def->SetId("Broken");
    auto *humanoid = new THumanoidDef(def.get());
    def->AddHumanoid(humanoid);
    // A skin controller without its mesh: the humanoid finds nothing to skin and the load raises.
    auto *controller = new TControllerDef(nullptr);
    def->AddController(controller);
    humanoid->AddController(controller);
    def->IncCopyCount(); // the test's own share
    EXPECT_THROW(TVelmoraModelBaking baking(*def), std::exception);
    EXPECT_EQ(def->CopyCount(), 1);
    def->DecCopyCount();
}

} // namespace
} // namespace velmora
