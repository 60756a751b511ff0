// Every triangle, line and point reaches the GPU here: the pass material substitution, vertices from caller
// memory or from a mesh's GPU buffers on fixed attribute locations, layered materials as blended passes,
// instancing, and a clean GL state after every draw, also after a failed one.
#include "lib/context/Velmora.Context.GLES.h"
#include "platform/sys/ScopeExit.h"

#include <optional>
#include <vector>

namespace velmora {
namespace {

constexpr const char *SBatchError = "DoDrawPrimitivesBatch: Error = %d";

struct TAttributeLayout {
    GLint Location;
    GLint Components;
    GLenum Type;
    GLboolean Normalized;
};

// The fixed location of each vertex element; Vertex is set up on its own.
std::optional<TAttributeLayout> LayoutOf(fmx::TVertexFormat format) {
    using F = fmx::TVertexFormat;
    const int n = static_cast<int>(format);
    switch (format) {
    case F::Normal:
        return TAttributeLayout{ATTRIB_NORMAL, 3, GL_FLOAT, GL_FALSE};
    case F::Color0:
    case F::Color1:
    case F::Color2:
    case F::Color3:
        // A packed colour lies in memory as blue, green, red, alpha: GL_BGRA hands it to the shader as rgba.
        return TAttributeLayout{ATTRIB_COLOR0 + n - static_cast<int>(F::Color0), GL_BGRA, GL_UNSIGNED_BYTE,
                                GL_TRUE};
    case F::ColorF0:
    case F::ColorF1:
    case F::ColorF2:
    case F::ColorF3:
        return TAttributeLayout{ATTRIB_COLOR0 + n - static_cast<int>(F::ColorF0), 4, GL_FLOAT, GL_FALSE};
    case F::TexCoord0:
    case F::TexCoord1:
    case F::TexCoord2:
    case F::TexCoord3:
        return TAttributeLayout{ATTRIB_TEXCOORD0 + n - static_cast<int>(F::TexCoord0), 2, GL_FLOAT, GL_FALSE};
    case F::BiNormal:
        return TAttributeLayout{ATTRIB_BINORMAL, 3, GL_FLOAT, GL_FALSE};
    case F::Tangent:
        return TAttributeLayout{ATTRIB_TANGENT, 3, GL_FLOAT, GL_FALSE};
    default:
        return std::nullopt;
    }
}

const void *At(const uint8_t *base, std::size_t offset) {
    return base + offset;
}

void SetupVertexPosition(const fmx::TVertexDeclaration &declaration, const uint8_t *base, int stride,
                         std::optional<std::size_t> offset) {
    for (const auto &element : declaration)
        if (element.Format == fmx::TVertexFormat::Vertex) {
            glVertexAttribPointer(ATTRIB_VERTEX, 3, GL_FLOAT, GL_FALSE, stride,
                                  At(base, offset ? *offset : static_cast<std::size_t>(element.Offset)));
            glEnableVertexAttribArray(ATTRIB_VERTEX);
            return;
        }
}

// Only the attributes the current program reads: every enabled array is fetched for every vertex, read
// or not, and the mesh vertex carries far more than most shaders use. A layered draw sets them up once for
// programs still to come (its layers'), so it takes them all.
void SetupVertexData(const fmx::TVertexDeclaration &declaration, const uint8_t *base, int vertexSize,
                     bool allAttributes) {
    const TShaderProgram *program = allAttributes ? nullptr : TCustomContextOpenGL::GetCurrentProgram();
    const uint32_t active = program ? program->ActiveAttributes() : ~0u;
    for (const auto &element : declaration) {
        const auto layout = LayoutOf(element.Format);
        if (!layout || !(active & (1u << layout->Location)))
            continue;
        glVertexAttribPointer(static_cast<GLuint>(layout->Location), layout->Components, layout->Type,
                              layout->Normalized, vertexSize,
                              At(base, static_cast<std::size_t>(element.Offset)));
        glEnableVertexAttribArray(static_cast<GLuint>(layout->Location));
    }
}

// The welded copy of a static mesh for the current program: the bytes it reads are the position and each
// attribute it takes. A layered draw runs programs still to come, and a program that numbers its vertices
// would see other numbers, so neither is given one.
TMeshBufferObject::TWeldedGeometry *WeldedGeometryFor(TMeshBufferObject &cache,
                                                      const fmx::TVertexDeclaration &declaration,
                                                      int vertexSize, int indexSize, bool layered) {
    const TShaderProgram *program = TCustomContextOpenGL::GetCurrentProgram();
    if (layered || !program || program->ReadsVertexId() || !cache.IsStaticBufferAvailable())
        return nullptr;
    const uint32_t active = program->ActiveAttributes();
    std::vector<TMeshBufferObject::TVertexBytes> key;
    for (const auto &element : declaration) {
        const auto layout = LayoutOf(element.Format);
        if (element.Format == fmx::TVertexFormat::Vertex || (layout && (active & (1u << layout->Location))))
            key.push_back({element.Offset, fmx::VertexFormatSize(element.Format)});
    }
    return cache.WeldedStaticGeometry(key, vertexSize, indexSize);
}

// The elements a welded copy holds, at their places in its packed vertex.
fmx::TVertexDeclaration PackedDeclaration(const TMeshBufferObject::TWeldedGeometry &weld,
                                          const fmx::TVertexDeclaration &declaration) {
    fmx::TVertexDeclaration packed;
    for (const auto &element : declaration)
        for (size_t k = 0; k < weld.Key.size(); ++k)
            if (weld.Key[k].Offset == element.Offset &&
                weld.Key[k].Size == fmx::VertexFormatSize(element.Format)) {
                packed.push_back({element.Format, weld.PackedOffsets[k]});
                break;
            }
    return packed;
}

// How far towards the eye the layers' surface is drawn, in the depth buffer's smallest steps: a layer's
// program may place the surface by arithmetic of its own (a product of matrices, a displacement by nothing),
// which lands a few steps off the layered pass's depth either way.
constexpr float kLayerDepthSteps = 8.0f;

// The depth writes, the depth test and the depth offset a layered draw changes, as they were before it.
struct TLayerDepthState {
    GLboolean DepthWrite = GL_TRUE;
    GLint DepthFunc = GL_LEQUAL;
    GLboolean OffsetOn = GL_FALSE;
    GLfloat OffsetFactor = 0, OffsetUnits = 0;

    static TLayerDepthState Read() {
        TLayerDepthState state;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &state.DepthWrite);
        glGetIntegerv(GL_DEPTH_FUNC, &state.DepthFunc);
        state.OffsetOn = glIsEnabled(GL_POLYGON_OFFSET_FILL);
        glGetFloatv(GL_POLYGON_OFFSET_FACTOR, &state.OffsetFactor);
        glGetFloatv(GL_POLYGON_OFFSET_UNITS, &state.OffsetUnits);
        return state;
    }
    // The layers meet the surface the layered pass wrote wherever their own programs put it: at its depth or
    // a few steps in front of it passes (and a surface a layer's program moves outwards, wholly in front of
    // it), what lies behind it or behind anything standing before it (the mesh's own hidden side, another
    // object) does not. They write no depth of their own, so each meets the pass's and not the layer before it.
    static void ForLayers() {
        TGLStateRecord::Current().DepthMask(false);
        TGLStateRecord::Current().DepthFunc(GL_LEQUAL);
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(0.0f, -kLayerDepthSteps);
    }
    void Restore() const {
        TGLStateRecord::Current().DepthMask(DepthWrite == GL_TRUE);
        TGLStateRecord::Current().DepthFunc(static_cast<GLenum>(DepthFunc));
        glPolygonOffset(OffsetFactor, OffsetUnits);
        OffsetOn ? glEnable(GL_POLYGON_OFFSET_FILL) : glDisable(GL_POLYGON_OFFSET_FILL);
    }
};

std::array<TBlendSetting, 32> AllBlendings(const TBlendSetting &setting) {
    std::array<TBlendSetting, 32> slots;
    slots.fill(setting);
    return slots;
}

} // namespace

void TCustomContextOpenGL::ApplyShaderMaterial(fmx::TMaterial *material, const TDrawDescription &draw) {
    ApplyMaterial(material, draw.MaterialValues());
}

void TCustomContextOpenGL::ResetShaderMaterial(fmx::TMaterial *material) {
    if (material)
        material->Reset(*this);
}

void TCustomContextOpenGL::UploadInstances(int count, const void *data) {
    if (!FInstanceVAO)
        FInstanceVAO =
            std::make_unique<TBufferObject>(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
    const int64_t size = static_cast<int64_t>(count) * 64;
    FInstanceVAO->Bind();
    try {
        FInstanceVAO->Push(data, size);
    } catch (...) {
        FInstanceVAO->Unbind();
        throw;
    }
    FInstanceVAO->Unbind();
    if (const GLenum error = GLGetErrorFlags())
        throw sys::Exception(sys::Format("TCustomContextOpenGL.UploadInstances failed: %s",
                                         sys::Format("size=%d (Error = %d)", size, static_cast<int>(error))));
}

void TCustomContextOpenGL::DirectDrawPrimitives(fmx::TPrimitivesKind kind, const void *vertices,
                                                const void *indices,
                                                const fmx::TVertexDeclaration &declaration, int vertexSize,
                                                int vertexCount, int indexSize, int indexCount) {
    DoDrawPrimitives(kind, vertices, indices, declaration, vertexSize, vertexCount, indexSize, indexCount,
                     nullptr, fmx::TMaterialDraw{});
}

void TCustomContextOpenGL::DrawPrimitives(const TDrawDescription &draw, fmx::TPrimitivesKind kind,
                                          const void *vertices, const void *indices,
                                          const fmx::TVertexDeclaration &declaration, int vertexSize,
                                          int vertexCount, int indexSize, int indexCount,
                                          fmx::TMaterial *material, float opacity) {
    TDrawDescription described = draw;
    described.Opacity = opacity;
    DrawWithMaterial(material, described.MaterialValues(), [&] {
        DrawDescribed(described, kind, vertices, indices, declaration, vertexSize, vertexCount, indexSize,
                      indexCount, material);
    });
}

void TCustomContextOpenGL::DrawTriangles(const TDrawDescription &draw, const fmx::TVertexBuffer &vertices,
                                         const fmx::TIndexBuffer &indices, fmx::TMaterial *material,
                                         float opacity) {
    DrawPrimitives(draw, fmx::TPrimitivesKind::Triangles, vertices.Buffer(), indices.Buffer(),
                   vertices.Declaration(), vertices.VertexSize(), vertices.Length(), indices.IndexSize(),
                   indices.Length(), material, opacity);
}

void TCustomContextOpenGL::DoDrawPrimitives(fmx::TPrimitivesKind kind, const void *vertices,
                                            const void *indices, const fmx::TVertexDeclaration &declaration,
                                            int vertexSize, int vertexCount, int indexSize, int indexCount,
                                            fmx::TMaterial *material, const fmx::TMaterialDraw &values) {
    TDrawDescription described;
    described.Opacity = values.Opacity;
    DrawDescribed(described, kind, vertices, indices, declaration, vertexSize, vertexCount, indexSize,
                  indexCount, material);
}

void TCustomContextOpenGL::DrawDescribed(const TDrawDescription &draw, fmx::TPrimitivesKind kind,
                                         const void *vertices, const void *indices,
                                         const fmx::TVertexDeclaration &declaration, int vertexSize,
                                         int /*vertexCount*/, int indexSize, int indexCount,
                                         fmx::TMaterial *material) {
    fmx::TMaterial *passMaterial = nullptr;
    if (FCurrentPass)
        if (fmx::TMaterialSource *source = FCurrentPass->GetControllerShader())
            passMaterial = source->Material();
    // The pass material is reset also when the draw fails.
    const auto resetPass = sys::ScopeExitQuietly([this, passMaterial] { ResetShaderMaterial(passMaterial); });
    // The instance matrices go up once; the object's draw, its layers and every intermediate pass draw them.
    if (draw.InstanceCount > 0 && draw.Instances)
        UploadInstances(draw.InstanceCount, draw.Instances);
    // A layered material draws its layers over its own pass: the pass's material when that is a layered one,
    // else the object's. An intermediate pass draws the layers of its own material alone.
    ILayeredMaterial *layered = dynamic_cast<ILayeredMaterial *>(passMaterial);
    if (!layered)
        layered = dynamic_cast<ILayeredMaterial *>(material);
    ApplyShaderMaterial(passMaterial, draw);
    DrawBatch(draw, layered, kind, vertices, indices, declaration, vertexSize, indexSize, indexCount);
    for (TRenderPass *pass : FIntermediatePasses) {
        fmx::TMaterialSource *source = pass ? pass->GetControllerShader() : nullptr;
        if (!source)
            continue;
        fmx::TMaterial *intermediate = source->Material();
        const auto resetIntermediate =
            sys::ScopeExitQuietly([this, intermediate] { ResetShaderMaterial(intermediate); });
        ApplyShaderMaterial(intermediate, draw);
        DrawBatch(draw, dynamic_cast<ILayeredMaterial *>(intermediate), kind, vertices, indices, declaration,
                  vertexSize, indexSize, indexCount);
    }
    glUseProgram(0);
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(this, fmx::contexttexts::SErrorInContextMethod, "DoDrawPrimitives");
}

void TCustomContextOpenGL::DrawElements(GLenum mode, int indexSize, int count, const void *indices,
                                        int instances) {
    BindDeferredNeutralTextures();
    auto indexType = [&](const char *error) -> GLenum {
        if (indexSize == 2)
            return GL_UNSIGNED_SHORT;
        if (indexSize == 4)
            return GL_UNSIGNED_INT;
        throw sys::Exception(error);
    };
    if (instances <= 0) {
        // A program that places its vertices by the instance matrix draws the one instance at the current
        // matrix.
        const TShaderProgram *program = GetCurrentProgram();
        if (!program || !(program->ActiveAttributes() & (1u << ATTRIB_MODELMATRIX_V1))) {
            glDrawElements(mode, count, indexType("DrawElements(2): invalid index size"), indices);
            return;
        }
        const fmx::TMatrix3D model = CurrentMatrix();
        UploadInstances(1, &model);
        instances = 1;
    }
    if (!FInstanceVAO)
        FInstanceVAO =
            std::make_unique<TBufferObject>(TBufferUsage::StaticDraw, TBufferBindingTarget::_Array);
    // The unbind reads no error: a failed draw's error is the caller's to report, and a destructor must not
    // raise it.
    bool bound = false;
    const auto end = sys::ScopeExit([this, &bound] {
        if (bound)
            FInstanceVAO->UnbindQuietly();
    });
    FInstanceVAO->Bind();
    bound = true;
    for (GLuint k = 0; k < 4; ++k) {
        const GLuint location = ATTRIB_MODELMATRIX_V1 + k;
        glEnableVertexAttribArray(location);
        glVertexAttribPointer(location, 4, GL_FLOAT, GL_FALSE, 64, reinterpret_cast<const void *>(16 * k));
        glVertexAttribDivisor(location, 1);
    }
    const GLenum type = indexType("DrawElements(1): invalid index size");
    glDrawElementsInstanced(mode, count, type, indices, instances);
}

void TCustomContextOpenGL::DoDrawPrimitivesBatch(fmx::TPrimitivesKind kind, const void *vertices,
                                                 const void *indices,
                                                 const fmx::TVertexDeclaration &declaration, int vertexSize,
                                                 int /*vertexCount*/, int indexSize, int indexCount) {
    DrawBatch(TDrawDescription{}, nullptr, kind, vertices, indices, declaration, vertexSize, indexSize, indexCount);
}

void TCustomContextOpenGL::DrawBatch(const TDrawDescription &draw, ILayeredMaterial *layered,
                                     fmx::TPrimitivesKind kind, const void *vertices, const void *indices,
                                     const fmx::TVertexDeclaration &declaration, int vertexSize, int indexSize,
                                     int indexCount) {
    if (!Valid())
        return;
    TMeshBufferObject *const cache = draw.Cache;
    if (!cache && !vertices)
        return;
    try {
        const std::array<TBlendSetting, 32> savedBlendings = GetBlendings();
        float lineWidth = 1.0f;
        std::unique_ptr<sys::TMemoryStream> decompressed;
        bool staticVerticesBound = false;
        TMeshBufferObject::TWeldedGeometry *welded = nullptr;
        bool weldedVerticesBound = false;
        TBufferObject *vertexComponent = nullptr;
        const bool alphaWasOn = AlphaBlendEnabled();
        TLayerDepthState depthWas;
        if (layered)
            depthWas = TLayerDepthState::Read();
        GLenum mode = GL_TRIANGLES;

        // Steps that must run after every draw, a failed one included: otherwise buffers stay flagged bound,
        // attributes enabled and the blend state altered, and every later draw of the mesh fails.
        // Each step runs whatever the one before did; a GL error left behind is reported by the caller.
        const auto cleanup = sys::ScopeExit([&] {
            auto step = [](auto &&action) {
                try {
                    action();
                } catch (...) {
                }
            };
            if (layered) {
                step([&] {
                    if (!alphaWasOn)
                        SetContextState(fmx::TContextState::csAlphaBlendOff);
                });
                step([&] { SetBlendings(savedBlendings); });
                step([&] { depthWas.Restore(); });
            }
            if (mode == GL_LINES)
                glLineWidth(1.0f);
            for (GLuint i = 0; i < 16; ++i)
                glDisableVertexAttribArray(i);
            if (cache) {
                decompressed.reset();
                if (staticVerticesBound)
                    step([&] { cache->UnbindStaticVertices(); });
                if (weldedVerticesBound)
                    step([&] { welded->Vertices->Unbind(); });
                if (vertexComponent)
                    step([&] { vertexComponent->Unbind(); });
            }
        });

        const uint8_t *base = static_cast<const uint8_t *>(vertices);
        auto bindStaticVertexData = [&] {
            if (cache->IsStaticBufferAvailable()) {
                cache->BindStaticVertices();
                staticVerticesBound = true;
                base = nullptr; // attribute offsets are offsets into the bound buffer
            } else {
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                base = static_cast<const uint8_t *>(vertices);
            }
        };
        if (cache) {
            kind = cache->Kind();
            lineWidth = cache->LineWidth();
            using C = TMeshBufferComponent;
            if (cache->GetIsCompressed(C::Vertex)) {
                decompressed = cache->Decompress(C::Vertex);
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                SetupVertexPosition(declaration, static_cast<const uint8_t *>(decompressed->Memory()), 12, 0);
                bindStaticVertexData();
                SetupVertexData(declaration, base, vertexSize, layered != nullptr);
            } else if (cache->GetIsCompressed(C::All)) {
                decompressed = cache->Decompress(C::All);
                glBindBuffer(GL_ARRAY_BUFFER, 0);
                base = static_cast<const uint8_t *>(decompressed->Memory());
                SetupVertexPosition(declaration, base, vertexSize, std::nullopt);
                SetupVertexData(declaration, base, vertexSize, layered != nullptr);
            } else if (cache->ComponentAvailable(C::Vertex)) {
                TBufferObject *buffer = cache->GetComponent(C::Vertex);
                if (!buffer)
                    throw sys::Exception("uncompressed vertex position framebuffer not available");
                const int64_t size = buffer->Bind();
                vertexComponent = buffer;
                if (size < 1)
                    throw sys::Exception("failed to draw buffer - buffer object empty");
                SetupVertexPosition(declaration, nullptr, 12, std::nullopt);
                bindStaticVertexData();
                SetupVertexData(declaration, base, vertexSize, layered != nullptr);
            } else if (cache->ComponentAvailable(C::All) && cache->StaticBuffer() != cache) {
                // Whole vertices of its own (a baked frame's): they, not the static geometry's, are drawn.
                TBufferObject *buffer = cache->GetComponent(C::All);
                const int64_t size = buffer->Bind();
                vertexComponent = buffer;
                if (size < 1)
                    throw sys::Exception("failed to draw buffer - buffer object empty");
                base = nullptr;
                SetupVertexPosition(declaration, base, vertexSize, std::nullopt);
                SetupVertexData(declaration, base, vertexSize, layered != nullptr);
            } else if (cache->ComponentAvailable(C::All)) {
                welded = WeldedGeometryFor(*cache, declaration, vertexSize, indexSize, layered != nullptr);
                if (welded) {
                    welded->Vertices->Bind();
                    weldedVerticesBound = true;
                    const fmx::TVertexDeclaration packed = PackedDeclaration(*welded, declaration);
                    SetupVertexPosition(packed, nullptr, welded->PackedSize, std::nullopt);
                    SetupVertexData(packed, nullptr, welded->PackedSize, false);
                } else {
                    bindStaticVertexData();
                    SetupVertexPosition(declaration, base, vertexSize, std::nullopt);
                    SetupVertexData(declaration, base, vertexSize, layered != nullptr);
                }
            } else {
                throw sys::Exception("cache used, but no meshbuffer object found ...");
            }
        } else {
            glBindBuffer(GL_ARRAY_BUFFER, 0);
            SetupVertexPosition(declaration, base, vertexSize, std::nullopt);
            SetupVertexData(declaration, base, vertexSize, layered != nullptr);
        }

        switch (kind) {
        case fmx::TPrimitivesKind::Points:
            mode = GL_POINTS;
            break;
        case fmx::TPrimitivesKind::Lines:
            mode = GL_LINES;
            glLineWidth(lineWidth);
            break;
        default:
            mode = GL_TRIANGLES;
            break;
        }

        // Each layer is drawn at every instance of the draw.
        const int instances = draw.Instances ? draw.InstanceCount : 0;
        int draws = 1;
        if (layered) {
            draws = layered->GetMaterialsCount() + 1;
            if (!alphaWasOn)
                SetContextState(fmx::TContextState::csAlphaBlendOff);
            SetBlendings(AllBlendings(TBlendSetting{}));
        }
        for (int i = 0; i < draws; ++i) {
            fmx::TMaterial *layerMaterial = nullptr;
            if (i >= 1 && layered) {
                if (!alphaWasOn)
                    SetContextState(fmx::TContextState::csAlphaBlendOn);
                if (i == 1) {
                    SetBlendings(AllBlendings(TBlendSetting::Create(true)));
                    TLayerDepthState::ForLayers();
                }
                TLayeredMaterialItem *item = layered->GetMaterialItem(this, i - 1);
                fmx::TMaterialSource *layerSource = item ? item->LayerMaterial() : nullptr;
                if (!layerSource)
                    continue;
                layerMaterial = layerSource->Material();
                ApplyShaderMaterial(layerMaterial, draw);
            }
            const auto resetLayer =
                sys::ScopeExitQuietly([this, layerMaterial] { ResetShaderMaterial(layerMaterial); });
            if (cache) {
                TBufferObject *weldedIndices = welded ? welded->Indices.get() : nullptr;
                const int64_t size = weldedIndices ? weldedIndices->Bind() : cache->BindStaticIndices();
                const auto unbindIndices = sys::ScopeExitQuietly([cache, weldedIndices] {
                    if (weldedIndices)
                        weldedIndices->Unbind();
                    else
                        cache->UnbindStaticIndices();
                });
                if (size > 0) {
                    DrawElements(mode, indexSize, indexSize > 0 ? static_cast<int>(size / indexSize) : 0,
                                 nullptr, instances);
                    if (const GLenum error = GLGetErrorFlags())
                        RaiseContextExceptionFmt(
                            this, fmx::contexttexts::SErrorInContextMethod,
                            sys::Format("glDrawElements: Error = %d", static_cast<int>(error)));
                }
            } else {
                glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
                DrawElements(mode, indexSize, indexCount, indices, instances);
            }
            if (cache)
                if (const GLenum error = GLGetErrorFlags())
                    RaiseContextExceptionFmt(this, fmx::contexttexts::SErrorInContextMethod,
                                             sys::Format(SBatchError, static_cast<int>(error)));
        }
    } catch (const std::exception &e) {
        throw sys::Exception(std::string("Exception in TCustomContextOpenGL.DoDrawPrimitivesBatch(): ") +
                             e.what());
    }
    if (const GLenum error = GLGetErrorFlags())
        RaiseContextExceptionFmt(this, fmx::contexttexts::SErrorInContextMethod,
                                 sys::Format(SBatchError, static_cast<int>(error)));
}

} // namespace velmora
