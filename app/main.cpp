// silkenshade: retouches portrait photographs and saves each one back into its file.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "app/backends.h"
#include "app/dialog_host.h"
#include "app/filter_window_run.h"
#include "app/program.h"
#include "app/sk_function.h"
#include "images/image_encoding.h"
#include "images/standalone_image.h"
#include "kernels/kernel_registry.h"
#include "platform/ui/window_system.h"
#include "platform/ui/x11_backend.h"
#include "resources/app_agreement.h"
#include "resources/models.h"

namespace {

sk::TerminalBatchProgress* g_Progress = nullptr;

// Ctrl+C cancels the batch: images already saved stay saved, the one in hand is not written.
extern "C" void OnInterrupt(int) {
    if (g_Progress) g_Progress->Cancel();
}

}  // namespace

int main(int argc, char** argv) {
    platform::resources::Register_app_agreement();
    platform::resources::Register_models();

    std::unique_ptr<parallel_sdk::x_device> device(CreateKernelDevice(u"SKLR"));
    if (!device) {
        std::cerr << "silkenshade: the compute device could not be created.\n";
        return 1;
    }
    SetImageDevice(device.get());
    SetImageSaveSettingsSource([] {
        ImageSaveSettings settings;
        if (g_Application) {
            settings.jpegQuality = g_Application->GetPreferences().JpegQuality();
            settings.tiffCompression = g_Application->GetPreferences().TiffCompression();
        }
        return settings;
    });

    auto engine = sk::MakeEngineBackend();
    // Made once the program knows it opens images itself: the networks start loading then,
    // and a launch that hands its paths over ends without them.
    std::shared_ptr<sk::FaceDetection> detection;
    auto prompt = sk::TerminalAgreementPrompt::ForStdio();
    sk::TerminalBatchProgress progress(std::cerr);
    g_Progress = &progress;
    std::signal(SIGINT, OnInterrupt);
    // Progress goes to standard error; a closed reader must not end the program mid-save.
    std::signal(SIGPIPE, SIG_IGN);

    sk::ProgramServices services;
    services.makeImage = sk::MakeImageFileFactory(device.get());
    services.beforeOpening = [&detection] { detection = sk::MakeDetectionBackend(); };
    services.makeFunction = [engine, &detection](CApplication* app) {
        return std::make_unique<CSKFunction>(app, engine, detection);
    };
    services.agreement = prompt.get();
    services.progress = &progress;
    services.err = &std::cerr;
    // The filter window's display, opened only when the command line asks for the window.
    platform::EventLoop loop(platform::ClockKind::Real);
    std::unique_ptr<platform::WindowSystem> windows;
    services.openDisplay = [&loop, &windows] {
        auto backend = platform::X11Backend::Open();
        if (!backend) return false;
        windows = std::make_unique<platform::WindowSystem>(std::move(backend), loop);
        return true;
    };
    services.showFilterWindow = [](CApplication& application) {
        return sk::RunFilterWindow(application);
    };
    services.batchWindow = [](CApplication& application, int count,
                              const std::function<sk::BatchResult(sk::BatchProgress&)>& job) {
        return sk::RunBatchWindow(application, count, job);
    };
    services.showMessage = [](const std::string& text) { sk::ShowMessage(text); };
    services.windowAgreement =
        [](CApplication& application) -> std::unique_ptr<sk::AgreementPrompt> {
        return std::make_unique<sk::WindowAgreementPrompt>(application);
    };

    const std::vector<std::string> args(argv, argv + argc);
    const int status = sk::RunProgram(args, services);
    windows.reset();
    std::signal(SIGINT, SIG_DFL);
    g_Progress = nullptr;
    SetImageSaveSettingsSource({});
    SetImageDevice(nullptr);
    return status;
}
