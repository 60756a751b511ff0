// Skin weights: normalisation per vertex, the attachment check with its codes and log lines, and the
// weight maps drawn into bitmaps and saved as JPEG files that another reader opens.
#include "lib/definitions/Velmora.DefTypes.Skin.h"

#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/Bitmap.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace velmora {
namespace {

using fmx::TPoint3D;

// A model with the mesh "body" of `vertices` vertices whose texture coordinates are given, a skeleton
// root and a skinned controller; joints are added as asked.
struct TWeightsFixture {
    TModelDef Model;
    TMeshDef *Mesh;
    THumanoidDef *Humanoid;
    TSkinDef *Skin;

    explicit TWeightsFixture(int vertices, const std::vector<fmx::TPointF> &uv = {}) {
        auto mesh = std::make_unique<TMeshDef>(&Model);
        mesh->SetId("body");
        fmx::TVertexBuffer buffer({fmx::TVertexFormat::Vertex, fmx::TVertexFormat::TexCoord0}, vertices);
        for (int i = 0; i < vertices; ++i) {
            buffer.SetVertices(i, {static_cast<float>(i), 0, 0});
            if (static_cast<size_t>(i) < uv.size())
                buffer.SetTexCoord0(i, uv[static_cast<size_t>(i)]);
        }
        mesh->SetVertices(&buffer);
        Mesh = Model.AddMesh(std::move(mesh));
        Humanoid = new THumanoidDef(&Model);
        Model.AddHumanoid(Humanoid);
        Humanoid->SetRoot(std::make_unique<TJointDef>(Humanoid));
        Humanoid->Root()->SetId("root");
        auto *controller = new TControllerDef(Mesh);
        Model.AddController(controller);
        controller->SetSkin(std::make_unique<TSkinDef>(controller));
        Skin = controller->Skin();
        Skin->AddSkeleton(Humanoid->Root());
    }

    TJointRefDef *Joint(const std::string &id, std::vector<int32_t> indices, std::vector<float> weights) {
        auto joint = std::make_unique<TJointDef>(Humanoid);
        joint->SetId(id);
        joint->SetParent(Humanoid->Root());
        TJointRefDef *reference = Skin->LinkJoint(Humanoid->Root()->AddJoint(std::move(joint)));
        reference->Indices = std::move(indices);
        reference->Weights = std::move(weights);
        return reference;
    }
};

TEST(SkinWeights, NormalisedPerVertex) {
    TWeightsFixture fixture(2);
    TJointRefDef *a = fixture.Joint("a", {0, 1}, {0.5f, 1.0f});
    TJointRefDef *b = fixture.Joint("b", {0}, {0.25f});
    fixture.Skin->NormalizeJointVertexWeights(0.001f);
    EXPECT_EQ(a->Weights[0], static_cast<float>(0.5 / 0.75));
    EXPECT_EQ(b->Weights[0], static_cast<float>(0.25 / 0.75));
    EXPECT_EQ(a->Weights[1], 1.0f);
    EXPECT_EQ(fixture.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f), 0);
}

// More joints on one vertex than a vertex holds for skinning: every weight still takes part.
TEST(SkinWeights, TwentyJointsOnOneVertexAreAllNormalised) {
    TWeightsFixture fixture(1);
    std::vector<TJointRefDef *> references;
    for (int j = 0; j < 20; ++j)
        references.push_back(fixture.Joint("j" + std::to_string(j), {0}, {0.1f}));
    fixture.Skin->NormalizeJointVertexWeights(0.0001f);
    for (const TJointRefDef *reference : references)
        EXPECT_NEAR(reference->Weights[0], 0.05f, 1e-6f);
    EXPECT_EQ(fixture.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.0001f), 0);
}

TEST(SkinWeights, UnattachedVerticesFailAndAreReported) {
    TWeightsFixture fixture(4);
    TJointRefDef *a = fixture.Joint("a", {0, 1, 2}, {2.0f, 1.0f, 0.5f});
    try {
        fixture.Skin->NormalizeJointVertexWeights(0.001f);
        ADD_FAILURE();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "TSkinDef.NormalizeJointVertexWeights: failed to normalize weights for vertex 3");
    }
    EXPECT_EQ(a->Weights, (std::vector<float>{1.0f, 1.0f, 1.0f})) << "vertices before the failing one";

    fmx::LogCapture log;
    EXPECT_EQ(fixture.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f), 2);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"vertex #3 - invalid weight = 0.00 (error = 2)"}));

    // With an index map: keys are checked in map order; vertices no key lists are unattached.
    TVertexIndexMap map;
    map.AddEntry(1, {1, 2});
    map.AddEntry(0, {0});
    fixture.Mesh->AddVertexIndexMap(map);
    log.Clear();
    EXPECT_EQ(fixture.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f), 0) << "the code of the last key";
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"vertex #3 - not attached to any joint (error = 1)"}));
}

// The sum is written in one fixed form, whatever the user's locale.
TEST(SkinWeights, InvalidSumIsLoggedInTheFixedNumberFormat) {
    TWeightsFixture fixture(1);
    fixture.Joint("a", {0}, {1234.5f});
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    ASSERT_NE(std::setlocale(LC_ALL, "de_DE.UTF-8"), nullptr);
    fmx::LogCapture log;
    const int code = fixture.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f);
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_EQ(code, 2);
    EXPECT_EQ(log.Lines(), (std::vector<std::string>{"vertex #0 - invalid weight = 1,234.50 (error = 2)"}));
}

TEST(SkinWeights, CheckCodesOfIncompleteSkins) {
    TControllerDef noMesh;
    TSkinDef orphan(&noMesh);
    EXPECT_EQ(orphan.CheckMeshVerticesToBeAttachedCorrectly(0.001f), 3);
    TMeshDef empty;
    noMesh.SetMesh(&empty);
    EXPECT_EQ(orphan.CheckMeshVerticesToBeAttachedCorrectly(0.001f), 4);

    TWeightsFixture noLinks(2);
    EXPECT_EQ(noLinks.Skin->CheckMeshVerticesToBeAttachedCorrectly(0.001f), 6);

    TModelDef model;
    auto mesh = std::make_unique<TMeshDef>(&model);
    fmx::TVertexBuffer buffer({fmx::TVertexFormat::Vertex}, 1);
    mesh->SetVertices(&buffer);
    TControllerDef controller(model.AddMesh(std::move(mesh)));
    TSkinDef noSkeleton(&controller);
    TJointDef joint;
    TJointRefDef *reference = noSkeleton.LinkJoint(&joint);
    reference->Indices = {0};
    reference->Weights = {0.5f};
    EXPECT_EQ(noSkeleton.CheckMeshVerticesToBeAttachedCorrectly(0.001f), 5);
    noSkeleton.NormalizeJointVertexWeights(0.001f);
    EXPECT_EQ(reference->Weights[0], 0.5f) << "nothing is normalised without a skeleton";
}

// A 4 x 4 map: vertex k at texture coordinate uv[k]; pixel (x, y) with y = v x height.
TEST(SkinWeights, WeightMapByPixels) {
    TWeightsFixture fixture(5, {{0, 0}, {0.5f, 0.25f}, {0.5f, 0.25f}, {0.99f, 0.99f}, {0.375f, 0.5f}});
    TJointRefDef *joint = fixture.Joint("arm", {0, 1, 2, 3, 4}, {1.0f, 1.0f, 1.0f, 0.5f, 0.2f});
    fmx::TBitmap bitmap(4, 4);
    fixture.Skin->DrawJointWeights(joint, &bitmap);
    // Vertices 1 and 2 meet on one pixel and saturate; 0.375 x 4 = 1.5 rounds to the even 2.
    const int expected[4][4] = {
        {255, 0, 0, 0},
        {0, 0, 255, 0},
        {0, 0, 51, 0},
        {0, 0, 0, 127},
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(bitmap.Pixel(x, y), 0xFF000000u | static_cast<uint32_t>(expected[y][x]) << 16)
                << x << ", " << y;

    joint->Indices.push_back(5);
    joint->Weights.push_back(1.0f);
    EXPECT_THROW(fixture.Skin->DrawJointWeights(joint, &bitmap), sys::EArgumentOutOfRangeException);
    EXPECT_NO_THROW(fixture.Skin->DrawJointWeights(nullptr, &bitmap));
}

// Coordinates and weights a file may hold, which no integer conversion may meet unclamped (the suite runs
// under the undefined-behaviour sanitizer): NaN lands on the first pixel, huge values on the map's edges,
// and a NaN or huge weight adds nothing or saturates.
TEST(SkinWeights, WeightMapOfUnboundedValuesStaysInside) {
    const float nan = std::nanf(""), huge = 3e38f;
    TWeightsFixture fixture(4, {{nan, nan}, {huge, -huge}, {-huge, huge}, {0.5f, 0.5f}});
    TJointRefDef *joint = fixture.Joint("arm", {0, 1, 2, 3}, {1.0f, 1.0f, 1.0f, nan});
    fmx::TBitmap bitmap(4, 4);
    fixture.Skin->DrawJointWeights(joint, &bitmap);
    const int expected[4][4] = {
        {255, 0, 0, 255},
        {0, 0, 0, 0},
        {0, 0, 0, 0},
        {255, 0, 0, 0},
    };
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(bitmap.Pixel(x, y), 0xFF000000u | static_cast<uint32_t>(expected[y][x]) << 16)
                << x << ", " << y;
    joint->Weights[3] = huge;
    fixture.Skin->DrawJointWeights(joint, &bitmap);
    EXPECT_EQ(bitmap.Pixel(2, 2), 0xFFFF0000u) << "0.5 x 4 = 2: saturated";
}

// The files open in an image library of their own: size, and red where the weight is.
TEST(SkinWeights, SavedWeightMapsAreJpegFiles) {
    TWeightsFixture fixture(2, {{0.5f, 0.5f}, {0, 0}});
    fixture.Joint("arm", {0}, {1.0f});
    fixture.Joint("leg", {1}, {1.0f});
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora-weights-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    fixture.Skin->SaveJointWeightMaps(folder.string(), 64);

    const std::string script = "from PIL import Image\n"
                               "for name in ('arm', 'leg'):\n"
                               "    im = Image.open('" + folder.string() + "/' + name + '.jpg')\n"
                               "    print(im.format, im.size[0], im.size[1], im.getpixel((128, 128))[0] > 100)\n";
    const std::string command = "/usr/bin/python3 -c \"" + script + "\"";
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(output, "JPEG 256 256 True\nJPEG 256 256 False\n");
    std::filesystem::remove_all(folder);
}

// A joint id read from a model names the file of its map: one that is no plain file name would write outside
// the chosen folder (or nowhere), so the save is refused before any file is written.
TEST(SkinWeights, JointIdsThatAreNoPlainFileNamesAreRefused) {
    const std::filesystem::path base =
        std::filesystem::temp_directory_path() / ("velmora-weight-ids-" + std::to_string(getpid()));
    const std::filesystem::path folder = base / "maps";
    for (const char *id : {"../x", "a/b", "..", ".", "", "a\\b", "tab\there"}) {
        std::filesystem::remove_all(base);
        std::filesystem::create_directories(folder);
        TWeightsFixture fixture(1, {{0, 0}});
        fixture.Joint("first", {0}, {1.0f});
        fixture.Joint(id, {0}, {1.0f});
        try {
            fixture.Skin->SaveJointWeightMaps(folder.string(), 16);
            ADD_FAILURE() << "saved: " << id;
        } catch (const sys::EArgumentException &e) {
            EXPECT_EQ(std::string(e.what()),
                      "joint id \"" + std::string(id) + "\" is no plain file name for its weight map");
        }
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << id;
        EXPECT_FALSE(std::filesystem::exists(base / "x.jpg")) << id;
    }
    // A name with a colon or blanks is a plain file name here.
    std::filesystem::remove_all(base);
    std::filesystem::create_directories(folder);
    TWeightsFixture fixture(1, {{0, 0}});
    fixture.Joint("rig:Left Arm", {0}, {1.0f});
    fixture.Skin->SaveJointWeightMaps(folder.string(), 16);
    EXPECT_TRUE(std::filesystem::exists(folder / "rig:Left Arm.jpg"));
    std::filesystem::remove_all(base);
}

} // namespace
} // namespace velmora
