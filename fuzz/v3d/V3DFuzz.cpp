// Feeds arbitrary bytes to the V3D loader: a file must load or fail with a clear error, never read out of
// bounds or allocate by a size field alone. What loads saves and loads the same: its first saved file reads back
// and saves again to the same bytes, in each body format. A save the exporter refuses ends the input quietly;
// a saved file that does not read back is a finding.
#include "lib/models/Velmora.V3D.Exporter.h"
#include "lib/models/Velmora.V3D.Loader.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using namespace velmora;

std::unique_ptr<TModelDef> Load(const sys::TBytes &bytes) {
    sys::TBytesStream stream(bytes);
    TVelmoraLoaderV3D loader;
    return std::unique_ptr<TModelDef>(loader.LoadModelDefFromStream(&stream, TVelmoraLoadOptions::Create("f.v3d")));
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
    std::unique_ptr<TModelDef> model;
    try {
        model = Load(sys::TBytes(data, data + size));
    } catch (const std::exception &) {
        return 0;
    }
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
