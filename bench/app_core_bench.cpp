// The main job on a 24-megapixel JPEG (a group photograph enlarged): the whole program as the
// user runs it (wall time and peak memory), and its phases in-process (decode, detection with
// the session set-up, engine, save) with each one's share.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/backends.h"
#include "app/images/standalone_image.h"
#include "app/settings/generic_file.h"
#include "app/settings/parameter_schema.h"
#include "app/settings/presets.h"
#include "app/sk_function.h"
#include "app/standalone_application.h"
#include "kernels/kernel_registry.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/text/utf.h"
#include "resources/models.h"

namespace fs = std::filesystem;
namespace img = platform::imaging;

extern char** environ;

namespace {

const std::string kWork = "/tmp/sk_app_bench";
const std::string kSource = kWork + "/group24mp.jpg";
const std::string kTarget = kWork + "/photo.jpg";

// Makes the 6000 x 4000 photograph once, and settings that hold the accepted agreement.
bool Prepare() {
    static bool ready = false;
    if (ready) return true;
    fs::create_directories(kWork + "/cfg");
    fs::create_directories(kWork + "/run");
    chmod((kWork + "/run").c_str(), 0700);
    const std::string group = kWork + "/group.jpg";
    fs::copy_file(std::string(SK_TESTDATA_DIR) + "/group_face-api_sample1.jpg", group,
                  fs::copy_options::overwrite_existing);
    fs::permissions(group, fs::perms::owner_read | fs::perms::owner_write);
    img::PixelBuffer small, large;
    const img::DecodeResult r =
        img::DecodeFile(group, {0, true}, [&](int w, int h, img::PixelLayout l) {
            return small.Allocate(w, h, l) ? small.View() : img::PixelView{};
        });
    if (!r.ok || !large.Allocate(6000, 4000, r.layout)) return false;
    if (!img::OrientAndScale(small.View(), 1, large.View())) return false;
    img::SaveOptions options;
    options.metadata = r.metadata;
    options.profile = r.profile;
    if (!img::SaveFile(kSource, large.View(), options).ok) return false;

    SetApplicationDataFolder(platform::Utf8ToUtf16(kWork + "/cfg"));
    CPreferences prefs;
    CSKApplicationMeta().RegisterPreferences(prefs);
    prefs.SetValue(ParamIdOf("prLa"), 1);
    prefs.SetValue(ParamIdOf("prDc"), 0);
    ready = CPreferencesFile().Save(prefs);
    return ready;
}

void FreshCopy() {
    fs::copy_file(kSource, kTarget, fs::copy_options::overwrite_existing);
    fs::permissions(kTarget, fs::perms::owner_read | fs::perms::owner_write);
}

std::string ProgramPath() {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "silkenshade")
        .string();
}

void BM_HeadlessRun(benchmark::State& state) {
    if (!Prepare()) return state.SkipWithError("could not prepare the photograph");
    const std::string program = ProgramPath();
    if (!fs::exists(program)) return state.SkipWithError("silkenshade is not built");
    const std::string config = "XDG_CONFIG_HOME=" + kWork + "/cfg";
    const std::string runtime = "XDG_RUNTIME_DIR=" + kWork + "/run";
    long peakKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FreshCopy();
        state.ResumeTiming();
        char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>("-h"),
                        const_cast<char*>(kTarget.c_str()), nullptr};
        char* envp[] = {const_cast<char*>(config.c_str()), const_cast<char*>(runtime.c_str()),
                        nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp) != 0)
            return state.SkipWithError("could not start silkenshade");
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            return state.SkipWithError("silkenshade failed");
        peakKiB = std::max(peakKiB, usage.ru_maxrss);
    }
    state.counters["peak_MB"] = double(peakKiB) / 1024.0;
}
BENCHMARK(BM_HeadlessRun)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_Phases(benchmark::State& state) {
    if (!Prepare()) return state.SkipWithError("could not prepare the photograph");
    platform::resources::Register_models();
    std::unique_ptr<parallel_sdk::x_device> device(CreateKernelDevice(u"SKLR"));
    SetImageDevice(device.get());
    auto engine = sk::MakeEngineBackend();
    auto detection = sk::MakeDetectionBackend();
    using Clock = std::chrono::steady_clock;
    double decode = 0, detect = 0, filter = 0, save = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FreshCopy();
        sk::OpenImageList images;
        images.push_back(sk::MakeImageFileFactory(device.get())(kTarget));
        CStandalonePluginApplication app(&images, -1, true);
        auto function = std::make_unique<CSKFunction>(&app, engine, detection);
        CSKFunction* f = function.get();
        app.Initialise(std::move(function));
        state.ResumeTiming();

        auto t0 = Clock::now();
        images[0]->Load();
        auto t1 = Clock::now();
        f->BeginSession();  // detection on the 8-bit copy, skin statistics, mask settings
        f->SetBatchMode(true);
        f->StartSession(false);  // the full-depth session of the batch step
        auto t2 = Clock::now();
        f->RunOnCurrentImage(false);  // the engine at full size
        auto t3 = Clock::now();
        f->ReleaseSession();
        images[0]->Save();
        auto t4 = Clock::now();
        decode += std::chrono::duration<double>(t1 - t0).count();
        detect += std::chrono::duration<double>(t2 - t1).count();
        filter += std::chrono::duration<double>(t3 - t2).count();
        save += std::chrono::duration<double>(t4 - t3).count();
    }
    const double total = decode + detect + filter + save;
    const double n = double(state.iterations());
    state.counters["decode_s"] = decode / n;
    state.counters["detection_s"] = detect / n;
    state.counters["engine_s"] = filter / n;
    state.counters["save_s"] = save / n;
    state.counters["decode_%"] = 100 * decode / total;
    state.counters["detection_%"] = 100 * detect / total;
    state.counters["engine_%"] = 100 * filter / total;
    state.counters["save_%"] = 100 * save / total;
    SetImageDevice(nullptr);
}
BENCHMARK(BM_Phases)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
