/*
 * Gives flow chart patterns their looks in layers: a rectangle or circle, an item that adds a
 * header with caption, check box and icon to the rectangle, and a container that adds a text below
 * the header. Each layer has a setup method that creates its child controls, called from its
 * constructor and again from DoOnSetup after the base class's DoOnSetup. That order matters
 * because the upper layers put their controls inside the rectangle made by the lowest one. The
 * getters return the remembered control or look it up by class and tag.
 */
#include "lib/flowchart/Velmora.UI.FlowChart.h"

namespace velmora {

using namespace fmx;

namespace {

#include "lib/flowchart/Velmora.UI.FlowChart.Icons.inc"

TBounds Even(float v) {
    return {v, v, v, v};
}

// The visuals are rebuilt by each constructor, so they are never stored (nor cloned twice).
template <class C> C *MakeChild(TComponent *owner, TFmxObject *parent, int64_t tag) {
    auto *c = new C(owner);
    c->SetStored(false);
    c->SetTag(tag);
    parent->AddObject(c);
    return c;
}

} // namespace

namespace flowcharticons {
const std::span<const uint8_t> ICON_DIALOGUE{ICON_DIALOGUE_BYTES}, ICON_QUESTION{ICON_QUESTION_BYTES},
    ICON_ANSWER{ICON_ANSWER_BYTES}, ICON_REFERENCE{ICON_REFERENCE_BYTES}, ICON_FLOW{ICON_FLOW_BYTES},
    ICON_ITEM{ICON_ITEM_BYTES}, ICON_TEXT{ICON_TEXT_BYTES}, ICON_IMAGE{ICON_IMAGE_BYTES},
    ICON_AUDIO{ICON_AUDIO_BYTES}, ICON_VIDEO{ICON_VIDEO_BYTES}, ICON_ANIMATION{ICON_ANIMATION_BYTES},
    ICON_METHOD{ICON_METHOD_BYTES}, ICON_MISC{ICON_MISC_BYTES}, ICON_EVENT{ICON_EVENT_BYTES},
    ICON_PARAM{ICON_PARAM_BYTES}, ICON_EDIT{ICON_EDIT_BYTES}, ICON_CHARACTER{ICON_CHARACTER_BYTES},
    ICON_DELETE{ICON_DELETE_BYTES}, ICON_NONE{ICON_NONE_BYTES};
} // namespace flowcharticons

// Indexes 15 to 21, negative ones and those above 24 give ICON_NONE, so the result is always one
// of the icons. The span only points at the static bytes and owns nothing.
std::span<const uint8_t> FlowChartIcon(int index) {
    using namespace flowcharticons;
    switch (index) {
    case 0:
        return ICON_DIALOGUE;
    case 1:
        return ICON_QUESTION;
    case 2:
        return ICON_ANSWER;
    // The flow icon comes before the reference icon by index, though not by declaration.
    case 3:
        return ICON_FLOW;
    case 4:
        return ICON_REFERENCE;
    case 5:
        return ICON_ITEM;
    case 6:
        return ICON_TEXT;
    case 7:
        return ICON_IMAGE;
    case 8:
        return ICON_AUDIO;
    case 9:
        return ICON_VIDEO;
    case 10:
        return ICON_ANIMATION;
    case 11:
        return ICON_METHOD;
    case 12:
        return ICON_MISC;
    case 13:
        return ICON_EVENT;
    case 14:
        return ICON_PARAM;
    case 22:
        return ICON_EDIT;
    case 23:
        return ICON_CHARACTER;
    case 24:
        return ICON_DELETE;
    default:
        return ICON_NONE;
    }
}

// ---- rectangle

TFlowChartRectanglePattern::TFlowChartRectanglePattern(TComponent *owner) : TFlowChartPattern(owner) {
    SetupRectangle();
}

void TFlowChartRectanglePattern::DoOnSetup() {
    // The base class goes first, here and in the derived patterns, so that the lower layer exists
    // when the next one is built on it.
    TFlowChartPattern::DoOnSetup();
    SetupRectangle();
}

void TFlowChartRectanglePattern::SetupRectangle() {
    FRectangle = MakeChild<TRectangle>(this, this, 0);
    FRectangle->SetAlign(TAlignLayout::Contents);
    FRectangle->Fill().SetGradient(TAlphaColorF(0.4f, 0.4f, 0.4f, 0.75f).ToAlphaColor(),
                                   TAlphaColorF(0.3f, 0.3f, 0.3f, 0.75f).ToAlphaColor());
    FRectangle->Stroke().Kind = TBrushKind::None;
    // The shape covers the whole pattern. Without this it would take the mouse in place of the
    // pattern, which is the one that is dragged.
    FRectangle->SetHitTest(false);
    FRectangle->SetXRadius(4.0f);
    FRectangle->SetYRadius(4.0f);
    SetHeight(32.0f);
    SetMinContainerHeight(32.0f);
}

// The tag search runs only while the field is null. It asks for the exact class, which is what
// makes the static_cast hold; a failed search leaves null.
TRectangle *TFlowChartRectanglePattern::GetRectangle() {
    if (!FRectangle)
        FRectangle = static_cast<TRectangle *>(FindComponentByClassAndTag(TRectangle::StaticClass(), 0));
    return FRectangle;
}

// A contained pattern is placed inside the rectangle, not directly in this pattern, and docks at
// the bottom. Without a rectangle the base class decides.
void TFlowChartRectanglePattern::DoOnSetContainedParent(TFlowChartPattern *source) {
    TRectangle *r = GetRectangle();
    if (!r) {
        TFlowChartPattern::DoOnSetContainedParent(source);
        return;
    }
    r->AddObject(source);
    source->SetAlign(TAlignLayout::MostBottom);
}

// ---- circle

TFlowChartCirclePattern::TFlowChartCirclePattern(TComponent *owner) : TFlowChartPattern(owner) {
    SetupCircle();
}

void TFlowChartCirclePattern::DoOnSetup() {
    TFlowChartPattern::DoOnSetup();
    SetupCircle();
}

void TFlowChartCirclePattern::SetupCircle() {
    FCircle = MakeChild<TCircle>(this, this, 0);
    FCircle->SetAlign(TAlignLayout::Contents);
    FCircle->Fill().Kind = TBrushKind::Solid;
    FCircle->Fill().Color = TAlphaColors::White;
    FCircle->Stroke().Kind = TBrushKind::None;
    FCircle->SetHitTest(false);
    SetHeight(64.0f);
    SetMinContainerHeight(64.0f);
}

TCircle *TFlowChartCirclePattern::GetCircle() {
    if (!FCircle)
        FCircle = static_cast<TCircle *>(FindComponentByClassAndTag(TCircle::StaticClass(), 0));
    return FCircle;
}

void TFlowChartCirclePattern::DoOnSetContainedParent(TFlowChartPattern *source) {
    TCircle *c = GetCircle();
    if (!c) {
        TFlowChartPattern::DoOnSetContainedParent(source);
        return;
    }
    // A circle has no edge to dock to, so the contained pattern is left unaligned and starts at
    // the circle's top left corner.
    c->AddObject(source);
    source->SetAlign(TAlignLayout::None);
    source->SetPosition({0.0f, 0.0f});
}

// ---- item

TFlowChartItemPattern::TFlowChartItemPattern(TComponent *owner) : TFlowChartRectanglePattern(owner) {
    SetupItem();
    // The width is set here and not in SetupItem, so running DoOnSetup again does not reset it.
    SetHeight(32.0f);
    SetWidth(240.0f);
}

void TFlowChartItemPattern::DoOnSetup() {
    TFlowChartRectanglePattern::DoOnSetup();
    SetupItem();
}

void TFlowChartItemPattern::SetupItem() {
    TRectangle *rect = GetRectangle();
    // The header lies inside the background rectangle. Its tag 1 keeps it apart from that
    // rectangle, which has tag 0.
    FHeader = MakeChild<TRectangle>(this, rect, 1);
    FHeader->SetAlign(TAlignLayout::Top);
    FHeader->SetHeight(32.0f);
    FHeader->Fill().SetGradient(TAlphaColorF(0.5f, 0.5f, 0.5f, 1.0f).ToAlphaColor(),
                                TAlphaColorF(0.4f, 0.4f, 0.4f, 1.0f).ToAlphaColor());
    FHeader->Stroke().Kind = TBrushKind::None;
    FHeader->SetHitTest(false);

    FCaption = MakeChild<TLabel>(this, FHeader, 1);
    // The caption takes what the check box and the icon leave over. At a width of 240 they use 28
    // and 24 with their margins, which leaves 188, or 180 inside the caption's own margins.
    FCaption->SetAlign(TAlignLayout::Client);
    FCaption->SetMargins(Even(4.0f));
    FCaption->SetText("<TITLE>");
    FCaption->SetHitTest(false);

    FCheckBox = MakeChild<TCheckBox>(this, FHeader, 0);
    FCheckBox->SetAlign(TAlignLayout::MostLeft);
    FCheckBox->SetText("");
    FCheckBox->SetWidth(24.0f);
    FCheckBox->SetMargins({4.0f, 0.0f, 0.0f, 0.0f});

    FIcon = MakeChild<TImage>(this, FHeader, 0);
    FIcon->SetAlign(TAlignLayout::Left);
    FIcon->SetWidth(16.0f);
    FIcon->SetMargins(Even(4.0f));
    SetMinContainerHeight(32.0f);
}

TRectangle *TFlowChartItemPattern::GetHeader() {
    if (!FHeader)
        FHeader = static_cast<TRectangle *>(FindComponentByClassAndTag(TRectangle::StaticClass(), 1));
    return FHeader;
}

TLabel *TFlowChartItemPattern::GetCaption() {
    if (!FCaption)
        FCaption = static_cast<TLabel *>(FindComponentByClassAndTag(TLabel::StaticClass(), 1));
    return FCaption;
}

TCheckBox *TFlowChartItemPattern::GetCheckBox() {
    if (!FCheckBox)
        FCheckBox = static_cast<TCheckBox *>(FindComponentByClassAndTag(TCheckBox::StaticClass(), 0));
    return FCheckBox;
}

TImage *TFlowChartItemPattern::GetIcon() {
    if (!FIcon)
        FIcon = static_cast<TImage *>(FindComponentByClassAndTag(TImage::StaticClass(), 0));
    return FIcon;
}

// The index is looked up in the image list if there is one, otherwise among the built-in icons of
// FlowChartIcon, so one number can show different pictures.
void TFlowChartItemPattern::SetIconImage(TImageList *images, int index) {
    TImage *icon = GetIcon();
    if (!icon)
        return;
    if (images) {
        // The picture is requested at the size of the icon control. If the list has none, the
        // bitmap is emptied so that the previous icon does not stay visible.
        if (TBitmap *picture = images->Bitmap({icon->Width(), icon->Height()}, index))
            icon->Bitmap().Assign(*picture);
        else
            icon->Bitmap().SetSize(0, 0);
    } else {
        const std::span<const uint8_t> png = FlowChartIcon(index);
        icon->Bitmap().LoadFromMemory(png.data(), png.size());
    }
    icon->Repaint();
}

// ---- container

TFlowChartContainerPattern::TFlowChartContainerPattern(TComponent *owner) : TFlowChartItemPattern(owner) {
    SetupContainer();
    // Replaces the 32 set by the item constructor, which has already run. Below the header of 32
    // this leaves 56 for the text, 48 inside its margins.
    SetHeight(88.0f);
}

void TFlowChartContainerPattern::DoOnSetup() {
    TFlowChartItemPattern::DoOnSetup();
    SetupContainer();
}

void TFlowChartContainerPattern::SetupContainer() {
    FText = MakeChild<TLabel>(this, GetRectangle(), 2);
    // Client alignment gives the text the space left by the header and by contained patterns
    // docked at the bottom, so it shrinks as they are added.
    FText->SetAlign(TAlignLayout::Client);
    FText->SetMargins(Even(4.0f));
    FText->SetText("<TEXT>");
    FText->SetHitTest(false);
    // Overrides the minimum of 32 set by the item layer, which must therefore be set up first.
    SetMinContainerHeight(88.0f);
}

TLabel *TFlowChartContainerPattern::GetText() {
    if (!FText)
        FText = static_cast<TLabel *>(FindComponentByClassAndTag(TLabel::StaticClass(), 2));
    return FText;
}

} // namespace velmora
