// Drawing on real GL: a mesh drawn from caller memory, from a mesh's GPU buffers and instanced, into an
// offscreen texture context and read back pixel by pixel; layered materials; clean state after failures.
#include "ShaderTestSupport.h"
#include "context/QuadGrid.h"
#include "support/MaterialPassController.h"

#include "platform/fmx/gfx/GLErrors.h"

#include <array>

namespace velmora::test {
namespace {

using K = fmx::TContextShaderKind;
namespace kind = fmx::shadervariablekind;

const char *kInstancedVertex =
    "#version 430\n"
    "in vec3 a_Position;\n"
    "in mat4 a_ModelMatrix;\n"
    "uniform mat4 _MVP;\n"
    "void main() { gl_Position = _MVP * a_ModelMatrix * vec4(a_Position, 1.0); }\n";

// A quad over x in [x0, x1], y in [-1, 1], as two indexed triangles.
struct TQuad {
    fmx::TVertexBuffer Vertices{fmx::TVertexFormats{fmx::TVertexFormat::Vertex}, 4};
    fmx::TIndexBuffer Indices{6};
    TQuad(float x0, float x1) {
        Vertices.SetVertices(0, {x0, -1, 0});
        Vertices.SetVertices(1, {x1, -1, 0});
        Vertices.SetVertices(2, {x1, 1, 0});
        Vertices.SetVertices(3, {x0, 1, 0});
        const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
        for (int i = 0; i < 6; ++i)
            Indices.SetIndices(i, order[i]);
    }
};

class DrawingTest : public GLTest {
protected:
    void SetUp() override {
        GLTest::SetUp();
        if (HasFatalFailure())
            return;
        FTarget.SetSize(8, 8);
        FTarget.SetPixelFormat(fmx::TPixelFormat::BGRA);
        FTarget.SetStyle(static_cast<uint8_t>(fmx::TTextureStyle::RenderTarget));
        FContext = fmx::TContextManager::CreateFromTexture(&FTarget, fmx::TMultisample::None, true);
        GL = dynamic_cast<TCustomContextOpenGL *>(FContext.get());
        ASSERT_NE(GL, nullptr);
        FVS = MakeShader(K::VertexShader, PlainVertexShader(), {{"MVP", kind::Matrix, 0, 1}});
        FInstancedVS = MakeShader(K::VertexShader, kInstancedVertex, {{"MVP", kind::Matrix, 0, 1}});
        FPS = MakeShader(K::PixelShader, PlainFragmentShader(), {{"Color", kind::Vector, 0, 1}});
    }
    void TearDown() override {
        FContext.reset();
        TCustomContextOpenGL::DestroyPrograms();
    }

    // Clears to blue, lets `draw` run inside the scene, and returns the frame.
    template <class F> std::unique_ptr<fmx::TBitmap> Render(F draw) {
        auto frame = std::make_unique<fmx::TBitmap>(8, 8);
        EXPECT_TRUE(GL->BeginSceneRendering());
        GL->Clear(fmx::TClearTarget::Color | fmx::TClearTarget::Depth, 0xFF0000FF, 1.0f, 0);
        try {
            draw();
        } catch (...) {
            GL->EndSceneRendering();
            throw;
        }
        GL->EndSceneRendering();
        GL->CopyToBitmap(*frame, fmx::TRect(0, 0, 8, 8));
        return frame;
    }

    // A material that sets the pair and the scene matrix, and paints in `color` (as real materials do, it
    // sets its own variables when applied).
    struct TColorMaterial : TPairMaterial {
        fmx::TVector3D Color;
        TColorMaterial(fmx::TContextShader *vs, fmx::TContextShader *ps, fmx::TVector3D color)
            : TPairMaterial(vs, ps), Color(color) {}
        void DoApply(fmx::TContext3D &context) override {
            TPairMaterial::DoApply(context);
            context.SetShaderVariable("MVP", context.CurrentModelViewProjectionMatrix());
            context.SetShaderVariable("Color", std::vector<fmx::TVector3D>{Color});
        }
    };

    fmx::TTexture FTarget;
    std::unique_ptr<fmx::TContext3D> FContext;
    TCustomContextOpenGL *GL = nullptr;
    std::unique_ptr<fmx::TContextShader> FVS, FInstancedVS, FPS;
};

TEST_F(DrawingTest, IndexedFromCallerMemory) {
    TQuad left(-1, 0);
    TColorMaterial red(FVS.get(), FPS.get(), {1, 0, 0, 1});
    const auto frame = Render([&] { GL->DrawTriangles(left.Vertices, left.Indices, &red, 1.0f); });
    for (int y : {0, 7}) {
        EXPECT_EQ(frame->Pixel(1, y), 0xFFFF0000u);
        EXPECT_EQ(frame->Pixel(6, y), 0xFF0000FFu);
    }
    EXPECT_EQ(red.Applied, 1);
    EXPECT_EQ(red.Resets, 1);
    GLint enabled = 1;
    glGetVertexAttribiv(0, GL_VERTEX_ATTRIB_ARRAY_ENABLED, &enabled);
    EXPECT_EQ(enabled, GL_FALSE) << "attribute arrays are off after a draw";
}

// The scene matrix reaches a material under the name it gives for it, also a matrix declared as four
// vectors (the matrix's columns, so that dot(row k, p) is component k of p x M); packed vertex colours
// reach the shader as red, green, blue, alpha.
TEST_F(DrawingTest, NamedMatrixAsVectorsAndVertexColours) {
    const auto vs = MakeShader(K::VertexShader,
                               "#version 430\n"
                               "uniform vec4 _Columns[4];\n"
                               "in vec3 a_Position;\n"
                               "in vec4 a_Color;\n"
                               "out vec4 v_Color;\n"
                               "void main() {\n"
                               "  vec4 p = vec4(a_Position, 1.0);\n"
                               "  gl_Position = vec4(dot(_Columns[0], p), dot(_Columns[1], p), dot(_Columns[2], p), "
                               "dot(_Columns[3], p));\n"
                               "  v_Color = a_Color;\n"
                               "}\n",
                               {{"Columns", kind::Matrix, 0, 4}});
    const auto ps = MakeShader(K::PixelShader,
                               "#version 430\nin vec4 v_Color;\nout vec4 o_Color;\n"
                               "void main() { o_Color = v_Color; }\n");
    fmx::TVertexBuffer vertices(fmx::TVertexFormats{fmx::TVertexFormat::Vertex, fmx::TVertexFormat::Color0}, 4);
    TQuad left(-1, 0);
    for (int i = 0; i < 4; ++i) {
        vertices.SetVertices(i, left.Vertices.Vertices(i));
        vertices.SetColor0(i, 0xFFFF8000);
    }
    TPairMaterial material(vs.get(), ps.get());
    material.ModelViewProjectionName = "Columns";
    const auto frame = Render([&] {
        GL->SetMatrix(fmx::TMatrix3D::CreateTranslation({1, 0, 0}));
        GL->DrawTriangles(vertices, left.Indices, &material, 1.0f);
        GL->SetMatrix(fmx::TMatrix3D::Identity);
    });
    EXPECT_EQ(frame->Pixel(6, 3), 0xFFFF8000u) << "moved right, in its own colour";
    EXPECT_EQ(frame->Pixel(1, 3), 0xFF0000FFu);
}

TEST_F(DrawingTest, FromAMeshsGpuBuffersAndCleanAfterAFailure) {
    TQuad right(0, 1);
    TMeshBufferObject shared;
    shared.PushData(TMeshBufferComponent::All, &right.Vertices);
    shared.PushData(TMeshBufferComponent::Indices, right.Indices.Buffer(), 12);
    TMeshBufferObject cache(&shared);
    cache.PushData(TMeshBufferComponent::All, &right.Vertices);
    TColorMaterial green(FVS.get(), FPS.get(), {0, 1, 0, 1});
    const auto declaration = right.Vertices.Declaration();

    // An index size the GL has no type for: the draw raises, and its clean-up still runs.
    try {
        Render([&] {
            GL->DrawPrimitives({.Cache = &cache}, fmx::TPrimitivesKind::Triangles, nullptr, nullptr, declaration,
                               12, 4, 1, 6, &green, 1);
        });
        FAIL();
    } catch (const sys::Exception &e) {
        EXPECT_STREQ(
            e.what(),
            "Exception in TCustomContextOpenGL.DoDrawPrimitivesBatch(): DrawElements(2): invalid index size");
    }

    // The next draw of the same mesh works: nothing was left bound.
    const auto frame = Render([&] {
        GL->DrawPrimitives({.Cache = &cache}, fmx::TPrimitivesKind::Triangles, nullptr, nullptr, declaration, 12,
                           4, 2, 6, &green, 1);
    });
    EXPECT_EQ(frame->Pixel(6, 3), 0xFF00FF00u);
    EXPECT_EQ(frame->Pixel(1, 3), 0xFF0000FFu);
}

// A static mesh whose quads have vertices of their own is drawn from its welded copy with the picture its
// own vertices give; a program that numbers its vertices sees the mesh's own numbers.
TEST_F(DrawingTest, StaticMeshesDrawTheirOwnPictureWhetherWeldedOrNot) {
    const std::string varyings = "#version 430\n"
                                 "in vec3 a_Position;\n"
                                 "in vec4 a_Color;\n"
                                 "uniform mat4 _MVP;\n"
                                 "out vec4 v_Color;\n";
    const auto colourVS = MakeShader(
        K::VertexShader,
        varyings + "void main() { v_Color = a_Color; gl_Position = _MVP * vec4(a_Position, 1.0); }\n",
        {{"MVP", kind::Matrix, 0, 1}});
    const auto numberVS = MakeShader(K::VertexShader,
                                     varyings + "void main() {\n"
                                                "  v_Color = vec4(float(gl_VertexID % 4) / 3.0, a_Color.gb, 1.0);\n"
                                                "  gl_Position = _MVP * vec4(a_Position, 1.0);\n"
                                                "}\n",
                                     {{"MVP", kind::Matrix, 0, 1}});
    const auto ps = MakeShader(K::PixelShader, "#version 430\nin vec4 v_Color;\nout vec4 o_Color;\n"
                                               "void main() { o_Color = v_Color; }\n");
    test::TQuadGrid grid(16);
    TMeshBufferObject store;
    store.PushData(TMeshBufferComponent::All, &grid.Vertices);
    store.PushData(TMeshBufferComponent::Indices, grid.Indices.Buffer(), grid.Indices.Size());
    store.SetStaticBuffer(&store);
    const auto declaration = grid.Vertices.Declaration();
    const int stride = grid.Vertices.VertexSize();
    for (fmx::TContextShader *vs : {colourVS.get(), numberVS.get()}) {
        TPairMaterial material(vs, ps.get());
        const auto own = Render([&] { GL->DrawTriangles(grid.Vertices, grid.Indices, &material, 1.0f); });
        if (vs == colourVS.get()) {
            EXPECT_EQ(own->Pixel(1, 3), test::TQuadGrid::kLeft);
            EXPECT_EQ(own->Pixel(6, 3), test::TQuadGrid::kRight);
        }
        const auto stored = Render([&] {
            GL->DrawPrimitives({.Cache = &store}, fmx::TPrimitivesKind::Triangles, nullptr, nullptr, declaration,
                               stride, grid.Vertices.Length(), 2, grid.Indices.Length(), &material, 1);
        });
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                ASSERT_EQ(stored->Pixel(x, y), own->Pixel(x, y)) << x << "," << y;
    }
    const TMeshBufferObject::TVertexBytes position{grid.Vertices.Offset(fmx::TVertexFormat::Vertex), 12},
        colour{grid.Vertices.Offset(fmx::TVertexFormat::Color0), 4};
    EXPECT_NE(store.WeldedStaticGeometry({position, colour}, stride, 2), nullptr)
        << "the colour program's draw has a welded copy";
}

TEST_F(DrawingTest, InstancedDrawsOnePerMatrixForOneDrawOnly) {
    TQuad narrow(-1, -0.5f); // covers pixels 0..1
    TColorMaterial white(FInstancedVS.get(), FPS.get(), {1, 1, 1, 1});
    const std::array<fmx::TMatrix3D, 2> instances = {fmx::TMatrix3D::Identity,
                                                     fmx::TMatrix3D::CreateTranslation({1.5f, 0, 0})};
    const auto frame = Render([&] {
        GL->DrawTriangles({.Instances = instances.data(), .InstanceCount = 2}, narrow.Vertices, narrow.Indices, &white,
                          1.0f);
    });
    EXPECT_EQ(frame->Pixel(0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(frame->Pixel(6, 4), 0xFFFFFFFFu) << "the second instance, moved right";
    EXPECT_EQ(frame->Pixel(3, 4), 0xFF0000FFu);

    // The next draw describes no instances: its program still reads the instance matrix, and it draws once,
    // at the current matrix (a quarter of the view to the right).
    struct TViewColorMaterial : TColorMaterial {
        TViewColorMaterial(fmx::TContextShader *vs, fmx::TContextShader *ps, fmx::TVector3D color)
            : TColorMaterial(vs, ps, color) {
            ModelViewProjectionName.clear(); // the instance matrix places the quad
        }
        void DoApply(fmx::TContext3D &context) override {
            TColorMaterial::DoApply(context);
            context.SetShaderVariable("MVP", context.CurrentCameraMatrix() * context.CurrentProjectionMatrix());
        }
    } placed(FInstancedVS.get(), FPS.get(), {1, 1, 1, 1});
    const auto single = Render([&] {
        GL->SetMatrix(fmx::TMatrix3D::CreateTranslation({0.5f, 0, 0}));
        GL->DrawTriangles(narrow.Vertices, narrow.Indices, &placed, 1.0f);
    });
    EXPECT_EQ(single->Pixel(2, 4), 0xFFFFFFFFu) << "at the current matrix";
    EXPECT_EQ(single->Pixel(0, 4), 0xFF0000FFu) << "not at the last draw's first instance";
    EXPECT_EQ(single->Pixel(6, 4), 0xFF0000FFu) << "nor at its second";
}

TEST_F(DrawingTest, FailedInstancedDrawReportsItsErrorAndFreesTheInstanceBuffer) {
    TQuad narrow(-1, -0.5f);
    TColorMaterial white(FInstancedVS.get(), FPS.get(), {1, 1, 1, 1});
    const std::array<fmx::TMatrix3D, 2> instances = {fmx::TMatrix3D::Identity,
                                                     fmx::TMatrix3D::CreateTranslation({1.5f, 0, 0})};
    // A negative index count: the driver rejects the instanced draw while the instance buffer is bound.
    try {
        Render([&] {
            GL->DrawPrimitives({.Instances = instances.data(), .InstanceCount = 2}, fmx::TPrimitivesKind::Triangles,
                               narrow.Vertices.Buffer(), narrow.Indices.Buffer(), narrow.Vertices.Declaration(),
                               narrow.Vertices.VertexSize(), 4, narrow.Indices.IndexSize(), -1, &white, 1);
        });
        FAIL();
    } catch (const fmx::EContext3DException &e) {
        EXPECT_STREQ(e.what(), "Error in context method: DoDrawPrimitivesBatch: Error = 1281");
    }
    EXPECT_EQ(fmx::ReadGLError(), static_cast<GLenum>(GL_NO_ERROR));

    // The instance buffer was released: the next instanced draw binds it again and draws.
    const auto frame = Render([&] {
        GL->DrawTriangles({.Instances = instances.data(), .InstanceCount = 2}, narrow.Vertices, narrow.Indices, &white,
                          1.0f);
    });
    EXPECT_EQ(frame->Pixel(0, 4), 0xFFFFFFFFu);
    EXPECT_EQ(frame->Pixel(6, 4), 0xFFFFFFFFu);
}

TEST_F(DrawingTest, PassMaterialsReplaceTheObjectsOwnAndIntermediatePassesDrawAgain) {
    struct TColorSource : fmx::TMaterialSource {
        fmx::TContextShader *VS, *PS;
        fmx::TVector3D Color;
        TColorSource(fmx::TContextShader *vs, fmx::TContextShader *ps, fmx::TVector3D color)
            : fmx::TMaterialSource(nullptr), VS(vs), PS(ps), Color(color) {}
        std::unique_ptr<fmx::TMaterial> CreateMaterial() override {
            return std::make_unique<TColorMaterial>(VS, PS, Color);
        }
        int Applied() { return dynamic_cast<TPairMaterial &>(*Material()).Applied; }
        int Resets() { return dynamic_cast<TPairMaterial &>(*Material()).Resets; }
    };
    TQuad left(-1, 0);
    TColorMaterial red(FVS.get(), FPS.get(), {1, 0, 0, 1});
    TColorSource green(FVS.get(), FPS.get(), {0, 1, 0, 1});
    TMaterialController greenController(&green);
    TRenderPass pass(GL, &greenController);
    auto frame = Render([&] {
        GL->BeginRenderPass(&pass);
        struct TEnd {
            TCustomContextOpenGL *Gl;
            ~TEnd() { Gl->EndRenderPass(); }
        } end{GL};
        GL->DrawTriangles(left.Vertices, left.Indices, &red, 1.0f);
    });
    EXPECT_EQ(frame->Pixel(1, 3), 0xFF00FF00u) << "the pass's material, not the object's";
    EXPECT_EQ(frame->Pixel(6, 3), 0xFF0000FFu);
    EXPECT_EQ(green.Applied(), 1);
    EXPECT_EQ(green.Resets(), 1);

    // Outside the pass, each intermediate pass with a material draws the object once more with it.
    TColorSource white(FVS.get(), FPS.get(), {1, 1, 1, 1});
    TMaterialController whiteController(&white), noMaterial(nullptr);
    TRenderPass plain(GL, &noMaterial), again(GL, &whiteController);
    GL->AddIntermediatePass(&plain);
    GL->AddIntermediatePass(&again);
    frame = Render([&] { GL->DrawTriangles(left.Vertices, left.Indices, &red, 1.0f); });
    EXPECT_EQ(white.Applied(), 1);
    EXPECT_EQ(white.Resets(), 1);
    EXPECT_EQ(green.Applied(), 1) << "the pass has ended";
    EXPECT_EQ(frame->Pixel(1, 3), 0xFFFFFFFFu) << "the intermediate draw lands over the object's";
    GLint program = -1;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    EXPECT_EQ(program, 0) << "the draw leaves no program in use";
}

struct TLayer : TLayeredMaterialItem {
    fmx::TMaterialSource *Source = nullptr;
    fmx::TMaterialSource *LayerMaterial() const override { return Source; }
};

TEST_F(DrawingTest, LayeredMaterialsDrawBlendedPassesAndRestoreTheBlendState) {
    // A colour material that is also layered: its own pass, then the layers.
    struct TTwoLayers : TColorMaterial, ILayeredMaterial {
        using TColorMaterial::TColorMaterial;
        std::array<TLayer, 2> Items;
        int GetMaterialsCount() const override { return 2; }
        TLayeredMaterialItem *GetMaterialItem(fmx::TContext3D *, int index) override {
            return index >= 0 && index < 2 ? &Items[static_cast<size_t>(index)] : nullptr;
        }
    };
    TQuad all(-1, 1);
    TPairMaterialSource layerSource(FVS.get(), FPS.get());
    TTwoLayers layers(FVS.get(), FPS.get(), {0.25f, 0, 0, 1});
    layers.Items[0].Source = &layerSource;
    layers.Items[1].Source = nullptr; // no source: that layer is skipped
    const auto before = GL->GetBlendings();
    // The depth state the layers change comes back as it was, a depth offset of the caller's included.
    struct TDepthState {
        GLint Func = 0;
        GLboolean Write = GL_FALSE, OffsetOn = GL_FALSE;
        GLfloat Factor = 0, Units = 0;
        static TDepthState Read() {
            TDepthState s;
            glGetIntegerv(GL_DEPTH_FUNC, &s.Func);
            glGetBooleanv(GL_DEPTH_WRITEMASK, &s.Write);
            s.OffsetOn = glIsEnabled(GL_POLYGON_OFFSET_FILL);
            glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &s.Factor);
            glGetFloatv(GL_POLYGON_OFFSET_UNITS, &s.Units);
            return s;
        }
    } depthBefore, depthAfter;
    const auto frame = Render([&] {
        GL->SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOn, 0.5f, 3.0f);
        depthBefore = TDepthState::Read();
        GL->DrawTriangles(all.Vertices, all.Indices, &layers, 1.0f);
        depthAfter = TDepthState::Read();
        GL->SetPolygonOffsetFill(TPolygonOffsetFill::pofOffsetFillOff, 0, 0);
    });
    EXPECT_EQ(depthAfter.Func, depthBefore.Func);
    EXPECT_EQ(depthAfter.Write, depthBefore.Write);
    EXPECT_EQ(depthAfter.OffsetOn, GL_TRUE);
    EXPECT_EQ(depthAfter.Factor, 0.5f);
    EXPECT_EQ(depthAfter.Units, 3.0f);
    auto *layerMaterial = dynamic_cast<TPairMaterial *>(layerSource.Material());
    ASSERT_NE(layerMaterial, nullptr);
    EXPECT_EQ(layerMaterial->Applied, 1);
    EXPECT_EQ(layerMaterial->Resets, 1);
    const auto after = GL->GetBlendings();
    for (int i = 0; i < TCustomContextOpenGL::MaxDrawBuffersLimit(); ++i)
        EXPECT_EQ(after[static_cast<size_t>(i)], before[static_cast<size_t>(i)]) << "slot " << i;
    EXPECT_FALSE(GL->AlphaBlendEnabled());
    // The layer is drawn blended (One, OneMinusSrcColor) over the base: red grows from 0.25.
    const fmx::TAlphaColorRec pixel(frame->Pixel(4, 4));
    EXPECT_GT(pixel.R, 64);

    // The layers were that draw's: the next object, with a material of its own, is drawn without them.
    TColorMaterial plain(FVS.get(), FPS.get(), {0.25f, 0, 0, 1});
    const auto next = Render([&] { GL->DrawTriangles(all.Vertices, all.Indices, &plain, 1.0f); });
    EXPECT_EQ(layerMaterial->Applied, 1);
    EXPECT_NEAR(fmx::TAlphaColorRec(next->Pixel(4, 4)).R, 64, 1) << "the plain colour, no layer over it";
}

// Every pass that draws an object draws it at each of the draw's instances, and a layered material draws
// its layers wherever it is the material drawn with: the object's own, the current pass's or an
// intermediate pass's.
TEST_F(DrawingTest, EveryPassDrawsEachInstanceAndTheLayersOfTheMaterialItDrawsWith) {
    struct TLayered : TColorMaterial, ILayeredMaterial {
        using TColorMaterial::TColorMaterial;
        TLayer Item;
        int GetMaterialsCount() const override { return 1; }
        TLayeredMaterialItem *GetMaterialItem(fmx::TContext3D *, int index) override {
            return index == 0 ? &Item : nullptr;
        }
    };
    // Makes a colour material, layered with `layer` when one is given.
    struct TSource : fmx::TMaterialSource {
        fmx::TContextShader *VS, *PS;
        fmx::TVector3D Color;
        fmx::TMaterialSource *Layer;
        TSource(fmx::TContextShader *vs, fmx::TContextShader *ps, fmx::TVector3D color,
                fmx::TMaterialSource *layer = nullptr)
            : fmx::TMaterialSource(nullptr), VS(vs), PS(ps), Color(color), Layer(layer) {}
        std::unique_ptr<fmx::TMaterial> CreateMaterial() override {
            if (!Layer)
                return std::make_unique<TColorMaterial>(VS, PS, Color);
            auto layered = std::make_unique<TLayered>(VS, PS, Color);
            layered->Item.Source = Layer;
            return layered;
        }
        int Applied() { return dynamic_cast<TPairMaterial &>(*Material()).Applied; }
    };
    TQuad narrow(-1, -0.5f); // pixels 0..1, and 6..7 for the second instance
    const std::array<fmx::TMatrix3D, 2> instances = {fmx::TMatrix3D::Identity,
                                                     fmx::TMatrix3D::CreateTranslation({1.5f, 0, 0})};
    const TDrawDescription draw{.Instances = instances.data(), .InstanceCount = 2};
    TColorMaterial red(FInstancedVS.get(), FPS.get(), {1, 0, 0, 1});
    // A blue layer blended (One, OneMinusSrcColor) over green shows cyan.
    TSource blue(FInstancedVS.get(), FPS.get(), {0, 0, 1, 1});
    TSource green(FInstancedVS.get(), FPS.get(), {0, 1, 0, 1});
    TSource greenLayered(FInstancedVS.get(), FPS.get(), {0, 1, 0, 1}, &blue);
    constexpr uint32_t kGreen = 0xFF00FF00u, kCyan = 0xFF00FFFFu;
    auto expectBothInstances = [](fmx::TBitmap &frame, uint32_t colour, const char *what) {
        EXPECT_EQ(frame.Pixel(1, 4), colour) << what << ", first instance";
        EXPECT_EQ(frame.Pixel(6, 4), colour) << what << ", second instance";
        EXPECT_EQ(frame.Pixel(3, 4), 0xFF0000FFu) << what;
    };
    auto inPass = [&](TRenderPass &pass) {
        return Render([&] {
            GL->BeginRenderPass(&pass);
            struct TEnd {
                TCustomContextOpenGL *Gl;
                ~TEnd() { Gl->EndRenderPass(); }
            } end{GL};
            GL->DrawTriangles(draw, narrow.Vertices, narrow.Indices, &red, 1.0f);
        });
    };

    TMaterialController greenController(&green), layeredController(&greenLayered);
    TRenderPass greenPass(GL, &greenController), layeredPass(GL, &layeredController);
    expectBothInstances(*inPass(greenPass), kGreen, "the current pass's material");
    expectBothInstances(*inPass(layeredPass), kCyan, "the current pass's layered material");
    EXPECT_EQ(blue.Applied(), 1);

    GL->AddIntermediatePass(&greenPass);
    expectBothInstances(*Render([&] { GL->DrawTriangles(draw, narrow.Vertices, narrow.Indices, &red, 1.0f); }),
                        kGreen, "an intermediate pass");
    EXPECT_EQ(blue.Applied(), 1) << "the object's material is not layered";
    GL->AddIntermediatePass(&layeredPass);
    expectBothInstances(*Render([&] { GL->DrawTriangles(draw, narrow.Vertices, narrow.Indices, &red, 1.0f); }),
                        kCyan, "a layered intermediate pass");
    EXPECT_EQ(blue.Applied(), 2);
}

} // namespace
} // namespace velmora::test
