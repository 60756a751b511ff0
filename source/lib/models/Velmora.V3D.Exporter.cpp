#include "lib/models/Velmora.V3D.Exporter.h"

#include "lib/formats/v3d/Velmora.BSON.Writer.h"
#include "lib/formats/v3d/Velmora.JSON.h"
#include "platform/sys/ZLib.h"

#include <zlib.h>

#include <algorithm>

namespace velmora {

void RegisterV3DExporter(TVelmoraExporter::TFileTypes &types) { types.AddOrSetValue(".v3d", TVelmoraV3DExporter::Create()); }

TVelmoraV3DExporter::TVelmoraV3DExporter() : FHeader(TVelmoraV3DHeader::Create(false, TVelmoraV3DFormat::JSONFormat)) {
    SetOptions({TVelmoraV3DOption::Beautified});
}

void TVelmoraV3DExporter::SetOption(TVelmoraV3DOption option, bool on) {
    TVelmoraV3DOptions options = Options();
    if (on)
        options.Include(option);
    else
        options.Exclude(option);
    SetOptions(options);
}

void TVelmoraV3DExporter::SaveToStream(TModelDef *model, sys::TStream &stream) {
    // Refused before a byte is written: the stream gets no header without a body.
    if (!model)
        throw sys::Exception(v3dtexts::SNoModelToSave);
    stream.WriteBuffer(&FHeader, sizeof(FHeader));
    if (!Zipped()) {
        SerializeToStream(model, stream);
        return;
    }
    int level = Z_DEFAULT_COMPRESSION;
    if (Options().Contains(TVelmoraV3DOption::FastestCompression))
        level = 1;
    else if (Options().Contains(TVelmoraV3DOption::MaxCompression))
        level = 9;
    // The body is made (text) or measured and checked (BSON) before its first byte goes out, so it is
    // compressed straight into the stream, whole or not at all: a failure leaves the header alone.
    FBuffer.clear();
    const std::unique_ptr<sys::TJSONObject> json = model->ToJSON();
    if (Format() == TVelmoraV3DFormat::BSONFormat) {
        std::vector<int32_t> sizes = TVelmoraBSONWriter::DocumentSizes(*json);
        sys::TZCompressionStream zip(stream, level, sys::ZLibWindowBits);
        TVelmoraBSONWriter(zip).WriteJsonDocument(*json, std::move(sizes));
        zip.Finish();
    } else {
        FBuffer = Beautified() ? JsonObjectToFormattedString(*json) : json->ToJSON();
        sys::TZCompressionStream zip(stream, level, sys::ZLibWindowBits);
        zip.WriteBuffer(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
        zip.Finish();
    }
}

void TVelmoraV3DExporter::SaveToFile(TModelDef *model, const std::string &fileName) {
    if (!model)
        throw sys::Exception(v3dtexts::SNoModelToSave);
    sys::SaveFileSafely(fileName, [&](sys::TStream &stream) { SaveToStream(model, stream); });
}

void TVelmoraV3DExporter::SaveModelDefToFile(TModelDef *model, const std::string &fileName, TVelmoraV3DFormat format,
                                             TVelmoraV3DOptions options) {
    TVelmoraV3DExporter exporter;
    exporter.SetFormat(format);
    exporter.SetOptions(options);
    exporter.SaveToFile(model, fileName);
}

void TVelmoraV3DExporter::SerializeToStream(TModelDef *model, sys::TStream &stream) {
    FBuffer.clear();
    const std::unique_ptr<sys::TJSONObject> json = model->ToJSON();
    switch (Format()) {
    case TVelmoraV3DFormat::BSONFormat:
        SerializeToBSON(json.get(), stream);
        break;
    case TVelmoraV3DFormat::JSONFormat:
        SerializeToJSON(json.get(), stream);
        break;
    }
}

void TVelmoraV3DExporter::SerializeToBSON(const sys::TJSONObject *json, sys::TStream &stream) {
    if (!json)
        return;
    // Measured and checked before the stream gets a byte, then written in order: whole or not at all.
    std::vector<int32_t> sizes = TVelmoraBSONWriter::DocumentSizes(*json);
    // Memory takes the document in one allocation of its measured size, written over in place.
    auto *memory = dynamic_cast<sys::TMemoryStream *>(&stream);
    const int64_t start = memory ? memory->Position() : 0;
    const bool grown = memory && !sizes.empty() && memory->Size() < start + sizes.front();
    if (grown) {
        memory->SetSize(start + sizes.front());
        memory->SetPosition(start);
    }
    try {
        TVelmoraBSONWriter(stream).WriteJsonDocument(*json, std::move(sizes));
    } catch (...) {
        // What was not written is not left behind as zeros.
        if (grown)
            memory->SetSize(std::max(start, memory->Position()));
        throw;
    }
}

void TVelmoraV3DExporter::SerializeToJSON(const sys::TJSONObject *json, sys::TStream &stream) {
    if (!json)
        return;
    FBuffer += Beautified() ? JsonObjectToFormattedString(*json) : json->ToJSON();
    stream.WriteBuffer(FBuffer.data(), static_cast<int64_t>(FBuffer.size()));
}

} // namespace velmora
