// The V3D model file's header record and its format and option types: a fixed 32-byte little-endian header
// ahead of the model's JSON object, stored as BSON or JSON text, optionally zlib-compressed.
#pragma once

#include "platform/fmx/math/EnumSet.h"

#include <bit>
#include <cstddef>
#include <cstdint>

namespace velmora {

namespace v3dtexts {
inline constexpr const char *SExporterTag = "Velmora3D ";
inline constexpr const char *SFailedToReadBson = "failed to read bson data";
inline constexpr const char *SBsonCutShort = "failed to read bson data - the body is shorter than its document";
inline constexpr const char *SFailedToReadJson = "failed to read json data";
inline constexpr const char *SJsonNotObject = "failed to read json data - the body is not a JSON object";
inline constexpr const char *SInvalidFormat = "invalid V3D format set";
inline constexpr const char *SHeaderTooShort = "invalid V3D file - header of %d bytes, 32 expected";
inline constexpr const char *SUnknownVersion = "unsupported V3D version %d - versions %d to %d can be read";
inline constexpr const char *SModelId = "V3DModel%d";
inline constexpr const char *SNoModelToSave = "no model definition to save as a V3D file";
inline constexpr const char *SInflationRatio =
    "invalid V3D file - the body inflates to more than %d times its compressed size";
inline constexpr const char *STreeTooLarge =
    "invalid V3D file - its JSON body would take more than %d MiB of memory to read";
inline constexpr const char *SOutOfMemory = "not enough memory to read the V3D body";
// Every failure to read a named model file: the file, then the reason.
inline constexpr const char *SCannotReadModel = "Cannot read model file \"%s\". %s";
} // namespace v3dtexts

enum class TVelmoraV3DFormat : int32_t { BSONFormat = 0, JSONFormat = 1 };

enum class TVelmoraV3DOption : uint8_t { None = 0, Zipped = 1, Beautified = 2, FastestCompression = 3, MaxCompression = 4 };
using TVelmoraV3DOptions = fmx::TEnumSet<TVelmoraV3DOption>;

static_assert(std::endian::native == std::endian::little, "the header is written as it lies in memory");

struct TVelmoraV3DHeader {
    static constexpr int32_t CurrentVersion = 2;
    // Version 1 files share this layout; a version outside the range may lay out its body otherwise.
    static constexpr int32_t OldestVersion = 1;

    char Exporter[10];
    uint8_t Padding1[2];
    int32_t Version;
    double Timestamp; // local time, days since 1899-12-30
    int32_t Format;
    uint8_t Options;
    uint8_t Padding2[3];

    // Tag, version, the current local time and the format; [Zipped] when asked, else no options. Every
    // other byte is zero.
    static TVelmoraV3DHeader Create(bool zipped, TVelmoraV3DFormat format);

    TVelmoraV3DOptions GetOptions() const { return TVelmoraV3DOptions::FromMask(Options); }
};

static_assert(sizeof(TVelmoraV3DHeader) == 32);
static_assert(offsetof(TVelmoraV3DHeader, Version) == 12 && offsetof(TVelmoraV3DHeader, Timestamp) == 16 &&
              offsetof(TVelmoraV3DHeader, Format) == 24 && offsetof(TVelmoraV3DHeader, Options) == 28);

} // namespace velmora
