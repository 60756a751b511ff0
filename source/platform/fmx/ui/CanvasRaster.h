// A software back end of the canvas: paints recorded commands into a bitmap, smoothing edges by sampling
// each pixel 4 x 4 times. Text is left out (there is no font here); everything else is drawn.
#pragma once

#include "platform/fmx/gfx/Bitmap.h"
#include "platform/fmx/ui/Canvas.h"

#include <vector>

namespace fmx {

// Paints `commands` (absolute coordinates, 1 unit = 1 pixel) over what `target` holds, in order.
void RasterizeCanvas(const std::vector<TCanvasCommand> &commands, TBitmap &target);

} // namespace fmx
