#include "lib/models/Velmora.V3D.Loader.h"

#include "lib/definitions/Velmora.DefTypes.Animation.h"
#include "lib/formats/v3d/Velmora.JSON.BSON.h"
#include "lib/models/Velmora.Animation.Baking.h"
#include "lib/models/Velmora.Model.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "platform/sys/Format.h"
#include "platform/sys/HeapSettings.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/ZLib.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <optional>

#include <unistd.h>

namespace velmora {

namespace {

// The machine's memory, as much as any one body and its tree could ever take on it.
int64_t MachineMemory() {
    const long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0)
        return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(pages) > std::numeric_limits<int64_t>::max() / pageSize
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(pages) * pageSize;
}

std::unique_ptr<sys::TJSONObject> AsObject(std::unique_ptr<sys::TJSONValue> value) {
    return std::unique_ptr<sys::TJSONObject>(static_cast<sys::TJSONObject *>(value.release()));
}

// Memory for the inflated bytes of a body, not cleared. A large body (a hundred megabytes for a mesh of half a
// million vertices) is offered huge pages: faulted in page by page it would cost the load several times its
// own work wherever the heap hands it out fresh.
using TBodyBytes = std::unique_ptr<uint8_t[], sys::TLargeBlockDeleter>;

TBodyBytes BodyBytes(int64_t size) {
    const auto bytes = static_cast<size_t>(size);
    return TBodyBytes(static_cast<uint8_t *>(sys::AllocateLargeBlock(bytes)), sys::TLargeBlockDeleter{bytes});
}

// A body in memory: the inflated bytes the loader owns, or a view of a memory stream's own bytes.
struct TBody {
    std::shared_ptr<const uint8_t[]> Owned;
    std::span<const uint8_t> Bytes;
    // A BSON body's tree, when it was built as the body was inflated.
    std::unique_ptr<sys::TJSONValue> Tree;
};

std::unique_ptr<sys::TJSONObject> ReadBody(TBody &whole, TVelmoraV3DFormat format) {
    const std::span<const uint8_t> body = whole.Bytes;
    if (format == TVelmoraV3DFormat::BSONFormat) {
        std::unique_ptr<sys::TJSONValue> tree;
        // The document states its length first: a body cut short of it would read as a partial model.
        if (body.size() >= 4) {
            const uint32_t stated = uint32_t{body[0]} | uint32_t{body[1]} << 8 | uint32_t{body[2]} << 16 |
                                    uint32_t{body[3]} << 24;
            if (stated > body.size())
                throw sys::Exception(v3dtexts::SBsonCutShort);
        }
        // Bytes the loader owns outlive the tree: its long number arrays are read where they lie, so the
        // vertices and indices are decoded once, straight into the definitions' buffers, and never held twice.
        if (whole.Tree)
            tree = std::move(whole.Tree);
        else if (!body.empty())
            tree = whole.Owned ? BsonToJSON(body, whole.Owned) : BsonToJSON(body);
        if (!tree || tree->Kind() != sys::TJSONKind::Object)
            throw sys::Exception(v3dtexts::SFailedToReadBson);
        return AsObject(std::move(tree));
    }
    // Number arrays stay packed as the BSON reader keeps them, and the tree has a budget: a text of short
    // numbers or empty containers would otherwise cost dozens of times its bytes.
    sys::TJSONParseOptions parse;
    parse.PackNumbers = true;
    parse.MaxTreeBytes = TVelmoraLoaderV3D::TreeSizeLimit(static_cast<int64_t>(body.size()));
    std::unique_ptr<sys::TJSONValue> tree;
    try {
        tree = sys::ParseJSONValue(std::string_view(reinterpret_cast<const char *>(body.data()), body.size()), parse,
                                   true);
    } catch (const sys::EJSONTooLargeException &) {
        throw sys::Exception(sys::Format(v3dtexts::STreeTooLarge, parse.MaxTreeBytes >> 20));
    } catch (const sys::EJSONParseException &e) {
        // The parser's reason says where the text went wrong.
        throw sys::Exception(std::string(v3dtexts::SFailedToReadJson) + " - " + e.what());
    }
    if (!tree)
        throw sys::Exception(v3dtexts::SFailedToReadJson);
    if (tree->Kind() != sys::TJSONKind::Object)
        throw sys::EInvalidCast(v3dtexts::SJsonNotObject);
    return AsObject(std::move(tree));
}

// The asset as a model asset; any other kind where a model asset is required is refused by name.
TVelmoraModelAsset *RequireModelAsset(TVelmoraAsset *asset) {
    if (!asset)
        return nullptr;
    if (auto *model = dynamic_cast<TVelmoraModelAsset *>(asset))
        return model;
    throw EVelmoraAssetsException(
        sys::Format(assettexts::SNotAModelAsset, asset->Filename, asset->ClassType().QualifiedClassName()));
}

// As many bytes as the stream gives, up to count.
int64_t ReadUpTo(sys::TStream &stream, uint8_t *to, int64_t count) {
    int64_t done = 0;
    while (done < count) {
        const int64_t got = stream.Read(to + done, count - done);
        if (got <= 0)
            break;
        done += got;
    }
    return done;
}

// A body read into memory allocated once at the size it is expected to have; should more arrive, the
// memory doubles. Nothing is zero-filled first.
class TBodyBuffer {
public:
    explicit TBodyBuffer(int64_t expected) { GrowTo(std::max<int64_t>(expected, 1)); }

    // Reads to the end of the stream; `check` sees the size after every read that needed more room.
    template <class Check> void ReadToEnd(sys::TStream &stream, Check check) {
        FFilled += ReadUpTo(stream, FData.get() + FFilled, FCapacity - FFilled);
        check(FFilled);
        // The usual end: the data stop where they were expected to.
        uint8_t probe;
        if (FFilled < FCapacity || stream.Read(&probe, 1) <= 0)
            return;
        GrowTo(FCapacity * 2);
        FData[static_cast<size_t>(FFilled++)] = probe;
        for (;;) {
            if (FFilled == FCapacity)
                GrowTo(FCapacity * 2);
            const int64_t got = stream.Read(FData.get() + FFilled, FCapacity - FFilled);
            if (got <= 0)
                break;
            FFilled += got;
            check(FFilled);
        }
    }
    void Append(const uint8_t *bytes, int64_t count) {
        if (FCapacity - FFilled < count)
            GrowTo(std::max(FCapacity * 2, FFilled + count));
        std::memcpy(FData.get() + FFilled, bytes, static_cast<size_t>(count));
        FFilled += count;
    }
    TBody Take() {
        TBody body;
        body.Bytes = std::span<const uint8_t>(FData.get(), static_cast<size_t>(FFilled));
        body.Owned = std::move(FData);
        return body;
    }

private:
    void GrowTo(int64_t capacity) {
        TBodyBytes larger = BodyBytes(capacity);
        if (FFilled > 0)
            std::memcpy(larger.get(), FData.get(), static_cast<size_t>(FFilled));
        FData = std::move(larger);
        FCapacity = capacity;
    }

    TBodyBytes FData;
    int64_t FCapacity = 0;
    int64_t FFilled = 0;
};

// Whether `size` bytes inflated from `consumed` compressed ones pass the ratio a model's data reach.
bool BeyondRatio(int64_t size, int64_t consumed) {
    const int64_t ratio = TVelmoraLoaderV3D::MaxInflationRatio;
    return ratio > 0 && size > TVelmoraLoaderV3D::InflationRatioFloor && size / std::max<int64_t>(consumed, 1) > ratio;
}

// The rest of a body inflated block by block as a reader awaits it, into memory of the body's stated size.
// Raw deflate data (a zlib stream whose two-byte header the caller took) have their Adler-32 checked here,
// each block while it is still in the cache, against the four bytes that follow them.
class TInflation final : public TBsonArrival {
public:
    // `adler`: the check of the bytes inflated before (1 for none).
    TInflation(z_stream &z, uint8_t *end, bool raw, int64_t taken, uint32_t adler)
        : FZ(z), FEnd(end), FRaw(raw), FTaken(taken), FAdler(adler) {}

    const uint8_t *Await(const uint8_t *end) override {
        while (FZ.next_out < end)
            if (!Step(std::min<ptrdiff_t>(Block, FEnd - FZ.next_out)))
                return nullptr;
        return FZ.next_out;
    }
    // The rest inflated: true when the compressed data, and their check value, end exactly where the stated
    // size does.
    bool Finish() {
        if (FFailed)
            return false;
        while (FZ.next_out < FEnd)
            if (!Step(FEnd - FZ.next_out))
                return false;
        if (FEnded)
            return true;
        // Full: the data may still hold the end of their last block and their check value, but no byte more.
        uint8_t spare;
        FZ.next_out = &spare;
        FZ.avail_out = 1;
        return inflate(&FZ, Z_FINISH) == Z_STREAM_END && FZ.avail_out == 1 && Checked();
    }
    // The compressed bytes used so far, with the header and check value the raw data have around them.
    int64_t Consumed() const { return FTaken + static_cast<int64_t>(FZ.total_in); }

private:
    // A block the walk takes while it is in the cache.
    static constexpr ptrdiff_t Block = 256 << 10;

    bool Step(ptrdiff_t count) {
        if (FFailed || FEnded)
            return false;
        uint8_t *const from = FZ.next_out;
        FZ.avail_out = static_cast<uInt>(std::min<ptrdiff_t>(count, std::numeric_limits<uInt>::max()));
        const int result = inflate(&FZ, Z_NO_FLUSH);
        if (FRaw)
            FAdler = sys::Adler32(FAdler, from, static_cast<size_t>(FZ.next_out - from));
        // The data ending short of the stated size, or going wrong, give no body.
        FEnded = result == Z_STREAM_END;
        FFailed = (result != Z_OK && !FEnded) || (FEnded && (FZ.next_out != FEnd || !Checked()));
        // Past the ratio by the compressed bytes used so far, the body is no model's: the walk stops here,
        // before its tree holds what the rest would make, and the general path gives the refusal. Bytes
        // after the compressed data (which the stated size was checked against) do not count.
        FFailed = FFailed || BeyondRatio(static_cast<int64_t>(FZ.total_out), Consumed());
        return !FFailed;
    }

    // At the end of the data: raw data are followed by the Adler-32 of what they inflate to, which is taken
    // with them. zlib checked its own.
    bool Checked() {
        if (!FRaw)
            return true;
        if (FZ.avail_in < 4)
            return false;
        const uint8_t *check = FZ.next_in;
        const uint32_t stated = uint32_t{check[0]} << 24 | uint32_t{check[1]} << 16 | uint32_t{check[2]} << 8 | check[3];
        FZ.next_in += 4;
        FZ.avail_in -= 4;
        FTaken += 4;
        return stated == FAdler;
    }

    z_stream &FZ;
    uint8_t *const FEnd;
    const bool FRaw;
    int64_t FTaken;
    uint32_t FAdler;
    bool FEnded = false, FFailed = false;
};

// Whether the two bytes at `p` are the header of a zlib stream that needs no preset dictionary. Its deflate
// data can then be inflated raw and their check value computed here, faster than zlib computes it.
bool PlainZlibHeader(const uint8_t *p) {
    const unsigned method = p[0] & 0x0F, window = p[0] >> 4;
    return method == Z_DEFLATED && window <= 7 && (unsigned{p[0]} << 8 | p[1]) % 31 == 0 && (p[1] & 0x20) == 0;
}

// A zipped BSON body that lies in memory, inflated in one pass straight from the stream's bytes into memory
// of the length the document states, as zlib's one-shot uncompress does: no copy of the compressed bytes
// through a stream buffer, no state saved between calls. Anything but a body that ends exactly at its
// stated length within the caps gives no body and leaves the stream where it was, for the general path to
// read (and to refuse with its own reasons).
std::optional<TBody> InflateStatedBodyInPlace(sys::TStream &stream) {
    auto *memory = dynamic_cast<sys::TMemoryStream *>(&stream);
    if (!memory)
        return std::nullopt;
    const int64_t start = memory->Position();
    if (start < 0 || start >= memory->Size())
        return std::nullopt;
    const int64_t available = memory->Size() - start;
    if (available > int64_t{std::numeric_limits<uInt>::max()})
        return std::nullopt;
    const uint8_t *const data = memory->Memory() + start;
    // A zlib stream as writers make it is inflated raw, its check value computed here; any other (a gzip
    // stream, a preset dictionary, a damaged header) goes to zlib whole, which takes or refuses it.
    const bool raw = available > 2 && PlainZlibHeader(data);
    const int64_t taken = raw ? 2 : 0;
    z_stream z{};
    if (inflateInit2(&z, raw ? sys::RawDeflateWindowBits : sys::ZLibWindowBits + 32) != Z_OK)
        return std::nullopt;
    const auto end = sys::ScopeExit([&z] { inflateEnd(&z); });
    z.next_in = const_cast<Bytef *>(data + taken);
    z.avail_in = static_cast<uInt>(available - taken);
    uint8_t head[4];
    z.next_out = head;
    z.avail_out = sizeof head;
    while (z.avail_out > 0)
        if (inflate(&z, Z_NO_FLUSH) != Z_OK)
            return std::nullopt;
    const int64_t stated =
        int64_t{head[0]} | int64_t{head[1]} << 8 | int64_t{head[2]} << 16 | int64_t{head[3]} << 24;
    if (stated <= 4 || stated > TVelmoraLoaderV3D::InflatedSizeLimit() || BeyondRatio(stated, available))
        return std::nullopt;
    TBodyBytes bytes = BodyBytes(stated);
    uint8_t *const first = bytes.get();
    std::memcpy(first, head, sizeof head);
    TBody body;
    body.Bytes = std::span<const uint8_t>(first, static_cast<size_t>(stated));
    body.Owned = std::move(bytes);
    z.next_out = first + sizeof head;
    // The tree is built as the body is inflated, a block at a time: each block is walked while it is still in
    // the cache, and the whole body is read from memory once more only by those who take its numbers.
    TInflation inflation(z, first + stated, raw, taken, raw ? sys::Adler32(1, head, sizeof head) : 1);
    try {
        body.Tree = BsonToJSONAsItArrives(body.Bytes, body.Owned, inflation, z.next_out);
    } catch (const std::bad_alloc &) {
        // The tree outgrew memory before the data were all inflated and checked: the general path, which
        // inflates them first, refuses damaged or cut data for what they are, and a sound body for memory.
        return std::nullopt;
    }
    if (!inflation.Finish() || BeyondRatio(stated, inflation.Consumed()))
        return std::nullopt;
    // Just behind the compressed data, as the general path leaves it.
    memory->Seek(start + inflation.Consumed(), sys::soBeginning);
    return body;
}

// The zipped body. A BSON document states its length in its first four bytes: within the caps, the body is
// inflated once into memory of that size. Otherwise (a text body, or a length past the caps) the memory
// doubles as the output arrives, checked against the compressed bytes consumed, so a bomb is refused at the
// ratio limit with memory proportional to what was accepted.
TBody InflateBody(sys::TStream &stream, TVelmoraV3DFormat format) {
    const int64_t start = stream.Position();
    const int64_t available = std::max<int64_t>(stream.Size() - start, 1);
    sys::TZDecompressionStream unzip(stream, sys::ZLibWindowBits + 32);
    const int64_t limit = TVelmoraLoaderV3D::InflatedSizeLimit();
    unzip.SetMaxOutputSize(limit);
    const int64_t ratio = TVelmoraLoaderV3D::MaxInflationRatio;
    const auto check = [&](int64_t size) {
        if (BeyondRatio(size, stream.Position() - start))
            throw sys::Exception(sys::Format(v3dtexts::SInflationRatio, static_cast<int>(ratio)));
    };
    int64_t expected = std::min<int64_t>(std::max<int64_t>(available * 4, 1 << 16), limit);
    uint8_t head[4];
    int64_t got = 0;
    if (format == TVelmoraV3DFormat::BSONFormat) {
        got = ReadUpTo(unzip, head, 4);
        const int64_t stated =
            int64_t{head[0]} | int64_t{head[1]} << 8 | int64_t{head[2]} << 16 | int64_t{head[3]} << 24;
        if (got == 4 && stated > 4 && stated <= limit && !BeyondRatio(stated, available))
            expected = stated;
    }
    TBodyBuffer buffer(expected);
    buffer.Append(head, got);
    buffer.ReadToEnd(unzip, check);
    return buffer.Take();
}

// The rest of a stream that is not in memory, read once into memory of the size the stream reports.
TBody ReadRest(sys::TStream &stream) {
    TBodyBuffer buffer(std::max<int64_t>(stream.Size() - stream.Position(), 0));
    buffer.ReadToEnd(stream, [](int64_t) {});
    return buffer.Take();
}

// Reads the header and the body behind it into a new definition of the package and asset given.
std::unique_ptr<TModelDef> ReadModelDef(sys::TStream &stream, TVelmoraAssetsPackage *package,
                                        TVelmoraModelAsset *asset, const TVelmoraLoadOptions &options) {
    TVelmoraV3DHeader header{};
    const int64_t got = stream.Read(&header, sizeof(header));
    if (got != static_cast<int64_t>(sizeof(header)))
        throw sys::EReadError(sys::Format(v3dtexts::SHeaderTooShort, static_cast<int>(got)));
    // A version this reader does not know could mean anything past the header: reading it as ours would
    // give a wrong model with no error.
    if (header.Version < TVelmoraV3DHeader::OldestVersion || header.Version > TVelmoraV3DHeader::CurrentVersion)
        throw sys::EReadError(sys::Format(v3dtexts::SUnknownVersion, static_cast<int>(header.Version),
                                          static_cast<int>(TVelmoraV3DHeader::OldestVersion),
                                          static_cast<int>(TVelmoraV3DHeader::CurrentVersion)));
    const auto format = static_cast<TVelmoraV3DFormat>(header.Format);
    if (format != TVelmoraV3DFormat::BSONFormat && format != TVelmoraV3DFormat::JSONFormat)
        throw sys::Exception(v3dtexts::SInvalidFormat);

    // The body is the rest of the stream, wherever the header began. A memory stream's bytes are read
    // where they lie, never copied.
    std::unique_ptr<sys::TJSONObject> json;
    try {
        TBody body;
        if (header.GetOptions().Contains(TVelmoraV3DOption::Zipped)) {
            std::optional<TBody> inPlace;
            if (format == TVelmoraV3DFormat::BSONFormat)
                inPlace = InflateStatedBodyInPlace(stream);
            body = inPlace ? std::move(*inPlace) : InflateBody(stream, format);
        } else if (auto *memory = dynamic_cast<sys::TMemoryStream *>(&stream)) {
            const int64_t at = std::min(memory->Position(), memory->Size());
            body.Bytes = std::span<const uint8_t>(memory->Memory() + at, static_cast<size_t>(memory->Size() - at));
            memory->Seek(0, sys::soEnd);
        } else {
            body = ReadRest(stream);
        }
        json = ReadBody(body, format);
    } catch (const std::bad_alloc &) {
        // What no budget foresaw still ends as this framework's refusal, naming the file.
        throw sys::Exception(v3dtexts::SOutOfMemory);
    }

    auto def = std::make_unique<TModelDef>(nullptr, package);
    def->ApplyBitmapCache(static_cast<TVelmoraBitmapCache *>(options.BitmapCache));
    def->SetAsset(asset);
    def->SetFilename(options.FileInfo.PathOrUID);
    def->SetId(sys::Format(v3dtexts::SModelId, static_cast<int>(TVelmoraLoaderV3D::MESH_COUNTER.fetch_add(1) + 1)));
    def->FromJSON(*json);
    return def;
}

} // namespace

int64_t TVelmoraLoaderV3D::InflatedSizeLimit() {
    return MaxInflatedSize > 0 ? MaxInflatedSize : MachineMemory();
}

int64_t TVelmoraLoaderV3D::TreeSizeLimit(int64_t bodySize) {
    if (MaxTreeSize != 0)
        return MaxTreeSize;
    const int64_t machine = MachineMemory();
    const int64_t perByte = std::max<int64_t>(TreeBytesPerBodyByte, 1);
    return bodySize > machine / perByte ? machine : std::max<int64_t>(bodySize * perByte, 1 << 20);
}

// The format's one loader, made when the registry is and freed before it at shutdown.
void RegisterV3DLoader(TVelmoraLoader::TFileTypes &types) {
    static TVelmoraLoaderV3D loader;
    types.Add(".v3d", &loader);
}

TModelDef *TVelmoraLoaderV3D::LoadModelDefFromStream(sys::TStream *stream, const TVelmoraLoadOptions &options) {
    auto *package = static_cast<TVelmoraAssetsPackage *>(options.Package);
    TVelmoraModelAsset *asset = nullptr;
    // The model group is the package's group of the model kind, wherever the package's groups stand.
    TVelmoraAssetsGroup *group = package ? package->GetGroupOfKind(&TVelmoraModelAsset::Kind()) : nullptr;
    if (package) {
        if (options.Asset)
            asset = RequireModelAsset(static_cast<TVelmoraAsset *>(options.Asset));
        if (!asset && group)
            if (TVelmoraAsset *found = group->FindAssetByFilename(options.FileInfo.PathOrUID))
                asset = RequireModelAsset(found);
        if (asset && asset->Model())
            return asset->Model();
    }
    if (!stream)
        throw sys::Exception(sys::Format(loadertexts::SNoStream, "LoadModelDefFromStream"));

    // Every failure names the file (when the stream came with a name) before its reason.
    const std::string &name = options.FileInfo.PathOrUID;
    std::unique_ptr<TModelDef> def;
    try {
        def = ReadModelDef(*stream, package, asset, options);
    } catch (sys::Exception &e) {
        // A stream error of the file itself names it already.
        if (!name.empty() && e.Message().find('"' + name + '"') == std::string::npos)
            e.SetMessage(sys::Format(v3dtexts::SCannotReadModel, name, e.Message()));
        throw;
    }
    if (package) {
        // A new asset enters the package only once its definition has loaded, so a damaged file leaves
        // the package as it was.
        if (!asset && group)
            asset = RequireModelAsset(group->AddEmptyAsset(options.FileInfo.PathOrUID));
        def->SetAsset(asset);
        def->SetPackage(package);
        if (asset) {
            asset->SetModel(def.get());
            return def.release();
        }
    }
    return def.release();
}

namespace {

// Bakes the definition's animations not baked yet when the options ask for it.
void CacheAnimationsIfAsked(TVelmoraModel *model, const TVelmoraLoadOptions &options) {
    auto *def = model ? dynamic_cast<TModelDef *>(model->Def()) : nullptr;
    if (!def || options.Caching.Empty() || !def->Animations())
        return;
    for (const auto &animation : *def->Animations())
        if (!animation->IsCached()) {
            CacheModelAnimations(*model, {}, options.Caching);
            return;
        }
}

} // namespace

TVelmoraModel *TVelmoraLoaderV3D::LoadModelFromStream(fmx::TComponent *owner, sys::TStream *stream,
                                                      const TVelmoraLoadOptions &options) {
    TVelmoraModel *model = TVelmoraLoader::LoadModelFromStream(owner, stream, options);
    CacheAnimationsIfAsked(model, options);
    return model;
}

void TVelmoraLoaderV3D::LoadExistingModelFromStream(TVelmoraModel *model, sys::TStream *stream,
                                                    const TVelmoraLoadOptions &options) {
    TVelmoraLoader::LoadExistingModelFromStream(model, stream, options);
    CacheAnimationsIfAsked(model, options);
}

void InstallModelAssetHooks() {
    TVelmoraModelAssetHooks &hooks = ModelAssetHooks();
    hooks.LoadModel = [](sys::TStream &stream, const TVelmoraLoadOptions &options) {
        return TVelmoraLoader::LoadUndefinedModelDefFromStream(&stream, options);
    };
    hooks.SaveModel = [](const TModelDef &model, sys::TStream &stream) {
        TVelmoraV3DExporter exporter;
        exporter.SetFormat(TVelmoraV3DFormat::JSONFormat);
        exporter.SetOptions({});
        exporter.SaveToStream(const_cast<TModelDef *>(&model), stream);
    };
}

namespace {
// Whoever links the model file layer lets the asset packages use it from the start.
[[maybe_unused]] const bool ModelAssetHooksInstalled = (InstallModelAssetHooks(), true);
} // namespace

} // namespace velmora
