// Baked animation frames drawn to pixels on the real Mesa context after whatever became of the mesh's own
// buffer object since the bake: replaced, switched off and on, the mesh freed, the frame count changed and
// the animation baked again. A frame draws the pose it was baked with, with the indices the mesh had then
// (or at the latest bake), for every way of storing frames.
#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "lib/definitions/Velmora.DefTypes.Cache.h"
#include "lib/definitions/Velmora.DefTypes.Interpolators.h"
#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/MaterialSources.h"
#include "support/OffscreenContext.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace velmora {
namespace {

using Flag = TAnimationCachingFlag;

constexpr int kSize = 32;
constexpr fmx::TAlphaColor kClear = 0xFF000080, kRed = 0xFFFF0000;

// A square in clip space (no camera: drawn as it is), [-0.5, 0.5] x [-0.5, 0.5], skinned wholly to one
// joint that slides it right by 0.5 in one second. Baked at two frames a second, frame 0 is the square at
// rest and the last frame the square slid. The 32-pixel frame puts clip x at pixel 16 * (x + 1): the square
// at rest covers pixel columns 8 to 23, slid 16 to 31.
struct TPixel {
    int X, Y;
};
constexpr TPixel kRestOnly{10, 16}, kSlidOnly{28, 16}, kNever{3, 16}, kBoth{20, 16};

struct TSlidingSquare {
    TModelDef Model;
    TMeshDef *Square;
    TAnimationDef *Slide;
    THumanoidDef *Body;

    explicit TSlidingSquare(int framesPerSecond = 2) {
        Model.SetId("Board");
        auto square = std::make_unique<TMeshDef>(&Model);
        square->SetId("Square");
        const fmx::TVertexFormats format{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal};
        square->SetVertexFormat(format);
        fmx::TVertexBuffer vertices(format, 4);
        const fmx::TPoint3D corners[4] = {{-0.5f, -0.5f, 0}, {0.5f, -0.5f, 0}, {0.5f, 0.5f, 0}, {-0.5f, 0.5f, 0}};
        for (int i = 0; i < 4; ++i) {
            vertices.SetVertices(i, corners[i]);
            vertices.SetNormals(i, {0, 0, -1});
        }
        square->SetVertices(&vertices);
        square->AddIndices(std::vector<uint32_t>{0, 1, 2, 0, 2, 3}, 0, 6, 0);
        Square = Model.AddMesh(std::move(square));

        Body = new THumanoidDef(&Model);
        Body->SetId("Body");
        Model.AddHumanoid(Body);
        Body->SetRoot(std::make_unique<TJointDef>(Body));
        TJointDef *root = Body->Root();
        root->SetId("Root");
        auto *controller = new TControllerDef(Square);
        controller->SetId("SquareSkin");
        Model.AddController(controller);
        controller->SetSkin(std::make_unique<TSkinDef>(controller));
        controller->Skin()->SetId("SquareSkin-skin");
        controller->Skin()->AddSkeleton(root);
        TJointRefDef *link = controller->Skin()->LinkJoint(root);
        link->Weights = {1, 1, 1, 1};
        link->Indices = {0, 1, 2, 3};
        Body->AddController(controller);

        Slide = Model.AddEmptyAnimation("Slide");
        auto stage = std::make_unique<TAnimationStageDef>(Slide);
        stage->SetId("RootStage");
        stage->SetReference(root);
        auto track = std::make_unique<TTransformationInterpolatorDef>(stage.get());
        track->SetId("RootTrack");
        track->SetPath("Transform");
        track->SetDuration(1.0f);
        track->AddKey(0.0f, fmx::TMatrix3D::Identity, fmx::TInterpolationType::Linear);
        track->AddKey(1.0f, fmx::TMatrix3D::CreateTranslation({0.5f, 0, 0}), fmx::TInterpolationType::Linear);
        stage->AddInterpolator(std::move(track));
        Slide->AddStage(std::move(stage));
        Slide->SetFrameRate(framesPerSecond);
    }

    void Bake(TAnimationCachingFlags flags) {
        std::unique_ptr<TAnimationCaching, fmx::TComponentDeleter> driver(
            new TAnimationCaching(&Model, flags, nullptr));
        Slide->Cache(driver.get());
    }
};

class BakedFrameDraw : public test::OffscreenTest<kSize> {
protected:
    void SetUp() override {
        OffscreenTest::SetUp();
        if (HasFatalFailure())
            return;
        FColour = new fmx::TColorMaterialSource(&FOwner);
        FColour->SetColor(kRed);
    }
    void TearDown() override {
        FColour = nullptr;
        OffscreenTest::TearDown();
    }

    // The frame drawn as the mesh drawing hands it to the context: the vertex layout of the square, the
    // indices taken from the frame's static geometry.
    std::unique_ptr<fmx::TBitmap> Draw(TMeshBufferObject *frame) {
        const fmx::TVertexBuffer layout({fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal}, 0);
        const fmx::TIndexBuffer indices(0, fmx::TIndexFormat::UInt32);
        return FOffscreen->Frame(kClear, [&] {
            GL->DrawTriangles({.Cache = frame}, layout, indices, FColour->Material(), 1.0f);
        });
    }

    void ExpectPose(TMeshBufferObject *frame, bool slid, const std::string &name) {
        ASSERT_NE(frame, nullptr) << name;
        const auto picture = Draw(frame);
        EXPECT_EQ(picture->Pixel(kBoth.X, kBoth.Y), kRed) << name;
        EXPECT_EQ(picture->Pixel(kRestOnly.X, kRestOnly.Y), slid ? kClear : kRed) << name;
        EXPECT_EQ(picture->Pixel(kSlidOnly.X, kSlidOnly.Y), slid ? kRed : kClear) << name;
        EXPECT_EQ(picture->Pixel(kNever.X, kNever.Y), kClear) << name;
    }

    fmx::TColorMaterialSource *FColour = nullptr;
};

// Each way of storing frames, alone and compressed.
const struct {
    const char *Name;
    TAnimationCachingFlags Flags;
} kStorages[] = {
    {"positions", {Flag::VertexPosition}},
    {"whole vertices", {Flag::AllAttributes}},
    {"compressed positions", {Flag::VertexPosition, Flag::Compressed}},
    {"compressed whole vertices", {Flag::AllAttributes, Flag::Compressed}},
};

// What can happen to the square's buffer object and to the animation, in the order of a row.
enum class Step {
    Draw,        // both frames drawn and checked
    Replace,     // the mesh's buffer object made again from its sources
    MoveAway,    // the square's sources moved out of sight and its buffer object made again from them
    Off,         // the mesh no longer static: its buffer object freed
    On,          // the mesh static again: a new buffer object
    Rate,        // four frames a second: the frames emptied
    NoFrames,    // no frame handed out to draw (the mesh draws itself)
    Rebake,      // the animation baked again
    FreeMesh,    // the mesh definition freed (before the animation): the frames a draw took before still
                 // draw their pose, and none is handed out for the freed mesh
};

std::string Describe(const std::vector<Step> &steps) {
    static const char *const names[] = {"draw", "replace", "move away", "off", "on", "rate", "no frames", "rebake", "free mesh"};
    std::string text;
    for (const Step step : steps)
        text += std::string(text.empty() ? "" : ", ") + names[static_cast<int>(step)];
    return text;
}

TEST_F(BakedFrameDraw, FramesDrawTheirPoseWhateverBecameOfTheMeshBuffer) {
    const std::vector<std::vector<Step>> rows = {
        {Step::Replace, Step::Draw},
        {Step::Draw, Step::Replace, Step::Draw, Step::Replace, Step::Draw},
        {Step::MoveAway, Step::Draw},
        {Step::Draw, Step::MoveAway, Step::Draw},
        {Step::Off, Step::Draw, Step::On, Step::Draw},
        {Step::Draw, Step::Off, Step::On, Step::Replace, Step::Draw},
        {Step::FreeMesh},
        {Step::Draw, Step::Replace, Step::FreeMesh},
        {Step::Rate, Step::NoFrames, Step::Replace, Step::Rebake, Step::Draw},
        {Step::Rate, Step::Rebake, Step::Replace, Step::Draw, Step::Off, Step::Draw},
        {Step::Draw, Step::Off, Step::On, Step::Rebake, Step::Draw},
        {Step::Rebake, Step::Draw, Step::Replace, Step::Rebake, Step::Draw},
    };
    fmx::LogCapture quiet;
    for (const auto &storage : kStorages)
        for (const auto &row : rows) {
            const std::string name = std::string(storage.Name) + ": " + Describe(row);
            TSlidingSquare board;
            board.Bake(storage.Flags);
            ASSERT_EQ(board.Slide->BufferingState(), TAnimationBufferingState::Ready) << name;
            // The frames are asked for by the mesh's address, as a drawing mesh does.
            const TMeshDef *square = board.Square;
            for (const Step step : row) {
                switch (step) {
                case Step::Draw: {
                    const int32_t last = board.Slide->FrameCount() - 1;
                    ExpectPose(board.Slide->GetNextCacheFrame(square, 0), false, name + " (first frame)");
                    ExpectPose(board.Slide->GetNextCacheFrame(square, last), true, name + " (last frame)");
                    break;
                }
                case Step::Replace:
                    board.Square->UpdateMeshBuffer();
                    ASSERT_NE(board.Square->BufferObject(), nullptr) << name;
                    break;
                case Step::MoveAway: {
                    fmx::TVertexBuffer &vertices = *board.Square->GetVertexSource();
                    for (int i = 0; i < vertices.Length(); ++i)
                        vertices.SetVertices(i, vertices.Vertices(i) + fmx::TPoint3D(0, 5, 0));
                    board.Square->UpdateMeshBuffer();
                    break;
                }
                case Step::Off:
                    board.Square->SetIsStatic(false);
                    ASSERT_EQ(board.Square->BufferObject(), nullptr) << name;
                    break;
                case Step::On:
                    board.Square->SetIsStatic(true);
                    ASSERT_NE(board.Square->BufferObject(), nullptr) << name;
                    break;
                case Step::Rate:
                    board.Slide->SetFrameRate(4);
                    ASSERT_EQ(board.Slide->FrameCount(), 4) << name;
                    break;
                case Step::NoFrames:
                    EXPECT_EQ(board.Slide->GetNextCacheFrame(square, 0), nullptr) << name;
                    EXPECT_EQ(board.Slide->GetNextCacheFrame(square, 3), nullptr) << name;
                    break;
                case Step::Rebake:
                    board.Bake(storage.Flags);
                    ASSERT_EQ(board.Slide->BufferingState(), TAnimationBufferingState::Ready) << name;
                    break;
                case Step::FreeMesh: {
                    const int32_t last = board.Slide->FrameCount() - 1;
                    TMeshBufferObject *first = board.Slide->GetNextCacheFrame(square, 0);
                    TMeshBufferObject *end = board.Slide->GetNextCacheFrame(square, last);
                    board.Model.RemoveMesh(board.Square);
                    board.Square = nullptr;
                    ExpectPose(first, false, name + " (first frame, held)");
                    ExpectPose(end, true, name + " (last frame, held)");
                    // Only compared with the address: a mesh made there later is another mesh.
                    EXPECT_EQ(board.Slide->GetNextCacheFrame(square, 0), nullptr) << name;
                    EXPECT_EQ(board.Slide->GetNextCacheFrame(square, last), nullptr) << name;
                    break;
                }
                }
            }
        }
}

} // namespace
} // namespace velmora
