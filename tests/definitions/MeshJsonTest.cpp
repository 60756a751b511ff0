// Mesh definition JSON: the written keys and their order, the two data forms the reader takes, sub-meshes
// and vertex groups, the late material reference, and the refusals (texts and error classes) of broken
// documents, including the inputs that used to corrupt memory or lose data.
#include "DefinitionsTestSupport.h"
#include "lib/definitions/Velmora.DefTypes.h"

#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <functional>

namespace velmora {
namespace {

using testing::Parse;
using testing::Keys;

using F = fmx::TVertexFormat;

// Reads a mesh object into a fresh mesh of a model.
void ReadMesh(TMeshDef &mesh, TModelDef &model, const std::string &text) {
    mesh.FromJSON(&model, *Parse(text));
}

// A byte text of `count` zero bytes.
std::string ZeroBytes(int count) {
    std::string text;
    for (int i = 0; i < count; ++i)
        text += i == 0 ? "0" : " 0";
    return text;
}

TEST(MeshJson, EmptyMeshWritesEveryKey) {
    TMeshDef mesh;
    mesh.SetId("m");
    const auto json = mesh.ToJSON();
    EXPECT_EQ(Keys(*json), (std::vector<std::string>{"Type", "Id", "Owner", "Transform", "IsStatic", "VertexFormat",
                                                      "VertexCount", "VerticesDataType", "Vertices", "IndexFormat",
                                                      "IndexCount", "IndicesDataType", "Indices", "VertexIndexMap",
                                                      "FaceOrientation", "Material"}));
    const std::string text = json->ToJSON();
    for (const char *pair : {"\"VertexCount\":0,\"VerticesDataType\":\"Values\",\"Vertices\":{}",
                             "\"IndexCount\":0,\"IndicesDataType\":\"Values\",\"Indices\":[]",
                             "\"VertexIndexMap\":{},\"FaceOrientation\":0,\"Material\":null",
                             "\"VertexFormat\":\"Vertex,Normal,ColorF0,TexCoord0,BiNormal,Tangent\""})
        EXPECT_NE(text.find(pair), std::string::npos) << pair << "\n" << text;
    EXPECT_EQ(text.find("Meshes"), std::string::npos) << "no sub-mesh list yet";
}

TEST(MeshJson, DefaultFormatWritesEveryComponentKey) {
    TMeshDef mesh;
    mesh.AddPolygon(std::vector<fmx::TPoint3D>{{0, 0, 0}, {1, 0, 0}, {0, 1.5f, 0}});
    const auto json = mesh.ToJSON();
    const auto &vertices = json->Values("Vertices")->As<sys::TJSONObject>();
    EXPECT_EQ(Keys(vertices), (std::vector<std::string>{"Positions", "Normals", "Binormals", "Tangents", "TexCoord0",
                                                        "TexCoord1", "TexCoord2", "TexCoord3", "Color0", "Color1",
                                                        "Color2", "Color3", "ColorF0", "ColorF1", "ColorF2",
                                                        "ColorF3"}));
    EXPECT_EQ(vertices.Values("Positions")->ToJSON(), "[0,0,0,1,0,0,0,1.5,0]");
    EXPECT_EQ(vertices.Values("TexCoord0")->As<sys::TJSONArray>().Count(), 6);
    for (const char *empty : {"TexCoord1", "TexCoord2", "TexCoord3", "Color0", "Color1", "Color2", "Color3",
                              "ColorF1", "ColorF2", "ColorF3"})
        EXPECT_EQ(vertices.Values(empty)->ToJSON(), "[]") << empty;
    // The float colour slot under its own key, four numbers a vertex (the polygon's new vertices are all zero).
    EXPECT_EQ(vertices.Values("ColorF0")->ToJSON(), "[0,0,0,0,0,0,0,0,0,0,0,0]");
    EXPECT_EQ(json->Values("Indices")->ToJSON(), "[0,1,2]");
}

TEST(MeshJson, RoundTripWithColoursSubMeshesAndGroups) {
    TModelDef model;
    TMeshDef mesh(&model);
    mesh.SetId("Hull");
    mesh.SetVertexFormat({F::Vertex, F::Color0, F::TexCoord1});
    fmx::TVertexBuffer vertices({F::Vertex, F::Color0, F::TexCoord1}, 3);
    for (int i = 0; i < 3; ++i) {
        vertices.SetVertices(i, {static_cast<float>(i), 0.25f, -1e-7f});
        vertices.SetTexCoord(1, i, {0.1f * static_cast<float>(i), 3.0f});
    }
    // An alpha of 128 and more puts the colour past 2^31: it was written and then refused on reading.
    vertices.SetColor(0, 0, 0xFF102030u);
    vertices.SetColor(0, 1, 0x80000000u);
    vertices.SetColor(0, 2, 0x7FFFFFFFu);
    mesh.SetVertices(&vertices);
    mesh.AddIndices(std::vector<uint32_t>{0, 1, 2}, 0, 3, 0);
    TVertexIndexMap map;
    map.AddIndex(7, 2);
    map.AddIndex(7, 0);
    map.AddIndex(3, 1);
    mesh.AddVertexIndexMap(map);
    mesh.SetFaceOrientation(TFaceOrientation::TwoFace);
    auto *group = mesh.AddMesh(std::make_unique<TVertexGroupDef>(&mesh));
    group->SetId("Deck");
    group->AddIndices(std::vector<uint32_t>{2, 1, 0}, 0, 3, 0);
    mesh.AddMesh(std::make_unique<TMeshDef>(&mesh))->SetId("Mast");

    const std::string written = mesh.ToJSON()->ToJSON();
    TMeshDef read(&model);
    ReadMesh(read, model, written);
    EXPECT_EQ(read.ToJSON()->ToJSON(), written);
    const fmx::TVertexBuffer &v = *read.GetVertexSource();
    EXPECT_EQ(v.Color(0, 0), 0xFF102030u);
    EXPECT_EQ(v.Color(0, 1), 0x80000000u);
    EXPECT_EQ(v.TexCoord(1, 2).X, 0.2f);
    EXPECT_EQ(read.FaceOrientation(), TFaceOrientation::TwoFace);
    ASSERT_EQ(read.Meshes()->size(), 2u);
    auto *readGroup = dynamic_cast<TVertexGroupDef *>((*read.Meshes())[0].get());
    ASSERT_NE(readGroup, nullptr);
    EXPECT_EQ(readGroup->GetVertexSource(), read.GetVertexSource()) << "the parent's vertices";
    EXPECT_EQ(readGroup->GetIndexSource()->Indices(0), 2u) << "its own indices";
    EXPECT_EQ(dynamic_cast<TVertexGroupDef *>((*read.Meshes())[1].get()), nullptr);
    ASSERT_NE(read.VertexIndexMap()->Values(7), nullptr);
    EXPECT_EQ(*read.VertexIndexMap()->Values(7), (std::vector<uint32_t>{2, 0}));
}

// The vertex index map is written whatever the counts are: what is read without indices, or with a vertex
// count but no vertices, must come back from its own save unchanged, not vanish at the second load.
TEST(MeshJson, AVertexIndexMapWithoutIndicesOrVerticesSurvivesItsOwnSave) {
    for (const char *mesh :
         {R"({"VertexFormat":"Vertex","VertexCount":2,"VerticesDataType":"Values",)"
          R"("Vertices":{"Positions":[0,0,0,1,2,3]},"IndexCount":6,"VertexIndexMap":{"1":[0,3]}})",
          R"({"VertexFormat":"Vertex","VertexCount":6,"VerticesDataType":"Values","VertexIndexMap":{"1":[0,3]}})",
          R"({"VertexFormat":"Vertex","VertexCount":0,"VertexIndexMap":{"1":[0,3]}})"}) {
        SCOPED_TRACE(mesh);
        TModelDef model;
        TMeshDef first(&model);
        ReadMesh(first, model, mesh);
        const std::string written = first.ToJSON()->ToJSON();
        TMeshDef read(&model);
        ReadMesh(read, model, written);
        ASSERT_NE(read.VertexIndexMap(), nullptr);
        const std::vector<TVertexIndexMap::TEntry> entries(read.VertexIndexMap()->begin(),
                                                           read.VertexIndexMap()->end());
        // Without vertices there is no map to keep (as with no vertex count at all); with them it stays.
        const std::vector<TVertexIndexMap::TEntry> expected =
            read.GetVertexSource() ? std::vector<TVertexIndexMap::TEntry>{{1u, {0u, 3u}}}
                                   : std::vector<TVertexIndexMap::TEntry>{};
        EXPECT_EQ(entries, expected);
        EXPECT_EQ(read.ToJSON()->ToJSON(), written);
    }
}

TEST(MeshJson, ReaderForms) {
    TModelDef model;
    {
        // No "VertexCount": no vertices, and indices and map are ignored.
        TMeshDef mesh;
        ReadMesh(mesh, model, R"({"IndexCount":3,"Indices":[0,1,2],"VertexIndexMap":{"1":[1]},"IsStatic":true})");
        EXPECT_EQ(mesh.GetVertexSource(), nullptr);
        EXPECT_EQ(mesh.GetIndexSource(), nullptr);
        EXPECT_EQ(mesh.VertexIndexMap()->Count(), 0);
        EXPECT_FALSE(mesh.IsStatic()) << "\"IsStatic\" is never read";
    }
    {
        // Without "IndexFormat" the indices are 16-bit.
        TMeshDef mesh;
        ReadMesh(mesh, model,
                 R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":)"
                 R"({"Positions":[1,2,3]},"IndexCount":2,"IndicesDataType":"Values","Indices":[0,0]})");
        ASSERT_NE(mesh.GetIndexSource(), nullptr);
        EXPECT_EQ(mesh.GetIndexSource()->Format(), fmx::TIndexFormat::UInt16);
    }
    {
        // No "Vertices" pair: no vertex source.
        TMeshDef mesh;
        ReadMesh(mesh, model, R"({"VertexCount":1,"IndexCount":2,"IndicesDataType":"Values"})");
        EXPECT_EQ(mesh.GetVertexSource(), nullptr);
    }
    {
        // The byte-text form: 2 1 0 0 as one 32-bit index, 258 (the mesh has 259 vertices).
        TMeshDef mesh;
        ReadMesh(mesh, model,
                 R"({"VertexFormat":"TexCoord0","VertexCount":259,"Vertices":")" + ZeroBytes(259 * 8) +
                     R"(","IndexFormat":1,"IndexCount":1,"Indices":"2 1 0 0"})");
        EXPECT_EQ(mesh.GetIndexSource()->Indices(0), 258u);
    }
    {
        // Only the exact "Values" selects arrays; "values" means byte text, here the position (1, 2, 3).
        TMeshDef mesh;
        ReadMesh(mesh, model,
                 R"({"VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"values",)"
                 R"("Vertices":"0 0 128 63 0 0 0 64 0 0 64 64"})");
        EXPECT_EQ(mesh.GetVertexSource()->Vertices(0), fmx::TPoint3D(1, 2, 3));
    }
    {
        // A byte text longer than the buffer is cut at its end instead of running past it.
        TMeshDef mesh;
        ReadMesh(mesh, model,
                 R"({"VertexFormat":"Vertex","VertexCount":1,"Vertices":"0 0 128 63 0 0 0 64 0 0 64 64 1 2 3 4 5",)"
                 R"("IndexCount":1,"Indices":"0 0 9 9 9 9"})");
        EXPECT_EQ(mesh.GetVertexSource()->Size(), 12);
        EXPECT_EQ(mesh.GetVertexSource()->Vertices(0), fmx::TPoint3D(1, 2, 3));
        EXPECT_EQ(mesh.GetIndexSource()->Length(), 1);
        EXPECT_EQ(mesh.GetIndexSource()->Indices(0), 0u);
    }
    {
        // Components whose slot the format lacks are skipped, never written into another slot; an empty
        // array is a component left out.
        TMeshDef mesh;
        ReadMesh(mesh, model,
                 R"({"VertexFormat":"Vertex","VertexCount":2,"VerticesDataType":"Values","Vertices":)"
                 R"({"Positions":[1,2,3,4,5,6],"Normals":[9,9,9,9,9,9],"TexCoord0":[9,9,9,9],)"
                 R"("TexCoord1":[],"Color0":[4294967295,4294967295]}})");
        const fmx::TVertexBuffer &v = *mesh.GetVertexSource();
        EXPECT_EQ(v.VertexSize(), 12);
        EXPECT_EQ(v.Vertices(0), fmx::TPoint3D(1, 2, 3));
        EXPECT_EQ(v.Vertices(1), fmx::TPoint3D(4, 5, 6));
    }
    {
        // A slot of the format that no component fills reads zero, whatever the memory held before; a
        // 32-bit colour filling the float slot leaves nothing of it unset.
        TMeshDef mesh;
        ReadMesh(mesh, model,
                 R"({"VertexFormat":"Vertex,Normal,ColorF0","VertexCount":2,"VerticesDataType":"Values",)"
                 R"("Vertices":{"Positions":[1,2,3,4,5,6],"Normals":[],"Color0":[4294967295,4294967295]}})");
        const fmx::TVertexBuffer &v = *mesh.GetVertexSource();
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(v.Normals(i), fmx::TPoint3D(0, 0, 0)) << i;
            EXPECT_FLOAT_EQ(v.ColorF(0, i).G, 1.0f) << i;
        }
        EXPECT_EQ(v.Vertices(1), fmx::TPoint3D(4, 5, 6));
    }
    {
        // A 32-bit colour read into a format holding only the float slot lands there.
        TMeshDef mesh;
        ReadMesh(mesh, model,
                 R"({"VertexFormat":"Vertex,ColorF0","VertexCount":1,"VerticesDataType":"Values","Vertices":)"
                 R"({"Color0":[4286611584]}})");
        const fmx::TAlphaColorF c = mesh.GetVertexSource()->ColorF(0, 0);
        EXPECT_FLOAT_EQ(c.A, 255.0f / 255.0f);
        EXPECT_FLOAT_EQ(c.R, 128.0f / 255.0f);
        EXPECT_FLOAT_EQ(c.B, 128.0f / 255.0f);
    }
    {
        // "Meshes": only the exact vertex-group type makes a group.
        TMeshDef mesh;
        ReadMesh(mesh, model,
                 R"({"Meshes":[{"Type":"Velmora.DefTypes.TMeshDef"},{"Type":"Velmora.DefTypes.TLightDef"},{},)"
                 R"({"Type":"velmora.deftypes.tvertexgroupdef"},{"Type":"Velmora.DefTypes.TVertexGroupDef"}]})");
        ASSERT_EQ(mesh.Meshes()->size(), 5u);
        for (size_t i = 0; i < 4; ++i)
            EXPECT_EQ(dynamic_cast<TVertexGroupDef *>((*mesh.Meshes())[i].get()), nullptr) << i;
        EXPECT_NE(dynamic_cast<TVertexGroupDef *>((*mesh.Meshes())[4].get()), nullptr);
    }
}

TEST(MeshJson, MaterialReferenceResolvedLater) {
    TModelDef model;
    TMeshDef mesh(&model);
    ReadMesh(mesh, model, R"({"Material":"Paint"})");
    ASSERT_NE(mesh.Material(), nullptr);
    EXPECT_EQ(mesh.Material()->Id(), "Paint");
    EXPECT_EQ(mesh.Material()->Reference(), nullptr);
    auto *paint = new TMaterialDef(&model, "Paint"); // the model owns it
    ReadMesh(mesh, model, R"({"Material":null})");
    EXPECT_EQ(mesh.Material()->Id(), "Paint") << "null keeps the reference";
    ReadMesh(mesh, model, R"({"Material":"Paint"})");
    EXPECT_EQ(mesh.Material()->Reference(), paint) << "found at once";
}

TEST(MeshJson, BrokenDocumentsAreRefused) {
    const std::string vertices = R"("VertexFormat":"Vertex,Color0","VertexCount":2,"VerticesDataType":"Values",)";
    const std::string indices =
        R"("VertexFormat":"Vertex","VertexCount":1,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0]},"IndexCount":2,)"
        R"("IndicesDataType":"Values",)";
    const struct {
        std::string json;
        const char *text; // null: only the class is checked
        std::function<void()> raise;
    } rows[] = {
        {"{" + vertices + R"("Vertices":[]})", "invalid json data type for \"Vertices\"", nullptr},
        {"{" + indices + R"("Indices":{}})", "invalid json data type for \"Indices\"", nullptr},
        {"{" + vertices + R"("Vertices":{"Positions":{}}})", nullptr, [] { throw sys::EInvalidCast(""); }},
        {"{" + vertices + R"("Vertices":{"Positions":[1,2,3,4,5,6,7,8,9]}})",
         "\"Positions\" holds more values than the mesh has room for", nullptr},
        {"{" + vertices + R"("Vertices":{"Positions":[1,2,3,4]}})", "\"Positions\" ends with an incomplete vertex",
         nullptr},
        {"{" + vertices + R"("Vertices":{"Positions":[1,"2",3,4,5,6]}})",
         "invalid json data type for \"Positions\" - element 1 is not a number", nullptr},
        {"{" + vertices + R"("Vertices":{"Positions":[1,2,1e39,4,5,6]}})",
         "value 1e39 of \"Positions\" is out of range", nullptr},
        {"{" + vertices + R"("Vertices":{"Color0":[0,4294967296]}})", "value 4294967296 of \"Color0\" is out of range",
         nullptr},
        {"{" + vertices + R"("Vertices":{"Color0":[0,-1]}})", "value -1 of \"Color0\" is out of range", nullptr},
        {"{" + vertices + R"("Vertices":{"Color0":[0,1.5]}})", nullptr, [] { throw sys::EConvertError(""); }},
        {"{" + indices + R"("Indices":[0,1,2]})", "\"Indices\" holds more values than the mesh has room for",
         nullptr},
        {"{" + indices + R"("Indices":[0,65536]})", "value 65536 of \"Indices\" is out of range", nullptr},
        {"{" + indices + R"("Indices":[0,null]})", "invalid json data type for \"Indices\" - element 1 is not a number",
         nullptr},
        {"{" + indices + R"("IndexFormat":2,"Indices":[0,0]})", "value 2 of \"IndexFormat\" is out of range", nullptr},
        {"{" + indices + R"("Indices":[0,0],"VertexIndexMap":[]})", nullptr, [] { throw sys::EInvalidCast(""); }},
        {"{" + indices + R"("Indices":[0,0],"VertexIndexMap":{"1":1}})", nullptr, [] { throw sys::EInvalidCast(""); }},
        {"{" + indices + R"("Indices":[0,0],"VertexIndexMap":{"1":["1"]}})", nullptr,
         [] { throw sys::EInvalidCast(""); }},
        {"{" + indices + R"("Indices":[0,0],"VertexIndexMap":{"one":[1]}})", nullptr,
         [] { throw sys::EConvertError(""); }},
        {"{" + indices + R"("Indices":[0,0],"VertexIndexMap":{"1":[1],"1":[2]}})", "Duplicates not allowed", nullptr},
        // Raw bytes of a NaN position: no JSON number could write it back.
        {R"({"VertexFormat":"Vertex","VertexCount":1,"Vertices":"0 0 0 0 0 0 192 127 0 0 0 0"})",
         "vertex 0 of \"Vertices\" holds a number that is not finite", nullptr},
        {R"({"VertexCount":1.5})", nullptr, [] { throw sys::EConvertError(""); }},
        {R"({"FaceOrientation":3})", "value 3 of \"FaceOrientation\" is out of range", nullptr},
        {R"({"Meshes":{}})", nullptr, [] { throw sys::EInvalidCast(""); }},
        {R"({"Meshes":[1]})", nullptr, [] { throw sys::EInvalidCast(""); }},
    };
    for (const auto &row : rows) {
        TModelDef model;
        TMeshDef mesh(&model);
        const auto json = Parse(row.json);
        try {
            mesh.FromJSON(&model, *json);
            ADD_FAILURE() << "accepted: " << row.json;
        } catch (const sys::Exception &e) {
            if (row.text) {
                EXPECT_STREQ(e.what(), row.text) << row.json;
            } else {
                try {
                    row.raise();
                } catch (const sys::Exception &expected) {
                    EXPECT_EQ(typeid(e), typeid(expected)) << row.json << ": " << e.what();
                }
            }
        }
    }
}

// A file may declare any count: the data must back it before anything of that size is made, and every index
// must name a vertex the mesh draws (a vertex group draws its parent's).
TEST(MeshJson, CountsAndIndicesMustMatchTheData) {
    const std::string triangle =
        R"("VertexFormat":"Vertex","VertexCount":3,"VerticesDataType":"Values",)"
        R"("Vertices":{"Positions":[-0.9,-0.9,0,0.9,-0.9,0,0,0.9,0]},"IndexFormat":1,)";
    const struct {
        std::string json;
        const char *text;
    } rows[] = {
        // Counts far beyond the data (these used to take gigabytes or end in std::bad_alloc).
        {R"({"VertexFormat":"Vertex,Normal","VertexCount":50000000,"VerticesDataType":"Values","Vertices":{}})",
         "\"Vertices\" holds no values for the mesh's 50000000 vertices"},
        {R"({"VertexCount":2147483647,"VerticesDataType":"Values","Vertices":{"Positions":[1,2,3],"Normals":[]}})",
         "\"Positions\" holds fewer values than the mesh's 2147483647 vertices"},
        {R"({"VertexFormat":"Vertex","VertexCount":2,"VerticesDataType":"Values","Vertices":{"Positions":[1,2,3]}})",
         "\"Positions\" holds fewer values than the mesh's 2 vertices"},
        {R"({"VertexFormat":"Vertex","VertexCount":2,"VerticesDataType":"Values",)"
         R"("Vertices":{"Positions":[1,2,3,4,5,6],"Normals":[0,0,1]}})",
         "\"Normals\" holds fewer values than the mesh's 2 vertices"},
        // Vertices with no component keep none of their values: what would be written back reads as nothing.
        {R"({"VertexCount":3,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,1,0,0,2,0,0]}})",
         "the mesh's 3 vertices hold nothing: \"VertexFormat\" names no component"},
        {R"({"VertexFormat":"","VertexCount":2,"Vertices":""})",
         "the mesh's 2 vertices hold nothing: \"VertexFormat\" names no component"},
        {R"({"VertexFormat":"Vertex","VertexCount":50000000,"Vertices":"0 0 128 63"})",
         "\"Vertices\" holds 4 bytes where 600000000 are needed"},
        {"{" + triangle + R"("IndexCount":2000000000,"IndicesDataType":"Values","Indices":[0,1,2]})",
         "\"Indices\" holds 3 indices where \"IndexCount\" is 2000000000"},
        {"{" + triangle + R"("IndexCount":2000000000,"Indices":"0 0 0 0"})",
         "\"Indices\" holds 4 bytes where 8000000000 are needed"},
        // Indices past the vertices (the first crashed the draw, the second made the triangle vanish).
        {"{" + triangle + R"("IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,4000000]})",
         "index 4000000 at 2 of \"Indices\" is past the 3 vertices of the mesh"},
        {"{" + triangle + R"("IndexCount":3,"IndicesDataType":"Values","Indices":[3,1,2]})",
         "index 3 at 0 of \"Indices\" is past the 3 vertices of the mesh"},
        {"{" + triangle + R"("IndexCount":3,"Indices":"0 0 0 0 1 0 0 0 0 0 128 63"})",
         "index 1065353216 at 2 of \"Indices\" is past the 3 vertices of the mesh"},
        {R"({"VertexCount":1,"IndexCount":1,"IndicesDataType":"Values","Indices":[0]})",
         "index 0 at 0 of \"Indices\" is past the 0 vertices of the mesh"},
        // A vertex group's indices name its parent's vertices, however many it claims of its own.
        {"{" + triangle + R"("Meshes":[{"Type":"Velmora.DefTypes.TVertexGroupDef","IndexFormat":1,"IndexCount":3,)"
         R"("IndicesDataType":"Values","Indices":[2,1,3]}]})",
         "index 3 at 2 of \"Indices\" is past the 3 vertices of the mesh"},
        {"{" + triangle + R"("Meshes":[{"Type":"Velmora.DefTypes.TVertexGroupDef","VertexFormat":"Vertex",)"
         R"("VertexCount":4,"VerticesDataType":"Values","Vertices":{"Positions":[0,0,0,0,0,0,0,0,0,1,1,1]},)"
         R"("IndexFormat":1,"IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,3]}]})",
         "index 3 at 2 of \"Indices\" is past the 3 vertices of the mesh"},
    };
    for (const auto &row : rows) {
        TModelDef model;
        TMeshDef mesh(&model);
        try {
            ReadMesh(mesh, model, row.json);
            ADD_FAILURE() << "accepted: " << row.json;
        } catch (const sys::EArgumentOutOfRangeException &e) {
            EXPECT_STREQ(e.what(), row.text) << row.json;
        }
    }

    // The same triangle with its indices in range reads, also in a vertex group.
    TModelDef model;
    TMeshDef mesh(&model);
    ReadMesh(mesh, model,
             "{" + triangle + R"("IndexCount":3,"IndicesDataType":"Values","Indices":[0,1,2],)" +
                 R"("Meshes":[{"Type":"Velmora.DefTypes.TVertexGroupDef","IndexFormat":1,"IndexCount":3,)" +
                 R"("IndicesDataType":"Values","Indices":[2,1,0]}]})");
    EXPECT_EQ(mesh.GetIndexSource()->Indices(2), 2u);
    EXPECT_EQ((*mesh.Meshes())[0]->GetIndexSource()->Indices(0), 2u);
}

// Colours held only in float slots were written as empty arrays and lost on the way through a file.
TEST(MeshJson, FloatColoursSurviveAFile) {
    TMeshDef mesh;
    mesh.SetVertexFormat({F::Vertex, F::ColorF0, F::ColorF2});
    fmx::TVertexBuffer vertices({F::Vertex, F::ColorF0, F::ColorF2}, 2);
    vertices.SetVertices(1, {1, 2, 3});
    vertices.SetColorF(0, 0, {0.2f, 0.4f, 0.6f, 1.0f});
    vertices.SetColorF(0, 1, {1.0f, 0.0f, 0.0f, 0.8f});
    vertices.SetColorF(2, 1, {0.0f, 0.0f, 1.0f, 0.0f});
    mesh.SetVertices(&vertices);

    const auto json = mesh.ToJSON();
    const auto &written = json->Values("Vertices")->As<sys::TJSONObject>();
    EXPECT_EQ(written.Values("ColorF2")->ToJSON(), "[0,0,0,0,0,0,1,0]");
    EXPECT_EQ(written.Values("ColorF0")->As<sys::TJSONArray>().Count(), 8);
    for (const char *empty : {"Color0", "Color1", "Color2", "ColorF1"})
        EXPECT_EQ(written.Values(empty)->ToJSON(), "[]") << empty;

    TMeshDef read;
    TModelDef model;
    ReadMesh(read, model, json->ToJSON());
    const fmx::TVertexBuffer &v = *read.GetVertexSource();
    EXPECT_EQ(v.Format(), vertices.Format());
    for (int i = 0; i < 2; ++i)
        for (int set : {0, 2}) {
            const fmx::TAlphaColorF a = vertices.ColorF(set, i), b = v.ColorF(set, i);
            EXPECT_TRUE(a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A) << i << " " << set;
        }

    // Files from before the float keys hold a float-only set under its 32-bit key, ARGB by hand: 0.2 * 255 = 51
    // (0x33), 0.4 -> 102 (0x66), 0.6 -> 153 (0x99).
    TMeshDef older;
    ReadMesh(older, model,
             R"({"VertexFormat":"Vertex,ColorF0","VertexCount":1,"VerticesDataType":"Values",)"
             R"("Vertices":{"Positions":[1,2,3],"Color0":[)" + std::to_string(0xFF336699u) + "]}}");
    const fmx::TAlphaColorF c = older.GetVertexSource()->ColorF(0, 0);
    EXPECT_NEAR(c.R, 0.2, 0.5 / 255);
    EXPECT_NEAR(c.G, 0.4, 0.5 / 255);
    EXPECT_NEAR(c.B, 0.6, 0.5 / 255);
    EXPECT_EQ(c.A, 1.0f);
    // The old empty form still reads.
    TMeshDef old;
    ReadMesh(old, model,
             R"({"VertexFormat":"Vertex,ColorF0","VertexCount":1,"VerticesDataType":"Values",)"
             R"("Vertices":{"Positions":[1,2,3],"Color0":[]}})");
    EXPECT_EQ(old.GetVertexSource()->Vertices(0), fmx::TPoint3D(1, 2, 3));
}

TEST(MeshJson, SizeEstimate) {
    TMeshDef mesh;
    mesh.SetId("ab");
    const int64_t bare = mesh.GetSize();
    EXPECT_EQ(bare, mesh.InstanceSize() + 4);
    mesh.AddPolygon(std::vector<fmx::TPoint3D>{{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    const int64_t data = mesh.GetVertexSource()->Size() + mesh.GetIndexSource()->Size();
    EXPECT_EQ(mesh.GetSize(), bare + data + static_cast<int64_t>(sizeof(fmx::TVertexBuffer) + sizeof(fmx::TIndexBuffer)));
    auto *sub = mesh.AddMesh(std::make_unique<TMeshDef>(&mesh));
    EXPECT_EQ(mesh.GetSize(), bare + data + static_cast<int64_t>(sizeof(fmx::TVertexBuffer) + sizeof(fmx::TIndexBuffer)) +
                                  static_cast<int64_t>(sizeof(TMeshDef::TMeshList)) + sub->GetSize());
}

} // namespace
} // namespace velmora
