// Shared helpers of the asset package tests: a manager in a temporary folder, model file reading and
// writing through the definitions' own JSON (the model file layer is not there yet), and Python scripts
// that make and inspect archives the way users' tools do.
#pragma once

#include "archive/ZipTestSupport.h"
#include "lib/assets/Velmora.AssetsManager.h"
#include "lib/definitions/Velmora.DefTypes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace velmora::test {

// Model files as plain model JSON: what the model file layer will hand the assets, without its header.
inline TModelDef *LoadModelJSON(sys::TStream &stream, const TVelmoraLoadOptions &options) {
    const sys::TBytes bytes = stream.ReadRemaining();
    auto value = sys::ParseJSONValue(std::span<const uint8_t>(bytes.data(), bytes.size()), true);
    auto model = std::make_unique<TModelDef>(nullptr, static_cast<TVelmoraAssetsPackage *>(options.Package));
    const auto &json = value->As<sys::TJSONObject>();
    model->FromJSON(model.get(), json);
    model->LateResolveFromJSON(model.get(), json);
    return model.release();
}

// As the model file reader does: given a package but no asset, it files the model under an asset of its own.
inline TModelDef *LoadIntoOwnAsset(sys::TStream &stream, const TVelmoraLoadOptions &options) {
    TModelDef *model = LoadModelJSON(stream, options);
    auto *package = static_cast<TVelmoraAssetsPackage *>(options.Package);
    if (package && !options.Asset) {
        auto *own = dynamic_cast<TVelmoraModelAsset *>(
            package->GetGroup(0)->AddEmptyAsset(sys::ExtractFileName(options.FileInfo.PathOrUID)));
        own->SetModel(model);
    }
    return model;
}

inline void SaveModelJSON(const TModelDef &model, sys::TStream &stream) {
    const std::string text = model.ToJSON()->ToJSON();
    stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

// Installs the JSON model reader and writer for the life of the object.
class ModelFiles {
public:
    explicit ModelFiles(decltype(TVelmoraModelAssetHooks::LoadModel) load = &LoadModelJSON)
        : FSaved(ModelAssetHooks()) {
        ModelAssetHooks().LoadModel = load;
        ModelAssetHooks().SaveModel = &SaveModelJSON;
    }
    ~ModelFiles() { ModelAssetHooks() = FSaved; }

private:
    TVelmoraModelAssetHooks FSaved;
};

// Runs a Python script (system Python, with zipfile and PIL) written into the folder; its output.
inline std::string Python(const TempFolder &folder, const std::string &script, const std::string &arguments,
                          int *exitCode = nullptr) {
    const std::string file = folder / "script.py";
    WriteFile(file, script);
    std::string output;
    const int rc = Shell("/usr/bin/python3 " + Quote(file) + " " + arguments, output);
    if (exitCode)
        *exitCode = rc;
    else
        EXPECT_EQ(rc, 0) << output;
    return output;
}

// Lists an archive as the zipfile module reads it: one line per entry, "name<TAB>bytes".
inline std::string ListArchive(const TempFolder &folder, const std::string &zipName) {
    return Python(folder,
                  "import sys, zipfile\n"
                  "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
                  "    print(i.filename + '\\t' + str(i.file_size))\n",
                  Quote(zipName));
}

// One entry's bytes as the zipfile module reads them.
inline std::string ReadArchiveEntry(const TempFolder &folder, const std::string &zipName, const std::string &entry) {
    return Python(folder,
                  "import sys, zipfile\n"
                  "sys.stdout.buffer.write(zipfile.ZipFile(sys.argv[1]).read(sys.argv[2]))\n",
                  Quote(zipName) + " " + Quote(entry));
}

class AssetsTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { InitializeAssetsModule(); }
    static void TearDownTestSuite() { FinalizeAssetsModule(); }

    TempFolder folder;
    std::unique_ptr<TVelmoraAssetsManager> manager = std::make_unique<TVelmoraAssetsManager>(nullptr);
};

} // namespace velmora::test
