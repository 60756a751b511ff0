// The registry of model file writers by extension; it owns them and frees one when it leaves the registry.
#pragma once

#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/sys/Collections.h"
#include "platform/sys/Streams.h"

#include <string>

namespace velmora {

class TVelmoraExporter;
// Makes an exporter with its defaults.
using TVelmoraExporterClass = TVelmoraExporter *(*)();

class TVelmoraExporter {
public:
    using TFileTypes = sys::TObjectDictionary<std::string, TVelmoraExporter *>;

    TVelmoraExporter() = default;
    TVelmoraExporter(const TVelmoraExporter &) = delete;
    TVelmoraExporter &operator=(const TVelmoraExporter &) = delete;
    virtual ~TVelmoraExporter() = default;

    static TFileTypes &FileTypes();
    // The exporter under exactly this text (no case folding), or null.
    static TVelmoraExporter *GetExporter(const std::string &ext);
    // The registry takes the exporter over, freeing one registered before under the same key.
    static void RegisterExporter(const std::string &ext, TVelmoraExporter *exporter);
    static void RegisterExporter(const std::string &ext, TVelmoraExporterClass cls);
    // Removes and frees the exporter under the key, whatever its class.
    static void UnregisterExporter(const std::string &ext, TVelmoraExporterClass cls);

    virtual void SaveToFile(TModelDef *model, const std::string &fileName) = 0;
    virtual void SaveToStream(TModelDef *model, sys::TStream &stream) = 0;
};

} // namespace velmora
