// The 2D canvas of the UI controls: a recorder of drawing commands in absolute coordinates. Controls paint
// into it; tests read the commands back and the window presenter replays them.
#pragma once

#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/Types.h"
#include "platform/fmx/math/UITypes.h"

#include <string>
#include <vector>

namespace fmx {

class TBitmap;

enum class TCanvasCommandKind { Clear, FillRect, DrawRect, DrawLine, FillText, DrawBitmap };

struct TCanvasCommand {
    TCanvasCommandKind Kind = TCanvasCommandKind::Clear;
    TRectF Rect;    // the target, absolute; a line runs from TopLeft to BottomRight
    TRectF SrcRect; // DrawBitmap: the part of the bitmap, in its pixels
    TAlphaColor Color = 0;
    float Thickness = 1.0f;
    float Opacity = 1.0f;
    std::string Text;
    TTextAlign HorzAlign = TTextAlign::Leading;
    TTextAlign VertAlign = TTextAlign::Center;
    const TBitmap *Bitmap = nullptr; // valid only while the frame that recorded it is presented
};

class TCanvas {
public:
    struct TBrush {
        TAlphaColor Color = 0xFFE0E0E0;
    };
    struct TStrokeBrush {
        TAlphaColor Color = 0xFF000000;
        float Thickness = 1.0f;
    };

    TBrush Fill;
    TStrokeBrush Stroke;

    // Painting goes through BeginScene/EndScene; commands recorded outside a scene are dropped, as the
    // platform draws nothing then.
    bool BeginScene();
    void EndScene();
    bool InScene() const noexcept { return FSceneDepth > 0; }

    // Local coordinates of the control being painted map to absolute ones by this offset.
    void SetOffset(TPointF offset) noexcept { FOffset = offset; }
    TPointF Offset() const noexcept { return FOffset; }

    void Clear(TAlphaColor color);
    void FillRect(const TRectF &rect, float opacity = 1.0f);
    void DrawRect(const TRectF &rect, float opacity = 1.0f);
    void DrawLine(TPointF from, TPointF to, float opacity = 1.0f);
    void FillText(const TRectF &rect, const std::string &text, float opacity = 1.0f,
                  TTextAlign horz = TTextAlign::Leading, TTextAlign vert = TTextAlign::Center);
    void DrawBitmap(const TBitmap &bitmap, const TRectF &src, const TRectF &dst, float opacity = 1.0f);

    const std::vector<TCanvasCommand> &Commands() const noexcept { return FCommands; }
    void ClearCommands() noexcept { FCommands.clear(); }

private:
    TRectF Abs(const TRectF &r) const;
    void Add(TCanvasCommand command);

    std::vector<TCanvasCommand> FCommands;
    TPointF FOffset;
    int FSceneDepth = 0;
};

} // namespace fmx
