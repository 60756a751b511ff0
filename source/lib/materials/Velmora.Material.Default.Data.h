// The CPU image of the "ShaderData" uniform block both generated default shaders declare (std140, binding
// 0): byte for byte what is uploaded once per draw, with the reserved fields standing for std140's gaps.
#pragma once

#include "lib/context/Velmora.Context.Types.h"
#include "lib/definitions/Velmora.DefTypes.h"
#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/Vectors.h"

#include <cstddef>
#include <cstdint>

namespace velmora {

// The block's _ShadingModel holds the ordinal of the definitions' TVelmoraShadingModel.

struct TVelmoraShaderPassData {
    fmx::TMatrix3D ShadowMapMatrix[8];
    fmx::TMatrix3D ReflectTextureMatrix;
    fmx::TMatrix3D RefractTextureMatrix;
    float ReflectionPower = 0;
    float RefractionPower = 0;
    float TranslucentDistance = 0;
    uint8_t Reserved[4] = {};
};

// The material, light and texture records are the context's (Velmora.Context.Types.h).
// Matrices are stored row by row; GLSL reads each row as a column, so the shader sees the transpose, which
// turns the platform's row vectors into GLSL's M * v.
struct TVelmoraShaderData {
    fmx::TMatrix3D ModelMatrix;
    fmx::TMatrix3D ModelViewProjectionMatrix;
    fmx::TMatrix3D ModelNormalMatrix;
    fmx::TMatrix3D ViewMatrix;
    fmx::TMatrix3D ProjectionMatrix;
    TVelmoraVector4 TimeInfo; // start, render, last, delta (seconds)
    TVelmoraVector4 EyePos;
    float ViewDir[3] = {};
    int32_t ShadingModel = 0;
    TVelmoraShaderMaterial Material;
    TVelmoraShaderLight Lights[8];
    int32_t LightsCount = 0;
    int32_t Options = 0; // bit 0: clip plane 0 active; bit 1: translucent pass
    int32_t FogMode = 0; // bit 0: enabled, plus the mode 2, 4 or 8
    float FogDensity = 0;
    float FogStart = 0;
    float FogEnd = 0;
    uint8_t Reserved0[8] = {};
    TVelmoraVector4 FogColor;
    TVelmoraVector4 FrustumMin, FrustumMax;
    TVelmoraVector4 SceneMin, SceneMax;
    TVelmoraVector4 BoundaryMin, BoundaryMax;
    TVelmoraVector4 ViewSize; // width, height (pixels), near and far limit
    TVelmoraVector4 ClippingPlane;
    TVelmoraShaderPassData PassData;

    // All zero but: Blinn-Phong, near 1 and far 1000, the material defaults, linear fog switched on with
    // density 0.001 from 100 to 500 in opaque black.
    static TVelmoraShaderData Create();
};

// The block's byte size as the driver reports it for the generated shaders.
inline constexpr int VELMORA_SHADERDATA_SIZE = 2864;

// A colour as the block's vec4 (R, G, B, A) and back.
inline TVelmoraVector4 ColorToVector(const fmx::TAlphaColorF &c) {
    return {c.R, c.G, c.B, c.A};
}
inline fmx::TAlphaColorF VectorToColor(const TVelmoraVector4 &v) {
    return {v.X, v.Y, v.Z, v.W};
}

static_assert(sizeof(TVelmoraShaderPassData) == 656);
static_assert(offsetof(TVelmoraShaderPassData, TranslucentDistance) == 648);
static_assert(sizeof(TVelmoraShaderData) == VELMORA_SHADERDATA_SIZE);
static_assert(offsetof(TVelmoraShaderData, TimeInfo) == 320);
static_assert(offsetof(TVelmoraShaderData, ShadingModel) == 364);
static_assert(offsetof(TVelmoraShaderData, Material) == 368);
static_assert(offsetof(TVelmoraShaderData, Lights) == 1008);
static_assert(offsetof(TVelmoraShaderData, LightsCount) == 2032);
static_assert(offsetof(TVelmoraShaderData, FogEnd) == 2052);
static_assert(offsetof(TVelmoraShaderData, FogColor) == 2064);
static_assert(offsetof(TVelmoraShaderData, ViewSize) == 2176);
static_assert(offsetof(TVelmoraShaderData, ClippingPlane) == 2192);
static_assert(offsetof(TVelmoraShaderData, PassData) == 2208);

} // namespace velmora
