#include "app/program.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <new>
#include <set>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/standalone_application.h"
#include "platform/system/system.h"
#include "platform/text/utf.h"
#include "settings/generic_file.h"
#include "settings/parameter_schema.h"
#include "settings/presets.h"

namespace sk {

bool IdentityOf(const std::string& path, FileIdentity* identity) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return false;
    identity->device = st.st_dev;
    identity->inode = st.st_ino;
    return true;
}

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

constexpr char kCancelled[] = "silkenshade: cancelled; images not yet saved are unchanged.\n";

bool Stopped(const ProgramServices& services) {
    return services.stopped && services.stopped();
}

// A name or text from outside, as it may be shown on the terminal.
std::string Shown(const std::string& text) {
    return platform::EscapeForTerminal(text);
}

std::string Usage(const std::string& command) {
    return "usage: " + command + " [-h] [-p PRESET] [--] IMAGE...\n       " + command +
           " [-h] [-p PRESET] -l LISTFILE\n"
           "Retouches the portraits and saves each one back into its file (-h: without the filter "
           "window).\n";
}

// Names the settings files that could not be read, on standard error and, with the window, in
// a message box.
void ReportSettingsProblems(const std::vector<SettingsFileProblem>& problems, bool window,
                            const ProgramServices& services) {
    std::string text;
    bool preferences = false;
    for (const SettingsFileProblem& problem : problems) {
        const std::string line = DescribeSettingsProblem(problem);
        *services.err << "silkenshade: " << Shown(line) << "\n";
        text += line + "\n";
        preferences = preferences || problem.kind == SettingsFileKind::kPreferences;
    }
    if (!window || !services.showMessage) return;
    // The agreement that follows says nothing of its own about why it is asked for again.
    if (preferences) text += "\nSo the licence agreement is asked for again.\n";
    services.showMessage(text);
}

// Names the settings files whose newest contents could not be written, like a photograph that
// could not be saved: on standard error and, with the window, in a message box. An unreadable
// file left as it is was named once already when it was read (one of `namedUnreadable`), saying
// that it is not written over: it is not named again, but counts all the same. True when there
// was one.
bool ReportSettingsWriteFailures(bool window, const ProgramServices& services,
                                 const std::set<std::u16string>& namedUnreadable) {
    const std::vector<SettingsWriteFailure> failures = TakeSettingsWriteFailures();
    std::string text;
    for (const SettingsWriteFailure& failure : failures) {
        if (failure.unreadable && namedUnreadable.count(failure.path) != 0) continue;
        const std::string line = DescribeSettingsWriteFailure(failure);
        *services.err << "silkenshade: " << Shown(line) << "\n";
        text += line + "\n";
    }
    if (!text.empty() && window && services.showMessage) services.showMessage(text);
    return !failures.empty();
}

// A "-p" naming no preset is refused before anything is opened or written; "-p -1" asks for
// none and changes nothing.
bool PresetOptionKnown(const CommandLine& cl, std::ostream& err) {
    if (!cl.presetGiven || cl.presetId == kNoPreset) return true;
    const CSKApplicationMeta meta;
    std::vector<SettingsFileProblem> problems;
    if (PresetIdExists(cl.presetId, meta, &problems)) return true;
    for (const SettingsFileProblem& problem : problems)
        err << "silkenshade: " << Shown(DescribeSettingsProblem(problem)) << "\n";
    err << "silkenshade: -p " << Shown(cl.presetText)
        << ": no preset has this id; nothing was done.\nThe factory presets:";
    std::vector<CPreset> factory;
    meta.CreateFactoryPresets(u"", factory, nullptr);
    for (const CPreset& preset : factory)
        err << "\n  " << preset.GetId() << "  " << platform::Utf16ToUtf8(preset.GetName());
    err << "\nA user preset's id is the number in the <cgs:ID> element of its file.\n";
    return false;
}

// Memory ran out while the photograph at `path` was opened (its header read, its picture
// decoded, its file looked at): it is named so, and nothing is retouched. The exit status.
int OutOfMemoryAt(const std::string& path, const CommandLine& cl, const ProgramServices& services) {
    std::ostream& err = *services.err;
    try {
        const std::string why = FailureReason(BatchFailure::Stage::Open, kNotEnoughMemory);
        err << "silkenshade: " << Shown(path) << ": " << why
            << "\nsilkenshade: no image was filtered.\n";
        if (!cl.headless && services.showMessage)
            services.showMessage(FileNameOf(path) + ": " + why + "\nNo photograph was opened.\n");
    } catch (const std::bad_alloc&) {
        err << "silkenshade: not enough memory\n";
    }
    return kExitFailure;
}

// Runs the application on the open images, `current` first shown; the exit status.
// `cancelSaid` is set when it said "cancelled".
int RunApplication(OpenImageList& images, const CommandLine& cl,
                   std::unique_ptr<platform::ipc::InstanceLock> lock, const std::string& socketPath,
                   const ProgramServices& services, int status, int current, bool* cancelSaid,
                   const std::vector<std::pair<int, std::string>>& unusable = {}) {
    std::ostream& err = *services.err;
    std::unique_ptr<CStandalonePluginApplication> app;
    if (lock) {
        app = std::make_unique<CAddableStandalonePluginApplication>(
            &images, cl.presetId, cl.headless, std::move(lock), socketPath, services.makeImage);
    } else {
        app = std::make_unique<CStandalonePluginApplication>(&images, cl.presetId, cl.headless);
    }
    g_Application = app.get();
    app->SetStopQuery(services.stopped);
    std::unique_ptr<AgreementPrompt> windowPrompt;
    if (!cl.headless) {
        app->SetMainDialogRunner(services.showFilterWindow);
        if (services.windowAgreement) windowPrompt = services.windowAgreement(*app);
        if (services.batchWindow) {
            CApplication* application = app.get();
            app->SetBatchWindow(
                [application, &services](int count,
                                         const std::function<BatchResult(BatchProgress&)>& job) {
                    return services.batchWindow(*application, count, job);
                });
        }
    }
    app->SetAgreementPrompt(windowPrompt ? windowPrompt.get() : services.agreement);
    std::set<std::u16string> namedUnreadable;
    app->SetSettingsReport([&services, &namedUnreadable, window = !cl.headless](
                               const std::vector<SettingsFileProblem>& problems) {
        ReportSettingsProblems(problems, window, services);
        for (const SettingsFileProblem& problem : problems) namedUnreadable.insert(problem.path);
    });
    app->SetBatchProgress(services.progress);
    for (const auto& [index, why] : unusable) app->MarkUnusable(index, why);
    app->Initialise(services.makeFunction ? services.makeFunction(app.get()) : nullptr);
    app->SelectImage(current, false);
    const bool filtered = app->Run();

    const BatchResult& batch = app->LastBatchResult();
    // A cancel, also one asked for by a signal, is said in place of what it cut short.
    const bool cancelled = batch.cancelled || app->IsCancelled();
    if (!cancelled && app->AgreementDeclined()) {
        // Without a terminal the prompt has said what is open and how to answer it.
        err << (app->AgreementUnasked()
                    ? "silkenshade: no image was filtered.\n"
                    : "silkenshade: the licence agreement was not accepted; no image was filtered.\n");
        status = kExitFailure;
    } else if (!cancelled && !filtered) {
        err << "silkenshade: no image was filtered.\n";
        status = kExitFailure;
    }
    for (const BatchFailure& failure : batch.failures) {
        err << "silkenshade: " << Shown(FailureText(failure)) << "\n";
        status = kExitFailure;
    }
    if (cancelled) {
        err << kCancelled;
        *cancelSaid = true;
        status = kExitFailure;
    }
    app.reset();  // joins every filter thread before the images go
    g_Application = nullptr;
    // A settings file that could not be written is a failure like a photograph not saved.
    if (ReportSettingsWriteFailures(!cl.headless, services, namedUnreadable)) status = kExitFailure;
    return status;
}

// Why the photograph cannot be opened, from what its status and header tell or else from a
// decode of its full picture; empty when it opens (its full picture is then loaded).
std::string WhyNotOpened(ImageFile& image) {
    if (const platform::imaging::HeaderFacts facts = image.ReadHeader(); !facts.fault.empty())
        return facts.fault;
    if (image.Load()) return {};
    return image.LastError();
}

// Nothing is worked on without the first photograph: it is named with why it did not open,
// and every other photograph as not retouched, so that the run does not read as one failure
// among photographs done. With the window, a message says so instead of a window.
int RefuseWithoutTheFirst(const std::string& first, const std::string& why,
                          const std::vector<std::string>& others, const CommandLine& cl,
                          const ProgramServices& services) {
    std::ostream& err = *services.err;
    const std::string opened = FailureReason(BatchFailure::Stage::Open, why);
    err << "silkenshade: " << Shown(first) << ": " << Shown(opened) << "\n";
    for (const std::string& path : others)
        err << "silkenshade: " << Shown(path)
            << ": not retouched: the first photograph could not be opened, so none was\n";
    if (!cl.headless && services.showMessage)
        services.showMessage(FileNameOf(first) + ": " + opened +
                             "\nThe first photograph could not be opened, so none was opened.\n");
    return kExitFailure;
}

// With the window: the first image that can be retouched is shown first (the first image
// opens: it was decoded before, its header read, so its picture's size alone decides). Those
// before it that cannot, and those whose header already tells that they cannot (read without
// decoding), are named in the window; the others' previews are decoded by the image strip's
// loader once the window runs. When none can, a message says why and the program ends.
int OpenWindowImages(OpenImageList images, const CommandLine& cl,
                     std::unique_ptr<platform::ipc::InstanceLock> lock,
                     const std::string& socketPath, const ProgramServices& services,
                     bool* cancelSaid) {
    std::ostream& err = *services.err;
    std::vector<std::pair<int, std::string>> unusable;
    int current = -1;
    for (int i = 0; i < static_cast<int>(images.size()); ++i) {
        ImageFile& image = *images[static_cast<size_t>(i)];
        try {
            std::string why = i == 0 ? std::string() : WhyHeaderRefuses(image);
            if (why.empty() && current < 0) {
                why = LoadForRetouch(image);
                if (why.empty()) current = i;
            }
            if (!why.empty()) unusable.emplace_back(i, why);
        } catch (const std::bad_alloc&) {
            return OutOfMemoryAt(image.Path(), cl, services);
        }
    }
    if (current < 0) {
        std::string text;
        for (const auto& [index, why] : unusable) {
            const std::string& path = images[static_cast<size_t>(index)]->Path();
            err << "silkenshade: " << Shown(path) << ": " << Shown(why) << "\n";
            text += FileNameOf(path) + ": " + why + "\n";
        }
        if (services.showMessage) services.showMessage(text);
        return kExitFailure;
    }
    return RunApplication(images, cl, std::move(lock), socketPath, services, 0, current, cancelSaid,
                          unusable);
}

// Opens the images and runs the application; the exit status. The first photograph decides
// whether anything is worked on: by whether it opens, whatever its name or kind.
int OpenImageFiles(const std::vector<std::string>& paths, const CommandLine& cl,
                   std::unique_ptr<platform::ipc::InstanceLock> lock, const std::string& socketPath,
                   const ProgramServices& services, bool* cancelSaid) {
    std::ostream& err = *services.err;
    if (services.beforeOpening) services.beforeOpening();
    OpenImageList images;
    std::vector<FileIdentity> opened;
    int status = 0;
    bool firstOpened = false, firstFailed = false;
    std::string first, firstWhy;      // a first photograph that did not open, and why
    std::vector<std::string> others;  // the photographs after a first that did not open
    for (const std::string& path : paths) {
        try {
            // A photograph named twice (also through "..", a symbolic or a hard link) is worked
            // on once.
            FileIdentity id;
            if (IdentityOf(path, &id)) {
                if (std::find(opened.begin(), opened.end(), id) != opened.end()) continue;
                opened.push_back(id);
            }
            if (firstFailed) {
                others.push_back(path);
                continue;
            }
            std::unique_ptr<ImageFile> image =
                services.makeImage ? services.makeImage(path) : nullptr;
            if (!image) {
                err << "silkenshade: " << Shown(path) << ": could not be opened\n";
                return kExitFailure;
            }
            if (!firstOpened) {
                const std::string why = WhyNotOpened(*image);
                if (!why.empty() || image->FullPicture() == nullptr) {
                    firstFailed = true;
                    first = path;
                    firstWhy = why;
                    continue;
                }
                firstOpened = true;
            }
            // Refused before any work: the result could not be saved. The window shows such a
            // file, marked read-only, and the batch leaves it out. A file that is not there, or is
            // not a file, is named for what it is.
            if (const std::string why = image->WhyNotWritable(); !why.empty() && cl.headless) {
                const platform::imaging::HeaderFacts facts = image->ReadHeader();
                const BatchFailure failure =
                    facts.statusFault
                        ? BatchFailure{0, path, BatchFailure::Stage::Open, facts.fault}
                        : BatchFailure{0, path, BatchFailure::Stage::Save, why};
                err << "silkenshade: " << Shown(FailureText(failure)) << "\n";
                image->ReleaseFull();
                status = kExitFailure;
                continue;
            }
            images.push_back(std::move(image));
        } catch (const std::bad_alloc&) {
            return OutOfMemoryAt(path, cl, services);
        }
    }
    if (firstFailed) return RefuseWithoutTheFirst(first, firstWhy, others, cl, services);
    if (images.empty()) return status;
    if (!cl.headless)
        return OpenWindowImages(std::move(images), cl, std::move(lock), socketPath, services,
                                cancelSaid);
    // The first photograph opened (its picture is loaded, unless it cannot be written back and
    // was left out): the others are decoded one by one as the batch comes to them.
    return RunApplication(images, cl, std::move(lock), socketPath, services, status, 0, cancelSaid);
}

// From the command line to the exit status (see RunProgram); `cancelSaid` is set when the run
// said "cancelled".
int RunStages(std::span<const std::string> args, const ProgramServices& services, std::ostream& err,
              bool* cancelSaid) {
    ProgramServices s = services;
    s.err = &err;
    TakeSettingsWriteFailures();  // only this run's are reported
    // As the user may type it again; shown on the terminal like any outside text.
    const char* searchPath = std::getenv("PATH");
    const std::string command =
        Shown(ProgramCommand(args.empty() ? std::string() : args[0], searchPath ? searchPath : "",
                             platform::ModulePath()));
    if (s.agreement) s.agreement->SetCommand(command);
    const CommandLine cl = ParseCommandLine(args);
    if (cl.listMode && !cl.paths.empty()) {
        err << "silkenshade: -l " << Shown(cl.listFile)
            << " and photographs on the command line cannot be used together (the "
               "photographs would be ignored): name them in the list file, or leave out -l.\n"
            << Usage(command);
        return kExitUsage;
    }
    if (!cl.headless && !(s.openDisplay && s.openDisplay())) {
        err << "silkenshade: there is no display to open the filter window on; use -h to "
               "retouch the images without it.\n"
            << Usage(command);
        return kExitUsage;
    }
    if (!PresetOptionKnown(cl, err)) return kExitUsage;
    if (cl.listMode) {
        std::string why;
        const auto listed = ReadListFile(cl.listFile, &why);
        if (!listed) {
            err << "silkenshade: " << Shown(cl.listFile) << ": " << Shown(why) << "\n";
            return kExitFailure;
        }
        if (listed->empty()) {
            err << "silkenshade: " << Shown(cl.listFile) << ": the list file names no image\n";
            return kExitUsage;
        }
        return OpenImageFiles(*listed, cl, nullptr, {}, s, cancelSaid);
    }
    if (cl.paths.empty()) {
        err << Usage(command);
        return kExitUsage;
    }
    platform::ipc::InstanceOptions instance = s.instance;
    instance.window = !cl.headless;
    platform::ipc::InstanceStep step = platform::ipc::SingleInstanceStep(cl.paths, instance);
    if (step.role == platform::ipc::InstanceRole::HandedOver) {
        // Without a window of its own, the command would otherwise read as done.
        if (cl.headless)
            err << "silkenshade: the images went to the filter window already open on this "
                   "display; they are retouched there when it is closed with OK, not by "
                   "this command.\n";
        return 0;
    }
    if (!step.notice.empty()) err << "silkenshade: " << step.notice << "\n";
    if (step.role == platform::ipc::InstanceRole::Unconfirmed) return kExitFailure;
    return OpenImageFiles(cl.paths, cl, std::move(step.lock), step.socket_path, s, cancelSaid);
}

}  // namespace

int RunProgram(std::span<const std::string> args, const ProgramServices& services) {
    std::ostream& err = services.err ? *services.err : std::cerr;
    bool cancelSaid = false;
    int status = kExitFailure;
    try {
        status = RunStages(args, services, err, &cancelSaid);
    } catch (const std::bad_alloc&) {
        // Out of memory with no photograph at hand (the command line, the settings): nothing
        // was written. The memory taken on the way is free again to say so.
        err << "silkenshade: not enough memory\n";
    } catch (const std::exception& e) {
        err << "silkenshade: " << Shown(e.what()) << "\n";
    } catch (...) {
        err << "silkenshade: unexpected failure\n";
    }
    // The last look: a stop that came after the run had begun its end (its last write, the
    // usage log's close, the window's) or that ended it early is a cancelled run all the same.
    if (Stopped(services)) {
        if (!cancelSaid) err << kCancelled;
        status = kExitFailure;
    }
    return status;
}

}  // namespace sk
