/*
 * Draws another control by lending it this proxy's context for the length of one render call. The
 * source is borrowed, not owned, and free notifications clear the pointer when it goes away.
 */
#include "platform/fmx/gfx/ProxyObject.h"

#include "platform/fmx/core/PropertyInfo.h"

namespace fmx {

TProxyObject::~TProxyObject() {
    // Withdraws the free notification, so the source does not keep a reference to a destroyed
    // proxy.
    SetSourceObject(nullptr);
}

void TProxyObject::SetSourceObject(TControl3D *value) {
    if (value == this || value == FSourceObject)
        return;
    if (FSourceObject)
        FSourceObject->RemoveFreeNotification(this);
    FSourceObject = value;
    if (FSourceObject)
        FSourceObject->FreeNotification(this);
}

void TProxyObject::Render() {
    TContext3D *context = Context();
    if (!FSourceObject || !context)
        return;
    // The context holds this proxy's matrix: the source draws its geometry there.
    TContext3D *previous = FSourceObject->FTempContext;
    FSourceObject->SetTempContext(context);
    try {
        FSourceObject->Render();
    } catch (...) {
        // Restored on failure too, otherwise the source would keep the lent context after this
        // draw. The earlier value, not null, goes back in case another draw had already lent one.
        FSourceObject->SetTempContext(previous);
        throw;
    }
    FSourceObject->SetTempContext(previous);
}

void TProxyObject::Notification(TComponent *component, TOperation operation) {
    TControl3D::Notification(component, operation);
    if (operation == opRemove && component == FSourceObject)
        FSourceObject = nullptr;
}

void TProxyObject::PublishProperties(TPropertyPublisher<TProxyObject> &p) {
    p.Class<TControl3D>("SourceObject", &TProxyObject::SourceObject, &TProxyObject::SetSourceObject);
}

} // namespace fmx
