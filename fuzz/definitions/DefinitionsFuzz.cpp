// The definition readers on arbitrary bytes, parsed by the JSON object model: a reader may refuse a value
// with an error, never crash, read out of bounds or allocate from a count it was given. Every definition
// that reads its JSON is run over the same object: the plain shader, the transform with its owner lookup,
// the material reference with its late pass, the camera, and the vertex record. What one of them accepts is
// written, and that text must read back into a fresh object that writes the very same bytes: otherwise every
// save of a loaded model would alter it. The first write may differ from the input (one layout, values
// normalised as they are read).
//
// The same bytes are read as a whole model (meshes with their geometry, materials with textures and
// sub-materials, lights, cameras, humanoids with their joints, skin controllers, animations with their
// stages and tracks, meta data), which must save and load the same from its first save on. The animations
// of a model that was read then have their tracks merged, which may log a stage's failure but never fail.
// Documents of every count are read: the readers check a count against the data that comes with it before
// they allocate for it, so a count far beyond its data must be refused, and one the data confirm costs
// memory in proportion to the input (the fuzzer's memory limit tells otherwise).
//
// A vertex that was read is also stored into a mesh, as an importer would. Static meshes are left out:
// their buffers go to the GPU through the main-thread queue. A model with one sub-mesh and one material
// serves the single readers, so owner and material lookups take both the found and the missing path.
#include "lib/definitions/Velmora.DefTypes.h"
#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "platform/fmx/core/Log.h"
#include "lib/utils/Velmora.DefTypes.Utils.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/JSON.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace {

using namespace velmora;

class TFuzzModel : public TModelDef {
public:
    TFuzzModel() {
        SetId("Ship");
        AddMesh(std::make_unique<TMeshDef>(this))->SetId("Hull");
        new TMaterialDef(this, "Paint"); // the registry owns it
    }
};


[[noreturn]] void Fail(const std::string &why, const std::string &first, const std::string &second = {}) {
    std::fprintf(stderr, "%s\n--- first ---\n%s\n--- second ---\n%s\n", why.c_str(), first.c_str(),
                 second.c_str());
    std::abort();
}

std::unique_ptr<sys::TJSONValue> Reparse(const std::string &text, const std::string &what) {
    std::unique_ptr<sys::TJSONValue> value;
    try {
        value = sys::ParseJSONValue(text, true);
    } catch (const sys::Exception &e) {
        Fail(what + ": the written text does not parse: " + e.Message(), text);
    }
    if (!value || !value->Is<sys::TJSONObject>())
        Fail(what + ": the written text is no object", text);
    return value;
}

// Reads the object into a fresh definition of the kind and writes it; false when the reader refused.
bool ReadWrite(const std::function<std::unique_ptr<TCustomDef>()> &make, const sys::TJSONObject &json,
               std::string &text) {
    TFuzzModel model;
    auto def = make();
    try {
        def->FromJSON(&model, json);
        def->LateResolveFromJSON(&model, json);
    } catch (const sys::Exception &) {
        return false;
    }
    text = def->ToJSON()->ToJSON();
    return true;
}

void CheckDefinition(const char *what, const std::function<std::unique_ptr<TCustomDef>()> &make,
                     const sys::TJSONObject &json) {
    std::string first;
    if (!ReadWrite(make, json, first))
        return;
    const auto again = Reparse(first, what);
    std::string second;
    if (!ReadWrite(make, again->As<sys::TJSONObject>(), second))
        Fail(std::string(what) + ": the written text is refused", first);
    if (second != first)
        Fail(std::string(what) + ": the written text changes when read and written again", first, second);
}

void CheckVertex(const sys::TJSONObject &json) {
    TVertexData vertex;
    try {
        vertex.FromJSON(json);
    } catch (const sys::Exception &) {
        return;
    }
    const std::string first = vertex.ToJSON()->ToJSON();
    const auto again = Reparse(first, "vertex");
    TVertexData read;
    try {
        read.FromJSON(again->As<sys::TJSONObject>());
    } catch (const sys::Exception &e) {
        Fail("vertex: the written text is refused: " + e.Message(), first);
    }
    const std::string second = read.ToJSON()->ToJSON();
    if (second != first)
        Fail("vertex: the written text changes when read and written again", first, second);

    // The record goes into a mesh definition as an importer hands it over; its position comes back as is,
    // whatever number of coordinate and colour sets it carries.
    TMeshDef mesh;
    mesh.AddVertices({vertex}, 0, 1);
    const std::vector<fmx::TPoint3D> positions = mesh.GetVertexPositions();
    if (positions.size() != 1 || !(positions[0] == vertex.Position))
        Fail("vertex: a mesh does not give back the position it was given", first);
    (void)mesh.GetBoundingBox();
}

// Reads a whole model and writes it; false when the reader refused.
bool ReadWriteModel(const sys::TJSONObject &json, std::string &text) {
    TModelDef model;
    try {
        model.FromJSON(json);
    } catch (const sys::Exception &) {
        return false;
    }
    text = model.ToJSON()->ToJSON();
    return true;
}

void CheckModel(const sys::TJSONObject &json) {
    std::string first;
    if (!ReadWriteModel(json, first))
        return;
    const auto again = Reparse(first, "model");
    std::string second;
    if (!ReadWriteModel(again->As<sys::TJSONObject>(), second))
        Fail("model: the written text is refused", first);
    // Meta data turns its own "Type" and "Id" into tags on reading, so the first save of a model whose
    // meta data was written by code may gain those two pairs once; from then on every save is the same.
    const auto third = Reparse(second, "model");
    std::string fourth;
    if (!ReadWriteModel(third->As<sys::TJSONObject>(), fourth))
        Fail("model: the written text is refused", second);
    if (fourth != second)
        Fail("model: the written text changes when read and written again", second, fourth);

    TModelDef merged;
    merged.FromJSON(third->As<sys::TJSONObject>());
    if (merged.Animations()) {
        fmx::LogCapture quiet;
        for (const auto &animation : *merged.Animations()) {
            animation->UnifyInterpolators({TUnifyInterpolatorOption::EulerZXY}, {});
            animation->PrepareAnimationData();
        }
        (void)merged.ToJSON()->ToJSON();
    }
}

// The typed optional readers on every member: each may refuse, none may fail otherwise.
void CheckReaders(const sys::TJSONObject &json) {
    using D = TCustomDef;
    for (const auto &pair : json.AllPairs()) {
        const std::string &name = pair.Name;
        const auto attempt = [](auto &&read) {
            try {
                read();
            } catch (const sys::Exception &) {
            }
        };
        attempt([&] { D::ReadOptionalJsonValue(json, name, {}); });
        attempt([&] { D::ReadOptionalJsonString(json, name, {}); });
        attempt([&] { D::ReadOptionalJsonDouble(json, name, 0); });
        attempt([&] { D::ReadOptionalJsonInteger(json, name, 0); });
        attempt([&] { D::ReadOptionalJsonBoolean(json, name, false); });
        attempt([&] { D::ReadOptionalJsonPoint3D(json, name, {}); });
        attempt([&] { D::ReadOptionalJsonMatrix3D(json, name, fmx::TMatrix3D::Identity); });
        attempt([&] { D::ReadOptionalJsonColorF(json, name, {}); });
        attempt([&] {
            const sys::TGUID guid = D::ReadOptionalJsonGUID(json, name, {});
            sys::TJSONObject written;
            written.AddPair("g", sys::GUIDToString(guid));
            if (!(D::ReadOptionalJsonGUID(written, "g", {}) == guid))
                Fail("a GUID does not read back from its text", sys::GUIDToString(guid));
        });
        (void)D::JsonPropertyAvailable(json, name);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    std::unique_ptr<sys::TJSONValue> tree;
    try {
        tree = sys::ParseJSONValue(std::span<const uint8_t>(data, size), true);
    } catch (const sys::Exception &) {
        return 0;
    }
    if (!tree || !tree->Is<sys::TJSONObject>())
        return 0;
    const auto &json = tree->As<sys::TJSONObject>();

    CheckDefinition("shader", [] { return std::make_unique<TShaderDef>(); }, json);
    CheckDefinition("transform", [] { return std::make_unique<TTransformDef>(); }, json);
    CheckDefinition("material reference", [] { return std::make_unique<TMaterialRefDef>(); }, json);
    CheckDefinition("camera", [] { return std::make_unique<TCameraDef>(); }, json);
    CheckDefinition("light", [] { return std::make_unique<TLightDef>(); }, json);
    CheckDefinition("animation", [] { return std::make_unique<TAnimationDef>(); }, json);
    CheckModel(json);
    CheckVertex(json);
    CheckReaders(json);
    return 0;
}
