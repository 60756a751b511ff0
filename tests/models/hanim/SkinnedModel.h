// A small skinned model for the skeleton tests: a model definition with one mesh ("body") bound by one skin
// controller to a humanoid of two joints ("hip", the root, and "knee" above it), and its mesh control with
// the humanoid loaded under it.
#pragma once

#include "lib/definitions/Velmora.DefTypes.Skin.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/models/Velmora.HAnim.h"
#include "lib/models/Velmora.Model.h"
#include "lib/scene/Velmora.Mesh.h"
#include "platform/fmx/core/Log.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velmora::test {

inline fmx::TMatrix3D Translation(float x, float y, float z) {
    return fmx::TMatrix3D::CreateTranslation({x, y, z});
}

// Positions compared within a small tolerance: skinning sums products in single precision.
inline void ExpectNear(const fmx::TPoint3D &actual, const fmx::TPoint3D &expected, const char *what = "") {
    EXPECT_NEAR(actual.X, expected.X, 1e-5f) << what;
    EXPECT_NEAR(actual.Y, expected.Y, 1e-5f) << what;
    EXPECT_NEAR(actual.Z, expected.Z, 1e-5f) << what;
}

struct TSkinnedModel {
    // Weights by vertex index, one map per joint.
    using TWeights = std::map<int32_t, float>;

    TSkinnedModel(const std::vector<fmx::TPoint3D> &points, const std::vector<uint32_t> &triangles,
                  const TWeights &hipWeights, const TWeights &kneeWeights,
                  const fmx::TMatrix3D &kneeRest = Translation(0, 1, 0)) {
        Def.SetId("model");
        auto body = std::make_unique<TMeshDef>(&Def);
        body->SetId("body");
        fmx::TVertexBuffer vertices(TCustomMeshDef::DefaultVertexFormat, static_cast<int>(points.size()));
        for (size_t i = 0; i < points.size(); ++i) {
            vertices.SetVertices(static_cast<int>(i), points[i]);
            vertices.SetNormals(static_cast<int>(i), {0, 0, -1});
        }
        body->SetVertices(&vertices);
        body->AddIndices(triangles, 0, static_cast<int>(triangles.size()), 0);
        body->SetFaceOrientation(TFaceOrientation::TwoFace);
        Body = Def.AddMesh(std::move(body));

        Humanoid = new THumanoidDef(&Def);
        Humanoid->SetId("skeleton");
        Def.AddHumanoid(Humanoid);
        auto hip = std::make_unique<TJointDef>(Humanoid);
        hip->SetId("hip");
        Hip = hip.get();
        Humanoid->SetRoot(std::move(hip));
        Knee = AddJoint(Hip, "knee", kneeRest);

        Controller = new TControllerDef(Body);
        Controller->SetId("skin");
        Def.AddController(Controller);
        Humanoid->AddController(Controller);
        Controller->SetSkin(std::make_unique<TSkinDef>(Controller));
        Skin()->AddSkeleton(Hip);
        HipRef = Reference(Hip, hipWeights);
        KneeRef = Reference(Knee, kneeWeights);
    }

    TSkinDef *Skin() const { return Controller->Skin(); }

    // A further joint of the humanoid below `parent`.
    TJointDef *AddJoint(TJointDef *parent, const std::string &id,
                        const fmx::TMatrix3D &transform = fmx::TMatrix3D::Identity) {
        auto joint = std::make_unique<TJointDef>(Humanoid);
        joint->SetId(id);
        joint->SetParent(parent);
        joint->SetTransform(transform);
        return parent->AddJoint(std::move(joint));
    }
    // Fifteen more joints below the hip and the knee on vertex 0 too, which the hip holds already: 17.
    void CrowdVertexZero() {
        for (int i = 0; i < 15; ++i)
            Reference(AddJoint(Hip, "extra" + std::to_string(i)), {{0, 0.01f}});
        KneeRef->Indices.push_back(0);
        KneeRef->Weights.push_back(0.01f);
    }

    TJointRefDef *Reference(TJointDef *joint, const TWeights &weights) {
        TJointRefDef *reference = Skin()->LinkJoint(joint);
        for (const auto &[index, weight] : weights) {
            reference->Indices.push_back(index);
            reference->Weights.push_back(weight);
        }
        return reference;
    }

    // The model's mesh control under `owner`, with the humanoid loaded under it.
    void Build(fmx::TComponent *owner) {
        {
            fmx::LogCapture quiet; // the meshes have no materials and say so
            Model = new TVelmoraMesh(owner);
            Model->LoadFromDefinition(&Def);
        }
        BodyMesh = dynamic_cast<TVelmoraMesh *>(Model->FindControlByDeepSearch("body"));
        HumanoidControl = new TVelmoraHAnimHumanoid(Model);
        HumanoidControl->SetParent(Model);
        HumanoidControl->LoadFromDefinition(Humanoid);
    }

    // The same under a model component, which builds the humanoid itself.
    TVelmoraModel *BuildModel(fmx::TComponent *owner) {
        // The definition is a member here: a share of the test's own keeps the model from freeing it.
        Def.IncCopyCount();
        auto *model = new TVelmoraModel(owner);
        {
            fmx::LogCapture quiet;
            model->LoadFromDefinition(&Def);
        }
        Model = model;
        BodyMesh = dynamic_cast<TVelmoraMesh *>(Model->FindControlByDeepSearch("body"));
        HumanoidControl = model->GetFirstHumanoid();
        return model;
    }

    TVelmoraHAnimJoint *HipJoint() const { return HumanoidControl->FindJoint(Hip); }
    TVelmoraHAnimJoint *KneeJoint() const { return HumanoidControl->FindJoint(Knee); }
    fmx::TPoint3D Position(int i) const { return BodyMesh->GetMeshData()->VertexBuffer().Vertices(i); }

    TModelDef Def;
    TMeshDef *Body = nullptr;
    THumanoidDef *Humanoid = nullptr;
    TJointDef *Hip = nullptr;
    TJointDef *Knee = nullptr;
    TControllerDef *Controller = nullptr;
    TJointRefDef *HipRef = nullptr;
    TJointRefDef *KneeRef = nullptr;

    TVelmoraMesh *Model = nullptr;
    TVelmoraMesh *BodyMesh = nullptr;
    TVelmoraHAnimHumanoid *HumanoidControl = nullptr;
};

} // namespace velmora::test
