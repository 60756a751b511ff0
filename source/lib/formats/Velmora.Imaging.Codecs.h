// The block-compression codecs: DXT1, DXT3, DXT5, BTC, ATI1N and ATI2N blocks to and from plain pixels.
#pragma once

#include "lib/formats/Velmora.Imaging.Types.h"

#include <cstdint>

namespace velmora {

// ---- Block-compression codecs -------------------------------------------------------------------------

struct TDXTColorBlock {
    uint16_t Color0, Color1;
    uint32_t Mask;
};
struct TDXTAlphaBlockExp {
    uint16_t Alphas[4];
};
struct TDXTAlphaBlockInt {
    uint8_t Alphas[8];
};
struct TBTCBlock {
    uint8_t MLower, MUpper;
    uint16_t BitField;
};
// One texel gathered for encoding.
struct TPixelInfo {
    uint16_t Color;
    uint8_t Alpha;
    TColor32Rec Orig;
};

// Each codec works on an image of Width x Height pixels held in ceil(Width / 4) x ceil(Height / 4) blocks.
// Decoders write A8R8G8B8 (DXT1/3/5, ATI2N) or Gray8 (BTC, ATI1N) pixels, only those inside the image;
// encoders read them, repeating the last column and row into blocks at the edges.
void DecodeDXT1(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void DecodeDXT3(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void DecodeDXT5(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void DecodeBTC(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void DecodeATI1N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void DecodeATI2N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void EncodeDXT1(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void EncodeDXT3(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void EncodeDXT5(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void EncodeBTC(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void EncodeATI1N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);
void EncodeATI2N(const uint8_t *SrcBits, uint8_t *DestBits, int32_t Width, int32_t Height);

// Decodes Image (of the special Format) into DestBits; encodes SrcBits into DestImage's bits.
void SpecialToUnSpecial(const TImageData &Image, void *DestBits, TImageFormat SpecialFormat);
void UnSpecialToSpecial(const void *SrcBits, TImageData &DestImage, TImageFormat SpecialFormat);

} // namespace velmora
