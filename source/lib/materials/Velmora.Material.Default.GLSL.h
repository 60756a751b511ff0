// The GLSL flavour of the node builder: the driver's identity becomes defines, and two helpers turn
// declarations and constant values into GLSL text. The vertex and fragment builders add their stage defines.
//
// The driver strings come through IVelmoraDriverInfo, so a builder can be made (and its text tested) without
// a GL context; by default they are the shared context's answers.
#pragma once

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
    // The platform define, then the upper-cased vendor, renderer, first version word and every extension,
    // in this order, each with the value True. A trailing blank in the extension text adds the empty name.
    void DoSetupDefaultDefines() override;

private:
    std::shared_ptr<const IVelmoraDriverInfo> FDriver;
};

class TVelmoraGLSLVertexShader : public TVelmoraGLSLNodeBuilder {
public:
    using TVelmoraGLSLNodeBuilder::TVelmoraGLSLNodeBuilder;

protected:
    // The driver defines, then "VERTEXSHADER", "VARYING_STRUCTS", "INOUTVARS".
    void DoSetupDefaultDefines() override;
    void DoSetupDefaultNodes() override;
};

class TVelmoraGLSLFragmentShader : public TVelmoraGLSLNodeBuilder {
public:
    using TVelmoraGLSLNodeBuilder::TVelmoraGLSLNodeBuilder;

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

} // namespace velmora
