// The property editor of a flow chart: one editor control per published property of the object behind a
// node (numbers, texts, enumerations, switches, lines, points and vectors), written back on "Apply".
#pragma once

#include "lib/flowchart/Velmora.UI.FlowChart.h"
#include "platform/fmx/core/PropertyInfo.h"
#include "platform/fmx/ui/ScrollBox.h"
#include "platform/fmx/ui/Shapes.h"
#include "platform/fmx/ui/StdCtrls.h"
#include "platform/sys/Value.h"

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <variant>

namespace velmora {

// The ranges of the number editors.
inline constexpr int64_t MIN_INT = -2147483648LL;
inline constexpr int64_t MAX_INT = 2147483647LL;
inline constexpr double MAX_SINGLE = 3.4e38;

// What the editor knows of the type of a value it shows: its kind and name ("Integer", "TVector3D", an
// enumeration's name...) and what the kind needs besides: an enumeration's names, a class property's class,
// a float's width, whether an integer is a colour.
struct TFlowChartEditorType {
    fmx::TTypeKind Kind = fmx::TTypeKind::Record;
    std::string Name;
    const fmx::TEnumInfo *EnumInfo = nullptr;
    const fmx::TMetaClass *ClassType = nullptr;
    fmx::TFloatType FloatType = fmx::TFloatType::Double;
    bool Color = false;

    static TFlowChartEditorType Of(const fmx::TPropertyInfo &property);
    // The type of the value held; an empty value is a record of no known type.
    static TFlowChartEditorType Of(const sys::TValue &value);
    // Boolean properties, and enumerations named Boolean or LongBool.
    bool IsBoolean() const;
};

class TFlowChartEditorFrame;

using TOnVelmoraDialogueEditEvent = std::function<void(fmx::TPersistent *item, TFlowChartPattern *uiElement)>;
// Builds the editor of one property itself when it sets `handled`, and answers the height it used.
using TOnVelmoraDialogueEditControlLoad = std::function<float(
    fmx::TControl *parent, fmx::TPersistent *item, const std::string &name, const TFlowChartEditorType &type,
    fmx::TTypeKind typeKind, const sys::TValue &value, bool isWritable, bool &handled)>;
// Writes one editor back itself when it sets `handled`.
using TOnVelmoraDialogueEditControlSave =
    std::function<void(fmx::TPersistent *item, fmx::TControl *ctrl, const std::string &propName,
                       const std::string &subPropName, fmx::TTypeKind kind, const TFlowChartEditorType &type,
                       const fmx::TPropertyInfo *prop, const sys::TValue &value, bool &handled)>;
// A property no built-in editor fits; answers the height it used.
using TOnVelmoraDialogueEditUnknownTypeFound =
    std::function<float(fmx::TPersistent *item, const std::string &name, const TFlowChartEditorType &type,
                        fmx::TTypeKind typeKind, const sys::TValue &value, bool isWritable)>;

// The panel: the fields group in a vertical scroll box, the "Apply" button below. Each editor's TagString
// names its property ("Position.X" for a component of a point), which is how "Apply" finds what to write.
// Nothing is written before "Apply"; a new load discards the editors and their edits.
class TFlowChartEditorFrame : public fmx::TPanel {
    VELMORA_CLASS(TFlowChartEditorFrame, fmx::TPanel, "Velmora.UI.FlowChartEditor")

    explicit TFlowChartEditorFrame(fmx::TComponent *owner);

    fmx::TButton *Btn_Apply() const noexcept { return FBtn_Apply; }
    fmx::TVertScrollBox *VertScrollBox() const noexcept { return FVertScrollBox; }
    fmx::TRectangle *Grp_Fields() const noexcept { return FGrp_Fields; }
    TFlowChartFrame *FlowChart() const noexcept { return FFlowChart; }
    void SetFlowChart(TFlowChartFrame *value);
    TFlowChartPattern *UIElement() const noexcept { return FUIElement; }

    // The edited pattern's application object; none without a pattern.
    fmx::TPersistent *GetInstance() const;
    // Edits the object behind `uiElement`; without one the panel hides.
    void LoadItem(TFlowChartPattern *uiElement);
    // Edits `instance` directly, with no pattern.
    void LoadInstance(fmx::TPersistent *instance);
    // Destroys every editor.
    void Clear();
    void LoadControls(fmx::TPersistent *item);
    // Builds the editor of one property; answers the height it took, margins included.
    float LoadControl(fmx::TPersistent *item, const std::string &name, const TFlowChartEditorType &type,
                      fmx::TTypeKind typeKind, const sys::TValue &value, bool isWritable);
    // Writes the property `ctrl` edits (by its TagString) from `ctrl`.
    void SaveControl(fmx::TPersistent *item, fmx::TControl *ctrl);
    void SaveControl(fmx::TPersistent *item, fmx::TControl *ctrl, const std::string &propName,
                     const std::string &subPropName, fmx::TTypeKind kind, const TFlowChartEditorType &type,
                     const fmx::TPropertyInfo *prop, const sys::TValue &value);
    // Writes the enabled editors back, reports the change and hides the panel. An editor the panel built
    // writes only when its value was changed since the load. A failing setter's exception reaches the
    // caller and leaves the panel open with its edits.
    void Btn_ApplyClick(fmx::TPersistent *sender);

    // An editor's value: a number, a text, a check or an item index.
    using TShown = std::variant<std::monostate, double, std::string, bool, int>;

    TOnVelmoraDialogueEditEvent OnEdit;
    TOnVelmoraDialogueEditEvent OnApply;
    TOnVelmoraDialogueEditControlLoad OnControlLoad;
    TOnVelmoraDialogueEditControlSave OnControlSave;
    TOnVelmoraDialogueEditUnknownTypeFound OnUnknownType;

protected:
    // The edited pattern or object going clears the panel: no editor may write into a freed object.
    void Notification(fmx::TComponent *component, fmx::TOperation operation) override;

private:
    void SetEdited(TFlowChartPattern *uiElement, fmx::TPersistent *instance);
    // Builds the editors of `instance`, shows the panel and tells OnEdit; without an instance it hides.
    void Load(TFlowChartPattern *uiElement, fmx::TPersistent *instance);
    // Drops the free notification of a component no field names any more.
    void Unwatch(fmx::TComponent *component);
    // A row of the fields group: `C` with its name label, TagString and state.
    template <class C> C *AddRow(const std::string &name, bool isWritable, float height, bool labelled);
    // Number boxes for the components `letters` of a point or vector, with their group's name label.
    float AddVectorGroup(const std::string &name, const char *letters, const float *values, bool isWritable);

    fmx::TButton *FBtn_Apply = nullptr;
    fmx::TVertScrollBox *FVertScrollBox = nullptr;
    fmx::TRectangle *FGrp_Fields = nullptr;
    TFlowChartFrame *FFlowChart = nullptr;
    TFlowChartPattern *FUIElement = nullptr;
    fmx::TPersistent *FInstance = nullptr;
    // FInstance when it is a component, which tells the panel when it goes.
    fmx::TComponent *FInstanceComponent = nullptr;
    int FClears = 0;
    // The caption column: 72 units, or as wide as the longest caption of the object loaded.
    static constexpr float MinCaptionWidth = 72.0f;
    float FCaptionWidth = MinCaptionWidth;
    // What each editor the panel built showed when it was loaded.
    std::unordered_map<const fmx::TControl *, TShown> FShown;
};

} // namespace velmora
