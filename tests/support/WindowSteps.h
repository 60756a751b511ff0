// Steps a test takes in a real window, one every few presented frames, so the window sees each as a
// person's hand would give it; a step may instead wait for a state of the window (a dialog that takes
// keys, an editor that has opened), so the next one acts on it however slow the machine.
#pragma once

#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Timer.h"
#include "platform/ui/imgui/ImGuiHost.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::test {

// Something the hand does, or (Until) a state the next step waits for.
struct TStep {
    std::function<void()> Do;
    std::function<bool()> Until;

    template <class F, std::enable_if_t<std::is_invocable_r_v<void, F> && !std::is_same_v<std::decay_t<F>, TStep>,
                                        int> = 0>
    TStep(F action) : Do(std::move(action)) {}
    TStep(const TStep &) = default;
    TStep(TStep &&) = default;
    TStep &operator=(const TStep &) = default;
    TStep &operator=(TStep &&) = default;
};

// A step that waits until `condition` holds.
inline TStep WaitUntil(std::function<bool()> condition) {
    TStep step([] {});
    step.Until = std::move(condition);
    return step;
}

// Runs the steps one at a time, each `gap` presented frames after the one before (a wait as soon as its
// state holds), and ends the loop after the last, or when something hangs: `cap` frames presented since
// the last step without the next one due, or a wait that two minutes do not end. Returns how many steps
// ran.
inline size_t RunSteps(fmx::TApplication &app, fmx::imgui::TImGuiHost &host, fmx::TForm *form,
                       const std::vector<TStep> &steps, int gap, int cap) {
    size_t step = 0;
    int stepFrame = 0;
    auto since = std::chrono::steady_clock::now();
    auto *driver = new fmx::TTimer(form);
    driver->SetInterval(10);
    driver->OnTimer = [&](fmx::TPersistent *) {
        const int frames = host.FramesPresented();
        if (step < steps.size() && steps[step].Until) {
            if (steps[step].Until()) {
                ++step;
                stepFrame = frames;
                since = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - since > std::chrono::minutes(2)) {
                app.Terminate();
            }
            return;
        }
        if (frames > stepFrame + cap)
            app.Terminate();
        if (frames < stepFrame + gap)
            return;
        stepFrame = frames;
        since = std::chrono::steady_clock::now();
        if (step < steps.size())
            steps[step++].Do();
        else
            app.Terminate();
    };
    app.Run();
    return step;
}

} // namespace velmora::test
