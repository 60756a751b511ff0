// A model larger than any fixed cap a loader might have had: what the exporter writes, the loader reads, in a
// new process, vertex for vertex.
#include "v3d/V3DSupport.h"

#include "lib/models/Velmora.V3D.Loader.h"
#include "support/NewProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace velmora::testing {
namespace {

constexpr const char *ChildFile = "VELMORA_LARGE_MODEL_FILE";
// 1,210,000 vertices with normals and texture coordinates: a zipped BSON body of about 283 MB.
constexpr int Side = 1100;

TEST(LargeModelFile, AGridOfMillionsOfVerticesReadsBackInANewProcess) {
    TModelDef built;
    built.SetId("Field");
    AddGrid(built, Side);
    const TMeshDef &saved = *(*built.Meshes())[0];
    if (const char *file = std::getenv(ChildFile)) {
        // The reading process: nothing of the writer's memory is here.
        sys::TFileStream in(file, sys::fmOpenRead | sys::fmShareDenyNone);
        TVelmoraLoaderV3D loader;
        std::unique_ptr<TModelDef> back(loader.LoadModelDefFromStream(&in, TVelmoraLoadOptions::Create(file)));
        EXPECT_EQ(MeshDifference(*back, saved), "");
        return;
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("velmora_large_model_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path file = folder / "field.v3d";
    {
        TVelmoraV3DExporter exporter;
        exporter.SetFormat(TVelmoraV3DFormat::BSONFormat);
        exporter.SetOptions({TVelmoraV3DOption::Zipped});
        sys::TFileStream out(file.string(), sys::fmCreate);
        exporter.SaveToStream(&built, out);
    }
    const std::filesystem::path log = folder / "child.log";
    const int status = velmora::test::RunTestInNewProcess(
        ChildFile, file.string(), "LargeModelFile.AGridOfMillionsOfVerticesReadsBackInANewProcess", log.string());
    std::ifstream in(log);
    std::stringstream output;
    output << in.rdbuf();
    EXPECT_EQ(status, 0) << output.str();
    std::filesystem::remove_all(folder);
}

} // namespace
} // namespace velmora::testing
