// Helpers on any component and 3D control: the quaternion matrix, local transformations, picking with the
// ray handed back, owned-component searches and their log text, and the value fields of form streams.
#include "SceneTestSupport.h"

#include "lib/utils/Velmora.Utils.Components.h"
#include "lib/utils/Velmora.Utils.Types.h"
#include "platform/sys/Streams.h"

#include <gtest/gtest.h>

namespace velmora::test {
namespace {

// The scale is off by 0.00005 and the position by 0.0005, and neither may reach the matrix: the
// expected result is the rotation alone. The second half passes values clearly beyond the
// tolerance, so both sides of the cut-off are covered.
TEST(Control3DHelper, QuaternionMatrixLeavesOutNearIdentityScaleAndNearZeroPosition) {
    fmx::TComponent owner(nullptr);
    auto *control = new fmx::TControl3D(&owner);
    control->Scale().SetPoint3DNoChange({1, 1.00005f, 1});
    control->Position().SetPoint3DNoChange({0, 0.0005f, 0});
    control->SetQuaternionNoChange(fmx::TQuaternion3D::Create({0, 0, 1}, 0.5f));
    TControl3DHelper::MatrixChangedByQuaternion(*control);
    EXPECT_EQ(control->LocalMatrix(), fmx::TMatrix3D::CreateRotationZ(0.5f));

    control->Scale().SetPoint3DNoChange({2, 1, 1});
    // 0.002 is kept where 0.0005 was dropped, so the limit for a position lies between the two.
    control->Position().SetPoint3DNoChange({0, 0.002f, 0});
    TControl3DHelper::MatrixChangedByQuaternion(*control);
    // Matrix products do not commute, so the order scaling, rotation, translation is part of what
    // is checked.
    EXPECT_EQ(control->LocalMatrix(), fmx::TMatrix3D::CreateScaling({2, 1, 1}) *
                                          fmx::TMatrix3D::CreateRotationZ(0.5f) *
                                          fmx::TMatrix3D::CreateTranslation({0, 0.002f, 0}));
}

TEST(Control3DHelper, AbsoluteTransformationWithoutRotationResetsTheAngles) {
    fmx::TComponent owner(nullptr);
    auto *control = new fmx::TControl3D(&owner);
    // The angles start away from zero, because a reset could not be seen otherwise.
    control->RotationAngle().SetPoint({10, 20, 30});
    const fmx::TMatrix3D m =
        fmx::TMatrix3D::CreateRotationX(0.7f) * fmx::TMatrix3D::CreateTranslation({1, 2, 3});
    // With the last two flags false the rotation fields go to identity and zero, yet the local
    // matrix is taken over whole and the position still receives the translation, Z = 3.
    TControl3DHelper::SetAbsoluteTransformation(*control, m, true, true, false, false);
    EXPECT_EQ(control->LocalMatrix(), m) << "the matrix still holds its rotation";
    EXPECT_EQ(control->Quaternion(), fmx::TQuaternion3D::Identity);
    EXPECT_EQ(control->RotationAngle().Point(), fmx::TPoint3D(0, 0, 0));
    EXPECT_EQ(control->SavedRotationAngle(), fmx::TPoint3D(0, 0, 0));
    EXPECT_NEAR(control->Position().Point().Z, 3, 1e-6f);

    // The first call left all angles at zero, so the turn found below can only come from this
    // call.
    TControl3DHelper::SetAbsoluteTransformation(*control, m, false, false, true, true);
    // The one turn comes back as one angle of 0.7 radians (which slot holds it is the Euler order's
    // business).
    const fmx::TPoint3D a = control->RotationAngle().Point();
    // Angles are held in degrees: 0.7 radians is about 40.107. Summing absolute values accepts the
    // turn in any slot and with either sign.
    EXPECT_NEAR(std::fabs(a.X) + std::fabs(a.Y) + std::fabs(a.Z), 0.7f * 180 / 3.14159265f, 1e-3f);
    // A quaternion holds the sine of half the angle along its axis, hence sin(0.35), about 0.343,
    // for a turn of 0.7 about X.
    EXPECT_NEAR(control->Quaternion().ImagPart.X, std::sin(0.35f), 1e-5f);
}

TEST(Control3DHelper, PickingHandsBackTheRayAndLowersTheDistance) {
    TRecordingContext context;
    TViewportStandIn viewport(&context);
    auto *control = new fmx::TControl3D(&viewport);
    control->SetParent(&viewport);
    control->SetProjection(fmx::TProjection::Screen);
    // The pick settings are static and outlive this test, so they are saved here and put back at
    // the end. The checks between are EXPECTs, which carry on after a failure; an ASSERT there
    // could return early and leave the changed settings to later tests.
    const fmx::TProjection savedProjection = fmx::TPickSettings::Projection();
    const float savedDistance = fmx::TPickSettings::Distance();

    // Another projection than the pick's: nothing, and the out-values stay as they were.
    fmx::TPickSettings::Projection() = fmx::TProjection::Camera;
    fmx::TVector3D pos(7, 7, 7), dir(7, 7, 7);
    fmx::TPoint3D hit(7, 7, 7);
    EXPECT_EQ(TControl3DHelper::ObjectAtPointCheck(*control, {0, 0}, pos, dir, hit), nullptr);
    EXPECT_EQ(pos, fmx::TVector3D(7, 7, 7));
    EXPECT_EQ(hit, fmx::TPoint3D(7, 7, 7));

    fmx::TPickSettings::Projection() = fmx::TProjection::Screen;
    // The distance is the best hit so far, and a pick must come in below it. It starts large so
    // that the first hit counts.
    fmx::TPickSettings::Distance() = 65535;
    EXPECT_EQ(TControl3DHelper::ObjectAtPointCheck(*control, {0.1f, 0.2f}, pos, dir, hit), control);
    // The ray starts at the screen point on the plane z = -1000. W is 1 for this position and 0
    // for the direction, so a translation moves only the former.
    EXPECT_EQ(pos, fmx::TVector3D(0.1f, 0.2f, -1000, 1));
    EXPECT_EQ(dir, fmx::TVector3D(0, 0, 1, 0));
    EXPECT_NEAR(hit.Z, -0.5f, 1e-4f);
    // From z = -1000 to the hit at z = -0.5 is 999.5, which is stored as the new distance to beat.
    EXPECT_NEAR(fmx::TPickSettings::Distance(), 999.5f, 1e-3f);
    // A farther hit than the best so far does not count.
    control->Position().SetPoint({0, 0, 5});
    // Moved by 5, the control would be hit at z = 4.5, 1004.5 from the start and so beyond the
    // stored 999.5.
    EXPECT_EQ(TControl3DHelper::ObjectAtPointCheck(*control, {0, 0}, pos, dir, hit), nullptr);
    EXPECT_EQ(TControl3DHelper::ObjectAtPointCheck(*control, {3, 0}, pos, dir, hit), nullptr) << "a miss";

    fmx::TPickSettings::Projection() = savedProjection;
    fmx::TPickSettings::Distance() = savedDistance;
}

TEST(FmxObjectHelper, UpwardSearchesStartAtTheParent) {
    TRecordingContext context;
    TViewportStandIn viewport(&context);
    auto *outer = new fmx::TDummy(&viewport);
    auto *inner = new fmx::TControl3D(&viewport);
    outer->SetParent(&viewport);
    inner->SetParent(outer);
    EXPECT_EQ(TFmxObjectHelper::SearchUpwardsForComponent(*inner, fmx::TDummy::StaticClass()), outer);
    // The outer dummy is of the wanted class itself but is not returned, since the search looks
    // only at its ancestors.
    EXPECT_EQ(TFmxObjectHelper::SearchUpwardsForComponent(*outer, fmx::TDummy::StaticClass()), nullptr);
    EXPECT_EQ(TFmxObjectHelper::GetParentViewport(*inner), &viewport);
    EXPECT_EQ(TFmxObjectHelper::GetParentViewport(viewport), nullptr);
}

TEST(ComponentHelper, SearchesAndHierarchyText) {
    fmx::TComponent root(nullptr);
    root.SetName("Root");
    auto *child = new fmx::TDummy(&root);
    child->SetName("Child");
    auto *grandchild = new fmx::TControl3D(child);
    grandchild->SetName("Leaf");
    auto *other = new fmx::TDummy(&root);
    other->SetName("Leaf2");

    EXPECT_EQ(TComponentHelper::FindComponentDeepSearch(root, "Leaf"), grandchild);
    EXPECT_EQ(TComponentHelper::FindComponentDeepSearch(root, "Root"), &root) << "itself first";
    EXPECT_EQ(TComponentHelper::FindComponentDeepSearch(root, "leaf"), nullptr);
    // A class matches its descendants too: the TDummy child is met before the plain TControl3D
    // below it.
    EXPECT_EQ(TComponentHelper::FindComponentDeepSearchByClass(root, fmx::TControl3D::StaticClass()), child);
    // The list starts with an entry to show that results are appended. They come depth first, a
    // child's own components before its next sibling.
    std::vector<fmx::TComponent *> all{&root};
    TComponentHelper::FindAllComponentsByClass(root, fmx::TControl3D::StaticClass(), all);
    EXPECT_EQ(all, (std::vector<fmx::TComponent *>{&root, child, grandchild, other}));

    other->Free();
    // The indent doubles with each level, here 2, 4 and 8 spaces. The freed component has left its
    // owner's list and is not logged.
    EXPECT_EQ(TComponentHelper::LogComponentHierarchy(root, "  "),
              "  Root (TComponent)\r\n    Child (TDummy)\r\n        Leaf (TControl3D)\r\n");
}

// Writes with `write`, then reads the stream back with `read`.
template <class W, class R> void RoundTrip(W write, R read) {
    sys::TMemoryStream stream;
    fmx::TWriter writer(stream);
    write(writer);
    // Writing leaves the position behind the data, so without the rewind the reader would find
    // nothing.
    stream.SetPosition(0);
    fmx::TReader reader(stream);
    read(reader);
}

// Reads the field back as a plain string, so a test sees the exact text and not just a value that
// parses.
std::string WrittenText(const std::function<void(fmx::TWriter &)> &write) {
    std::string text;
    RoundTrip(write, [&text](fmx::TReader &reader) { text = reader.ReadString(); });
    return text;
}

// The field comes in with a start value, and whatever the reader does not reach keeps it. That
// shows how far the parsing went.
template <class T> T ReadText(const std::string &text, T field, void (*read)(T &, fmx::TReader &)) {
    RoundTrip([&](fmx::TWriter &w) { w.WriteString(text); }, [&](fmx::TReader &r) { read(field, r); });
    return field;
}

TEST(ComponentHelper, FieldTexts) {
    using H = TComponentHelper;
    EXPECT_EQ(WrittenText([](auto &w) { H::WritePoint3DField({1, 2.5f, -3}, w); }), "(1,2.5,-3)");
    EXPECT_EQ(WrittenText([](auto &w) { H::WritePointField({1, 2}, w); }), "(1,2)");
    EXPECT_EQ(WrittenText([](auto &w) { H::WriteAlphaColorFField({0.5f, 1, 0, 1}, w); }), "(0.5,1,0,1)");
    EXPECT_EQ(WrittenText([](auto &w) { H::WriteSize3DField({4, 5, 6}, w); }), "(4,5,6)");
    EXPECT_EQ(WrittenText([](auto &w) { H::WriteQuaternionField({{1, 2, 3}, 4}, w); }), "(1,2,3,4)");
    EXPECT_EQ(WrittenText([](auto &w) { H::WritePlaneFField({0, 1, 0, -2}, w); }), "(0,1,0,-2)");
    // A single is written with every digit of its double value, and reads back exactly.
    EXPECT_EQ(WrittenText([](auto &w) { H::WritePointFField({0.1f, 0}, w); }), "(0.100000001490116,0)");
    // Nine significant digits are enough to restore any single, and the text carries fifteen.
    EXPECT_EQ(ReadText<fmx::TPointF>("(0.100000001490116,0)", {}, H::ReadPointFField).X, 0.1f);

    const fmx::TPoint3D p(1, 2.5f, -3);
    fmx::TPoint3D back;
    RoundTrip([&](auto &w) { H::WritePoint3DField(p, w); }, [&](auto &r) { H::ReadPoint3DField(back, r); });
    EXPECT_EQ(back, p);
    fmx::TVector3D v;
    RoundTrip(
        [&](auto &w) {
            H::WriteVector3DField({1e-7f, -2, 3e20f, 1}, w);
        },
        [&](auto &r) { H::ReadVector3DField(v, r); });
    EXPECT_EQ(v, fmx::TVector3D(1e-7f, -2, 3e20f, 1));
}

TEST(ComponentHelper, MalformedFieldTextsStopSilently) {
    using H = TComponentHelper;
    struct TCase {
        const char *Text;
        fmx::TPoint3D Expected;
    };
    // Numbers are stored one by one from the left until one fails: "(1,x,3)" sets X and never gets
    // to the 3. 1e39 fails because it exceeds the largest single, about 3.4e38. A fourth number is
    // ignored.
    const TCase cases[] = {
        {"(1,x,3)", {1, 9, 9}},   {"()", {9, 9, 9}},         {"", {9, 9, 9}},      {"(1,2)", {1, 2, 9}},
        {"(1,2,3,4)", {1, 2, 3}}, {"(1,1e39,3)", {1, 9, 9}}, {"1,2,3", {2, 3, 9}},
    };
    for (const TCase &c : cases)
        EXPECT_EQ(ReadText<fmx::TPoint3D>(c.Text, {9, 9, 9}, H::ReadPoint3DField), c.Expected) << c.Text;

    const fmx::TPoint point = ReadText<fmx::TPoint>("1,2", {7, 7}, H::ReadPointField);
    EXPECT_EQ(point, fmx::TPoint(2, 7)) << "a text without '(' loses its first number";
    // An integer point takes no fraction: 1.5 stops the reading before X is stored, so Y stays 7
    // as well.
    EXPECT_EQ(ReadText<fmx::TPoint>("(1.5,2)", {7, 7}, H::ReadPointField), fmx::TPoint(7, 7));
    // Sizes are rounded instead, with halves going to the even number: 4.6 gives 5 and 2.5 gives
    // 2.
    EXPECT_EQ(ReadText<TSize3D>("(4.6,2.5,7)", {}, H::ReadSize3DField), TSize3D::Create(5, 2, 7));
    // 3e9 does not fit a signed 32-bit integer, so the reading stops after the first number.
    EXPECT_EQ(ReadText<TSize3D>("(1,3e9,7)", {9, 9, 9}, H::ReadSize3DField), TSize3D::Create(1, 9, 9));
}

TEST(ComponentHelper, ReadingWhereNoStringStandsRaises) {
    sys::TMemoryStream stream;
    const uint8_t notAString = 2;
    stream.WriteBuffer(&notAString, 1);
    stream.SetPosition(0);
    fmx::TReader reader(stream);
    fmx::TPoint3D p;
    // Bad text inside a string is passed over silently, but a value that is no string at all
    // raises.
    EXPECT_THROW(TComponentHelper::ReadPoint3DField(p, reader), sys::EReadError);
    // The failed read does not consume the byte; the stream stands where the value began.
    EXPECT_EQ(stream.Position(), 0);
}

} // namespace
} // namespace velmora::test
