// A sphere of radius 0.8 around the origin drawn into a 64 x 64 target on the real Mesa context, seen
// straight along +z from an eye at (0, 0, -2) with an orthographic projection (pixel x, y map to world
// -1..1), for checking materials by their pixels against the shading formulas.
#pragma once

#include "lib/context/Velmora.Context.GLES.h"
#include "lib/context/Velmora.Context.Shader.h"
#include "platform/fmx/core/Component.h"
#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/gfx/Material.h"
#include "platform/fmx/gfx/Shader.h"
#include "platform/fmx/gfx/VertexBuffer.h"
#include "support/GLTest.h"
#include "support/OffscreenContext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <numbers>

namespace velmora::test {

class SphereScene : public OffscreenTest<64> {
protected:
    static constexpr int kSize = 64;
    static constexpr float kRadius = 0.8f;
    static constexpr fmx::TAlphaColor kClear = 0xFF0000FF;

    void SetUp() override {
        OffscreenTest::SetUp();
        if (HasFatalFailure())
            return;
        BuildSphere(0xFFFFFFFF);
    }

    // 64 slices by 32 stacks with unit normals, tangents along the slices, binormals along the stacks,
    // coordinates 0..1 and one vertex colour.
    void BuildSphere(fmx::TAlphaColor color) {
        using F = fmx::TVertexFormat;
        constexpr int slices = 64, stacks = 32;
        FVertices = std::make_unique<fmx::TVertexBuffer>(
            fmx::TVertexFormats{F::Vertex, F::Normal, F::Color0, F::TexCoord0, F::BiNormal, F::Tangent},
            (slices + 1) * (stacks + 1));
        FIndices = std::make_unique<fmx::TIndexBuffer>(slices * stacks * 6);
        const double pi = std::numbers::pi;
        int v = 0;
        for (int j = 0; j <= stacks; ++j) {
            const double phi = pi * j / stacks; // from the top pole down
            for (int i = 0; i <= slices; ++i, ++v) {
                const double theta = 2 * pi * i / slices;
                const fmx::TPoint3D n{static_cast<float>(std::sin(phi) * std::cos(theta)),
                                      static_cast<float>(std::cos(phi)),
                                      static_cast<float>(std::sin(phi) * std::sin(theta))};
                FVertices->SetVertices(v, {n.X * kRadius, n.Y * kRadius, n.Z * kRadius});
                FVertices->SetNormals(v, n);
                FVertices->SetColor0(v, color);
                FVertices->SetTexCoord0(v, {static_cast<float>(i) / slices, static_cast<float>(j) / stacks});
                FVertices->SetTangents(v, {static_cast<float>(-std::sin(theta)), 0, static_cast<float>(std::cos(theta))});
                FVertices->SetBiNormals(v, {static_cast<float>(std::cos(phi) * std::cos(theta)),
                                            static_cast<float>(-std::sin(phi)),
                                            static_cast<float>(std::cos(phi) * std::sin(theta))});
            }
        }
        int k = 0;
        for (int j = 0; j < stacks; ++j)
            for (int i = 0; i < slices; ++i) {
                const auto a = static_cast<uint32_t>(j * (slices + 1) + i), b = a + slices + 1;
                for (uint32_t index : {a, b, a + 1, a + 1, b, b + 1})
                    FIndices->SetIndices(k++, index);
            }
    }

    // One white point light at the eye.
    void LightAtTheEye() {
        fmx::TLightDescription light;
        light.LightType = fmx::TLightType::Point;
        light.Color = 0xFFFFFFFF;
        light.Position = {0, 0, -2};
        GL->Lights() = {light};
    }

    // The sphere drawn with `material`, placed in the world by `model`.
    std::unique_ptr<fmx::TBitmap> Draw(fmx::TMaterial *material,
                                       const fmx::TMatrix3D &model = fmx::TMatrix3D::Identity) {
        return FOffscreen->Frame(kClear, [&] {
            GL->SetAutoRecalcProjectionMatrix(false);
            GL->SetProjectionMatrixDirect(fmx::TMatrix3D::CreateScaling({1, 1, 0.25f}));
            GL->SetCameraMatrix(fmx::TMatrix3D::CreateTranslation({0, 0, 2}));
            GL->SetMatrix(model);
            GL->SetContextState(fmx::TContextState::csZTestOn);
            GL->SetContextState(fmx::TContextState::csZWriteOn);
            GL->SetContextState(fmx::TContextState::csAllFace);
            GL->SetContextState(fmx::TContextState::csAlphaBlendOff);
            GL->DrawTriangles(*FVertices, *FIndices, material, 1.0f);
        });
    }

    // The front point of the sphere under pixel (x, y), which is also its normal divided by the radius.
    static fmx::TPoint3D SurfacePoint(int x, int y) {
        const float wx = (x + 0.5f) / kSize * 2 - 1, wy = 1 - (y + 0.5f) / kSize * 2;
        return {wx, wy, -std::sqrt(std::max(0.0f, kRadius * kRadius - wx * wx - wy * wy))};
    }
    // The angle between the surface normal and the direction to the eye (and light) under pixel (x, y).
    static double AngleToTheEye(int x, int y) {
        const fmx::TPoint3D p = SurfacePoint(x, y);
        const double n[3] = {p.X / kRadius, p.Y / kRadius, p.Z / kRadius};
        const double l[3] = {-p.X, -p.Y, -2.0 - p.Z};
        const double len = std::sqrt(l[0] * l[0] + l[1] * l[1] + l[2] * l[2]);
        return std::acos((n[0] * l[0] + n[1] * l[1] + n[2] * l[2]) / len);
    }
    static double Channel(fmx::TAlphaColor pixel, int shift) { return ((pixel >> shift) & 0xFF) / 255.0; }
    static double Red(fmx::TAlphaColor pixel) { return Channel(pixel, 16); }
    static double Green(fmx::TAlphaColor pixel) { return Channel(pixel, 8); }
    static double Blue(fmx::TAlphaColor pixel) { return Channel(pixel, 0); }

    std::unique_ptr<fmx::TVertexBuffer> FVertices;
    std::unique_ptr<fmx::TIndexBuffer> FIndices;
};

} // namespace velmora::test
