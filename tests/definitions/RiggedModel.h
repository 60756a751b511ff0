// A small rigged model the animation tests share: an arm of three vertices along X skinned to a shoulder
// and an elbow joint (the middle vertex halfway to each), a material, a light and a camera, and the
// animation "wave" of two stages over one second: the shoulder rises by 2 and the elbow turns 90 degrees
// about Z around its own place.
#pragma once

#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "lib/definitions/Velmora.DefTypes.Interpolators.h"
#include "lib/definitions/Velmora.DefTypes.Skin.h"

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

namespace velmora::testing {

struct TRiggedModel {
    TModelDef Model;
    TMeshDef *Arm;
    THumanoidDef *Humanoid;
    TJointDef *Shoulder;
    TJointDef *Elbow;
    TAnimationDef *Wave;

    TRiggedModel() {
        Model.SetId("Rig");
        auto *skinMaterial = new TMaterialDef(&Model, "Skin");
        skinMaterial->Kind = TMaterialDefKind::mkColor;
        auto *sun = new TLightDef(&Model);
        sun->SetId("Sun");
        auto *eye = new TCameraDef(&Model);
        eye->SetId("Eye");

        auto arm = std::make_unique<TMeshDef>(&Model);
        arm->SetId("Arm");
        arm->SetVertexFormat({fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal});
        fmx::TVertexBuffer vertices({fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Normal}, 3);
        for (int i = 0; i < 3; ++i) {
            vertices.SetVertices(i, {static_cast<float>(i), 0, 0});
            vertices.SetNormals(i, {0, 0, 1});
        }
        arm->SetVertices(&vertices);
        arm->AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
        arm->SetMaterialReference(skinMaterial);
        Arm = Model.AddMesh(std::move(arm));

        Humanoid = new THumanoidDef(&Model);
        Humanoid->SetId("Body");
        Model.AddHumanoid(Humanoid);
        Humanoid->SetRoot(std::make_unique<TJointDef>(Humanoid));
        Shoulder = Humanoid->Root();
        Shoulder->SetId("Shoulder");
        auto elbow = std::make_unique<TJointDef>(Humanoid);
        elbow->SetId("Elbow");
        elbow->SetParent(Shoulder);
        elbow->SetTransform(fmx::TMatrix3D::CreateTranslation({1, 0, 0}));
        Elbow = Shoulder->AddJoint(std::move(elbow));

        auto *controller = new TControllerDef(Arm);
        controller->SetId("ArmSkin");
        Model.AddController(controller);
        controller->SetSkin(std::make_unique<TSkinDef>(controller));
        TSkinDef *skin = controller->Skin();
        skin->SetId("ArmSkin-skin");
        skin->AddSkeleton(Shoulder);
        TJointRefDef *shoulder = skin->LinkJoint(Shoulder);
        shoulder->Weights = {1.0f, 0.5f};
        shoulder->Indices = {0, 2};
        TJointRefDef *elbowRef = skin->LinkJoint(Elbow);
        elbowRef->Weights = {1.0f, 0.5f};
        elbowRef->Indices = {1, 2};
        elbowRef->SetInvBindMatrix(fmx::TMatrix3D::CreateTranslation({-1, 0, 0}));
        Humanoid->AddController(controller);

        Wave = Model.AddEmptyAnimation("Wave");
        AddStage("ShoulderStage", Shoulder, fmx::TMatrix3D::Identity, fmx::TMatrix3D::CreateTranslation({0, 2, 0}));
        AddStage("ElbowStage", Elbow, fmx::TMatrix3D::CreateTranslation({1, 0, 0}),
                 fmx::TMatrix3D::CreateRotationZ(std::numbers::pi_v<float> / 2) *
                     fmx::TMatrix3D::CreateTranslation({1, 0, 0}));
    }

    void AddStage(const std::string &id, TJointDef *joint, const fmx::TMatrix3D &from, const fmx::TMatrix3D &to) {
        auto stage = std::make_unique<TAnimationStageDef>(Wave);
        stage->SetId(id);
        stage->SetReference(joint);
        auto track = std::make_unique<TTransformationInterpolatorDef>(stage.get());
        track->SetId(id + "Track");
        track->SetPath("Transform");
        track->SetDuration(1.0f);
        track->AddKey(0.0f, from, fmx::TInterpolationType::Linear);
        track->AddKey(1.0f, to, fmx::TInterpolationType::Linear);
        stage->AddInterpolator(std::move(track));
        Wave->AddStage(std::move(stage));
    }

    // The arm's skinned positions at a time of the wave, worked out by hand from the joints' poses.
    static std::vector<fmx::TPoint3D> ExpectedArm(double time) {
        const float h = std::sqrt(0.5f);
        if (time == 0.0)
            return {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}};
        if (time == 0.5) // shoulder up by 1, elbow turned by 45 degrees
            return {{0, 1, 0}, {1, 1, 0}, {1.5f + h / 2, 1 + h / 2, 0}};
        return {{0, 2, 0}, {1, 2, 0}, {1.5f, 2.5f, 0}}; // shoulder up by 2, elbow turned by 90 degrees
    }
};

} // namespace velmora::testing
