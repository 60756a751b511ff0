// A form in a real window for the flow-chart window tests, and the steps a test takes there: one step
// every few presented frames, so the window sees each as a person's hand would give it.
#pragma once

#include "platform/fmx/ui/Application.h"
#include "platform/ui/imgui/ImGuiHost.h"
#include "support/WindowSteps.h"
#include "support/Xvfb.h"

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace velmora::test {

struct TChartWindow {
    fmx::TApplication App{nullptr};
    fmx::imgui::TImGuiHost Host;
    fmx::TForm *Form = nullptr;

    TChartWindow(int width, int height, const std::string &caption) : Host(width, height) {
        dl_iterate_phdr(PinModule, nullptr);
        App.SetHost(&Host);
        App.CreateForm(Form);
        Form->SetCaption(caption);
        Form->SetClientWidth(width);
        Form->SetClientHeight(height);
    }

    // Shows the form and takes the steps in order, then ends the loop; a window that stops presenting
    // frames ends it too.
    void Run(const std::vector<TStep> &steps) {
        Form->Show();
        RunSteps(App, Host, Form, steps, 5, 600);
    }
};

// The pointer and the buttons, as a person works them.
inline void Xdotool(const std::string &args) {
    std::system(("xdotool " + args + " >/dev/null 2>&1").c_str());
}

} // namespace velmora::test
