// The weights a skin's joint references give mesh positions: normalised per vertex, checked for vertices
// left unattached or with a bad sum, and drawn as one red weight map per joint over the texture layout.
#include "lib/definitions/Velmora.DefTypes.Skin.h"

#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/sys/Format.h"
#include "platform/sys/Paths.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace velmora {

namespace {

// One weight entry of a vertex: where it lives, so that normalising writes it back.
struct TWeightEntry {
    TJointRefDef *Reference;
    size_t Index;
};

// The entries of every linked reference, bucketed by the position they name, each bucket in list order.
// All of them are collected, however many joints name one vertex, so that none is left out of a sum; one
// pass over the entries, so that a large skin is not walked once per vertex.
class TEntriesByVertex {
public:
    explicit TEntriesByVertex(const std::vector<std::unique_ptr<TJointRefDef>> &references) {
        for (const auto &reference : references) {
            const size_t count = std::min(reference->Indices.size(), reference->Weights.size());
            for (size_t k = 0; k < count; ++k)
                FBuckets[reference->Indices[k]].push_back({reference.get(), k});
        }
    }
    const std::vector<TWeightEntry> &Of(int vertex) const {
        static const std::vector<TWeightEntry> none;
        const auto found = FBuckets.find(vertex);
        return found == FBuckets.end() ? none : found->second;
    }

private:
    std::unordered_map<int32_t, std::vector<TWeightEntry>> FBuckets;
};

// Summed in single precision, each addition carried out in double and rounded back.
float WeightSum(const std::vector<TWeightEntry> &entries) {
    float sum = 0.0f;
    for (const TWeightEntry &entry : entries)
        sum = static_cast<float>(static_cast<double>(sum) + entry.Reference->Weights[entry.Index]);
    return sum;
}

bool ValidSum(float sum, float tolerance) {
    const double limit = tolerance == 0.0f ? 1e-12 : static_cast<double>(tolerance);
    return std::fabs(std::fabs(static_cast<double>(sum)) - 1.0) <= limit;
}

// The vertex set: the index map's keys in map order when it has any, else every vertex.
std::vector<int> VertexSet(const TMeshDef &mesh, int vertexCount) {
    std::vector<int> result;
    const TVertexIndexMap *map = mesh.VertexIndexMap();
    if (map && map->Count() > 0) {
        for (const auto &entry : *map)
            result.push_back(static_cast<int>(entry.first));
        return result;
    }
    result.reserve(static_cast<size_t>(vertexCount));
    for (int v = 0; v < vertexCount; ++v)
        result.push_back(v);
    return result;
}

// The value held within [low, high] before any conversion to an integer (converting NaN or a value beyond
// the integer range is undefined); NaN counts as low.
float ClampedToInt(float value, float low, float high) {
    if (!(value > low))
        return low;
    return value < high ? value : high;
}

// The pixel column or row of a texture coordinate, rounded ties to even as the processor does by default,
// and kept inside the map.
int PixelOf(float coordinate, int extent) {
    const float scaled = std::nearbyint(coordinate * static_cast<float>(extent));
    return static_cast<int>(ClampedToInt(scaled, 0.0f, static_cast<float>(extent - 1)));
}

// A joint id names a file of its own in the chosen folder: a path, a parent folder or an empty name would
// put the map elsewhere or nowhere.
bool IsPlainFileName(const std::string &name) {
    if (name.empty() || name == "." || name == "..")
        return false;
    return std::none_of(name.begin(), name.end(), [](char c) {
        return c == '/' || c == '\\' || static_cast<unsigned char>(c) < ' ';
    });
}

// Nothing is wrong with vertex `vertex` when code is 0; otherwise one log line says what is.
void CheckResult(int vertex, float sum, int code) {
    switch (code) {
    case 0:
        return;
    case 1:
        fmx::Log::d(deftexts::SVertexNotAttached, vertex, code);
        return;
    case 2:
        fmx::Log::d(deftexts::SVertexInvalidWeight, vertex, static_cast<double>(sum), code);
        return;
    default:
        fmx::Log::d(deftexts::SVertexUnknownError, vertex, code);
    }
}

} // namespace

void TSkinDef::NormalizeJointVertexWeights(float tolerance) {
    TMeshDef *mesh = Mesh();
    const fmx::TVertexBuffer *vertices = mesh ? mesh->GetVertexSource() : nullptr;
    if (!vertices || vertices->Length() == 0 || FSkeletons.empty() || FLinkedJoints.empty())
        return;
    const TEntriesByVertex byVertex(FLinkedJoints);
    for (const int vertex : VertexSet(*mesh, vertices->Length())) {
        const std::vector<TWeightEntry> &entries = byVertex.Of(vertex);
        for (int pass = 0; pass < 2; ++pass) {
            const float sum = WeightSum(entries);
            if (ValidSum(sum, tolerance))
                break;
            if (pass == 1)
                throw sys::Exception(sys::Format(deftexts::SNormalizeFailed, vertex));
            const double divisor = std::fabs(static_cast<double>(sum));
            for (const TWeightEntry &entry : entries) {
                float &weight = entry.Reference->Weights[entry.Index];
                weight = static_cast<float>(static_cast<double>(weight) / divisor);
            }
        }
    }
}

int TSkinDef::CheckMeshVerticesToBeAttachedCorrectly(float tolerance) const {
    TMeshDef *mesh = Mesh();
    if (!mesh)
        return 3;
    const fmx::TVertexBuffer *vertices = mesh->GetVertexSource();
    if (!vertices || vertices->Length() == 0)
        return 4;
    if (FSkeletons.empty())
        return 5;
    if (FLinkedJoints.empty())
        return 6;
    int result = 0;
    try {
        const TEntriesByVertex byVertex(FLinkedJoints);
        const TVertexIndexMap *map = mesh->VertexIndexMap();
        if (map && map->Count() > 0) {
            std::vector<bool> attached(static_cast<size_t>(vertices->Length()), false);
            for (const auto &[key, drawn] : *map) {
                for (const uint32_t v : drawn)
                    if (v < attached.size())
                        attached[v] = true;
                const float sum = WeightSum(byVertex.Of(static_cast<int>(key)));
                result = ValidSum(sum, tolerance) ? 0 : 2;
                CheckResult(static_cast<int>(key), sum, result);
            }
            for (size_t v = 0; v < attached.size(); ++v)
                if (!attached[v])
                    CheckResult(static_cast<int>(v), 0.0f, 1);
        } else {
            for (int v = 0; v < vertices->Length(); ++v) {
                const float sum = WeightSum(byVertex.Of(v));
                result = ValidSum(sum, tolerance) ? 0 : 2;
                CheckResult(v, sum, result);
            }
        }
    } catch (const std::exception &e) {
        fmx::Log::d(deftexts::SCheckUnexpected, std::string(e.what()));
        return -1;
    }
    return result;
}

void TSkinDef::DrawJointWeights(const TJointRefDef *reference, fmx::TBitmap *bitmap) const {
    if (!reference || !bitmap)
        return;
    TMeshDef *mesh = Mesh();
    if (!mesh)
        throw sys::Exception(deftexts::SMissingMesh);
    const fmx::TVertexBuffer *vertices = mesh->GetVertexSource();
    bitmap->Clear(0xFF000000);
    fmx::TBitmapData data;
    if (!bitmap->Map(fmx::TMapAccess::ReadWrite, data))
        return;
    auto unmap = sys::ScopeExit([&] { bitmap->Unmap(data); });
    const int width = data.Width, height = data.Height;
    const size_t count = std::min(reference->Indices.size(), reference->Weights.size());
    for (size_t k = 0; k < count; ++k) {
        const int32_t vertex = reference->Indices[k];
        if (!vertices || vertex < 0 || vertex >= vertices->Length())
            throw sys::EArgumentOutOfRangeException(sys::texts::SArgumentOutOfRange);
        const fmx::TPointF uv = vertices->TexCoord0(vertex);
        const int x = PixelOf(uv.X, width), y = PixelOf(uv.Y, height);
        uint8_t *pixel = data.GetScanline(y) + 4 * x; // BGRA
        // Entries meeting on one pixel add up; the red channel stops at full weight instead of wrapping.
        const float scaled = std::floor(reference->Weights[k] * 255.0f);
        const int add = std::isnan(scaled) ? 0 : static_cast<int>(ClampedToInt(scaled, -255.0f, 255.0f));
        pixel[2] = static_cast<uint8_t>(std::clamp(pixel[2] + add, 0, 255));
    }
}

void TSkinDef::SaveJointWeightMaps(const std::string &path, int size) const {
    if (FLinkedJoints.empty())
        return;
    constexpr int sizes[] = {16, 32, 128, 256, 512, 1024, 2048, 4096};
    if (std::find(std::begin(sizes), std::end(sizes), size) == std::end(sizes))
        size = 256;
    fmx::TBitmap bitmap(size, size);
    for (const auto &reference : FLinkedJoints)
        if (!IsPlainFileName(reference->Id()))
            throw sys::EArgumentException(sys::Format(deftexts::SJointIdNoFileName, reference->Id()));
    std::string folder = path;
    if (folder.empty() || !sys::IsPathDelimiter(folder.back()))
        folder += sys::PathDelim;
    for (const auto &reference : FLinkedJoints) {
        DrawJointWeights(reference.get(), &bitmap);
        bitmap.SaveToFile(folder + reference->Id() + ".jpg");
    }
}

} // namespace velmora
