// Feeds arbitrary bytes to the V3D loader: a file must load or fail with a clear error, never read out of
// bounds or allocate by a size field alone. A file in memory, which a zipped BSON body is inflated from in one
// pass, loads exactly as through a stream of any other kind: the same model or the same error, the stream
// left at the same place. What loads saves and loads the same: its first saved file reads back
// and saves again to the same bytes, in each body format. A save the exporter refuses ends the input quietly;
// a saved file that does not read back is a finding.
#include "lib/models/Velmora.V3D.Exporter.h"
#include "lib/models/Velmora.V3D.Loader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

using namespace velmora;

std::unique_ptr<TModelDef> Load(const sys::TBytes &bytes) {
    sys::TBytesStream stream(bytes);
    TVelmoraLoaderV3D loader;
    return std::unique_ptr<TModelDef>(loader.LoadModelDefFromStream(&stream, TVelmoraLoadOptions::Create("f.v3d")));
}

// The model's JSON or the error, and where the stream was left; the model goes to `keep` when given. Each
// load numbers its model as the first.
std::string Outcome(sys::TStream &in, std::unique_ptr<TModelDef> *keep = nullptr) {
    TVelmoraLoaderV3D::MESH_COUNTER = 0;
    std::string what;
    try {
        TVelmoraLoaderV3D loader;
        std::unique_ptr<TModelDef> model(
            loader.LoadModelDefFromStream(&in, TVelmoraLoadOptions::Create("f.v3d")));
        what = "model " + model->ToJSON()->ToJSON();
        if (keep)
            *keep = std::move(model);
    } catch (const std::exception &e) {
        what = std::string("error ") + e.what();
    }
    return what + " at " + std::to_string(in.Position());
}

sys::TBytes Save(TVelmoraV3DExporter &exporter, TModelDef &model) {
    sys::TBytesStream out;
    exporter.SaveToStream(&model, out);
    return out.Bytes();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A small limit keeps a compressed bomb from filling the fuzzer's memory.
    TVelmoraLoaderV3D::MaxInflatedSize = int64_t(16) << 20;
    const sys::TBytes bytes(data, data + size);
    sys::TBytesStream memory(bytes), backing(bytes);
    // A window on a memory stream is no memory stream itself: the loader reads it through its general path.
    sys::TBoundedStream plain(backing, 0, backing.Size());
    std::unique_ptr<TModelDef> model;
    const std::string inMemory = Outcome(memory, &model), general = Outcome(plain);
    if (inMemory != general) {
        std::fprintf(stderr, "a file in memory loads otherwise than through a plain stream:\n%s\n%s\n",
                     inMemory.substr(0, 2000).c_str(), general.substr(0, 2000).c_str());
        std::abort();
    }
    if (!model)
        return 0;
    struct Setting {
        TVelmoraV3DFormat Format;
        TVelmoraV3DOptions Options;
    };
    const Setting settings[] = {
        {TVelmoraV3DFormat::BSONFormat, {TVelmoraV3DOption::Zipped}},
        {TVelmoraV3DFormat::JSONFormat, {TVelmoraV3DOption::Beautified}},
    };
    for (const Setting &setting : settings) {
        TVelmoraV3DExporter exporter;
        exporter.SetFormat(setting.Format);
        exporter.SetOptions(setting.Options);
        sys::TBytes first;
        try {
            first = Save(exporter, *model);
        } catch (const std::exception &) {
            continue;
        }
        std::unique_ptr<TModelDef> back;
        sys::TBytes second;
        try {
            // The file is ours and no larger than the model in memory: no bomb limit applies to it.
            TVelmoraLoaderV3D::MaxInflatedSize = INT64_MAX;
            back = Load(first);
            TVelmoraLoaderV3D::MaxInflatedSize = int64_t(16) << 20;
            second = Save(exporter, *back);
        } catch (const std::exception &e) {
            std::fprintf(stderr, "a saved file does not read back: %s\n", e.what());
            std::abort();
        }
        if (second != first) {
            std::fprintf(stderr, "the first save changes when read back and saved again\n");
            std::abort();
        }
    }
    return 0;
}
