// Animations of a model and their manager, on a fake clock: frame counts and cached frame indices, loading
// key animations from an animation definition, playing, switching and stepping animations through the
// animation timer with ForceStep, the manager's registry, and the timer's step itself.
#include "lib/models/Velmora.Animation.h"
#include "lib/models/Velmora.HAnim.h"
#include "lib/models/Velmora.Model.h"
#include "lib/scene/Velmora.Utils.Duplication.h"
#include "platform/fmx/core/AniThread.h"
#include "platform/fmx/core/Log.h"
#include "v3d/PythonSupport.h"
#include "v3d/V3DSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <memory>

namespace velmora {
namespace {

using fmx::TPoint3D;

// A model built from a definition with two quads, "hip" and "knee", and a clock the test moves. Each
// animation definition has one stage that moves one quad's position from 0 to (2, 0, 0).
class Animation : public ::testing::Test {
protected:
    void SetUp() override {
        InitializeAnimationModule();
        // Far from where any earlier forced step happened.
        Now = TVelmoraAnimationManager::LastTickTime() + 1000.0;
        PreviousClock = fmx::TAnimationTimer::SetTickSource([this] { return Now; });
        auto def = std::make_unique<TModelDef>();
        def->SetId("legs");
        for (const char *name : {"hip", "knee"}) {
            TMeshDef *quad = def->AddMesh(std::make_unique<TMeshDef>(def.get()));
            quad->SetId(name);
            quad->AddPolygon(std::vector<TPoint3D>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
            BoneDefs.push_back(quad);
        }
        ModelDef = def.get();
        Model = new TVelmoraModel(&Root);
        // The model takes its share of the definition and frees it with itself.
        Model->LoadFromDefinition(def.release());
        Manager = Model->AnimationManager();
        for (const char *name : {"hip", "knee"})
            Bones.push_back(dynamic_cast<TVelmoraMesh *>(Model->FindControlByDeepSearch(name)));
        ASSERT_NE(Bones[1], nullptr);
    }
    void TearDown() override {
        Root.DestroyComponents();
        fmx::TAnimationTimer::Destroy();
        fmx::TAnimationTimer::SetTickSource(PreviousClock);
        FinalizeAnimationModule();
    }

    TAnimationDef *Definition(const std::string &id, TMeshDef *target, float duration) {
        auto def = std::make_unique<TAnimationDef>(ModelDef);
        def->SetId(id);
        auto stage = std::make_unique<TAnimationStageDef>(def.get());
        stage->SetId(id + "_stage");
        stage->SetReference(target);
        auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
        track->SetId(id + "_position");
        track->SetDuration(duration);
        track->SetLoop(true);
        track->AddKey(0.0f, {0, 0, 0}, fmx::TInterpolationType::Linear);
        track->AddKey(1.0f, {2, 0, 0}, fmx::TInterpolationType::Linear);
        stage->AddInterpolator(std::move(track));
        def->AddStage(std::move(stage));
        return ModelDef->AddAnimation(std::move(def));
    }

    // Made by the model as it makes the animations of its definition.
    TVelmoraAnimation *Add(const std::string &id, int bone = 0, float duration = 1.0f) {
        return Model->CreateAnimationInstance(Definition(id, BoneDefs[static_cast<size_t>(bone)], duration));
    }

    fmx::LogCapture Log; // meshes without material say so
    double Now = 0.0;
    fmx::TAniTickSource PreviousClock;
    fmx::TComponent Root{nullptr};
    TModelDef *ModelDef = nullptr;
    std::vector<TMeshDef *> BoneDefs;
    TVelmoraModel *Model = nullptr;
    TVelmoraAnimationManager *Manager = nullptr;
    std::vector<TVelmoraMesh *> Bones;
};

TEST_F(Animation, FrameCountIsTheCeilingOfSixtyFramesASecondWithoutSingleNoise) {
    struct Case {
        float duration;
        int32_t frames;
    };
    for (const Case c : {Case{1.5f, 90}, Case{1.51f, 91}, Case{0.0f, 0}, Case{0.1f, 6}, Case{1.1f, 66}}) {
        TVelmoraAnimation *animation = Add("a" + std::to_string(c.frames), 0, c.duration);
        EXPECT_EQ(animation->FrameCount(), c.frames) << c.duration;
        EXPECT_EQ(animation->FrameRate(), 60);
        EXPECT_FLOAT_EQ(animation->Skeleton()->Duration(), c.duration);
    }
}

// A duration read or made far beyond any frame count saturates the count instead of converting out of range;
// a track that never ends (NaN, infinite) has no length to count frames in and is refused, naming the
// animation, before any key animation is made.
TEST_F(Animation, FrameCountsSaturateAndEndlessDurationsAreRefused) {
    TVelmoraAnimation *longest = Add("longest", 0, std::numeric_limits<float>::max());
    EXPECT_EQ(longest->FrameCount(), std::numeric_limits<int32_t>::max());
    longest->Skeleton()->SetCurrentTime(std::numeric_limits<float>::max());
    longest->ProcessAnimationRemote(0.0f, 0.0f);
    EXPECT_EQ(longest->CurrentCacheFrameIndex(), std::numeric_limits<int32_t>::max() - 1) << "the last frame";

    const TAnimationDef &def = *longest->Def();
    const struct {
        double seconds;
        int32_t frames;
    } counts[] = {{1e300, std::numeric_limits<int32_t>::max()},
                  {-1e300, std::numeric_limits<int32_t>::min()},
                  {std::numeric_limits<double>::infinity(), std::numeric_limits<int32_t>::max()},
                  {std::numeric_limits<double>::quiet_NaN(), 0}};
    for (const auto &c : counts)
        EXPECT_EQ(def.ComputeFrameCount(c.seconds), c.frames) << c.seconds;

    for (const float endless : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                                -std::numeric_limits<float>::infinity()}) {
        TAnimationDef *bad = Definition("endless", BoneDefs[0], endless);
        TVelmoraAnimation *refused = TVelmoraAnimation::CreateEx(Manager);
        refused->SetParent(Model);
        try {
            refused->LoadFromAnimationDef(bad);
            ADD_FAILURE() << endless;
        } catch (const sys::EConvertError &e) {
            EXPECT_STREQ(e.what(), "the duration of animation endless (stage endless_stage) is not a finite number");
        }
        EXPECT_EQ(refused->Def(), nullptr);
        EXPECT_TRUE(refused->Skeleton()->Interpolators().empty());
        refused->Free();
    }
}

// Model files whose animation track lasts for ever, or longer than a single can hold, are refused on load
// and leave no model behind; the same file with a plain duration loads. Python writes the files from one the
// exporter made. A number beyond the single range (JSON or BSON) would read as an infinite duration: it is
// refused naming the animation. NaN and the infinities, which only BSON carries, never read as numbers.
TEST(AnimationFile, DurationsThatAreNotFiniteAreRefusedOnLoad) {
    fmx::LogCapture quiet; // the mesh has no material
    TModelDef def;
    def.SetId("flag");
    TMeshDef *flag = def.AddMesh(std::make_unique<TMeshDef>(&def));
    flag->SetId("Flag");
    flag->AddPolygon(std::vector<TPoint3D>{{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}});
    auto wave = std::make_unique<TAnimationDef>(&def);
    wave->SetId("Wave");
    auto stage = std::make_unique<TAnimationStageDef>(wave.get());
    stage->SetId("WaveStage");
    stage->SetReference(flag);
    auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
    track->AddKey(0.0f, {0, 0, 0}, fmx::TInterpolationType::Linear);
    track->AddKey(1.0f, {0, 1, 0}, fmx::TInterpolationType::Linear);
    stage->AddInterpolator(std::move(track));
    wave->AddStage(std::move(stage));
    def.AddAnimation(std::move(wave));

    testing::TempFolder folder{"velmora-durations-"};
    const sys::TBytes source = testing::SaveV3D(def, TVelmoraV3DFormat::JSONFormat, {});
    std::ofstream(folder / "source.v3d", std::ios::binary)
        .write(reinterpret_cast<const char *>(source.data()), static_cast<std::streamsize>(source.size()));
    const char *const endless = "the duration of animation Wave (stage WaveStage) is not a finite number";
    const char *const unreadable = "failed to load animation stage WaveStage - ";
    const struct {
        const char *File, *Duration; // a Python expression
        int Format;                  // 0 BSON, 1 JSON
        const char *Error;           // null: loads
    } cases[] = {{"plain.v3d", "2.5", 0, nullptr},
                 {"beyond-single.json.v3d", "1e39", 1, endless},
                 {"beyond-single.bson.v3d", "-1e39", 0, endless},
                 {"nan.v3d", "float('nan')", 0, unreadable},
                 {"inf.v3d", "float('inf')", 0, unreadable},
                 {"minus-inf.v3d", "float('-inf')", 0, unreadable}};
    std::string script = "data = open(folder + 'source.v3d', 'rb').read()\n"
                         "doc = json.loads(data[32:].decode('utf-8'))\n"
                         "def write(name, duration, fmt):\n"
                         "    for track in doc['Animations'][0]['Stages'][0]['Interpolators']:\n"
                         "        track['Duration'] = duration\n"
                         "    body = bson.encode(doc) if fmt == 0 else json.dumps(doc).encode('utf-8')\n"
                         "    head = data[:24] + struct.pack('<i', fmt) + data[28:32]\n"
                         "    open(folder + name, 'wb').write(head + body)\n";
    for (const auto &c : cases)
        script += std::string("write('") + c.File + "', " + c.Duration + ", " + std::to_string(c.Format) + ")\n";
    std::string output;
    ASSERT_EQ(testing::RunPython(folder, "import bson, json, struct\nfolder = '" + (folder / "").string() + "'\n",
                                 script, output),
              0)
        << output;

    fmx::TComponent root(nullptr);
    for (const auto &c : cases) {
        const std::string file = (folder / c.File).string();
        if (!c.Error) {
            TVelmoraModel *model = TVelmoraModel::LoadNewModelFromFile(&root, nullptr, file, {});
            ASSERT_NE(model, nullptr);
            TVelmoraAnimation *loaded = model->AnimationManager()->GetAnimation("Wave");
            ASSERT_NE(loaded, nullptr);
            EXPECT_EQ(loaded->FrameCount(), 150);
            model->Free();
            continue;
        }
        const std::string error =
            testing::ErrorOf([&] { TVelmoraModel::LoadNewModelFromFile(&root, nullptr, file, {}); });
        EXPECT_NE(error.find(c.Error), std::string::npos) << c.File << ": " << error;
        EXPECT_EQ(root.ComponentCount(), 0) << c.File;
    }
}

// Baking poses frame 0 at the start and the last frame at the end, so the frame for a normalised time t is
// (count - 1) x t rounded half to even: the end is the last frame, looping or not, and a time beyond either
// end (an easing that overshoots) holds that end's frame.
TEST_F(Animation, CachedFrameIndexRunsFromTheFirstToTheLastFrameUnlessAFrameIsFixed) {
    struct Case {
        float duration; // at 60 frames a second
        int32_t frames;
        float normalised;
        bool looping;
        int32_t frame;
    };
    const Case cases[] = {
        {1.5f, 90, 0.0f, false, 0},     {1.5f, 90, 0.0f, true, 0},     {1.5f, 90, 0.25f, false, 22},
        {1.5f, 90, 0.5f, true, 44},     {1.5f, 90, 0.75f, false, 67},  {1.5f, 90, 1.0f, false, 89},
        {1.5f, 90, 1.0f, true, 89},     {1.5f, 90, 1.25f, false, 89},  {1.5f, 90, -0.25f, true, 0},
        {0.05f, 3, 0.25f, false, 0},    {0.05f, 3, 0.5f, true, 1},     {0.05f, 3, 1.0f, false, 2},
        {0.05f, 3, 1.0f, true, 2},      {0.03f, 2, 0.5f, false, 0},    {0.03f, 2, 1.0f, true, 1},
        {0.01f, 1, 1.0f, false, 0},     {0.01f, 1, 0.5f, true, 0},
    };
    int made = 0;
    for (const Case &c : cases) {
        TVelmoraAnimation *animation = Add("walk" + std::to_string(made++), 0, c.duration);
        const std::string name = std::to_string(c.frames) + " frames at " + std::to_string(c.normalised) +
                                 (c.looping ? ", looping" : "");
        ASSERT_EQ(animation->FrameCount(), c.frames) << name;
        animation->Skeleton()->SetLoop(c.looping);
        animation->Skeleton()->SetCurrentTime(c.duration * c.normalised);
        animation->ProcessAnimationRemote(0.0f, 0.0f);
        EXPECT_EQ(animation->CurrentCacheFrameIndex(), c.frame) << name;
    }

    TVelmoraAnimation *animation = Add("walk", 0, 1.5f);
    animation->Skeleton()->SetCurrentTime(0.75f);
    animation->ProcessAnimationRemote(0.0f, 0.0f);
    animation->SetFixedCacheFrame(90);
    EXPECT_EQ(animation->FixedCacheFrame(), 0);
    EXPECT_EQ(animation->CurrentCacheFrameIndex(), 0);
    animation->SetFixedCacheFrame(-5);
    EXPECT_EQ(animation->FixedCacheFrame(), -5);
    EXPECT_EQ(animation->CurrentCacheFrameIndex(), 44) << "a negative frame means computed";
    EXPECT_EQ(animation->GetCurrentCachedFrame(nullptr), nullptr);
}

TEST_F(Animation, LoadingAimsOneKeyAnimationAtEachStagesControl) {
    TVelmoraAnimation *animation = Add("walk", 1);
    EXPECT_EQ(animation->Name(), "walk");
    EXPECT_EQ(animation->Id(), "walk");
    ASSERT_EQ(animation->Skeleton()->Interpolators().size(), 1u);
    TPropertyKeyAnimation *keys = animation->Skeleton()->Interpolators()[0];
    EXPECT_EQ(keys->Parent(), Bones[1]);
    EXPECT_EQ(keys->Owner(), animation);
    ASSERT_EQ(keys->Elements().size(), 1u);
    EXPECT_EQ(keys->Elements()[0].first, Bones[1]);
    EXPECT_EQ(animation->Skeleton()->Parent(), Model);
    EXPECT_FALSE(animation->IsRunning());

    struct Case {
        int bone;
        const char *text;
    };
    // The definition's stage refers to no bone, or to one the model does not have.
    TMeshDef tail(nullptr);
    tail.SetId("tail");
    for (const Case c : {Case{-1, "point3d interpolator definition bad_stage reference not set"},
                         Case{2, "position interpolator - target tail not found"}}) {
        TAnimationDef *def = Definition("bad", c.bone < 0 ? nullptr : c.bone < 2 ? BoneDefs[0] : &tail, 1.0f);
        TVelmoraAnimation *broken = TVelmoraAnimation::CreateEx(Manager);
        broken->SetParent(Model);
        try {
            broken->LoadFromAnimationDef(def);
            ADD_FAILURE() << c.text;
        } catch (const sys::Exception &e) {
            EXPECT_STREQ(e.what(), c.text);
        }
        EXPECT_TRUE(broken->Skeleton()->Interpolators().empty());
    }

    // A parent that is not a model.
    TVelmoraAnimation *stray = TVelmoraAnimation::CreateEx(Manager);
    stray->SetParent(Bones[0]);
    EXPECT_THROW(stray->LoadFromAnimationDef(Definition("stray", BoneDefs[0], 1.0f)), sys::EInvalidCast);
}

TEST_F(Animation, ModelPlaysSwitchesAndStepsItsAnimations) {
    TVelmoraAnimation *hip = Add("hip_swing", 0);
    TVelmoraAnimation *knee = Add("knee_swing", 1);
    EXPECT_TRUE(TVelmoraAnimationManager::ForceStep(0.0)) << "no timer yet";

    EXPECT_EQ(Manager->PlayAnimation("hip_swing"), hip);
    EXPECT_TRUE(hip->IsRunning());
    EXPECT_EQ(Manager->GetCurrentAnimation(), hip);
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02)) << "sets the timer's time";
    Now += 0.5;
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    EXPECT_FLOAT_EQ(Bones[0]->Position().X(), 1.0f);
    Now += 0.01;
    EXPECT_FALSE(TVelmoraAnimationManager::ForceStep(0.02)) << "within the gap";
    EXPECT_FLOAT_EQ(Bones[0]->Position().X(), 1.0f);
    Now += 0.24;
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    EXPECT_FLOAT_EQ(Bones[0]->Position().X(), 1.5f);

    EXPECT_EQ(Manager->PlayAnimation("knee_swing"), knee);
    EXPECT_FALSE(hip->IsRunning()) << "the previous animation stops";
    EXPECT_EQ(Manager->GetCurrentAnimationName(), "knee_swing");
    Now += 0.25;
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    EXPECT_FLOAT_EQ(Bones[1]->Position().X(), 0.5f);
    EXPECT_FLOAT_EQ(Bones[0]->Position().X(), 1.5f) << "the stopped animation stays where it was";

    // Playing the running current animation changes nothing; a stopped current one starts over.
    EXPECT_EQ(Manager->PlayAnimation("knee_swing"), knee);
    EXPECT_FLOAT_EQ(knee->Skeleton()->CurrentTime(), 0.25f);
    knee->Stop();
    EXPECT_EQ(Manager->PlayAnimation(knee), knee);
    EXPECT_TRUE(knee->IsRunning());
    EXPECT_FLOAT_EQ(knee->Skeleton()->CurrentTime(), 0.0f);
    EXPECT_FLOAT_EQ(Bones[1]->Position().X(), 0.0f);
    EXPECT_EQ(Manager->PlayAnimation("none"), nullptr);
    EXPECT_FALSE(knee->IsRunning());

    // Looping past the end.
    Manager->PlayAnimation(hip);
    Now += 1.25;
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    EXPECT_TRUE(hip->IsRunning());
    EXPECT_FLOAT_EQ(Bones[0]->Position().X(), 0.0f) << "a looping skeleton starts over at its end";

    // Reset and speed.
    hip->SetSpeed(2.0f);
    EXPECT_FLOAT_EQ(hip->Skeleton()->Interpolators()[0]->Duration(), 2.0f);
    EXPECT_FLOAT_EQ(hip->Skeleton()->Duration(), 1.0f);
    hip->Reset();
    EXPECT_FLOAT_EQ(hip->Skeleton()->CurrentTime(), 0.0f);
}

// An animation of a 2 s track on the hip and a 3 s track on the knee, neither looping: once past 2 s the hip
// holds its last key (2, 0, 0) while the knee goes on. Live playback and the baking steps (each track on
// its own clock) pose the same at every step.
TEST_F(Animation, AFinishedTrackHoldsItsLastKeyLiveAndBaked) {
    TAnimationDef *def = Definition("stride", BoneDefs[0], 2.0f);
    {
        auto stage = std::make_unique<TAnimationStageDef>(def);
        stage->SetId("stride_knee");
        stage->SetReference(BoneDefs[1]);
        auto track = std::make_unique<TPoint3DInterpolatorDef>(stage.get());
        track->SetId("stride_knee_position");
        track->SetDuration(3.0f);
        track->AddKey(0.0f, {0, 0, 0}, fmx::TInterpolationType::Linear);
        track->AddKey(1.0f, {3, 0, 0}, fmx::TInterpolationType::Linear);
        stage->AddInterpolator(std::move(track));
        def->AddStage(std::move(stage));
    }
    for (const auto &stage : *def->Stages())
        for (const auto &track : stage->Interpolators())
            dynamic_cast<TPoint3DInterpolatorDef &>(*track).SetLoop(false);
    TVelmoraAnimation *animation = Model->CreateAnimationInstance(def);
    ASSERT_NE(animation, nullptr);
    ASSERT_FLOAT_EQ(animation->Skeleton()->Duration(), 3.0f);

    // Steps of 0.3 s up to 2.7 s: the hip at min(t, 2) / 2 * 2, the knee at t / 3 * 3.
    std::vector<std::pair<float, float>> expected;
    for (int step = 1; step <= 9; ++step) {
        const float t = 0.3f * static_cast<float>(step);
        expected.emplace_back(std::min(t, 2.0f), t);
    }
    Manager->PlayAnimation(animation);
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    std::vector<std::pair<float, float>> live;
    for (int step = 1; step <= 9; ++step) {
        Now += 0.3;
        ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
        live.emplace_back(Bones[0]->Position().X(), Bones[1]->Position().X());
    }
    animation->Stop();

    animation->ResetCaching();
    animation->ProcessAnimationRemote(0.0f, 0.0f);
    EXPECT_FLOAT_EQ(Bones[0]->Position().X(), 0.0f);
    std::vector<std::pair<float, float>> baked;
    for (int step = 1; step <= 9; ++step) {
        animation->ProcessAnimationRemote(0.3f * static_cast<float>(step), 0.3f);
        baked.emplace_back(Bones[0]->Position().X(), Bones[1]->Position().X());
    }
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(live[i].first, expected[i].first, 1e-4) << "live hip, step " << i + 1;
        EXPECT_NEAR(live[i].second, expected[i].second, 1e-4) << "live knee, step " << i + 1;
        EXPECT_NEAR(baked[i].first, expected[i].first, 1e-4) << "baked hip, step " << i + 1;
        EXPECT_NEAR(baked[i].second, expected[i].second, 1e-4) << "baked knee, step " << i + 1;
    }
}

// A model copied while it plays: the copy has its own animation of each of the original's, under the same
// names and in the same order, aimed at its own meshes, and plays the one the original plays from where
// that one is. On the same timer steps its bone stands where the original's does; stopped, the original's
// stays while the copy's moves on, and the copy plays on once the original is freed. An animation copied
// alone has no manager to join: the copy fails with that error and leaves nothing behind.
TEST_F(Animation, ACopyOfAPlayingModelPlaysTheSameAnimationsOnItsOwnMeshes) {
    TVelmoraAnimation *hip = Add("hip_swing", 0);
    Add("knee_swing", 1, 2.0f);
    ASSERT_EQ(Manager->PlayAnimation("hip_swing"), hip);
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    Now += 0.25;
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    ASSERT_FLOAT_EQ(Bones[0]->Position().X(), 0.5f);

    TVelmoraDuplicator duplicator;
    auto *copy = dynamic_cast<TVelmoraModel *>(duplicator.Duplicate(Model, &Root, {}));
    ASSERT_NE(copy, nullptr);
    TVelmoraAnimationManager *copied = copy->AnimationManager();
    ASSERT_NE(copied, nullptr);
    ASSERT_EQ(copied->Animations().size(), 2u);
    EXPECT_EQ(copied->Animations()[0].first, "hip_swing");
    EXPECT_EQ(copied->Animations()[1].first, "knee_swing");
    EXPECT_EQ(copied->GetCurrentAnimationName(), "hip_swing");
    EXPECT_TRUE(copied->GetAnimation("hip_swing")->IsRunning());
    EXPECT_FALSE(copied->GetAnimation("knee_swing")->IsRunning());
    EXPECT_EQ(copied->GetAnimation("hip_swing")->Manager(), copied);
    auto *copyHip = dynamic_cast<TVelmoraMesh *>(copy->FindControlByDeepSearch("hip"));
    ASSERT_NE(copyHip, nullptr);
    ASSERT_NE(copyHip, Bones[0]);
    EXPECT_FLOAT_EQ(copyHip->Position().X(), 0.5f) << "posed where the original is";

    // Linear from 0 to 2 in 1 s: 0.75 s in, both at 1.5.
    Now += 0.5;
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    EXPECT_FLOAT_EQ(Bones[0]->Position().X(), 1.5f);
    EXPECT_FLOAT_EQ(copyHip->Position().X(), 1.5f);

    hip->Stop();
    Now += 0.125;
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    EXPECT_FLOAT_EQ(Bones[0]->Position().X(), 1.5f) << "the original's stays where it stopped";
    EXPECT_FLOAT_EQ(copyHip->Position().X(), 1.75f) << "the copy's moves its own bone on";

    Model->Free();
    Model = nullptr;
    Now += 0.0625;
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    EXPECT_FLOAT_EQ(copyHip->Position().X(), 1.875f) << "the copy plays on from the definitions it holds";

    TVelmoraDuplicator alone;
    try {
        alone.Duplicate(copied->GetAnimation("knee_swing"), nullptr, {});
        ADD_FAILURE() << "an animation copied without a manager";
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), animtexts::SDuplicateNoManager);
    }
}

// A manager is copied with its model. Asked to copy one with animations on its own, into no owner, another
// model or a component that is no mesh, the duplicator refuses with that error before it makes anything:
// the owner gains no component, nothing is mapped or finished, and the original plays on. One without
// animations is copied as an empty manager of the mesh it is given.
TEST_F(Animation, AManagerWithAnimationsIsNotCopiedWithoutItsModel) {
    TVelmoraAnimation *hip = Add("hip_swing", 0);
    Add("knee_swing", 1);
    ASSERT_EQ(Manager->PlayAnimation("hip_swing"), hip);
    auto *other = new TVelmoraModel(&Root);
    for (fmx::TComponent *owner : {static_cast<fmx::TComponent *>(nullptr), static_cast<fmx::TComponent *>(other),
                                   static_cast<fmx::TComponent *>(Bones[1]), &Root}) {
        const int components = owner ? owner->ComponentCount() : 0;
        TVelmoraDuplicator duplicator;
        int finished = 0;
        duplicator.OnDuplicate = [&finished](fmx::TComponent *source, fmx::TComponent *clone, TVelmoraDuplicator *d) {
            ++finished;
            d->DoOnDuplicate(source, clone, d);
        };
        try {
            duplicator.Duplicate(Manager, owner, {});
            ADD_FAILURE() << "a manager with animations copied without its model";
        } catch (const sys::Exception &e) {
            EXPECT_STREQ(e.what(), animtexts::SDuplicateManagerAlone);
        }
        EXPECT_EQ(owner ? owner->ComponentCount() : 0, components);
        EXPECT_TRUE(duplicator.ObjectMap().empty());
        EXPECT_EQ(finished, 0);
    }
    ASSERT_EQ(Manager->Animations().size(), 2u);
    EXPECT_EQ(Manager->GetCurrentAnimation(), hip);
    EXPECT_EQ(hip->Manager(), Manager);
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    Now += 0.25;
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    EXPECT_FLOAT_EQ(Bones[0]->Position().X(), 0.5f) << "the original plays on";

    Manager->Clear();
    TVelmoraDuplicator duplicator;
    auto *empty = dynamic_cast<TVelmoraAnimationManager *>(duplicator.Duplicate(Manager, other, {}));
    ASSERT_NE(empty, nullptr);
    EXPECT_NE(empty, Manager);
    EXPECT_EQ(empty->Owner(), other);
    EXPECT_EQ(empty->Mesh(), other);
    EXPECT_TRUE(empty->Animations().empty());
    EXPECT_EQ(empty->GetCurrentAnimation(), nullptr);
}

TEST_F(Animation, NextAndPreviousWrapAroundInRegistrationOrder) {
    EXPECT_EQ(Manager->PlayNextAnimation(), nullptr);
    EXPECT_EQ(Manager->PlayPreviousAnimation(), nullptr);
    EXPECT_EQ(Manager->GetCurrentAnimation(), nullptr);
    TVelmoraAnimation *a = Add("zeta");
    TVelmoraAnimation *b = Add("alpha", 1);
    TVelmoraAnimation *c = Add("mid");
    EXPECT_EQ(Manager->GetFirstAnimation(), a);
    EXPECT_EQ(Manager->GetLastAnimation(), c);
    EXPECT_EQ(Manager->PlayPreviousAnimation(), c) << "without current, the last";
    EXPECT_EQ(Manager->PlayNextAnimation(), a) << "after the last, the first";
    EXPECT_EQ(Manager->PlayNextAnimation(), b);
    EXPECT_FALSE(a->IsRunning());
    EXPECT_EQ(Manager->PlayPreviousAnimation(), a);
    EXPECT_EQ(Manager->PlayPreviousAnimation(), c) << "before the first, the last";
    Manager->SetCurrentAnimation(nullptr);
    EXPECT_EQ(Manager->PlayNextAnimation(), a) << "without current, the first";
}

TEST_F(Animation, RegistryOwnsItsAnimationsAndReHomingExtractsThem) {
    TVelmoraAnimation *walk = Add("walk");
    TVelmoraAnimation *other = TVelmoraAnimation::CreateEx(Manager);
    EXPECT_EQ(Manager->AddAnimation("walk", other), walk) << "an id taken keeps its animation";
    EXPECT_EQ(Manager->GetAnimation("walk"), walk);
    EXPECT_EQ(Manager->Animations().size(), 1u);

    // Moving to another manager takes the entry out of the first without freeing the animation.
    TVelmoraModel second(nullptr);
    TVelmoraAnimationManager *manager2 = second.AnimationManager();
    walk->SetManager(manager2);
    EXPECT_EQ(Manager->GetAnimation("walk"), nullptr);
    EXPECT_EQ(manager2->GetAnimation("walk"), walk);
    EXPECT_EQ(walk->Manager(), manager2);
    Manager->Clear();
    EXPECT_EQ(manager2->GetAnimation("walk")->Id(), "walk") << "still alive";

    // Freed by its owner, an animation leaves the registry it is in.
    auto *copy = Add("copy");
    copy->Free();
    EXPECT_EQ(Manager->GetAnimation("copy"), nullptr);
    EXPECT_EQ(Manager->GetCurrentAnimation(), nullptr);
    manager2->Clear();
    EXPECT_TRUE(manager2->Animations().empty());

    fmx::TComponent plain(nullptr);
    EXPECT_THROW(new TVelmoraAnimationManager(&plain), sys::EInvalidCast) << "the owner must be a mesh control";
    EXPECT_EQ(plain.ComponentCount(), 0);
}

TEST_F(Animation, SkinningAndDrawingAskForTheModelsCurrentAnimation) {
    const TSkinAnimationQuery query = SetSkinAnimationQuery({});
    SetSkinAnimationQuery(query);
    ASSERT_TRUE(query) << "installed with the module";
    TSkinAnimationState state;
    TMeshBufferObject *frame = nullptr;
    EXPECT_FALSE(query(Model, state)) << "no animation";
    EXPECT_FALSE(Manager->GetCurrentAnimationFrame(BoneDefs[0], frame));

    TVelmoraAnimation *walk = Add("walk");
    walk->SetUseTransform(true);
    walk->SetTransformMatrix(fmx::TMatrix3D::CreateScaling({2, 2, 2}));
    ASSERT_TRUE(query(Model, state));
    EXPECT_EQ(state.Def, walk->Def());
    EXPECT_FALSE(state.Running);
    EXPECT_TRUE(state.UseTransform);
    EXPECT_EQ(state.TransformMatrix, fmx::TMatrix3D::CreateScaling({2, 2, 2}));
    Manager->PlayAnimation(walk);
    ASSERT_TRUE(query(Model, state));
    EXPECT_TRUE(state.Running);
    EXPECT_FALSE(query(Bones[0], state)) << "a mesh that is not a model";
    // Not baked: the meshes draw their own data.
    EXPECT_TRUE(Manager->GetCurrentAnimationFrame(BoneDefs[0], frame));
    EXPECT_EQ(frame, nullptr);
}

// Counts the frames the timer's steps pose.
class TCountingAnimation : public fmx::TAnimation {
    VELMORA_CLASS(TCountingAnimation, fmx::TAnimation, "AnimationTest")
    explicit TCountingAnimation(fmx::TComponent *owner) : fmx::TAnimation(owner) {}
    int Frames = 0;
    std::function<void()> OnFrame;

protected:
    void ProcessAnimation() override {
        ++Frames;
        if (OnFrame)
            OnFrame();
    }
};

TEST_F(Animation, TimerStepsTheCaretOnlyEveryTwelfthTimeAndSurvivesRemovals) {
    fmx::TComponent owner(nullptr);
    auto make = [&](const char *style) {
        auto *animation = new TCountingAnimation(&owner);
        animation->SetDuration(100.0f);
        animation->SetStyleName(style);
        animation->Start();
        animation->Frames = 0;
        return animation;
    };
    TCountingAnimation *caret = make("Caret");
    TCountingAnimation *plain = make("");
    for (int i = 0; i < 24; ++i) {
        Now += 0.05;
        ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    }
    EXPECT_EQ(caret->Frames, 2);
    EXPECT_EQ(plain->Frames, 24);
    EXPECT_EQ(caret->Tag(), 24);

    // The last animation stops the others while it is stepped; the walk neither skips nor reads past.
    TCountingAnimation *last = make("");
    last->OnFrame = [&] {
        caret->Stop();
        plain->Stop();
    };
    Now += 0.05;
    ASSERT_TRUE(TVelmoraAnimationManager::ForceStep(0.02));
    EXPECT_GE(last->Frames, 1);
    EXPECT_EQ(plain->Frames, 24);
    EXPECT_EQ(fmx::TAnimationTimer::AniThread()->Animations().size(), 1u);
    EXPECT_DOUBLE_EQ(fmx::TAnimationTimer::AniThread()->Time(), Now);
}

} // namespace
} // namespace velmora
