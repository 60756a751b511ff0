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

namespace velmora {

namespace {

// One weight entry of a vertex: where it lives, so that normalising writes it back.
struct TWeightEntry {
    TJointRefDef *Reference;
    size_t Index;
};

// The entries of every linked reference that name position `vertex`, in list order. All of them are
// collected, however many joints name one vertex, so that none is left out of the sum.
std::vector<TWeightEntry> CollectEntries(const std::vector<std::unique_ptr<TJointRefDef>> &references, int vertex) {
    std::vector<TWeightEntry> entries;
    for (const auto &reference : references) {
        const size_t count = std::min(reference->Indices.size(), reference->Weights.size());
        for (size_t k = 0; k < count; ++k)
            if (reference->Indices[k] == vertex)
                entries.push_back({reference.get(), k});
    }
    return entries;
}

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
    for (const int vertex : VertexSet(*mesh, vertices->Length())) {
        const std::vector<TWeightEntry> entries = CollectEntries(FLinkedJoints, vertex);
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
        const TVertexIndexMap *map = mesh->VertexIndexMap();
        if (map && map->Count() > 0) {
            std::vector<bool> attached(static_cast<size_t>(vertices->Length()), false);
            for (const auto &[key, drawn] : *map) {
                for (const uint32_t v : drawn)
                    if (v < attached.size())
                        attached[v] = true;
                const float sum = WeightSum(CollectEntries(FLinkedJoints, static_cast<int>(key)));
                result = ValidSum(sum, tolerance) ? 0 : 2;
                CheckResult(static_cast<int>(key), sum, result);
            }
            for (size_t v = 0; v < attached.size(); ++v)
                if (!attached[v])
                    CheckResult(static_cast<int>(v), 0.0f, 1);
        } else {
            for (int v = 0; v < vertices->Length(); ++v) {
                const float sum = WeightSum(CollectEntries(FLinkedJoints, v));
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
        // Ties to even, as the processor rounds by default.
        const int x = std::clamp(static_cast<int>(std::nearbyint(uv.X * static_cast<float>(width))), 0, width - 1);
        const int y = std::clamp(static_cast<int>(std::nearbyint(uv.Y * static_cast<float>(height))), 0, height - 1);
        uint8_t *pixel = data.GetScanline(y) + 4 * x; // BGRA
        // Entries meeting on one pixel add up; the red channel stops at full weight instead of wrapping.
        const int add = static_cast<int>(std::floor(reference->Weights[k] * 255.0f));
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
    std::string folder = path;
    if (folder.empty() || !sys::IsPathDelimiter(folder.back()))
        folder += sys::PathDelim;
    for (const auto &reference : FLinkedJoints) {
        DrawJointWeights(reference.get(), &bitmap);
        bitmap.SaveToFile(folder + reference->Id() + ".jpg");
    }
}

} // namespace velmora
