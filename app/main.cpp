// The designer's entry point: starts the application with its window on screen, creates the main window
// and runs the event loop until Quit or until the window closes.
#include "Unit1.h"

#include "lib/context/Velmora.Context.GLES.Windows.h"
#include "lib/context/Velmora.Context.Module.h"
#include "lib/flowchart/Velmora.UI.MaterialNodeFrame.h"
#include "lib/formats/Velmora.Imaging.DDS.h"
#include "lib/formats/Velmora.Imaging.TGA.h"
#include "lib/formats/Velmora.Imaging.h"
#include "lib/materials/Velmora.Material.Blinn.h"
#include "lib/materials/Velmora.Material.BumpMap.h"
#include "lib/materials/Velmora.Material.Default.h"
#include "lib/materials/Velmora.Material.Lambert.h"
#include "lib/materials/Velmora.Material.Layered.h"
#include "lib/materials/Velmora.Material.Phong.h"
#include "lib/materials/Velmora.Material.VertexColor.h"
#include "lib/materials/runtime/Velmora.Material.Runtime.h"
#include "lib/models/Velmora.Animation.h"
#include "lib/models/Velmora.HAnim.h"
#include "lib/models/Velmora.Model.h"
#include "lib/rendering/Velmora.Filter.Custom.h"
#include "lib/rendering/Velmora.Viewport.FrameThread.h"
#include "lib/rendering/Velmora.Viewport.h"
#include "lib/scene/Velmora.Light.h"
#include "lib/scene/Velmora.Material.h"
#include "lib/scene/Velmora.Scene.Module.h"
#include "platform/fmx/core/Log.h"
#include "platform/fmx/ui/Application.h"
#include "platform/sys/HeapSettings.h"
#include "platform/ui/imgui/ImGuiHost.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Opens the framework's GL context before the window is built. The driver's vendor, renderer and version
// still reach the terminal; its list of extensions (thousands of characters) stays in the debug log's
// capture. A context that cannot be made is left for the window's start-up to report.
void StartGL() {
    std::vector<std::string> lines;
    {
        fmx::LogCapture capture;
        try {
            velmora::TCustomContextWindows::CreateSharedContext();
        } catch (const std::exception &) {
        }
        lines = capture.Lines();
    }
    std::string extensions;
    if (auto *shared = velmora::TCustomContextWindows::SharedContext()) {
        shared->SetCurrentContext();
        extensions = shared->GetExtensionString();
    }
    for (const std::string &line : lines)
        if (extensions.empty() || line != extensions)
            fmx::Log::d(line);
}

} // namespace

int main(int, char **argv) {
    sys::StartWithHugePageHeap("/proc/self/exe", argv);
    sys::KeepLargeBlocksInOneHeap();
    int result = 0;
    try {
        fmx::TApplication application(nullptr);
        fmx::imgui::TImGuiHost host(1024, 768, "Form1");
        application.SetHost(&host);
        host.InstallDialogService();
        // Every module registers what it provides before the window is built, in this one order.
        velmora::InitializeContextModule();
        velmora::InitializeSceneModule();
        velmora::InitializeViewportModule();
        velmora::InitializeImagingModule();
        velmora::InitializeDDSModule();
        velmora::InitializeTargaModule();
        velmora::InitializeMaterialDefault();
        velmora::InitializeMaterialVertexColor();
        velmora::InitializeMaterialLambert();
        velmora::InitializeMaterialPhong();
        velmora::InitializeMaterialBlinn();
        velmora::InitializeMaterialNormalMap();
        velmora::InitializeMaterialBumpMap();
        velmora::InitializeMaterialLayered();
        velmora::InitializeMaterialFactory();
        velmora::InitializeLightModule();
        velmora::InitializeModelModule();
        velmora::InitializeHAnimModule();
        velmora::InitializeAnimationModule();
        velmora::InitializeMaterialRuntime();
        velmora::InitializeFilterModule();
        velmora::InitializeMaterialNodeFrame();
        host.PresentOnlyChanges = true;
        StartGL();
        application.Initialize();
        velmora::TForm1 *form = nullptr;
        application.CreateForm(form);
        velmora::TVelmoraViewport *viewport = form->StartedUp() ? form->Viewport() : nullptr;
        // The framework renders on its own context; the window takes its own back before each UI frame.
        // A window whose start-up failed has nothing to preview: it waits for the user instead of drawing.
        host.OnAfterPresent = [viewport] {
            if (auto *shared = velmora::TCustomContextWindows::SharedContext())
                shared->SetCurrentContext();
            if (viewport)
                viewport->RenderFrame();
        };
        auto *shared = velmora::TCustomContextWindows::SharedContext();
        if (shared)
            shared->SetCurrentContext();
        // Shown here, while the framework's context is still this thread's: showing lays the form out.
        form->Show();
        // The preview renders on a thread of its own (see Velmora.Viewport.FrameThread.h), so the window
        // draws and takes input at its own rate whatever a frame costs.
        std::unique_ptr<velmora::TViewportFrameThread> preview;
        fmx::TBitmap shown;
        int modelDepth = 0;
        if (viewport && shared) {
            viewport->SetUseFixedFrameRate(false);
            host.OnAfterPresent = nullptr;
            velmora::TViewportFrameThread::TCallbacks callbacks;
            callbacks.Acquire = [shared] {
                shared->SetCurrentContext();
                if (eglGetCurrentContext() != shared->Context())
                    throw std::runtime_error("the framework's GL context is in use on another thread");
            };
            callbacks.Release = [shared] { shared->ReleaseCurrentContext(); };
            // A frame is drawn when something may have changed since the last one: the user's input and
            // the handlers it ran, or a timer (the light circles on one); with neither, the preview rests.
            callbacks.Wanted = [&host, &application, seen = -1]() mutable {
                // Off screen nothing is drawn; the light keeps its time meanwhile.
                if (host.Hidden())
                    return false;
                const int changes = host.UserEvents() + application.TimerTicks();
                if (changes == seen)
                    return false;
                seen = changes;
                return true;
            };
            callbacks.FrameReady = [&host] { host.Wake(); };
            callbacks.Failed = [last = std::string()](const std::string &message) mutable {
                if (message != last)
                    std::fprintf(stderr, "preview frame failed: %s\n", message.c_str());
                last = message;
            };
            shared->ReleaseCurrentContext();
            preview = std::make_unique<velmora::TViewportFrameThread>(*viewport, 16, std::move(callbacks));
            // The window's own code holds the framework's context while it holds the scene.
            application.SetModelLock(
                [&] {
                    if (!preview->TryLockScene())
                        return false;
                    ++modelDepth;
                    shared->SetCurrentContext(); // the window's drawing may have taken the thread since
                    return true;
                },
                [&] {
                    if (--modelDepth == 0)
                        shared->ReleaseCurrentContext();
                    preview->UnlockScene();
                });
            viewport->SetFrameSource([&]() -> const fmx::TBitmap * {
                preview->TakeFrame(shown);
                return &shown;
            });
            form->PreparingSource = [&preview] { return preview->FrameSeconds(); };
            form->FramesSource = [&preview] { return preview->Frames(); };
        }
        application.Run();
        // Quit never waits for a frame being prepared (the driver may take minutes): what was unsaved was
        // asked about first, and a save the user chose has been written before the loop ended.
        if (preview && !preview->TryLockScene()) {
            std::fflush(stdout);
            std::fflush(stderr);
            std::_Exit(0);
        }
        if (preview)
            preview->UnlockScene();
        if (preview) {
            form->PreparingSource = nullptr;
            form->FramesSource = nullptr;
            viewport->SetFrameSource(nullptr);
            application.SetModelLock(nullptr, nullptr);
            preview.reset();
        }
        // The window's objects let go of their GL resources on the framework's context, while the
        // window still stands.
        if (shared)
            shared->SetCurrentContext();
        delete form;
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
    velmora::FinalizeMaterialNodeFrame();
    velmora::FinalizeAnimationModule();
    velmora::FinalizeHAnimModule();
    velmora::FinalizeModelModule();
    velmora::FinalizeLightModule();
    velmora::FinalizeMaterialFactory();
    velmora::FinalizeMaterialRuntime();
    velmora::FinalizeMaterialLayered();
    velmora::FinalizeMaterialDefault();
    velmora::FinalizeImagingModule();
    velmora::FinalizeViewportModule();
    velmora::FinalizeSceneModule();
    velmora::FinalizeContextModule();
    return result;
}
