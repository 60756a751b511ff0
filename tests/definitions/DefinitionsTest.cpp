// The definitions the context, the camera and the transform node rely on: owner links, the camera's
// defaults and its component name.
#include "lib/definitions/Velmora.DefTypes.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace velmora {
namespace {

TEST(Definitions, CameraDefaultsAndOwner) {
    TCameraDef alone;
    EXPECT_EQ(alone.Target(), "");
    EXPECT_EQ(alone.FOV(), 45.0f);
    EXPECT_EQ(alone.AspectRatio(), 1.777778f);
    EXPECT_EQ(alone.NearPlane(), 1.0f);
    EXPECT_EQ(alone.FarPlane(), 1000.0f);
    EXPECT_EQ(alone.Transform(), fmx::TMatrix3D::Identity);
    EXPECT_EQ(alone.Owner(), nullptr);
    EXPECT_EQ(alone.OwnerId(), "");

    TMeshDef mesh;
    mesh.SetId("Hull");
    TCameraDef owned(&mesh);
    EXPECT_EQ(owned.Owner(), &mesh);
    EXPECT_EQ(owned.OwnerId(), "Hull");
    owned.DoSetOwner(nullptr);
    EXPECT_EQ(owned.Owner(), nullptr);
    EXPECT_EQ(owned.OwnerId(), "");
    TCustomDef *asBase = &mesh;
    EXPECT_NE(dynamic_cast<TTransformDef *>(asBase), nullptr);
}

TEST(Definitions, QualifiedComponentName) {
    const struct {
        const char *id;
        const char *name;
    } rows[] = {{"Camera01", "Camera01"},
                {"3D Box-1", "_3D_Box_1"},
                {"a_b.c", "a_b_c"},
                {"Caméra", "Cam_ra"},          // one "_" per character, not per UTF-8 byte
                {"x\xF0\x9F\x98\x80", "x__"}}; // beyond the basic plane: two UTF-16 units
    for (const auto &row : rows) {
        TCameraDef camera;
        camera.SetId(row.id);
        EXPECT_EQ(camera.GetQualifiedComponentName(), row.name) << row.id;
    }
}

TEST(Definitions, CameraWithoutIdIsNamedByItsAddress) {
    TCameraDef a, b;
    const std::string name = a.GetQualifiedComponentName();
    EXPECT_EQ(name, "Camera_" + std::to_string(reinterpret_cast<intptr_t>(&a)));
    EXPECT_NE(name, b.GetQualifiedComponentName());
}

} // namespace
} // namespace velmora
