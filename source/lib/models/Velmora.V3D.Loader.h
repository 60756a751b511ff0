// Reads a V3D model file into a model definition, reusing the definition a package's model asset already
// holds; registered for ".v3d".
#pragma once

#include "lib/models/Velmora.Loader.h"
#include "lib/models/Velmora.V3D.Types.h"

#include <atomic>

namespace velmora {

class TVelmoraLoaderV3D : public TVelmoraLoader {
public:
    // Numbers the definitions this loader makes ("V3DModel1" first).
    static inline std::atomic<int32_t> MESH_COUNTER{0};
    // The package group that holds model assets.
    static constexpr int ModelGroupIndex = 0;
    // Largest body a compressed file may inflate to; more is refused as damaged. At 0 (as it starts) the
    // machine's memory bounds it: whatever the exporter writes, a machine that can hold it reads it. The
    // file's own size bounds it as well, through the ratio limit below.
    static inline int64_t MaxInflatedSize = 0;
    // A compressed body inflating to more than this many times its compressed bytes is refused once it
    // passes InflationRatioFloor: model data compress about 3 to 20 times, deflate allows about 1032.
    static inline int64_t MaxInflationRatio = 250;
    static inline int64_t InflationRatioFloor = int64_t(1) << 20;
    // Most memory the tree of a JSON body may take (its number arrays packed, eight bytes a number); below
    // 0 no limit. At 0 (as it starts) TreeBytesPerBodyByte times the body's own size, within the machine's
    // memory: more than a real model's text needs, far less than a text of empty containers would cost.
    static inline int64_t MaxTreeSize = 0;
    static inline int64_t TreeBytesPerBodyByte = 16;
    // The bounds in force for a body of `bodySize` bytes.
    static int64_t InflatedSizeLimit();
    static int64_t TreeSizeLimit(int64_t bodySize);

    TModelDef *LoadModelDefFromStream(sys::TStream *stream, const TVelmoraLoadOptions &options) override;
    using TVelmoraLoader::LoadModelDefFromStream;
    // As the base, then with caching flags given the definition's animations not baked yet are baked for
    // the model.
    TVelmoraModel *LoadModelFromStream(fmx::TComponent *owner, sys::TStream *stream,
                                       const TVelmoraLoadOptions &options) override;
    void LoadExistingModelFromStream(TVelmoraModel *model, sys::TStream *stream,
                                     const TVelmoraLoadOptions &options) override;
    using TVelmoraLoader::LoadExistingModelFromStream;
    using TVelmoraLoader::LoadModelFromStream;
};

// Lets model assets of asset packages read model files through the loader registry and write them as V3D
// files with a JSON body and no options. Runs at start-up; running it again changes nothing.
void InstallModelAssetHooks();

} // namespace velmora
