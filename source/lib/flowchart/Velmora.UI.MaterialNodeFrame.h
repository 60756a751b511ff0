// The material node frame: chart, manager panel (templates, structure, property editor) in one panel,
// meant to show a default material as a node graph; and the node and property patterns of such graphs.
#pragma once

#include "lib/flowchart/Velmora.UI.FlowChart.h"
#include "lib/flowchart/Velmora.UI.FlowChartEditor.h"
#include "lib/flowchart/Velmora.UI.FlowChartManager.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "platform/fmx/ui/ScrollBox.h"

#include <map>
#include <memory>
#include <string>

namespace velmora {

class TNodeFlowChartFrame;

// The frame constructed last; none once that one is gone.
extern TNodeFlowChartFrame *NodeFlowChartFrame;

// Template patterns by the class of application object they stand for.
using TNodeFlowChartTemplates = std::map<const fmx::TMetaClass *, TFlowChartTemplate *>;

class TNodeFlowChartFrame : public fmx::TPanel {
    VELMORA_CLASS(TNodeFlowChartFrame, fmx::TPanel, "Velmora.UI.MaterialNodeFrame")

    // Only the empty panel: Setup builds the rest.
    explicit TNodeFlowChartFrame(fmx::TComponent *owner);
    ~TNodeFlowChartFrame() override;

    TFlowChartFrame *FlowChart() const noexcept { return FFlowChart; }
    TFlowChartManagerFrame *Manager() const noexcept { return FManager; }
    TFlowChartEditorFrame *Editor() const noexcept { return FEditor; }
    // The template bar on the manager's "Templates" page.
    fmx::TVertScrollBox *ScrollBox() const noexcept { return FScrollBox; }
    // Not owned; forgotten when it goes.
    TVelmoraDefaultMaterialSource *Source() const noexcept { return FSource; }
    // None before the first CreateTemplates. The templates themselves belong to the chart.
    const TNodeFlowChartTemplates *Templates() const noexcept { return FTemplates.get(); }

    // The chart in the middle, the manager on the right with the template bar and a hidden editor.
    void Setup();
    // Takes `source` and starts an empty set of templates: no node kinds are defined for materials yet.
    void CreateTemplates(TVelmoraDefaultMaterialSource *source);
    // The editor applied a change: the tree shows the nodes' new names.
    void DoOnApplyEditor(fmx::TPersistent *item, TFlowChartPattern *uiElement);

protected:
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    TFlowChartFrame *FFlowChart = nullptr;
    TFlowChartManagerFrame *FManager = nullptr;
    TFlowChartEditorFrame *FEditor = nullptr;
    TVelmoraDefaultMaterialSource *FSource = nullptr;
    fmx::TVertScrollBox *FScrollBox = nullptr;
    std::unique_ptr<TNodeFlowChartTemplates> FTemplates;
};

// A node of a material graph: an item without shadow or check box.
class TFlowChartNodePattern : public TFlowChartItemPattern {
    VELMORA_CLASS(TFlowChartNodePattern, TFlowChartItemPattern, "Velmora.UI.MaterialNodeFrame")

    explicit TFlowChartNodePattern(fmx::TComponent *owner);

    void UpdatePattern() {}
    void DoOnBuilt(TFlowChartPattern *templ, TFlowChartPattern *pattern);
    void DoOnGetDisplayName(TFlowChartPattern *sender, std::string &name);

protected:
    void DoOnSetup() override;

private:
    void SetupNode();
};

// A property of a node: a half-transparent red item without shadow; built ones keep 4 units around them,
// so property nodes stacked in a container stand apart.
class TFlowChartPropertyPattern : public TFlowChartItemPattern {
    VELMORA_CLASS(TFlowChartPropertyPattern, TFlowChartItemPattern, "Velmora.UI.MaterialNodeFrame")

    explicit TFlowChartPropertyPattern(fmx::TComponent *owner);

    void UpdatePattern() {}
    void DoOnBuilt(TFlowChartPattern *templ, TFlowChartPattern *pattern);
    void DoOnCanLink(TFlowChartPattern *source, TFlowChartPattern *dest, bool &allowed);
    void DoOnAttached(TFlowChartPattern *sender, TFlowChartPattern *source);
    void DoOnGetDisplayName(TFlowChartPattern *sender, std::string &name);

protected:
    void DoOnSetup() override;

private:
    void SetupProperty();
};

// Registers the two pattern classes for creation by name, and takes them back.
void InitializeMaterialNodeFrame();
void FinalizeMaterialNodeFrame();

} // namespace velmora
