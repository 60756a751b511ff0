// Feeds arbitrary bytes to the V3D loader: a file must load or fail with a clear error, never read out of
// bounds or allocate by a size field alone. What loads saves and loads the same: from its second saved file on,
// reading back and saving again gives the same bytes, in each body format.
#include "lib/models/Velmora.V3D.Exporter.h"
#include "lib/models/Velmora.V3D.Loader.h"

#include <cstdint>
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
        // A model read once gains the meta data's tags a second time when its own file is read, so the
        // comparison starts from the second file.
        const std::unique_ptr<TModelDef> read = Load(Save(exporter, *model));
        const sys::TBytes once = Save(exporter, *read);
        const std::unique_ptr<TModelDef> back = Load(once);
        if (Save(exporter, *back) != once)
            std::abort();
    }
    return 0;
}
