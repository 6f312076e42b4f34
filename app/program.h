#pragma once
// The program from its command line to its exit status: options and list file, the single
// instance, opening the images, the application's run, and the report of what failed.
//
// Exit status: 0 when every image was filtered and saved (or the paths were handed to the
// running instance); 1 when an image failed to open, filter or save, the agreement was not
// accepted, the run was cancelled or asked to stop, memory ran out, or the running instance did
// not confirm a hand-over; 2 when the command line asks for nothing that can be done.
#include <functional>
#include <memory>
#include <ostream>
#include <span>
#include <string>

#include "app/agreement.h"
#include "app/application.h"
#include "app/batch_job.h"
#include "app/batch_progress.h"
#include "app/image_file.h"
#include "platform/ipc/single_instance.h"

namespace sk {

struct ProgramServices {
    ImageFileFactory makeImage;
    std::function<std::unique_ptr<CApplicationFunction>(CApplication*)> makeFunction;
    AgreementPrompt* agreement = nullptr;
    BatchProgress* progress = nullptr;
    std::ostream* err = nullptr;
    platform::ipc::InstanceOptions instance;
    // Called once this process opens the images itself (not when they were handed over),
    // before the first is decoded.
    std::function<void()> beforeOpening;
    // Opens the display for the filter window (called only without -h); false when there is
    // none. Without it there is no window.
    std::function<bool()> openDisplay;
    // Runs the filter window over the application; true for OK.
    std::function<bool(CApplication&)> showFilterWindow;
    // The agreement as a window, used instead of `agreement` when the window runs.
    std::function<std::unique_ptr<AgreementPrompt>(CApplication&)> windowAgreement;
    // Runs the batch job under its progress dialog (used instead of `progress` when the
    // window runs); the result of the job.
    std::function<BatchResult(CApplication&, int imageCount,
                              const std::function<BatchResult(BatchProgress&)>& job)>
        batchWindow;
    // Shows a message to the user of the window (when no image can be worked on); null: none.
    std::function<void(const std::string& text)> showMessage;
    // Whether the program was asked to stop (by a signal; called from the program's thread):
    // nothing more is begun, and the run ends with exit status 1 and "cancelled", also when the
    // stop came after its last write. The run looks last as it ends: when that look saw a stop,
    // it has said "cancelled". Null: never.
    std::function<bool()> stopped;
};

int RunProgram(std::span<const std::string> args, const ProgramServices& services);

}  // namespace sk
