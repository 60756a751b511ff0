// The render-state side of the GL context: framework states, stencil, blending per draw buffer,
// smoothing, clip planes (data for the shaders), point sprites, pixel-store brackets and clears.
#include "lib/context/Velmora.Context.GLES.h"

#include "platform/fmx/core/Log.h"
#include "platform/fmx/gfx/ContextHandle.h"
#include "platform/fmx/gfx/CurrentContext.h"

#include <epoxy/egl.h>

#include <algorithm>
#include <mutex>

namespace velmora {
namespace {

// Turns framework render states, stencil settings, blending, clears and some older fixed-function
// switches into GL calls. Depth, colour-mask, culling, blending and capability changes made
// through TGLStateRecord are remembered per GL context, so a repeat inside a scene can be dropped
// before it reaches the driver. Callers fetch the record of the current context with Current;
// Forget marks its GL values unknown, so the next change is sent. Blending is kept twice: as
// settings per slot in Blendings and as the GL values last sent. Clears open the write masks for
// their own duration and then put them back.
bool gDefaultBlendingDetected = false;
TBlendSetting gDefaultBlending;

// An operation outside the five listed becomes GL_KEEP, which leaves the stored stencil value
// alone. The wrapping forms are found only in StencilOpExValue.
GLenum StencilOpValue(fmx::TStencilOp op) {
    switch (op) {
    case fmx::TStencilOp::Zero:
        return GL_ZERO;
    case fmx::TStencilOp::Replace:
        return GL_REPLACE;
    case fmx::TStencilOp::Increase:
        return GL_INCR;
    case fmx::TStencilOp::Decrease:
        return GL_DECR;
    case fmx::TStencilOp::Invert:
        return GL_INVERT;
    default:
        return GL_KEEP;
    }
}

GLenum StencilOpExValue(TStencilOpEx op) {
    switch (op) {
    case TStencilOpEx::Zero:
        return GL_ZERO;
    case TStencilOpEx::Replace:
        return GL_REPLACE;
    case TStencilOpEx::Increase:
        return GL_INCR;
    case TStencilOpEx::Decrease:
        return GL_DECR;
    case TStencilOpEx::Invert:
        return GL_INVERT;
    // The wrapping forms differ from GL_INCR and GL_DECR at the ends of the range: in an 8-bit
    // stencil buffer 255 plus one stays 255 with GL_INCR and becomes 0 with GL_INCR_WRAP.
    case TStencilOpEx::IncreaseWrap:
        return GL_INCR_WRAP;
    case TStencilOpEx::DecreaseWrap:
        return GL_DECR_WRAP;
    default:
        return GL_KEEP;
    }
}

// GL uses the same constants for stencil and depth comparisons, which is why SetDepthFunction can
// share this table. A value not listed becomes GL_ALWAYS, a test that lets each fragment through.
GLenum StencilFuncValue(fmx::TStencilFunc func) {
    switch (func) {
    case fmx::TStencilFunc::Never:
        return GL_NEVER;
    case fmx::TStencilFunc::Less:
        return GL_LESS;
    case fmx::TStencilFunc::Lequal:
        return GL_LEQUAL;
    case fmx::TStencilFunc::Greater:
        return GL_GREATER;
    case fmx::TStencilFunc::Gequal:
        return GL_GEQUAL;
    case fmx::TStencilFunc::Equal:
        return GL_EQUAL;
    case fmx::TStencilFunc::NotEqual:
        return GL_NOTEQUAL;
    default:
        return GL_ALWAYS;
    }
}

// FClippingPlanes is indexed through this clamp, so an index out of range lands on the nearest
// end: -3 becomes 0 and 9 becomes 7. A caller that passes 9 therefore reads or overwrites plane 7
// instead of failing.
int ClampPlane(int index) {
    return std::clamp(index, 0, 7);
}

// The six arguments share one type, so the compiler would not notice a swap: the two equations
// come first, then source and destination for colour, then source and destination for alpha.
void ApplyBlendTo(TGLStateRecord &gl, GLuint buffer, const TBlendSetting &v) {
    gl.Blend(buffer, TBlendEquationFuncHelper::ToValue(v.Func),
             TBlendEquationFuncHelper::ToValue(v.AlphaFunc), TBlendFactorHelper::ToValue(v.ColorSource),
             TBlendFactorHelper::ToValue(v.ColorDest), TBlendFactorHelper::ToValue(v.AlphaSource),
             TBlendFactorHelper::ToValue(v.AlphaDest));
}

// Within a scene a change already in place is skipped; outside one GL is always told.
bool Redundant(bool same) {
    // The setters write the record outside a scene too, where nothing is skipped, so its values
    // are already up to date when a scene begins.
    return same && TGLStateRecord::Skipping() && fmx::TContext3D::GlobalBeginSceneCount() > 0;
}

} // namespace

// ---- the shared record of GL state ------------------------------------------------------------------------

TGLStateRecord &TGLStateRecord::Current() {
    struct TEntry {
        EGLContext Context;
        uint32_t Generation;
        // Held by pointer so that the reference Current hands out stays valid when the vector
        // grows and moves its entries.
        std::unique_ptr<TGLStateRecord> Record;
    };
    // The preview draws on its own thread and GL context while other threads may draw on theirs: the list
    // of records is shared, each record belongs to the one thread whose context is current.
    static std::mutex lock;
    static std::vector<TEntry> records;
    const std::lock_guard<std::mutex> guard(lock);
    const EGLContext context = fmx::CurrentEGLContext();
    const uint32_t generation = fmx::TContextGeneration::Current();
    for (TEntry &entry : records)
        if (entry.Context == context) {
            // A matching handle is not enough. When the generation number has moved on, what was
            // recorded under this handle no longer counts, and an empty record takes its place.
            if (entry.Generation != generation) {
                // The old record is destroyed here, its Blendings included, so a reference from
                // Current must not be kept across a change of generation.
                entry.Record = std::make_unique<TGLStateRecord>();
                entry.Record->Forget();
                entry.Generation = generation;
            }
            return *entry.Record;
        }
    // First use of this context: the new record starts out unknown, so the first change of each
    // kind is sent to GL whatever its value.
    records.push_back({context, generation, std::make_unique<TGLStateRecord>()});
    records.back().Record->Forget();
    return *records.back().Record;
}

// Returns a reference, so callers can assign to it. Setting it to false makes Redundant answer
// false and each setter call GL; the switch is shared by all records and not kept per context.
bool &TGLStateRecord::Skipping() noexcept {
    static bool skipping = true;
    return skipping;
}

void TGLStateRecord::Forget() {
    // On and off are stored as 1 and 0, so -1 equals neither and the next request cannot be taken
    // for a repeat. Blendings is left alone: it holds the requested settings, not what GL is known
    // to have.
    FCaps.fill(-1);
    FBlendOn.fill(-1);
    FBlend.fill(TBlend{});
    FDepthMask = FColorMask = -1;
    // Zero is none of the GL constants for a depth function, winding or cull face, so it serves as
    // the unknown value here.
    FDepthFunc = FFrontFace = FCullFace = 0;
}

// The numbers are positions in FCaps. A capability that is to be tracked needs a case here and
// room in that array; the others get -1 and are sent to GL on each call.
int TGLStateRecord::CapIndex(GLenum cap) noexcept {
    switch (cap) {
    case GL_DEPTH_TEST:
        return 0;
    case GL_STENCIL_TEST:
        return 1;
    case GL_SCISSOR_TEST:
        return 2;
    case GL_CULL_FACE:
        return 3;
    default:
        return -1;
    }
}

void TGLStateRecord::Enable(GLenum cap, bool on) {
    const int i = CapIndex(cap);
    const int8_t value = on ? 1 : 0;
    if (i >= 0 && Redundant(FCaps[static_cast<size_t>(i)] == value))
        return;
    on ? glEnable(cap) : glDisable(cap);
    // Recorded after the GL call and only for tracked capabilities; an untracked one has no slot,
    // and -1 must not reach the array.
    if (i >= 0)
        FCaps[static_cast<size_t>(i)] = value;
}

void TGLStateRecord::EnableBlend(bool on) {
    const int8_t value = on ? 1 : 0;
    // FBlendOn has 32 entries, so a driver reporting more draw buffers is cut to 32, and one
    // reporting 8 has only the first 8 compared.
    const int slots = std::min(TCustomContextOpenGL::MaxDrawBuffersLimit(), 32);
    // With no slots the loop below would compare nothing and call that a match, so a count of zero
    // starts as different and the call goes to GL.
    bool same = slots > 0;
    for (int i = 0; i < slots; ++i)
        same = same && FBlendOn[static_cast<size_t>(i)] == value;
    if (Redundant(same))
        return;
    on ? glEnable(GL_BLEND) : glDisable(GL_BLEND);
    // glEnable and glDisable without an index switch blending for all draw buffers at once, so all
    // entries take the value, not just the compared ones.
    FBlendOn.fill(value);
}

// Switches one draw buffer. If the others differ from it afterwards, the next call of the
// unindexed overload finds a mismatch and sets all buffers again.
void TGLStateRecord::EnableBlend(GLuint buffer, bool on) {
    const int8_t value = on ? 1 : 0;
    // The bound check comes first because it guards the array access. A buffer from 32 up has no
    // entry, so its calls are sent without being recorded.
    if (buffer < 32 && Redundant(FBlendOn[buffer] == value))
        return;
    on ? glEnablei(GL_BLEND, buffer) : glDisablei(GL_BLEND, buffer);
    if (buffer < 32)
        FBlendOn[buffer] = value;
}

void TGLStateRecord::DepthMask(bool on) {
    const int8_t value = on ? 1 : 0;
    if (Redundant(FDepthMask == value))
        return;
    glDepthMask(on ? GL_TRUE : GL_FALSE);
    FDepthMask = value;
}

void TGLStateRecord::DepthFunc(GLenum func) {
    if (Redundant(FDepthFunc == func))
        return;
    glDepthFunc(func);
    FDepthFunc = func;
}

void TGLStateRecord::ColorMask(bool rgb, bool alpha) {
    // Packs both switches into one number: colour adds 1 and alpha adds 2. Colour without alpha is
    // 1, both are 3 and neither is 0, none of which equals the unknown value -1.
    const int8_t value = static_cast<int8_t>((rgb ? 1 : 0) | (alpha ? 2 : 0));
    if (Redundant(FColorMask == value))
        return;
    const GLboolean c = rgb ? GL_TRUE : GL_FALSE;
    glColorMask(c, c, c, alpha ? GL_TRUE : GL_FALSE);
    FColorMask = value;
}

void TGLStateRecord::FrontFace(GLenum mode) {
    if (Redundant(FFrontFace == mode))
        return;
    glFrontFace(mode);
    FFrontFace = mode;
}

void TGLStateRecord::CullFace(GLenum mode) {
    if (Redundant(FCullFace == mode))
        return;
    glCullFace(mode);
    FCullFace = mode;
}

// Sets the equations and factors for all draw buffers. The call is skipped only when each slot in
// use is known and holds the same six values; one slot changed through the indexed overload is
// enough to send it again.
void TGLStateRecord::Blend(GLenum equation, GLenum alphaEquation, GLenum source, GLenum dest,
                           GLenum alphaSource, GLenum alphaDest) {
    const std::array<GLenum, 6> values{equation, alphaEquation, source, dest, alphaSource, alphaDest};
    const int slots = std::min(TCustomContextOpenGL::MaxDrawBuffersLimit(), 32);
    bool same = slots > 0;
    for (int i = 0; i < slots; ++i)
        same = same && FBlend[static_cast<size_t>(i)].Known && FBlend[static_cast<size_t>(i)].Values == values;
    if (Redundant(same))
        return;
    glBlendEquationSeparate(equation, alphaEquation);
    glBlendFuncSeparate(source, dest, alphaSource, alphaDest);
    // The unindexed GL calls replace the values of each draw buffer, so the whole array is marked
    // known with them.
    FBlend.fill(TBlend{values, true});
}

void TGLStateRecord::Blend(GLuint buffer, GLenum equation, GLenum alphaEquation, GLenum source, GLenum dest,
                           GLenum alphaSource, GLenum alphaDest) {
    const std::array<GLenum, 6> values{equation, alphaEquation, source, dest, alphaSource, alphaDest};
    // Known is tested before the values because Forget leaves default values behind, which must
    // not pass for something GL was told.
    if (buffer < 32 && Redundant(FBlend[buffer].Known && FBlend[buffer].Values == values))
        return;
    glBlendEquationSeparatei(buffer, equation, alphaEquation);
    glBlendFuncSeparatei(buffer, source, dest, alphaSource, alphaDest);
    if (buffer < 32)
        FBlend[buffer] = TBlend{values, true};
}

// ---- framework states ------------------------------------------------------------------------------------

void TCustomContextOpenGL::DoSetContextState(fmx::TContextState state) {
    if (!IsContextAvailable())
        return;
    using S = fmx::TContextState;
    TGLStateRecord &gl = TGLStateRecord::Current();
    switch (state) {
    case S::csZTestOn:
        gl.Enable(GL_DEPTH_TEST, true);
        // Turning the depth test on also sets the comparison to less-or-equal. A different
        // function from SetDepthFunction must therefore be set after this state, or it is
        // replaced.
        gl.DepthFunc(GL_LEQUAL);
        break;
    case S::csZTestOff:
        gl.Enable(GL_DEPTH_TEST, false);
        break;
    case S::csZWriteOn:
        gl.DepthMask(true);
        break;
    case S::csZWriteOff:
        gl.DepthMask(false);
        break;
    case S::csAlphaBlendOn:
        gl.EnableBlend(true);
        break;
    case S::csAlphaBlendOff:
        gl.EnableBlend(false);
        break;
    case S::csStencilOn:
        gl.Enable(GL_STENCIL_TEST, true);
        break;
    case S::csStencilOff:
        gl.Enable(GL_STENCIL_TEST, false);
        break;
    case S::csColorWriteOn:
        // Opens alpha as well as colour, so an earlier SetAlphaWrite(false) has to be repeated
        // after this state if alpha is to stay closed.
        gl.ColorMask(true, true);
        break;
    case S::csColorWriteOff:
        gl.ColorMask(false, false);
        break;
    case S::csScissorOn:
        gl.Enable(GL_SCISSOR_TEST, true);
        break;
    case S::csScissorOff:
        gl.Enable(GL_SCISSOR_TEST, false);
        break;
    case S::csFrontFace:
        // Clockwise triangles count as front faces here and the back ones are dropped. The winding
        // is set again in csBackFace, so neither state depends on the other having run before.
        gl.FrontFace(GL_CW);
        gl.CullFace(GL_BACK);
        gl.Enable(GL_CULL_FACE, true);
        break;
    case S::csBackFace:
        gl.FrontFace(GL_CW);
        // Same winding as for csFrontFace, but the front faces are culled, which leaves the back
        // faces visible.
        gl.CullFace(GL_FRONT);
        gl.Enable(GL_CULL_FACE, true);
        break;
    case S::csAllFace:
        gl.Enable(GL_CULL_FACE, false);
        break;
    // The scene kinds change no GL state here; they only run into the error check below.
    case S::cs2DScene:
    case S::cs3DScene:
        break;
    }
    // The flags are read once after the switch, so an error left by an earlier GL call would be
    // reported under this method's name as well.
    if (const GLenum error = GLGetErrorFlags())
        RaiseContextExceptionFmt(this, contextstrings::SErrorInContextMethod, "DoSetContextState",
                                 static_cast<int>(error));
}

void TCustomContextOpenGL::SetDepthFunction(fmx::TStencilFunc func) {
    if (IsContextAvailable())
        TGLStateRecord::Current().DepthFunc(StencilFuncValue(func));
}

void TCustomContextOpenGL::DoSetStencilOp(fmx::TStencilOp fail, fmx::TStencilOp zFail,
                                          fmx::TStencilOp zPass) {
    if (!Valid())
        return;
    glStencilOp(StencilOpValue(fail), StencilOpValue(zFail), StencilOpValue(zPass));
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(this, fmx::contexttexts::SErrorInContextMethod, "DoSetStencilOp");
}

void TCustomContextOpenGL::DoSetStencilFunc(fmx::TStencilFunc func, uint32_t ref, uint32_t mask) {
    if (!Valid())
        return;
    // The reference value is passed as a signed integer because GL declares it so; the mask is
    // applied to both the reference and the stored value before they are compared.
    glStencilFunc(StencilFuncValue(func), static_cast<GLint>(ref), mask);
    if (GLGetErrorFlags() != 0)
        RaiseContextExceptionFmt(this, fmx::contexttexts::SErrorInContextMethod, "DoSetStencilFunc");
}

void TCustomContextOpenGL::SetTwoSidedRendering(TStencilOpEx frontFail, TStencilOpEx frontZFail,
                                                TStencilOpEx frontPass, TStencilOpEx backFail,
                                                TStencilOpEx backZFail, TStencilOpEx backPass,
                                                uint32_t frontMask, uint32_t backMask) {
    DoSetTwoSidedRendering(frontFail, frontZFail, frontPass, backFail, backZFail, backPass, frontMask,
                           backMask);
}

void TCustomContextOpenGL::DoSetTwoSidedRendering(TStencilOpEx frontFail, TStencilOpEx frontZFail,
                                                  TStencilOpEx frontPass, TStencilOpEx backFail,
                                                  TStencilOpEx backZFail, TStencilOpEx backPass,
                                                  uint32_t frontMask, uint32_t backMask) {
    glEnable(GL_STENCIL_TEST_TWO_SIDE_EXT);
    // With two-sided stencil on, glStencilOp and glStencilMask act on the active face only, so
    // each face is selected before its own operations and mask are set.
    glActiveStencilFaceEXT(GL_BACK);
    glStencilOp(StencilOpExValue(backFail), StencilOpExValue(backZFail), StencilOpExValue(backPass));
    glStencilMask(backMask);
    // The front face comes last because the selection persists: later glStencilOp, glStencilFunc
    // and glStencilMask calls then act on the front face.
    glActiveStencilFaceEXT(GL_FRONT);
    glStencilOp(StencilOpExValue(frontFail), StencilOpExValue(frontZFail), StencilOpExValue(frontPass));
    glStencilMask(frontMask);
}

void TCustomContextOpenGL::SetPolygonOffsetFill(TPolygonOffsetFill mode, float factor, float units) {
    DoSetPolygonOffsetFill(mode, factor, units);
}

void TCustomContextOpenGL::DoSetPolygonOffsetFill(TPolygonOffsetFill mode, float factor, float units) {
    if (mode == TPolygonOffsetFill::pofOffsetFillOn) {
        glEnable(GL_POLYGON_OFFSET_FILL);
        glPolygonOffset(factor, units);
    } else {
        // Factor and units are ignored when switching off; GL keeps the earlier pair, and
        // switching on sets both anew.
        glDisable(GL_POLYGON_OFFSET_FILL);
    }
}

void TCustomContextOpenGL::SetSmoothMode(const TSmoothSetting &setting) {
    DoSetSmoothMode(setting);
}

void TCustomContextOpenGL::DoSetSmoothMode(const TSmoothSetting &setting) {
    FSmoothTargets = setting;
    // These capabilities go straight to GL because the state record has no slot for them. All
    // three are written on each call, so a target absent from the setting is switched off.
    auto apply = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
    apply(GL_POINT_SMOOTH, setting.Has(TSmoothTarget::stPoints));
    apply(GL_LINE_SMOOTH, setting.Has(TSmoothTarget::stLines));
    apply(GL_POLYGON_SMOOTH, setting.Has(TSmoothTarget::stPolygons));
}

// The number of slots backed by a GL draw buffer, capped at the 32 entries of Blendings. With a
// limit of 8, slots 8 to 31 exist in the array but are held disabled by SetBlendingIn.
int TCustomContextOpenGL::BlendSlotCount() noexcept {
    return std::min(MaxDrawBuffersLimit(), 32);
}

// Built on first request and returned unchanged from then on. Setting the flag here also tells
// GetBlendings that the default has been detected.
TBlendSetting TCustomContextOpenGL::GetDefaultBlending() {
    if (!gDefaultBlendingDetected) {
        gDefaultBlending = TBlendSetting::CreateForFMX();
        gDefaultBlendingDetected = true;
    }
    return gDefaultBlending;
}

TBlendSetting TCustomContextOpenGL::GetGlobalBlending() {
    return GetDefaultBlending();
}

void TCustomContextOpenGL::SetGlobalBlending(const TBlendSetting &value) {
    TGLStateRecord &gl = TGLStateRecord::Current();
    // Resets all 32 entries first, because the loop below only reaches slots that have a draw
    // buffer.
    gl.Blendings.fill(TBlendSetting{});
    const TBlendSetting off = TBlendSetting::Create(false);
    for (int i = 0, slots = BlendSlotCount(); i < slots; ++i)
        SetBlendingIn(gl, i, off);
    // Must follow the loop: this unindexed switch acts on all draw buffers and would otherwise be
    // undone by the slots being turned off one by one.
    gl.EnableBlend(value.Enabled);
    // The global setting is stored in slot 0, while the other slots in use keep the disabled
    // setting from the loop.
    gl.Blendings[0] = value;
    if (!IsContextAvailable())
        return;
    const GLenum func = TBlendEquationFuncHelper::ToValue(value.Func);
    const GLenum alphaFunc = TBlendEquationFuncHelper::ToValue(value.AlphaFunc);
    const GLenum cs = TBlendFactorHelper::ToValue(value.ColorSource),
                 cd = TBlendFactorHelper::ToValue(value.ColorDest);
    const GLenum as = TBlendFactorHelper::ToValue(value.AlphaSource),
                 ad = TBlendFactorHelper::ToValue(value.AlphaDest);
    gl.Blend(func, alphaFunc, cs, cd, as, ad);
    if (const GLenum error = GLGetErrorFlags()) {
        // What GL refused is not in place.
        gl.Forget();
        fmx::Log::d("(TCustomContextOpenGL.SetGlobalBlending failed: %d, %d: %d > %d, %d > %d (Error = %d)",
                    static_cast<int>(func), static_cast<int>(alphaFunc), static_cast<int>(cs),
                    static_cast<int>(cd), static_cast<int>(as), static_cast<int>(ad),
                    static_cast<int>(error));
    }
}

TBlendSetting TCustomContextOpenGL::GetBlendingByIndex(int index) {
    // A slot without a draw buffer reads as disabled, the same answer SetBlendingIn stores for it.
    if (index >= 0 && index < BlendSlotCount())
        return TGLStateRecord::Current().Blendings[static_cast<size_t>(index)];
    return TBlendSetting::Create(false);
}

void TCustomContextOpenGL::SetBlendingByIndex(int index, const TBlendSetting &value) {
    // SetBlendingIn indexes Blendings without checking for negative or too large values, so the
    // array bounds are enforced here.
    if (index < 0 || index >= 32)
        return;
    SetBlendingIn(TGLStateRecord::Current(), index, value);
}

void TCustomContextOpenGL::SetBlendingIn(TGLStateRecord &gl, int index, const TBlendSetting &value) {
    // A slot beyond the driver's limit is stored as disabled and GL is not called. With 8 draw
    // buffers, asking for blending in slot 12 leaves slot 12 off.
    if (index >= BlendSlotCount()) {
        gl.Blendings[static_cast<size_t>(index)] = TBlendSetting::Create(false);
        return;
    }
    gl.Blendings[static_cast<size_t>(index)] = value;
    const auto buffer = static_cast<GLuint>(index);
    gl.EnableBlend(buffer, value.Enabled);
    // Factors are sent only for an enabled slot. While blending is off GL does not use them, and
    // the record keeps the ones last sent.
    if (value.Enabled && IsContextAvailable())
        ApplyBlendTo(gl, buffer, value);
}

std::array<TBlendSetting, 32> TCustomContextOpenGL::GetBlendings() {
    // The first call of the process applies the default blending to slot 0.
    if (!gDefaultBlendingDetected)
        SetBlendingByIndex(0, GetDefaultBlending());
    return TGLStateRecord::Current().Blendings;
}

void TCustomContextOpenGL::SetBlendings(const std::array<TBlendSetting, 32> &values) {
    TGLStateRecord &gl = TGLStateRecord::Current();
    gl.Blendings.fill(TBlendSetting{});
    // Runs over all 32 entries, not just the slots in use; SetBlendingIn replaces those past the
    // limit with the disabled setting whatever the caller passed.
    for (int i = 0; i < 32; ++i)
        SetBlendingIn(gl, i, values[static_cast<size_t>(i)]);
}

void TCustomContextOpenGL::EnableBlendingBuffers() {
    TGLStateRecord &gl = TGLStateRecord::Current();
    gl.Blendings.fill(TBlendSetting{});
    for (int i = 0; i < BlendSlotCount(); ++i)
        gl.Blendings[static_cast<size_t>(i)] = TBlendSetting::Create(true);
    gl.EnableBlend(true);
    // The unindexed form gives all draw buffers the same factors: source plus destination times
    // one minus source colour, and the same with source alpha for the alpha channel. A source of
    // 0.25 over 0.8 gives 0.25 + 0.8 * 0.75 = 0.85.
    gl.Blend(GL_FUNC_ADD, GL_FUNC_ADD, GL_ONE, GL_ONE_MINUS_SRC_COLOR, GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
}

void TCustomContextOpenGL::DisableBlendingBuffers() {
    // The record is looked up once: finding the current GL context is a driver call each time.
    TGLStateRecord &gl = TGLStateRecord::Current();
    gl.Blendings.fill(TBlendSetting{});
    const TBlendSetting off = TBlendSetting::Create(false);
    for (int i = 0, slots = BlendSlotCount(); i < slots; ++i)
        SetBlendingIn(gl, i, off);
    gl.EnableBlend(false);
}

void TCustomContextOpenGL::SetAlphaWrite(bool on) {
    // Colour is passed as true, so this call also opens colour writes that csColorWriteOff had
    // closed.
    TGLStateRecord::Current().ColorMask(true, on);
}

// Only stores the plane; no GL call is made. Enabling a slot that is already in use replaces its
// plane.
void TCustomContextOpenGL::ActivateClipPlane(int index, const TPlaneF &plane) {
    auto &slot = FClippingPlanes[static_cast<size_t>(ClampPlane(index))];
    slot.Plane = plane;
    slot.Enabled = true;
}

void TCustomContextOpenGL::DeactivateClipPlane(int index) {
    // Resets the whole slot, so the plane is lost along with the enabled flag and must be given
    // again to ActivateClipPlane.
    FClippingPlanes[static_cast<size_t>(ClampPlane(index))] = TClipPlaneF{};
}

TClipPlaneF TCustomContextOpenGL::GetClippingPlane(int index) const {
    return FClippingPlanes[static_cast<size_t>(ClampPlane(index))];
}

bool TCustomContextOpenGL::IsClippingPlaneActive(int index) const {
    return FClippingPlanes[static_cast<size_t>(ClampPlane(index))].Enabled;
}

void TCustomContextOpenGL::SetPointSprites(bool enabled) {
    if (!enabled) {
        glDisable(GL_POINT_SPRITE);
        return;
    }
    // Lets the vertex shader set the point size. Switching sprites off leaves this and the point
    // parameters as they are, since only GL_POINT_SPRITE is disabled there.
    glEnable(GL_VERTEX_PROGRAM_POINT_SIZE);
    // Coordinate replacement belongs to the active texture unit, so the unit the sprite is read
    // from has to be active before the call.
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
    glPointParameterf(GL_POINT_SIZE_MIN, FPointSizeMin);
    glPointParameterf(GL_POINT_SIZE_MAX, FPointSizeMax);
    glPointParameterf(GL_POINT_FADE_THRESHOLD_SIZE, FPointThreshold);
    glPointParameteri(GL_POINT_SPRITE_COORD_ORIGIN, static_cast<GLint>(FPointOrigin));
    glEnable(GL_POINT_SPRITE);
}

void TCustomContextOpenGL::SetPointSpriteTextureMode() {
    glTexEnvi(GL_POINT_SPRITE, GL_COORD_REPLACE, 1);
    // These parameters are stored in the texture bound to GL_TEXTURE_2D on the active unit. Bind
    // the sprite's texture first; the values stay with it afterwards.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
}

void TCustomContextOpenGLClass::SetPixelState(int, int, int, int, int) const {
    // Save the client pixel-store state, then start the transfer from the default values.
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // Zero switches off byte swapping and skipping, and a row length of zero makes GL take the row
    // length from the width of each transfer.
    for (GLenum name : {GL_UNPACK_SWAP_BYTES, GL_UNPACK_LSB_FIRST, GL_UNPACK_ROW_LENGTH,
                        GL_UNPACK_IMAGE_HEIGHT, GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS,
                        GL_UNPACK_SKIP_IMAGES, GL_PACK_SWAP_BYTES, GL_PACK_LSB_FIRST, GL_PACK_ROW_LENGTH,
                        GL_PACK_IMAGE_HEIGHT, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_PACK_SKIP_IMAGES})
        glPixelStorei(name, 0);
    // Rows start on 4-byte boundaries: three RGB byte pixels take 9 bytes, so the next row begins
    // at byte 12. Tightly packed data must set its own alignment after this call.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
}

void TCustomContextOpenGLClass::UnsetPixelState() const {
    // Must match one earlier SetPixelState: the saved states form a stack, and nested pairs have
    // to be closed in reverse order.
    glPopClientAttrib();
}

TClearMaskScope::TClearMaskScope(bool color, bool depth, bool stencil) {
    if (color) {
        glGetBooleanv(GL_COLOR_WRITEMASK, FColorMask);
        // Only a mask with some channel closed is opened and later restored. After
        // SetAlphaWrite(false) the mask is on, on, on, off, so the flag is set and alpha is opened
        // too.
        FColor = !(FColorMask[0] && FColorMask[1] && FColorMask[2] && FColorMask[3]);
        if (FColor)
            glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    if (depth) {
        FDepth = true;
        glGetBooleanv(GL_DEPTH_WRITEMASK, &FDepthMask);
        // glClear obeys the write masks, so with depth writes off the depth buffer would keep its
        // old contents. The mask is set directly, past the state record, which stays correct
        // because the destructor puts the old value back.
        glDepthMask(GL_TRUE);
    }
    if (stencil) {
        FStencil = true;
        glGetIntegerv(GL_STENCIL_WRITEMASK, &FStencilMask);
        // glClear takes its stencil mask from the front face, so the back mask needs no change.
        // All bits are opened so that the full clear value is written.
        glStencilMaskSeparate(GL_FRONT, ~0u);
    }
}

TClearMaskScope::~TClearMaskScope() {
    if (FColor)
        glColorMask(FColorMask[0], FColorMask[1], FColorMask[2], FColorMask[3]);
    if (FDepth)
        glDepthMask(FDepthMask);
    if (FStencil)
        glStencilMaskSeparate(GL_FRONT, static_cast<GLuint>(FStencilMask));
}

namespace {

// The buffers of the bound frame buffer, each with its value, under write masks opened for the clear.
void ClearBuffers(bool color, bool depth, bool stencil, fmx::TAlphaColor colorValue, float depthValue,
                  uint32_t stencilValue) {
    // Must live until after glClear: its destructor closes the masks again on leaving the
    // function. The scissor test is not touched, so an active scissor rectangle still limits the
    // clear.
    const TClearMaskScope masks(color, depth, stencil);
    GLbitfield mask = 0;
    if (depth) {
        mask |= GL_DEPTH_BUFFER_BIT;
        glClearDepth(depthValue);
    }
    if (stencil) {
        mask |= GL_STENCIL_BUFFER_BIT;
        glClearStencil(static_cast<GLint>(stencilValue));
    }
    if (color) {
        mask |= GL_COLOR_BUFFER_BIT;
        // Splits the packed colour into bytes and scales them to the range GL expects: a byte of
        // 51 becomes 0.2 and 255 becomes 1.
        const fmx::TAlphaColorRec c(colorValue);
        glClearColor(c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f);
    }
    // One call clears the requested buffers together. If none was requested the mask is 0 and GL
    // clears nothing.
    glClear(mask);
}

} // namespace

void TCustomContextOpenGL::DoClear(fmx::TClearTargets targets, fmx::TAlphaColor color, float depth,
                                   uint32_t stencil) {
    if (!Valid())
        return;
    // Depth and stencil are dropped from the request when the context was set up without them, so
    // asking for all three then clears colour alone.
    ClearBuffers(targets & static_cast<uint8_t>(fmx::TClearTarget::Color),
                 DepthStencil() && (targets & static_cast<uint8_t>(fmx::TClearTarget::Depth)),
                 DepthStencil() && (targets & static_cast<uint8_t>(fmx::TClearTarget::Stencil)), color, depth,
                 stencil);
    if (const GLenum error = GLGetErrorFlags())
        RaiseContextExceptionFmt(this, fmx::contexttexts::SErrorInContextMethod,
                                 sys::Format("DoClear (Error = %d)", static_cast<int>(error)));
}

void TCustomContextOpenGL::ClearEx(TRenderTargets targets, fmx::TAlphaColor color, float depth,
                                   uint32_t stencil) {
    DoClearEx(targets, color, depth, stencil);
}

void TCustomContextOpenGL::DoClearEx(TRenderTargets targets, fmx::TAlphaColor color, float depth,
                                     uint32_t stencil) {
    if (!Valid())
        return;
    // Color_0 stands for the colour part of glClear, which fills each draw buffer currently
    // enabled. To fill a single one, use ClearBufferFloat.
    ClearBuffers(targets & RenderTargetBit(TRenderTarget::Color_0),
                 DepthStencil() && (targets & RenderTargetBit(TRenderTarget::Depth)),
                 DepthStencil() && (targets & RenderTargetBit(TRenderTarget::Stencil)), color, depth, stencil);
    if (const GLenum error = GLGetErrorFlags())
        RaiseContextExceptionFmt(this, contextstrings::SErrorInContextMethod, "DoClearEx",
                                 static_cast<int>(error));
}

void TCustomContextOpenGL::ClearBufferFloat(int buffer, const std::array<float, 4> &values) {
    // The index is the position among the draw buffers, not an attachment constant. No masks are
    // opened here, so closed colour writes limit this clear, and the floats go in without
    // conversion from bytes.
    glClearBufferfv(GL_COLOR, buffer, values.data());
}

void TCustomContextOpenGL::SetMemoryBarrierBit() {
    // For framebuffer access that follows shader image writes; FetchMemoryBarrierBit is the
    // counterpart for reading such results through a sampler.
    glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT);
}
void TCustomContextOpenGL::FetchMemoryBarrierBit() {
    glMemoryBarrier(GL_TEXTURE_FETCH_BARRIER_BIT);
}

void TCustomContextOpenGL::BeginOrtho(float left, float top, float right, float bottom, float zNear,
                                      float zFar) {
    // GL wants left, right, bottom, top, while this method takes left, top, right, bottom. The
    // result is multiplied onto the current matrix, so the caller picks the matrix mode and loads
    // the identity first if needed.
    glOrtho(left, right, bottom, top, zNear, zFar);
}

void TCustomContextOpenGL::BeginOrtho(const TOrthographicData &d) {
    BeginOrtho(d.Left, d.Top, d.Right, d.Bottom, d._Near, d._Far);
}

void TCustomContextOpenGL::DrawScreenRectangle(const fmx::TAlphaColorF &color) {
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    // Maps the unit square to the whole viewport with y pointing down, so (0, 0) is the top left
    // corner and (1, 1) the bottom right.
    glOrtho(0, 1, 1, 0, 0, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glColor4f(color.R, color.G, color.B, color.A);
    glBegin(GL_QUADS);
    glVertex2f(0, 0);
    glVertex2f(0, 1);
    glVertex2f(1, 1);
    glVertex2f(1, 0);
    glEnd();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    // The matrix mode is not saved: whatever it was before, it is model-view on return. The colour
    // set by glColor4f also stays in place.
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
}

void TCustomContextOpenGL::DrawScreenRectangle(fmx::TAlphaColor color) {
    const fmx::TAlphaColorRec c(color);
    DrawScreenRectangle(fmx::TAlphaColorF{c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f});
}

} // namespace velmora
