// Mesh buffer objects on the real context: components made on first use, uploads per component read back
// from GL, the static buffer's binds, compressed copies inflated again, and shared buffers after
// AssignBufferObject.
#include "context/QuadGrid.h"
#include "lib/context/Velmora.Context.Buffers.GPU.h"
#include "platform/fmx/gfx/GLErrors.h"
#include "platform/sys/ZLib.h"
#include "support/GLTest.h"

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace velmora {
namespace {

using C = TMeshBufferComponent;
using fmx::TVertexFormat;

class MeshBufferObject : public test::GLTest {
protected:
    void SetUp() override {
        test::GLTest::SetUp();
        fmx::ClearGLErrors();
    }
};

// What GL holds in a buffer object.
std::vector<uint8_t> ReadBack(TBufferObject *buffer) {
    const GLenum target = static_cast<GLenum>(buffer->Target());
    buffer->Bind();
    GLint size = 0;
    glGetBufferParameteriv(target, GL_BUFFER_SIZE, &size);
    std::vector<uint8_t> data(static_cast<size_t>(size));
    glGetBufferSubData(target, 0, size, data.data());
    buffer->Unbind();
    return data;
}

fmx::TVertexBuffer TenVertices() {
    fmx::TVertexBuffer b({TVertexFormat::Vertex, TVertexFormat::Normal, TVertexFormat::TexCoord0}, 10);
    for (int i = 0; i < 10; ++i) {
        b.SetVertices(i, {float(i), float(i) + 0.5f, -float(i)});
        b.SetNormals(i, {0, 1, float(i)});
        b.SetTexCoord0(i, {float(i) / 10, 1 - float(i) / 10});
    }
    return b;
}

std::unique_ptr<sys::TStream> Compressed(const std::vector<uint8_t> &data) {
    auto out = std::make_unique<sys::TMemoryStream>();
    sys::TZCompressionStream z(*out, sys::clMax);
    z.WriteBuffer(data.data(), static_cast<int64_t>(data.size()));
    z.Finish();
    return out;
}

TEST_F(MeshBufferObject, ComponentsAreMadeOnFirstUse) {
    TMeshBufferObject mesh;
    EXPECT_EQ(mesh.Kind(), fmx::TPrimitivesKind::Triangles);
    EXPECT_EQ(mesh.LineWidth(), 1.0f);
    EXPECT_FALSE(mesh.IsStaticBufferAvailable());
    for (int c = 0; c < MeshBufferComponentCount; ++c)
        EXPECT_FALSE(mesh.ComponentAvailable(static_cast<C>(c)));

    TBufferObject *indices = mesh.GetComponent(C::Indices);
    TBufferObject *normals = mesh.GetComponent(C::Normal);
    EXPECT_EQ(indices->Target(), TBufferBindingTarget::ElementArray);
    EXPECT_EQ(normals->Target(), TBufferBindingTarget::_Array);
    EXPECT_EQ(mesh.GetComponent(C::All)->Usage(), TBufferUsage::StaticDraw);
    EXPECT_EQ(mesh.GetComponent(C::Indices), indices) << "made once";
    EXPECT_TRUE(mesh.ComponentAvailable(C::Normal));
    EXPECT_FALSE(mesh.ComponentAvailable(C::Tangent));
}

TEST_F(MeshBufferObject, PushVertexBufferPerComponent) {
    const auto vertices = TenVertices();
    TMeshBufferObject mesh;
    mesh.PushData(C::TexCoord0, &vertices);
    mesh.PushData(C::Normal, &vertices);
    mesh.PushData(C::Vertex, &vertices);
    mesh.PushData(C::All, &vertices);

    const auto uv = ReadBack(mesh.GetComponent(C::TexCoord0));
    ASSERT_EQ(uv.size(), 80u);
    fmx::TPointF p;
    std::memcpy(&p, uv.data() + 8 * 3, 8);
    EXPECT_EQ(p, vertices.TexCoord0(3));
    const auto normals = ReadBack(mesh.GetComponent(C::Normal));
    ASSERT_EQ(normals.size(), 120u);
    fmx::TPoint3D n;
    std::memcpy(&n, normals.data() + 12 * 9, 12);
    EXPECT_EQ(n, vertices.Normals(9));
    const std::vector<uint8_t> whole(vertices.Buffer(), vertices.Buffer() + vertices.Size());
    EXPECT_EQ(ReadBack(mesh.GetComponent(C::Vertex)), whole);
    EXPECT_EQ(ReadBack(mesh.GetComponent(C::All)), whole);
    EXPECT_EQ(mesh.GetComponent(C::Normal)->Size(), 120);
    EXPECT_FALSE(mesh.GetComponent(C::Normal)->Binded());

    // The scratch stream is reused: a smaller second upload is not padded by the first.
    const fmx::TVertexBuffer two({TVertexFormat::Vertex, TVertexFormat::Normal}, 2);
    mesh.PushData(C::Normal, &two);
    EXPECT_EQ(ReadBack(mesh.GetComponent(C::Normal)).size(), 24u);

    mesh.PushData(C::Tangent, static_cast<const fmx::TVertexBuffer *>(nullptr));
    EXPECT_FALSE(mesh.ComponentAvailable(C::Tangent));
    try {
        mesh.PushData(C::Indices, &vertices);
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(e.what(), "failed to push index data to mesh buffer object");
    }
}

TEST_F(MeshBufferObject, PushRawDataUnbindsWhenTheBindFailsLater) {
    TMeshBufferObject mesh;
    const uint16_t indices[] = {0, 1, 2, 2, 1, 3};
    mesh.PushData(C::Indices, indices, sizeof(indices));
    const auto back = ReadBack(mesh.GetComponent(C::Indices));
    ASSERT_EQ(back.size(), sizeof(indices));
    EXPECT_EQ(std::memcmp(back.data(), indices, sizeof(indices)), 0);

    // A component left bound by its caller is not pushed into, and stays as it was.
    mesh.GetComponent(C::Color0)->Bind();
    EXPECT_THROW(mesh.PushData(C::Color0, indices, 4), sys::Exception);
    EXPECT_TRUE(mesh.GetComponent(C::Color0)->Binded());
    mesh.GetComponent(C::Color0)->Unbind();
}

TEST_F(MeshBufferObject, StaticBufferBinds) {
    TMeshBufferObject none;
    const struct {
        std::function<void()> call;
        const char *text;
    } rows[] = {
        {[&] { none.BindStaticVertices(); }, "failed to bind vertices - static buffer not assigned"},
        {[&] { none.UnbindStaticVertices(); }, "failed to unbind vertices - static buffer not assigned"},
        {[&] { none.BindStaticIndices(); }, "failed to bind indices - static buffer not assigned"},
        {[&] { none.UnbindStaticIndices(); }, "failed to unbind indices - static buffer not assigned"}};
    for (const auto &row : rows) {
        try {
            row.call();
            ADD_FAILURE() << row.text;
        } catch (const sys::Exception &e) {
            EXPECT_STREQ(e.what(), row.text);
        }
    }

    TMeshBufferObject store;
    TMeshBufferObject mesh(&store);
    EXPECT_TRUE(mesh.IsStaticBufferAvailable());
    EXPECT_EQ(mesh.BindStaticVertices(), 0) << "nothing uploaded yet";
    mesh.UnbindStaticVertices();
    const auto vertices = TenVertices();
    store.PushData(C::All, &vertices);
    EXPECT_EQ(mesh.BindStaticVertices(), vertices.Size());
    GLint bound = 0;
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(store.GetComponent(C::All)->Handle()));
    mesh.UnbindStaticVertices();

    const uint32_t indices[] = {0, 1, 2};
    store.PushData(C::Indices, indices, sizeof(indices));
    EXPECT_EQ(mesh.BindStaticIndices(), 12);
    glGetIntegerv(GL_ELEMENT_ARRAY_BUFFER_BINDING, &bound);
    EXPECT_EQ(bound, static_cast<GLint>(store.GetComponent(C::Indices)->Handle()));
    mesh.UnbindStaticIndices();
    EXPECT_FALSE(mesh.ComponentAvailable(C::All)) << "the static buffer's components are its own";
}

TEST_F(MeshBufferObject, CompressedCopiesInflateAndUpload) {
    const auto vertices = TenVertices();
    std::vector<uint8_t> positions(120);
    for (int i = 0; i < 10; ++i) {
        const fmx::TPoint3D v = vertices.Vertices(i);
        std::memcpy(positions.data() + 12 * i, &v, 12);
    }
    // Larger than one copy chunk, so the inflation runs over several.
    std::vector<uint8_t> large(TMeshBufferObject::DecompressChunkSize * 2 + 77);
    for (size_t i = 0; i < large.size(); ++i)
        large[i] = static_cast<uint8_t>(i * 7 / 5);

    TMeshBufferObject mesh;
    EXPECT_FALSE(mesh.GetIsCompressed(C::Vertex));
    mesh.SetCompressed(C::Vertex, Compressed(positions));
    mesh.SetCompressed(C::All, Compressed(large));
    ASSERT_TRUE(mesh.GetIsCompressed(C::Vertex));
    const uint8_t header[2] = {0x78, 0xDA}; // zlib format, highest level
    std::vector<uint8_t> head(2);
    mesh.GetCompressed(C::Vertex)->SetPosition(0);
    mesh.GetCompressed(C::Vertex)->ReadBuffer(head.data(), 2);
    EXPECT_EQ(std::memcmp(head.data(), header, 2), 0);

    mesh.GetCompressed(C::Vertex)->SetPosition(
        5); // inflation starts from the beginning whatever the position
    auto inflated = mesh.Decompress(C::Vertex);
    EXPECT_EQ(inflated->Position(), 0);
    ASSERT_EQ(inflated->Size(), 120);
    mesh.PushData(C::Vertex, inflated->Memory(), inflated->Size());
    EXPECT_EQ(ReadBack(mesh.GetComponent(C::Vertex)), positions);

    auto big = mesh.Decompress(C::All);
    EXPECT_EQ(std::vector<uint8_t>(big->Memory(), big->Memory() + big->Size()), large);

    // Replacing a copy frees the old one (the leak checker of this build sees it otherwise).
    mesh.SetCompressed(C::Vertex, Compressed({1, 2, 3}));
    EXPECT_EQ(mesh.Decompress(C::Vertex)->Size(), 3);
    mesh.SetCompressed(C::Vertex, nullptr);
    EXPECT_FALSE(mesh.GetIsCompressed(C::Vertex));
    EXPECT_THROW(mesh.Decompress(C::Vertex), sys::EInvalidOperation);

    mesh.SetCompressed(C::Normal, std::make_unique<sys::TMemoryStream>()); // not zlib data
    EXPECT_THROW(mesh.Decompress(C::Normal), sys::EZLibError);

    mesh.ClearAll();
    EXPECT_FALSE(mesh.GetIsCompressed(C::All));
    EXPECT_FALSE(mesh.ComponentAvailable(C::Vertex));
}

TEST_F(MeshBufferObject, AssignedObjectsShareBuffersSafely) {
    TMeshBufferObject store;
    auto original = std::make_unique<TMeshBufferObject>(&store);
    original->SetKind(fmx::TPrimitivesKind::Lines);
    original->SetLineWidth(2.5f);
    const uint8_t bytes[] = {1, 2, 3, 4};
    original->PushData(C::Color0, bytes, 4);
    original->SetCompressed(C::Vertex, Compressed({5, 6}));
    TBufferObject *colours = original->GetComponent(C::Color0);

    {
        // Assigned, then let go as the protocol asks: the original keeps everything.
        TMeshBufferObject copy;
        copy.AssignBufferObject(*original);
        EXPECT_EQ(copy.Kind(), fmx::TPrimitivesKind::Lines);
        EXPECT_EQ(copy.LineWidth(), 2.5f);
        EXPECT_EQ(copy.GetComponent(C::Color0), colours);
        EXPECT_EQ(copy.GetCompressed(C::Vertex), original->GetCompressed(C::Vertex));
        EXPECT_EQ(copy.StaticBuffer(), &store);
        copy.ClearAssignedBufferObject();
        EXPECT_FALSE(copy.ComponentAvailable(C::Color0));
        EXPECT_FALSE(copy.IsStaticBufferAvailable());
    }
    EXPECT_TRUE(glIsBuffer(colours->Handle()));
    EXPECT_EQ(ReadBack(colours), std::vector<uint8_t>(bytes, bytes + 4));

    {
        // Assigned and destroyed without letting go: nothing is freed twice.
        TMeshBufferObject copy;
        copy.AssignBufferObject(*original);
    }
    EXPECT_EQ(ReadBack(original->GetComponent(C::Color0)), std::vector<uint8_t>(bytes, bytes + 4));
    EXPECT_EQ(original->Decompress(C::Vertex)->Size(), 2);

    // The original may go first: the copy still holds live buffers.
    auto copy = std::make_unique<TMeshBufferObject>();
    copy->AssignBufferObject(*original);
    const GLuint handle = colours->Handle();
    original.reset();
    EXPECT_TRUE(glIsBuffer(handle));
    EXPECT_EQ(ReadBack(copy->GetComponent(C::Color0)), std::vector<uint8_t>(bytes, bytes + 4));
    copy.reset();
    EXPECT_FALSE(glIsBuffer(handle)) << "freed with the last holder";
}

// The welded copy: every index reaches a vertex equal to its original in the bytes the draw reads, shared
// corners are merged, and the copy follows changes of the static buffers.
TEST_F(MeshBufferObject, WeldedStaticGeometryMergesVerticesEqualInTheReadBytes) {
    const int n = 20; // 1600 vertices of their own; 21 x 21 corners, the middle column in both colours
    test::TQuadGrid grid(n);
    TMeshBufferObject store;
    store.PushData(C::All, &grid.Vertices);
    store.PushData(C::Indices, grid.Indices.Buffer(), grid.Indices.Size());
    TMeshBufferObject mesh(&store);
    const int stride = grid.Vertices.VertexSize();
    const TMeshBufferObject::TVertexBytes position{grid.Vertices.Offset(TVertexFormat::Vertex), 12},
        colour{grid.Vertices.Offset(TVertexFormat::Color0), 4},
        coordinate{grid.Vertices.Offset(TVertexFormat::TexCoord0), 8};
    const std::vector<TMeshBufferObject::TVertexBytes> read = {position, colour};

    TMeshBufferObject::TWeldedGeometry *weld = mesh.WeldedStaticGeometry(read, stride, 2);
    ASSERT_NE(weld, nullptr);
    // A merged vertex holds the read bytes alone, back to back.
    ASSERT_EQ(weld->PackedSize, 16);
    ASSERT_EQ(weld->PackedOffsets, (std::vector<int>{0, 12}));
    const std::vector<uint8_t> vertices = ReadBack(weld->Vertices.get()), indices = ReadBack(weld->Indices.get());
    EXPECT_EQ(vertices.size(), static_cast<size_t>((21 * 21 + 21) * 16));
    ASSERT_EQ(indices.size(), static_cast<size_t>(grid.Indices.Size()));
    for (int k = 0; k < grid.Indices.Length(); ++k) {
        uint16_t welded;
        std::memcpy(&welded, indices.data() + 2 * k, 2);
        const uint8_t *original = grid.Vertices.Buffer() + grid.Indices.Indices(k) * static_cast<uint32_t>(stride);
        for (size_t r = 0; r < read.size(); ++r)
            ASSERT_EQ(std::memcmp(vertices.data() + welded * 16 + weld->PackedOffsets[r], original + read[r].Offset,
                                  static_cast<size_t>(read[r].Size)),
                      0)
                << "index " << k;
    }
    EXPECT_EQ(mesh.WeldedStaticGeometry(read, stride, 2), weld) << "kept while the buffers do not change";
    EXPECT_FALSE(weld->Vertices->Binded());
    EXPECT_FALSE(store.GetComponent(C::All)->Binded());

    // Vertices that differ in every quad spare nothing: the static buffers are drawn as they are.
    EXPECT_EQ(mesh.WeldedStaticGeometry({position, coordinate}, stride, 2), nullptr);

    // New contents make a new copy: in one colour only the corners are left.
    for (int i = 0; i < grid.Vertices.Length(); ++i)
        grid.Vertices.SetColor0(i, test::TQuadGrid::kLeft);
    store.PushData(C::All, &grid.Vertices);
    weld = mesh.WeldedStaticGeometry(read, stride, 2);
    ASSERT_NE(weld, nullptr);
    EXPECT_EQ(ReadBack(weld->Vertices.get()).size(), static_cast<size_t>(21 * 21 * 16));

    // An index past the vertices leaves the draw to the static buffers; so do few vertices.
    grid.Indices.SetIndices(7, static_cast<uint32_t>(grid.Vertices.Length()));
    store.PushData(C::Indices, grid.Indices.Buffer(), grid.Indices.Size());
    EXPECT_EQ(mesh.WeldedStaticGeometry(read, stride, 2), nullptr);
    test::TQuadGrid small(15);
    store.PushData(C::All, &small.Vertices);
    store.PushData(C::Indices, small.Indices.Buffer(), small.Indices.Size());
    EXPECT_EQ(mesh.WeldedStaticGeometry(read, stride, 2), nullptr);
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Meshes where some quads keep corners of their own (a colour per quad) and the rest share theirs: the welded
// copy numbers each distinct pair of read bytes in the order the indices first reach it, exactly as counted
// here by brute force, whether few or many of the vertices stay distinct.
TEST_F(MeshBufferObject, WeldNumbersDistinctVerticesInTheOrderTheIndicesReachThem) {
    for (const int every : {7, 4, 3, 2}) {
        SCOPED_TRACE(every);
        test::TQuadGrid grid(20);
        for (int q = 0; q < 400; q += every)
            for (int c = 0; c < 4; ++c)
                grid.Vertices.SetColor0(4 * q + c, 0xFF000000u | static_cast<uint32_t>(q + 1));
        const int stride = grid.Vertices.VertexSize();
        const std::vector<TMeshBufferObject::TVertexBytes> read = {
            {grid.Vertices.Offset(TVertexFormat::Vertex), 12}, {grid.Vertices.Offset(TVertexFormat::Color0), 4}};
        std::map<std::string, uint16_t> numbers;
        std::vector<uint16_t> expected;
        for (int k = 0; k < grid.Indices.Length(); ++k) {
            const uint8_t *vertex = grid.Vertices.Buffer() + grid.Indices.Indices(k) * static_cast<uint32_t>(stride);
            std::string key;
            for (const auto &range : read)
                key.append(reinterpret_cast<const char *>(vertex + range.Offset), static_cast<size_t>(range.Size));
            expected.push_back(numbers.emplace(key, static_cast<uint16_t>(numbers.size())).first->second);
        }
        TMeshBufferObject store;
        store.PushData(C::All, &grid.Vertices);
        store.PushData(C::Indices, grid.Indices.Buffer(), grid.Indices.Size());
        TMeshBufferObject mesh(&store);
        TMeshBufferObject::TWeldedGeometry *weld = mesh.WeldedStaticGeometry(read, stride, 2);
        // Welding pays when it spares at least a quarter of the 1600 vertices.
        if (numbers.size() * 4 > 1600 * 3) {
            EXPECT_EQ(weld, nullptr) << numbers.size() << " distinct";
            continue;
        }
        ASSERT_NE(weld, nullptr) << numbers.size() << " distinct";
        const std::vector<uint8_t> vertices = ReadBack(weld->Vertices.get()), indices = ReadBack(weld->Indices.get());
        ASSERT_EQ(vertices.size(), numbers.size() * 16);
        std::vector<uint16_t> welded(expected.size());
        ASSERT_EQ(indices.size(), welded.size() * 2);
        std::memcpy(welded.data(), indices.data(), indices.size());
        EXPECT_EQ(welded, expected);
        for (const auto &[key, number] : numbers)
            EXPECT_EQ(std::memcmp(vertices.data() + number * 16, key.data(), 16), 0) << number;
    }
}

// A static buffer told where its bytes are held on the CPU welds from them only while they are what the
// buffers hold: bytes edited in place after the push, or a source with nothing to give, leave the weld to
// what GL holds. Bytes pushed for later weld as they were pushed, whether GL has been given them by then or
// not. Every case welds to the copy a store without a source reads back.
TEST_F(MeshBufferObject, WeldFromTheHeldBytesIsTheWeldOfWhatTheBuffersHold) {
    const int n = 20;
    const auto weldOf = [](TMeshBufferObject &store, const fmx::TVertexBuffer &vertices) {
        const std::vector<TMeshBufferObject::TVertexBytes> read = {
            {vertices.Offset(TVertexFormat::Vertex), 12}, {vertices.Offset(TVertexFormat::Color0), 4}};
        TMeshBufferObject mesh(&store);
        TMeshBufferObject::TWeldedGeometry *weld = mesh.WeldedStaticGeometry(read, vertices.VertexSize(), 2);
        if (!weld)
            return std::make_pair(std::vector<uint8_t>(), std::vector<uint8_t>());
        return std::make_pair(ReadBack(weld->Vertices.get()), ReadBack(weld->Indices.get()));
    };
    test::TQuadGrid plain(n);
    TMeshBufferObject reference;
    reference.PushData(C::All, &plain.Vertices);
    reference.PushData(C::Indices, plain.Indices.Buffer(), plain.Indices.Size());
    const auto expected = weldOf(reference, plain.Vertices);
    // One colour everywhere would merge down to the 21 x 21 corners: the read-back copy keeps both colours.
    ASSERT_EQ(expected.first.size(), static_cast<size_t>((21 * 21 + 21) * 16));

    struct TCase {
        const char *Name;
        bool Answers;
        void (*Edit)(test::TQuadGrid &);
    };
    const TCase cases[] = {
        {"held bytes as pushed", true, [](test::TQuadGrid &) {}},
        {"vertices recoloured in place", true,
         [](test::TQuadGrid &g) {
             for (int i = 0; i < g.Vertices.Length(); ++i)
                 g.Vertices.SetColor0(i, test::TQuadGrid::kLeft);
         }},
        {"an index changed in place", true, [](test::TQuadGrid &g) { g.Indices.SetIndices(4, 5); }},
        {"vertices let go", true, [](test::TQuadGrid &g) { g.Vertices = fmx::TVertexBuffer({}, 0); }},
        {"nothing held", false, [](test::TQuadGrid &) {}},
    };
    enum class TPush { AtOnce, Deferred, DeferredAndGiven };
    for (const TPush push : {TPush::AtOnce, TPush::Deferred, TPush::DeferredAndGiven})
        for (const TCase &c : cases) {
            test::TQuadGrid grid(n);
            TMeshBufferObject store;
            store.SetSourceOfBytes([&grid, answers = c.Answers](C component) -> TMeshBufferObject::TSourceBytes {
                if (!answers)
                    return {};
                if (component == C::All)
                    return {grid.Vertices.Buffer(), static_cast<size_t>(grid.Vertices.Size())};
                return {grid.Indices.Buffer(), static_cast<size_t>(grid.Indices.Size())};
            });
            if (push == TPush::AtOnce) {
                store.PushData(C::All, &grid.Vertices);
                store.PushData(C::Indices, grid.Indices.Buffer(), grid.Indices.Size());
            } else {
                store.PushShared(C::All, grid.Vertices.ShareBuffer(), grid.Vertices.Size());
                store.PushShared(C::Indices, grid.Indices.ShareBuffer(), grid.Indices.Size());
            }
            if (push == TPush::DeferredAndGiven)
                for (const C component : {C::All, C::Indices}) {
                    store.GetComponent(component)->Bind();
                    store.GetComponent(component)->Unbind();
                }
            const fmx::TVertexBuffer layout(grid.Vertices.Format(), 0);
            c.Edit(grid);
            const auto welded = weldOf(store, layout);
            const char *pushed[] = {"at once", "deferred", "deferred, then given to GL"};
            EXPECT_EQ(welded.first, expected.first) << c.Name << ", " << pushed[static_cast<int>(push)];
            EXPECT_EQ(welded.second, expected.second) << c.Name << ", " << pushed[static_cast<int>(push)];
        }
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
}

// Classes the geometry's maker gives (here: each corner of the grid in each colour) weld to exactly the copy
// the bytes weld to, but only for a draw whose read bytes the classes speak for, and only of the very bytes
// they were given with: any other draw or bytes weld by comparing bytes as before.
TEST_F(MeshBufferObject, WeldByTheMakersClassesIsTheWeldOfTheBytes) {
    const int n = 20;
    test::TQuadGrid grid(n);
    const int stride = grid.Vertices.VertexSize();
    const TMeshBufferObject::TVertexBytes position{grid.Vertices.Offset(TVertexFormat::Vertex), 12},
        colour{grid.Vertices.Offset(TVertexFormat::Color0), 4},
        coordinate{grid.Vertices.Offset(TVertexFormat::TexCoord0), 8};
    // A corner is the one at the same place in the same colour, whichever quad holds it.
    const auto classesOf = [&](std::shared_ptr<const uint8_t> bytes) {
        auto classes = std::make_shared<TMeshBufferObject::TVertexClasses>();
        for (int v = 0; v < grid.Vertices.Length(); ++v) {
            const fmx::TPoint3D p = grid.Vertices.Vertices(v);
            const auto column = static_cast<uint32_t>(std::lround((p.X + 1) * n / 2)),
                       row = static_cast<uint32_t>(std::lround((p.Y + 1) * n / 2));
            classes->ClassOf.push_back(2 * (row * (n + 1) + column) +
                                       (grid.Vertices.Color0(v) == test::TQuadGrid::kRight ? 1 : 0));
        }
        classes->Count = 2 * (n + 1) * (n + 1);
        classes->VertexSize = stride;
        classes->Alike = {position, colour};
        classes->Apart = {position, colour};
        classes->Vertices = std::move(bytes);
        return classes;
    };
    struct TWelded {
        std::vector<uint8_t> Vertices, Indices;
        bool ByClasses = false;
    };
    const auto weldOf = [&](std::shared_ptr<const TMeshBufferObject::TVertexClasses> classes,
                            const std::vector<TMeshBufferObject::TVertexBytes> &read) {
        TMeshBufferObject store;
        store.PushShared(C::All, grid.Vertices.ShareBuffer(), grid.Vertices.Size());
        store.PushShared(C::Indices, grid.Indices.ShareBuffer(), grid.Indices.Size());
        if (classes)
            store.SetVertexClasses({std::move(classes)});
        TMeshBufferObject mesh(&store);
        TMeshBufferObject::TWeldedGeometry *weld = mesh.WeldedStaticGeometry(read, stride, 2);
        return weld ? TWelded{ReadBack(weld->Vertices.get()), ReadBack(weld->Indices.get()), weld->ByClasses}
                    : TWelded{};
    };
    fmx::TVertexBuffer copy(grid.Vertices.Format(), 0);
    copy.Assign(grid.Vertices);
    struct TCase {
        const char *Name;
        std::vector<TMeshBufferObject::TVertexBytes> Read;
        std::shared_ptr<const uint8_t> ClassesOf;
        bool ByClasses;
    };
    const TCase cases[] = {
        {"the bytes the classes were given with", {position, colour}, grid.Vertices.ShareBuffer(), true},
        {"the same in another order", {colour, position}, grid.Vertices.ShareBuffer(), true},
        {"other bytes, equal to them", {position, colour}, copy.ShareBuffer(), false},
        {"a read range the classes do not speak for", {position, colour, coordinate}, grid.Vertices.ShareBuffer(),
         false},
        {"a read that leaves out a range telling classes apart", {position}, grid.Vertices.ShareBuffer(), false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const TWelded expected = weldOf(nullptr, c.Read);
        const TWelded welded = weldOf(classesOf(c.ClassesOf), c.Read);
        EXPECT_EQ(welded.Vertices, expected.Vertices);
        EXPECT_EQ(welded.Indices, expected.Indices);
        EXPECT_EQ(welded.ByClasses, c.ByClasses);
    }
    EXPECT_FALSE(weldOf(nullptr, {position, colour}).Vertices.empty()) << "the grid is worth welding";
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));
}

} // namespace
} // namespace velmora
