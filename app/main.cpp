// silkenshade: retouches portrait photographs and saves each one back into its file.
#include <execinfo.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include "app/backends.h"
#include "app/dialog_host.h"
#include "app/filter_window_run.h"
#include "app/program.h"
#include "app/sk_function.h"
#include "app/stop_signals.h"
#include "images/image_encoding.h"
#include "images/standalone_image.h"
#include "kernels/kernel_registry.h"
#include "platform/ui/window_system.h"
#include "platform/ui/x11_backend.h"
#include "resources/app_agreement.h"
#include "resources/models.h"

namespace {

// Nothing is written while the terminal waits for the user's answer: a stop ends the program
// then.
class StopEndsPrompt : public sk::AgreementPrompt {
  public:
    explicit StopEndsPrompt(sk::AgreementPrompt& prompt) : prompt_(prompt) {}
    sk::AgreementAnswer Ask(int consent) override {
        // What the run told this prompt is for the terminal prompt that does the asking.
        prompt_.SetCommand(command_);
        prompt_.SetWhyAskedAgain(whyAskedAgain_);
        prompt_.SetOnlyConsentOpen(onlyConsentOpen_);
        sk::SetStopEndsAtOnce(true);
        const sk::AgreementAnswer answer = prompt_.Ask(consent);
        sk::SetStopEndsAtOnce(false);
        return answer;
    }

  private:
    sk::AgreementPrompt& prompt_;
};

// Ctrl+C, SIGTERM and SIGHUP are taken from the first moment: until the images are opened the
// program only prepares and waits, writes nothing, and a stop ends it at once. Loading the
// linked libraries and running their initialisers takes a good part of a second before main on
// a busy machine: the handlers are installed as soon as the libraries are loaded, before their
// initialisers run, as the loader's first call into the program.
void TakeStopSignals(int, char**, char**) {
    sk::InstallStopSignals(nullptr);
    sk::SetStopEndsAtOnce(true);
}
// A sanitizer's runtime starts from the same array and must come first: there main does it.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
[[gnu::section(".preinit_array"), gnu::used]] void (*kTakeStopSignals)(int, char**,
                                                                       char**) = TakeStopSignals;
#endif

// The C library unwinds an exception that passes through its own functions (std::call_once,
// the result of std::async) with the unwinder of libgcc_s, which it loads on first use. Under a
// memory limit that load can fail, and the library then ends the program ("libgcc_s.so.1 must
// be installed for unwinding to work") instead of letting the exception through. A backtrace
// makes it load the unwinder now, while memory is there; it keeps it until the program ends.
void LoadTheUnwinder() {
    void* frame = nullptr;
    backtrace(&frame, 1);
}

// The program from its start to its exit status; std::bad_alloc goes on when memory runs out
// outside the run (RunProgram says what ran out within it).
int RunMain(int argc, char** argv) {
    LoadTheUnwinder();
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
    StopEndsPrompt terminalPrompt(*prompt);
    sk::TerminalBatchProgress progress(std::cerr);
    // Once the images are opened, a stop cancels the batch: images already saved stay saved,
    // the one being saved is finished, the rest are not written.
    sk::InstallStopSignals(progress.CancelByte());
    // A run that a stop does not end in time (a call that never comes back) is ended anyway.
    sk::StartStopWatchdog();
    // Progress goes to standard error; a closed reader must not end the program mid-save.
    std::signal(SIGPIPE, SIG_IGN);

    sk::ProgramServices services;
    services.makeImage = sk::MakeImageFileFactory(device.get());
    services.beforeOpening = [&detection] {
        sk::SetStopEndsAtOnce(false);
        detection = sk::MakeDetectionBackend();
    };
    services.makeFunction = [engine, &detection](CApplication* app) {
        return std::make_unique<CSKFunction>(app, engine, detection);
    };
    services.agreement = &terminalPrompt;
    services.progress = &progress;
    services.err = &std::cerr;
    // The filter window's display, opened only when the command line asks for the window.
    platform::EventLoop loop(platform::ClockKind::Real);
    std::unique_ptr<platform::WindowSystem> windows;
    services.openDisplay = [&loop, &windows] {
        auto backend = platform::X11Backend::Open();
        if (!backend) return false;
        windows = std::make_unique<platform::WindowSystem>(std::move(backend), loop);
        // A stop ends the window's run as soon as its loop runs.
        if (sk::StopSignalFd() >= 0) {
            loop.WatchFd(sk::StopSignalFd(), POLLIN, [&windows](int fd, short) {
                char drained[64];
                while (::read(fd, drained, sizeof drained) > 0) {
                }
                if (windows) sk::StopWindowRun(g_Application, *windows);
            });
        }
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

    // Whether the run, when it last looked, saw a stop (it then said "cancelled").
    std::atomic<bool> stopSaid{false};
    services.stopped = [&stopSaid] {
        stopSaid = sk::StopSignal() != 0;
        return stopSaid.load();
    };

    const std::vector<std::string> args(argv, argv + argc);
    int status = sk::RunProgram(args, services);
    // The windows close and networks still loading are waited for here: a stop meanwhile comes
    // after the run's last look.
    windows.reset();
    detection.reset();
    engine.reset();
    SetImageSaveSettingsSource({});
    SetImageDevice(nullptr);
    std::cout.flush();
    if (sk::StopEndsTheEnd() && !stopSaid) {
        std::cerr << "silkenshade: cancelled; images not yet saved are unchanged.\n";
        status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    TakeStopSignals(argc, argv, nullptr);  // already done unless the sanitizers are on
    try {
        return RunMain(argc, argv);
    } catch (const std::bad_alloc&) {
        // Making the compute device or the engine, before anything is opened or written (a stop
        // then ends the program at once).
        sk::StopEndsTheEnd();
        std::cerr << "silkenshade: not enough memory\n";
        return 1;
    }
}
