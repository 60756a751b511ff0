// Steps a test takes in a real window, one every few presented frames, so the window sees each as a
// person's hand would give it.
#pragma once

#include "platform/fmx/ui/Application.h"
#include "platform/fmx/ui/Forms.h"
#include "platform/fmx/ui/Timer.h"
#include "platform/ui/imgui/ImGuiHost.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace velmora::test {

// Runs the steps one at a time, each `gap` presented frames after the one before, and ends the loop after
// the last (or after `cap` frames, when something hangs). Returns how many steps ran.
inline size_t RunSteps(fmx::TApplication &app, fmx::imgui::TImGuiHost &host, fmx::TForm *form,
                       const std::vector<std::function<void()>> &steps, int gap, int cap) {
    size_t step = 0;
    int stepFrame = 0;
    auto *driver = new fmx::TTimer(form);
    driver->SetInterval(10);
    driver->OnTimer = [&](fmx::TPersistent *) {
        const int frames = host.FramesPresented();
        if (frames > cap)
            app.Terminate();
        if (frames < stepFrame + gap)
            return;
        stepFrame = frames;
        if (step < steps.size())
            steps[step++]();
        else
            app.Terminate();
    };
    app.Run();
    return step;
}

} // namespace velmora::test
