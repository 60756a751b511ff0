// Renders a viewport's frames on a thread of its own, so the window that shows them never waits for one
// however long a frame takes (a costly shader, a long program being compiled on first use).
//
// The scene lock guards the viewport, its scene and the framework's GL context: the thread holds it for a
// whole frame; the window's code takes it with TryLockScene and, when a frame is under way, draws without
// it and leaves its own work (input, handlers) for a later turn. Whoever holds it makes the GL context
// current on its thread and lets go of it before unlocking (the Acquire and Release callbacks). A window
// that waited for the lock is let in before the next frame starts, and a frame that waits for it is let in
// before the window's next turn; so is the first frame, which waits from the moment the thread is made.
// The finished picture is handed over under a small lock of its own, so drawing it never waits for the
// scene.
#pragma once

#include "platform/fmx/core/ComponentWatch.h"
#include "platform/fmx/gfx/Bitmap.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

namespace velmora {

class TVelmoraViewport;

class TViewportFrameThread {
public:
    struct TCallbacks {
        // Make the framework's GL context current on the calling thread / release it there.
        std::function<void()> Acquire;
        std::function<void()> Release;
        // Whether a frame should be drawn now (something may have changed); asked on the frame thread.
        std::function<bool()> Wanted;
        // A new picture is ready (wake the window); called on the frame thread, without the scene lock.
        std::function<void()> FrameReady;
        // A frame failed; called on the frame thread under the scene lock.
        std::function<void(const std::string &)> Failed;
    };

    // Starts the thread; frames are at least `intervalMs` apart (the display's rate).
    TViewportFrameThread(TVelmoraViewport &viewport, int intervalMs, TCallbacks callbacks);
    // Stops the thread after the frame under way. Frees nothing of the viewport, which the caller frees after
    // this, or under the scene lock while the thread runs: the thread then draws no more frames, and so
    // after a handler of one of its frames freed the viewport; no more pictures arrive.
    ~TViewportFrameThread();
    TViewportFrameThread(const TViewportFrameThread &) = delete;
    TViewportFrameThread &operator=(const TViewportFrameThread &) = delete;

    // The window's side of the scene lock: false at once while a frame is drawn. Re-entrant.
    bool TryLockScene();
    void UnlockScene();

    // Copies the newest finished picture into `into` when it is newer than the last one taken.
    bool TakeFrame(fmx::TBitmap &into);
    // Frames finished so far.
    int Frames() const noexcept { return FFrames.load(); }
    // Seconds the frame under way has taken so far; 0 between frames. Read from any thread.
    double FrameSeconds() const noexcept;
    // Asks whether a frame is wanted again now (after a change the Wanted callback will report).
    void Wake();

private:
    void Run();

    TVelmoraViewport &FViewport;
    // Told when the viewport is freed (under the scene lock, or on this thread by one of its frames).
    fmx::TComponentWatch FViewportWatch;
    const int FIntervalMs;
    TCallbacks FCallbacks;
    std::recursive_mutex FScene;
    std::atomic<int> FWindowWaiting{0};
    // A frame is waiting for the scene: the window lets it in before its next turn. The thread is made
    // once the scene is ready, so its first frame waits from the start: the window's first turn, which
    // would hold the scene while it lays out and draws, comes after that frame (or once no frame is
    // wanted), and the window's first picture already holds it.
    std::atomic<bool> FFrameWaiting{true};
    // The window's hold on the scene (touched by the window's thread only, under the scene lock).
    int FWindowDepth = 0;
    std::thread::id FWindowThread;
    std::mutex FWakeLock;
    std::condition_variable FWakeUp;
    bool FStop = false;
    std::mutex FFrameLock;
    fmx::TBitmap FStaged;
    int FStagedSerial = 0;
    int FTakenSerial = 0;
    std::atomic<int> FFrames{0};
    // When the frame under way started (steady clock ticks), or 0 between frames.
    std::atomic<int64_t> FFrameStart{0};
    std::thread FThread;
};

} // namespace velmora
