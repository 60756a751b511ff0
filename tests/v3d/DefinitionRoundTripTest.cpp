// A model built in code with a value other than the default in every field its definitions hold, saved
// through ToJSON and the five V3D forms, read back (the files in a new process) and compared field by field
// with the model as built.
#include "definitions/RiggedModel.h"
#include "v3d/V3DSupport.h"

#include "lib/models/Velmora.V3D.Loader.h"
#include "platform/sys/Streams.h"
#include "support/NewProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace velmora::testing {
namespace {

using fmx::TAlphaColorF;
using fmx::TMatrix3D;
using fmx::TVertexFormat;

// Environment variable that decides which half of the test a process runs. Unset, the process
// writes the files and starts a child; set, it holds the folder from which the child reads them.
constexpr const char *ChildFolder = "VELMORA_ROUNDTRIP_FOLDER";

// One way of saving the model. Format and Options go only to SaveV3D; LoadFile gets neither, so
// the loader has to recognise the form by itself.
struct TForm {
    const char *Name;
    TVelmoraV3DFormat Format;
    TVelmoraV3DOptions Options;
};
// Writer and reader both walk this array, so a form added here is saved, loaded and compared
// without further changes. Names must differ, since all the files share one folder.
const TForm Forms[] = {
    {"beautified.v3d", TVelmoraV3DFormat::JSONFormat, {TVelmoraV3DOption::Beautified}},
    {"compact.v3d", TVelmoraV3DFormat::JSONFormat, {}},
    {"bson.v3d", TVelmoraV3DFormat::BSONFormat, {}},
    {"zipped-json.v3d", TVelmoraV3DFormat::JSONFormat, {TVelmoraV3DOption::Zipped}},
    {"zipped-bson.v3d", TVelmoraV3DFormat::BSONFormat, {TVelmoraV3DOption::Zipped}},
};

// Every component: a 160-byte vertex.
fmx::TVertexFormats AllComponents() {
    // Goes by ordinal from 0 to VertexFormatCount - 1, so a new component joins the buffer by
    // itself, but it also needs a distinct value in the vertex loop of TFullModel.
    fmx::TVertexFormats all;
    for (int i = 0; i < fmx::VertexFormatCount; ++i)
        all.Include(static_cast<TVertexFormat>(i));
    return all;
}

// Non-uniform scale, a turn and a translation, with values the fixed decimals of the text form would round.
TMatrix3D Placement(float k) {
    // Each caller passes its own k, so a matrix that lands on the wrong definition is noticed.
    // With k = 2 the X scale is 3, the angle 0.246913578 and the X shift 0.000002. The translation
    // is multiplied last, so scale and turn leave it as written.
    return TMatrix3D::CreateScaling({1.5f * k, 0.25f, 3.0f}) * TMatrix3D::CreateRotationZ(0.123456789f * k) *
           TMatrix3D::CreateTranslation({1.0e-6f * k, -123.456789f, 0.0001234567f});
}

// The rig of the animation tests, with every other kind of definition beside it and non-default values.
struct TFullModel : TRiggedModel {
    // Runs after the TRiggedModel constructor and changes the rig made there. The writing and the
    // reading process each build their own copy, so only fixed values may be used; anything taken
    // from the clock, a random source or an address would make the child compare with another
    // model.
    TFullModel() {
        Model.SetFilename("/models/a full model.v3d");
        Model.SetTransform(Placement(1));
        TModelMetaDef &meta = *Model.MetaData();
        meta.SetTitle("Everything");
        // 3 * 2^32 is 12884901888, which is lost if the count passes through 32 bits anywhere.
        meta.SetPolygons(int64_t(3) << 32);
        meta.SetMobileSuitable(false);
        // A whole number in a float tag: written as plain 2 it could come back as an integer,
        // which the Kind check in TCompare::Model would report.
        meta.SetTagAsFloat("WholeFloat", 2.0);
        meta.SetTagAsFloat("Fraction", 0.1234567890123);
        // A single-precision tag beside the double ones. 0.1f widened to double is about
        // 0.100000001490116, so both its kind and its digits can show a change of type.
        meta.SetTag("Single", sys::TValue(0.1f));
        meta.SetTag("Small", sys::TValue(int32_t(-7)));

        // The pointer is kept because the mesh below takes this material as its reference.
        auto *custom = new TMaterialDef(&Model, "Custom");
        custom->Kind = TMaterialDefKind::mkCustom;
        custom->ShadingModel = TVelmoraShadingModel::smBlinnPhong;
        custom->UseTexturing = false;
        custom->UseTexture0 = false;
        custom->UseLighting = false;
        custom->UseVertexColor = true;
        custom->UseSpecular = true;
        custom->Diffuse = {0.123456789f, 0.5f, 0.75f, 0.9f};
        custom->Ambient = {0.0f, 0.33333334f, 1.0f, 0.5f};
        custom->Emissive = {0.2f, 0.0001f, 0.3f, 0.0f};
        custom->Specular = {0.7f, 0.8f, 0.9f, 0.25f};
        // Zero is a real setting here and for Opacity below. If zeros were left out on saving, the
        // field's default would come back instead.
        custom->SpecPow = 0.0f;
        custom->UseClipping = true;
        custom->Clipping = {0.1f, 0.2f, 0.3f, 0.0f};
        custom->UseOpacity = true;
        custom->Opacity = 0.0f;
        // The texture has no asset. The comparison checks that it still has none after loading,
        // while its channel, flipping and wrap modes survive.
        TTextureDef *normal = custom->AddTexture(TColorChannelDef::Normal, nullptr, false);
        normal->SetId("Bumps");
        normal->Flipping = {TTextureFlipping::Horizontal};
        normal->WrapS = TVelmoraTextureWrap::ClampToEdge;
        normal->WrapT = TVelmoraTextureWrap::MirroredRepeat;
        custom->AddShader(std::make_unique<TShaderDef>())->SetId("Glsl");
        // Shading model and switches of a kind whose source does not follow them are held all the same.
        auto *phong = new TMaterialDef(&Model, "Phong");
        phong->Kind = TMaterialDefKind::mkPhong;
        phong->ShadingModel = TVelmoraShadingModel::smPhong;
        phong->UseLighting = false;
        phong->UseSpecular = true;
        auto *layers = new TMaterialDef(&Model, "Layers");
        layers->Kind = TMaterialDefKind::mkLayered;
        // The layer sits inside another material, so it is reached through the recursion over
        // Materials() in TCompare::Material.
        auto layer = std::make_unique<TMaterialDef>(&Model, "Layer");
        layer->Kind = TMaterialDefKind::mkLambert;
        layer->UseTexture0 = false;
        layers->AddLayeredMaterial(std::move(layer));

        auto mesh = std::make_unique<TMeshDef>(&Model);
        mesh->SetId("Everything");
        mesh->SetTransform(Placement(2));
        mesh->SetFaceOrientation(TFaceOrientation::TwoFace);
        // Deliberately narrower than the buffer set below, which carries every component. The
        // mesh's own format and the format of its source are separate fields, and neither may be
        // rebuilt from the other on loading.
        mesh->SetVertexFormat({TVertexFormat::Vertex, TVertexFormat::ColorF1});
        fmx::TVertexBuffer vertices(AllComponents(), 3);
        for (int i = 0; i < 3; ++i) {
            // The fraction gives each vertex digits that a short decimal cannot hold. For i = 0
            // the position is about 0.12345679, -0.0000012345679 and 123456.79, so small and large
            // magnitudes stand in one vertex.
            const float f = static_cast<float>(i) + 0.123456789f;
            vertices.SetVertices(i, {f, -f * 1e-5f, 1e6f * f});
            vertices.SetNormals(i, {0.1f * f, 0.2f, -0.3f});
            // The first vertex's binormal starts with a negative zero, which must keep its sign.
            vertices.SetBiNormals(i, {-0.4f * static_cast<float>(i), 0.5f, 0.6f});
            vertices.SetTangents(i, {-f, 0.5f, 0.25f});
            for (int n = 0; n < 4; ++n) {
                vertices.SetTexCoord(n, i, {f * static_cast<float>(n + 1), -1.5f});
                // Each pair of set and vertex gets its own colour, so swapped sets or vertices are
                // noticed. For n = 1 and i = 2 the sum is 0x80FF2010 + 0x01010101 + 2 =
                // 0x82002113.
                vertices.SetColor(n, i, 0x80FF2010u + static_cast<uint32_t>(n * 0x01010101 + i));
                // Channels outside 0..1, where a 32-bit set stands beside the float one.
                vertices.SetColorF(n, i, {0.1f, 1.5f + static_cast<float>(n), -0.25f, 0.123456789f * f});
            }
        }
        mesh->SetVertices(&vertices);
        // The loop gives 0, 2, 1, 0, 2, 1: two triangles whose indices all stay inside the three
        // vertices.
        fmx::TIndexBuffer indices(6, fmx::TIndexFormat::UInt16);
        for (int i = 0; i < 6; ++i)
            indices.SetIndices(i, static_cast<uint32_t>((i * 2) % 3));
        mesh->SetIndices(&indices);
        TVertexIndexMap map;
        // Keys are added as 7 before 3, and the first list is not ascending either. Sorting the
        // inner lists on the way through the file would therefore be seen.
        map.AddEntry(7, {2, 0});
        map.AddEntry(3, {1});
        mesh->AddVertexIndexMap(map);
        mesh->SetMaterialReference(custom);
        // The unique_ptr is empty after the move, so the mesh is reached from here on through the
        // returned pointer. The vertex group needs it as its parent and is built only now for that
        // reason.
        TMeshDef *everything = Model.AddMesh(std::move(mesh));
        auto group = std::make_unique<TVertexGroupDef>(everything);
        group->SetId("Group");
        group->AddIndices(std::vector<uint32_t>{2, 1, 0}, 0, 3, 0);
        // A different material from the mesh's own, so a group that merely took over its parent's
        // reference would not match.
        group->SetMaterialReference(phong);
        everything->AddMesh(std::move(group));

        auto *spot = new TLightDef(&Model);
        spot->SetId("Spot");
        spot->SetTransform(Placement(3));
        spot->LightType = fmx::TLightType::Spot;
        spot->Direction = {0.1f, -0.987654321f, 0.0f};
        spot->Diffuse = {0.5f, 0.25f, 0.125f, 0.0f};
        spot->Ambient = {0.01f, 0.02f, 0.03f, 0.5f};
        spot->Specular = {0.0f, 0.0f, 0.0f, 0.0f};
        // Zero intensity and zero constant attenuation have to come back as zeros, not as the
        // defaults of a light.
        spot->Intensity = 0.0f;
        spot->ConstantAttenuation = 0.0f;
        spot->LinearAttenuation = 0.0123456789f;
        // Far below what six fixed decimals can show; it would turn into 0.
        spot->QuadraticAttenuation = 1e-7f;
        spot->SpotCutOff = 33.3f;
        spot->SpotExponent = 2.5f;
        auto *camera = new TCameraDef(&Model);
        camera->SetId("Side");
        camera->SetTransform(Placement(4));
        camera->Type = TCameraType::OrthographicCamera;
        // The target is given by name, here that of the mesh added above, and is compared as such.
        camera->SetTarget("Everything");
        camera->SetFOV(33.333333f);
        camera->SetAspectRatio(0.75f);
        // Both planes are zero on purpose, which tells a stored zero apart from a missing value.
        camera->SetNearPlane(0.0f);
        camera->SetFarPlane(0.0f);

        // The rig already exists at this point, so these matrices replace what the base
        // constructor left in the humanoid and one of its joints.
        Humanoid->SetTransform(Placement(5));
        Shoulder->SetTransform(Placement(6));
        // Relies on the base constructor having made a controller whose skin refers to Shoulder;
        // front() of an empty list would be undefined.
        TJointRefDef *shoulder = Model.Controllers()->front()->Skin()->GetJointRef(Shoulder);
        shoulder->LowerLimit = {-0.5f, 1e-8f};
        shoulder->UpperLimit = {0.123456789f};
        // An unrelated matrix rather than the inverse of the joint's transform, so a loader that
        // recomputed it would be caught.
        shoulder->SetInvBindMatrix(Placement(7));
        TSkinDef *skin = Model.Controllers()->front()->Skin();
        skin->BindShapeMatrix = Placement(8);
        // The identity at the end checks that a pose equal to the neutral matrix is still written,
        // since dropping it would shorten the list.
        skin->BindPoses = {Placement(9), TMatrix3D::Identity};
        Wave->SetFrameRate(7);
    }
};

// Field-by-field comparison; each difference is one failure naming the path to the field.
class TCompare {
public:
    // Two lists of definitions the same length (a missing list is an empty one), then `each` on the items
    // that stand at the same place.
    template <class TList, class TEach>
    void Pairs(const std::string &at, const TList *a, const TList *b, TEach each) {
        // The assertion guards the indexing below, but in GoogleTest a fatal failure only leaves
        // the current function. The caller goes on with its other fields after a length mismatch.
        const size_t na = a ? a->size() : 0, nb = b ? b->size() : 0;
        ASSERT_EQ(na, nb) << at;
        for (size_t i = 0; i < na; ++i)
            each(i, *(*a)[i], *(*b)[i]);
    }

    // Row is i / 4 and column i % 4, so element 6 is row 1, column 2. Values are compared exactly,
    // without tolerance, because each form has to keep every bit that matters to the number.
    void Matrix(const std::string &at, const TMatrix3D &a, const TMatrix3D &b) {
        for (int i = 0; i < 16; ++i)
            EXPECT_EQ(a.At(i / 4, i % 4), b.At(i / 4, i % 4)) << at << " element " << i;
    }
    // One check for all four channels, printing both colours in full, so a single failure shows
    // which channel moved.
    void Color(const std::string &at, const TAlphaColorF &a, const TAlphaColorF &b) {
        EXPECT_TRUE(a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A)
            << at << ": " << a.R << " " << a.G << " " << a.B << " " << a.A << " vs " << b.R << " " << b.G << " "
            << b.B << " " << b.A;
    }
    void Point(const std::string &at, const fmx::TPoint3D &a, const fmx::TPoint3D &b) {
        EXPECT_TRUE(a.X == b.X && a.Y == b.Y && a.Z == b.Z) << at;
    }
    // The owner may be a resolved object or just a stored name. The object's Id is used when there
    // is one and OwnerId() otherwise, so two models match as long as both lead to the same name.
    // Pointers cannot be compared, since each model has its own objects.
    void Transform(const std::string &at, const TTransformDef &a, const TTransformDef &b) {
        EXPECT_EQ(a.Id(), b.Id()) << at;
        EXPECT_EQ(a.Owner() ? a.Owner()->Id() : a.OwnerId(), b.Owner() ? b.Owner()->Id() : b.OwnerId()) << at;
        Matrix(at + ".Transform", a.Transform(), b.Transform());
    }

    // Walks a mesh and then its children, extending the path by one Id per level. Model passes
    // itself in as the root, and vertex groups arrive here as children.
    void Mesh(const std::string &at, const TMeshDef &a, const TMeshDef &b) {
        const std::string here = at + "/" + a.Id();
        Transform(here, a, b);
        // Tells a vertex group from a plain mesh, which the shared base type of the arguments
        // would hide.
        EXPECT_STREQ(a.ClassName(), b.ClassName()) << here;
        EXPECT_EQ(a.IsStatic(), b.IsStatic()) << here;
        EXPECT_EQ(a.VertexFormat(), b.VertexFormat()) << here << ".VertexFormat";
        EXPECT_EQ(a.IndexFormat(), b.IndexFormat()) << here << ".IndexFormat";
        EXPECT_EQ(a.FaceOrientation(), b.FaceOrientation()) << here;
        // The qualified call picks the TCustomMeshDef version even if a derived class has its own,
        // so both sides are read in the same way.
        const fmx::TVertexBuffer *va = a.TCustomMeshDef::GetVertexSource(), *vb = b.TCustomMeshDef::GetVertexSource();
        // A missing buffer and an empty one count as the same, but data on one side only is fatal,
        // as the code below reads both.
        ASSERT_EQ(va != nullptr && va->Length() > 0, vb != nullptr && vb->Length() > 0) << here << ".Vertices";
        if (va && va->Length() > 0) {
            EXPECT_EQ(va->Format(), vb->Format()) << here << " vertex source format";
            // Fatal, since the loop reads vb up to the length of va. Components are compared as
            // raw bytes: 0.0 and -0.0 are equal as floats but differ in the sign bit, which is how
            // the negative zero in the first binormal is checked. The offset is looked up
            // separately in each buffer.
            ASSERT_EQ(va->Length(), vb->Length()) << here;
            // Each component apart, so a difference names it.
            for (const fmx::TVertexElement &element : va->Declaration())
                for (int i = 0; i < va->Length(); ++i)
                    EXPECT_EQ(std::memcmp(va->Buffer() + i * va->VertexSize() + element.Offset,
                                          vb->Buffer() + i * vb->VertexSize() + vb->Offset(element.Format),
                                          static_cast<size_t>(fmx::VertexFormatSize(element.Format))),
                              0)
                        << here << " vertex " << i << " component " << static_cast<int>(element.Format);
        }
        // Handled as the vertices are: missing equals empty, and the lengths must agree before the
        // elements are read.
        const fmx::TIndexBuffer *ia = a.TCustomMeshDef::GetIndexSource(), *ib = b.TCustomMeshDef::GetIndexSource();
        ASSERT_EQ(ia != nullptr && ia->Length() > 0, ib != nullptr && ib->Length() > 0) << here << ".Indices";
        if (ia && ia->Length() > 0) {
            EXPECT_EQ(ia->Format(), ib->Format()) << here << " index source format";
            ASSERT_EQ(ia->Length(), ib->Length()) << here;
            for (int i = 0; i < ia->Length(); ++i)
                EXPECT_EQ(ia->Indices(i), ib->Indices(i)) << here << " index " << i;
        }
        // Copying into vectors makes a missing map equal to an empty one and lets a single
        // comparison cover keys, index lists and their order.
        std::vector<TVertexIndexMap::TEntry> ma, mb;
        if (a.VertexIndexMap())
            ma.assign(a.VertexIndexMap()->begin(), a.VertexIndexMap()->end());
        if (b.VertexIndexMap())
            mb.assign(b.VertexIndexMap()->begin(), b.VertexIndexMap()->end());
        EXPECT_EQ(ma, mb) << here << ".VertexIndexMap";
        // A dash stands for no material, so a reference lost on one side differs from any ordinary
        // Id.
        EXPECT_EQ(a.Material() ? a.Material()->Id() : "-", b.Material() ? b.Material()->Id() : "-") << here;
        // Follows the material one step further, to the shared definition it refers to. A loaded
        // mesh whose name survived but whose link was not resolved fails here.
        EXPECT_EQ(a.Material() && a.Material()->Reference() ? a.Material()->Reference()->Id() : "-",
                  b.Material() && b.Material()->Reference() ? b.Material()->Reference()->Id() : "-")
            << here;
        Pairs(here + ".Meshes", a.Meshes(), b.Meshes(),
              [&](size_t, const TMeshDef &x, const TMeshDef &y) { Mesh(here, x, y); });
    }

    // Compares one material and, through Materials(), the layers inside it. Fields are checked
    // even where the material's kind makes no use of them.
    void Material(const std::string &at, const TMaterialDef &a, const TMaterialDef &b) {
        const std::string here = at + "/" + a.Id();
        EXPECT_EQ(a.Id(), b.Id()) << here;
        EXPECT_EQ(a.Model() ? a.Model()->Id() : "-", b.Model() ? b.Model()->Id() : "-") << here;
        EXPECT_EQ(a.Kind, b.Kind) << here << ".Kind";
        EXPECT_EQ(a.ShadingModel, b.ShadingModel) << here << ".ShadingModel";
        EXPECT_EQ(a.UseTexturing, b.UseTexturing) << here << ".UseTexturing";
        EXPECT_EQ(a.UseTexture0, b.UseTexture0) << here << ".UseTexture0";
        EXPECT_EQ(a.UseLighting, b.UseLighting) << here << ".UseLighting";
        EXPECT_EQ(a.UseVertexColor, b.UseVertexColor) << here << ".UseVertexColor";
        EXPECT_EQ(a.UseSpecular, b.UseSpecular) << here << ".UseSpecular";
        Color(here + ".Diffuse", a.Diffuse, b.Diffuse);
        Color(here + ".Ambient", a.Ambient, b.Ambient);
        Color(here + ".Emissive", a.Emissive, b.Emissive);
        Color(here + ".Specular", a.Specular, b.Specular);
        EXPECT_EQ(a.SpecPow, b.SpecPow) << here;
        EXPECT_EQ(a.UseClipping, b.UseClipping) << here;
        Color(here + ".Clipping", a.Clipping, b.Clipping);
        EXPECT_EQ(a.UseOpacity, b.UseOpacity) << here;
        EXPECT_EQ(a.Opacity, b.Opacity) << here;
        Pairs(here + ".Textures", a.Textures(), b.Textures(),
              [&](size_t i, const TTextureDef &x, const TTextureDef &y) {
                  EXPECT_EQ(x.Id(), y.Id()) << here;
                  EXPECT_EQ(x.Channel, y.Channel) << here << " texture " << i;
                  EXPECT_EQ(x.Flipping, y.Flipping) << here << " texture " << i;
                  EXPECT_EQ(x.WrapS, y.WrapS) << here << " texture " << i;
                  EXPECT_EQ(x.WrapT, y.WrapT) << here << " texture " << i;
                  // Only whether an asset is attached is compared, not what it contains.
                  EXPECT_EQ(x.AssetRef() != nullptr, y.AssetRef() != nullptr) << here << " texture " << i;
              });
        Pairs(here + ".Shaders", a.Shaders(), b.Shaders(),
              [&](size_t, const auto &x, const auto &y) { EXPECT_EQ(x.Id(), y.Id()) << here; });
        Pairs(here + ".Materials", a.Materials(), b.Materials(),
              [&](size_t, const TMaterialDef &x, const TMaterialDef &y) { Material(here, x, y); });
    }

    // Goes down the joint tree from the root that Model passes in. Children are matched by
    // position, so their order matters as well as their names, and each parent link is checked by
    // Id.
    void Joint(const std::string &at, const TJointDef &a, const TJointDef &b) {
        const std::string here = at + "/" + a.Id();
        Transform(here, a, b);
        EXPECT_EQ(a.Parent() ? a.Parent()->Id() : "-", b.Parent() ? b.Parent()->Id() : "-") << here;
        ASSERT_EQ(a.Joints().size(), b.Joints().size()) << here;
        for (size_t i = 0; i < a.Joints().size(); ++i)
            Joint(here, *a.Joints()[i], *b.Joints()[i]);
    }

    // Serves both the linked joints and the skeleton roots of a skin. Weights and indices are
    // compared whole, and the joint by Id because the two sides point into different models.
    void JointRef(const std::string &at, const TJointRefDef &a, const TJointRefDef &b) {
        const std::string here = at + "/" + a.Id();
        EXPECT_EQ(a.Id(), b.Id()) << here;
        EXPECT_EQ(a.Joint() ? a.Joint()->Id() : "-", b.Joint() ? b.Joint()->Id() : "-") << here;
        EXPECT_EQ(a.LinkIndex(), b.LinkIndex()) << here;
        EXPECT_EQ(a.Weights, b.Weights) << here;
        EXPECT_EQ(a.Indices, b.Indices) << here;
        EXPECT_EQ(a.LowerLimit, b.LowerLimit) << here;
        EXPECT_EQ(a.UpperLimit, b.UpperLimit) << here;
        Matrix(here + ".InvBindMatrix", a.InvBindMatrix(), b.InvBindMatrix());
        EXPECT_EQ(a.IsInvBindMatrixAvailable(), b.IsInvBindMatrixAvailable()) << here;
    }

    // Entry point for one pair of models, with the model as built first and the loaded one second.
    // A fatal failure here skips the remaining sections, while one inside a helper only ends that
    // helper.
    void Model(const TModelDef &a, const TModelDef &b) {
        // A model is itself a mesh, so this call covers its transform and the whole mesh tree.
        Mesh("", a, b);
        EXPECT_EQ(a.Filename(), b.Filename());

        // The lists may name materials the model does not own. All of them count towards the size,
        // but only owned ones are compared field by field, and matching by index requires the same
        // order on both sides.
        const std::vector<TMaterialDef *> ma = a.MaterialList(), mb = b.MaterialList();
        ASSERT_EQ(ma.size(), mb.size());
        for (size_t i = 0; i < ma.size(); ++i)
            if (a.OwnsMaterial(ma[i]))
                Material("", *ma[i], *mb[i]);

        ASSERT_EQ(a.Lights()->size(), b.Lights()->size());
        for (size_t i = 0; i < a.Lights()->size(); ++i) {
            const TLightDef &x = *(*a.Lights())[i], &y = *(*b.Lights())[i];
            const std::string here = "light " + x.Id();
            Transform(here, x, y);
            EXPECT_EQ(x.LightType, y.LightType) << here;
            Point(here + ".Direction", x.Direction, y.Direction);
            Color(here + ".Diffuse", x.Diffuse, y.Diffuse);
            Color(here + ".Ambient", x.Ambient, y.Ambient);
            Color(here + ".Specular", x.Specular, y.Specular);
            // Pointers to members let one loop check all the plain float fields; a new one only
            // has to be added to this list.
            for (const auto field : {&TLightDef::Intensity, &TLightDef::ConstantAttenuation,
                                     &TLightDef::LinearAttenuation, &TLightDef::QuadraticAttenuation,
                                     &TLightDef::SpotCutOff, &TLightDef::SpotExponent})
                EXPECT_EQ(x.*field, y.*field) << here;
        }
        ASSERT_EQ(a.Cameras()->size(), b.Cameras()->size());
        for (size_t i = 0; i < a.Cameras()->size(); ++i) {
            const TCameraDef &x = *(*a.Cameras())[i], &y = *(*b.Cameras())[i];
            const std::string here = "camera " + x.Id();
            Transform(here, x, y);
            EXPECT_EQ(x.Type, y.Type) << here;
            EXPECT_EQ(x.Target(), y.Target()) << here;
            EXPECT_EQ(x.FOV(), y.FOV()) << here;
            EXPECT_EQ(x.AspectRatio(), y.AspectRatio()) << here;
            EXPECT_EQ(x.NearPlane(), y.NearPlane()) << here;
            EXPECT_EQ(x.FarPlane(), y.FarPlane()) << here;
        }

        const TModelMetaDef &ta = *a.MetaData(), &tb = *b.MetaData();
        EXPECT_EQ(ta.Id(), tb.Id());
        EXPECT_EQ(ta.TagCount(), tb.TagCount());
        // These names repeat the tags set in TFullModel, so a tag added there belongs here too.
        // The count above notices a tag that is lost or added, but not a changed value.
        for (const char *name : {"Title", "Polygons", "MobileSuitable", "WholeFloat", "Fraction", "Single", "Small"}) {
            // Kind is checked beside the text, since 2.0 and 2 can print alike and still be
            // different types.
            EXPECT_EQ(ta.GetTag(name).Kind(), tb.GetTag(name).Kind()) << "meta tag " << name;
            EXPECT_EQ(ta.GetTag(name).ToString(), tb.GetTag(name).ToString()) << "meta tag " << name;
            EXPECT_EQ(ta.GetTag(name).AsString(), tb.GetTag(name).AsString()) << "meta tag " << name;
        }

        ASSERT_EQ(a.Humanoids()->size(), b.Humanoids()->size());
        for (size_t i = 0; i < a.Humanoids()->size(); ++i) {
            const THumanoidDef &x = *(*a.Humanoids())[i], &y = *(*b.Humanoids())[i];
            Transform("humanoid", x, y);
            // Both sides must agree on having a root before it is dereferenced; the same pattern
            // guards the skins below.
            ASSERT_EQ(x.Root() != nullptr, y.Root() != nullptr);
            if (x.Root())
                Joint("humanoid", *x.Root(), *y.Root());
            // Only the Ids are compared here, as the controllers themselves are covered by the
            // model's own list further down.
            ASSERT_EQ(x.Controllers().size(), y.Controllers().size());
            for (size_t k = 0; k < x.Controllers().size(); ++k)
                EXPECT_EQ(x.Controllers()[k]->Id(), y.Controllers()[k]->Id());
        }
        ASSERT_EQ(a.Controllers()->size(), b.Controllers()->size());
        for (size_t i = 0; i < a.Controllers()->size(); ++i) {
            const TControllerDef &x = *(*a.Controllers())[i], &y = *(*b.Controllers())[i];
            const std::string here = "controller " + x.Id();
            EXPECT_EQ(x.Id(), y.Id()) << here;
            EXPECT_EQ(x.Index(), y.Index()) << here;
            EXPECT_EQ(x.Mesh() ? x.Mesh()->Id() : "-", y.Mesh() ? y.Mesh()->Id() : "-") << here;
            ASSERT_EQ(x.Skin() != nullptr, y.Skin() != nullptr) << here;
            // The assertion above has shown that neither side has a skin, so the rest of this
            // controller can be passed over.
            if (!x.Skin())
                continue;
            const TSkinDef &s = *x.Skin(), &t = *y.Skin();
            Transform(here + " skin", s, t);
            Matrix(here + ".BindShapeMatrix", s.BindShapeMatrix, t.BindShapeMatrix);
            ASSERT_EQ(s.BindPoses.size(), t.BindPoses.size()) << here;
            for (size_t k = 0; k < s.BindPoses.size(); ++k)
                Matrix(here + ".BindPoses", s.BindPoses[k], t.BindPoses[k]);
            ASSERT_EQ(s.LinkedJoints().size(), t.LinkedJoints().size()) << here;
            // The order of the linked joints is part of the comparison, as entry k is set against
            // entry k.
            for (size_t k = 0; k < s.LinkedJoints().size(); ++k)
                JointRef(here + " linked", *s.LinkedJoints()[k], *t.LinkedJoints()[k]);
            ASSERT_EQ(s.Skeletons().size(), t.Skeletons().size()) << here;
            for (size_t k = 0; k < s.Skeletons().size(); ++k)
                JointRef(here + " skeleton", *s.Skeletons()[k], *t.Skeletons()[k]);
        }
        ASSERT_EQ(a.Animations()->size(), b.Animations()->size());
        for (size_t i = 0; i < a.Animations()->size(); ++i) {
            const TAnimationDef &x = *(*a.Animations())[i], &y = *(*b.Animations())[i];
            const std::string here = "animation " + x.Id();
            EXPECT_EQ(x.Id(), y.Id()) << here;
            EXPECT_EQ(x.FrameRate(), y.FrameRate()) << here;
            ASSERT_EQ(x.Stages()->size(), y.Stages()->size()) << here;
            for (size_t k = 0; k < x.Stages()->size(); ++k) {
                // A stage ties interpolators to the definition they move. That target is compared
                // by Id, with a dash when it is unresolved.
                const TAnimationStageDef &s = *(*x.Stages())[k], &t = *(*y.Stages())[k];
                EXPECT_EQ(s.Id(), t.Id()) << here;
                EXPECT_EQ(s.Reference() ? s.Reference()->Id() : "-", t.Reference() ? t.Reference()->Id() : "-");
                ASSERT_EQ(s.Interpolators().size(), t.Interpolators().size()) << here;
                for (size_t n = 0; n < s.Interpolators().size(); ++n) {
                    // Interpolators are held through a base type, and only the transformation kind
                    // can be compared here. Any other kind makes a cast return null and fails the
                    // assertion, so it cannot slip through unchecked.
                    const auto *p = dynamic_cast<const TTransformationInterpolatorDef *>(s.Interpolators()[n].get());
                    const auto *q = dynamic_cast<const TTransformationInterpolatorDef *>(t.Interpolators()[n].get());
                    ASSERT_TRUE(p && q) << here;
                    EXPECT_EQ(p->Id(), q->Id()) << here;
                    EXPECT_EQ(p->Duration(), q->Duration()) << here;
                    EXPECT_EQ(p->Loop(), q->Loop()) << here;
                    EXPECT_EQ(p->Path(), q->Path()) << here;
                    ASSERT_EQ(p->Keys().size(), q->Keys().size()) << here;
                    for (size_t m = 0; m < p->Keys().size(); ++m) {
                        EXPECT_EQ(p->Keys()[m]->Key(), q->Keys()[m]->Key()) << here;
                        // The ordinal is checked along with key time and matrix, because two keys
                        // with the same values can still blend differently.
                        EXPECT_EQ(p->Keys()[m]->InterpolationOrdinal(), q->Keys()[m]->InterpolationOrdinal());
                        Matrix(here + " key", p->Keys()[m]->Value(), q->Keys()[m]->Value());
                    }
                }
            }
        }
    }
};

// Takes ownership of the raw pointer the loader returns. The stream closes on return, so whatever
// the model needs must have been read by then.
std::unique_ptr<TModelDef> LoadFile(const std::filesystem::path &file) {
    sys::TFileStream in(file.string(), sys::fmOpenRead | sys::fmShareDenyNone);
    TVelmoraLoaderV3D loader;
    return std::unique_ptr<TModelDef>(loader.LoadModelDefFromStream(&in, TVelmoraLoadOptions::Create(file.string())));
}

// The way in without the V3D loader: plain text is parsed and fills an empty model, which tells a
// fault in FromJSON from one in the file forms.
std::unique_ptr<TModelDef> FromJSONText(const std::string &text) {
    auto model = std::make_unique<TModelDef>();
    model->FromJSON(sys::ParseJSONValue(text, true)->As<sys::TJSONObject>());
    return model;
}

// One body plays both parts. The parent checks the conversion in memory, writes all the files and
// starts this same test again in a child; the child loads the files and compares them with a model
// it has built itself.
TEST(DefinitionRoundTrip, EveryFieldOfEveryKindComesBackFromTheFirstSaveInEveryForm) {
    TFullModel built;
    // Only the child has the variable set.
    if (const char *folder = std::getenv(ChildFolder)) {
        // The reading process: nothing of the writer's memory is here.
        std::ifstream in(std::filesystem::path(folder) / "model.json");
        std::stringstream text;
        text << in.rdbuf();
        {
            SCOPED_TRACE("ToJSON text");
            TCompare().Model(built.Model, *FromJSONText(text.str()));
        }
        for (const TForm &form : Forms) {
            SCOPED_TRACE(form.Name);
            TCompare().Model(built.Model, *LoadFile(std::filesystem::path(folder) / form.Name));
        }
        // Without this return the child would go on to write files and start a child of its own,
        // without end.
        return;
    }
    {
        // No text is involved yet, so a failure here points to the conversion itself rather than
        // to number formatting or parsing.
        SCOPED_TRACE("ToJSON and FromJSON in memory");
        auto back = std::make_unique<TModelDef>();
        back->FromJSON(*built.Model.ToJSON());
        TCompare().Model(built.Model, *back);
    }
    // The process number keeps test runs at the same time apart. The child has another number,
    // which is why it is told the folder instead of working it out.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora_roundtrip_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    // The temporary stream is closed at the end of the statement, so the text is complete before
    // the child starts. The same holds for the files written in the loop.
    std::ofstream(folder / "model.json") << built.Model.ToJSON()->ToJSON();
    for (const TForm &form : Forms) {
        const sys::TBytes bytes = SaveV3D(built.Model, form.Format, form.Options);
        std::ofstream(folder / form.Name, std::ios::binary)
            .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    const std::filesystem::path log = folder / "child.log";
    // The last part of the name must match this test exactly. After a rename the child would no
    // longer run this body, and the files would go unread.
    const int status = velmora::test::RunTestInNewProcess(
        ChildFolder, folder.string(), "DefinitionRoundTrip.EveryFieldOfEveryKindComesBackFromTheFirstSaveInEveryForm",
        log.string());
    std::ifstream in(log);
    std::stringstream output;
    output << in.rdbuf();
    // Not fatal, so the folder is still removed afterwards. The child's log becomes the failure
    // message, because its own expectations are reported only there.
    EXPECT_EQ(status, 0) << output.str();
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace velmora::testing
