// A watch on one component, for code that hands control to a handler or a draw that may free what the
// code still holds.
#pragma once

#include "platform/fmx/core/Component.h"

namespace fmx {

// Follows one component while the watch lives: Get() gives it, or null once it has been freed. For a caller
// that hands control to code (a handler, a draw) that may free what the caller still holds.
class TComponentWatch final : public TComponent {
public:
    explicit TComponentWatch(TComponent *watched) : TComponent(nullptr), FWatched(watched) {
        if (watched)
            watched->FreeNotification(this);
    }
    ~TComponentWatch() override {
        if (FWatched)
            FWatched->RemoveFreeNotification(this);
    }
    TComponent *Get() const noexcept { return FWatched; }
    bool Freed() const noexcept { return !FWatched; }

protected:
    void Notification(TComponent *component, TOperation operation) override {
        TComponent::Notification(component, operation);
        if (operation == opRemove && component == FWatched)
            FWatched = nullptr;
    }

private:
    TComponent *FWatched;
};

} // namespace fmx
