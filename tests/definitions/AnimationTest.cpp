// Animation definitions: a whole rigged model with its animations written byte for byte and read back,
// the stage reader's refusals, durations and frame counts, the buffering states of the frame store (with
// compressed frames, which stay on the CPU), and the merge of separate tracks into one matrix track.
#include "DefinitionsTestSupport.h"
#include "RiggedModel.h"
#include "lib/definitions/Velmora.DefTypes.Cache.h"

#include "platform/fmx/core/Log.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velmora {
namespace {

using fmx::TMatrix3D;
using fmx::TPoint3D;
using testing::Golden;
using testing::Parse;
using testing::TRiggedModel;
using Flag = TAnimationCachingFlag;
using State = TAnimationBufferingState;

// Compares the sixteen elements with an absolute tolerance of 1e-5. An exact test would fail on
// quarter turns, since the cosine of pi / 2 in float is about -4e-8, not zero. A failure names the
// row and column.
void ExpectNear(const TMatrix3D &actual, const TMatrix3D &expected, const char *what) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.At(r, c), expected.At(r, c), 1e-5) << what << " [" << r << "," << c << "]";
}

// Checks writing and reading separately against one golden text. The model read back comes from
// the golden file, not from the string just written, so an error shared by writer and reader
// cannot cancel itself out.
TEST(AnimationJson, RiggedModelByteForByteAndBack) {
    TRiggedModel rig;
    const std::string written = rig.Model.ToJSON()->ToJSON();
    const std::string golden = Golden("model_rigged.json");
    EXPECT_EQ(written, golden);

    TModelDef read;
    read.FromJSON(*Parse(golden));
    // Written back byte for byte: the meta data's own "Type" and "Id" do not come back as tags.
    EXPECT_EQ(read.ToJSON()->ToJSON(), golden);

    ASSERT_NE(read.Animations(), nullptr);
    TAnimationDef *wave = read.FindAnimationById("Wave");
    ASSERT_NE(wave, nullptr);
    // The checks from here on compare addresses inside the model that was read. A reference left
    // pointing at nothing, or at an object of another model, fails even where the ids agree.
    EXPECT_EQ(wave->Model(), &read);
    ASSERT_EQ(wave->Stages()->size(), 2u);
    TAnimationStageDef *elbow = wave->FindStageById("ElbowStage");
    EXPECT_EQ(elbow->Reference(), read.FindJointById("Elbow")) << "tied at once to the joint";
    EXPECT_EQ(elbow->Animation(), wave);
    // The cast gives null both when the id is not found and when the track has another class, so
    // the one assertion below covers both cases.
    auto *track = dynamic_cast<TTransformationInterpolatorDef *>(elbow->FindInterpolatorById("ElbowStageTrack"));
    ASSERT_NE(track, nullptr);
    EXPECT_EQ(track->Stage(), elbow);
    ASSERT_EQ(track->Keys().size(), 2u);
    ExpectNear(track->Keys()[1]->Value(),
               TMatrix3D::CreateRotationZ(std::numbers::pi_v<float> / 2) * TMatrix3D::CreateTranslation({1, 0, 0}),
               "the turned elbow");
    EXPECT_EQ(read.FindControllerById("ArmSkin", true)->Mesh(), read.FindMeshById("Arm"));
    EXPECT_EQ(wave->GetSize(), rig.Wave->GetSize());
    EXPECT_EQ(read.GetSize(), rig.Model.GetSize());
}

TEST(AnimationJson, StageReferencesAndTypes) {
    // The mesh and the root joint share the id Leg on purpose, so a reference to Leg shows which
    // kind is looked up first, while Knee exists as a joint alone. The text ends in a comma, and
    // read below completes the object.
    const std::string head = R"({"Id":"M","Meshes":[{"Type":"Velmora.DefTypes.TMeshDef","Id":"Leg"}],)"
                             R"("Humanoids":[{"Id":"H","Root":{"Id":"Leg","Joints":[{"Id":"Knee"}]}}],)";
    // Takes the raw JSON value of Stages, not merely the array's items, so a row can also pass
    // null or a list of the wrong things. Parse errors leave as exceptions, and the half-read
    // model is freed on the way.
    const auto read = [&](const std::string &stages) {
        auto model = std::make_unique<TModelDef>();
        model->FromJSON(*Parse(head + R"("Animations":[{"Id":"A","Stages":)" + stages + "}]}"));
        return model;
    };
    const auto point = [](const char *type) {
        return std::string(R"({"Type":")") + type + R"(","Id":"p","Path":"Position.Point","Keys":[]})";
    };

    // One track type is written bare and the other with its unit prefix, and both must resolve to
    // a class. S2 leaves out Interpolators altogether, which gives an empty list, whereas an
    // explicit null is refused in the rows below.
    auto model = read(R"([{"Id":"S1","Reference":"Leg","Interpolators":[)" + point("TPoint3DInterpolatorDef") +
                      "," + point("Velmora.DefTypes.TQuaternion3DInterpolatorDef") + R"(]},)" +
                      R"({"Id":"S2","Reference":"Knee"}])");
    const TAnimationDef *anim = model->FindAnimationById("A");
    ASSERT_EQ(anim->Stages()->size(), 2u);
    EXPECT_EQ(anim->FindStageById("S1")->Reference(), model->FindJointById("Leg")) << "a joint before a mesh";
    const auto &tracks = anim->FindStageById("S1")->Interpolators();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_STREQ(tracks[0]->ClassName(), "TPoint3DInterpolatorDef");
    EXPECT_STREQ(tracks[1]->ClassName(), "TQuaternion3DInterpolatorDef");
    EXPECT_TRUE(anim->FindStageById("S2")->Interpolators().empty());

    // Each row holds a Stages value and the exact message expected for it. A null reference is
    // read as an empty name, so nothing follows the # sign. Two stages without ids collide on the
    // empty id, which explains the double space in that message.
    const struct {
        std::string stages;
        const char *text; // null: the platform's invalid cast
    } rows[] = {
        {R"([{"Id":"S","Reference":"Arm"}])",
         "failed to load animation stage S - referenced joint or mesh #Arm not found"},
        {R"([{"Id":"S","Reference":null}])", "failed to load animation stage S - referenced joint or mesh # not found"},
        {R"([{"Id":"S","Reference":"Leg","Interpolators":[)" + point("Velmora.DefTypes.TFloatInterpolatorDef") + "]}]",
         "failed to load animation stage S - invalid interpolator type found: Velmora.DefTypes.TFloatInterpolatorDef"},
        {R"([{"Id":"S","Reference":"Leg","Interpolators":[{"Type":"TPoint3DInterpolatorDef"}]}])",
         "failed to load animation stage S - failed to load interpolator path - property path value not found"},
        {R"([{"Id":"S","Reference":"Leg","Interpolators":null}])", "failed to load animation stage S - Invalid class typecast"},
        {R"([{"Id":"S","Reference":"Leg"},{"Id":"S","Reference":"Knee"}])", "TAnimationDef: Stage with id S already exists"},
        {R"([{"Reference":"Leg"},{"Reference":"Knee"}])", "TAnimationDef: Stage with id  already exists"},
        {R"(null)", nullptr},
        {R"([1])", nullptr},
    };
    for (const auto &row : rows) {
        try {
            read(row.stages);
            ADD_FAILURE() << "accepted: " << row.stages;
        } catch (const sys::EInvalidCast &e) {
            // A bare cast error is right for the rows without a text, where Stages itself has the
            // wrong shape. A bad cast inside a stage, such as Interpolators set to null, arrives
            // rewrapped with the stage's id and must land in the handler below.
            EXPECT_EQ(row.text, nullptr) << row.stages << ": " << e.what();
        } catch (const sys::Exception &e) {
            ASSERT_NE(row.text, nullptr) << row.stages << ": " << e.what();
            EXPECT_STREQ(e.what(), row.text) << row.stages;
        }
    }
}

TEST(AnimationDef, DurationsAndFrameCounts) {
    TModelDef model;
    TAnimationDef *anim = model.AddEmptyAnimation("A");
    EXPECT_EQ(anim->FrameRate(), 60);
    EXPECT_EQ(anim->FrameCount(), 0);
    EXPECT_EQ(anim->Duration(), 0.0);
    EXPECT_EQ(anim->BufferingState(), State::None);
    EXPECT_FALSE(anim->IsCached());
    EXPECT_FALSE(anim->IsCacheable());
    anim->PrepareAnimationData();
    EXPECT_EQ(anim->FrameCount(), 0) << "no stages, no frames";

    auto stage = std::make_unique<TAnimationStageDef>(anim);
    // The interpolator list accepts an object that is no track at all. The duration has to skip it
    // rather than fail on it.
    stage->AddInterpolator(std::make_unique<TShaderDef>()); // no track: no duration
    EXPECT_EQ(stage->GetDurationInSeconds(), 0.0f);
    // Captures the stage pointer by reference, so it may be called only until the stage is moved
    // into the animation. After that the pointer is null.
    auto addTrack = [&](float seconds) {
        auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
        track->SetDuration(seconds);
        stage->AddInterpolator(std::move(track));
    };
    addTrack(1.5f);
    addTrack(2.5f);
    anim->AddStage(std::move(stage));
    // The tracks run side by side, so the longest one counts and not their sum: 2.5 s rather than
    // 4 s, and 2.5 x 60 = 150 frames.
    anim->PrepareAnimationData();
    EXPECT_EQ(anim->Duration(), 2.5);
    EXPECT_EQ(anim->FrameCount(), 150);
    // A new rate recounts the frames from the duration already stored, with no second prepare
    // call: 2.5 x 24 = 60.
    anim->SetFrameRate(24);
    EXPECT_EQ(anim->FrameCount(), 60);

    // Part frames round up: 1.01 x 24 = 24.24 gives 25, and 0.0004 x 60 = 0.024 gives 1. The float
    // 0.1f widened to double is slightly above 0.1, so 60 times it is just over 6. A plain ceiling
    // in double would answer 7, and the row demands 6.
    const struct {
        double seconds;
        int rate;
        int frames;
    } rows[] = {{1.01, 24, 25}, {1.0, 60, 60}, {0.1f, 60, 6}, {0.0004, 60, 1}, {0.0, 60, 0}};
    for (const auto &row : rows) {
        anim->SetFrameRate(row.rate);
        EXPECT_EQ(anim->ComputeFrameCount(row.seconds), row.frames) << row.seconds << " s at " << row.rate;
    }
    anim->SetFrameRate(24);
    // The same case as the first row, given in milliseconds: 1010 ms at 24 frames a second is
    // 24.24 frames, so 25.
    EXPECT_EQ(anim->ComputeFrameCountMS(1010), 25);

    // This animation is not added to the model and is not prepared, so the duration is read
    // straight from its stages. 0.0004 s is 0.4 ms, which must become 1 and not 0, or a very short
    // animation would look empty.
    TAnimationDef shortOne(&model);
    auto brief = std::make_unique<TAnimationStageDef>(&shortOne);
    auto track = std::make_unique<TVector3DInterpolatorDef>(brief.get());
    track->SetDuration(0.0004f);
    brief->AddInterpolator(std::move(track));
    shortOne.AddStage(std::move(brief));
    EXPECT_EQ(shortOne.GetDurationInMilliseconds(), 1);
}

// Meshes without geometry need no GPU buffer, and compressed frames stay on the CPU.
TEST(AnimationDef, BufferingStatesInOrder) {
    TModelDef model;
    // The second mesh hangs below the first and not below the model, so the buffer count later
    // shows that nested meshes are found too.
    TMeshDef *a = model.AddMesh(std::make_unique<TMeshDef>(&model));
    TMeshDef *b = a->AddMesh(std::make_unique<TMeshDef>(a));
    TAnimationDef *anim = model.AddEmptyAnimation("A");
    auto stage = std::make_unique<TAnimationStageDef>(anim);
    auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
    // Two frames long at the default rate of 60. The prepare call below turns this into the frame
    // count, and each buffer made by InitializeCaching is expected to hold that many frames.
    track->SetDuration(2.0f / 60);
    stage->AddInterpolator(std::move(track));
    anim->AddStage(std::move(stage));
    anim->PrepareAnimationData();
    ASSERT_EQ(anim->FrameCount(), 2);

    anim->InitializeCaching(nullptr);
    EXPECT_EQ(anim->BufferingState(), State::None) << "no mesh, no change";
    anim->InitializeCaching(&model);
    EXPECT_EQ(anim->BufferingState(), State::Started);
    ASSERT_EQ(anim->Buffers()->size(), 2u) << "one buffer a sub-mesh, none for the model root";
    EXPECT_EQ(anim->GetBuffer(&model), nullptr);
    // StartCaching hands out the buffer that InitializeCaching made for the mesh. It leaves the
    // state at Started, and the first frame accepted moves it on.
    TAnimationBuffer *ba = anim->StartCaching(a);
    TAnimationBuffer *bb = anim->StartCaching(b);
    ASSERT_TRUE(ba && bb);
    EXPECT_EQ(ba->Frames().size(), 2u);
    // Mesh a already has a buffer from the first call, so starting over from it raises a list
    // error instead of replacing the buffer.
    EXPECT_THROW(anim->InitializeCaching(a), sys::EListError);

    fmx::TVertexBuffer vertices({fmx::TVertexFormat::Vertex}, 3);
    // Vertex 2 gets recognisable values, to be found again in the decompressed positions at the
    // end.
    vertices.SetVertices(2, {1, 2, 3});
    fmx::TIndexBuffer indices(3);
    const TAnimationCachingFlags flags{Flag::Compressed, Flag::VertexPosition};
    anim->CacheFrame(ba, &vertices, nullptr, flags);
    EXPECT_EQ(anim->BufferingState(), State::Started) << "without indices nothing happens";
    EXPECT_EQ(ba->BufferedFrames(), 0);

    std::vector<State> seen;
    // The meshes take turns within a frame, as when a whole model is baked frame by frame. The
    // third call gives ba its second and last frame and already turns the state to Cached,
    // although bb has one of its two frames. Cached therefore does not mean that every buffer is
    // full.
    for (int frame = 0; frame < 2; ++frame)
        for (TAnimationBuffer *buffer : {ba, bb}) {
            anim->CacheFrame(buffer, &vertices, &indices, flags);
            seen.push_back(anim->BufferingState());
        }
    EXPECT_EQ(seen, (std::vector<State>{State::Caching, State::Caching, State::Cached, State::Cached}));
    anim->CacheFrame(ba, &vertices, &indices, flags);
    EXPECT_EQ(ba->BufferedFrames(), 2) << "a full buffer takes no more";
    EXPECT_EQ(anim->GetNextCacheFrame(a, 0), nullptr) << "not Ready yet";
    // Stopping marks this one buffer as buffered and leaves bb alone. FinalizeCaching below
    // reaches Ready all the same, without a StopCaching call for bb.
    anim->StopCaching(ba);
    EXPECT_TRUE(ba->IsBuffered());
    EXPECT_FALSE(bb->IsBuffered());
    anim->FinalizeCaching();
    EXPECT_EQ(anim->BufferingState(), State::Ready);
    EXPECT_EQ(anim->StartCaching(a), nullptr) << "Ready hands out no buffer";

    // The compressed stream belongs to the frame and may stand at its end after writing, so it is
    // rewound before it is unpacked. The downcast holds because the compressed component is kept
    // in a memory stream.
    auto *packed = static_cast<sys::TMemoryStream *>(anim->GetNextCacheFrame(a, 1)->GetCompressed(TMeshBufferComponent::Vertex));
    packed->SetPosition(0);
    auto positions = TAnimationFrameCompression::Decompress(*packed);
    // Three positions of three floats make 36 bytes. Float 7 is 2 x 3 + 1, the Y of vertex 2,
    // which was set to 2.
    ASSERT_EQ(positions->Size(), 36);
    EXPECT_EQ(reinterpret_cast<const float *>(positions->Memory())[7], 2.0f);
    // An index out of range falls back to frame 0. Clamping would give frame 1 for index 2, and
    // wrapping would give frame 1 for index -1, so these two lines rule out both.
    EXPECT_EQ(anim->GetNextCacheFrame(a, -1), ba->Frames()[0].get());
    EXPECT_EQ(anim->GetNextCacheFrame(a, 2), ba->Frames()[0].get());
    EXPECT_EQ(anim->GetNextCacheFrame(&model, 0), nullptr) << "the root has no buffer";

    // 2/60 s at 90 frames a second is 3 frames. The buffer object stays and is resized, but its
    // baked contents are dropped while the state remains Ready. Code that draws must therefore
    // check for a null frame and not rely on the state alone.
    anim->SetFrameRate(90);
    EXPECT_EQ(anim->FrameCount(), 3);
    EXPECT_EQ(anim->BufferingState(), State::Ready);
    EXPECT_EQ(ba->BufferedFrames(), 0);
    EXPECT_FALSE(ba->IsBuffered());
    ASSERT_EQ(ba->Frames().size(), 3u);
    EXPECT_FALSE(ba->Frames()[1]->GetIsCompressed(TMeshBufferComponent::Vertex)) << "emptied";
    EXPECT_EQ(anim->GetNextCacheFrame(a, 1), nullptr) << "nothing baked to draw";
    EXPECT_EQ(anim->GetNextCacheFrame(a, 7), nullptr) << "nor in frame 0";
}

// The argument may be any component by type, so the driver's class is checked at run time. Null is
// refused with the same error and is not taken as nothing to do.
TEST(AnimationDef, CacheTakesOnlyABakingDriver) {
    TModelDef model;
    TAnimationDef *anim = model.AddEmptyAnimation("A");
    fmx::TComponent other(nullptr);
    EXPECT_THROW(anim->Cache(&other), sys::EInvalidCast);
    EXPECT_THROW(anim->Cache(nullptr), sys::EInvalidCast);
}

// --- Merging tracks ---------------------------------------------------------------------------------------

struct TUnifyFixture {
    // Model has to stay declared before Anim, because members are initialised in order of
    // declaration and Anim is made by a call on Model.
    TModelDef Model;
    TJointDef *Joint = nullptr;
    TAnimationDef *Anim = Model.AddEmptyAnimation("A");
    TAnimationStageDef *Stage = nullptr;

    // Builds one stage tied to a root joint that is moved 5 along Z. That offset makes it visible
    // whether the joint's transform was multiplied into the merged keys. The plain pointer to the
    // stage is taken before the move, which leaves the object at its address.
    TUnifyFixture() {
        auto *humanoid = new THumanoidDef(&Model);
        Model.AddHumanoid(humanoid);
        humanoid->SetRoot(std::make_unique<TJointDef>(humanoid));
        Joint = humanoid->Root();
        Joint->SetTransform(TMatrix3D::CreateTranslation({0, 0, 5}));
        auto stage = std::make_unique<TAnimationStageDef>(Anim);
        stage->SetId("S");
        stage->SetReference(Joint);
        Stage = stage.get();
        Anim->AddStage(std::move(stage));
    }

    // Callers name both template arguments, since Value cannot be deduced from a braced list. Key
    // times run from 0 to 1 whatever the duration is, and one easing serves all keys of the track.
    template <class Track, class Value>
    Track *Add(const char *path, const std::vector<std::pair<float, Value>> &keys, float duration = 1.0f,
               fmx::TInterpolationType ease = fmx::TInterpolationType::Linear) {
        auto track = std::make_unique<Track>(Stage);
        track->SetPath(path);
        track->SetDuration(duration);
        for (const auto &[time, value] : keys)
            track->AddKey(time, value, ease);
        return static_cast<Track *>(Stage->AddInterpolator(std::move(track)));
    }

    // Finds the result by its class, which works because no test here adds a transformation track
    // itself. Null means that nothing was merged.
    TTransformationInterpolatorDef *Merged() const {
        for (const auto &item : Stage->Interpolators())
            if (auto *t = dynamic_cast<TTransformationInterpolatorDef *>(item.get()))
                return t;
        return nullptr;
    }
};

TEST(UnifyInterpolators, PositionAndScaleBecomeOneMatrixTrack) {
    // Both tracks have three keys at the same times, so they are joined key by key without
    // sampling. They differ in duration and easing to show which one wins: the longer duration,
    // and the easing of the scale.
    TUnifyFixture f;
    f.Add<TPoint3DInterpolatorDef, TPoint3D>("Position.Point", {{0, {0, 0, 0}}, {0.5f, {1, 0, 0}}, {1, {2, 2, 0}}}, 0.5f);
    f.Add<TPoint3DInterpolatorDef, TPoint3D>("Scale.Point", {{0, {1, 1, 1}}, {0.5f, {2, 2, 2}}, {1, {1, 3, 1}}}, 2.5f,
                                             fmx::TInterpolationType::Quadratic);
    f.Anim->UnifyInterpolators({}, {});
    ASSERT_EQ(f.Stage->Interpolators().size(), 1u) << "both sources removed";
    TTransformationInterpolatorDef *merged = f.Merged();
    ASSERT_NE(merged, nullptr);
    EXPECT_EQ(merged->Id(), "S_transform_merged_2");
    EXPECT_EQ(merged->Duration(), 2.5f);
    ASSERT_EQ(merged->Keys().size(), 3u);
    const TPoint3D positions[] = {{0, 0, 0}, {1, 0, 0}, {2, 2, 0}};
    const TPoint3D scales[] = {{1, 1, 1}, {2, 2, 2}, {1, 3, 1}};
    for (int k = 0; k < 3; ++k)
        ExpectNear(merged->Keys()[k]->Value(),
                   TMatrix3D::CreateScaling(scales[k]) * TMatrix3D::CreateTranslation(positions[k]) *
                       f.Joint->Transform(),
                   "scale x translation x the joint's transform");
    EXPECT_EQ(merged->Keys()[1]->Key(), 0.5f);
    EXPECT_EQ(merged->Keys()[1]->Interpolation(), fmx::TInterpolationType::Quadratic) << "the scale's, last";
}

TEST(UnifyInterpolators, RotationDecidesTheKeysAndTracksOfOtherCountsAreSampled) {
    TUnifyFixture f;
    // In absolute mode the joint's transform stays out of the product, so the 5 along Z must not
    // show up in the expected matrices.
    f.Stage->SetKeyUnifyAbsolute(true);
    // Five position keys face three rotation keys. The rotation sets the count, so the position is
    // sampled at 0, 0.5 and 1, giving X = 0, 2 and 4. These times fall exactly on keys, so the
    // quadratic easing cannot shift the values.
    f.Add<TPoint3DInterpolatorDef, TPoint3D>(
        "Position.Point", {{0, {0, 0, 0}}, {0.25f, {1, 0, 0}}, {0.5f, {2, 0, 0}}, {0.75f, {3, 0, 0}}, {1, {4, 0, 0}}},
        0.5f, fmx::TInterpolationType::Quadratic);
    const float half = std::numbers::pi_v<float> / 2;
    f.Add<TQuaternion3DInterpolatorDef, fmx::TQuaternion3D>(
        "Quaternion",
        {{0, fmx::TQuaternion3D::Identity}, {0.25f, fmx::TQuaternion3D::Create({0, 0, 1}, half / 2)},
         {1, fmx::TQuaternion3D::Create({0, 0, 1}, half)}},
        0.5f, fmx::TInterpolationType::Cubic);
    int calls = 0;
    // The callback runs once for each merged key and gets time, matrix and easing by reference.
    // The Euler order makes no difference to the result here, as the rotation is a quaternion
    // about Z alone.
    f.Anim->UnifyInterpolators({TUnifyInterpolatorOption::EulerZYX},
                               [&](TAnimationStageDef *stage, float &, TMatrix3D &, fmx::TInterpolationType &) {
                                   EXPECT_EQ(stage, f.Stage);
                                   ++calls;
                               });
    EXPECT_EQ(calls, 3);
    TTransformationInterpolatorDef *merged = f.Merged();
    ASSERT_EQ(merged->Keys().size(), 3u) << "the rotation's count";
    EXPECT_EQ(merged->Duration(), 1.0f) << "never below one second";
    // The position is sampled at k / 2 (its own time), the rotation's key times win where they are later.
    const float times[] = {0, 0.5f, 1};
    const float xs[] = {0, 2, 4};
    const float turns[] = {0, half / 2, half};
    for (int k = 0; k < 3; ++k) {
        ExpectNear(merged->Keys()[k]->Value(),
                   TMatrix3D::CreateRotationZ(turns[k]) * TMatrix3D::CreateTranslation({xs[k], 0, 0}),
                   "absolute: no joint transform");
        EXPECT_EQ(merged->Keys()[k]->Key(), times[k]);
        EXPECT_EQ(merged->Keys()[k]->Interpolation(), fmx::TInterpolationType::Linear)
            << "the position's easing (sampled, so linear) comes after the rotation's";
    }
}

TEST(UnifyInterpolators, EulerAnglesVectorsAndWhatIsLeftAlone) {
    TUnifyFixture f;
    f.Stage->SetKeyUnifyAbsolute(true);
    // Of two tracks with the path Position.Point the later one takes the role. The 9s would stand
    // out in the result if this first one were used.
    TPoint3DInterpolatorDef *first = f.Add<TPoint3DInterpolatorDef, TPoint3D>("Position.Point", {{0, {9, 9, 9}}});
    f.Add<TPoint3DInterpolatorDef, TPoint3D>("Position.Point", {{0, {1, 0, 0}}});
    TPoint3DInterpolatorDef *other = f.Add<TPoint3DInterpolatorDef, TPoint3D>("position.point", {{0, {0, 0, 0}}});
    // Euler angles are in degrees: 90 about Z must match a rotation by pi / 2. The two keys also
    // fix the length of the merged track.
    f.Add<TPoint3DInterpolatorDef, TPoint3D>("RotationAngle.Point", {{0, {0, 0, 90}}, {1, {0, 0, 90}}});
    // A single-key track beside a two-key rotation is sampled at t = 0 (not 0 / 0), which finds no pair.
    f.Anim->UnifyInterpolators({}, {});
    TTransformationInterpolatorDef *merged = f.Merged();
    ASSERT_NE(merged, nullptr);
    ASSERT_EQ(merged->Keys().size(), 2u);
    ExpectNear(merged->Keys()[0]->Value(), TMatrix3D::CreateRotationZ(std::numbers::pi_v<float> / 2),
               "an unsampled position stays at the origin");
    // Left are the first position track, the one with the lower-case path and the merged track.
    // The second position track was consumed and removed, even though its sampling found no value.
    ASSERT_EQ(f.Stage->Interpolators().size(), 3u);
    EXPECT_EQ(f.Stage->Interpolators()[0].get(), first) << "the earlier match of a role stays";
    EXPECT_EQ(f.Stage->Interpolators()[1].get(), other) << "paths are compared exactly";

    TUnifyFixture vector;
    vector.Stage->SetKeyUnifyAbsolute(true);
    // The square root of one half is both sine and cosine of 45 degrees. A quaternion holds half
    // the angle, so (0, s, 0, s) is a turn of 90 degrees about Y.
    const float s = std::sqrt(0.5f);
    vector.Add<TVector3DInterpolatorDef, fmx::TVector3D>("RotationAngle.Vector", {{0, {0, s, 0, s}}});
    vector.Anim->UnifyInterpolators({}, {});
    ExpectNear(vector.Merged()->Keys()[0]->Value(), TMatrix3D::CreateRotationY(std::numbers::pi_v<float> / 2),
               "a vector is a quaternion (X, Y, Z, W)");

    // A path without a part in the transform adds no merged track, and the stage keeps what it
    // had.
    TUnifyFixture none;
    none.Add<TPoint3DInterpolatorDef, TPoint3D>("Color.Point", {{0, {0, 0, 0}}});
    none.Anim->UnifyInterpolators({}, {});
    EXPECT_EQ(none.Stage->Interpolators().size(), 1u);
    EXPECT_EQ(none.Merged(), nullptr);
}

TEST(UnifyInterpolators, AFailingStageIsLoggedAndTheOthersGoOn) {
    TUnifyFixture f;
    f.Add<TPoint3DInterpolatorDef, TPoint3D>("Position.Point", {{0, {1, 0, 0}}, {1, {2, 0, 0}}});
    // The second stage has no reference, so it also shows that a stage can be merged without a
    // joint. It stands after the failing one, so it is reached only if the error does not end the
    // loop.
    auto second = std::make_unique<TAnimationStageDef>(f.Anim);
    second->SetId("T");
    TAnimationStageDef *other = second.get();
    f.Anim->AddStage(std::move(second));
    auto track = std::make_unique<TPoint3DInterpolatorDef>(other);
    track->SetPath("Scale.Point");
    track->AddKey(0, {2, 2, 2}, fmx::TInterpolationType::Linear);
    other->AddInterpolator(std::move(track));

    fmx::LogCapture log;
    // Throws at the first key of stage S, before that key is stored. By then the merged track is
    // already in the stage, which is why two interpolators and no keys are found below. Source
    // tracks are removed after the keys are done, so a failure loses no animation data.
    f.Anim->UnifyInterpolators({}, [](TAnimationStageDef *stage, float &, TMatrix3D &, fmx::TInterpolationType &) {
        if (stage->Id() == "S")
            throw sys::Exception("no");
    });
    EXPECT_TRUE(log.Contains("failed to unify stage interpolators: S\r\nno"));
    EXPECT_EQ(f.Stage->Interpolators().size(), 2u) << "the source stays beside the unfinished merge";
    EXPECT_EQ(f.Merged()->Keys().size(), 0u);
    ASSERT_EQ(other->Interpolators().size(), 1u);
    EXPECT_STREQ(other->Interpolators()[0]->ClassName(), "TTransformationInterpolatorDef");
}

} // namespace
} // namespace velmora
