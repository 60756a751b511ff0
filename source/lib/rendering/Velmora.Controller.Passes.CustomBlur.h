// Blur passes: a fixed 19-tap kernel over another pass's output (or the picture drawn before), one direction
// per iteration, drawn as one rectangle into the pass's own texture; in ping-pong mode each iteration blurs
// the one before it, so two give the blur in both directions. The variance shadow-map blur softens a
// variance shadow map before the main picture.
#pragma once

#include "lib/rendering/Velmora.Controller.h"

namespace velmora {

enum class TPassBlurMode : uint8_t { Horizontal = 0, Vertical = 1 };

class TBlurMaterial : public TVelmoraRenderPassMaterial {
public:
    explicit TBlurMaterial(TVelmoraRenderPassMaterialSource *source) : TVelmoraRenderPassMaterial(source) {}
    TPassBlurMode FBlurMode = TPassBlurMode::Horizontal;
    float FBlurAmount = 3.0f;
    fmx::TTexture *InputTexture() const noexcept { return FInputTexture; }
    void SetInputTexture(fmx::TTexture *value) { FInputTexture = value; }

protected:
    void DoInitialize();
    void DoApply(fmx::TContext3D &context) override;

    fmx::TContextShader *FVertexShader = nullptr;
    fmx::TContextShader *FPixelShader = nullptr;
    fmx::TContextShader *FPixelShader2 = nullptr;
    fmx::TTexture *FInputTexture = nullptr;
};

class TVSMBlurMaterial : public TBlurMaterial {
public:
    explicit TVSMBlurMaterial(TVelmoraRenderPassMaterialSource *source) : TBlurMaterial(source) {
        FBlurAmount = 5.0f;
    }
};

class TBlurMaterialSource : public TVelmoraRenderPassMaterialSource {
public:
    // Listens for context resets from here to its end: the input pass's texture is read anew on each.
    explicit TBlurMaterialSource(TVelmoraRenderPassController *ownerPass);
    ~TBlurMaterialSource() override;
    int Iteration() const noexcept { return FIteration; }
    void SetIteration(int value) { FIteration = value; }
    TBlurMaterial *BlurMaterial();

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
    void DoPassesChanged(void *sender) override;

private:
    int FContextResetOvrId = 0;
    int FIteration = 0;
};

class TVSMBlurMaterialSource : public TBlurMaterialSource {
public:
    using TBlurMaterialSource::TBlurMaterialSource;

protected:
    std::unique_ptr<fmx::TMaterial> CreateMaterial() override;
};

class TVelmoraRenderPassBlur : public TVelmoraRenderPassController {
    VELMORA_CLASS(TVelmoraRenderPassBlur, TVelmoraRenderPassController, "Velmora.Controller.Passes.CustomBlur")
    explicit TVelmoraRenderPassBlur(fmx::TComponent *owner, std::string id = "")
        : TVelmoraRenderPassBlur(owner, std::move(id), true) {}
    ~TVelmoraRenderPassBlur() override;

    TPassBlurMode BlurMode() const;
    void SetBlurMode(TPassBlurMode value);
    float BlurAmount() const;
    void SetBlurAmount(float value);
    // On, the iterations alternate the direction, each after the first blurring what the one before it drew:
    // horizontally, then that vertically. Off, every iteration blurs the input in the BlurMode direction.
    bool PingPongMode() const noexcept { return FPingPongMode; }
    void SetPingPongMode(bool value) { FPingPongMode = value; }
    // What the iteration being drawn reads in ping-pong mode: a copy of the pass's output as the iteration
    // before it left it; none for the first iteration, which reads the input.
    fmx::TTexture *PingPongInput() const noexcept { return FPingPongInput; }
    static void PublishProperties(fmx::TPropertyPublisher<TVelmoraRenderPassBlur> &p);

protected:
    TVelmoraRenderPassBlur(fmx::TComponent *owner, std::string id, bool preset);
    void Preset() override;
    void DoOnBeginRenderPassSetup(int count, TRenderPass *pass) override;
    void DoOnEndRenderPassSetup(int count, TRenderPass *pass) override;
    TVelmoraRenderPassMaterialSource *CreateMaterialSource() override;
    TBlurMaterial *Material() const;

    bool FPingPongMode = true;
    std::unique_ptr<TBlurMaterialSource> FSource;

private:
    // The output cannot be read while it is drawn into: the next iteration reads this copy of it.
    fmx::TTexture *CopyOutput();
    std::unique_ptr<TVelmoraTextureBitmap> FPingPongCopy;
    fmx::TTexture *FPingPongInput = nullptr;
};

class TVelmoraRenderPassVSMBlur : public TVelmoraRenderPassBlur {
    VELMORA_CLASS(TVelmoraRenderPassVSMBlur, TVelmoraRenderPassBlur, "Velmora.Controller.Passes.VSMBlur")
    explicit TVelmoraRenderPassVSMBlur(fmx::TComponent *owner, std::string id = "");
    TVelmoraPassClass MaterialPassClass() const override { return TVelmoraPassClass::VSMBlur; }

protected:
    void Preset() override;
    // The blurred moments keep the precision of the variance map they come from (two floats), and read as
    // lit beyond its border.
    void DoOnCreateCompositeTexture(void *sender, const fmx::TPoint &size, float scale,
                                    std::unique_ptr<TVelmoraTextureBitmap> &texture) override;
    TVelmoraRenderPassMaterialSource *CreateMaterialSource() override;
};

} // namespace velmora
