// Operations on any component: depth-first searches through its owned components, a text dump of that tree
// for the log, and the value fields (points, sizes, vectors, quaternions, colours, planes) that components
// store in form streams as one text "(a,b,c)" in the en-US number form.
#pragma once

#include "lib/context/Velmora.Context.Types.h"
#include "lib/utils/Velmora.Utils.Math.h"
#include "platform/fmx/core/Component.h"
#include "platform/fmx/core/Filer.h"
#include "platform/fmx/math/AlphaColor.h"
#include "platform/fmx/math/Types.h"
#include "platform/fmx/math/Vectors.h"

#include "platform/sys/NumberText.h"

#include <string>
#include <string_view>
#include <vector>

namespace velmora {

struct TComponentHelper {
    // Depth first, the component itself first, then its owned components in owner order.
    static fmx::TComponent *FindComponentDeepSearch(fmx::TComponent &component, std::string_view name);
    static fmx::TComponent *FindComponentDeepSearchByClass(fmx::TComponent &component,
                                                           const fmx::TMetaClass &cls);
    // Appends every match in the same order behind what `result` already holds.
    static void FindAllComponentsByClass(fmx::TComponent &component, const fmx::TMetaClass &cls,
                                         std::vector<fmx::TComponent *> &result);
    // One line "<indent><name> (<class name>)" CR LF per component; the indent doubles at each level below.
    static std::string LogComponentHierarchy(const fmx::TComponent &component, const std::string &indent);

    // Writers write one string value; readers read one and take the numbers from it. A reader stops at the
    // first item that does not convert: fields read before keep their new values, the rest keep theirs, and
    // no error is raised (errors of the stream itself still are).
    static void WritePointField(const fmx::TPoint &field, fmx::TWriter &writer);
    static void ReadPointField(fmx::TPoint &field, fmx::TReader &reader);
    static void WritePointFField(const fmx::TPointF &field, fmx::TWriter &writer);
    static void ReadPointFField(fmx::TPointF &field, fmx::TReader &reader);
    static void WritePoint3DField(const fmx::TPoint3D &field, fmx::TWriter &writer);
    static void ReadPoint3DField(fmx::TPoint3D &field, fmx::TReader &reader);
    // Sizes are read as numbers and rounded half to even.
    static void WriteSize3DField(const TSize3D &field, fmx::TWriter &writer);
    static void ReadSize3DField(TSize3D &field, fmx::TReader &reader);
    static void WriteVector3DField(const fmx::TVector3D &field, fmx::TWriter &writer);
    static void ReadVector3DField(fmx::TVector3D &field, fmx::TReader &reader);
    // The imaginary part, then the real part.
    static void WriteQuaternionField(const fmx::TQuaternion3D &field, fmx::TWriter &writer);
    static void ReadQuaternionField(fmx::TQuaternion3D &field, fmx::TReader &reader);
    static void WriteAlphaColorFField(const fmx::TAlphaColorF &field, fmx::TWriter &writer);
    static void ReadAlphaColorFField(fmx::TAlphaColorF &field, fmx::TReader &reader);
    static void WritePlaneFField(const TPlaneF &field, fmx::TWriter &writer);
    static void ReadPlaneFField(TPlaneF &field, fmx::TReader &reader);

    // The text of a field and its parsing, as the pairs above use them.
    static std::string FieldText(const std::vector<double> &values);
    // Hands each converted item to `store` (item index, value), which answers false for a value out of its
    // range; returns how many items were stored.
    template <class Store>
    static int ParseFieldText(std::string_view text, int count, bool integers, Store &&store);
};

template <class Store>
int TComponentHelper::ParseFieldText(std::string_view text, int count, bool integers, Store &&store) {
    // Each token is the text before the next "," "(" or ")"; the first token (before "(") is dropped.
    auto next = [&text]() {
        const size_t cut = text.find_first_of(",()");
        std::string_view token = text.substr(0, cut);
        text = cut == std::string_view::npos ? std::string_view() : text.substr(cut + 1);
        return token;
    };
    next();
    for (int i = 0; i < count; ++i) {
        const std::string_view token = next();
        double value = 0;
        if (integers) {
            int32_t n = 0;
            if (!sys::TryStrToInt(token, n))
                return i;
            value = n;
        } else if (!sys::TryStrToFloat(token, value)) {
            return i;
        }
        if (!store(i, value))
            return i;
    }
    return count;
}

} // namespace velmora
