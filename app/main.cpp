// The designer's entry point: starts the application with its window on screen, creates the main window
// and runs the event loop until Quit or until the window closes.
#include "Unit1.h"

#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"
#include "lib/formats/Velmora.Imaging.DDS.h"
#include "lib/formats/Velmora.Imaging.TGA.h"
#include "lib/formats/Velmora.Imaging.h"
#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "lib/scene/Velmora.Scene.Module.h"
#include "platform/fmx/ui/Application.h"
#include "platform/ui/imgui/ImGuiHost.h"

#include <cstdio>
#include <exception>

int main() {
    int result = 0;
    try {
        fmx::TApplication application(nullptr);
        fmx::imgui::TImGuiHost host(1024, 768, "Form1");
        application.SetHost(&host);
        host.InstallDialogService();
        // Every module registers what it provides before the window is built, in this one order.
        velmora::InitializeContextModule();
        velmora::InitializeSceneModule();
        velmora::InitializeImagingModule();
        velmora::InitializeDDSModule();
        velmora::InitializeTargaModule();
        velmora::InitializeMaterialRuntime();
        // The framework renders on its own context; the window takes its own back before each UI frame.
        host.OnAfterPresent = [] {
            if (auto *shared = velmora::TCustomContextWindows::SharedContext())
                shared->SetCurrentContext();
            if (velmora::Form1)
                velmora::Form1->ViewportHost->RenderFrame();
        };
        application.Initialize();
        application.CreateForm(velmora::Form1);
        if (auto *shared = velmora::TCustomContextWindows::SharedContext())
            shared->SetCurrentContext();
        // A window whose start-up failed has nothing to preview: it waits for the user instead of drawing.
        velmora::Form1->ViewportHost->SetLiveRendering(velmora::Form1->StartedUp());
        application.Run();
        // The window's objects let go of their GL resources on the framework's context, while the
        // window still stands.
        if (auto *shared = velmora::TCustomContextWindows::SharedContext())
            shared->SetCurrentContext();
        delete velmora::Form1;
        host.MakeCurrent();
        host.OnAfterPresent = nullptr;
        application.SetHost(nullptr);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "The program has failed to start: %s\n", e.what());
        result = 1;
    }
    // The framework lets go of its GL objects on its own context.
    if (auto *shared = velmora::TCustomContextWindows::SharedContext())
        shared->SetCurrentContext();
    velmora::FinalizeMaterialRuntime();
    velmora::FinalizeImagingModule();
    velmora::FinalizeSceneModule();
    velmora::FinalizeContextModule();
    return result;
}
