#include "platform/fmx/core/AniThread.h"

#include <memory>

namespace fmx {

namespace {
std::unique_ptr<TAniThread> &Instance() {
    static std::unique_ptr<TAniThread> instance;
    return instance;
}
} // namespace

TAniThread *TAnimationTimer::AniThread() noexcept {
    return Instance().get();
}

TAniThread &TAnimationTimer::Create() {
    if (!Instance())
        Instance() = std::make_unique<TAniThread>();
    return *Instance();
}

void TAnimationTimer::Destroy() noexcept {
    Instance().reset();
}

} // namespace fmx
