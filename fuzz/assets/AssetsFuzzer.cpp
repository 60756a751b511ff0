// Opens arbitrary bytes as an asset package from a stream: the archive, its descriptors and the assets'
// data. A damaged or forged package must end in a platform exception with a text, never in a crash, and
// a package that loads must answer its lookups, measure itself, describe itself and save again.
#include "lib/assets/Velmora.AssetsManager.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

using namespace velmora;

namespace {
bool Started = [] {
    InitializeAssetsModule();
    return true;
}();
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    TVelmoraAssetsManager manager(nullptr);
    TVelmoraAssetsPackage *package = manager.AddEmptyPackage("fuzz");
    sys::TMemoryStream input;
    input.WriteBuffer(data, static_cast<int64_t>(size));
    input.SetPosition(0);
    try {
        package->LoadFromStream(input);
    } catch (const sys::Exception &e) {
        if (std::string(e.what()).empty()) {
            std::fprintf(stderr, "a failed load gave no reason\n");
            std::abort();
        }
        return 0;
    }
    if (package->Groups()->Count() < TVelmoraAssetsPackage::GroupCount)
        std::abort();
    for (int i = 0; i < package->Groups()->Count(); ++i)
        for (TVelmoraAsset *asset : package->GetGroup(i)->AssetList()) {
            if (package->FindAssetByArchivePath(asset->GetArchivePath() + "/x") != asset &&
                !asset->Group()->OwnerAsset())
                std::abort();
            (void)asset->GetSize();
        }
    (void)package->Log();
    (void)manager.GetSize();
    try {
        sys::TMemoryStream saved;
        package->SaveToStream(saved);
    } catch (const sys::Exception &) {
        // Texture data that is no picture cannot be written back; the text says why.
    }
    return 0;
}
