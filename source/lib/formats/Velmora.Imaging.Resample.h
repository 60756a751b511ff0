// Resampling of images: the sampling filters, the mapping tables of a filtered stretch, and the nearest and
// filtered stretches between two images of one plain format.
#pragma once

#include "lib/formats/Velmora.Imaging.Types.h"

#include <cstdint>
#include <vector>

namespace velmora {

// ---- Resampling ---------------------------------------------------------------------------------------

enum TSamplingFilter : int32_t {
    sfNearest = 0,
    sfLinear = 1,
    sfCosine = 2,
    sfHermite = 3,
    sfQuadratic = 4,
    sfGaussian = 5,
    sfSpline = 6,
    sfLanczos = 7,
    sfMitchell = 8,
    sfCatmullRom = 9,
};
inline constexpr int32_t SamplingFilterCount = 10;

using TFilterFunction = float (*)(float Value);

float FilterNearest(float Value);
float FilterLinear(float Value);
float FilterCosine(float Value);
float FilterHermite(float Value);
float FilterQuadratic(float Value);
float FilterGaussian(float Value);
float FilterSpline(float Value);
float FilterLanczos(float Value);
float FilterMitchell(float Value);
float FilterCatmullRom(float Value);

extern const TFilterFunction SamplingFilterFunctions[SamplingFilterCount];
extern const float SamplingFilterRadii[SamplingFilterCount];

// One source sample of a destination coordinate.
struct TPointRec {
    int32_t Pos;
    float Weight;
};
using TCluster = std::vector<TPointRec>;
using TMappingTable = std::vector<TCluster>;

// Destination and source pixel edges line up (True), rather than their centres.
inline constexpr bool FullEdge = true;

// Nearest-neighbour stretch between two images of one plain format, stepping in 16.16 fixed point.
void StretchNearest(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                    int32_t SrcHeight, TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                    int32_t DstHeight);
// Separable filtered stretch between two images of one plain, not indexed format.
void StretchResample(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                     int32_t SrcHeight, TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, TSamplingFilter Filter, bool WrapEdges = false);
void StretchResample(const TImageData &SrcImage, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                     int32_t SrcHeight, TImageData &DstImage, int32_t DstX, int32_t DstY, int32_t DstWidth,
                     int32_t DstHeight, TFilterFunction Filter, float Radius, bool WrapEdges);
// The source samples of each destination coordinate in [DstLow, DstHigh) taken from [SrcLow, SrcHigh).
TMappingTable BuildMappingTable(int32_t DstLow, int32_t DstHigh, int32_t SrcLow, int32_t SrcHigh,
                                int32_t SrcImageWidth, TFilterFunction Filter, float Radius, bool WrapEdges);
void FindExtremes(const TMappingTable &Map, int32_t &MinPos, int32_t &MaxPos);

} // namespace velmora
