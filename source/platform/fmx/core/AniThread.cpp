/*
 * Holds the one animation timer and the clock it reads, each in a function-local static that is
 * built on first use. Create makes the timer and Destroy drops it, while the clock outlives both,
 * so a replaced clock stays in force for the next timer.
 */
#include "platform/fmx/core/AniThread.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace fmx {

namespace {
std::unique_ptr<TAniThread> &Instance() {
    static std::unique_ptr<TAniThread> instance;
    return instance;
}

double SteadySeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

TAniTickSource &TickSource() {
    static TAniTickSource source = &SteadySeconds;
    return source;
}
} // namespace

TAniThread::TAniThread() : FTime(TAnimationTimer::GetTick()) {}

// A null or an already listed animation is ignored; the list does not own its entries.
void TAniThread::AddAnimation(TAnimation *animation) {
    if (animation && std::find(FAnimations.begin(), FAnimations.end(), animation) == FAnimations.end())
        FAnimations.push_back(animation);
}

void TAniThread::RemoveAnimation(TAnimation *animation) noexcept {
    const auto it = std::find(FAnimations.begin(), FAnimations.end(), animation);
    if (it != FAnimations.end())
        FAnimations.erase(it);
}

double TAniThread::GetTick() const {
    return TAnimationTimer::GetTick();
}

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

TAniTickSource TAnimationTimer::SetTickSource(TAniTickSource source) {
    TAniTickSource previous = std::move(TickSource());
    // An empty function would throw when GetTick calls it, so the steady clock takes its place.
    TickSource() = source ? std::move(source) : TAniTickSource(&SteadySeconds);
    return previous;
}

double TAnimationTimer::GetTick() {
    return TickSource()();
}

} // namespace fmx
