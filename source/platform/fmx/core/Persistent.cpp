/*
 * Assignment is handed over to the source: Assign calls its AssignTo, and the version here ends in
 * an EConvertError naming both classes.
 */
#include "platform/fmx/core/Persistent.h"

#include "platform/sys/Exceptions.h"
#include "platform/sys/Format.h"

namespace fmx {

const TMetaClass &TPersistent::StaticClass() {
    static const TMetaClass meta("TPersistent", "fmx", nullptr, &TMetaClass::Setup<TPersistent>);
    return meta;
}

void TPersistent::Assign(const TPersistent *source) {
    // AssignError throws, so a null source never reaches the call below; the message shows it as
    // nil.
    if (!source)
        AssignError(nullptr);
    source->AssignTo(this);
}

void TPersistent::AssignTo(TPersistent *dest) const {
    dest->AssignError(this);
}

void TPersistent::AssignError(const TPersistent *source) const {
    throw sys::EConvertError(sys::Format(sys::texts::SCannotAssign,
                                         source ? source->ClassName() : std::string("nil"), ClassName()));
}

} // namespace fmx
