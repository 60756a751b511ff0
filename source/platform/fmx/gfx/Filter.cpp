/*
 * Runs image filters on the GPU and keeps the list of filter classes that can be created by name.
 * A filter holds named, typed values, among them its input image; Apply uploads that image, draws
 * one full-target quad per pass with the pass's shader, and reads the last target back into a new
 * bitmap. Each pass after the first samples the texture the pass before it drew. The current
 * context and input texture are members set only while Apply runs, so the shader helpers depend on
 * being called from within a pass. The manager's functions share one mutex-guarded registry and
 * hand out copies of its entries.
 */
#include "platform/fmx/gfx/Filter.h"

#include "platform/fmx/gfx/VertexBuffer.h"
#include "platform/sys/Format.h"
#include "platform/sys/ScopeExit.h"
#include "platform/sys/Strings.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace fmx {

namespace {

// The output pixel's texture coordinate runs from 0 at the first row and column of the target to 1 at
// the last, as it does in the textures the passes read: one pass's result is the next one's input
// without any flip.
const char *const kFilterVertexShader = "attribute vec3 a_Position;\n"
                                        "attribute vec2 a_TexCoord0;\n"
                                        "varying vec4 TEX0;\n"
                                        "void main() {\n"
                                        "    TEX0 = vec4(a_TexCoord0, 0.0, 0.0);\n"
                                        "    gl_Position = vec4(a_Position, 1.0);\n"
                                        "}\n";

// These words complete the type mismatch message in Find, as in "is not a colour value".
const char *TypeName(TFilterValueType type) {
    switch (type) {
    case TFilterValueType::Float:
        return "float";
    case TFilterValueType::Point:
        return "point";
    case TFilterValueType::Color:
        return "colour";
    case TFilterValueType::Bitmap:
        return "image";
    }
    return "?";
}

// Entries stay in registration order and duplicates are kept, so the order decides which of two
// equally named filters a lookup finds. Lock must be held for every access to Classes.
struct TRegistry {
    std::mutex Lock;
    std::vector<std::pair<std::string, TFilterClass>> Classes; // category, class
};

// A function-local static is built on first use, so a filter registered during another unit's
// static initialisation still finds a constructed registry.
TRegistry &Registry() {
    static TRegistry registry;
    return registry;
}

// Only describes the texture. TextureOf initialises and fills the ones that hold images, while a
// render target goes to CreateFromTexture just as it is returned here.
std::unique_ptr<TTexture> NewTexture(int width, int height, bool linear, bool renderTarget) {
    auto texture = std::make_unique<TTexture>();
    texture->SetSize(width, height);
    texture->SetPixelFormat(TPixelFormat::BGRA);
    texture->SetStyle(renderTarget ? static_cast<uint8_t>(TTextureStyle::RenderTarget) : 0);
    const TTextureFilter filter = linear ? TTextureFilter::Linear : TTextureFilter::Nearest;
    texture->SetMinFilter(filter);
    texture->SetMagFilter(filter);
    return texture;
}

} // namespace

// --- values ---------------------------------------------------------------------------------------------

TFilterValueRec TFilterValueRec::Float(std::string name, std::string desc, float def, float min, float max) {
    // The default is passed twice because the current value starts out equal to it.
    return {std::move(name), std::move(desc), TFilterValueType::Float, def, def, min, max};
}

TFilterValueRec TFilterValueRec::Point(std::string name, std::string desc, TPointF def, TPointF min,
                                       TPointF max) {
    return {std::move(name), std::move(desc), TFilterValueType::Point, def, def, min, max};
}

TFilterValueRec TFilterValueRec::Color(std::string name, std::string desc, TAlphaColor def) {
    // A colour has no meaningful range, so both limits are just zero colours that keep the
    // record's shape.
    return {std::move(name), std::move(desc), TFilterValueType::Color, def, def, TAlphaColor(0), TAlphaColor(0)};
}

TFilterValueRec TFilterValueRec::Bitmap(std::string name, std::string desc) {
    // The null pointer is typed so that the variant holds the image alternative: std::get on an
    // unset image then yields null instead of throwing.
    const TFilterValue none = std::shared_ptr<const TBitmap>();
    return {std::move(name), std::move(desc), TFilterValueType::Bitmap, none, none, none, none};
}

// --- the filter -----------------------------------------------------------------------------------------

TFilter::TFilter(const TFilterRec &attr) : FName(attr.Name), FValues(attr.Values) {
    // The input is an ordinary value appended after the declared ones, so every filter has it and
    // the same lookup and setters serve it.
    FValues.push_back(TFilterValueRec::Bitmap(InputName, "Input image."));
    FVertexShader =
        TShaderManager::RegisterGLSLShaderOnce(VertexShaderName, TContextShaderKind::VertexShader, kFilterVertexShader, {});
}

TFilter::~TFilter() {
    // The contexts go before the textures they draw into.
    for (TTarget &target : FTargets)
        target.Context.reset();
}

// The first value with a matching name decides: if its type differs the search ends with an
// exception, and later entries are not tried. Callers therefore never get a null or a record of
// the wrong type.
const TFilterValueRec &TFilter::Find(const std::string &name, TFilterValueType type) const {
    for (const TFilterValueRec &v : FValues)
        if (sys::SameText(v.Name, name)) {
            if (v.ValueType != type)
                throw EFilterException(sys::Format("Filter %s: value %s is not a %s value", FName, name,
                                                   std::string(TypeName(type))));
            return v;
        }
    throw EFilterException(sys::Format("Filter %s has no value %s", FName, name));
}

TFilterValueRec &TFilter::Find(const std::string &name, TFilterValueType type) {
    return const_cast<TFilterValueRec &>(static_cast<const TFilter *>(this)->Find(name, type));
}

float TFilter::GetFilterValuesAsFloat(const std::string &name) const {
    // Find has already checked the type, so std::get matches as long as ValueType and the
    // alternative held in Value agree. The setters keep that rule by storing exactly the type they
    // asked Find for.
    return std::get<float>(Find(name, TFilterValueType::Float).Value);
}

TPointF TFilter::GetFilterValuesAsPoint(const std::string &name) const {
    return std::get<TPointF>(Find(name, TFilterValueType::Point).Value);
}

TAlphaColor TFilter::GetFilterValuesAsColor(const std::string &name) const {
    return std::get<TAlphaColor>(Find(name, TFilterValueType::Color).Value);
}

std::shared_ptr<const TBitmap> TFilter::GetFilterValuesAsBitmap(const std::string &name) const {
    return std::get<std::shared_ptr<const TBitmap>>(Find(name, TFilterValueType::Bitmap).Value);
}

void TFilter::SetFilterValue(const std::string &name, float value) {
    // The value is stored as given; the record's minimum and maximum are not applied here.
    Find(name, TFilterValueType::Float).Value = value;
}

void TFilter::SetFilterValue(const std::string &name, TPointF value) {
    Find(name, TFilterValueType::Point).Value = value;
}

void TFilter::SetFilterValueAsColor(const std::string &name, TAlphaColor value) {
    Find(name, TFilterValueType::Color).Value = value;
}

void TFilter::SetFilterValueAsBitmap(const std::string &name, const TBitmap &bitmap) {
    TFilterValueRec &v = Find(name, TFilterValueType::Bitmap);
    // A new bitmap object is made on each call instead of refilling the old one, so a pointer
    // handed out earlier by the getter keeps the earlier image, and the caller's bitmap need not
    // outlive the call.
    auto copy = std::make_shared<TBitmap>();
    copy->Assign(bitmap);
    v.Value = std::shared_ptr<const TBitmap>(std::move(copy));
}

TPoint TFilter::InputSize() const {
    const auto input = GetFilterValuesAsBitmap(InputName);
    return input ? TPoint(input->Width(), input->Height()) : TPoint(0, 0);
}

// Makes the result as large as the input. Apply takes whatever size comes back, and a zero or
// negative side makes it return an empty bitmap.
void TFilter::CalcSize(int &width, int &height) {
    const TPoint size = InputSize();
    width = size.X;
    height = size.Y;
}

void TFilter::SetShaderVector(const std::string &name, float x, float y, float z, float w) {
    if (!FContext)
        throw EFilterException(sys::Format("Filter %s: %s is set outside a pass", FName, name));
    FContext->SetShaderVariable(name, std::vector<TVector3D>{TVector3D(x, y, z, w)});
}

// Returns null for an unset or empty image. Otherwise the texture is made on first request and
// found again by the bitmap's address, so several passes, or two values sharing one bitmap, cost
// one upload. FValueTextures owns the result; callers must not keep it beyond the current Apply.
TTexture *TFilter::TextureOf(const TFilterValueRec &value) {
    const auto &bitmap = std::get<std::shared_ptr<const TBitmap>>(value.Value);
    if (!bitmap || bitmap->IsEmpty())
        return nullptr;
    for (auto &[source, texture] : FValueTextures)
        if (source == bitmap.get())
            return texture.get();
    auto texture = NewTexture(bitmap->Width(), bitmap->Height(), FAntiAlise, false);
    if (bitmap->PixelFormat() != TPixelFormat::BGRA)
        throw EFilterException(sys::Format("Filter %s: image %s is not 32-bit BGRA", FName, value.Name));
    texture->Initialize();
    texture->UpdateTexture(bitmap->Bits().data(), bitmap->Pitch());
    FValueTextures.emplace_back(bitmap.get(), std::move(texture));
    return FValueTextures.back().second.get();
}

TTexture *TFilter::InputTexture() {
    // Null outside a pass. Apply fetches its first input through TextureOf directly, because
    // FContext is not set yet at that point.
    return FContext ? TextureOf(Find(InputName, TFilterValueType::Bitmap)) : nullptr;
}

// Binds only the pass's shaders and its input, without sending the other values as LoadShaders
// does. Needs a current context, and an FPass that has an entry in FShaders.
void TFilter::SetPassShaders() {
    FContext->SetShaders(FVertexShader, FShaders[static_cast<size_t>(FPass)]);
    FContext->SetShaderVariable(InputName, FInput);
}

void TFilter::LoadShaders() {
    FContext->SetShaders(FVertexShader, FShaders[static_cast<size_t>(FPass)]);
    const TPoint size = InputSize();
    // The size divides the point values below, so a missing input counts as 1 by 1 to avoid
    // dividing by zero.
    const float iw = size.X > 0 ? static_cast<float>(size.X) : 1.0f;
    const float ih = size.Y > 0 ? static_cast<float>(size.Y) : 1.0f;
    for (const TFilterValueRec &v : FValues) {
        switch (v.ValueType) {
        case TFilterValueType::Float: {
            const float f = std::get<float>(v.Value);
            // The number fills all four components, so the shader reads the same value from
            // whichever it uses.
            SetShaderVector(v.Name, f, f, f, f);
            break;
        }
        case TFilterValueType::Point: {
            const TPointF p = std::get<TPointF>(v.Value);
            // Points are given in input pixels and sent as fractions of the image: (50, 20) on a
            // 200 x 100 input becomes (0.25, 0.2). The original input's size is used in every
            // pass, even when CalcSize chose another output size.
            SetShaderVector(v.Name, p.X / iw, p.Y / ih);
            break;
        }
        case TFilterValueType::Color: {
            const TAlphaColorRec c(std::get<TAlphaColor>(v.Value));
            // Channels go from 0..255 to 0..1 in the order red, green, blue, alpha, so 51 becomes
            // 0.2.
            SetShaderVector(v.Name, c.R / 255.0f, c.G / 255.0f, c.B / 255.0f, c.A / 255.0f);
            break;
        }
        case TFilterValueType::Bitmap:
            // The pass's input is the previous pass's result after the first pass.
            if (sys::SameText(v.Name, InputName))
                FContext->SetShaderVariable(v.Name, FInput);
            else if (TTexture *texture = TextureOf(v))
                FContext->SetShaderVariable(v.Name, texture);
            break;
        }
    }
}

std::unique_ptr<TBitmap> TFilter::Apply() {
    const auto input = GetFilterValuesAsBitmap(InputName);
    if (!input || input->IsEmpty())
        throw EFilterException(sys::Format("Filter %s has no input image", FName));
    int width = input->Width(), height = input->Height();
    CalcSize(width, height);
    auto output = std::make_unique<TBitmap>();
    // An empty bitmap, not null, is the answer when there is nothing to draw.
    if (width <= 0 || height <= 0)
        return output;

    // Targets are kept between calls and reused while the output size stays the same. On a change
    // the context goes first, since it draws into the texture.
    for (TTarget &target : FTargets)
        if (target.Texture && (target.Texture->Width() != width || target.Texture->Height() != height)) {
            target.Context.reset();
            target.Texture.reset();
        }
    // The cache is keyed by address, and a new bitmap could sit where an old one was, so nothing
    // may carry over from an earlier run.
    FValueTextures.clear();

    // A quad over the whole target; the coordinate 0 lands on the first row (GL's bottom row).
    TVertexBuffer vertices(TVertexFormats{TVertexFormat::Vertex, TVertexFormat::TexCoord0}, 4);
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i) {
        // Maps 0..1 to clip space -1..1: corner (0, 1) goes to (-1, 1).
        vertices.SetVertices(i, TPoint3D(corners[i][0] * 2 - 1, corners[i][1] * 2 - 1, 0));
        vertices.SetTexCoord0(i, TPointF(corners[i][0], corners[i][1]));
    }
    TIndexBuffer indices(6);
    // Two triangles sharing the diagonal from corner 0 to corner 2 cover the target.
    const uint32_t order[6] = {0, 1, 2, 0, 2, 3};
    for (int i = 0; i < 6; ++i)
        indices.SetIndices(i, order[i]);

    // Runs on return and on any exception, so no pointer to a target or cached texture stays
    // behind and SetShaderVector refuses calls again.
    const auto reset = sys::ScopeExit([this]() noexcept {
        FContext = nullptr;
        FInput = nullptr;
        FValueTextures.clear();
    });

    FInput = TextureOf(Find(InputName, TFilterValueType::Bitmap));
    TTarget *last = nullptr;
    for (FPass = 0; FPass < FPassCount; ++FPass) {
        // The two targets alternate because a pass cannot sample the texture it draws into. With
        // three passes the targets are 0, 1, 0: pass 1 reads 0 and writes 1, pass 2 reads 1 and
        // overwrites 0.
        TTarget &target = FTargets[static_cast<size_t>(FPass % 2)];
        if (!target.Texture) {
            target.Texture = NewTexture(width, height, FAntiAlise, true);
            target.Context = TContextManager::CreateFromTexture(target.Texture.get(), TMultisample::None, false);
            if (!target.Context)
                throw EFilterException(sys::Format("Filter %s: no context to draw on", FName));
        }
        FContext = target.Context.get();
        if (!FContext->BeginScene())
            throw EFilterException(sys::Format("Filter %s: the context cannot draw", FName));
        {
            // A failed pass still closes its scene; the pass's own error is the one reported.
            auto endScene = sys::ScopeExitQuietly([this] { FContext->EndScene(); });
            FContext->Clear(TClearTarget::Color, 0, 1.0f, 0);
            // With depth, culling, blending and scissoring out of the way, every pixel of the quad
            // reaches the target and the shader's alpha is stored as computed rather than mixed
            // with the cleared colour.
            FContext->SetContextState(TContextState::cs2DScene);
            FContext->SetContextState(TContextState::csZWriteOff);
            FContext->SetContextState(TContextState::csZTestOff);
            FContext->SetContextState(TContextState::csAllFace);
            FContext->SetContextState(TContextState::csAlphaBlendOff);
            FContext->SetContextState(TContextState::csScissorOff);
            LoadShaders();
            FContext->DrawTriangles(vertices, indices, nullptr, 1.0f);
            // Dismissed before the normal EndScene, so the scene is not closed twice and an error
            // from this call reaches the caller.
            endScene.Dismiss();
            FContext->EndScene();
        }
        FInput = target.Texture.get();
        last = &target;
    }
    // The loop ends with FPass equal to FPassCount, one past the last pass; zero makes it a usable
    // shader index again.
    FPass = 0;

    output->SetSize(width, height);
    TBitmap read(width, height);
    last->Context->CopyToBitmap(read, TRect(0, 0, width, height));
    // The context reads its target from GL's top row down; our rows run the other way (see the quad).
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    // Copies the rows in reverse: for height 3, rows 0, 1, 2 come from 2, 1, 0. Both bitmaps are
    // addressed as rows of exactly width * 4 bytes, without padding.
    for (int y = 0; y < height; ++y)
        std::memcpy(output->Bits().data() + static_cast<size_t>(y) * rowBytes,
                    read.Bits().data() + static_cast<size_t>(height - 1 - y) * rowBytes, rowBytes);
    return output;
}

// --- the manager ----------------------------------------------------------------------------------------

void TFilterManager::RegisterFilter(const std::string &category, const TFilterClass &filterClass) {
    TRegistry &r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    r.Classes.emplace_back(category, filterClass);
}

void TFilterManager::UnInitialize() {
    TRegistry &r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    r.Classes.clear();
}

std::vector<std::string> TFilterManager::FilterCategories() {
    TRegistry &r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    // Each category is listed once, in order of first registration: entries A, B, A give A, B.
    std::vector<std::string> categories;
    for (const auto &[category, cls] : r.Classes)
        if (std::find(categories.begin(), categories.end(), category) == categories.end())
            categories.push_back(category);
    return categories;
}

std::vector<TFilterClass> TFilterManager::FiltersInCategory(const std::string &category) {
    TRegistry &r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    std::vector<TFilterClass> classes;
    for (const auto &[c, cls] : r.Classes)
        if (sys::SameText(c, category))
            classes.push_back(cls);
    return classes;
}

std::optional<TFilterClass> TFilterManager::FilterClassByName(const std::string &filterName) {
    TRegistry &r = Registry();
    std::lock_guard<std::mutex> lock(r.Lock);
    // The first registered match wins. FilterAttr runs with the lock held, so it must not call
    // back into the manager: the mutex is not recursive.
    for (const auto &[c, cls] : r.Classes)
        if (sys::SameText(cls.FilterAttr().Name, filterName))
            return cls;
    return std::nullopt;
}

std::unique_ptr<TFilter> TFilterManager::FilterByName(const std::string &filterName) {
    const std::optional<TFilterClass> cls = FilterClassByName(filterName);
    if (!cls)
        throw EFilterException(sys::Format("No filter named %s is registered", filterName));
    // The lookup returned a copy and released the lock, so the filter's constructor may itself use
    // the manager.
    return cls->Create();
}

} // namespace fmx
