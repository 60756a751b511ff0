/*
 * Searches a component and what it owns by name or class, prints that tree as text, and streams
 * small value fields as one string such as "(1,2,3)". The tree functions call themselves for each
 * owned component. Writers widen their numbers to double and pass them through FieldText; readers
 * give the string to ParseFieldText, whose callback checks and stores one number at a time. Fields
 * are matched by position alone, so a writer and its reader must list them in the same order.
 * Nothing is kept between calls.
 */
#include "lib/utils/Velmora.Utils.Components.h"

#include "platform/sys/Format.h"
#include "platform/sys/NumberText.h"

#include <cmath>
#include <limits>

namespace velmora {

using namespace fmx;

TComponent *TComponentHelper::FindComponentDeepSearch(TComponent &component, std::string_view name) {
    if (component.Name() == name)
        return &component;
    // Each branch is searched to its end before the next, so a match deep below the first child
    // wins over a later direct child.
    for (int i = 0; i < component.ComponentCount(); ++i)
        if (TComponent *found = FindComponentDeepSearch(*component.Components(i), name))
            return found;
    return nullptr;
}

TComponent *TComponentHelper::FindComponentDeepSearchByClass(TComponent &component, const TMetaClass &cls) {
    // Instances of classes derived from `cls` match as well, so the result may be of a more
    // special type.
    if (component.ClassType().InheritsFrom(cls))
        return &component;
    for (int i = 0; i < component.ComponentCount(); ++i)
        if (TComponent *found = FindComponentDeepSearchByClass(*component.Components(i), cls))
            return found;
    return nullptr;
}

void TComponentHelper::FindAllComponentsByClass(TComponent &component, const TMetaClass &cls,
                                                std::vector<TComponent *> &result) {
    // A match does not end the descent: components owned by a matching one are examined too.
    if (component.ClassType().InheritsFrom(cls))
        result.push_back(&component);
    for (int i = 0; i < component.ComponentCount(); ++i)
        FindAllComponentsByClass(*component.Components(i), cls, result);
}

std::string TComponentHelper::LogComponentHierarchy(const TComponent &component, const std::string &indent) {
    std::string text =
        indent + sys::Format("%s (%s)", component.Name(), component.ClassType().ClassName()) + "\r\n";
    // Two blanks at the top become 4, then 8 further down. An empty indent stays empty and prints
    // the tree flat.
    for (int i = 0; i < component.ComponentCount(); ++i)
        text += LogComponentHierarchy(*component.Components(i), indent + indent);
    return text;
}

std::string TComponentHelper::FieldText(const std::vector<double> &values) {
    // {1, 2.5} gives "(1,2.5)" and no values give "()". The opening bracket matters, as
    // ParseFieldText discards everything up to the first delimiter.
    std::string text = "(";
    for (size_t i = 0; i < values.size(); ++i) {
        if (i)
            text += ',';
        text += sys::FloatToStr(values[i]);
    }
    return text + ")";
}

namespace {

// Float fields: the text form and the reading of the same fields.
void WriteFloats(TWriter &writer, std::initializer_list<float> values) {
    std::vector<double> v;
    for (float f : values)
        v.push_back(f);
    writer.WriteString(TComponentHelper::FieldText(v));
}

void ReadFloats(TReader &reader, std::initializer_list<float *> fields) {
    const std::string text = reader.ReadString();
    // Copied to a vector because an initializer_list has no index operator; its size is also the
    // number of items to parse.
    std::vector<float *> targets(fields);
    TComponentHelper::ParseFieldText(text, static_cast<int>(targets.size()), false, [&](int i, double value) {
        // A number beyond the single range does not convert either.
        if (std::isfinite(value) && std::fabs(value) > std::numeric_limits<float>::max())
            return false;
        *targets[i] = static_cast<float>(value);
        // An infinity or NaN that converts skips the range check above and is stored, while 1e39
        // is refused and ends the reading.
        return true;
    });
}

} // namespace

void TComponentHelper::WritePointField(const TPoint &field, TWriter &writer) {
    writer.WriteString(FieldText({static_cast<double>(field.X), static_cast<double>(field.Y)}));
}

void TComponentHelper::ReadPointField(TPoint &field, TReader &reader) {
    const std::string text = reader.ReadString();
    int *targets[2] = {&field.X, &field.Y};
    // Items are parsed as integers here, so "(3,1.5)" sets X to 3 and leaves Y unchanged. The way
    // through double is exact for 32-bit values.
    ParseFieldText(text, 2, true, [&](int i, double value) {
        *targets[i] = static_cast<int>(value);
        return true;
    });
}

void TComponentHelper::WritePointFField(const TPointF &field, TWriter &writer) {
    WriteFloats(writer, {field.X, field.Y});
}

void TComponentHelper::ReadPointFField(TPointF &field, TReader &reader) {
    ReadFloats(reader, {&field.X, &field.Y});
}

void TComponentHelper::WritePoint3DField(const TPoint3D &field, TWriter &writer) {
    WriteFloats(writer, {field.X, field.Y, field.Z});
}

void TComponentHelper::ReadPoint3DField(TPoint3D &field, TReader &reader) {
    ReadFloats(reader, {&field.X, &field.Y, &field.Z});
}

void TComponentHelper::WriteSize3DField(const TSize3D &field, TWriter &writer) {
    writer.WriteString(FieldText({static_cast<double>(field.Width), static_cast<double>(field.Height),
                                  static_cast<double>(field.Depth)}));
}

void TComponentHelper::ReadSize3DField(TSize3D &field, TReader &reader) {
    const std::string text = reader.ReadString();
    int32_t *targets[3] = {&field.Width, &field.Height, &field.Depth};
    ParseFieldText(text, 3, false, [&](int i, double value) {
        // Written as a negation so that NaN, for which every comparison is false, is refused too.
        // It also keeps huge values away from Round.
        if (!(std::fabs(value) < 2147483648.0))
            return false;
        // Rounding can still leave the range: 2147483647.6 passes the first test, becomes
        // 2147483648 and is refused by the next one. In range, 2.5 gives 2 and 3.5 gives 4.
        const int64_t rounded = sys::Round(value);
        if (rounded < std::numeric_limits<int32_t>::min() || rounded > std::numeric_limits<int32_t>::max())
            return false;
        *targets[i] = static_cast<int32_t>(rounded);
        return true;
    });
}

void TComponentHelper::WriteVector3DField(const TVector3D &field, TWriter &writer) {
    WriteFloats(writer, {field.X, field.Y, field.Z, field.W});
}

void TComponentHelper::ReadVector3DField(TVector3D &field, TReader &reader) {
    ReadFloats(reader, {&field.X, &field.Y, &field.Z, &field.W});
}

void TComponentHelper::WriteQuaternionField(const TQuaternion3D &field, TWriter &writer) {
    // The real part comes last, in the same place as W in a vector field.
    WriteFloats(writer, {field.ImagPart.X, field.ImagPart.Y, field.ImagPart.Z, field.RealPart});
}

void TComponentHelper::ReadQuaternionField(TQuaternion3D &field, TReader &reader) {
    ReadFloats(reader, {&field.ImagPart.X, &field.ImagPart.Y, &field.ImagPart.Z, &field.RealPart});
}

void TComponentHelper::WriteAlphaColorFField(const TAlphaColorF &field, TWriter &writer) {
    WriteFloats(writer, {field.R, field.G, field.B, field.A});
}

// A text with only three numbers leaves A as it was, unlike StringToColorF, which sets it to 0.
void TComponentHelper::ReadAlphaColorFField(TAlphaColorF &field, TReader &reader) {
    ReadFloats(reader, {&field.R, &field.G, &field.B, &field.A});
}

void TComponentHelper::WritePlaneFField(const TPlaneF &field, TWriter &writer) {
    WriteFloats(writer, {field.NX, field.NY, field.NZ, field.D});
}

// The fields are written one by one, so a text that breaks off early leaves a plane mixed from new
// and old values.
void TComponentHelper::ReadPlaneFField(TPlaneF &field, TReader &reader) {
    ReadFloats(reader, {&field.NX, &field.NY, &field.NZ, &field.D});
}

} // namespace velmora
