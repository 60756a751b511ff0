/*
 * Scales a rectangle of one image into a rectangle of another of the same format. StretchNearest
 * copies whole pixels, while StretchResample blends them: BuildMappingTable turns the filter into
 * source positions and weights per destination column and row, a vertical pass sums the needed
 * rows into one line, and a horizontal pass sums that line into pixels. Formats with one byte per
 * channel use integer weights, others float colours. Rectangles are not clipped, so both must lie
 * inside their images, and the images must not share pixels, since rows are written while source
 * rows are still being read.
 */
#include "lib/formats/Velmora.Imaging.Resample.h"

#include "lib/formats/Velmora.Imaging.Formats.h"
#include "lib/formats/Velmora.Imaging.PixelBytes.h"
#include "lib/formats/Velmora.Imaging.Utility.h"
#include "platform/sys/NumberText.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace velmora {

using namespace imaging_bytes;

// ---- Sampling filters ---------------------------------------------------------------------------------

float FilterNearest(float Value) {
    // Open below and closed above, so a point halfway between two samples picks exactly one: at
    // 2.5, sample 2 has distance 0.5 and counts, sample 3 has -0.5 and does not.
    return Value > -0.5f && Value <= 0.5f ? 1.0f : 0.0f;
}

float FilterLinear(float Value) {
    // The two neighbours share the weight by distance: a point at 2.25 takes 0.75 of sample 2 and
    // 0.25 of sample 3.
    const float x = std::fabs(Value);
    return x < 1.0f ? 1.0f - x : 0.0f;
}

float FilterCosine(float Value) {
    return std::fabs(Value) < 1.0f ? (std::cos(Value * std::numbers::pi_v<float>) + 1.0f) / 2.0f : 0.0f;
}

float FilterHermite(float Value) {
    // The cubic 2x^3 - 3x^2 + 1 is flat at both ends; distances 0.25 and 0.75 give 0.84375 and
    // 0.15625, which sum to 1.
    const float x = std::fabs(Value);
    return x < 1.0f ? (2.0f * x - 3.0f) * x * x + 1.0f : 0.0f;
}

float FilterQuadratic(float Value) {
    const float x = std::fabs(Value);
    // The pieces meet at 0.5 with value 0.5. At distance 0 the weight is 0.75 and at 1 it is
    // 0.125, so the filter softens even at unchanged size.
    if (x < 0.5f)
        return 0.75f - x * x;
    if (x < 1.5f)
        return 0.5f * (x - 1.5f) * (x - 1.5f);
    return 0.0f;
}

float FilterGaussian(float Value) {
    // The bell does not end at a fixed distance; the radius in the table cuts it off, and
    // FinishCluster makes up for the weight lost or gained.
    return std::exp(-2.0f * Value * Value) * std::sqrt(2.0f / std::numbers::pi_v<float>);
}

float FilterSpline(float Value) {
    const float x = std::fabs(Value);
    // Smooths rather than interpolates: a sample hit exactly gets 2/3 and its two neighbours 1/6
    // each.
    if (x < 1.0f)
        return 0.5f * x * x * x - x * x + 2.0f / 3.0f;
    if (x < 2.0f)
        return (2.0f - x) * (2.0f - x) * (2.0f - x) / 6.0f;
    return 0.0f;
}

namespace {
float Sinc(float Value) {
    if (Value == 0.0f)
        return 1.0f;
    const float t = Value * std::numbers::pi_v<float>;
    return std::sin(t) / t;
}
} // namespace

float FilterLanczos(float Value) {
    // A sinc faded out by a wider one that reaches zero at distance 3. Between 1 and 2 the weights
    // are negative, so results can leave the range of the source values.
    return std::fabs(Value) < 3.0f ? Sinc(Value) * Sinc(Value / 3.0f) : 0.0f;
}

float FilterMitchell(float Value) {
    const float x = std::fabs(Value);
    if (x < 1.0f)
        return (7.0f * x * x * x - 12.0f * x * x + 16.0f / 3.0f) / 6.0f;
    if (x < 2.0f)
        return (-7.0f / 3.0f * x * x * x + 12.0f * x * x - 20.0f * x + 32.0f / 3.0f) / 6.0f;
    return 0.0f;
}

float FilterCatmullRom(float Value) {
    const float x = std::fabs(Value);
    // Goes through the samples: the weight is 1 at 0 and 0 at 1 and 2. Halfway between samples the
    // four weights are -0.0625, 0.5625, 0.5625 and -0.0625.
    if (x < 1.0f)
        return 0.5f * (3.0f * x * x * x - 5.0f * x * x + 2.0f);
    if (x < 2.0f)
        return 0.5f * (-x * x * x + 5.0f * x * x - 8.0f * x + 4.0f);
    return 0.0f;
}

// TSamplingFilter indexes this table and the radii, so both must stay in the order of that enum.
const TFilterFunction SamplingFilterFunctions[SamplingFilterCount] = {
    FilterNearest,  FilterLinear, FilterCosine,  FilterHermite,  FilterQuadratic,
    FilterGaussian, FilterSpline, FilterLanczos, FilterMitchell, FilterCatmullRom};
// A radius says how far samples are looked for, and is at least the distance where its filter
// reaches zero; the gaussian, which has no such distance, is cut off soon after 1.25.
const float SamplingFilterRadii[SamplingFilterCount] = {1.0f,  1.0f, 1.0f, 1.0f, 1.5f,
                                                        1.25f, 2.0f, 3.0f, 2.0f, 2.0f};

// ---- Resampling ---------------------------------------------------------------------------------------

namespace {

// Makes the weights of a cluster sum to exactly 1 by correcting its middle point. An empty cluster (all
// weights zero) gets the single nearest source sample instead of a correction of a point it lacks.
void FinishCluster(TCluster &Cluster, float Count, float Center, int32_t SrcLow, int32_t SrcHigh) {
    if (Cluster.empty()) {
        const int32_t pos = std::clamp(static_cast<int32_t>(std::floor(Center)), SrcLow, SrcHigh - 1);
        Cluster.push_back({pos, 1.0f});
    } else if (Count != 0.0f) {
        // Count is the sum of the weights minus 1: a sum of 1.02 takes 0.02 from the middle point,
        // index 1 of four.
        Cluster[(Cluster.size() - 1) / 2].Weight -= Count;
    }
}

} // namespace

TMappingTable BuildMappingTable(int32_t DstLow, int32_t DstHigh, int32_t SrcLow, int32_t SrcHigh,
                                int32_t SrcImageWidth, TFilterFunction Filter, float Radius, bool WrapEdges) {
    TMappingTable result;
    const int32_t srcW = SrcHigh - SrcLow;
    const int32_t dstW = DstHigh - DstLow;
    // One source pixel feeds every destination pixel in full; the early return also keeps srcW - 1
    // from being zero in the division below.
    if (srcW == 1) {
        result.assign(static_cast<size_t>(std::max(dstW, 0)), TCluster{{SrcLow, 1.0f}});
        return result;
    }
    if (srcW <= 0 || dstW <= 0)
        return result;
    // With FullEdge the outer edges of both ranges line up; otherwise the centres of the first and
    // last pixels do. For 4 pixels to 8 that is a scale of 2 with the first centre at -0.25, or 7
    // / 3 with the first centre at 0.
    const float scale = FullEdge ? static_cast<float>(dstW) / static_cast<float>(srcW)
                                 : static_cast<float>(dstW - 1) / static_cast<float>(srcW - 1);
    result.resize(static_cast<size_t>(dstW));
    const int32_t last = SrcHigh - 1;
    // Reached only with a single destination pixel when FullEdge is off; it takes the middle
    // sample, since center could not divide by this scale.
    if (scale == 0.0f) {
        result[0] = TCluster{{(SrcLow + SrcHigh) / 2, 1.0f}};
        return result;
    }
    auto center = [&](int32_t i) {
        return FullEdge ? static_cast<float>(SrcLow) + (static_cast<float>(i) + 0.5f) / scale - 0.5f
                        : static_cast<float>(SrcLow) + static_cast<float>(i) / scale;
    };
    // Enlarging uses the filter at source scale. For c = -0.25 and the linear filter, samples -1
    // and 0 weigh 0.25 and 0.75; clamping turns both into position 0, so a cluster may name a
    // position twice.
    if (scale >= 1.0f) {
        for (int32_t i = 0; i < dstW; ++i) {
            TCluster &cluster = result[static_cast<size_t>(i)];
            const float c = center(i);
            const auto left = static_cast<int32_t>(std::floor(c - Radius));
            const auto right = static_cast<int32_t>(std::ceil(c + Radius));
            // Starts at -1 so that it ends as the excess over a sum of 1, as FinishCluster
            // expects.
            float count = -1.0f;
            for (int32_t j = left; j <= right; ++j) {
                const float w = Filter(c - static_cast<float>(j));
                if (w == 0.0f)
                    continue;
                count += w;
                int32_t p;
                // With a width of 4, sample -1 becomes ((-1 % 4) + 4) % 4 = 3; the addition is
                // needed because % keeps the sign.
                if (WrapEdges && (j < 0 || j >= SrcImageWidth))
                    // Wrapped round the whole image, however far out the filter reaches.
                    p = ((j % SrcImageWidth) + SrcImageWidth) % SrcImageWidth;
                else
                    p = std::clamp(j, SrcLow, last);
                cluster.push_back({p, w});
            }
            FinishCluster(cluster, count, c, SrcLow, SrcHigh);
        }
    } else {
        // Shrinking widens the filter so that samples between the centres are not skipped: 8
        // pixels to 2 is a scale of 0.25, and radius 1 then reaches 4 samples each way. The
        // weights are multiplied by the scale, because they would otherwise sum to about 4.
        const float width = Radius / scale;
        for (int32_t i = 0; i < dstW; ++i) {
            TCluster &cluster = result[static_cast<size_t>(i)];
            const float c = center(i);
            const auto left = static_cast<int32_t>(std::floor(c - width));
            const auto right = static_cast<int32_t>(std::ceil(c + width));
            float count = -1.0f;
            for (int32_t j = left; j <= right; ++j) {
                const float w = Filter((c - static_cast<float>(j)) * scale) * scale;
                if (w == 0.0f)
                    continue;
                count += w;
                cluster.push_back({std::clamp(j, SrcLow, last), w});
            }
            FinishCluster(cluster, count, c, SrcLow, SrcHigh);
        }
    }
    return result;
}

void FindExtremes(const TMappingTable &Map, int32_t &MinPos, int32_t &MaxPos) {
    // Leaves the outputs alone when there is nothing to scan, so callers set them first. The first
    // cluster is enough to seed the search, because BuildMappingTable leaves no cluster empty.
    if (Map.empty() || Map[0].empty())
        return;
    MinPos = MaxPos = Map[0][0].Pos;
    for (const TCluster &cluster : Map)
        for (const TPointRec &p : cluster) {
            MinPos = std::min(MinPos, p.Pos);
            MaxPos = std::max(MaxPos, p.Pos);
        }
}

namespace {

template <int Bpp>
void StretchNearestRows(const uint8_t *src, size_t srcPitch, uint8_t *dst, size_t dstPitch,
                        const std::vector<size_t> &columns, const std::vector<size_t> &rows) {
    for (size_t i = 0; i < rows.size(); ++i) {
        const uint8_t *s = src + rows[i] * srcPitch;
        uint8_t *d = dst + i * dstPitch;
        for (size_t j = 0; j < columns.size(); ++j)
            std::memcpy(d + j * Bpp, s + columns[j], Bpp);
    }
}

} // namespace

void StretchNearest(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                    int32_t SrcHeight, TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                    int32_t DstHeight) {
    // Pixels are copied as raw bytes, so the formats must match. Indexed images are allowed here,
    // unlike in StretchResample, because indexes are only copied and not blended.
    sys::Assert(SrcImage.Format == DstImage.Format);
    const PImageFormatInfo info = ImageFormatInfos[SrcImage.Format];
    sys::Assert(info != nullptr && !info->IsSpecial);
    if (DstWidth <= 0 || DstHeight <= 0 || SrcWidth <= 0 || SrcHeight <= 0)
        return;
    const int32_t bpp = info->BytesPerPixel;
    // 16.16 steps in 64 bits: a source of 32768 pixels or more would overflow 32.
    const int64_t xStep = int64_t{SrcWidth} * 65536 / DstWidth;
    const int64_t yStep = int64_t{SrcHeight} * 65536 / DstHeight;
    // The steps are rounded down, so the last column stays inside the source. 4 pixels to 8 give a
    // step of 32768, and j = 3 yields 98304 >> 16 = 1, stored as a byte offset.
    std::vector<size_t> columns(static_cast<size_t>(DstWidth));
    for (int32_t j = 0; j < DstWidth; ++j)
        columns[static_cast<size_t>(j)] =
            static_cast<size_t>(SrcX + ((j * xStep) >> 16)) * static_cast<size_t>(bpp);
    std::vector<size_t> rows(static_cast<size_t>(DstHeight));
    int64_t y = 0;
    for (int32_t i = 0; i < DstHeight; ++i, y += yStep)
        rows[static_cast<size_t>(i)] = static_cast<size_t>(SrcY + (y >> 16));
    const auto *src = static_cast<const uint8_t *>(SrcImage.Bits);
    const size_t srcPitch = static_cast<size_t>(SrcImage.Width) * static_cast<size_t>(bpp);
    const size_t dstPitch = static_cast<size_t>(DstImage.Width) * static_cast<size_t>(bpp);
    uint8_t *dst = static_cast<uint8_t *>(DstImage.Bits) + static_cast<size_t>(DstY) * dstPitch +
                   static_cast<size_t>(DstX) * static_cast<size_t>(bpp);
    switch (bpp) {
    case 1:
        StretchNearestRows<1>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    case 2:
        StretchNearestRows<2>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    case 3:
        StretchNearestRows<3>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    case 4:
        StretchNearestRows<4>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    case 6:
        StretchNearestRows<6>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    case 8:
        StretchNearestRows<8>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    case 16:
        StretchNearestRows<16>(src, srcPitch, dst, dstPitch, columns, rows);
        break;
    default:
        break;
    }
}

void StretchResample(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                     int32_t SrcHeight, TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, TSamplingFilter Filter, bool WrapEdges) {
    sys::Assert(Filter >= 0 && Filter < SamplingFilterCount);
    StretchResample(SrcImage, SrcX, SrcY, SrcWidth, SrcHeight, DstImage, DstX, DstY, DstWidth, DstHeight,
                    SamplingFilterFunctions[Filter], SamplingFilterRadii[Filter], WrapEdges);
}

namespace {

struct TIntPoint {
    int32_t Pos;
    int32_t Weight;
};

// Integer weights (x 256) of a mapping table, flattened: samples of cluster i are
// Points[Start[i]..Start[i+1]).
struct TIntMap {
    std::vector<TIntPoint> Points;
    std::vector<size_t> Start;
};

// Offset and Stride turn a position into a direct index: for columns a channel index into the line
// that starts at xMin, for rows the plain row number. A weight of 0.5 becomes 128, and one that
// rounds to 0 is dropped.
TIntMap ToIntMap(const TMappingTable &Map, int32_t Offset, int32_t Stride) {
    TIntMap result;
    result.Start.reserve(Map.size() + 1);
    for (const TCluster &cluster : Map) {
        result.Start.push_back(result.Points.size());
        for (const TPointRec &p : cluster) {
            const auto w = static_cast<int32_t>(sys::Round(p.Weight * 256.0f));
            if (w != 0)
                result.Points.push_back({(p.Pos - Offset) * Stride, w});
        }
    }
    result.Start.push_back(result.Points.size());
    return result;
}

// The 8-bit path: one vertical pass of the needed source columns into a line of integer sums, then one
// horizontal pass per destination pixel. Each channel byte of a pixel is summed on its own.
template <int Bpp>
void Resample8Bit(const uint8_t *src, size_t srcPitch, int32_t xMin, int32_t xCount, const TIntMap &mapX,
                  const TIntMap &mapY, uint8_t *dst, size_t dstPitch, int32_t dstWidth, int32_t dstHeight) {
    const size_t lineLen = static_cast<size_t>(xCount) * Bpp;
    std::vector<int32_t> line(lineLen);
    for (int32_t i = 0; i < dstHeight; ++i) {
        std::fill(line.begin(), line.end(), 0);
        for (size_t k = mapY.Start[static_cast<size_t>(i)]; k < mapY.Start[static_cast<size_t>(i) + 1]; ++k) {
            const uint8_t *row =
                src + static_cast<size_t>(mapY.Points[k].Pos) * srcPitch + static_cast<size_t>(xMin) * Bpp;
            const int32_t w = mapY.Points[k].Weight;
            int32_t *l = line.data();
            for (size_t n = 0; n < lineLen; ++n)
                l[n] += row[n] * w;
        }
        uint8_t *out = dst + static_cast<size_t>(i) * dstPitch;
        for (int32_t j = 0; j < dstWidth; ++j) {
            int32_t acc[Bpp] = {};
            for (size_t k = mapX.Start[static_cast<size_t>(j)]; k < mapX.Start[static_cast<size_t>(j) + 1];
                 ++k) {
                const int32_t *l = line.data() + mapX.Points[k].Pos;
                const int32_t w = mapX.Points[k].Weight;
                for (int c = 0; c < Bpp; ++c)
                    acc[c] += l[c] * w;
            }
            // Both passes scaled by 256, so the sum carries 16 fraction bits: 200 at full weight
            // is 200 * 65536, and >> 16 restores 200. The limit 16711680 is 255 * 65536; clamping
            // is needed because negative weights can push sums below 0 or above 255.
            for (int c = 0; c < Bpp; ++c)
                out[static_cast<size_t>(j) * Bpp + c] =
                    static_cast<uint8_t>(std::clamp(acc[c], 0, 16711680) >> 16);
        }
    }
}

} // namespace

void StretchResample(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                     int32_t SrcHeight, TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, TFilterFunction Filter, float Radius, bool WrapEdges) {
    sys::Assert(SrcImage.Format == DstImage.Format);
    const PImageFormatInfo info = ImageFormatInfos[SrcImage.Format];
    // An average of palette indexes is no colour, hence no indexed formats.
    sys::Assert(info != nullptr && !info->IsSpecial && !info->IsIndexed);
    const TMappingTable mapX = BuildMappingTable(DstX, DstX + DstWidth, SrcX, SrcX + SrcWidth, SrcImage.Width,
                                                 Filter, Radius, WrapEdges);
    const TMappingTable mapY = BuildMappingTable(DstY, DstY + DstHeight, SrcY, SrcY + SrcHeight,
                                                 SrcImage.Height, Filter, Radius, WrapEdges);
    if (mapX.empty() || mapY.empty())
        return;
    // Only columns xMin..xMax are summed vertically; with wrapped edges that range can span the
    // whole image width.
    int32_t xMin = 0, xMax = 0;
    FindExtremes(mapX, xMin, xMax);
    const int32_t bpp = info->BytesPerPixel;
    const auto *src = static_cast<const uint8_t *>(SrcImage.Bits);
    const size_t srcPitch = static_cast<size_t>(SrcImage.Width) * static_cast<size_t>(bpp);
    const size_t dstPitch = static_cast<size_t>(DstImage.Width) * static_cast<size_t>(bpp);
    uint8_t *dst = static_cast<uint8_t *>(DstImage.Bits) + static_cast<size_t>(DstY) * dstPitch +
                   static_cast<size_t>(DstX) * static_cast<size_t>(bpp);
    const int32_t xCount = xMax - xMin + 1;

    // Integer division: 3 bytes with 3 channels give 1, while 8 bytes with 4 channels give 2 and
    // take the float path. Formats with UsePixelFormat set are kept off the integer path too.
    if (bpp / info->ChannelCount == 1 && !info->UsePixelFormat) {
        const TIntMap ix = ToIntMap(mapX, xMin, bpp);
        const TIntMap iy = ToIntMap(mapY, 0, 1);
        switch (bpp) {
        case 1:
            Resample8Bit<1>(src, srcPitch, xMin, xCount, ix, iy, dst, dstPitch, DstWidth, DstHeight);
            break;
        case 2:
            Resample8Bit<2>(src, srcPitch, xMin, xCount, ix, iy, dst, dstPitch, DstWidth, DstHeight);
            break;
        case 3:
            Resample8Bit<3>(src, srcPitch, xMin, xCount, ix, iy, dst, dstPitch, DstWidth, DstHeight);
            break;
        case 4:
            Resample8Bit<4>(src, srcPitch, xMin, xCount, ix, iy, dst, dstPitch, DstWidth, DstHeight);
            break;
        default:
            break;
        }
        return;
    }

    // Other formats: the same two passes on float colours through the format's own access routines.
    std::vector<TColorFPRec> line(static_cast<size_t>(xCount));
    for (int32_t i = 0; i < DstHeight; ++i) {
        for (TColorFPRec &c : line)
            c = TColorFPRec{{0, 0, 0, 0}};
        for (const TPointRec &py : mapY[static_cast<size_t>(i)]) {
            const uint8_t *row = src + static_cast<size_t>(py.Pos) * srcPitch;
            for (int32_t k = 0; k < xCount; ++k) {
                const TColorFPRec c = info->GetPixelFP(
                    row + static_cast<size_t>(xMin + k) * static_cast<size_t>(bpp), info, nullptr);
                TColorFPRec &l = line[static_cast<size_t>(k)];
                for (int n = 0; n < 4; ++n)
                    l.Channels[n] += c.Channels[n] * py.Weight;
            }
        }
        uint8_t *out = dst + static_cast<size_t>(i) * dstPitch;
        for (int32_t j = 0; j < DstWidth; ++j) {
            TColorFPRec acc{{0, 0, 0, 0}};
            for (const TPointRec &px : mapX[static_cast<size_t>(j)]) {
                const TColorFPRec &l = line[static_cast<size_t>(px.Pos - xMin)];
                for (int n = 0; n < 4; ++n)
                    acc.Channels[n] += l.Channels[n] * px.Weight;
            }
            info->SetPixelFP(out + static_cast<size_t>(j) * static_cast<size_t>(bpp), info, nullptr, acc);
        }
    }
}

} // namespace velmora
