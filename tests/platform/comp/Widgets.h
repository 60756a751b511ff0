// Test classes with published properties of every kind, for the property registry, the path resolver and
// the class registry.
#pragma once

#include "platform/fmx/core/FmxObject.h"
#include "platform/fmx/core/PropertyInfo.h"
#include "platform/fmx/math/EnumSet.h"

#include <memory>
#include <string>

namespace velmora::test {

enum class TShade { Light, Medium, Dark };
// Names stand in enumerator order, so the position of a name matches its value: "Medium" is at 1,
// as is TShade::Medium. Keep both lists in step when adding a shade.
inline const fmx::TEnumInfo ShadeInfo{"TShade", {"Light", "Medium", "Dark"}};
enum TFlag { flA, flB, flC };
using TFlags = fmx::TEnumSet<TFlag>;
// The names leave out the enumerators' "fl" prefix, so flB is published as "B".
inline const fmx::TEnumInfo FlagInfo{"TFlag", {"A", "B", "C"}};

// A sub-object held by a class property, as a control holds its position or material.
class TFinish : public fmx::TPersistent {
    VELMORA_CLASS(TFinish, fmx::TPersistent, "Test.Widgets")
    int32_t Level = 0;
    // Captureless lambdas read and write the field directly, with no range check or notification.
    static void PublishProperties(fmx::TPropertyPublisher<TFinish> &p) {
        p.Integer(
            "Level", [](const TFinish &f) { return f.Level; }, [](TFinish &f, int32_t v) { f.Level = v; });
    }
};

// The fields are public, so a test can compare a field itself with what came through its property.
class TWidget : public fmx::TFmxObject {
    VELMORA_CLASS(TWidget, fmx::TFmxObject, "Test.Widgets")

    explicit TWidget(fmx::TComponent *owner) : TFmxObject(owner) {}

    int32_t Count = 0;
    int64_t Big = 0;
    double Ratio = 0;
    float Scale = 1;
    bool Visible = true;
    std::string Caption;
    TShade Shade = TShade::Light;
    TFlags Flags;
    fmx::TPoint3D Position;
    // Not owned, and null until set; Finish below is owned and is made with the widget.
    TWidget *Link = nullptr;
    std::unique_ptr<TFinish> Finish = std::make_unique<TFinish>();
    // Computed on each call and stored nowhere: with Count 7 it gives "W7", and a new Count
    // changes it.
    std::string Id() const { return "W" + std::to_string(Count); }

    static void PublishProperties(fmx::TPropertyPublisher<TWidget> &p) {
        p.Integer(
            "Count", [](const TWidget &w) { return w.Count; }, [](TWidget &w, int32_t v) { w.Count = v; });
        p.Int64(
            "Big", [](const TWidget &w) { return w.Big; }, [](TWidget &w, int64_t v) { w.Big = v; });
        p.Float(
            "Ratio", [](const TWidget &w) { return w.Ratio; }, [](TWidget &w, double v) { w.Ratio = v; });
        // Float is used for a float field as well as for the double Ratio; this setter takes a
        // float, so a value such as 0.1 keeps only single precision.
        p.Float(
            "Scale", [](const TWidget &w) { return w.Scale; }, [](TWidget &w, float v) { w.Scale = v; });
        p.Boolean(
            "Visible", [](const TWidget &w) { return w.Visible; }, [](TWidget &w, bool v) { w.Visible = v; });
        p.String(
            "Caption", [](const TWidget &w) { return w.Caption; },
            [](TWidget &w, const std::string &v) { w.Caption = v; });
        p.Enumeration(
            "Shade", ShadeInfo, [](const TWidget &w) { return w.Shade; },
            [](TWidget &w, TShade v) { w.Shade = v; });
        p.Set(
            "Flags", FlagInfo, [](const TWidget &w) { return w.Flags; },
            [](TWidget &w, TFlags v) { w.Flags = v; });
        p.Point3D(
            "Position", [](const TWidget &w) { return w.Position; },
            [](TWidget &w, fmx::TPoint3D v) { w.Position = v; });
        p.template Class<TWidget>(
            "Link", [](const TWidget &w) { return w.Link; }, [](TWidget &w, TWidget *v) { w.Link = v; });
        // Getter only: the sub-object cannot be replaced through the property, but its own Level
        // can still be changed through the pointer. The unique_ptr keeps ownership.
        p.template Class<TFinish>("Finish", [](const TWidget &w) { return w.Finish.get(); });
        // Read through a const member function instead of a lambda, and with no setter.
        p.String("Id", &TWidget::Id);
    }
};

// Publishes one property of its own and publishes Caption again, after it.
class TFancyWidget : public TWidget {
    VELMORA_CLASS(TFancyWidget, TWidget, "Test.Widgets")

    explicit TFancyWidget(fmx::TComponent *owner) : TWidget(owner) {}
    float Glow = 0;

    // Names only what this class adds or publishes again, without calling TWidget's function.
    static void PublishProperties(fmx::TPropertyPublisher<TFancyWidget> &p) {
        p.Float(
            "Glow", [](const TFancyWidget &w) { return w.Glow; },
            [](TFancyWidget &w, float v) { w.Glow = v; });
        // The getter adds a star that the setter does not remove, which tells this property from
        // TWidget's: setting "a" stores "a" and reads "*a", and writing that back reads "**a".
        p.String(
            "Caption", [](const TFancyWidget &w) { return "*" + w.Caption; },
            [](TFancyWidget &w, const std::string &v) { w.Caption = v; });
    }
};

} // namespace velmora::test
