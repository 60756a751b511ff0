// The V3D model file: files written with Python's struct, zlib and bson modules against ours byte for byte
// (header under a fixed clock, each format and compression level), models saved and read back equal, and
// damaged, forged or oversized files refused with a clear error.
#include "PythonSupport.h"
#include "V3DSupport.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "lib/formats/v3d/Velmora.BSON.Writer.h"
#include "lib/formats/v3d/Velmora.JSON.BSON.h"
#include "lib/models/Velmora.V3D.Loader.h"
#include "platform/sys/DateUtils.h"
#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/JSONObjectWriter.h"
#include "platform/sys/ZLib.h"
#include "support/ChildHalf.h"
#include "support/FileSizeLimit.h"
#include "support/PeakMemory.h"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <span>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

namespace velmora {
namespace {

using namespace velmora::testing;
using O = TVelmoraV3DOption;
using TOptions = TVelmoraV3DOptions;

// 2024-01-01 12:00 local time in a zone one hour east of UTC: 45292.5 days.
class FixedClock : public ::testing::Test {
protected:
    void SetUp() override {
        FPreviousClock = sys::SetClock([] {
            return std::chrono::system_clock::time_point(std::chrono::seconds(1704106800)); // 11:00 UTC
        });
        FPreviousZone = sys::SetLocalTimeZone(std::make_shared<sys::TFixedTimeZone>(3600));
    }
    void TearDown() override {
        sys::SetClock(FPreviousClock);
        sys::SetLocalTimeZone(FPreviousZone);
    }

private:
    sys::TClock FPreviousClock;
    std::shared_ptr<const sys::TTimeZone> FPreviousZone;
};

std::unique_ptr<TModelDef> Load(const sys::TBytes &bytes, int64_t start = 0) {
    sys::TBytesStream in(bytes);
    in.SetPosition(start);
    TVelmoraLoaderV3D loader;
    return std::unique_ptr<TModelDef>(loader.LoadModelDefFromStream(&in, TVelmoraLoadOptions::Create("crate.v3d")));
}

// The bytes of a file as text.
std::string ReadFileText(const std::string &path) {
    sys::TFileStream in(path, sys::fmOpenRead);
    std::string text(static_cast<size_t>(in.Size()), '\0');
    in.ReadBuffer(text.data(), static_cast<int64_t>(text.size()));
    return text;
}

// A failure to read the file "crate.v3d" as the loader reports it: the file, then the reason.
std::string Named(const std::string &reason) {
    return "Cannot read model file \"crate.v3d\". " + reason;
}

std::string LoadError(const sys::TBytes &bytes) {
    return ErrorOf([&] { Load(bytes); });
}

sys::TBytes Header(int32_t format, uint8_t options, int32_t version = TVelmoraV3DHeader::CurrentVersion) {
    TVelmoraV3DHeader header = TVelmoraV3DHeader::Create(false, TVelmoraV3DFormat::BSONFormat);
    header.Format = format;
    header.Version = version;
    header.Options = options;
    const auto *p = reinterpret_cast<const uint8_t *>(&header);
    return sys::TBytes(p, p + sizeof header);
}

sys::TBytes operator+(sys::TBytes a, const std::string &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Python's V3D writer: the header with struct, the body with bson (every number a double) or as text,
// indented from the tokens of the compact text, and zlib at the asked level.
const char *PythonWriter = R"py(
import json, re, struct, sys, zlib, bson
# The model's JSON repeats some names ("Owner"), which a dict cannot hold: the document is built with
# struct from the pairs in order, every number a double; the bson module checks that it decodes.
class Obj(list): pass
def doc(pairs):
    out = b''
    for name, v in pairs:
        key = name.encode() + b'\0'
        if isinstance(v, bool): out += b'\x08' + key + (b'\x01' if v else b'\x00')
        elif v is None: out += b'\x0a' + key
        elif isinstance(v, (int, float)): out += b'\x01' + key + struct.pack('<d', v)
        elif isinstance(v, str):
            b = v.encode() + b'\0'
            out += b'\x02' + key + struct.pack('<i', len(b)) + b
        elif isinstance(v, Obj): out += b'\x03' + key + doc(v)
        elif isinstance(v, list): out += b'\x04' + key + doc([(str(i), x) for i, x in enumerate(v)])
    return struct.pack('<i', len(out) + 5) + out + b'\0'
def pairs(p): return Obj(p)
def encode(text):
    body = doc(json.loads(text, object_pairs_hook=pairs))
    bson.decode(body)
    return body
def indent(text):
    toks = re.findall(r'"(?:\\.|[^"\\])*"|[{}\[\]:,]|[^{}\[\]:,"\s]+', text)
    out, depth, i = '', 0, 0
    while i < len(toks):
        t = toks[i]
        if t in ('{', '['):
            if toks[i + 1] in ('}', ']'):
                out += t + toks[i + 1]; i += 2; continue
            depth += 1; out += t + '\r\n' + '    ' * depth
        elif t in ('}', ']'):
            depth -= 1; out += '\r\n' + '    ' * depth + t
        elif t == ',': out += ',\r\n' + '    ' * depth
        elif t == ':': out += ': '
        else: out += t
        i += 1
    return out
def v3d(text, fmt, opts, level):
    if fmt == 0: body = encode(text)
    else: body = (indent(text) if opts & 4 else text).encode()
    if opts & 2: body = zlib.compress(body, level)
    return struct.pack('<10s2xidiB3x', b'Velmora3D ', 2, 45292.5, fmt, opts) + body
)py";

TEST_F(FixedClock, HeaderOfTheDefaultExporterAndOfAZippedBsonFile) {
    const auto bytes = [](const TVelmoraV3DHeader &h) {
        const auto *p = reinterpret_cast<const uint8_t *>(&h);
        return sys::TBytes(p, p + sizeof h);
    };
    const sys::TBytes zipped = {0x56, 0x65, 0x6C, 0x6D, 0x6F, 0x72, 0x61, 0x33, 0x44, 0x20, 0, 0, 2, 0, 0, 0,
                                0,    0,    0,    0,    0x90, 0x1D, 0xE6, 0x40, 0,    0,    0, 0, 2, 0, 0, 0};
    EXPECT_EQ(bytes(TVelmoraV3DHeader::Create(true, TVelmoraV3DFormat::BSONFormat)), zipped);
    sys::TBytes defaults = zipped;
    defaults[24] = 1;
    defaults[28] = 4;
    TVelmoraV3DExporter exporter;
    EXPECT_EQ(bytes(exporter.Header()), defaults);
    EXPECT_TRUE(exporter.Beautified());
    EXPECT_FALSE(exporter.Zipped());
    exporter.SetZipped(true);
    exporter.SetBeautified(false);
    EXPECT_EQ(exporter.Options(), TOptions{O::Zipped});
}

// The crate, and a strip whose floats round awkwardly at 15 digits: a third, a tenth, a tie at the 15th digit
// (1024.000244140625 * 10^11 ends in .5), a subnormal, the float range's top and a small negative.
TEST_F(FixedClock, FilesMatchPythonsByteForByte) {
    TModelDef crate;
    BuildCrate(crate);
    TModelDef strip;
    strip.SetId("Strip");
    strip.AddMesh(std::make_unique<TMeshDef>(&strip))
        ->AddPolygon(std::vector<fmx::TPoint3D>{{1.0f / 3, 0.1f, 1024.000244140625f},
                                                {1e-40f, 3.4e38f, -7.25e-6f},
                                                {0.7f, 5, 123456.789f}});
    TempFolder folder;
    struct Case {
        const char *Name;
        TVelmoraV3DFormat Format;
        TOptions Options;
        int Level;
    };
    const Case cases[] = {
        {"default", TVelmoraV3DFormat::JSONFormat, {O::Beautified}, 0},
        {"compact", TVelmoraV3DFormat::JSONFormat, {}, 0},
        {"bson", TVelmoraV3DFormat::BSONFormat, {}, 0},
        {"bson-zipped", TVelmoraV3DFormat::BSONFormat, {O::Zipped}, Z_DEFAULT_COMPRESSION},
        {"bson-max", TVelmoraV3DFormat::BSONFormat, {O::Zipped, O::MaxCompression}, 9},
        {"fastest-wins", TVelmoraV3DFormat::BSONFormat, {O::Zipped, O::FastestCompression, O::MaxCompression}, 1},
        {"json-zipped", TVelmoraV3DFormat::JSONFormat, {O::Zipped, O::Beautified}, Z_DEFAULT_COMPRESSION},
    };
    for (TModelDef *model : {&crate, &strip}) {
        SCOPED_TRACE(model->Id());
        const std::string prefix = model->Id() + "-";
        std::ofstream(folder / (prefix + "model.json"), std::ios::binary) << model->ToJSON()->ToJSON();
        std::string script = "text = open('" + (folder / (prefix + "model.json")).string() + "').read()\n";
        for (const Case &c : cases)
            script += "open('" + (folder / (prefix + c.Name)).string() + "', 'wb').write(v3d(text, " +
                      std::to_string(static_cast<int>(c.Format)) + ", " + std::to_string(c.Options.Mask()) + ", " +
                      std::to_string(c.Level) + "))\n";
        std::string output;
        ASSERT_EQ(RunPython(folder, PythonWriter, script, output), 0) << output;
        for (const Case &c : cases) {
            const sys::TBytes ours = SaveV3D(*model, c.Format, c.Options);
            EXPECT_EQ(ours, ReadFile(folder / (prefix + c.Name))) << c.Name;
            // Python's file reads as ours does.
            EXPECT_EQ(Load(ReadFile(folder / (prefix + c.Name)))->ToJSON()->ToJSON(), Load(ours)->ToJSON()->ToJSON())
                << c.Name;
        }
    }
    // The default exporter's file, through the class operation and a file.
    TVelmoraV3DExporter::SaveModelDefToFile(&crate, (folder / "saved.v3d").string(), TVelmoraV3DFormat::BSONFormat,
                                            {O::Zipped});
    EXPECT_EQ(ReadFile(folder / "saved.v3d"), ReadFile(folder / "Crate-bson-zipped"));
}

TEST(ModelFile, SavedAndLoadedBackEqualInEveryDefinition) {
    TModelDef crate;
    BuildCrate(crate);
    // Compared from a first read on: what every format and option gives back equals that read.
    const auto read = Load(SaveV3D(crate, TVelmoraV3DFormat::JSONFormat, {}));
    const std::string expected = read->ToJSON()->ToJSON();
    for (const TVelmoraV3DFormat format : {TVelmoraV3DFormat::BSONFormat, TVelmoraV3DFormat::JSONFormat})
        for (const TOptions options : {TOptions{}, TOptions{O::Zipped}, TOptions{O::Beautified},
                                       TOptions{O::Zipped, O::FastestCompression}}) {
            const auto back = Load(SaveV3D(*read, format, options));
            EXPECT_EQ(back->ToJSON()->ToJSON(), expected) << static_cast<int>(format) << " " << options.Mask();
            EXPECT_EQ(back->Id(), "Crate");
            EXPECT_EQ(back->Filename(), "/models/crate.v3d");
            ASSERT_NE(back->FindMeshById("Box"), nullptr);
            EXPECT_EQ(back->FindMeshById("Box")->Material()->Reference(), back->FindMaterialById("Paint"));
            EXPECT_EQ(back->FindLightById("Sun")->LightType, fmx::TLightType::Directional);
        }
}

TEST(ModelFile, HeaderTagIsNotCheckedKnownVersionsLoadAndTheBodyIsTheRestOfTheStream) {
    TModelDef crate;
    BuildCrate(crate);
    for (const TOptions options : {TOptions{}, TOptions{O::Zipped}}) {
        sys::TBytes file = SaveV3D(crate, TVelmoraV3DFormat::BSONFormat, options);
        const std::string expected = Load(file)->ToJSON()->ToJSON();
        std::memcpy(file.data(), "NotAModel!", 10);
        for (const int32_t version : {1, 2}) {
            std::memcpy(file.data() + 12, &version, 4);
            EXPECT_EQ(Load(file)->ToJSON()->ToJSON(), expected);
        }
        // A file further into a stream: the body runs from behind the header to the end.
        sys::TBytes embedded = {1, 2, 3, 4, 5, 6, 7};
        embedded.insert(embedded.end(), file.begin(), file.end());
        EXPECT_EQ(Load(embedded, 7)->ToJSON()->ToJSON(), expected) << options.Mask();
    }
}

TEST(ModelFile, TheFirstDefinitionIsNumberedOneUnlessItsDataHasAnId) {
    TVelmoraLoaderV3D::MESH_COUNTER = 0;
    const auto first = Load(Header(1, 0) + "{}");
    EXPECT_EQ(first->Id(), "V3DModel1");
    EXPECT_EQ(first->Filename(), "") << "replaced by the stored name, empty when missing";
    EXPECT_EQ(Load(Header(1, 0) + "{}")->Id(), "V3DModel2");
    EXPECT_EQ(Load(Header(1, 0) + R"({"Id":"Mine","Filename":"x.v3d"})")->Id(), "Mine");
}

TEST(ModelFile, DamagedAndForgedFilesAreRefusedClearly) {
    const sys::TBytes header = Header(0, 0);
    struct Case {
        const char *Name;
        sys::TBytes File;
        std::string Error;
    };
    const std::string zlibOfJunk = [] {
        const sys::TBytes z = sys::ZCompress(sys::TBytes{'{', '}'});
        return std::string(z.begin(), z.end() - 3); // cut inside the checksum
    }();
    const Case cases[] = {
        {"empty", {}, "invalid V3D file - header of 0 bytes, 32 expected"},
        {"short header", sys::TBytes(header.begin(), header.begin() + 31),
         "invalid V3D file - header of 31 bytes, 32 expected"},
        {"format 2", Header(2, 0) + "{}", "invalid V3D format set"},
        {"format -1", Header(-1, 0) + "{}", "invalid V3D format set"},
        // Versions the reader does not know are named, whatever the body holds.
        {"version 3", Header(1, 0, 3) + "{}", "unsupported V3D version 3 - versions 1 to 2 can be read"},
        {"version 99", Header(1, 0, 99) + "{}", "unsupported V3D version 99 - versions 1 to 2 can be read"},
        {"version 0", Header(1, 0, 0) + "{}", "unsupported V3D version 0 - versions 1 to 2 can be read"},
        {"version -2", Header(5, 0, -2), "unsupported V3D version -2 - versions 1 to 2 can be read"},
        {"no bson body", Header(0, 0), "failed to read bson data"},
        {"bson size cut short", Header(0, 0) + std::string("\x10\x00\x00", 3), "Unexpected end of BSON data at offset 0"},
        // {"Id": "abc"} without its closing byte.
        {"bson cut at its end", Header(0, 0) + std::string("\x11\x00\x00\x00\x02" "Id\x00\x04\x00\x00\x00" "abc\x00", 16),
         "failed to read bson data - the body is shorter than its document"},
        // The parser counts the end of the five bytes as offset 6.
        {"json not parsed", Header(1, 0) + "{\"a\":",
         "failed to read json data - Invalid JSON at offset 6: syntax error while parsing value - unexpected end "
         "of input; expected '[', '{', or a literal"},
        {"json array", Header(1, 0) + "[1]", "failed to read json data - the body is not a JSON object"},
        {"json null", Header(1, 0) + "null", "failed to read json data - the body is not a JSON object"},
        {"zlib cut", Header(1, 2) + zlibOfJunk, sys::texts::SZUnexpectedEnd},
        {"zlib junk", Header(1, 2) + "not zlib at all", ""},
    };
    for (const Case &c : cases) {
        const std::string error = LoadError(c.File);
        if (c.Error.empty())
            EXPECT_EQ(error.rfind(Named(""), 0), 0u) << c.Name << ": " << error;
        else
            EXPECT_EQ(error, Named(c.Error)) << c.Name;
    }
}

// A model file on disk that is cut short or damaged, or that the disk cannot take, is named with the reason
// by every failure; a failed save leaves the file it was to replace as it was.
TEST(ModelFile, FailuresOfFilesNameTheFileAndTheReason) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("velmora_v3d_files_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const auto clean = sys::ScopeExit([&] { std::filesystem::remove_all(dir); });
    TModelDef crate;
    BuildCrate(crate);
    const sys::TBytes whole = SaveV3D(crate, TVelmoraV3DFormat::BSONFormat, {O::Zipped});
    const std::string text = "{\"Id\":\"Crate\",\"Meshes\":[";
    const struct {
        const char *Name;
        sys::TBytes Bytes;
        std::string Reason;
    } cases[] = {
        {"cut.v3d", sys::TBytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2)),
         sys::texts::SZUnexpectedEnd},
        {"header.v3d", sys::TBytes(whole.begin(), whole.begin() + 20), "invalid V3D file - header of 20 bytes, 32 expected"},
        {"text.v3d", Header(1, 0) + text,
         "failed to read json data - Invalid JSON at offset " + std::to_string(text.size() + 1) +
             ": syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = (dir / c.Name).string();
        sys::TFileStream(path, sys::fmCreate).WriteBuffer(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()));
        EXPECT_EQ(ErrorOf([&] { delete TVelmoraLoader::LoadUndefinedModelDefFromFile(nullptr, path); }),
                  "Cannot read model file \"" + path + "\". " + c.Reason);
    }
    const std::string saved = (dir / "saved.v3d").string();
    TVelmoraV3DExporter::SaveModelDefToFile(&crate, saved, TVelmoraV3DFormat::JSONFormat, {});
    const std::string before = ReadFileText(saved);
    AddGrid(crate, 64);
    {
        velmora::test::FileSizeLimit limit(static_cast<rlim_t>(before.size()) + 100);
        EXPECT_EQ(ErrorOf([&] {
                      TVelmoraV3DExporter::SaveModelDefToFile(&crate, saved, TVelmoraV3DFormat::JSONFormat, {});
                  }),
                  "Cannot write file \"" + saved + "\". File too large");
    }
    EXPECT_EQ(ReadFileText(saved), before);
}

TEST(ModelFile, InflatingPastTheLimitIsRefused) {
    const std::string body = "{\"Id\":\"" + std::string(100000, 'a') + "\"}";
    const sys::TBytes zipped = sys::ZCompress(sys::TBytes(body.begin(), body.end()));
    const sys::TBytes file = Header(1, 2) + std::string(zipped.begin(), zipped.end());
    EXPECT_EQ(Load(file)->Id().size(), 100000u);
    const int64_t previous = TVelmoraLoaderV3D::MaxInflatedSize;
    TVelmoraLoaderV3D::MaxInflatedSize = 4096;
    EXPECT_EQ(LoadError(file), Named(sys::Format(sys::texts::SZOutputLimit, 4096)));
    TVelmoraLoaderV3D::MaxInflatedSize = previous;
}

// Compressed far beyond what model data reach (a body of one repeated letter), a body is refused at the
// ratio limit, whatever its absolute size; the limit and where it starts can be changed.
TEST(ModelFile, InflatingBeyondTheRatioLimitIsRefused) {
    const std::string body = "{\"Id\":\"" + std::string(3 << 20, 'a') + "\"}";
    const sys::TBytes zipped = sys::ZCompress(sys::TBytes(body.begin(), body.end()));
    ASSERT_GT(body.size() / zipped.size(), 250u);
    const sys::TBytes file = Header(1, 2) + std::string(zipped.begin(), zipped.end());
    EXPECT_EQ(LoadError(file), Named("invalid V3D file - the body inflates to more than 250 times its compressed size"));
    const int64_t ratio = TVelmoraLoaderV3D::MaxInflationRatio;
    TVelmoraLoaderV3D::MaxInflationRatio = 0;
    EXPECT_EQ(Load(file)->Id().size(), size_t(3) << 20);
    TVelmoraLoaderV3D::MaxInflationRatio = ratio;
    const int64_t floor = TVelmoraLoaderV3D::InflationRatioFloor;
    TVelmoraLoaderV3D::InflationRatioFloor = int64_t(4) << 20;
    EXPECT_EQ(Load(file)->Id().size(), size_t(3) << 20) << "below the floor the ratio is not looked at";
    TVelmoraLoaderV3D::InflationRatioFloor = floor;
}

// The bytes of a file as a stream that is no memory stream (as a file or a pipe is): the loader reads it
// through the general path, chunk by chunk.
class TPlainStream : public sys::TStream {
public:
    explicit TPlainStream(const sys::TBytes &bytes) : FBytes(bytes) {}
    int64_t Read(void *buffer, int64_t count) override {
        const int64_t n = std::max<int64_t>(0, std::min(count, static_cast<int64_t>(FBytes.size()) - FPosition));
        if (n > 0)
            std::memcpy(buffer, FBytes.data() + FPosition, static_cast<size_t>(n));
        FPosition += n;
        return n;
    }
    int64_t Write(const void *, int64_t) override { return 0; }
    int64_t Seek(int64_t offset, sys::TSeekOrigin origin) override {
        const int64_t base = origin == sys::soBeginning ? 0
                             : origin == sys::soCurrent ? FPosition
                                                        : static_cast<int64_t>(FBytes.size());
        FPosition = base + offset;
        return FPosition;
    }

private:
    const sys::TBytes &FBytes;
    int64_t FPosition = 0;
};

// What a load from `in` gives, at `start`: the model's JSON or the error, and where the stream was left.
std::string LoadOutcome(sys::TStream &in, int64_t start) {
    in.Seek(start, sys::soBeginning);
    std::string what;
    try {
        TVelmoraLoaderV3D loader;
        const std::unique_ptr<TModelDef> model(
            loader.LoadModelDefFromStream(&in, TVelmoraLoadOptions::Create("crate.v3d")));
        what = "model " + model->ToJSON()->ToJSON();
    } catch (const std::exception &e) {
        what = std::string("error ") + e.what();
    }
    return what + " at " + std::to_string(in.Position());
}

// A zipped BSON body in memory is inflated in one pass into the length the document states; every body,
// sound or not, must read as it does through the general path: the same model or the same refusal, and the
// stream left at the same place (just behind the compressed bytes, where an archive's next record starts).
TEST(ModelFile, AZippedBsonBodyInMemoryReadsAsThroughAPlainStream) {
    TModelDef crate;
    BuildCrate(crate);
    const sys::TBytes saved = SaveV3D(crate, TVelmoraV3DFormat::BSONFormat, {});
    const sys::TBytes bson(saved.begin() + sizeof(TVelmoraV3DHeader), saved.end());
    const auto stating = [&](uint32_t stated) {
        sys::TBytes b = bson;
        std::memcpy(b.data(), &stated, 4);
        return b;
    };
    const auto zip = [](const sys::TBytes &body) {
        const sys::TBytes z = sys::ZCompress(body);
        return std::string(z.begin(), z.end());
    };
    // {"Id": "aaa..."} of 3 MiB: far beyond the ratio model data reach.
    const std::string letters(3 << 20, 'a');
    sys::TBytes bomb = {0, 0, 0, 0, 0x02, 'I', 'd', 0, 0, 0, 0, 0};
    const uint32_t textLength = static_cast<uint32_t>(letters.size() + 1);
    std::memcpy(bomb.data() + 8, &textLength, 4);
    bomb.insert(bomb.end(), letters.begin(), letters.end());
    bomb.insert(bomb.end(), {0, 0});
    const uint32_t bombLength = static_cast<uint32_t>(bomb.size());
    std::memcpy(bomb.data(), &bombLength, 4);
    const uint32_t size = static_cast<uint32_t>(bson.size());
    const std::string whole = zip(bson);
    // A body of megabytes, inflated in several blocks as its tree is built.
    TModelDef field;
    field.SetId("Field");
    AddGrid(field, 160);
    const sys::TBytes fieldSaved = SaveV3D(field, TVelmoraV3DFormat::BSONFormat, {});
    sys::TBytes large(fieldSaved.begin() + sizeof(TVelmoraV3DHeader), fieldSaved.end());
    const std::string largeWhole = zip(large);
    const auto largeStating = [&](int64_t change) {
        sys::TBytes b = large;
        const uint32_t stated = static_cast<uint32_t>(static_cast<int64_t>(b.size()) + change);
        std::memcpy(b.data(), &stated, 4);
        return zip(b);
    };
    sys::TBytes largeDamaged = large; // a byte late in the body changed
    largeDamaged[large.size() - 40] = 0x13;
    // The check value at the end of the zlib data changed, in its first byte and in its last.
    const auto checkChanged = [](std::string body, size_t fromEnd) {
        body[body.size() - fromEnd] = static_cast<char>(body[body.size() - fromEnd] ^ 0x01);
        return body;
    };
    const auto zipWith = [](const sys::TBytes &body, int windowBits) {
        const sys::TBytes z = sys::ZCompress(body, sys::zcDefault, windowBits);
        return std::string(z.begin(), z.end());
    };
    // A header asking for a preset dictionary (78 BB and its identifier) before the same deflate data.
    std::string dictionary = whole;
    dictionary.replace(0, 2, std::string("\x78\xBB\x01\x02\x03\x04", 6));
    const struct {
        const char *Name;
        std::string Body;
    } cases[] = {
        {"sound", whole},
        {"bytes after the compressed body", whole + "another record"},
        {"stating fewer bytes than it holds", zip(stating(size - 8))},
        {"stating more bytes than it holds", zip(stating(size + 100))},
        {"stating four bytes", zip(stating(4))},
        {"stating more than the cap", zip(stating(0x7FFFFFFF))},
        {"cut inside the compressed bytes", whole.substr(0, whole.size() / 2)},
        {"cut inside the checksum", whole.substr(0, whole.size() - 2)},
        {"not compressed", std::string(bson.begin(), bson.end())},
        {"beyond the ratio", zip(bomb)},
        {"a large body", largeWhole},
        {"a large body cut in its last block", largeWhole.substr(0, largeWhole.size() - 1000)},
        {"a large body stating fewer bytes than it holds", largeStating(-static_cast<int64_t>(large.size() / 2))},
        {"a large body stating more bytes than it holds", largeStating(100)},
        {"a large body with a byte changed in its last block", zip(largeDamaged)},
        {"a wrong check value", checkChanged(whole, 1)},
        {"a large body with a wrong check value", checkChanged(largeWhole, 4)},
        {"a large body with its check value cut", largeWhole.substr(0, largeWhole.size() - 4)},
        {"a large body with a 1 KiB window", zipWith(large, 10)},
        {"a large body in the gzip format", zipWith(large, 31)},
        {"a header asking for a dictionary", dictionary},
    };
    for (const auto &c : cases) {
        sys::TBytes bytes = {9, 8, 7, 6, 5};
        const sys::TBytes header = Header(0, 2);
        bytes.insert(bytes.end(), header.begin(), header.end());
        bytes.insert(bytes.end(), c.Body.begin(), c.Body.end());
        sys::TBytesStream memory(bytes);
        TPlainStream plain(bytes);
        const std::string expected = LoadOutcome(plain, 5);
        EXPECT_EQ(LoadOutcome(memory, 5), expected) << c.Name;
        const std::string name = c.Name;
        if (name == "sound" || name == "bytes after the compressed body" || name == "a large body" ||
            name == "a large body with a 1 KiB window" || name == "a large body in the gzip format") {
            EXPECT_EQ(expected.rfind("model ", 0), 0u) << c.Name << ": " << expected;
        } else if (name == "beyond the ratio") {
            EXPECT_NE(expected.find("250 times"), std::string::npos) << expected;
        } else if (name.find("check value") != std::string::npos || name.find("dictionary") != std::string::npos) {
            EXPECT_EQ(expected.rfind("model ", 0), std::string::npos) << c.Name << ": " << expected;
        }
    }
}

// A zipped BSON body in memory whose check value is wrong and whose tree outgrows the memory the process may
// take before the check value is met: it is refused for its data, as through the general path (which
// inflates the data, and meets the check value, before it builds any tree), not for memory. The child half
// runs under an address-space limit, except under the address sanitizer, whose operator new reports an
// exhausted heap and ends the program rather than throw: there it compares the two outcomes alone.
VELMORA_CHILD_HALF(ModelFileShortOfMemory, ADamagedBodyIsRefusedForItsData) {
    // {"xyz": null, ...}: 4 M nulls under three-letter names drawn at random, about 24 MB.
    sys::TBytes body(4, 0);
    uint32_t x = 987654321u;
    const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int i = 0; i < 4000000; ++i) {
        body.push_back(0x0A);
        for (int k = 0; k < 3; ++k) {
            x = x * 1103515245u + 12345u;
            body.push_back(static_cast<uint8_t>(letters[(x >> 16) % 62]));
        }
        body.push_back(0);
    }
    body.push_back(0);
    const uint32_t length = static_cast<uint32_t>(body.size());
    std::memcpy(body.data(), &length, 4);
    sys::TBytes zipped = sys::ZCompress(body);
    zipped.back() ^= 0x01; // the check value's last byte
    sys::TBytes file = Header(0, 2);
    file.insert(file.end(), zipped.begin(), zipped.end());
    body = {};
    zipped = {};
    TPlainStream plain(file);
    sys::TBytesStream memory(file);
#if !defined(__SANITIZE_ADDRESS__)
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_AS, &limit), 0);
    limit.rlim_cur = static_cast<rlim_t>(velmora::test::AddressSpaceBytes()) + (200u << 20);
    ASSERT_EQ(setrlimit(RLIMIT_AS, &limit), 0);
#endif
    const std::string throughPlain = LoadOutcome(plain, 0);
    EXPECT_NE(throughPlain.find("incorrect data check"), std::string::npos) << throughPlain;
    EXPECT_EQ(LoadOutcome(memory, 0), throughPlain);
}

TEST(ModelFile, ADamagedBodyWhoseTreeOutgrowsMemoryIsRefusedForItsData) {
    const std::string log = (std::filesystem::temp_directory_path() /
                             ("v3d-short-of-memory-" + std::to_string(::getpid()) + ".log"))
                                .string();
    const int status =
        velmora::test::RunChildHalf({}, "ModelFileShortOfMemory.ADamagedBodyIsRefusedForItsData", log);
    std::ifstream in(log);
    const std::string output((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(log);
    EXPECT_EQ(status, 0) << output;
}

// Zipped BSON bodies in memory whose stated length is far beyond what their compressed bytes make: their
// tree, built as they are inflated, stops where the bytes do, and the load ends as through the general path.
// - 200 MB stated, an array from the start, cut 16 bytes short: the array's stated length reserves nothing.
// - 14 M nulls (42 MB) zipped to about 41 KB and followed by 210 KB of zeros, so the stated length is within
//   the ratio of the bytes that follow the header but the compressed bytes are not: the walk stops at the
//   ratio rather than holding a value for every null.
TEST(ModelFile, AZippedBsonBodyStatingMoreThanItsBytesMakeStopsWhereTheyDo) {
    const auto file = [](const sys::TBytes &body, size_t cut, size_t padding) {
        sys::TBytes zipped = sys::ZCompress(body);
        zipped.resize(zipped.size() - cut);
        sys::TBytes bytes = Header(0, 2);
        bytes.insert(bytes.end(), zipped.begin(), zipped.end());
        bytes.insert(bytes.end(), padding, uint8_t{0});
        return bytes;
    };
    const auto putLength = [](sys::TBytes &bytes, size_t at, size_t length) {
        const uint32_t value = static_cast<uint32_t>(length);
        std::memcpy(bytes.data() + at, &value, 4);
    };
    // {"a": [1, 0 ...]} of 200 MB, ending in 1 MB of noise.
    sys::TBytes array(200u << 20, 0);
    {
        const uint8_t head[] = {0, 0, 0, 0, 0x04, 'a', 0, 0, 0, 0, 0, 0x10, '0', 0, 1, 0, 0, 0};
        std::memcpy(array.data(), head, sizeof head);
        putLength(array, 0, array.size());
        putLength(array, 7, array.size() - 8);
        uint32_t x = 12345;
        for (size_t i = array.size() - (1u << 20); i < array.size() - 2; ++i) {
            x = x * 1103515245u + 12345u;
            array[i] = static_cast<uint8_t>(x >> 24);
        }
    }
    // {"a": null, "a": null, ...}
    sys::TBytes nulls(4, 0);
    nulls.reserve(42u << 20);
    while (nulls.size() < (42u << 20) - 3)
        nulls.insert(nulls.end(), {0x0A, 'a', 0});
    nulls.push_back(0);
    putLength(nulls, 0, nulls.size());
    const struct {
        const char *Name;
        sys::TBytes File;
        const char *Error;
    } cases[] = {
        {"an array of 200 MB stated, cut short", file(array, 16, 0), "error "},
        {"nulls beyond the ratio, zeros after them", file(nulls, 0, nulls.size() / 200), "250 times"},
    };
    array = {};
    nulls = {};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Name);
        TPlainStream plain(c.File);
        const std::string expected = LoadOutcome(plain, 0);
        EXPECT_NE(expected.find(c.Error), std::string::npos) << expected;
        sys::TBytesStream memory(c.File);
        std::string outcome;
        const long grown = velmora::test::PeakGrowthMiB([&] { outcome = LoadOutcome(memory, 0); });
        EXPECT_EQ(outcome, expected);
        // The body's bytes, inflated twice at most (in place, then by the general path), and little more.
        EXPECT_LT(grown, 512) << "MiB held at the peak";
    }
}

// A text body's number arrays cost eight bytes a number, as a BSON body's do, and the whole tree has a budget:
// a mesh of 45,000 numbers reads in a budget of 1 MiB (a value each would take several), while a body of
// 30,000 empty arrays, a few dozen kilobytes inflated, is refused naming the file.
TEST(ModelFile, ATextBodyIsReadWithinItsTreeBudget) {
    const int64_t previous = TVelmoraLoaderV3D::MaxTreeSize;
    const auto restore = sys::ScopeExit([&] { TVelmoraLoaderV3D::MaxTreeSize = previous; });
    TVelmoraLoaderV3D::MaxTreeSize = int64_t(1) << 20;

    TModelDef model;
    model.SetId("Field");
    AddGrid(model, 64);
    const std::string expected = model.ToJSON()->ToJSON();
    for (const TOptions options : {TOptions{}, TOptions{O::Zipped}, TOptions{O::Beautified}}) {
        const sys::TBytes file = SaveV3D(model, TVelmoraV3DFormat::JSONFormat, options);
        std::unique_ptr<TModelDef> back;
        EXPECT_EQ(ErrorOf([&] { back = Load(file); }), "") << options.Mask();
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(back->ToJSON()->ToJSON(), expected) << options.Mask();
    }

    std::string junk = "{\"Id\":\"Junk\",\"Spare\":[[]";
    for (int i = 1; i < 30000; ++i)
        junk += ",[]";
    junk += "]}";
    const sys::TBytes zipped = sys::ZCompress(sys::TBytes(junk.begin(), junk.end()));
    for (const sys::TBytes &file : {Header(1, 0) + junk, Header(1, 2) + std::string(zipped.begin(), zipped.end())})
        EXPECT_EQ(LoadError(file),
                  Named("invalid V3D file - its JSON body would take more than 1 MiB of memory to read"));
    TVelmoraLoaderV3D::MaxTreeSize = -1;
    EXPECT_EQ(Load(Header(1, 0) + junk)->Id(), "Junk");
}

// Without a budget set, a JSON body's tree may take a fixed number of bytes for each byte of the body, so what
// the exporter writes reads whatever its size, while a text of empty containers stays refused: a model of
// 1,000 one-triangle meshes (a few dozen bytes of tree for each of text) loads, and a body of empty arrays
// as long, which would cost 80 bytes each of its 3 bytes, is refused naming the budget.
TEST(ModelFile, ATextBodysTreeBudgetFollowsTheBody) {
    ASSERT_EQ(TVelmoraLoaderV3D::MaxTreeSize, 0);
    TModelDef model;
    model.SetId("Many");
    for (int i = 0; i < 1000; ++i) {
        auto *mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
        mesh->SetId("Mesh" + std::to_string(i));
        const float x = static_cast<float>(i) * 0.37f;
        mesh->AddPolygon(std::vector<fmx::TPoint3D>{{x, 0, 0}, {x + 1, 0, 0}, {x, 1, 0.25f}});
    }
    const sys::TBytes file = SaveV3D(model, TVelmoraV3DFormat::JSONFormat, {O::Zipped});
    std::unique_ptr<TModelDef> back;
    ASSERT_EQ(ErrorOf([&] { back = Load(file); }), "");
    EXPECT_EQ(back->ToJSON()->ToJSON(), model.ToJSON()->ToJSON());

    const int64_t bodySize = static_cast<int64_t>(model.ToJSON()->ToJSON().size());
    std::string junk = "{\"Id\":\"Junk\",\"Spare\":[[]";
    while (static_cast<int64_t>(junk.size()) < bodySize)
        junk += ",[]";
    junk += "]}";
    const sys::TBytes zipped = sys::ZCompress(sys::TBytes(junk.begin(), junk.end()));
    const int64_t budget = TVelmoraLoaderV3D::TreeBytesPerBodyByte * static_cast<int64_t>(junk.size());
    EXPECT_EQ(LoadError(Header(1, 2) + std::string(zipped.begin(), zipped.end())),
              Named("invalid V3D file - its JSON body would take more than " + std::to_string(budget >> 20) +
                    " MiB of memory to read"));
}

// The first saved file already reads back and saves to the same bytes: meta data and all, in every format.
TEST_F(FixedClock, TheFirstSaveReadsBackToTheSameBytes) {
    TModelDef model;
    model.SetId("Plate");
    model.MetaData()->SetTitle("Plate");
    model.MetaData()->SetPolygons(1);
    auto *mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
    mesh->SetId("Top");
    mesh->AddPolygon(std::vector<fmx::TPoint3D>{{0, 0, 0}, {3, 0, 0}, {0, 2, 0}});
    for (const TVelmoraV3DFormat format : {TVelmoraV3DFormat::BSONFormat, TVelmoraV3DFormat::JSONFormat})
        for (const TOptions options : {TOptions{}, TOptions{O::Zipped}, TOptions{O::Beautified}}) {
            const sys::TBytes first = SaveV3D(model, format, options);
            const auto back = Load(first);
            EXPECT_EQ(back->MetaData()->GetTitle(), "Plate");
            EXPECT_EQ(SaveV3D(*back, format, options), first) << static_cast<int>(format) << " " << options.Mask();
        }
}

TEST(ModelFile, SavingNoDefinitionIsRefusedAndWritesNothing) {
    TempFolder folder("velmora-v3d-none-");
    TVelmoraV3DExporter exporter;
    sys::TBytesStream out;
    EXPECT_EQ(ErrorOf([&] { exporter.SaveToStream(nullptr, out); }), "no model definition to save as a V3D file");
    EXPECT_EQ(out.Size(), 0);
    EXPECT_EQ(ErrorOf([&] { exporter.SaveToFile(nullptr, (folder / "none.v3d").string()); }),
              "no model definition to save as a V3D file");
    EXPECT_TRUE(fs::is_empty(folder / "")) << "no file and no temporary file";
}

TEST(ModelFile, ABsonSaveThatFailsLeavesTheHeaderAlone) {
    // BSON holds no text that is not UTF-8: refused, zipped or not, before a byte of the body goes out.
    TModelDef model;
    model.SetId("Crate\xff");
    for (const TOptions options : {TOptions{}, TOptions{O::Zipped}}) {
        TVelmoraV3DExporter exporter;
        exporter.SetFormat(TVelmoraV3DFormat::BSONFormat);
        exporter.SetOptions(options);
        sys::TBytesStream out;
        EXPECT_EQ(ErrorOf([&] { exporter.SaveToStream(&model, out); }), "BSON text must be valid UTF-8");
        EXPECT_EQ(out.Size(), static_cast<int64_t>(sizeof(TVelmoraV3DHeader))) << options.Mask();
    }
}

TEST(ModelFile, APackagesModelAssetIsReadOnceAndADamagedFileAddsNoAsset) {
    TModelDef crate;
    BuildCrate(crate);
    const sys::TBytes file = SaveV3D(crate, TVelmoraV3DFormat::BSONFormat, {O::Zipped});
    TVelmoraAssetsManager manager(nullptr);
    TVelmoraAssetsPackage &package = *manager.AddEmptyPackage("pkg");
    TVelmoraLoaderV3D loader;
    TVelmoraAssetsGroup *models = package.GetGroup(TVelmoraLoaderV3D::ModelGroupIndex);

    sys::TBytesStream damaged(Header(0, 0));
    EXPECT_THROW(loader.LoadModelDefFromStream(&damaged, &package, "crate.v3d"), sys::Exception);
    EXPECT_EQ(models->Count(), 0);

    sys::TBytesStream in(file);
    TModelDef *first = loader.LoadModelDefFromStream(&in, &package, "crate.v3d");
    ASSERT_EQ(models->Count(), 1);
    auto *asset = dynamic_cast<TVelmoraModelAsset *>(models->Assets().Values().front());
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->Model(), first) << "the asset owns it";
    EXPECT_EQ(first->Asset(), asset);
    EXPECT_EQ(first->Package(), &package);
    EXPECT_EQ(loader.LoadModelDefFromStream(nullptr, &package, "crate.v3d"), first) << "no stream read";
    EXPECT_EQ(models->Count(), 1);
}

// How a BSON body becomes a tree: from the tokens (a value per number), by the whole-document decode (number
// arrays packed), or by that decode with the long arrays left in bytes handed over to the tree, as the loader
// reads a body it inflated.
enum class TDecode { Tokens, Packed, Kept };

// What a mesh object read from BSON becomes: its JSON again, or the text of the error it raised.
std::string MeshFromBson(const sys::TBytes &bson, TDecode how) {
    std::unique_ptr<sys::TJSONValue> tree;
    if (how == TDecode::Kept) {
        auto keep = std::make_shared<const sys::TBytes>(bson);
        const std::span<const uint8_t> bytes(*keep);
        tree = BsonToJSON(bytes, std::move(keep));
    } else if (how == TDecode::Packed) {
        tree = BsonToJSON(bson);
    } else {
        sys::TBytesStream in(bson);
        TBsonReader reader(in);
        sys::TJsonObjectWriter writer;
        writer.WriteToken(reader);
        tree = writer.TakeJSON();
    }
    TModelDef model;
    TMeshDef mesh(&model);
    try {
        mesh.FromJSON(&model, tree->As<sys::TJSONObject>());
    } catch (const sys::Exception &e) {
        return std::string("error: ") + e.what();
    }
    return mesh.ToJSON()->ToJSON();
}

// Meshes read from BSON with their numbers packed are the meshes read a value per number, the refusals
// included (the writer stores every number as a double, 1e39 and 1.5 too).
TEST(ModelFile, MeshesFromBsonReadTheSamePackedAsValueByValue) {
    const std::string two =
        R"({"VertexFormat":"Vertex,Normal,TexCoord0,Color0","VertexCount":2,"VerticesDataType":"Values",)";
    const std::string indexed = two + R"("Vertices":{"Positions":[0.1,-2,300000,4,5,6]},"IndexCount":3,)"
                                      R"("IndicesDataType":"Values",)";
    const struct {
        std::string json;
        const char *error; // by hand; null when the mesh reads
    } rows[] = {
        {two + R"("Vertices":{"Positions":[0.1,-2,300000,4,5,6],"Normals":[0,0,1,0,1,0],)"
               R"("TexCoord0":[0.25,0.5,1,2],"Color0":[4278190080,16777215]},"IndexFormat":1,"IndexCount":3,)"
               R"("IndicesDataType":"Values","Indices":[0,1,1],"VertexIndexMap":{"1":[0,1]}})",
         nullptr},
        {indexed + R"("Indices":[0,1,0]})", nullptr},
        {two + R"("Vertices":{"Positions":[1,2,1e39,4,5,6]}})", "value 1E39 of \"Positions\" is out of range"},
        {two + R"("Vertices":{"Positions":[1,2,3,4]}})", "\"Positions\" ends with an incomplete vertex"},
        {two + R"("Vertices":{"TexCoord0":[1,2,3,"4"]}})",
         "invalid json data type for \"TexCoord0\" - element 3 is not a number"},
        {indexed + R"("Indices":[0,65536,1]})", "value 65536 of \"Indices\" is out of range"},
        {indexed + R"("Indices":[0,-1,1]})", "value -1 of \"Indices\" is out of range"},
        {indexed + R"("Indices":[0,1.5,1]})", "'1.5' is not a valid integer value"},
        {indexed + R"("Indices":[0,2,1]})", nullptr /* checked below */},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.json);
        sys::TBytesStream out;
        {
            TVelmoraBSONWriter writer(out);
            writer.WriteJsonObject(sys::ParseJSONValue(row.json, true)->As<sys::TJSONObject>());
        }
        const std::string packed = MeshFromBson(out.Bytes(), TDecode::Packed);
        EXPECT_EQ(packed, MeshFromBson(out.Bytes(), TDecode::Tokens));
        if (row.error)
            EXPECT_EQ(packed, std::string("error: ") + row.error);
        else if (row.json.find("[0,2,1]") == std::string::npos)
            EXPECT_EQ(packed.rfind("error", 0), std::string::npos) << packed;
        else
            EXPECT_EQ(packed.rfind("error: ", 0), 0u) << "index 2 of a mesh of two vertices";
    }
}

// A mesh whose number arrays are long enough to be left in the body, read where they lie, is the mesh read from
// the copied numbers and from a value per number: the same mesh, or the same refusal for a number that does not
// fit, found past the first run of numbers decoded at once. Indices come as our writer stores them (doubles) or
// as integers of either width.
TEST(ModelFile, MeshesFromArraysLeftInTheBodyReadAsFromCopiedOnes) {
    static constexpr int Vertices = 1200, Indices = 3000;
    // One element put in place of the one at `At` of the array named `Array`.
    enum class TKind { Double, Int32, Int64, Text };
    struct TChange {
        const char *Array = "";
        int At = -1;
        TKind Kind = TKind::Double;
        double Value = 0;
    };
    enum class TIndexKind { Doubles, Int32, Mixed };
    const auto mesh = [&](TIndexKind kind, const TChange &change) {
        bson_t doc, vertices, array;
        bson_init(&doc);
        bson_append_utf8(&doc, "VertexFormat", -1, "Vertex,TexCoord0", -1);
        bson_append_double(&doc, "VertexCount", -1, Vertices);
        bson_append_utf8(&doc, "VerticesDataType", -1, "Values", -1);
        bson_append_document_begin(&doc, "Vertices", -1, &vertices);
        const auto fill = [&](bson_t &parent, const char *name, int count, auto value) {
            bson_append_array_begin(&parent, name, -1, &array);
            for (int i = 0; i < count; ++i) {
                const std::string key = std::to_string(i);
                if (change.Array != std::string_view(name) || change.At != i)
                    value(array, i, key.c_str());
                else if (change.Kind == TKind::Double)
                    bson_append_double(&array, key.c_str(), -1, change.Value);
                else if (change.Kind == TKind::Int32)
                    bson_append_int32(&array, key.c_str(), -1, static_cast<int32_t>(change.Value));
                else if (change.Kind == TKind::Int64)
                    bson_append_int64(&array, key.c_str(), -1, static_cast<int64_t>(change.Value));
                else
                    bson_append_utf8(&array, key.c_str(), -1, "x", -1);
            }
            bson_append_array_end(&parent, &array);
        };
        fill(vertices, "Positions", 3 * Vertices,
             [](bson_t &a, int i, const char *k) { bson_append_double(&a, k, -1, static_cast<float>(i) * 0.37f - 9); });
        fill(vertices, "TexCoord0", 2 * Vertices,
             [](bson_t &a, int i, const char *k) { bson_append_double(&a, k, -1, static_cast<float>(i) / 7.0f); });
        bson_append_document_end(&doc, &vertices);
        bson_append_double(&doc, "IndexFormat", -1, 0);
        bson_append_double(&doc, "IndexCount", -1, Indices);
        bson_append_utf8(&doc, "IndicesDataType", -1, "Values", -1);
        fill(doc, "Indices", Indices, [kind](bson_t &a, int i, const char *k) {
            const int index = (i * 7) % Vertices;
            if (kind == TIndexKind::Doubles)
                bson_append_double(&a, k, -1, index);
            else if (kind == TIndexKind::Mixed && i % 3 == 0)
                bson_append_int64(&a, k, -1, index);
            else
                bson_append_int32(&a, k, -1, index);
        });
        const uint8_t *data = bson_get_data(&doc);
        sys::TBytes bytes(data, data + doc.len);
        bson_destroy(&doc);
        return bytes;
    };
    const struct {
        const char *Name;
        TIndexKind Kind;
        TChange Change;
        const char *Error; // by hand; null when the mesh reads
    } rows[] = {
        {"sound, doubles", TIndexKind::Doubles, {}, nullptr},
        {"sound, 32-bit integers", TIndexKind::Int32, {}, nullptr},
        {"sound, integers of both widths", TIndexKind::Mixed, {}, nullptr},
        {"the last vertex named last", TIndexKind::Mixed, {"Indices", Indices - 1, TKind::Int64, Vertices - 1}, nullptr},
        {"an integer among the positions", TIndexKind::Doubles, {"Positions", 2500, TKind::Int32, 7}, nullptr},
        {"a position beyond the single range", TIndexKind::Doubles, {"Positions", 2500, TKind::Double, 1e39},
         "value 1E39 of \"Positions\" is out of range"},
        {"a text among the coordinates", TIndexKind::Doubles,
         {"TexCoord0", 1100, TKind::Text},
         "invalid json data type for \"TexCoord0\" - element 1100 is not a number"},
        {"an index past 16 bits", TIndexKind::Doubles, {"Indices", 1500, TKind::Double, 65536},
         "value 65536 of \"Indices\" is out of range"},
        {"a long index past 16 bits", TIndexKind::Mixed, {"Indices", 1500, TKind::Int64, 70000},
         "value 70000 of \"Indices\" is out of range"},
        {"a negative index", TIndexKind::Int32, {"Indices", 1500, TKind::Int32, -1}, "value -1 of \"Indices\" is out of range"},
        {"a fraction", TIndexKind::Doubles, {"Indices", 1500, TKind::Double, 1.5}, "'1.5' is not a valid integer value"},
        {"an index past the vertices", TIndexKind::Doubles, {"Indices", 1500, TKind::Double, Vertices},
         "index 1200 at 1500 of \"Indices\" is past the 1200 vertices of the mesh"},
        {"an integer index past the vertices", TIndexKind::Int32, {"Indices", 2999, TKind::Int32, Vertices + 5},
         "index 1205 at 2999 of \"Indices\" is past the 1200 vertices of the mesh"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        const sys::TBytes bson = mesh(row.Kind, row.Change);
        const std::string kept = MeshFromBson(bson, TDecode::Kept);
        EXPECT_EQ(kept, MeshFromBson(bson, TDecode::Packed));
        EXPECT_EQ(kept, MeshFromBson(bson, TDecode::Tokens));
        if (row.Error)
            EXPECT_EQ(kept, std::string("error: ") + row.Error);
        else
            EXPECT_EQ(kept.rfind("error", 0), std::string::npos) << kept.substr(0, 200);
    }
    // The arrays were long enough to be left in the body.
    const sys::TBytes sound = mesh(TIndexKind::Doubles, {});
    auto keep = std::make_shared<const sys::TBytes>(sound);
    const auto tree = BsonToJSON(std::span<const uint8_t>(*keep), keep);
    const auto &root = tree->As<sys::TJSONObject>();
    EXPECT_NE(root.Values("Indices")->As<sys::TJSONArray>().PackedSource(), nullptr);
    EXPECT_NE(root.Values("Vertices")->As<sys::TJSONObject>().Values("TexCoord0")->As<sys::TJSONArray>().PackedSource(),
              nullptr);
}

// A zipped grid, whose arrays the loader reads where they lie in the body it inflated, loads as the same body
// unzipped in memory, whose numbers are copied out: the vertices byte for byte and every index, as saved.
TEST(ModelFile, AZippedGridLoadsAsItsBodyUnzipped) {
    TModelDef model;
    model.SetId("Field");
    AddGrid(model, 40);
    const sys::TBytes zipped = SaveV3D(model, TVelmoraV3DFormat::BSONFormat, {O::Zipped});
    const sys::TBytes plain = SaveV3D(model, TVelmoraV3DFormat::BSONFormat, {});
    const auto fromZipped = Load(zipped), fromPlain = Load(plain);
    const TMeshDef &saved = *(*model.Meshes())[0];
    for (const TModelDef *loaded : {fromZipped.get(), fromPlain.get()})
        EXPECT_EQ(MeshDifference(*loaded, saved), "");
    EXPECT_EQ(fromZipped->ToJSON()->ToJSON(), fromPlain->ToJSON()->ToJSON());
}

// A zipped BSON file's vertices come back as the very floats saved, read through the whole loader.
TEST(ModelFile, BsonVerticesLoadAsTheFloatsSaved) {
    TModelDef model;
    auto *mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
    mesh->SetId("Strip");
    mesh->AddPolygon(std::vector<fmx::TPoint3D>{{0.1f, -7.25f, 1e-6f}, {3.4e38f, 2.0f, 0.5f}, {1.0f / 3, 5, 6}});
    const fmx::TVertexBuffer &saved = *mesh->GetVertexSource();
    const sys::TBytes file = SaveV3D(model, TVelmoraV3DFormat::BSONFormat, {O::Zipped});
    const auto loaded = Load(file);
    ASSERT_EQ(loaded->Meshes()->size(), 1u);
    const fmx::TVertexBuffer *vertices = (*loaded->Meshes())[0]->GetVertexSource();
    ASSERT_NE(vertices, nullptr);
    ASSERT_EQ(vertices->Length(), saved.Length());
    ASSERT_EQ(vertices->Size(), saved.Size());
    EXPECT_EQ(std::memcmp(vertices->Buffer(), saved.Buffer(), static_cast<size_t>(saved.Size())), 0);
    EXPECT_EQ(vertices->Vertices(1).X, 3.4e38f);
}

} // namespace
} // namespace velmora
