#include "lib/models/Velmora.Exporter.h"

namespace velmora {

// The formats built into the framework enter themselves when the registry is made.
void RegisterV3DExporter(TVelmoraExporter::TFileTypes &types);

TVelmoraExporter::TFileTypes &TVelmoraExporter::FileTypes() {
    static TFileTypes types(sys::doOwnsValues);
    static const bool registered = (RegisterV3DExporter(types), true);
    (void)registered;
    return types;
}

TVelmoraExporter *TVelmoraExporter::GetExporter(const std::string &ext) {
    TVelmoraExporter *exporter = nullptr;
    FileTypes().TryGetValue(ext, exporter);
    return exporter;
}

void TVelmoraExporter::RegisterExporter(const std::string &ext, TVelmoraExporter *exporter) {
    // The same instance again must not free the one that stays.
    if (GetExporter(ext) == exporter && exporter)
        return;
    FileTypes().AddOrSetValue(ext, exporter);
}

void TVelmoraExporter::RegisterExporter(const std::string &ext, TVelmoraExporterClass cls) {
    RegisterExporter(ext, cls());
}

void TVelmoraExporter::UnregisterExporter(const std::string &ext, TVelmoraExporterClass) { FileTypes().Remove(ext); }

} // namespace velmora
