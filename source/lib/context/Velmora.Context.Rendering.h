// The vocabulary between the GL context and the render-pass controllers of the viewport: a render pass as
// the context sees it, the per-context registry of passes by id, the render context with the viewport's
// two rendering callbacks, and the fog settings.
#pragma once

#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/gfx/Material.h"
#include "platform/fmx/gfx/Texture.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/Types.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora {

enum class TRenderPassType : uint8_t { Pre = 0, Intermediate = 1, Post = 2 };
enum class TRenderPassMethod : uint8_t { RenderListToFBO = 0, RectToFBO = 1 };
enum class TRenderPassRenderingProc : uint8_t { DefaultRendering = 0, ListRendering = 1 };
// The values the shaders receive.
enum class TVelmoraFogMode : uint8_t { fmLinear = 2, fmExp = 4, fmExp2 = 8 };

inline constexpr fmx::TAlphaColorF VELMORA_FOG_COLOR_DEFAULT{0, 0, 0, 1};

struct TVelmoraFogSettings {
    bool Enabled = false;
    TVelmoraFogMode Mode = TVelmoraFogMode::fmLinear;
    float Density = 0;
    float FogStart = 0;
    float FogEnd = 0;
    fmx::TAlphaColorF Color = VELMORA_FOG_COLOR_DEFAULT;

    static TVelmoraFogSettings Create(bool enabled, TVelmoraFogMode mode, float density, float fogStart,
                                      float fogEnd);
};

class TRenderPass;
struct TRenderContext;

using TOnRenderingPass = std::function<void(fmx::TContext3D *context, int32_t iteration, TRenderPass *pass)>;
using TRenderListProc = std::function<void(TRenderContext &renderContext)>;

struct TRenderContext {
    void *Viewport = nullptr;
    TRenderListProc DefaultRenderingProc;
    TRenderListProc ListRenderingProc;

    // The context argument is not kept: a render context only carries the viewport's callbacks.
    static TRenderContext Create(fmx::TContext3D *context, void *viewport,
                                 TRenderListProc defaultRenderingProc, TRenderListProc listRenderingProc);
};

// What a render pass asks of the component that owns it (the viewport's render-pass controller).
class IRenderPassController {
public:
    virtual ~IRenderPassController() = default;
    virtual bool GetEnabled() const = 0;
    virtual void SetEnabled(bool value) = 0;
    // The pass material that replaces the objects' own while the pass renders (null for none).
    virtual fmx::TMaterialSource *GetShader() const = 0;
    virtual int Iterations() const = 0;
    virtual TRenderPassRenderingProc RenderProc() const = 0;
    virtual TRenderPassMethod Method() const = 0;
    virtual fmx::TTexture *GetOutputTexture() const = 0;
    // Draws `texture` over `rect` of the context, offset by `offset`.
    virtual void RenderToContext(fmx::TContext3D *context, fmx::TTexture *texture, const fmx::TRectF &rect,
                                 const fmx::TPointF &offset) = 0;
    virtual void BeginRenderPassRendering(fmx::TContext3D *context, fmx::TAlphaColor clearColor, float depth,
                                          uint32_t stencil) = 0;
    virtual fmx::TPoint ComputeRenderingSize(int width, int height) const = 0;
    virtual void EndRenderPassRendering(fmx::TContext3D *context) = 0;
};

class TRenderPass {
public:
    TRenderPass(fmx::TContext3D *context, IRenderPassController *controller)
        : FContext(context), FController(controller) {}
    virtual ~TRenderPass() = default;

    const std::string &Id() const noexcept { return FId; }
    void SetId(std::string id) { FId = std::move(id); }
    TRenderPassType Type() const noexcept { return FType; }
    void SetType(TRenderPassType type) { FType = type; }
    TRenderPassMethod Method() const noexcept { return FMethod; }
    void SetMethod(TRenderPassMethod method) { FMethod = method; }
    fmx::TContext3D *Context() const noexcept { return FContext; }
    IRenderPassController *Controller() const noexcept { return FController; }

    TOnRenderingPass OnBeginRendering;
    TOnRenderingPass OnEndRendering;

    bool GetEnabled() const;
    void SetEnabled(bool value);
    fmx::TMaterialSource *GetControllerShader() const;
    int GetIterations() const;
    // Saves the viewport, lets the controller bind and clear its target, sizes the viewport and makes the
    // pass current; false (and nothing changed) for a disabled pass.
    bool BeginScene();
    // Ends the scene BeginScene began, also when the pass switched itself off in between (a one-shot pass
    // does after its last iteration).
    void EndScene();
    // The controller is going: a scene it began ends now, while the controller is still whole (errors are
    // dropped: a controller being freed cannot report them), and the pass forgets it. A pass without a
    // controller is disabled and runs no further step.
    void Detach() noexcept;

private:
    std::string FId;
    TRenderPassType FType = TRenderPassType::Pre;
    TRenderPassMethod FMethod = TRenderPassMethod::RenderListToFBO;
    fmx::TContext3D *FContext;
    IRenderPassController *FController;
    std::array<int32_t, 4> FOldViewport{};
    bool FSceneBegun = false;
};

// The passes of one context by id, enumerated in registration order. A pass removed under a non-empty id
// is freed once nothing holds it any more (see Hold); one registered under an empty id is never freed here.
class TRenderPasses {
public:
    explicit TRenderPasses(fmx::TContext3D *context) : FContext(context) {}
    ~TRenderPasses();
    TRenderPasses(const TRenderPasses &) = delete;
    TRenderPasses &operator=(const TRenderPasses &) = delete;

    fmx::TContext3D *Context() const noexcept { return FContext; }
    // Raises sys::EListError when the id is taken.
    void Add(const std::string &id, TRenderPass *pass);
    // Replaces (freeing the old pass as Remove does) or adds.
    void AddOrSetValue(const std::string &id, TRenderPass *pass);
    void Remove(const std::string &id);
    void Clear();
    // The context's owner goes while one of these passes may be running (one of its handlers freed it):
    // every pass forgets its controller (see TRenderPass::Detach), and the registry lets go of all of them,
    // so none runs a further step. A running pass stays whole while its runner holds it.
    void DetachAndClear() noexcept;
    TRenderPass *Find(const std::string &id) const;
    bool ContainsKey(const std::string &id) const { return Find(id) != nullptr; }
    int Count() const noexcept { return static_cast<int>(FEntries.size()); }
    std::vector<TRenderPass *> GetPreProcessingPasses() const;
    std::vector<TRenderPass *> GetPostProcessingPasses() const;
    // A share in `pass` while it is registered, null once it is not: a pass removed (and so freed) while
    // the holder runs it stays whole until the holder lets go, and one removed before is not run at all.
    std::shared_ptr<TRenderPass> Hold(const TRenderPass *pass) const;

private:
    std::vector<TRenderPass *> EnabledOfType(TRenderPassType type) const;
    // The registry's share in a pass: the owning one under a non-empty id, one that frees nothing under
    // the empty id.
    static std::shared_ptr<TRenderPass> Share(const std::string &id, TRenderPass *pass);

    fmx::TContext3D *FContext;
    std::vector<std::pair<std::string, std::shared_ptr<TRenderPass>>> FEntries;
};

} // namespace velmora
