/*
 * Fills the 32-byte header that opens a new V3D file.
 */
#include "lib/models/Velmora.V3D.Types.h"

#include "platform/sys/DateUtils.h"

#include <cstring>

namespace velmora {

TVelmoraV3DHeader TVelmoraV3DHeader::Create(bool zipped, TVelmoraV3DFormat format) {
    TVelmoraV3DHeader header{};
    // The tag is ten characters long with its trailing space, so it fills Exporter exactly and no
    // terminating zero is copied.
    std::memcpy(header.Exporter, v3dtexts::SExporterTag, sizeof(header.Exporter));
    header.Version = CurrentVersion;
    header.Timestamp = sys::Now();
    header.Format = static_cast<int32_t>(format);
    if (zipped)
        header.Options = static_cast<uint8_t>(TVelmoraV3DOptions{TVelmoraV3DOption::Zipped}.Mask());
    return header;
}

} // namespace velmora
