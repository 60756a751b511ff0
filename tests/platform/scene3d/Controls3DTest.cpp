// The platform's 3D controls: matrices from position, rotation and scale, parents, the camera's view, the
// light's description, ray casts, and the viewport a control finds among its parents.
#include "platform/fmx/gfx/Controls3D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace fmx {
namespace {

void ExpectNear(const TPoint3D &a, const TPoint3D &b) {
    EXPECT_NEAR(a.X, b.X, 1e-4f);
    EXPECT_NEAR(a.Y, b.Y, 1e-4f);
    EXPECT_NEAR(a.Z, b.Z, 1e-4f);
}

TEST(Controls3D, MatricesFollowPositionRotationScaleAndParents) {
    TDummy root(nullptr);
    auto *child = new TDummy(&root);
    child->SetParent(&root);
    root.Position().SetPoint({10, 0, 0});
    child->Scale().SetPoint({2, 2, 2});
    child->RotationAngle().SetZ(90);
    child->Position().SetY(1);
    // (1, 0, 0) scaled to (2, 0, 0), turned about Z to (0, 2, 0), moved by (0, 1, 0), then by the parent.
    ExpectNear(child->LocalToAbsolute({1, 0, 0}), {10, 3, 0});
    ExpectNear(child->AbsolutePosition(), {10, 1, 0});
    ExpectNear(child->AbsoluteToLocal({10, 3, 0}), {1, 0, 0});
    EXPECT_EQ(root.RenderingList().size(), 1u);
    child->ResetRotationAngle();
    ExpectNear(child->LocalToAbsolute({1, 0, 0}), {12, 1, 0});
    EXPECT_EQ(child->RotationAngle().Point(), TPoint3D());
}

TEST(Controls3D, CameraLooksAlongItsZAxisAndLightsDescribeThemselves) {
    TDummy pivot(nullptr);
    auto *camera = new TCamera(&pivot);
    camera->SetParent(&pivot);
    camera->Position().SetZ(-10);
    // The origin lies straight ahead, ten units away: on the view's -Z axis.
    ExpectNear(TPoint3D(0, 0, 0) * camera->CameraMatrix(), {0, 0, -10});
    // The platform's 3D is y-down: +Y in the world is down on the screen.
    EXPECT_LT((TPoint3D(0, 1, 0) * camera->CameraMatrix()).Y, 0.0f);
    EXPECT_GT((TPoint3D(1, 0, 0) * camera->CameraMatrix()).X, 0.0f);
    auto *target = new TDummy(&pivot);
    target->SetParent(&pivot);
    target->Position().SetPoint({0, 0, 5});
    camera->SetTarget(target);
    ExpectNear(TPoint3D(0, 0, 5) * camera->CameraMatrix(), {0, 0, -15});
    target->Free();
    EXPECT_EQ(camera->Target(), nullptr) << "a freed target is forgotten";

    TLight light(nullptr);
    light.SetLightType(TLightType::Point);
    light.SetColor(0xFF102030);
    light.Position().SetPoint({1, 2, 3});
    const TLightDescription d = light.GetLightDescription();
    EXPECT_EQ(d.LightType, TLightType::Point);
    EXPECT_EQ(d.Color, 0xFF102030u);
    ExpectNear(d.Position, {1, 2, 3});
    ExpectNear(d.Direction, {0, 0, 1});
}

TEST(Controls3D, RayCastHitsTheBoxAboutTheOrigin) {
    TDummy box(nullptr);
    box.SetWidth(2);
    box.Position().SetX(5);
    TVector3D hit;
    ASSERT_TRUE(box.RayCastIntersect(TVector3D(5, 0, -10, 1), TVector3D(0, 0, 1, 0), hit));
    EXPECT_NEAR(hit.Z, -0.5f, 1e-4f);
    EXPECT_FALSE(box.RayCastIntersect(TVector3D(7, 0, -10, 1), TVector3D(0, 0, 1, 0), hit));
    // A ray running along a face still counts.
    EXPECT_TRUE(box.RayCastIntersect(TVector3D(6, 0, -10, 1), TVector3D(0, 0, 1, 0), hit));
}

class TFakeViewport : public TFmxObject, public IViewport3D {
public:
    TFakeViewport() : TFmxObject(nullptr) {}
    std::vector<TLight *> Lights;
    int Renders = 0;
    TFmxObject *GetObject() override { return this; }
    TContext3D *GetContext() override { return nullptr; }
    TCamera *GetCamera() override { return nullptr; }
    TCamera *GetCurrentCamera() override { return nullptr; }
    void SetCamera(TCamera *) override {}
    bool GetUsingDesignCamera() const override { return false; }
    float GetViewportScale() const override { return 1; }
    int GetLightCount() const override { return static_cast<int>(Lights.size()); }
    TLight *GetLight(int i) const override { return Lights[static_cast<size_t>(i)]; }
    void AddLight(TLight *l) override { Lights.push_back(l); }
    void RemoveLight(TLight *l) override {
        Lights.erase(std::remove(Lights.begin(), Lights.end(), l), Lights.end());
    }
    void NeedRender() override { ++Renders; }
};

TEST(Controls3D, ControlsFindTheirViewportAndLightsAnnounceThemselves) {
    TFakeViewport viewport;
    TDummy pivot(nullptr);
    auto *light = new TLight(&pivot);
    light->SetParent(&pivot);
    EXPECT_EQ(light->Viewport(), nullptr);
    pivot.SetParent(&viewport);
    EXPECT_EQ(light->Viewport(), &viewport);
    ASSERT_EQ(viewport.Lights.size(), 1u);
    const int before = viewport.Renders;
    light->Position().SetX(3);
    EXPECT_GT(viewport.Renders, before) << "a move asks for a new frame";
    light->Free();
    EXPECT_TRUE(viewport.Lights.empty());
    pivot.SetParent(nullptr);
    EXPECT_EQ(pivot.Viewport(), nullptr);
}

// The rendering list is the 3D children in child order, whatever sequence of changes led there: adds at the
// end and in the middle, children of other kinds among them, a child moved by leaving and coming back at
// another place, children freed, and the list read at any point between (or not at all).
TEST(Controls3D, RenderingListFollowsTheChildrenThroughEveryChange) {
    TComponent owner(nullptr);
    auto *root = new TDummy(&owner);
    auto make = [&](const char *name) {
        auto *c = new TDummy(&owner);
        c->SetName(name);
        return c;
    };
    auto names = [&] {
        std::string s;
        for (TControl3D *c : root->RenderingList())
            s += c->Name() + " ";
        return s;
    };
    TDummy *a = make("A"), *b = make("B"), *c = make("C"), *d = make("D");
    auto *plain = new TFmxObject(&owner); // not a 3D control: never listed
    a->SetParent(root);
    b->SetParent(root);
    EXPECT_EQ(names(), "A B ");
    root->AddObject(plain);
    root->InsertObject(1, c); // A C B plain
    root->InsertObject(0, d); // D A C B plain
    EXPECT_EQ(names(), "D A C B ");
    root->RemoveObject(a);
    root->InsertObject(3, a); // D C B A plain: A moved behind B
    root->RemoveObject(d);
    root->AddObject(d); // C B A plain D
    EXPECT_EQ(names(), "C B A D ");
    root->ClearRenderingList();
    EXPECT_EQ(names(), "") << "a cleared list stays empty until the children change";
    b->Free(); // C A plain D
    EXPECT_EQ(names(), "C A D ");
    root->ClearRenderingList();
    root->RebuildRenderingList();
    EXPECT_EQ(names(), "C A D ");
    root->RemoveObject(plain);
    root->InsertObject(0, plain);
    c->SetParent(nullptr);
    a->Free();
    root->InsertObject(0, b = make("B")); // B plain D
    EXPECT_EQ(names(), "B D ");
}

} // namespace
} // namespace fmx
