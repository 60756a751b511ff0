// Baking animations on real GL buffers: the rigged arm's wave baked into frames whose positions match the
// skinning worked out by hand at its three times, whole vertices when positions are not kept apart,
// compressed frames, the order of the driver's events, the global animation timer, the model component the
// driver builds or borrows, the model's entry to baking, and a bake that fails half way.
#include "definitions/RiggedModel.h"
#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "lib/definitions/Velmora.DefTypes.Cache.Model.h"
#include "platform/fmx/core/AniThread.h"
#include "platform/fmx/core/Log.h"
#include "ReadBack.h"
#include "support/GLTest.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace velmora {
namespace {

using fmx::TPoint3D;
using testing::ReadBack;
using testing::TRiggedModel;
using Flag = TAnimationCachingFlag;
using State = TAnimationBufferingState;

using TDriver = std::unique_ptr<TAnimationCaching, fmx::TComponentDeleter>;

// Fixture for the bakes: they fill real GL buffers, so every test needs a context. The helpers
// form one path, from the raw bytes of a frame through Positions to ExpectArm, which compares them
// with the arm worked out for a given time.
class Baking : public test::GLTest {
protected:
    // A driver keeping positions apart, on the given model component or a temporary one.
    static TDriver PositionDriver(TRiggedModel &rig, fmx::TComponent *model) {
        // With a null model the driver builds a component of its own and IsModelTemp is true; a
        // given one is only borrowed, so the test has to keep it alive longer than the driver.
        return TDriver(new TAnimationCaching(&rig.Model, {Flag::VertexPosition}, model));
    }

    // The timer is global and some tests switch it on or off; destroying it here keeps that state
    // from reaching the next test.
    void TearDown() override { fmx::TAnimationTimer::Destroy(); }

    // The positions in bytes of vertices `stride` bytes apart (positions first in each vertex).
    static std::vector<TPoint3D> Positions(const std::vector<uint8_t> &bytes, size_t stride) {
        // The division gives the vertex count: 72 bytes at stride 24 make 3 positions. The stride
        // must be at least 12, or the copy of the last position would run past the end of the
        // bytes.
        std::vector<TPoint3D> result(bytes.size() / stride);
        for (size_t i = 0; i < result.size(); ++i)
            std::memcpy(&result[i], bytes.data() + i * stride, sizeof(TPoint3D));
        return result;
    }

    static void ExpectArm(const std::vector<TPoint3D> &actual, double time) {
        const std::vector<TPoint3D> expected = TRiggedModel::ExpectedArm(time);
        // The loop below indexes both lists by the expected size, so a shorter result has to stop
        // here. The assertion leaves only this helper; the calling test goes on.
        ASSERT_EQ(actual.size(), expected.size()) << "at " << time;
        for (size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(actual[i].X, expected[i].X, 1e-5) << "vertex " << i << " at " << time;
            EXPECT_NEAR(actual[i].Y, expected[i].Y, 1e-5) << "vertex " << i << " at " << time;
            EXPECT_NEAR(actual[i].Z, expected[i].Z, 1e-5) << "vertex " << i << " at " << time;
        }
    }
};

TEST_F(Baking, WaveFramesHoldTheSkinnedPositionsAtTheirTimes) {
    // Three frames over the one-second wave include both ends, so the step is 1 / (3 - 1) = 0.5
    // and frame j is posed at j * 0.5.
    const double times[] = {0.0, 0.5, 1.0};
    for (TAnimationCachingFlags flags :
         {TAnimationCachingFlags{Flag::VertexPosition}, TAnimationCachingFlags{Flag::AllAttributes}}) {
        // Each flag set needs its own rig, because CacheAnimations passes over an animation that
        // is already Ready.
        TRiggedModel fresh;
        fresh.Wave->SetFrameRate(3);
        fmx::LogCapture log;
        // An empty selection means all animations of the model, and the null component makes the
        // driver build a temporary one.
        fresh.Model.CacheAnimations({}, flags, nullptr);
        EXPECT_EQ(fresh.Wave->BufferingState(), State::Ready);
        // Only the frame count is fixed; the text stops at the slash because the measured times
        // differ from run to run.
        EXPECT_TRUE(log.Contains("frames / total-time / average-time = 3 / "));
        EXPECT_TRUE(log.Contains("Caching 1 animations: elapsed time "));
        TAnimationBuffer *buffer = fresh.Wave->GetBuffer(fresh.Arm);
        ASSERT_NE(buffer, nullptr) << "every flag set bakes";
        EXPECT_TRUE(buffer->IsBuffered());
        ASSERT_EQ(buffer->BufferedFrames(), 3);
        for (int j = 0; j < 3; ++j) {
            TMeshBufferObject *frame = fresh.Wave->GetNextCacheFrame(fresh.Arm, j);
            // The frame handed out is the very object the animation buffer owns, not a copy, so it
            // is compared by address.
            ASSERT_EQ(frame, buffer->Frames()[static_cast<size_t>(j)].get());
            ASSERT_NE(frame->StaticBuffer(), nullptr);
            // The frame shares the mesh's index buffer object and adds only vertex data of its
            // own.
            EXPECT_EQ(frame->StaticBuffer()->GetComponent(TMeshBufferComponent::Indices),
                      fresh.Arm->BufferObject()->GetComponent(TMeshBufferComponent::Indices))
                << "indices come from the mesh";
            // The flags decide where a frame keeps its data: positions alone fill the Vertex
            // component, tightly packed at three floats or 12 bytes each, while whole vertices
            // fill the All component.
            if (flags.Contains(Flag::VertexPosition))
                ExpectArm(Positions(ReadBack(*frame, TMeshBufferComponent::Vertex), 12), times[j]);
            else
                // Whole vertices: position and normal, 24 bytes each.
                ExpectArm(Positions(ReadBack(*frame, TMeshBufferComponent::All), 24), times[j]);
        }
    }
}

TEST_F(Baking, CompressedFramesInflateToThePositions) {
    TRiggedModel rig;
    rig.Wave->SetFrameRate(3);
    fmx::LogCapture quiet;
    rig.Model.CacheAnimations({}, {Flag::Compressed, Flag::VertexPosition}, nullptr);
    for (int j = 0; j < 3; ++j) {
        auto *packed = static_cast<sys::TMemoryStream *>(
            rig.Wave->GetNextCacheFrame(rig.Arm, j)->GetCompressed(TMeshBufferComponent::Vertex));
        ASSERT_NE(packed, nullptr);
        // Rewound so that decompression starts at the first packed byte, wherever the stream was
        // left.
        packed->SetPosition(0);
        auto plain = TAnimationFrameCompression::Decompress(*packed);
        const auto *bytes = static_cast<const uint8_t *>(plain->Memory());
        // The bytes are copied out of the inflated stream while it is still alive. Frames 0, 1 and
        // 2 stand for the times 0, 0.5 and 1.
        ExpectArm(Positions(std::vector<uint8_t>(bytes, bytes + plain->Size()), 12), j * 0.5);
    }
}

TEST_F(Baking, EventsInOrderAndTheTimerPausedThenRestored) {
    // Both starting states are run: with only the enabled one, a bake that simply switched the
    // timer on at its end would pass too.
    for (bool enabledBefore : {true, false}) {
        fmx::TAnimationTimer::Create().SetEnabled(enabledBefore);
        TRiggedModel rig;
        rig.Wave->SetFrameRate(2);
        auto *model = new TAnimationPreviewModel(nullptr, &rig.Model);
        // Declared before the driver, so on any way out of the scope the driver goes first and
        // never holds a freed model component.
        std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter> keep(model);
        TDriver cache = PositionDriver(rig, model);
        EXPECT_FALSE(cache->IsModelTemp());
        std::vector<std::string> events;
        fmx::LogCapture log;
        cache->OnBeginAnimation = [&](TAnimationDef *def, IAnimationPlayer *player, TAnimationCachingState state) {
            EXPECT_EQ(def, rig.Wave);
            // The player passed to the events is the borrowed component's own player for this
            // animation, not one made for the bake.
            EXPECT_EQ(player, model->GetAnimation(rig.Wave));
            EXPECT_FALSE(fmx::TAnimationTimer::AniThread()->Enabled()) << "paused";
            events.push_back(state == TAnimationCachingState::Started ? "begin" : "?");
        };
        cache->OnBeginFrame = [&](TAnimationDef *, IAnimationPlayer *, int32_t current, int32_t total) {
            events.push_back("frame " + std::to_string(current) + "/" + std::to_string(total));
        };
        cache->OnCached = [&](TAnimationDef *, IAnimationPlayer *, int32_t frame, TAnimationBuffer *buffer) {
            EXPECT_EQ(buffer->Mesh(), rig.Arm);
            events.push_back("cached " + std::to_string(frame));
        };
        cache->OnEndFrame = [&](TAnimationDef *, IAnimationPlayer *, int32_t current, int32_t) {
            events.push_back("end " + std::to_string(current));
        };
        cache->OnEndAnimation = [&](TAnimationDef *, IAnimationPlayer *, TAnimationCachingState state) {
            // The summary is logged before this event fires, so a handler already finds exactly
            // one line.
            EXPECT_EQ(log.Lines().size(), 1u) << "after the log line";
            events.push_back(state == TAnimationCachingState::Finished ? "finished" : "?");
        };
        rig.Wave->Cache(cache.get());
        // Frame numbers count from 0 and the total is 2, so the last frame is 1/2. Each mesh
        // buffer is reported as cached between the begin and the end of its frame.
        EXPECT_EQ(events, (std::vector<std::string>{"begin", "frame 0/2", "cached 0", "end 0", "frame 1/2",
                                                    "cached 1", "end 1", "finished"}));
        EXPECT_EQ(cache->FrameCycles(), 2);
        // Two frames span the one second with a single step, 1 / (2 - 1) = 1.0. The total of 2.0
        // is two frames times that step, not the length of the animation.
        EXPECT_DOUBLE_EQ(cache->FrameTime(), 1.0);
        EXPECT_DOUBLE_EQ(cache->TotalTime(), 2.0);
        EXPECT_EQ(fmx::TAnimationTimer::AniThread()->Enabled(), enabledBefore);
        EXPECT_FALSE(model->GetAnimation(rig.Wave)->IsRunning()) << "stopped";
        // The driver is destroyed first; had it owned the component, the next line would read
        // freed memory.
        cache.reset();
        EXPECT_EQ(model->GetMeshDef(), &rig.Model) << "a borrowed model component stays alive";
    }
}

TEST_F(Baking, DriverRefusesOtherComponentsAndBuildsItsOwnModel) {
    TRiggedModel rig;
    fmx::TComponent plain(nullptr);
    try {
        // The refusal comes from the constructor, so no driver exists afterwards and the failure
        // line is reached only if nothing was thrown.
        TAnimationCaching cache(&rig.Model, {Flag::VertexPosition}, &plain);
        ADD_FAILURE() << "accepted";
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "failed to cache model animations - model not a valid TVelmoraModel");
    }
    TDriver cache = PositionDriver(rig, nullptr);
    EXPECT_TRUE(cache->IsModelTemp());
    ASSERT_NE(dynamic_cast<IAnimatedModel *>(cache->Model()), nullptr);
    EXPECT_EQ(dynamic_cast<IAnimatedModel *>(cache->Model())->GetMeshDef(), &rig.Model);

    // An animation the model component does not know: nothing fires, the state stays.
    TAnimationDef stranger(&rig.Model);
    stranger.SetId("Stranger");
    bool fired = false;
    cache->OnBeginAnimation = [&](auto, auto, auto) { fired = true; };
    stranger.Cache(cache.get());
    EXPECT_FALSE(fired);
    EXPECT_EQ(stranger.BufferingState(), State::None);
}

TEST_F(Baking, CacheAnimationsBakesEachSelectedAnimationOnce) {
    TRiggedModel rig;
    TAnimationDef *idle = rig.Model.AddEmptyAnimation("Idle");
    fmx::LogCapture log;
    // Animations can be selected by a string or an integer. The 7 matches nothing here and is
    // passed over without an error, which leaves one animation in the logged count.
    rig.Model.CacheAnimations({sys::TValue(std::string("Idle")), sys::TValue(int32_t(7))}, {Flag::VertexPosition},
                              nullptr);
    // An animation without frames still ends Ready, and that is what keeps the next call from
    // baking it again.
    EXPECT_EQ(idle->BufferingState(), State::Ready);
    EXPECT_EQ(rig.Wave->BufferingState(), State::None) << "not selected";
    EXPECT_TRUE(log.Contains("frames / total-time / average-time = 0 / ")) << "no frames, no division";
    EXPECT_TRUE(log.Contains("Caching 1 animations"));
    // Cleared before each call, since Contains would otherwise find the matching line of an
    // earlier one.
    log.Clear();
    rig.Model.CacheAnimations({}, {Flag::VertexPosition}, nullptr);
    EXPECT_EQ(rig.Wave->BufferingState(), State::Ready);
    EXPECT_TRUE(log.Contains("Caching 1 animations")) << "Idle is not baked again";
    log.Clear();
    rig.Model.CacheAnimations({}, {Flag::VertexPosition}, nullptr);
    EXPECT_TRUE(log.Contains("Caching 0 animations"));

    TModelDef empty;
    log.Clear();
    empty.CacheAnimations({}, {Flag::VertexPosition}, nullptr);
    EXPECT_TRUE(log.Contains("Caching 0 animations: elapsed time "));
}

TEST_F(Baking, ASingleFrameIsPosedAtTheStart) {
    TRiggedModel rig;
    // With one frame the step would be 1 / (1 - 1), so this case has to be posed without dividing.
    rig.Wave->SetFrameRate(1); // ceiling of 1 s x 1: one frame, no step between frames
    fmx::LogCapture quiet;
    rig.Model.CacheAnimations({}, {Flag::VertexPosition}, nullptr);
    ASSERT_EQ(rig.Wave->FrameCount(), 1);
    TMeshBufferObject *frame = rig.Wave->GetNextCacheFrame(rig.Arm, 0);
    ASSERT_NE(frame, nullptr);
    ExpectArm(Positions(ReadBack(*frame, TMeshBufferComponent::Vertex), 12), 0.0);
}

// A renderer on another thread asking for a frame while the bake runs waits for its end, then sees it Ready.
TEST_F(Baking, ARendererWaitsForTheBake) {
    TRiggedModel rig;
    rig.Wave->SetFrameRate(3);
    TDriver cache = PositionDriver(rig, nullptr);
    // Atomic because the baking thread reads it while the renderer may be writing it. The plain
    // pointer beside it is read only after the join.
    std::atomic<bool> answered{false};
    TMeshBufferObject *seen = nullptr;
    std::thread renderer;
    cache->OnBeginFrame = [&](auto, auto, int32_t current, int32_t) {
        if (current == 0)
            renderer = std::thread([&] {
                // Asks for the last frame while frame 0 is being baked: an answer given without
                // waiting could not be the finished frame compared at the end.
                seen = rig.Wave->GetNextCacheFrame(rig.Arm, 2);
                answered = true;
            });
    };
    cache->OnEndFrame = [&](auto, auto, int32_t current, int32_t total) {
        // Checked at the end of the last frame, 2 of 3, which is still inside the bake: the
        // renderer must stay blocked through this callback as well.
        if (current == total - 1) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50)); // time enough to get past a missing lock
            EXPECT_FALSE(answered) << "answered in the middle of the bake";
        }
    };
    fmx::LogCapture quiet;
    rig.Wave->Cache(cache.get());
    // Joined before the pointer is read, and before the thread object is destroyed, which would
    // end the program if it were still joinable.
    renderer.join();
    EXPECT_EQ(seen, rig.Wave->GetBuffer(rig.Arm)->Frames()[2].get());
}

// A model component whose skinning fails on the second frame.
class TFailingModel : public TAnimationPreviewModel {
public:
    using TAnimationPreviewModel::TAnimationPreviewModel;
    // Counts skinning calls over the whole bake. The rig is skinned once a frame, so the second
    // call belongs to frame 1.
    int Calls = 0;
    void AnimateSkin(TMeshVertexBuffers *buffers) override {
        if (++Calls == 2)
            throw sys::Exception("skinning failed");
        TAnimationPreviewModel::AnimateSkin(buffers);
    }
};

TEST_F(Baking, AFailedFrameStillEndsAndTheBakeEndsReady) {
    fmx::TAnimationTimer::Create().SetEnabled(true);
    TRiggedModel rig;
    rig.Wave->SetFrameRate(3);
    auto *model = new TFailingModel(nullptr, &rig.Model);
    std::unique_ptr<fmx::TComponent, fmx::TComponentDeleter> keep(model);
    TDriver cache = PositionDriver(rig, model);
    std::vector<int32_t> ended;
    bool finished = false;
    // Runs for the failed frame too, while the skinning error is already on its way out; its own
    // throw must neither replace that error nor end the program.
    cache->OnEndFrame = [&](auto, auto, int32_t current, int32_t) {
        ended.push_back(current);
        if (current == 1) // a second failure on the way out: the first one is what surfaces
            throw sys::Exception("end of frame failed");
    };
    cache->OnEndAnimation = [&](auto, auto, auto) { finished = true; };
    fmx::LogCapture log;
    try {
        rig.Wave->Cache(cache.get());
        ADD_FAILURE() << "the failure was swallowed";
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "skinning failed");
    }
    // Frame 1 gets its end event although it failed, and frame 2 is never begun.
    EXPECT_EQ(ended, (std::vector<int32_t>{0, 1}));
    // The closing event and the summary line belong to a completed bake only; an error skips both.
    EXPECT_FALSE(finished);
    EXPECT_TRUE(log.Lines().empty());
    // The state must leave the baking stage even after an error, so that frames can still be
    // handed out.
    EXPECT_EQ(rig.Wave->BufferingState(), State::Ready);
    // The count includes the frame whose skinning failed: its buffer had already been added, so
    // frame 1 is handed out and only frame 2 is null.
    EXPECT_EQ(rig.Wave->GetBuffer(rig.Arm)->BufferedFrames(), 2);
    EXPECT_NE(rig.Wave->GetNextCacheFrame(rig.Arm, 1), nullptr);
    EXPECT_EQ(rig.Wave->GetNextCacheFrame(rig.Arm, 2), nullptr) << "never baked: the mesh draws itself";
    // The timer is restored and the player stopped on the error path as well, just as after a full
    // bake.
    EXPECT_TRUE(fmx::TAnimationTimer::AniThread()->Enabled());
    EXPECT_FALSE(model->GetAnimation(rig.Wave)->IsRunning());
}

} // namespace
} // namespace velmora
