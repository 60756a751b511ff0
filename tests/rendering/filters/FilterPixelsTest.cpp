// Each filter drawn on the real GL context over a small fixture image and compared pixel by pixel with the
// same result worked out on the CPU from the filter's formula: texel reads as GL makes them (nearest, or
// bilinear for the geometry filters, clamped to the edge), 8-bit results between passes.
#include "lib/rendering/Velmora.Filter.Custom.h"
#include "support/GLTest.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

namespace velmora::test {
namespace {

using fmx::TPointF;
using RGBA = std::array<float, 4>; // 0..1, red first

// An image as the CPU reference works on it.
struct Image {
    int W = 0, H = 0;
    std::vector<RGBA> Px;
    Image(int w, int h) : W(w), H(h), Px(static_cast<size_t>(w * h), RGBA{0, 0, 0, 0}) {}
    RGBA &At(int x, int y) { return Px[static_cast<size_t>(y * W + x)]; }
    const RGBA &At(int x, int y) const { return Px[static_cast<size_t>(y * W + x)]; }
};

float Quantise(float v) {
    return static_cast<float>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255.0f)) / 255.0f;
}

Image Quantised(Image img) {
    for (RGBA &p : img.Px)
        for (float &c : p)
            c = Quantise(c);
    return img;
}

RGBA FromColor(fmx::TAlphaColor c) {
    const fmx::TAlphaColorRec r(c);
    return {r.R / 255.0f, r.G / 255.0f, r.B / 255.0f, r.A / 255.0f};
}

std::unique_ptr<fmx::TBitmap> ToBitmap(const Image &img) {
    auto b = std::make_unique<fmx::TBitmap>(img.W, img.H);
    for (int y = 0; y < img.H; ++y)
        for (int x = 0; x < img.W; ++x) {
            const RGBA &p = img.At(x, y);
            const auto byte = [](float v) { return static_cast<uint32_t>(std::lround(std::clamp(v, 0.0f, 1.0f) * 255)); };
            b->SetPixel(x, y, byte(p[3]) << 24 | byte(p[0]) << 16 | byte(p[1]) << 8 | byte(p[2]));
        }
    return b;
}

// Texel reads of GL with clamp-to-edge: u = 0 is the left edge of the first texel, 1 the right edge of the last.
RGBA Nearest(const Image &img, float u, float v) {
    const int x = std::clamp(static_cast<int>(std::floor(u * static_cast<float>(img.W))), 0, img.W - 1);
    const int y = std::clamp(static_cast<int>(std::floor(v * static_cast<float>(img.H))), 0, img.H - 1);
    return img.At(x, y);
}

RGBA Bilinear(const Image &img, float u, float v) {
    const float fx = u * static_cast<float>(img.W) - 0.5f, fy = v * static_cast<float>(img.H) - 0.5f;
    const int x0 = static_cast<int>(std::floor(fx)), y0 = static_cast<int>(std::floor(fy));
    const float ax = fx - static_cast<float>(x0), ay = fy - static_cast<float>(y0);
    const auto texel = [&](int x, int y) { return img.At(std::clamp(x, 0, img.W - 1), std::clamp(y, 0, img.H - 1)); };
    RGBA r{};
    for (int c = 0; c < 4; ++c)
        r[c] = (texel(x0, y0)[c] * (1 - ax) + texel(x0 + 1, y0)[c] * ax) * (1 - ay) +
               (texel(x0, y0 + 1)[c] * (1 - ax) + texel(x0 + 1, y0 + 1)[c] * ax) * ay;
    return r;
}

// Runs `pixel` for every output pixel with its texture coordinate t, as one pass of a filter.
Image Pass(int w, int h, const std::function<RGBA(TPointF)> &pixel) {
    Image out(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            out.At(x, y) = pixel({(static_cast<float>(x) + 0.5f) / static_cast<float>(w),
                                  (static_cast<float>(y) + 0.5f) / static_cast<float>(h)});
    return Quantised(out);
}

RGBA Scaled(RGBA c, float s) {
    for (float &v : c)
        v *= s;
    return c;
}

bool Inside(TPointF q) {
    return q.X >= 0 && q.X <= 1 && q.Y >= 0 && q.Y <= 1;
}

// Compares in 8-bit steps: every channel within `tolerance`, except for at most `allowedOff` pixels (where
// a point lies on a border up to the float rounding of GPU and CPU).
void ExpectImage(const fmx::TBitmap &actual, const Image &expected, int tolerance, int allowedOff = 0) {
    ASSERT_EQ(actual.Width(), expected.W);
    ASSERT_EQ(actual.Height(), expected.H);
    int off = 0;
    std::string first;
    for (int y = 0; y < expected.H; ++y)
        for (int x = 0; x < expected.W; ++x) {
            const RGBA a = FromColor(actual.Pixel(x, y));
            const RGBA &e = expected.At(x, y);
            for (int c = 0; c < 4; ++c)
                if (std::abs(std::lround(a[c] * 255) - std::lround(e[c] * 255)) > tolerance) {
                    if (off++ < 5)
                        first += "(" + std::to_string(x) + "," + std::to_string(y) + ") channel " + std::to_string(c) +
                                 ": " + std::to_string(std::lround(a[c] * 255)) + " expected " +
                                 std::to_string(std::lround(e[c] * 255)) + "\n";
                    break;
                }
        }
    EXPECT_LE(off, allowedOff) << first;
}

// A picture where every pixel differs: red across, green down, blue and alpha in a checker.
Image Fixture(int w, int h) {
    Image img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.At(x, y) = {static_cast<float>(x * 255 / (w - 1)) / 255.0f, static_cast<float>(y * 255 / (h - 1)) / 255.0f,
                            ((x + y) % 2) ? 200.0f / 255 : 40.0f / 255, ((x / 2 + y) % 3) ? 1.0f : 128.0f / 255};
    return img;
}

// An opaque disc of `colour` on transparent black.
Image Disc(int size, float radius, RGBA colour) {
    Image img(size, size);
    const float c = static_cast<float>(size) / 2;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            if (std::hypot(static_cast<float>(x) + 0.5f - c, static_cast<float>(y) + 0.5f - c) <= radius)
                img.At(x, y) = colour;
    return img;
}

constexpr float kGauss[19] = {0.03887254f, 0.04317348f, 0.04736194f, 0.05131925f, 0.05492492f, 0.05806265f, 0.06062653f,
                              0.06252690f, 0.06369559f, 0.03887254f, 0.06369559f, 0.06252690f, 0.06062653f, 0.05806265f,
                              0.05492492f, 0.05131925f, 0.04736194f, 0.04317348f, 0.03887254f}; // k = -8..10
constexpr float kGlow[8] = {0.09885297f, 0.09689555f, 0.09125279f, 0.08256894f,
                            0.07178199f, 0.05995736f, 0.04811690f, 0.03453786f}; // by |k|

// The weighted sum of samples along one axis, the coordinate clamped to [0, 1].
RGBA Kernel(const Image &img, TPointF t, bool horizontal, float width, int first, int count,
            const std::function<float(int)> &weight) {
    RGBA s{};
    for (int i = 0; i < count; ++i) {
        const int k = first + i;
        const float off = static_cast<float>(k) / width;
        const float u = std::clamp(horizontal ? t.X + off : t.X, 0.0f, 1.0f);
        const float v = std::clamp(horizontal ? t.Y : t.Y + off, 0.0f, 1.0f);
        const RGBA p = Nearest(img, u, v);
        for (int c = 0; c < 4; ++c)
            s[c] += p[c] * weight(k);
    }
    return s;
}

class FilterPixelsTest : public GLTest {};

TEST_F(FilterPixelsTest, CropIsTheChosenRectangle) {
    // Rectangles placed off the middle on both axes, so a mirrored one shows other pixels.
    const Image input = Fixture(64, 48);
    TVelmoraCropFilter crop;
    crop.SetInput(*ToBitmap(input));
    const struct {
        int Left, Top, Right, Bottom;
    } rects[] = {{10, 20, 42, 36}, {0, 0, 5, 3}, {50, 31, 64, 48}};
    for (const auto &r : rects) {
        SCOPED_TRACE(testing::Message() << "(" << r.Left << "," << r.Top << ")-(" << r.Right << "," << r.Bottom
                                        << ")");
        crop.SetFilterValue("LeftTop", TPointF(static_cast<float>(r.Left), static_cast<float>(r.Top)));
        crop.SetFilterValue("RightBottom", TPointF(static_cast<float>(r.Right), static_cast<float>(r.Bottom)));
        const auto out = crop.Apply();
        // The output is the input's rectangle from its left-top corner, pixel for pixel, row for row.
        Image expected(r.Right - r.Left, r.Bottom - r.Top);
        for (int y = 0; y < expected.H; ++y)
            for (int x = 0; x < expected.W; ++x)
                expected.At(x, y) = input.At(x + r.Left, y + r.Top);
        ExpectImage(*out, expected, 0);
    }
    // A rectangle partly outside the input: its pixels from the input where they lie on it (rows 5 to 11,
    // columns 0 to 9 of a 16 x 12 picture), transparent elsewhere.
    const Image small = Fixture(16, 12);
    crop.SetInput(*ToBitmap(small));
    crop.SetFilterValue("LeftTop", TPointF(-3, 5));
    crop.SetFilterValue("RightBottom", TPointF(10, 15));
    Image expected(13, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 13; ++x)
            if (x >= 3 && y + 5 < 12)
                expected.At(x, y) = small.At(x - 3, y + 5);
    ExpectImage(*crop.Apply(), expected, 0);
}

// The point (u, v) of the unit square that the homography taking the unit square's corners (0,0), (1,0),
// (1,1), (0,1) to `quad` maps to `p`: solved here as the eight linear equations of the inverse mapping
// (Gaussian elimination with pivoting, in double), independent of how the filter builds its matrix.
TPointF UnitSquarePointOf(const std::array<TPointF, 4> &quad, TPointF p) {
    const double unit[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    double a[8][9] = {};
    for (int i = 0; i < 4; ++i) {
        const double x = quad[i].X, y = quad[i].Y, u = unit[i][0], v = unit[i][1];
        const double row1[9] = {x, y, 1, 0, 0, 0, -u * x, -u * y, u};
        const double row2[9] = {0, 0, 0, x, y, 1, -v * x, -v * y, v};
        std::copy(row1, row1 + 9, a[2 * i]);
        std::copy(row2, row2 + 9, a[2 * i + 1]);
    }
    for (int c = 0; c < 8; ++c) {
        int pivot = c;
        for (int r = c + 1; r < 8; ++r)
            if (std::abs(a[r][c]) > std::abs(a[pivot][c]))
                pivot = r;
        std::swap(a[c], a[pivot]);
        for (int r = 0; r < 8; ++r)
            if (r != c) {
                const double f = a[r][c] / a[c][c];
                for (int k = c; k < 9; ++k)
                    a[r][k] -= f * a[c][k];
            }
    }
    double h[8];
    for (int i = 0; i < 8; ++i)
        h[i] = a[i][8] / a[i][i];
    const double w = h[6] * p.X + h[7] * p.Y + 1;
    return {static_cast<float>((h[0] * p.X + h[1] * p.Y + h[2]) / w),
            static_cast<float>((h[3] * p.X + h[4] * p.Y + h[5]) / w)};
}

TEST_F(FilterPixelsTest, AffineTransformRotatesAndScalesAboutTheCentre) {
    const Image square = Fixture(16, 16);
    TVelmoraAffineFilter affine;
    affine.SetInput(*ToBitmap(square));
    // Unchanged with the defaults; a quarter turn about the centre moves each texel to a texel.
    affine.SetFilterValue("Center", TPointF(8, 8));
    ExpectImage(*affine.Apply(), square, 1);
    affine.SetFilterValue("Rotation", 90.0f);
    Image turned(16, 16);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            turned.At(x, y) = square.At(15 - y, x);
    ExpectImage(*affine.Apply(), turned, 1);

    // Any angle and scale on a picture that is not square. The picture is turned by the angle about its
    // centre and scaled; the output is the box around the result, in whole pixels. Expected by hand: a point (u, v) of the
    // input, in pixels, lands at s (u cos a + v sin a, -u sin a + v cos a) (a quarter turn, as above, takes
    // (u, v) to (v, -u)), shifted so that the box starts at 0; each output pixel centre is taken back
    // through that mapping and read bilinearly.
    const Image input = Fixture(16, 12);
    affine.SetInput(*ToBitmap(input));
    const struct {
        float Degrees, Scale;
        TPointF Centre;
    } cases[] = {{90, 1, {5, 7}}, {30, 1.25f, {5, 7}}, {-45, 0.75f, {12, 3}}, {150, 2, {8, 6}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Degrees << " degrees, scale " << c.Scale);
        affine.SetFilterValue("Center", c.Centre);
        affine.SetFilterValue("Rotation", c.Degrees);
        affine.SetFilterValue("Scale", c.Scale);
        const double a = c.Degrees * std::numbers::pi / 180, s = c.Scale, co = std::cos(a), si = std::sin(a);
        const auto forward = [&](double u, double v) {
            return std::pair<double, double>{s * (u * co + v * si), s * (-u * si + v * co)};
        };
        double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
        for (const auto &[u, v] : {std::pair<double, double>{0, 0}, {16, 0}, {16, 12}, {0, 12}}) {
            const auto [x, y] = forward(u, v);
            minX = std::min(minX, x), maxX = std::max(maxX, x);
            minY = std::min(minY, y), maxY = std::max(maxY, y);
        }
        const int w = static_cast<int>(std::lround(maxX - minX)), h = static_cast<int>(std::lround(maxY - minY));
        const auto out = affine.Apply();
        ASSERT_EQ(out->Width(), w);
        ASSERT_EQ(out->Height(), h);
        ExpectImage(*out,
                    Pass(w, h,
                         [&](TPointF t) {
                             // One output pixel per input pixel of the box, whose left and bottom
                             // edges lie on the output's (the rounding of the size goes to the right
                             // and the top); back through the turn (its transpose) and the scale.
                             const double x = t.X * w + minX, y = maxY - (1 - t.Y) * h;
                             const double u = (x * co - y * si) / s, v = (x * si + y * co) / s;
                             const TPointF q(static_cast<float>(u / 16), static_cast<float>(v / 12));
                             return Inside(q) ? Bilinear(input, q.X, q.Y) : RGBA{0, 0, 0, 0};
                         }),
                    3, w * h / 50);
    }
}

TEST_F(FilterPixelsTest, PerspectiveTransformTakesTheCornersWhereTheyAreAsked) {
    const Image input = Fixture(16, 12);
    TVelmoraPerspectiveFilter perspective;
    perspective.SetInput(*ToBitmap(input));
    perspective.SetFilterValue("TopLeft", TPointF(0, 0));
    perspective.SetFilterValue("TopRight", TPointF(16, 0));
    perspective.SetFilterValue("BottomRight", TPointF(16, 12));
    perspective.SetFilterValue("BottomLeft", TPointF(0, 12));
    ExpectImage(*perspective.Apply(), input, 1);

    // A trapezoid, a shear (a parallelogram) and a strong perspective, each spanning the whole 16 x 12
    // box: every output pixel shows the input point the corner mapping sends there, found by solving the
    // mapping independently; outside the quad nothing is drawn.
    const std::array<TPointF, 4> quads[] = {{TPointF(4, 0), TPointF(12, 1), TPointF(16, 12), TPointF(0, 10)},
                                            {TPointF(4, 0), TPointF(16, 0), TPointF(12, 12), TPointF(0, 12)},
                                            {TPointF(0, 2), TPointF(16, 0), TPointF(16, 12), TPointF(0, 9)}};
    for (const auto &quad : quads) {
        SCOPED_TRACE(testing::Message() << "top left (" << quad[0].X << "," << quad[0].Y << ")");
        perspective.SetFilterValue("TopLeft", quad[0]);
        perspective.SetFilterValue("TopRight", quad[1]);
        perspective.SetFilterValue("BottomRight", quad[2]);
        perspective.SetFilterValue("BottomLeft", quad[3]);
        const auto out = perspective.Apply();
        ASSERT_EQ(out->Width(), 16);
        ASSERT_EQ(out->Height(), 12);
        ExpectImage(*out,
                    Pass(16, 12,
                         [&](TPointF t) {
                             const TPointF q = UnitSquarePointOf(quad, TPointF(t.X * 16, t.Y * 12));
                             return Inside(q) ? Bilinear(input, q.X, q.Y) : RGBA{0, 0, 0, 0};
                         }),
                    3, 4);
    }
    // Left of the trapezoid's top-left corner nothing is drawn.
    perspective.SetFilterValue("TopLeft", quads[0][0]);
    perspective.SetFilterValue("TopRight", quads[0][1]);
    perspective.SetFilterValue("BottomRight", quads[0][2]);
    perspective.SetFilterValue("BottomLeft", quads[0][3]);
    EXPECT_EQ(perspective.Apply()->Pixel(0, 0), 0u);
}

TEST_F(FilterPixelsTest, GaussianBlurOfAnImpulseAndOfAUniformImage) {
    struct Case {
        const char *name;
        Image input;
        float amount;
    };
    // A single lit pixel blurs to less than one 8-bit step: a lit column and a lit row show each axis's
    // kernel at full strength.
    Image impulse(24, 20);
    for (int y = 0; y < 20; ++y)
        impulse.At(11, y) = {1, 1, 1, 1};
    for (int x = 0; x < 24; ++x)
        impulse.At(x, 9) = {1, 1, 1, 1};
    Image uniform(24, 20);
    for (RGBA &p : uniform.Px)
        p = {0.2f, 0.6f, 1.0f, 1.0f};
    const Case cases[] = {{"lines", impulse, 1.0f}, {"uniform, borders included", uniform, 1.0f},
                          {"lines, two-pixel steps", impulse, 2.0f}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TVelmoraGaussianBlurFilter blur;
        blur.SetInput(*ToBitmap(c.input));
        blur.SetFilterValue("BlurAmount", c.amount);
        const auto out = blur.Apply();
        const auto gauss = [](int k) { return kGauss[k + 8]; };
        const Image pass0 = Pass(24, 20, [&](TPointF t) { return Kernel(c.input, t, true, 24 / c.amount, -8, 19, gauss); });
        const Image expected = Pass(24, 20, [&](TPointF t) { return Kernel(pass0, t, false, 20 / c.amount, -8, 19, gauss); });
        ExpectImage(*out, expected, 1);
    }
    // The column spreads from 10 pixels before it to 8 after it (the taps run from -8 to +10); row 19 is
    // out of the lit row's reach.
    TVelmoraGaussianBlurFilter blur;
    blur.SetInput(*ToBitmap(impulse));
    const auto out = blur.Apply();
    EXPECT_NE(out->Pixel(11 + 8, 19) >> 24, 0u);
    EXPECT_EQ(out->Pixel(11 + 9, 19) >> 24, 0u);
    EXPECT_NE(out->Pixel(11 - 10, 19) >> 24, 0u);
    EXPECT_EQ(out->Pixel(0, 19) >> 24, 0u);
}

TEST_F(FilterPixelsTest, GlowAndInnerGlowOfADisc) {
    const Image disc = Disc(24, 6, {1, 0, 0, 1});
    const fmx::TAlphaColor gold = 0xFFFFD700;
    const auto glowWeight = [](int k) { return kGlow[std::abs(k)]; };
    const float amount = 0.7f;
    const float wx = 24 / amount / 1.5f, wy = 24 / amount / 1.5f;

    TVelmoraGlowFilter glow;
    glow.SetInput(*ToBitmap(disc));
    {
        const Image pass0 = Pass(24, 24, [&](TPointF t) {
            return RGBA{0, 0, 0, Kernel(disc, t, true, wx, -7, 15, glowWeight)[3]};
        });
        const Image expected = Pass(24, 24, [&](TPointF t) {
            return Scaled(FromColor(gold), Kernel(pass0, t, false, wy, -7, 15, glowWeight)[3]);
        });
        ExpectImage(*glow.Apply(), expected, 1);
    }
    // Nothing to glow around: fully transparent.
    glow.SetInput(*ToBitmap(Image(24, 24)));
    const auto empty = glow.Apply();
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 24; ++x)
            ASSERT_EQ(empty->Pixel(x, y), 0u) << x << "," << y;

    TVelmoraInnerGlowFilter inner;
    inner.SetInput(*ToBitmap(disc));
    inner.SetFilterValueAsColor("Color", 0xFF00FF80);
    const Image pass0 = Pass(24, 24, [&](TPointF t) {
        return RGBA{0, 0, 0, 1 - Kernel(disc, t, true, wx, -7, 15, glowWeight)[3]};
    });
    const Image expected = Pass(24, 24, [&](TPointF t) {
        return Scaled(FromColor(0xFF00FF80), Kernel(pass0, t, false, wy, -7, 15, glowWeight)[3] * Nearest(disc, t.X, t.Y)[3]);
    });
    const auto out = inner.Apply();
    ExpectImage(*out, expected, 1);
    // Inside the shape near its edge it glows; outside the shape nothing shows.
    EXPECT_GT(out->Pixel(12, 12 - 5) >> 24, 0u);
    EXPECT_EQ(out->Pixel(1, 1), 0u);
}

TEST_F(FilterPixelsTest, ReflectionIsTheFlippedImageFadingOut) {
    const Image input = Fixture(10, 16);
    TVelmoraReflectionFilter reflection;
    reflection.SetInput(*ToBitmap(input));
    reflection.SetFilterValue("Opacity", 0.8f);
    const auto out = reflection.Apply();
    const Image expected = Pass(10, 16, [&](TPointF t) {
        const RGBA c = Nearest(input, t.X, 1 - t.Y);
        const float f = std::max(0.0f, std::min(1.0f, (1 - t.Y) / 0.5f));
        return Scaled(c, (1 - f) * 0.8f);
    });
    ExpectImage(*out, expected, 1);
    // With Length 0.5 the first half of the rows is transparent; the last row shows the first row of the
    // input at the given opacity.
    for (int x = 0; x < 10; ++x) {
        EXPECT_EQ(out->Pixel(x, 7), 0u);
        EXPECT_NE(out->Pixel(x, 15), 0u);
    }
}

// The swipe shader's formula on the CPU, from the filter's fold geometry.
RGBA SwipePixel(const TVelmoraSwipeFilter &f, const Image &input, const Image &target, const Image &back, TPointF t) {
    const auto cross = [](TPointF u, TPointF v) { return u.X * v.Y - v.X * u.Y; };
    const auto inside = [&](TPointF p, TPointF v1, TPointF v2, TPointF v3) {
        const float c1 = cross(v1 - p, v2 - p), c2 = cross(v2 - p, v3 - p), c3 = cross(v3 - p, v1 - p);
        return (c1 > 0 && c2 > 0 && c3 > 0) || (c1 < 0 && c2 < 0 && c3 < 0);
    };
    const auto backAt = [&](TPointF p) {
        const auto k = [&](TPointF q) { return TPointF(q.X * f.FK, q.Y); };
        const TPointF a = k(f.FAPoint), a1 = k(f.FA1Point), q = k(p);
        const TPointF n = (a - a1).Normalize();
        TPointF s = (q - n * (2 * n.DotProduct(q))) - (a1 - n * (2 * n.DotProduct(a1)) - a);
        s.Y = 1 - s.Y;
        s.X = s.X / f.FK;
        return Nearest(back, s.X, s.Y);
    };
    const auto pick = [&](TPointF p, TPointF q) {
        if (inside(p, f.FAPoint, f.FBPoint, f.FCPoint))
            return backAt(p);
        if (inside(p, f.FA1Point, f.FBPoint, f.FCPoint))
            return Nearest(target, q.X, q.Y);
        return Nearest(input, p.X, p.Y);
    };
    RGBA col;
    const float ab = f.FLineAB.X * t.X + f.FLineAB.Y, ab1 = f.FLineAB1.X * t.X + f.FLineAB1.Y;
    if ((ab <= t.Y && ab1 >= t.Y) || (ab >= t.Y && ab1 <= t.Y)) {
        const TPointF cc((t.Y - f.FLineAB1.Y) / f.FLineAB1.X, t.Y);
        const float kx = (f.FAPoint - f.FA1Point).Length() / (f.FCPoint - f.FA1Point).X;
        const float ll = kx * (cc - t).X, len = f.FLength;
        const float bend = ((((ll / len) * ll / len) * ll / len) * ll / len) * len * 0.1f;
        const TPointF p1 = t + (f.FA1Point - f.FAPoint).Normalize() * bend;
        col = (p1.X < 0 || p1.X > 1 || p1.Y < 0 || p1.Y > 1) ? Nearest(target, t.X, t.Y) : pick(p1, t);
    } else {
        col = pick(t, t);
    }
    if (std::abs(t.X * f.FLineAB1.X + f.FLineAB1.Y - t.Y) < 0.001f)
        col = pick(t, t);
    return col;
}

TEST_F(FilterPixelsTest, SwipeTransitionAtTheStartMiddleAndEnd) {
    const int w = 32, h = 24;
    const Image input = Fixture(w, h);
    Image target(w, h), back(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            target.At(x, y) = {0, 0, static_cast<float>(x * 8) / 255, 1};
            back.At(x, y) = {static_cast<float>(y * 10) / 255, 1, 0, 1};
        }
    TVelmoraSwipeFilter swipe;
    swipe.SetInput(*ToBitmap(input));
    swipe.SetFilterValueAsBitmap("Target", *ToBitmap(target));
    swipe.SetFilterValueAsBitmap("Back", *ToBitmap(back));
    swipe.SetFilterValue("Deep", 5.0f);
    swipe.SetFilterValue("CornerPoint", TPointF(w, h));
    // The bottom-right corner dragged towards the top-left one: not yet, half way, all the way.
    for (const float progress : {0.0f, 0.5f, 1.0f}) {
        SCOPED_TRACE(progress);
        swipe.SetFilterValue("MousePoint", TPointF(w * (1 - progress), h * (1 - progress)));
        const auto out = swipe.Apply();
        const Image expected = Pass(w, h, [&](TPointF t) { return SwipePixel(swipe, input, target, back, t); });
        ExpectImage(*out, expected, 0, w * h / 100);
        if (progress == 0.5f) {
            // The page still shows at the top left, the target under the lifted corner.
            EXPECT_EQ(out->Pixel(2, 2), ToBitmap(input)->Pixel(2, 2));
            EXPECT_EQ(out->Pixel(w - 1, h - 1), ToBitmap(target)->Pixel(w - 1, h - 1));
        }
    }
}

} // namespace
} // namespace velmora::test
