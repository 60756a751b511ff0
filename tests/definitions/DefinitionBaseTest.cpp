// The definition base: byte-exact JSON round trips of the shared pairs against golden files, the typed
// optional readers with their defaults and type tests, owner resolution, the material reference's late pass,
// and the size estimate.
#include "DefinitionsTestSupport.h"
#include "lib/definitions/Velmora.DefTypes.h"

#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

namespace velmora {
namespace {

using testing::Parse;
using testing::Golden;

// Each row is read, late-resolved and written again, and the result is compared with the whole
// golden text. Pair order, number formatting and even a trailing newline in the file therefore
// count.
TEST(DefinitionJson, GoldenRoundTrips) {
    TModelDef model;
    model.SetId("Ship");
    // The model takes the unique_ptr and hands back a plain pointer, which is good only as long as
    // the model lives.
    auto *hull = model.AddMesh(std::make_unique<TMeshDef>(&model));
    hull->SetId("Hull");
    new TMaterialDef(&model, "Lack-Grün"); // the model owns it

    // Rows hold factories instead of objects, so each file is read into a fresh definition with
    // its defaults untouched.
    const struct {
        const char *file;
        std::function<std::unique_ptr<TCustomDef>()> make;
    } rows[] = {
        {"shader.json", [] { return std::make_unique<TShaderDef>(); }},
        {"transform.json", [] { return std::make_unique<TTransformDef>(); }},
        {"transform_owned.json", [] { return std::make_unique<TTransformDef>(); }},
        {"materialref.json", [] { return std::make_unique<TMaterialRefDef>(); }},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.file);
        const std::string text = Golden(row.file);
        const auto json = Parse(text);
        auto def = row.make();
        def->FromJSON(&model, *json);
        // The late pass must follow FromJSON, since it works on a definition that has already been
        // read. It returns true for the shader and transform rows as well as for the material
        // reference.
        EXPECT_TRUE(def->LateResolveFromJSON(&model, *json));
        EXPECT_EQ(def->ToJSON()->ToJSON(), text);
    }
}

TEST(DefinitionJson, SharedPairsInOrder) {
    TShaderDef shader;
    const auto json = shader.ToJSON();
    // Without an owner the "Owner" pair is left out entirely, so a bare definition has just its
    // type and its id, even when the id is empty.
    ASSERT_EQ(json->Count(), 2);
    EXPECT_EQ(json->ToJSON(), R"({"Type":"Velmora.DefTypes.TShaderDef","Id":""})");

    TMeshDef owner;
    owner.SetId("Body");
    TTransformDef child;
    child.DoSetOwner(&owner);
    const auto pairs = child.ToJSON();
    // The shared pairs come first and the transform's own pair follows them: Type, Id, Owner,
    // Transform.
    ASSERT_EQ(pairs->Count(), 4);
    EXPECT_EQ(pairs->Pairs(2).Name, "Owner");
    EXPECT_EQ(pairs->Pairs(2).Value->Value(), "Body");
    EXPECT_EQ(pairs->Pairs(3).Name, "Transform");

    // An unresolved material writes no reference.
    TMaterialRefDef ref;
    ref.SetId("Missing");
    TModelDef model;
    // True does not mean that a reference was bound. The model is empty here, and the call still
    // succeeds while Reference() stays null.
    EXPECT_TRUE(ref.LateResolveFromJSON(&model, *ref.ToJSON()));
    EXPECT_EQ(ref.Reference(), nullptr);
    EXPECT_EQ(ref.ToJSON()->ToJSON(), R"({"Type":"Velmora.DefTypes.TMaterialRefDef","Id":"Missing"})");
}

TEST(DefinitionJson, ReadingIdAndOwner) {
    TModelDef model;
    model.SetId("Ship");
    // The id is lower case on purpose: the JSON below asks for "HULL", so only a lookup that
    // ignores case can find this mesh.
    model.AddMesh(std::make_unique<TMeshDef>(&model))->SetId("hull");

    TTransformDef def;
    def.SetId("keep");
    // The first of two "Id" pairs counts; the owner is found as "#Hull" would be, ignoring case.
    def.FromJSON(&model, *Parse(R"({"Id":"first","Id":"second","Owner":"HULL"})"));
    EXPECT_EQ(def.Id(), "first");
    // The owner id keeps the spelling of the JSON, although the mesh it resolved to calls itself
    // "hull".
    EXPECT_EQ(def.OwnerId(), "HULL");
    EXPECT_EQ(def.Owner(), model.FindMeshById("hull"));

    // A start value other than the identity lets the next two reads be told apart: one must leave
    // the matrix alone, the other must reset it.
    def.SetTransform(fmx::TMatrix3D::CreateScaling({2, 2, 2}));
    def.FromJSON(&model, *Parse(R"({"Id":5,"Transform":""})"));
    EXPECT_EQ(def.Id(), "first") << "a number is no id";
    EXPECT_EQ(def.Transform(), fmx::TMatrix3D::CreateScaling({2, 2, 2})) << "an empty text keeps the matrix";
    def.FromJSON(&model, *Parse(R"({"Transform":"   "})"));
    EXPECT_EQ(def.Transform(), fmx::TMatrix3D::Identity) << "only blanks: the identity";

    // An owner the creator gave stays; its id fills an empty owner id.
    TMeshDef given;
    given.SetId("Given");
    TTransformDef owned;
    owned.DoSetOwner(&given);
    // The model does have a mesh "hull", so this name could be resolved. The owner set beforehand
    // wins over it, for the pointer and for the id.
    owned.FromJSON(&model, *Parse(R"({"Owner":"hull"})"));
    EXPECT_EQ(owned.Owner(), &given);
    EXPECT_EQ(owned.OwnerId(), "Given");

    // An owner nobody carries keeps its id; null reads as no owner.
    TTransformDef orphan;
    orphan.FromJSON(&model, *Parse(R"({"Owner":"Nowhere"})"));
    EXPECT_EQ(orphan.Owner(), nullptr);
    EXPECT_EQ(orphan.OwnerId(), "Nowhere");
    TTransformDef none;
    none.FromJSON(&model, *Parse(R"({"Owner":null})"));
    EXPECT_EQ(none.OwnerId(), "");
}

TEST(DefinitionJson, OptionalReaders) {
    // One object offers a member of each JSON kind. The defaults "x", 7 and 9 used below are no
    // member's value, so a result equal to one of them shows that the reader fell back.
    const auto json = Parse(R"({"s":"a/b\\c","n":1,"f":1.5,"t":true,"z":null,"o":{},"a":[1],)"
                            R"("p":"1 2 3","pc":"1,2,3,4","m":"2 0 0 0 0 2 0 0 0 0 2 0 1 2 3 1",)"
                            R"("c":"0.5 0.25 1","g":"{01234567-89AB-CDEF-0123-456789ABCDEF}"})");
    using D = TCustomDef;
    // The raw literal holds two backslashes, the JSON escape for one, so the text read is a/b, one
    // backslash, c.
    EXPECT_EQ(D::ReadOptionalJsonString(*json, "s", "x"), "a/b\\c");
    EXPECT_EQ(D::ReadOptionalJsonString(*json, "n", "x"), "x");
    EXPECT_EQ(D::ReadOptionalJsonString(*json, "missing", "x"), "x");
    // Unlike the string reader, this one gives the text of a number, boolean or null as well. An
    // object or array that is present yields an empty text, not the default.
    EXPECT_EQ(D::ReadOptionalJsonValue(*json, "n", "x"), "1");
    EXPECT_EQ(D::ReadOptionalJsonValue(*json, "t", "x"), "true");
    EXPECT_EQ(D::ReadOptionalJsonValue(*json, "z", "x"), "null");
    EXPECT_EQ(D::ReadOptionalJsonValue(*json, "o", "x"), "");
    EXPECT_EQ(D::ReadOptionalJsonValue(*json, "a", "x"), "");
    EXPECT_EQ(D::ReadOptionalJsonDouble(*json, "f", 0), 1.5);
    EXPECT_EQ(D::ReadOptionalJsonDouble(*json, "s", 7), 7);
    EXPECT_EQ(D::ReadOptionalJsonInteger(*json, "n", 0), 1);
    // A fraction is not rounded: 1.5 is a number, so the reader tries to convert it and throws. A
    // member of another kind, like the boolean below, quietly gives the default.
    EXPECT_THROW(D::ReadOptionalJsonInteger(*json, "f", 0), sys::EConvertError);
    EXPECT_EQ(D::ReadOptionalJsonInteger(*json, "t", 9), 9);
    EXPECT_TRUE(D::ReadOptionalJsonBoolean(*json, "t", false));
    EXPECT_FALSE(D::ReadOptionalJsonBoolean(*json, "n", false)) << "the number 1 is no boolean";

    EXPECT_EQ(D::ReadOptionalJsonPoint3D(*json, "p", {}), fmx::TPoint3D(1, 2, 3));
    // Commas separate as well as blanks do, and the fourth number is dropped.
    EXPECT_EQ(D::ReadOptionalJsonPoint3D(*json, "pc", {}), fmx::TPoint3D(1, 2, 3));
    // The text "null" is not empty, so the default of nines is not used; it holds no numbers, and
    // each coordinate becomes 0. The object on the next line does give the default.
    EXPECT_EQ(D::ReadOptionalJsonPoint3D(*json, "z", {9, 9, 9}), fmx::TPoint3D()) << "null reads \"null\"";
    EXPECT_EQ(D::ReadOptionalJsonPoint3D(*json, "o", {9, 9, 9}), fmx::TPoint3D(9, 9, 9));
    EXPECT_EQ(D::ReadOptionalJsonColorF(*json, "z", {1, 1, 1, 1}), fmx::TAlphaColorF(0, 0, 0, 0));
    // Three numbers fill the first three components, and the one left over becomes 0.
    EXPECT_EQ(D::ReadOptionalJsonColorF(*json, "c", {}), fmx::TAlphaColorF(0.5f, 0.25f, 1, 0));
    fmx::TMatrix3D m = fmx::TMatrix3D::CreateScaling({2, 2, 2});
    // The sixteen numbers are read row by row, so 1 2 3 at places 13 to 15 land in the last row,
    // where the translation sits.
    m.m41 = 1, m.m42 = 2, m.m43 = 3;
    EXPECT_EQ(D::ReadOptionalJsonMatrix3D(*json, "m", {}), m);
    EXPECT_EQ(sys::GUIDToString(D::ReadOptionalJsonGUID(*json, "g", {})),
              "{01234567-89AB-CDEF-0123-456789ABCDEF}");
    EXPECT_THROW(D::ReadOptionalJsonGUID(*json, "s", {}), sys::EConvertError);

    // A member whose value is null counts as available. Names are matched with their case, unlike
    // the owner ids above.
    EXPECT_TRUE(D::JsonPropertyAvailable(*json, "z"));
    EXPECT_FALSE(D::JsonPropertyAvailable(*json, "Z"));
    EXPECT_TRUE(D::JsonPropertyTypeAvailable<sys::TJSONNumber>(*json, "f"));
    // TJSONValue is the common base, so it accepts an object too, while a number does not pass as
    // a string.
    EXPECT_TRUE(D::JsonPropertyTypeAvailable<sys::TJSONValue>(*json, "o"));
    EXPECT_FALSE(D::JsonPropertyTypeAvailable<sys::TJSONString>(*json, "n"));
}

TEST(DefinitionBase, SizeAndAssetsPackage) {
    TShaderDef shader;
    const int64_t empty = shader.GetSize();
    EXPECT_EQ(empty, static_cast<int64_t>(sizeof(TShaderDef)));
    shader.SetId("abc");
    // The estimate adds two bytes for each UTF-16 unit of the id to the object's own size: "abc"
    // gives 3 * 2 = 6.
    EXPECT_EQ(shader.GetSize(), empty + 6);
    shader.SetId("Grün"); // four UTF-16 units
    // In UTF-8 this id takes five bytes, so counting bytes would give 10 instead of 4 * 2 = 8.
    EXPECT_EQ(shader.GetSize(), empty + 8);
    TTransformDef transform;
    EXPECT_EQ(transform.GetSize(), static_cast<int64_t>(sizeof(TTransformDef)));

    try {
        transform.GetAssetsPackage();
        // FAIL() returns from the test and throws nothing, so the handler below cannot swallow it.
        FAIL();
    } catch (const sys::Exception &e) {
        // The message names the class of the object itself, TTransformDef, even though the text
        // speaks of the method of TCustomDef.
        EXPECT_STREQ(e.what(), "TODO: override TCustomDef.GetAssetsPackage() in TTransformDef");
    }
}

} // namespace
} // namespace velmora
