// The GLSL flavour of the node builder: the driver's identity becomes defines, and two helpers turn
// declarations and constant values into GLSL text. The vertex and fragment builders add their stage defines.
//
// The driver strings come through IVelmoraDriverInfo, so a builder can be made (and its text tested) without
// a GL context; by default they are the shared context's answers.
#pragma once

#include "lib/context/Velmora.Context.Texturing.h"
#include "lib/materials/Velmora.Material.Default.Nodes.h"

#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/MathValues.h"
#include "platform/fmx/math/Types.h"
#include "platform/fmx/math/Vectors.h"
#include "platform/sys/StringList.h"

#include <memory>
#include <string>

// The remaining records a constant may hold (the math module registers the others).
template <> struct sys::TValueRecordTraits<fmx::TPoint> { static constexpr const char *Name = "TPoint"; };
template <> struct sys::TValueRecordTraits<fmx::TMatrix> { static constexpr const char *Name = "TMatrix"; };

namespace velmora {

// The define that names the platform the shaders are generated on. It switches nothing in the text; on Linux
// it is "LINUX" rather than the name of a platform this build does not run on.
#ifdef _WIN32
inline constexpr const char *VelmoraPlatformDefine = "MSWINDOWS";
#else
inline constexpr const char *VelmoraPlatformDefine = "LINUX";
#endif

// What the driver reports; each answer is "" when the driver cannot be asked.
class IVelmoraDriverInfo {
public:
    virtual ~IVelmoraDriverInfo() = default;
    virtual std::string VendorName() const = 0;
    virtual std::string RendererName() const = 0;
    virtual std::string Version() const = 0;
    virtual std::string ExtensionString() const = 0;
};

// The shared rendering context's answers; all "" when there is no shared context.
class TVelmoraContextDriverInfo : public IVelmoraDriverInfo {
public:
    std::string VendorName() const override;
    std::string RendererName() const override;
    std::string Version() const override;
    std::string ExtensionString() const override;
};

// Fixed answers.
class TVelmoraFixedDriverInfo : public IVelmoraDriverInfo {
public:
    TVelmoraFixedDriverInfo(std::string vendor, std::string renderer, std::string version,
                            std::string extensions)
        : FVendor(std::move(vendor)), FRenderer(std::move(renderer)), FVersion(std::move(version)),
          FExtensions(std::move(extensions)) {}
    std::string VendorName() const override { return FVendor; }
    std::string RendererName() const override { return FRenderer; }
    std::string Version() const override { return FVersion; }
    std::string ExtensionString() const override { return FExtensions; }

private:
    std::string FVendor, FRenderer, FVersion, FExtensions;
};

class TVelmoraGLSLNodeBuilder : public TVelmoraNodeBuilder {
public:
    // No driver: the shared context is asked.
    explicit TVelmoraGLSLNodeBuilder(fmx::TMaterial *material,
                                     std::shared_ptr<const IVelmoraDriverInfo> driver = nullptr);

    std::string Vendor;
    std::string Renderer;
    std::string Version;
    std::unique_ptr<sys::TStringList> Extensions; // made by DoLoadOpenGLInfo

protected:
    virtual void DoLoadOpenGLInfo();
    // What both stages open with: the version line, the globals with the four structure types the block
    // uses, and the "ShaderData" block after the samplers.
    void DoSetupSharedNodes();
    // The platform define, then the upper-cased vendor, renderer, first version word and every extension,
    // in this order, each with the value True. A trailing blank in the extension text adds the empty name.
    void DoSetupDefaultDefines() override;

private:
    std::shared_ptr<const IVelmoraDriverInfo> FDriver;
};

class TVelmoraGLSLVertexShader : public TVelmoraGLSLNodeBuilder {
public:
    using TVelmoraGLSLNodeBuilder::TVelmoraGLSLNodeBuilder;
    // The user function "VertexShader" in the functions section.
    TVelmoraShaderFuncNode *UserFunction() const;

protected:
    // The driver defines, then "VERTEXSHADER", "VARYING_STRUCTS", "INOUTVARS".
    void DoSetupDefaultDefines() override;
    void DoSetupDefaultNodes() override;
};

class TVelmoraGLSLFragmentShader : public TVelmoraGLSLNodeBuilder {
public:
    using TVelmoraGLSLNodeBuilder::TVelmoraGLSLNodeBuilder;
    // The user function "SurfaceShader" in the functions section.
    TVelmoraShaderFuncNode *UserFunction() const;

protected:
    // The driver defines, then "FRAGMENTSHADER", "VARYING_STRUCTS", "INOUTVARS".
    void DoSetupDefaultDefines() override;
    void DoSetupDefaultNodes() override;
};

class TVelmoraGLSLShaderNodeHelper {
public:
    // "[type ]name[[n]|{}][ = value]": the type word when withType; the conditional value, else the
    // declaration's own, when withValue and one is set.
    static std::string VariableToString(const TVelmoraShaderNodeVariable &variable,
                                        const sys::TValue &conditional, bool withType, bool withValue);
    // GLSL literal text in the fixed en-US form: integers, true/false, floats with a point, and the vector,
    // colour and matrix records as constructors with two decimals and no grouping.
    static std::string ConstantValueToString(const sys::TValue &value);
};

// --- declaration and structure nodes ------------------------------------------------------------------

// "#version 430" and an empty line.
class TVelmoraGLSLPragma : public TVelmoraNodeEntity {
public:
    using TVelmoraNodeEntity::TVelmoraNodeEntity;
    std::string ToString() const override;
};

// One declaration; renders with its type and its (conditional or own) value.
class TVelmoraGLSLVariable : public TVelmoraVariableNode {
public:
    explicit TVelmoraGLSLVariable(TVelmoraNodeBuilder *builder);
    static std::unique_ptr<TVelmoraGLSLVariable> Build(TVelmoraNodeBuilder *builder, const std::string &name,
                                                       TVelmoraShaderNodeVariableType type);
    std::string ToString() const override;
};

class TVelmoraGLSLConstantValue : public TVelmoraConstantNode {
public:
    using TVelmoraConstantNode::TVelmoraConstantNode;
    static std::unique_ptr<TVelmoraGLSLConstantValue> Build(TVelmoraNodeBuilder *builder,
                                                            const std::string &name, const sys::TValue &value);
    std::string ToString() const override;
};

enum class TVelmoraGLSLLayoutKind : uint8_t { LayoutInput = 0, LayoutOutput = 1 };

// "layout (location = n) in|out <declaration>;" (or without the layout part) and an empty line.
class TVelmoraGLSLLayoutLocation : public TVelmoraNodeEntity {
public:
    using TVelmoraNodeEntity::TVelmoraNodeEntity;
    TVelmoraGLSLLayoutKind Kind = TVelmoraGLSLLayoutKind::LayoutInput;
    bool IsLayout = true;
    int32_t Index = 0;
    std::unique_ptr<TVelmoraGLSLVariable> Variable;
    std::string ToString() const override;
};

// "struct <Id>{" with one member declaration a line, then "};" and an empty line. Members carry no values.
class TVelmoraGLSLStructType : public TVelmoraStructTypeNode {
public:
    using TVelmoraStructTypeNode::TVelmoraStructTypeNode;
    std::string ToString() const override;
};

class TVelmoraGLSLLightType : public TVelmoraGLSLStructType {
public:
    explicit TVelmoraGLSLLightType(TVelmoraNodeBuilder *builder);
};
class TVelmoraGLSLTextureType : public TVelmoraGLSLStructType {
public:
    explicit TVelmoraGLSLTextureType(TVelmoraNodeBuilder *builder);
};
class TVelmoraGLSLMaterialType : public TVelmoraGLSLStructType {
public:
    explicit TVelmoraGLSLMaterialType(TVelmoraNodeBuilder *builder);
};
class TVelmoraGLSLPassDataType : public TVelmoraGLSLStructType {
public:
    explicit TVelmoraGLSLPassDataType(TVelmoraNodeBuilder *builder);
};

// The structure "TLocals" that main keeps its working values in.
class TVelmoraGLSLLocalsStructNode : public TVelmoraGLSLStructType {
public:
    explicit TVelmoraGLSLLocalsStructNode(TVelmoraNodeBuilder *builder) : TVelmoraGLSLStructType(builder) {
        Id = "TLocals";
    }
};
class TVelmoraGLSLVertexShaderLocalsStructNode : public TVelmoraGLSLLocalsStructNode {
public:
    explicit TVelmoraGLSLVertexShaderLocalsStructNode(TVelmoraNodeBuilder *builder);
};
class TVelmoraGLSLFragmentShaderLocalsStructNode : public TVelmoraGLSLLocalsStructNode {
public:
    explicit TVelmoraGLSLFragmentShaderLocalsStructNode(TVelmoraNodeBuilder *builder);
};

// A std140 uniform block at a binding point.
class TVelmoraGLSLUBO : public TVelmoraDeclarationNode {
public:
    using TVelmoraDeclarationNode::TVelmoraDeclarationNode;
    int32_t Binding = 0;
    std::string ToString() const override;
};
// The block "ShaderData" that the material fills each draw.
class TVelmoraGLSLUBOShaderData : public TVelmoraGLSLUBO {
public:
    explicit TVelmoraGLSLUBOShaderData(TVelmoraNodeBuilder *builder);
};

// With a structure: "LOCALS.<member> = <value>;" for each present member that has a value. Without one,
// its own members as local declarations.
class TVelmoraGLSLLocalsNode : public TVelmoraDeclarationNode {
public:
    using TVelmoraDeclarationNode::TVelmoraDeclarationNode;
    TVelmoraGLSLLocalsStructNode *Struct = nullptr; // not owned
    std::string ToString() const override;
};
class TVelmoraGLSLVertexShaderLocalsNode : public TVelmoraGLSLLocalsNode {
public:
    using TVelmoraGLSLLocalsNode::TVelmoraGLSLLocalsNode;
};
class TVelmoraGLSLLightingLocalsNode : public TVelmoraGLSLLocalsNode {
public:
    using TVelmoraGLSLLocalsNode::TVelmoraGLSLLocalsNode;
};

// The vertex attributes, by the names the context binds to fixed locations.
class TVelmoraGLSLAttributesNode : public TVelmoraDeclarationNode {
public:
    explicit TVelmoraGLSLAttributesNode(TVelmoraNodeBuilder *builder);
    std::string ToString() const override;
};

enum class TVelmoraGLSLInOutMode : uint8_t { VaryingIn = 0, VaryingOut = 1 };

// The varyings shared by the two stages: one struct variable "vars", or single declarations.
class TVelmoraGLSLInOutNode : public TVelmoraGLSLStructType {
public:
    explicit TVelmoraGLSLInOutNode(TVelmoraNodeBuilder *builder,
                                   TVelmoraGLSLInOutMode mode = TVelmoraGLSLInOutMode::VaryingIn);
    TVelmoraGLSLInOutMode Mode;
    std::string ToString() const override;
};

// "uniform sampler2D|sampler3D|samplerCube _<Id>;".
class TVelmoraGLSLTextureUniformNode : public TVelmoraNodeEntity {
public:
    explicit TVelmoraGLSLTextureUniformNode(TVelmoraNodeBuilder *builder, std::string id = "Texture0",
                                            TVelmoraTextureKind kind = TVelmoraTextureKind::Texture2D)
        : TVelmoraNodeEntity(builder), TextureKind(kind) {
        Id = std::move(id);
    }
    TVelmoraTextureKind TextureKind;
    std::string ToString() const override;
};

class TVelmoraGLSLMainNode : public TVelmoraEntryPointNode {
public:
    using TVelmoraEntryPointNode::TVelmoraEntryPointNode;
    std::string ToString() const override;
};

class TVelmoraGLSLForLoopNode : public TVelmoraForLoopNode {
public:
    using TVelmoraForLoopNode::TVelmoraForLoopNode;
    std::string ToString() const override;
};

// for(int i = 0; i < _LightsCount; i++){ ... } while lighting is on and not deferred. Needs the builder's
// globals to hold the "ShaderData" block already.
class TVelmoraGLSLLightsLoopNode : public TVelmoraGLSLForLoopNode {
public:
    explicit TVelmoraGLSLLightsLoopNode(TVelmoraNodeBuilder *builder);
    std::string ToString() const override;
};

// --- statement and library nodes of the two stages ----------------------------------------------------
// None keeps state: each decides its text from the builder's defines when rendered.

#define VELMORA_GLSL_TEXT_NODE(Name, Base)                                                                \
    class Name : public Base {                                                                             \
    public:                                                                                                \
        using Base::Base;                                                                                  \
        std::string ToString() const override;                                                            \
    };

// Vertex stage, and the sampling helpers both stages share.
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLTransformFuncsNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetTextureFuncsNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLAdjustPointSizeNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLMatricesOutNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetVertexPositionNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLDisplacementMappingGetNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLDisplacementMappingApplyNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLClippingPlaneGetNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLVertexShaderOutputNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLVertexPositionOutputNode, TVelmoraNodeEntity)

// Fragment library.
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLPackingFuncsNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetDirLightDirectionFuncNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetPointLightDirectionFuncNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetSpotLightDirectionFuncNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetLightDirectionFuncNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetSpotFalloffFuncNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetLightAttenuationFuncNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetShadingFuncsNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetTextureAtlasFuncNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLBasicShadowFuncsNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLFaketracingShadowFuncsNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLBumpFuncsNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLPOMFuncsNode, TVelmoraDeclarationNode)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLFogFuncNode, TVelmoraDeclarationNode)

// Fragment main before and inside the lights loop.
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLClippingPlaneNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLSpecularColorNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetFragViewDirNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLTextureCoordsNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLPOMApplyNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetNormalNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetBumpNormalNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetLightShadingNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLLightingSumNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLAddShadowNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLAddFaketracingShadowNode, TVelmoraNodeEntity)

// Fragment surface stage.
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLGetBaseColorNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLSpecularMapNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLAddEnvironmentNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLAddReflectionNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLAddRefractionNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLMergedColorOutputNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLFragColorOutputNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLColorClipNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLFogApplyNode, TVelmoraNodeEntity)
VELMORA_GLSL_TEXT_NODE(TVelmoraGLSLWeightedBlendedOITNode, TVelmoraNodeEntity)

#undef VELMORA_GLSL_TEXT_NODE

} // namespace velmora
