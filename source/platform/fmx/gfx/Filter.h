// The platform's image filters: a filter is a set of named values and one or more fragment-shader passes
// drawn over its input image on offscreen texture contexts; the filter manager keeps the filter classes by
// category.
#pragma once

#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/gfx/Context3D.h"
#include "platform/fmx/gfx/Shader.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/Types.h"
#include "platform/sys/Exceptions.h"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fmx {

class EFilterException : public sys::Exception {
public:
    using sys::Exception::Exception;
};

enum class TFilterValueType : uint8_t { Float, Point, Color, Bitmap };

// A float, a point in pixels of the input image, a colour, or an image (shared, never changed in place).
using TFilterValue = std::variant<float, TPointF, TAlphaColor, std::shared_ptr<const TBitmap>>;

// One declared value of a filter: its current value beside the default and the allowed range (a range
// the user interface offers; code may set any value).
struct TFilterValueRec {
    std::string Name;
    std::string Desc;
    TFilterValueType ValueType = TFilterValueType::Float;
    TFilterValue Value;
    TFilterValue Default;
    TFilterValue Min;
    TFilterValue Max;

    static TFilterValueRec Float(std::string name, std::string desc, float def, float min, float max);
    static TFilterValueRec Point(std::string name, std::string desc, TPointF def, TPointF min, TPointF max);
    static TFilterValueRec Color(std::string name, std::string desc, TAlphaColor def);
    static TFilterValueRec Bitmap(std::string name, std::string desc);
};

// What a filter class declares: its name, description and values.
struct TFilterRec {
    std::string Name;
    std::string Desc;
    std::vector<TFilterValueRec> Values;
};

class TFilter;

// The class side of a filter: its declaration and how to make one.
struct TFilterClass {
    std::string ClassName;
    std::function<TFilterRec()> FilterAttr;
    std::function<std::unique_ptr<TFilter>()> Create;
};

template <class T> TFilterClass FilterClassOf(std::string className) {
    return {std::move(className), [] { return T::FilterAttr(); }, [] { return std::make_unique<T>(); }};
}

class TFilter {
public:
    virtual ~TFilter();
    TFilter(const TFilter &) = delete;
    TFilter &operator=(const TFilter &) = delete;

    // The input image every filter has, besides the values its class declares.
    static constexpr const char *InputName = "Input";
    // The shared vertex shader of all filters: hands the fragment shaders the output pixel's texture
    // coordinate in the varying TEX0.
    static constexpr const char *VertexShaderName = "filter.fvs";

    const std::vector<TFilterValueRec> &FilterValues() const noexcept { return FValues; }
    // Getters and setters by value name; an unknown name or a value of another type raises EFilterException.
    float GetFilterValuesAsFloat(const std::string &name) const;
    TPointF GetFilterValuesAsPoint(const std::string &name) const;
    TAlphaColor GetFilterValuesAsColor(const std::string &name) const;
    // Null when no image was set.
    std::shared_ptr<const TBitmap> GetFilterValuesAsBitmap(const std::string &name) const;
    void SetFilterValue(const std::string &name, float value);
    void SetFilterValue(const std::string &name, TPointF value);
    void SetFilterValueAsColor(const std::string &name, TAlphaColor value);
    // Keeps a copy of the image.
    void SetFilterValueAsBitmap(const std::string &name, const TBitmap &bitmap);
    void SetInput(const TBitmap &bitmap) { SetFilterValueAsBitmap(InputName, bitmap); }

    // Width and height of the input image in pixels; (0, 0) without one.
    TPoint InputSize() const;
    int PassCount() const noexcept { return FPassCount; }
    bool AntiAlise() const noexcept { return FAntiAlise; }
    bool NeedInternalSecondTex() const noexcept { return FNeedInternalSecondTex; }
    TContextShader *Shader(int index) const { return FShaders.at(static_cast<size_t>(index)); }

    // The output size for an input of W x H pixels; the base keeps the input size.
    virtual void CalcSize(int &width, int &height);

    // Uploads a four-component value to the pass being drawn; EFilterException outside a pass.
    void SetShaderVector(const std::string &name, float x, float y = 0.0f, float z = 0.0f, float w = 0.0f);

    // Draws the passes on the default context class and returns the result, of the size CalcSize gives
    // (an empty bitmap when that is 0 wide or high). Raises EFilterException without an input image.
    std::unique_ptr<TBitmap> Apply();

protected:
    explicit TFilter(const TFilterRec &attr);

    // Sets the vertex shader and the current pass's fragment shader on the filter context and uploads
    // every declared value under its own name: a float as four equal components, a point as fractions of
    // the input size, a colour as red, green, blue and alpha divided by 255, an image as a texture.
    virtual void LoadShaders();
    // Sets the vertex shader, the current pass's fragment shader and the texture the pass reads ("Input").
    void SetPassShaders();
    // The context of the pass being drawn; null outside Apply.
    TContext3D *FilterContext() const noexcept { return FContext; }
    // The texture of the input image itself, whatever pass is drawn; null outside Apply.
    TTexture *InputTexture();

    // The texture the current pass reads: the input image for the first pass, the previous pass's
    // result after it.
    TTexture *FInput = nullptr;
    std::array<TContextShader *, 10> FShaders{};
    int FPass = 0;
    int FPassCount = 1;
    // Geometry filters sample their input between texels, so they read it with linear filtering; the
    // others read whole texels.
    bool FAntiAlise = false;
    bool FNeedInternalSecondTex = true;
    TContextShader *FVertexShader = nullptr;

private:
    TFilterValueRec &Find(const std::string &name, TFilterValueType type);
    const TFilterValueRec &Find(const std::string &name, TFilterValueType type) const;
    TTexture *TextureOf(const TFilterValueRec &value);

    std::string FName;
    std::vector<TFilterValueRec> FValues;
    TContext3D *FContext = nullptr;
    // Textures of the image values for one Apply, made on first upload.
    std::vector<std::pair<const TBitmap *, std::unique_ptr<TTexture>>> FValueTextures;
    // The two render targets the passes take turns on, kept while their size fits.
    struct TTarget {
        std::unique_ptr<TTexture> Texture;
        std::unique_ptr<TContext3D> Context;
    };
    std::array<TTarget, 2> FTargets;
};

// The registry of filter classes by category, kept in registration order.
class TFilterManager {
public:
    static void RegisterFilter(const std::string &category, const TFilterClass &filterClass);
    // Forgets every registered filter class.
    static void UnInitialize();
    static std::vector<std::string> FilterCategories();
    static std::vector<TFilterClass> FiltersInCategory(const std::string &category);
    // The class whose declared name is `filterName` (case-insensitive); none when not registered.
    static std::optional<TFilterClass> FilterClassByName(const std::string &filterName);
    // A new filter of that name; raises EFilterException naming it when none is registered.
    static std::unique_ptr<TFilter> FilterByName(const std::string &filterName);
};

} // namespace fmx
