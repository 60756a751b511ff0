// Writes a model definition as a V3D file: the header, then the model's JSON object as BSON or as (compact or
// indented) JSON text, optionally as one zlib stream.
#pragma once

#include "lib/models/Velmora.Exporter.h"
#include "lib/models/Velmora.V3D.Types.h"
#include "platform/sys/JSON.h"

#include <string>

namespace velmora {

class TVelmoraV3DExporter : public TVelmoraExporter {
public:
    // Uncompressed, indented JSON; the header's time is taken now, not at each save.
    TVelmoraV3DExporter();

    static TVelmoraExporter *Create() { return new TVelmoraV3DExporter(); }

    TVelmoraV3DFormat Format() const { return static_cast<TVelmoraV3DFormat>(FHeader.Format); }
    void SetFormat(TVelmoraV3DFormat value) { FHeader.Format = static_cast<int32_t>(value); }
    TVelmoraV3DOptions Options() const { return FHeader.GetOptions(); }
    void SetOptions(TVelmoraV3DOptions value) { FHeader.Options = static_cast<uint8_t>(value.Mask()); }
    bool Zipped() const { return Options().Contains(TVelmoraV3DOption::Zipped); }
    void SetZipped(bool value) { SetOption(TVelmoraV3DOption::Zipped, value); }
    bool Beautified() const { return Options().Contains(TVelmoraV3DOption::Beautified); }
    void SetBeautified(bool value) { SetOption(TVelmoraV3DOption::Beautified, value); }
    const TVelmoraV3DHeader &Header() const { return FHeader; }

    // Header and body at the stream's position.
    void SaveToStream(TModelDef *model, sys::TStream &stream) override;
    // Writes a new file beside the target and puts it in place only when complete, so a failed save
    // leaves an earlier file as it was.
    void SaveToFile(TModelDef *model, const std::string &fileName) override;
    static void SaveModelDefToFile(TModelDef *model, const std::string &fileName, TVelmoraV3DFormat format,
                                   TVelmoraV3DOptions options);

    void SerializeToStream(TModelDef *model, sys::TStream &stream);
    void SerializeToBSON(const sys::TJSONObject *json, sys::TStream &stream);
    void SerializeToJSON(const sys::TJSONObject *json, sys::TStream &stream);

private:
    void SetOption(TVelmoraV3DOption option, bool on);

    std::string FBuffer;
    TVelmoraV3DHeader FHeader;
};

} // namespace velmora
