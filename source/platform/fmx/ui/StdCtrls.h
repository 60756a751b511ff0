// The standard controls: text controls (label, button, check box, group box), the panel and the splitter
// that resizes its aligned neighbour.
#pragma once

#include "platform/fmx/ui/Controls.h"
#include "platform/fmx/ui/TextSettings.h"

#include <string>

namespace fmx {

// A control showing one text with its text settings.
class TTextControl : public TControl {
    VELMORA_CLASS(TTextControl, TControl, "fmx")

    explicit TTextControl(TComponent *owner) : TControl(owner) {}

    const std::string &Text() const noexcept { return FText; }
    virtual void SetText(const std::string &value);
    TTextSettings &TextSettings() noexcept { return FTextSettings; }
    const TTextSettings &TextSettings() const noexcept { return FTextSettings; }
    TAlphaColor FontColor() const noexcept { return FTextSettings.FontColor; }
    void SetFontColor(TAlphaColor value) noexcept { FTextSettings.FontColor = value; }
    const std::string &StyleLookup() const noexcept { return FStyleLookup; }
    void SetStyleLookup(const std::string &value) { FStyleLookup = value; }

    static void PublishProperties(TPropertyPublisher<TTextControl> &p);

private:
    std::string FText;
    TTextSettings FTextSettings;
    std::string FStyleLookup;
};

// Text that takes no hits, so the control below it gets the mouse.
class TLabel : public TTextControl {
    VELMORA_CLASS(TLabel, TTextControl, "fmx")

    explicit TLabel(TComponent *owner);

protected:
    void Paint(TCanvas &canvas) override;
};

class TButton : public TTextControl {
    VELMORA_CLASS(TButton, TTextControl, "fmx")

    explicit TButton(TComponent *owner);

    // Set on the form when clicked, which ends a modal form.
    TModalResult ModalResult() const noexcept { return FModalResult; }
    void SetModalResult(TModalResult value) noexcept { FModalResult = value; }
    // The panel's default button: Return in a single-line field of the panel around it presses it.
    bool Default() const noexcept { return FDefault; }
    void SetDefault(bool value) noexcept { FDefault = value; }
    void Click() override;

private:
    TModalResult FModalResult = mrNone;
    bool FDefault = false;
};

class TCheckBox : public TTextControl {
    VELMORA_CLASS(TCheckBox, TTextControl, "fmx")

    explicit TCheckBox(TComponent *owner);

    bool IsChecked() const noexcept { return FIsChecked; }
    // OnChange follows a change.
    void SetIsChecked(bool value);
    // Toggles, then the click handler.
    void Click() override;

    TNotifyEvent OnChange;

    static void PublishProperties(TPropertyPublisher<TCheckBox> &p);

private:
    bool FIsChecked = false;
};

// A framed area with its caption (Text) on the top edge, holding a group of controls.
class TGroupBox : public TTextControl {
    VELMORA_CLASS(TGroupBox, TTextControl, "fmx")

    explicit TGroupBox(TComponent *owner);

protected:
    void Paint(TCanvas &canvas) override;
};

class TPanel : public TControl {
    VELMORA_CLASS(TPanel, TControl, "fmx")

    explicit TPanel(TComponent *owner) : TControl(owner) {}

    TAlphaColor Color() const noexcept { return FColor; }
    void SetColor(TAlphaColor value) noexcept { FColor = value; }

protected:
    void Paint(TCanvas &canvas) override;

private:
    TAlphaColor FColor = 0xFFF0F0F0;
};

// Dragging it resizes the nearest sibling before it with the same edge alignment, down to MinSize.
class TSplitter : public TControl {
    VELMORA_CLASS(TSplitter, TControl, "fmx")

    explicit TSplitter(TComponent *owner);

    float MinSize() const noexcept { return FMinSize; }
    void SetMinSize(float value) noexcept { FMinSize = value; }
    // The control the splitter resizes; none when it is not aligned to an edge.
    TControl *Target() const;

    void MouseDown(TMouseButton button, TShiftState shift, float x, float y) override;
    void MouseMove(TShiftState shift, float x, float y) override;
    void MouseUp(TMouseButton button, TShiftState shift, float x, float y) override;

protected:
    void Paint(TCanvas &canvas) override;

private:
    float FMinSize = 20.0f;
    bool FDragging = false;
    TPointF FStart;
    float FStartSize = 0.0f;
};

} // namespace fmx
