/*
 * Assembles a flow chart, its manager panel and an editor inside one panel, and prepares the
 * pattern classes used as nodes and properties. The constructor leaves the panel bare; Setup
 * creates and connects the children, so their accessors return null until it has run. An edit
 * travels from the editor's OnApply through DoOnApplyEditor to a rebuild of the manager's tree.
 * The patterns route their events through lambdas that cast an argument back to the pattern class
 * and call its handler.
 */
#include "lib/flowchart/Velmora.UI.MaterialNodeFrame.h"

#include "platform/fmx/core/ClassRegistry.h"

namespace velmora {

using namespace fmx;

TNodeFlowChartFrame *NodeFlowChartFrame = nullptr;

// ---- the frame

TNodeFlowChartFrame::TNodeFlowChartFrame(TComponent *owner) : TPanel(owner) {
    SetAlign(TAlignLayout::Client);
    // A later frame simply takes the variable over; the destructor's comparison then keeps the
    // earlier frame from clearing an entry that is no longer its own.
    NodeFlowChartFrame = this;
}

TNodeFlowChartFrame::~TNodeFlowChartFrame() {
    // The variable must not outlive the frame it names.
    if (NodeFlowChartFrame == this)
        NodeFlowChartFrame = nullptr;
    // The map holds plain pointers, so only the map goes here and no template is deleted with it.
    FTemplates.reset();
}

// Call it once per frame: each call creates new children and points the fields at them. The
// manager has to come before the scroll box and the editor, because both are placed on tabs that
// its constructor creates.
void TNodeFlowChartFrame::Setup() {
    FFlowChart = new TFlowChartFrame(this);
    // Children made in code stay out of the streamed form, otherwise loading would bring in a
    // second set beside the one built here.
    FFlowChart->SetStored(false);
    AddObject(FFlowChart);
    FFlowChart->SetAlign(TAlignLayout::Client);

    FManager = new TFlowChartManagerFrame(this);
    FManager->SetStored(false);
    AddObject(FManager);
    FManager->SetAlign(TAlignLayout::Right);

    FScrollBox = new TVertScrollBox(FManager->TemplatesTab());
    FScrollBox->SetStored(false);
    FManager->TemplatesTab()->AddObject(FScrollBox);
    FScrollBox->SetAlign(TAlignLayout::Client);

    // The manager's tree walks this chart; without the link a rebuild only clears the tree.
    FManager->SetFlowChart(FFlowChart);
    FFlowChart->SetManager(FManager);

    FEditor = new TFlowChartEditorFrame(FManager->EditorTab());
    FEditor->SetStored(false);
    FManager->EditorTab()->AddObject(FEditor);
    FEditor->SetAlign(TAlignLayout::Client);
    FEditor->SetVisible(false);
    FEditor->SetFlowChart(FFlowChart);
    FEditor->OnApply = [this](TPersistent *item, TFlowChartPattern *uiElement) {
        DoOnApplyEditor(item, uiElement);
    };

    // A double click on a tree row looks for the editor here and does nothing when none is set.
    FManager->SetEditor(FEditor);
}

// A null source drops the current one and its notification. Passing the same source again keeps
// the registration but still empties the map.
void TNodeFlowChartFrame::CreateTemplates(TVelmoraDefaultMaterialSource *source) {
    if (FSource != source) {
        if (FSource)
            RemoveFreeNotification(FSource);
        FSource = source;
        if (source)
            FreeNotification(source);
    }
    if (!FTemplates)
        FTemplates = std::make_unique<TNodeFlowChartTemplates>();
    FTemplates->clear();
}

// Rows copy the display name when they are made, so the whole tree is rebuilt whichever item
// changed.
void TNodeFlowChartFrame::DoOnApplyEditor(TPersistent *, TFlowChartPattern *) {
    if (FManager)
        FManager->UpdateTreeView();
}

void TNodeFlowChartFrame::Notification(TComponent *component, TOperation operation) {
    inherited::Notification(component, operation);
    if (operation != opRemove)
        return;
    if (component == FSource)
        FSource = nullptr;
    if (component == FFlowChart)
        FFlowChart = nullptr;
    if (component == FManager) {
        // The editor and the template bar live on the manager's pages.
        FManager = nullptr;
        // Tabs own these two, not this frame, so they are cleared together with the manager rather
        // than on a notice of their own.
        FEditor = nullptr;
        FScrollBox = nullptr;
    }
}

// ---- patterns

// The handlers run on the pattern whose event fired: a node built from a template keeps its template's
// events, and must not reach back into a template that may be gone by then.
TFlowChartNodePattern::TFlowChartNodePattern(TComponent *owner) : TFlowChartItemPattern(owner) {
    // Called directly because a virtual DoOnSetup run from a base constructor would not yet reach
    // this class's override.
    SetupNode();
    OnBuilt = [](TFlowChartPattern *templ, TFlowChartPattern *pattern) {
        if (auto *self = dynamic_cast<TFlowChartNodePattern *>(templ))
            self->DoOnBuilt(templ, pattern);
    };
    OnGetDisplayName = [](TFlowChartPattern *sender, std::string &name) {
        if (auto *self = dynamic_cast<TFlowChartNodePattern *>(sender))
            self->DoOnGetDisplayName(sender, name);
    };
}

// The base goes first so that SetupNode has the last word on the shadow and the check box.
void TFlowChartNodePattern::DoOnSetup() {
    TFlowChartItemPattern::DoOnSetup();
    SetupNode();
}

void TFlowChartNodePattern::SetupNode() {
    if (TShadowEffect *shadow = Shadow())
        shadow->SetEnabled(false);
    if (TCheckBox *check = GetCheckBox())
        check->SetVisible(false);
}

// Material nodes carry nothing of their template beyond what cloning copies.
void TFlowChartNodePattern::DoOnBuilt(TFlowChartPattern *, TFlowChartPattern *) {}

// Leaves the name as the caller passed it.
void TFlowChartNodePattern::DoOnGetDisplayName(TFlowChartPattern *, std::string &) {}

TFlowChartPropertyPattern::TFlowChartPropertyPattern(TComponent *owner) : TFlowChartItemPattern(owner) {
    SetupProperty();
    OnBuilt = [](TFlowChartPattern *templ, TFlowChartPattern *pattern) {
        if (auto *self = dynamic_cast<TFlowChartPropertyPattern *>(templ))
            self->DoOnBuilt(templ, pattern);
    };
    // The destination's class picks the handler here, so a property pattern is asked about links
    // arriving at it, not about those it starts.
    OnCanLink = [](TFlowChartPattern *source, TFlowChartPattern *dest, bool &allowed) {
        if (auto *self = dynamic_cast<TFlowChartPropertyPattern *>(dest))
            self->DoOnCanLink(source, dest, allowed);
    };
    OnAttached = [](TFlowChartPattern *sender, TFlowChartPattern *source) {
        if (auto *self = dynamic_cast<TFlowChartPropertyPattern *>(sender))
            self->DoOnAttached(sender, source);
    };
    OnGetDisplayName = [](TFlowChartPattern *sender, std::string &name) {
        if (auto *self = dynamic_cast<TFlowChartPropertyPattern *>(sender))
            self->DoOnGetDisplayName(sender, name);
    };
}

void TFlowChartPropertyPattern::DoOnSetup() {
    TFlowChartItemPattern::DoOnSetup();
    SetupProperty();
}

void TFlowChartPropertyPattern::SetupProperty() {
    if (TShadowEffect *shadow = Shadow())
        shadow->SetEnabled(false);
    if (TRectangle *rect = GetRectangle()) {
        // The colour shows only with a solid brush, so the kind is set along with it.
        rect->Fill().Kind = TBrushKind::Solid;
        rect->Fill().Color = TAlphaColorF(1.0f, 0.2f, 0.2f, 0.5f).ToAlphaColor();
    }
}

// The margins go on the newly built pattern; the template keeps its own.
void TFlowChartPropertyPattern::DoOnBuilt(TFlowChartPattern *, TFlowChartPattern *pattern) {
    if (pattern)
        pattern->SetMargins({4.0f, 4.0f, 4.0f, 4.0f});
}

// Adds no veto: the caller's value of the flag stands.
void TFlowChartPropertyPattern::DoOnCanLink(TFlowChartPattern *, TFlowChartPattern *, bool &) {}

void TFlowChartPropertyPattern::DoOnAttached(TFlowChartPattern *, TFlowChartPattern *) {}

void TFlowChartPropertyPattern::DoOnGetDisplayName(TFlowChartPattern *, std::string &) {}

void InitializeMaterialNodeFrame() {
    RegisterClasses({&TFlowChartNodePattern::StaticClass(), &TFlowChartPropertyPattern::StaticClass()});
}

// Must name the same classes as the registration above, so a new pattern class goes into both
// lists.
void FinalizeMaterialNodeFrame() {
    UnRegisterClasses({&TFlowChartNodePattern::StaticClass(), &TFlowChartPropertyPattern::StaticClass()});
}

} // namespace velmora
