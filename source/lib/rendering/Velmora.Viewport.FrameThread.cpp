#include "lib/rendering/Velmora.Viewport.FrameThread.h"

#include "lib/rendering/Velmora.Viewport.h"
#include "platform/sys/ScopeExit.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>

namespace velmora {

namespace {

using Clock = std::chrono::steady_clock;
// How long a frame waits for a window that asked for the lock, and how often an idle thread asks
// whether a frame is wanted.
constexpr auto kWindowGrace = std::chrono::milliseconds(50);
constexpr auto kIdlePoll = std::chrono::milliseconds(50);

} // namespace

TViewportFrameThread::TViewportFrameThread(TVelmoraViewport &viewport, int intervalMs, TCallbacks callbacks)
    : FViewport(viewport), FViewportWatch(&viewport), FIntervalMs(intervalMs < 1 ? 1 : intervalMs),
      FCallbacks(std::move(callbacks)) {
    FThread = std::thread([this] { Run(); });
}

TViewportFrameThread::~TViewportFrameThread() {
    {
        std::lock_guard guard(FWakeLock);
        FStop = true;
    }
    FWakeUp.notify_all();
    if (FThread.joinable())
        FThread.join();
}

bool TViewportFrameThread::TryLockScene() {
    // The window's own nested calls always get in; a new turn of the window gives way to a frame that is
    // waiting to start, so neither side can keep the scene from the other.
    const bool nested = FWindowDepth > 0 && FWindowThread == std::this_thread::get_id();
    if (!nested && FFrameWaiting.load()) {
        FWindowWaiting = 1;
        return false;
    }
    if (!FScene.try_lock()) {
        FWindowWaiting = 1;
        return false;
    }
    if (FWindowDepth++ == 0)
        FWindowThread = std::this_thread::get_id();
    FWindowWaiting = 0;
    return true;
}

void TViewportFrameThread::UnlockScene() {
    if (--FWindowDepth == 0)
        FWindowThread = {};
    FScene.unlock();
    FWakeUp.notify_all();
}

double TViewportFrameThread::FrameSeconds() const noexcept {
    const int64_t start = FFrameStart.load();
    if (start == 0)
        return 0.0;
    return std::chrono::duration<double>(Clock::now().time_since_epoch() - Clock::duration(start)).count();
}

void TViewportFrameThread::Wake() {
    FWakeUp.notify_all();
}

bool TViewportFrameThread::TakeFrame(fmx::TBitmap &into) {
    std::lock_guard guard(FFrameLock);
    if (FStagedSerial == FTakenSerial || FStaged.IsEmpty())
        return false;
    FTakenSerial = FStagedSerial;
    if (into.Width() != FStaged.Width() || into.Height() != FStaged.Height() ||
        into.PixelFormat() != FStaged.PixelFormat()) {
        into.Assign(FStaged);
        return true;
    }
    // The staged picture is written whole by the next frame: its old pixels may go to the window.
    std::swap(into.Bits(), FStaged.Bits());
    return true;
}

void TViewportFrameThread::Run() {
    auto due = Clock::now();
    // The first frame has been waiting for the scene since the thread was made, and goes at once.
    bool first = true;
    for (;;) {
        {
            std::unique_lock wait(FWakeLock);
            for (;;) {
                if (FStop)
                    return;
                if (Clock::now() < due) {
                    FWakeUp.wait_until(wait, due);
                    continue;
                }
                if (!FCallbacks.Wanted || FCallbacks.Wanted())
                    break;
                // No frame for now: the window need not give way to one.
                FFrameWaiting = false;
                FWakeUp.wait_for(wait, kIdlePoll);
            }
            // A window that found the scene taken goes first, for a little while.
            if (!std::exchange(first, false))
                FWakeUp.wait_for(wait, kWindowGrace, [this] { return FStop || FWindowWaiting == 0; });
            if (FStop)
                return;
        }
        due = Clock::now() + std::chrono::milliseconds(FIntervalMs);
        {
            FFrameWaiting = true;
            std::unique_lock scene(FScene);
            FFrameWaiting = false;
            FFrameStart = std::max<int64_t>(1, Clock::now().time_since_epoch().count());
            const auto ended = sys::ScopeExitQuietly([this] { FFrameStart = 0; });
            // The viewport was freed, between frames or by a handler of the last one: no frame reads it.
            if (FViewportWatch.Freed())
                return;
            try {
                if (FCallbacks.Acquire)
                    FCallbacks.Acquire();
                const auto release = sys::ScopeExitQuietly([this] {
                    if (FCallbacks.Release)
                        FCallbacks.Release();
                });
                FViewport.RenderManual();
                if (FViewportWatch.Freed())
                    return;
                if (const fmx::TBitmap *picture = FViewport.Bitmap(); picture && !picture->IsEmpty()) {
                    std::lock_guard frame(FFrameLock);
                    if (FStaged.Width() != picture->Width() || FStaged.Height() != picture->Height() ||
                        FStaged.PixelFormat() != picture->PixelFormat())
                        FStaged.Assign(*picture);
                    else
                        std::memcpy(FStaged.Bits().data(), picture->Bits().data(), picture->Bits().size());
                    ++FStagedSerial;
                }
            } catch (const std::exception &e) {
                if (FCallbacks.Failed)
                    FCallbacks.Failed(e.what());
            } catch (...) {
                if (FCallbacks.Failed)
                    FCallbacks.Failed("unknown failure");
            }
            // Counted while the scene is still held: whoever takes the scene next (a compile, say) sees
            // this frame among those finished, never as one still to come.
            ++FFrames;
        }
        if (FCallbacks.FrameReady)
            FCallbacks.FrameReady();
    }
}

} // namespace velmora
