// The loader and exporter registries: lookups by extension, ownership of exporters, loads that reuse a
// package's model, files opened for reading only, the animation entry points, and a mesh cut into parts.
#include "PythonSupport.h"
#include "V3DSupport.h"
#include "lib/models/Velmora.V3D.Exporter.h"
#include "lib/models/Velmora.V3D.Loader.h"
#include "platform/sys/Exceptions.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

namespace velmora {
namespace {

using namespace velmora::testing;

TEST(LoaderRegistry, ExtensionsPickTheV3DLoaderAndExporter) {
    TVelmoraLoader *loader = TVelmoraLoader::GetLoaderByExtension(".v3d");
    EXPECT_NE(dynamic_cast<TVelmoraLoaderV3D *>(loader), nullptr);
    // The returned pointer is compared, not just its type: both spellings must reach the one
    // registered instance.
    EXPECT_EQ(TVelmoraLoader::GetLoaderByExtension(".V3D"), loader) << "loaders are looked up lower-cased";
    EXPECT_EQ(TVelmoraLoader::GetLoaderByExtension(".obj"), nullptr);
    EXPECT_NE(dynamic_cast<TVelmoraV3DExporter *>(TVelmoraExporter::GetExporter(".v3d")), nullptr);
    EXPECT_EQ(TVelmoraExporter::GetExporter(".V3D"), nullptr) << "exporter keys are exact";

    // The key ".v3d" is already taken, so the Add throws and the registered loader stays in place.
    // That matters for lifetime too, since this second loader is a local that dies with the test.
    TVelmoraLoaderV3D second;
    EXPECT_THROW(TVelmoraLoader::GetFileTypes().Add(".v3d", &second), sys::EListError);
    EXPECT_EQ(TVelmoraLoader::GetLoaderByExtension(".v3d"), loader);
}

// An exporter that counts how many of its kind are alive.
class CountedExporter : public TVelmoraExporter {
public:
    // The count is shared by the whole process and the test compares it with absolute numbers, so
    // it relies on no other exporter of this kind being alive when it starts.
    static inline int Alive = 0;
    CountedExporter() { ++Alive; }
    ~CountedExporter() override { --Alive; }
    static TVelmoraExporter *Create() { return new CountedExporter(); }
    void SaveToFile(TModelDef *, const std::string &) override {}
    void SaveToStream(TModelDef *, sys::TStream &) override {}
};

TEST(ExporterRegistry, TheRegistryOwnsItsExportersAndFreesReplacedOnes) {
    TVelmoraExporter::RegisterExporter(".cnt", &CountedExporter::Create);
    TVelmoraExporter *first = TVelmoraExporter::GetExporter(".cnt");
    // From here on the first pointer refers to a freed object and must not be dereferenced. The
    // count of 1 is read before the next lookup, so it also shows that registering builds the new
    // exporter at once.
    TVelmoraExporter::RegisterExporter(".cnt", &CountedExporter::Create);
    EXPECT_EQ(CountedExporter::Alive, 1) << "the first one was freed";
    EXPECT_NE(TVelmoraExporter::GetExporter(".cnt"), nullptr);
    // Registering the instance that is already held must not free it first, or the registry would
    // keep a dangling pointer.
    TVelmoraExporter::RegisterExporter(".cnt", TVelmoraExporter::GetExporter(".cnt"));
    EXPECT_EQ(CountedExporter::Alive, 1) << "the same instance again stays";
    (void)first;
    // Unregistering destroys the exporter as well as dropping the key, which brings the count back
    // to 0.
    TVelmoraExporter::UnregisterExporter(".cnt", nullptr);
    EXPECT_EQ(CountedExporter::Alive, 0);
    EXPECT_EQ(TVelmoraExporter::GetExporter(".cnt"), nullptr);
}

TEST(LoaderRegistry, UnknownFormatsAndOpenFormatsGiveTheirTexts) {
    // The stream's content plays no part here: the extension of the name decides, and ".obj" has
    // no loader. The message repeats the extension without its dot.
    sys::TBytesStream empty;
    EXPECT_EQ(ErrorOf([&] { TVelmoraLoader::LoadUndefinedModelDefFromStream(&empty, nullptr, "car.obj", ""); }),
              "model format not supported: car.obj - check if unit is included \"Velmora.obj.Loader");
    TVelmoraLoadOptions options = TVelmoraLoadOptions::Create("car.v3d");
    // The number is cast in to reach the branch for formats that are not handled. The static entry
    // point and the loader's own method each report it under their own name, so the second call
    // fetches the loader directly.
    options.FileInfo.OpenFormat = static_cast<TVelmoraFileOpenFormat>(7);
    EXPECT_EQ(ErrorOf([&] { TVelmoraLoader::LoadUndefinedModelDefFromFile(options); }),
              "TVelmoraLoader.LoadUndefinedModelDefFromFile : open format not supported");
    EXPECT_EQ(ErrorOf([&] { TVelmoraLoader::GetLoaderByExtension(".v3d")->LoadModelDefFromFile(options); }),
              "TVelmoraLoader.LoadModelDefFromFile : open format not supported");
    // A download starts from an empty stream, which holds no header.
    options.FileInfo.OpenFormat = TVelmoraFileOpenFormat::fofDownload;
    EXPECT_EQ(ErrorOf([&] { TVelmoraLoader::LoadUndefinedModelDefFromFile(options); }),
              "Cannot read model file \"car.v3d\". invalid V3D file - header of 0 bytes, 32 expected");
}

TEST(LoaderRegistry, APackagesModelIsReusedWithoutReadingEvenForAnUnknownFormat) {
    TVelmoraAssetsManager manager(nullptr);
    TVelmoraAssetsPackage &package = *manager.AddEmptyPackage("pkg");
    // The asset is filed under the same name that the load below asks for; that name is how the
    // model is found.
    TVelmoraAsset *asset = package.GetGroup(TVelmoraLoaderV3D::ModelGroupIndex)->AddEmptyAsset("car.obj");
    auto *model = new TModelDef();
    static_cast<TVelmoraModelAsset *>(asset)->SetModel(model);
    // The null stream is the proof that nothing is read: the model comes back from the package
    // before the missing ".obj" loader could matter.
    EXPECT_EQ(TVelmoraLoader::LoadUndefinedModelDefFromStream(nullptr, &package, "car.obj", ""), model);
    // Through the options' asset as well, without a package.
    TVelmoraLoadOptions options = TVelmoraLoadOptions::Create("other.xyz", nullptr, asset);
    EXPECT_EQ(TVelmoraLoader::LoadUndefinedModelDefFromStream(nullptr, options), model);
    // A name the package does not hold gives null rather than an exception.
    EXPECT_EQ(TVelmoraLoader::FindExistingAssetInPackage(TVelmoraLoadOptions::Create("none.obj", &package)), nullptr);
}

// A model file that cannot be opened for writing, even by the super-user: immutable where the file system
// allows it, else without write permission.
TEST(LoaderRegistry, ReadOnlyModelFilesLoad) {
    TempFolder folder;
    TModelDef crate;
    BuildCrate(crate);
    const std::string file = (folder / "crate.v3d").string();
    TVelmoraV3DExporter().SaveToFile(&crate, file);
    // Dropping the write bits stops ordinary users only. The super-user passes permission checks,
    // hence the immutable flag below.
    fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    int flags = 0;
    const int fd = ::open(file.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // The current flags are read first so that setting the new one keeps the others. The result is
    // true only if both calls succeed, and the clean-up further down relies on that to know
    // whether there is a flag to take off.
    const bool immutable = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
                           (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    ::close(fd);
    const int writable = ::open(file.c_str(), O_RDWR);
    EXPECT_LT(writable, 0) << "the fixture must refuse writing";
    if (writable >= 0)
        ::close(writable);

    std::string error;
    std::unique_ptr<TModelDef> loaded;
    // The exception is kept as text instead of ending the test here, because the immutable flag
    // still has to come off: an immutable file cannot be deleted, even by the super-user. The
    // assertion on the text therefore waits until after the clean-up.
    try {
        loaded.reset(TVelmoraLoader::LoadUndefinedModelDefFromFile(nullptr, file));
    } catch (const sys::Exception &e) {
        error = e.Message();
    }
    if (immutable) {
        const int rfd = ::open(file.c_str(), O_RDONLY);
        // Only the immutable bit is cleared, so the file gets back the flags it had before.
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(rfd, FS_IOC_SETFLAGS, &flags);
        ::close(rfd);
    }
    ASSERT_EQ(error, "");
    EXPECT_EQ(loaded->Id(), "Crate");
    // The model's filename is not the temporary path it was loaded from.
    EXPECT_EQ(loaded->Filename(), "/models/crate.v3d");
}

TEST(LoaderRegistry, AnimationsGoByTheExtensionOfTheModelsFilename) {
    TModelDef model;
    model.SetFilename("walker.fbx");
    sys::TBytesStream stream;
    // The two extensions disagree on purpose. The stream's name says V3D, yet the error names the
    // model's file, so the model's filename picks the loader.
    EXPECT_EQ(ErrorOf([&] { TVelmoraLoader::LoadUndefinedAnimationDefFromStream(&model, &stream, "walk.v3d"); }),
              "model format not supported: walker.fbx");
    // The reverse pairing: the upper-case extension still finds the V3D loader, and the ".fbx" of
    // the stream's name is not held against it. The result is null, not an error.
    model.SetFilename("walker.V3D");
    EXPECT_EQ(TVelmoraLoader::LoadUndefinedAnimationDefFromStream(&model, &stream, "walk.fbx"), nullptr)
        << "V3D holds no animation files";
    // Loading from a file differs from loading from a stream: the model is still "walker.V3D", but
    // the animation file's own extension is the one refused.
    EXPECT_EQ(ErrorOf([&] { TVelmoraLoader::LoadUndefinedAnimationDefFromFile(&model, "walk.fbx"); }),
              "model format not supported: walk.fbx");
}

// Counts index values, three to a triangle. A mesh without an index source counts as 0.
int IndexCount(const TMeshDef &mesh) { return mesh.GetIndexSource() ? mesh.GetIndexSource()->Length() : 0; }

// A strip of triangles with one vertex per index value, as splitting expects.
void Strip(int triangles, int vertices, TVertexCache &cache) {
    // The vertex count is independent of the triangle count, so a caller can ask for fewer than
    // three per triangle and get triangles that point past the end, as the case with 5 triangles
    // and 6 vertices does.
    for (int i = 0; i < vertices; ++i) {
        TVertexData v{};
        v.Position = {static_cast<float>(i), static_cast<float>(i % 3), 0};
        cache.Vertices().push_back(v);
    }
    for (int t = 0; t < triangles; ++t)
        cache.Indices().push_back({static_cast<uint32_t>(3 * t), static_cast<uint32_t>(3 * t + 1),
                                   static_cast<uint32_t>(3 * t + 2)});
}

// What a format's loader hangs on the cache: one material in the model, linked to each mesh it fills.
class MaterialCache : public TVertexCache {
public:
    // Keeps a reference, so the model must outlive the cache; the tests declare the model first.
    explicit MaterialCache(TModelDef &model) : FModel(model) {}
    int Materials = 0;
    std::vector<std::string> SubMeshes;
    TMaterialDef *DoOnCreateDefaultMaterial(TMeshDef *) override {
        // Counted before naming, so the first material is "Default1", the id the splitting test
        // looks up in the model.
        ++Materials;
        return new TMaterialDef(&FModel, "Default" + std::to_string(Materials));
    }
    void DoOnCreateSubMesh(TMeshDef *, TMeshDef *part) override { SubMeshes.push_back(part->Id()); }
    TMaterialRefDef *DoOnCreateMaterialRef(TMeshDef *mesh, TMaterialDef *material) override {
        mesh->SetMaterialReference(material);
        return mesh->Material();
    }

private:
    TModelDef &FModel;
};

class Splitting : public ::testing::Test {
protected:
    // The limit settings are static and would carry over into later tests. Resetting them here
    // also covers tests that leave early through a failed assertion.
    void TearDown() override {
        TVelmoraLoader::ManageLimitedMeshSize = false;
        TVelmoraLoader::MeshSizeLimit = 0;
    }
};

TEST_F(Splitting, PartsTakeWindowsOfTheLimitAndShareOneMaterial) {
    struct Case {
        // Limit counts index values, not triangles. With 10 triangles there are 30 values, and a
        // limit of 9 cuts them into 9, 9, 9 and 3, which is 3, 3, 3 and 1 triangles.
        int Triangles, Vertices, Limit;
        std::vector<int> PartTriangles; // empty: not split
    };
    const Case cases[] = {
        {10, 30, 9, {3, 3, 3, 1}},
        {3, 9, 9, {}},   // not above the limit
        {4, 12, 0, {}},  // no limit set
        {4, 12, 3, {1, 1, 1, 1}},
    };
    for (const Case &c : cases) {
        TVelmoraLoader::ManageLimitedMeshSize = true;
        TVelmoraLoader::MeshSizeLimit = c.Limit;
        TModelDef model;
        auto *mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
        mesh->SetId("Hull");
        MaterialCache cache(model);
        Strip(c.Triangles, c.Vertices, cache);
        TVelmoraLoader::LoadDefFromData(mesh, &cache);
        // One material is expected whether the mesh was split or not; four parts must not create
        // four.
        EXPECT_EQ(cache.Materials, 1);
        TMaterialDef *material = model.FindMaterialById("Default1");
        if (c.PartTriangles.empty()) {
            EXPECT_EQ(mesh->Meshes(), nullptr);
            EXPECT_EQ(IndexCount(*mesh), 3 * c.Triangles);
            EXPECT_EQ(mesh->Material()->Reference(), material);
            continue;
        }
        // These two are assertions because the loop below dereferences the list and indexes it by
        // the expected count.
        ASSERT_NE(mesh->Meshes(), nullptr);
        ASSERT_EQ(mesh->Meshes()->size(), c.PartTriangles.size());
        EXPECT_EQ(cache.SubMeshes.size(), c.PartTriangles.size());
        for (size_t k = 0; k < c.PartTriangles.size(); ++k) {
            const TMeshDef &part = *(*mesh->Meshes())[k];
            // Part ids are the mesh's id, an underscore and a number from 0, here "Hull_0" to
            // "Hull_3".
            EXPECT_EQ(part.Id(), "Hull_" + std::to_string(k));
            EXPECT_EQ(IndexCount(part), 3 * c.PartTriangles[k]) << k;
            EXPECT_EQ(part.Material()->Reference(), material);
        }
    }
}

TEST_F(Splitting, AFailingPartNamesItsCause) {
    TVelmoraLoader::ManageLimitedMeshSize = true;
    TVelmoraLoader::MeshSizeLimit = 3;
    TModelDef model;
    TVertexCache cache;
    Strip(4, 12, cache);
    // With a limit of 3 the fourth part starts at vertex 9, so a triangle on vertices 0 to 2
    // cannot belong to it.
    cache.Indices().back() = {0, 1, 2}; // below the last part's window
    const std::string error = ErrorOf([&] { TVelmoraLoader::LoadDefFromData(&model, &cache); });
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The next check makes sure that a cause follows it.
    EXPECT_EQ(error.rfind("failed to split up mesh into multiple meshes - ", 0), 0u) << error;
    EXPECT_GT(error.size(), std::string("failed to split up mesh into multiple meshes - ").size());
}

// A split that cannot place every triangle fails; it never hands back a model with triangles missing.
TEST_F(Splitting, TrianglesThatNoPartCanHoldFailTheSplit) {
    // With a limit of 4, part k starts at vertex 4k and at triangle 4k div 3. Part 1 thus starts
    // at vertex 4 and triangle 1, whose first vertex in the plain strip is 3; part 3 starts at
    // triangle 12 div 3 = 4, which skips triangle 3.
    struct Case {
        int Triangles, Vertices, Limit;
        std::vector<TTriangleIndex> Indices; // empty: the strip's own
        const char *Cause;
    };
    const Case cases[] = {
        // Parts 2 to 4 lie past the six vertices: triangles 2 to 4 point at nothing.
        {5, 6, 3, {}, "triangle 2 refers to vertex 6 outside the vertices of part 2"},
        // A limit of 4 index values puts triangle 1's first vertex into part 0's window.
        {5, 15, 4, {}, "triangle 1 refers to vertex 3 outside the vertices of part 1"},
        // Parts of 4 index values take triangles 0, 1, 2 and 4 (from 12 div 3): triangle 3 falls between,
        // though every triangle lies in a window of its own.
        {5, 15, 4, {{0, 1, 2}, {4, 5, 6}, {8, 9, 10}, {8, 9, 10}, {12, 13, 14}},
         "1 triangles fall between the parts of limit 4"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.Cause);
        TVelmoraLoader::ManageLimitedMeshSize = true;
        TVelmoraLoader::MeshSizeLimit = c.Limit;
        TModelDef model;
        auto *mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
        MaterialCache cache(model);
        Strip(c.Triangles, c.Vertices, cache);
        if (!c.Indices.empty())
            cache.Indices() = c.Indices;
        EXPECT_EQ(ErrorOf([&] { TVelmoraLoader::LoadDefFromData(mesh, &cache); }),
                  std::string("failed to split up mesh into multiple meshes - ") + c.Cause);
    }
}

// Unsplit, a triangle pointing past the vertex list is refused before the mesh takes anything.
TEST_F(Splitting, ATrianglePastTheVerticesIsRefusedWhole) {
    TVelmoraLoader::ManageLimitedMeshSize = false;
    TModelDef model;
    auto *mesh = model.AddMesh(std::make_unique<TMeshDef>(&model));
    MaterialCache cache(model);
    Strip(3, 9, cache);
    cache.Indices()[1] = {4, 9, 5}; // vertex 9 is one past the last of 9
    EXPECT_EQ(ErrorOf([&] { TVelmoraLoader::LoadDefFromData(mesh, &cache); }),
              "triangle 1 refers to vertex 9 past the 9 vertices of the mesh");
    // No indices and no material: the check comes before either is created, so a refused load
    // leaves nothing behind.
    EXPECT_EQ(IndexCount(*mesh), 0);
    EXPECT_EQ(cache.Materials, 0);
    // Vertex 8 is the last valid one. The same mesh and cache now load, and all three triangles
    // arrive as 9 index values.
    cache.Indices()[1] = {4, 8, 5};
    TVelmoraLoader::LoadDefFromData(mesh, &cache);
    EXPECT_EQ(IndexCount(*mesh), 9);
}

TEST(LoaderRegistry, NothingToFillLeavesTheDefinitionAlone) {
    TMeshDef mesh;
    TVertexCache cache;
    // An empty cache, a null definition and a null cache are each passed over without an
    // exception.
    TVelmoraLoader::LoadDefFromData(&mesh, &cache);
    TVelmoraLoader::LoadDefFromData(nullptr, &cache);
    TVelmoraLoader::LoadDefFromData(&mesh, nullptr);
    EXPECT_EQ(IndexCount(mesh), 0);
}

} // namespace
} // namespace velmora
