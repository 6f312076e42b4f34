// The main job as the user runs it: the whole program on 24-megapixel JPEGs (group photographs
// enlarged: 3 faces, 5 faces, and twelve faces of them tiled), on a 0.5-megapixel close-up, on a
// list of 20 small pictures, on a 24-megapixel camera photograph without a face and on a list of
// 20 ordinary photographs of 12 to 24 megapixels (wall time, CPU time and peak memory, and the
// I/O floor, decoding and re-encoding the same files with libjpeg-turbo's djpeg | cjpeg, timed
// in turns with each run); the 3-face photograph on one core and on all of them in turns; its
// phases in-process (decode, detection with the session set-up, engine, save) with each one's
// share; and the wall time that each face adds to the session and the engine on the 5-face
// photograph.
//
//   bench_app_core --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "app/backends.h"
#include "app/sk_function.h"
#include "app/standalone_application.h"
#include "bench/scaled_photograph.h"
#include "images/standalone_image.h"
#include "kernels/kernel_registry.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/text/utf.h"
#include "resources/models.h"
#include "settings/generic_file.h"
#include "settings/parameter_schema.h"
#include "settings/presets.h"
#include "tests/support/photos.h"
#include "tests/support/proc_status.h"

namespace fs = std::filesystem;
namespace img = platform::imaging;

extern char** environ;

namespace {

// A folder of this run's own under TMPDIR (else /tmp), so that runs side by side never share
// files; empty when it cannot be made (every benchmark then says it could not prepare).
std::string MakeWorkFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/sk_app_bench_XXXXXX";
    return mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
}

const std::string kWork = MakeWorkFolder();
// Removes the folder and the photographs made in it when the run ends (SK_KEEP keeps them).
const struct WorkFolderRemoval {
    ~WorkFolderRemoval() {
        std::error_code ec;
        if (!kWork.empty() && std::getenv("SK_KEEP") == nullptr) fs::remove_all(kWork, ec);
    }
} kWorkRemoval;
const std::string kSource = kWork + "/group24mp.jpg";
const std::string kTarget = kWork + "/photo.jpg";
const std::string kCloseUp = kWork + "/closeup.jpg";
const std::string kCamera = kWork + "/camera24mp.jpg";
const std::string kFiveFaces = kWork + "/group24mp_5faces.jpg";
const std::string kTiledFaces = kWork + "/group24mp_12faces.jpg";
constexpr int kSmallCount = 20;
constexpr int kOrdinaryCount = 20;

std::string SmallSource(int i) {
    return kWork + "/small" + std::to_string(i) + ".jpg";
}
std::string OrdinarySource(int i) {
    return kWork + "/ordinary" + std::to_string(i) + ".jpg";
}
std::string Work(const std::string& source) {
    return kWork + "/work_" + fs::path(source).filename().string();
}

// Twelve faces of the group photographs, each with the head and shoulders around it, for a
// grid of 4 x 3 cells.
std::vector<sk::bench::PhotoTile> TwelveFaces() {
    const std::string one = "group_face-api_sample1.jpg", three = "group_face-api_sample3.jpg",
                      five = "group_face-api_sample5.jpg", six = "group_face-api_sample6.jpg";
    return {{one, 1369, 170, 390, 346},  {one, 692, 361, 438, 389},   {one, 233, 267, 499, 443},
            {three, 884, 116, 569, 505}, {three, 451, 249, 467, 415}, {three, 1337, 218, 521, 463},
            {five, 1222, 297, 524, 465}, {five, 677, 55, 400, 355},   {five, 462, 350, 470, 417},
            {six, 126, 430, 480, 426},   {six, 1305, 186, 531, 472},  {six, 506, 259, 505, 448}};
}

// Makes the photographs once (the 6000 x 4000 group photographs: 3 faces, 5 faces, and twelve
// faces of the four group photographs tiled 4 x 3; a 0.5-megapixel close-up portrait and 20
// small pictures of about 0.5 megapixels), and settings that hold the accepted agreement.
bool Prepare() {
    static bool ready = false;
    if (ready) return true;
    if (kWork.empty()) return false;
    fs::create_directories(kWork + "/cfg");
    fs::create_directories(kWork + "/run");
    chmod((kWork + "/run").c_str(), 0700);
    if (!sk::bench::MakeScaledPhotograph("group_face-api_sample1.jpg", 6000, 4000, kSource) ||
        !sk::bench::MakeScaledPhotograph("group_face-api_sample5.jpg", 6000, 4000, kFiveFaces) ||
        !sk::bench::MakeTiledPhotograph(TwelveFaces(), 4, 6000, 4000, kTiledFaces))
        return false;
    if (!sk::bench::MakeScaledPhotograph("portrait_grace_hopper_matplotlib.jpg", 660, 774,
                                         kCloseUp))
        return false;
    const char* smalls[] = {"portrait_grace_hopper_matplotlib.jpg", "group_face-api_sample1.jpg",
                            "group_face-api_sample3.jpg", "group_face-api_sample5.jpg",
                            "group_face-api_sample6.jpg"};
    for (int i = 0; i < kSmallCount; ++i) {
        const bool portrait = i % 5 == 0;
        const int w = (portrait ? 640 : 860) + 4 * i, h = portrait ? 760 : 600;
        if (!sk::bench::MakeScaledPhotograph(smalls[i % 5], w, h, SmallSource(i))) return false;
    }

    if (sk::test::CopyPhotoTo("large_24mp_nikon_xmp_iptc_exiv2.jpg", kCamera).empty()) return false;

    SetApplicationDataFolder(platform::Utf8ToUtf16(kWork + "/cfg"));
    CPreferences prefs;
    CSKApplicationMeta().RegisterPreferences(prefs);
    prefs.SetValue(ParamIdOf("prLa"), 1);
    prefs.SetValue(ParamIdOf("prDc"), 0);
    ready = CPreferencesFile().Save(prefs);
    return ready;
}

// Makes 20 ordinary photographs once: the 24-megapixel camera photograph, the 12-megapixel one,
// and the group photographs and portraits enlarged to 12 to 24 megapixels as cameras take them,
// the portraits upright.
bool PrepareOrdinary() {
    static bool ready = false;
    if (ready) return true;
    std::error_code ec;
    fs::copy_file(kCamera, OrdinarySource(0), fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
    if (sk::test::CopyPhotoTo("large_12mp_iphone_displayp3_digikam.jpg", OrdinarySource(1)).empty())
        return false;
    const char* enlarged[] = {
        "group_face-api_sample1.jpg",           "group_face-api_sample3.jpg",
        "portrait_grace_hopper_matplotlib.jpg", "group_face-api_sample5.jpg",
        "group_face-api_sample6.jpg",           "portrait_astronaut_skimage.png"};
    const int sizes[][2] = {{4000, 3000}, {4608, 3456}, {5184, 3456}, {5472, 3648}, {6000, 4000}};
    for (int i = 2; i < kOrdinaryCount; ++i) {
        const int* size = sizes[i % 5];
        const bool upright = i % 3 == 2;  // the portraits
        if (!sk::bench::MakeScaledPhotograph(enlarged[i % 6], upright ? size[1] : size[0],
                                             upright ? size[0] : size[1], OrdinarySource(i)))
            return false;
    }
    ready = true;
    return true;
}

void FreshCopy(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
}

void FreshCopy() {
    FreshCopy(kSource, kTarget);
}

std::string ProgramPath() {
    return (fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "app" / "silkenshade")
        .string();
}

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// Starts `argv` with standard input and output on the given descriptors (-1: inherited) and
// standard error on /dev/null; the process id, or 0.
pid_t Spawn(const std::vector<std::string>& args, int in, int out) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (in >= 0) posix_spawn_file_actions_adddup2(&actions, in, 0);
    if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool ok =
        posix_spawnp(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    return ok ? pid : 0;
}

// The I/O floor of one photograph: decoding it and encoding it again at quality 92 with
// libjpeg-turbo's own programs, `djpeg source | cjpeg -quality 92 > target`; wall seconds, or a
// negative number when they are missing or fail.
double IoFloorSeconds(const std::string& source) {
    const std::string target = kWork + "/floor.jpg";
    const int out = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0) return -1;
    int fds[2];
    if (pipe(fds) != 0) {
        close(out);
        return -1;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t decode = Spawn({"djpeg", source}, -1, fds[1]);
    close(fds[1]);
    const pid_t encode = Spawn({"cjpeg", "-quality", "92"}, fds[0], out);
    close(fds[0]);
    close(out);
    int a = 1, b = 1;
    if (decode) waitpid(decode, &a, 0);
    if (encode) waitpid(encode, &b, 0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const bool ok = decode && encode && WIFEXITED(a) && WEXITSTATUS(a) == 0 && WIFEXITED(b) &&
                    WEXITSTATUS(b) == 0;
    return ok ? seconds : -1;
}

// The machine's load average over the last minute, given beside every figure.
double LoadAverage() {
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct ProgramRun {
    bool ok = false;
    double seconds = 0;     // wall time, process start to exit
    double cpu = 0;         // CPU seconds of all its threads
    long peakKiB = 0;       // peak resident memory
    long afterMarkKiB = 0;  // peak resident memory after the mark (see RunProgram)
};

// Runs silkenshade headless with `args` (after "-h"), on the first `cpus` processors this
// process may run on (0: all of them); the program takes its thread count from them. With a
// `mark`, its standard error is read, and once a line holds the mark its peak resident memory
// is reset (afterMarkKiB is then the peak from there on; peakKiB stays the whole run's).
ProgramRun RunProgram(const std::vector<std::string>& args, int cpus = 0,
                      const std::string& mark = {}) {
    const std::string program = ProgramPath();
    std::string config = "XDG_CONFIG_HOME=" + kWork + "/cfg";
    std::string runtime = "XDG_RUNTIME_DIR=" + kWork + "/run";
    std::vector<std::string> all = {program, "-h"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    char* envp[] = {config.data(), runtime.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int errorPipe[2] = {-1, -1};
    if (!mark.empty() && pipe2(errorPipe, O_CLOEXEC) != 0) return {};
    if (mark.empty())
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    else
        posix_spawn_file_actions_adddup2(&actions, errorPipe[1], 2);
    // The child takes this process's processor set when it starts.
    cpu_set_t allowed, some;
    sched_getaffinity(0, sizeof allowed, &allowed);
    const bool restricted = cpus > 0 && cpus < CPU_COUNT(&allowed);
    if (restricted) {
        CPU_ZERO(&some);
        for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < cpus; ++c)
            if (CPU_ISSET(c, &allowed)) {
                CPU_SET(c, &some);
                ++taken;
            }
        sched_setaffinity(0, sizeof some, &some);
    }
    ProgramRun run;
    pid_t pid = 0;
    const auto start = std::chrono::steady_clock::now();
    const bool started =
        posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp) == 0;
    if (restricted) sched_setaffinity(0, sizeof allowed, &allowed);
    posix_spawn_file_actions_destroy(&actions);
    long beforeMarkKiB = -1;
    if (errorPipe[1] >= 0) {
        close(errorPipe[1]);
        if (started) {
            // Read to its end, so that the program never waits on a full pipe.
            FILE* errors = fdopen(errorPipe[0], "r");
            char line[4096];
            while (errors != nullptr && std::fgets(line, sizeof line, errors) != nullptr) {
                if (beforeMarkKiB < 0 && std::strstr(line, mark.c_str()) != nullptr) {
                    // Its peak so far (0 when unknown), and the reset.
                    beforeMarkKiB = std::max(sk::test::StatusKib("VmHWM", pid), 0L);
                    sk::test::ResetPeak(pid);
                }
            }
            if (errors != nullptr) std::fclose(errors);
        } else {
            close(errorPipe[0]);
        }
    }
    if (!started) return run;
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakKiB = usage.ru_maxrss;
    if (beforeMarkKiB >= 0) {
        run.afterMarkKiB = usage.ru_maxrss;
        run.peakKiB = std::max(run.peakKiB, beforeMarkKiB);
    }
    run.cpu = Seconds(usage.ru_utime) + Seconds(usage.ru_stime);
    return run;
}

// The whole program as the user runs it, process start to exit: wall time (the benchmark's
// time), the CPU time of all its threads (cpu_s; per photograph cpu_per_photo_s) and its peak
// resident memory. arg 0: the 24-megapixel photograph with 3 faces; 1: the 0.5-megapixel
// close-up; 2: a list file of 20 small pictures (the time is the run's; per_photo_ms divides
// it); 3: the camera photograph; 4: the 24-megapixel photograph with 5 faces; 5: the
// 24-megapixel tiling of twelve faces (of which detection keeps 7); 6: a list file of 20
// ordinary photographs of 12 to 24 megapixels, a batch as the user runs one (timed as 2).
// floor_ms is the I/O floor of the same files, measured after each run; ratio_median is the
// median of each run's time over the floor measured right after it; load is the load average.
void BM_HeadlessRun(benchmark::State& state) {
    if (!Prepare()) return state.SkipWithError("could not prepare the photographs");
    if (!fs::exists(ProgramPath())) return state.SkipWithError("silkenshade is not built");
    const int which = int(state.range(0));
    if (which == 6 && !PrepareOrdinary())
        return state.SkipWithError("could not prepare the ordinary photographs");
    std::vector<std::pair<std::string, std::string>> files;  // source, working copy
    if (which == 0) files.emplace_back(kSource, kTarget);
    if (which == 1) files.emplace_back(kCloseUp, Work(kCloseUp));
    if (which == 3) files.emplace_back(kCamera, Work(kCamera));
    if (which == 4) files.emplace_back(kFiveFaces, Work(kFiveFaces));
    if (which == 5) files.emplace_back(kTiledFaces, Work(kTiledFaces));
    if (which == 2)
        for (int i = 0; i < kSmallCount; ++i)
            files.emplace_back(SmallSource(i), Work(SmallSource(i)));
    if (which == 6)
        for (int i = 0; i < kOrdinaryCount; ++i)
            files.emplace_back(OrdinarySource(i), Work(OrdinarySource(i)));
    const std::string list = kWork + "/list.txt";
    {
        std::ofstream out(list);
        for (const auto& f : files) out << f.second << "\n";
    }
    const std::vector<std::string> args = which == 2 || which == 6
                                              ? std::vector<std::string>{"-l", list}
                                              : std::vector{files[0].second};
    long peakKiB = 0;
    double cpu = 0, wall = 0, floor = 0;
    std::vector<double> ratios;  // each run's over the floor measured right after it
    for (auto _ : state) {
        state.PauseTiming();
        for (const auto& f : files) FreshCopy(f.first, f.second);
        state.ResumeTiming();
        const ProgramRun run = RunProgram(args);
        if (!run.ok) return state.SkipWithError("silkenshade failed");
        wall += run.seconds;
        peakKiB = std::max(peakKiB, run.peakKiB);
        cpu += run.cpu;
        state.PauseTiming();
        double floorNow = 0;
        for (const auto& f : files) {
            const double s = IoFloorSeconds(f.first);
            if (s < 0) return state.SkipWithError("djpeg | cjpeg failed");
            floorNow += s;
        }
        floor += floorNow;
        ratios.push_back(run.seconds / floorNow);
        state.ResumeTiming();
    }
    const double n = double(state.iterations());
    state.counters["peak_MB"] = double(peakKiB) / 1024.0;
    state.counters["cpu_s"] = cpu / n;
    state.counters["cpu_per_photo_s"] = cpu / (n * double(files.size()));
    state.counters["photos"] = double(files.size());
    state.counters["per_photo_ms"] = wall * 1e3 / (n * double(files.size()));
    state.counters["floor_ms"] = floor * 1e3 / n;
    state.counters["ratio_median"] = Median(ratios);
    state.counters["load"] = LoadAverage();
}
BENCHMARK(BM_HeadlessRun)
    ->ArgNames({"case"})
    ->DenseRange(0, 6)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// The 24-megapixel photograph with 3 faces on one processor and on all of them, in turns:
// speedup_median is the median over the pairs of the one-processor time over the all-processor
// time; cores is how many processors this process may use.
void BM_CoreSpeedUp(benchmark::State& state) {
    if (!Prepare()) return state.SkipWithError("could not prepare the photographs");
    if (!fs::exists(ProgramPath())) return state.SkipWithError("silkenshade is not built");
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    std::vector<double> one, all, speedups;
    for (auto _ : state) {
        ProgramRun runs[2];
        for (int k = 0; k < 2; ++k) {
            state.PauseTiming();
            FreshCopy();
            state.ResumeTiming();
            runs[k] = RunProgram({kTarget}, k == 0 ? 1 : 0);
            if (!runs[k].ok) return state.SkipWithError("silkenshade failed");
        }
        one.push_back(runs[0].seconds);
        all.push_back(runs[1].seconds);
        speedups.push_back(runs[0].seconds / runs[1].seconds);
    }
    state.counters["one_core_s"] = Median(one);
    state.counters["all_cores_s"] = Median(all);
    state.counters["speedup_median"] = Median(speedups);
    state.counters["cores"] = double(CPU_COUNT(&allowed));
    state.counters["load"] = LoadAverage();
}
BENCHMARK(BM_CoreSpeedUp)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// The program's services in this process, for the benchmarks of its phases.
struct InProcessProgram {
    InProcessProgram() {
        platform::resources::Register_models();
        device.reset(CreateKernelDevice(u"SKLR"));
        SetImageDevice(device.get());
        engine = sk::MakeEngineBackend();
        detection = sk::MakeDetectionBackend();  // the networks start loading
    }
    ~InProcessProgram() { SetImageDevice(nullptr); }
    std::unique_ptr<parallel_sdk::x_device> device;
    std::shared_ptr<sk::FilterEngine> engine;
    std::shared_ptr<sk::FaceDetection> detection;
};

void BM_Phases(benchmark::State& state) {
    if (!Prepare()) return state.SkipWithError("could not prepare the photograph");
    InProcessProgram program;
    auto& [device, engine, detection] = program;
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
        // The batch step's one session on the 8-bit picture: pyramid, detection, skin
        // statistics, then the detected mask settings.
        f->SetBatchMode(true);
        f->StartSession(false);
        f->ApplyAutoMaskSettings();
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
}
BENCHMARK(BM_Phases)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The wall time that each face adds at 24 megapixels: the session (detection's per-face work,
// the masks and the skin statistics; the faces are given, so the face detector does not run)
// and the engine, on the 5-face photograph with its first 1, 2, ... faces, in turns.
// faces_N_ms is the time with N faces; per_added_face_ms the least-squares slope over them.
void BM_AddedFaceCost(benchmark::State& state) {
    if (!Prepare()) return state.SkipWithError("could not prepare the photograph");
    InProcessProgram program;
    auto& [device, engine, detection] = program;
    FreshCopy(kFiveFaces, Work(kFiveFaces));
    sk::OpenImageList images;
    images.push_back(sk::MakeImageFileFactory(device.get())(Work(kFiveFaces)));
    if (!images[0]->Load()) return state.SkipWithError("could not decode the photograph");
    // One session of the application on the picture, with `faces` given (all detected when
    // empty); the faces it worked with.
    auto session = [&](const sk::FaceMap& faces, bool withEngine) {
        CStandalonePluginApplication app(&images, -1, true);
        auto function = std::make_unique<CSKFunction>(&app, engine, detection);
        CSKFunction* f = function.get();
        app.Initialise(std::move(function));
        app.GetFaceMap() = faces;
        f->SetBatchMode(true);
        f->StartSession(false);
        f->ApplyAutoMaskSettings();
        if (withEngine) f->RunOnCurrentImage(false);
        f->ReleaseSession();
        return app.GetFaceMap();
    };
    const sk::FaceMap detected = session({}, false);
    const int count = int(detected.size()) - 1;
    if (count < 2) return state.SkipWithError("fewer than two faces detected");
    std::vector<std::vector<double>> times(size_t(count) + 1);
    for (auto _ : state) {
        for (int k = 1; k <= count; ++k) {
            sk::FaceMap faces;
            for (const auto& [id, face] : detected)
                if (id < k) faces.emplace(id, face);
            const auto start = std::chrono::steady_clock::now();
            session(faces, true);
            times[size_t(k)].push_back(
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        }
    }
    double sk = 0, st = 0, skk = 0, skt = 0;
    for (int k = 1; k <= count; ++k) {
        const double t = Median(times[size_t(k)]);
        state.counters["faces_" + std::to_string(k) + "_ms"] = t * 1e3;
        sk += k, st += t, skk += double(k) * k, skt += k * t;
    }
    state.counters["per_added_face_ms"] = 1e3 * (count * skt - sk * st) / (count * skk - sk * sk);
    state.counters["load"] = LoadAverage();
    images[0]->ReleaseFull();
}
BENCHMARK(BM_AddedFaceCost)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

enum class Ink { kRgb, kGrey, kCmyk };

// Writes the 8-bit blue-green-red picture as an uncompressed RGB, grey or CMYK TIFF of `bits` 8
// or 16 bits a sample, with the Orientation tag that cameras and editors write (a TIFF that
// carries tags of its own has them written back after the save, which takes memory of its own);
// false when it cannot. With `described`, it also carries what editors add: a description,
// the software, the date, the resolution and an XMP packet.
bool SaveTiff(const img::ConstPixelView& from, Ink ink, int bits, const std::string& path,
              bool described = false) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return false;
    const int samples = ink == Ink::kCmyk ? 4 : ink == Ink::kRgb ? 3 : 1;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(from.width));
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(from.height));
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(bits));
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(samples));
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC,
                 ink == Ink::kCmyk  ? PHOTOMETRIC_SEPARATED
                 : ink == Ink::kRgb ? PHOTOMETRIC_RGB
                                    : PHOTOMETRIC_MINISBLACK);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(16));
    if (described) {
        TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "A row of faces");
        TIFFSetField(tif, TIFFTAG_SOFTWARE, "bench_app_core");
        TIFFSetField(tif, TIFFTAG_DATETIME, "2024:05:01 12:00:00");
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0);
        TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
        std::string xmp =
            "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
            "xmlns:x=\"adobe:ns:meta/\">"
            "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag>";
        for (int i = 0; i < 100; ++i) xmp += "<rdf:li>keyword " + std::to_string(i) + "</rdf:li>";
        xmp +=
            "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>"
            "<?xpacket end=\"w\"?>";
        TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.data());
    }
    std::vector<uint16_t> row(size_t(from.width) * size_t(samples));
    std::vector<uint8_t> bytes(row.size() * size_t(bits / 8));
    bool ok = true;
    for (int y = 0; y < from.height && ok; ++y) {
        const uint8_t* in = from.Row(y);
        for (int x = 0; x < from.width; ++x) {
            const int b = in[3 * x], g = in[3 * x + 1], r = in[3 * x + 2];
            uint16_t* out = &row[size_t(x) * size_t(samples)];
            if (ink == Ink::kCmyk) {
                const int k = 255 - std::max({r, g, b});
                out[0] = uint16_t(255 - r - k), out[1] = uint16_t(255 - g - k);
                out[2] = uint16_t(255 - b - k), out[3] = uint16_t(k);
            } else if (ink == Ink::kRgb) {
                out[0] = uint16_t(r), out[1] = uint16_t(g), out[2] = uint16_t(b);
            } else {
                out[0] = uint16_t((299 * r + 587 * g + 114 * b) / 1000);
            }
        }
        for (size_t i = 0; i < row.size(); ++i) {
            if (bits == 8)
                bytes[i] = uint8_t(row[i]);
            else
                std::memcpy(&bytes[2 * i], &(row[i] = uint16_t(row[i] * 257)), 2);
        }
        ok = TIFFWriteScanline(tif, bytes.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(tif);
    return ok;
}

// What the check before decoding counts for a full picture of width x height pixels (16-bit
// when `wide`) on `processors` processors.
double CountedBytes(int width, int height, bool wide, int processors) {
    return double(RetouchBytesNeeded(width, height, wide, unsigned(processors)));
}

// The peak resident memory of the program with the heaviest settings, against the memory that
// the check before decoding counts (images/standalone_image.h). The bundled portrait's head and
// shoulders filling a picture on its side (faces 1: one large face, whose masks are the largest),
// the enlarged 3-face group photograph and the tiling of twelve faces (faces 3 and 12) at 24 and
// 48 megapixels, as an 8-bit JPEG (depth 8) and as an uncompressed 16-bit RGB TIFF (depth 16),
// retouched with "-p <preset>" (Smoothing: Strong 1936028741, Enhance: Glamour 1936028743) on
// the first `cpus` processors this process may run on (0: all of them); kind 1 is the same
// photograph as an uncompressed grey TIFF of 8 or 16 bits a sample, kind 2 as an 8-bit CMYK one
// (both decode as 16-bit pictures; a 16-bit CMYK TIFF is not read), kind 3 as an 8-bit RGB TIFF.
// Every TIFF carries an Orientation tag, as real ones do.
// peak_MB is the run's peak; B_per_px that over the pixels; threads the worker threads the
// program starts; counted_MB what the check counts for them (the decode, the per-pixel work,
// the fixed part and the threads' part) and counted_over_peak the margin it leaves. One run per
// process is the cleanest figure:
//   bench_app_core
//   --benchmark_filter='BM_HeaviestSettingsPeak/mp:48/depth:16/faces:1/preset:1936028743/cpus:0/kind:0'
void BM_HeaviestSettingsPeak(benchmark::State& state) {
    if (!Prepare()) return state.SkipWithError("could not prepare the photographs");
    if (!fs::exists(ProgramPath())) return state.SkipWithError("silkenshade is not built");
    const int megapixels = int(state.range(0));
    const bool wide = state.range(1) == 16;
    const bool tiled = state.range(2) == 12;
    const std::string preset = std::to_string(state.range(3));
    const int cpus = int(state.range(4));
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    const int processors = cpus > 0 ? std::min(cpus, CPU_COUNT(&allowed)) : CPU_COUNT(&allowed);
    const bool portrait = state.range(2) == 1;
    const int longer = megapixels == 48 ? 8490 : 6000, shorter = megapixels == 48 ? 5660 : 4000;
    const int width = portrait ? shorter : longer, height = portrait ? longer : shorter;
    const std::string stem = kWork + "/peak" + std::to_string(megapixels) + "_" +
                             std::to_string(state.range(2)) + "faces";
    const int kind = int(state.range(5));
    const std::string jpeg = stem + ".jpg";
    // Made on first use in the run (the "_oriented" TIFFs carry an Orientation tag).
    const std::string depth = std::to_string(state.range(1));
    const std::string source = kind == 1           ? stem + "_grey" + depth + "_oriented.tif"
                               : kind == 2         ? stem + "_cmyk" + depth + "_oriented.tif"
                               : kind == 3 || wide ? stem + "_rgb" + depth + "_oriented.tif"
                                                   : jpeg;
    if (!fs::exists(jpeg) &&
        !(tiled ? sk::bench::MakeTiledPhotograph(TwelveFaces(), 4, width, height, jpeg)
          : portrait
              ? sk::bench::MakeTiledPhotograph(
                    {{"portrait_grace_hopper_matplotlib.jpg", 120, 40, 280, 420}}, 1, width, height,
                    jpeg)
              : sk::bench::MakeScaledPhotograph("group_face-api_sample1.jpg", width, height, jpeg)))
        return state.SkipWithError("could not make the photograph");
    if (source != jpeg && !fs::exists(source)) {
        img::PixelBuffer eight;
        const img::DecodeResult r =
            img::DecodeFile(jpeg, {0, false}, [&](int w, int h, img::PixelLayout l) {
                return eight.Allocate(w, h, l) ? eight.View() : img::PixelView{};
            });
        if (!r.ok) return state.SkipWithError("could not decode the photograph");
        const Ink ink = kind == 1 ? Ink::kGrey : kind == 2 ? Ink::kCmyk : Ink::kRgb;
        if (!SaveTiff(std::as_const(eight).View(), ink, wide ? 16 : 8, source))
            return state.SkipWithError("could not save the TIFF");
    }
    const std::string target = Work(source);
    long peakKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FreshCopy(source, target);
        state.ResumeTiming();
        const ProgramRun run = RunProgram({"-p", preset, target}, cpus);
        if (!run.ok) return state.SkipWithError("silkenshade failed");
        peakKiB = std::max(peakKiB, run.peakKiB);
    }
    const double pixels = double(width) * double(height);
    const double counted = CountedBytes(width, height, wide || kind == 1 || kind == 2, processors);
    const double peak = double(peakKiB) * 1024.0;
    state.counters["peak_MB"] = peak / (1024.0 * 1024.0);
    state.counters["B_per_px"] = peak / pixels;
    state.counters["threads"] = double(std::max(2, processors));
    state.counters["counted_MB"] = counted / (1024.0 * 1024.0);
    state.counters["counted_over_peak"] = counted / peak;
    state.counters["load"] = LoadAverage();
}
BENCHMARK(BM_HeaviestSettingsPeak)
    ->ArgNames({"mp", "depth", "faces", "preset", "cpus", "kind"})
    ->ArgsProduct({{24, 48}, {8, 16}, {1, 3, 12}, {1936028741, 1936028743}, {0, 1, 2, 4}, {0}})
    ->ArgsProduct({{24, 48}, {8, 16}, {1, 12}, {1936028743}, {0, 4}, {1}})
    ->ArgsProduct({{24, 48}, {8}, {1, 12}, {1936028743}, {0, 4}, {2}})
    ->ArgsProduct({{24, 48}, {8}, {1, 3, 12}, {1936028741, 1936028743}, {0, 1, 2, 4}, {3}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// Processors this process may run on, of the first `cpus` (0: all of them).
int Processors(int cpus) {
    cpu_set_t allowed;
    sched_getaffinity(0, sizeof allowed, &allowed);
    return cpus > 0 ? std::min(cpus, CPU_COUNT(&allowed)) : CPU_COUNT(&allowed);
}

// Decodes the 8-bit picture and writes it as a 16-bit RGB TIFF that carries an Orientation tag and,
// with `described`, the tags editors add.
bool SaveAsTiff16(const std::string& from, const std::string& tiff, bool described) {
    img::PixelBuffer eight;
    const img::DecodeResult r =
        img::DecodeFile(from, {0, false}, [&](int w, int h, img::PixelLayout l) {
            return eight.Allocate(w, h, l) ? eight.View() : img::PixelView{};
        });
    return r.ok && SaveTiff(std::as_const(eight).View(), Ink::kRgb, 16, tiff, described);
}

// Peaks of wide pictures, against their counts: panoramas of `faces` faces side by side in one
// row (the twelve faces over and over, each scaled into its cell), width x height pixels, as a
// 16-bit RGB TIFF with an Orientation tag, a description, the software, the date, the
// resolution and an XMP packet, retouched with Enhance: Glamour on the first `cpus` processors
// (0: all of them). Counters as for BM_HeaviestSettingsPeak.
void BM_WidePicturePeak(benchmark::State& state) {
    if (!Prepare()) return state.SkipWithError("could not prepare the photographs");
    if (!fs::exists(ProgramPath())) return state.SkipWithError("silkenshade is not built");
    const int width = int(state.range(0)), height = int(state.range(1));
    const int faces = int(state.range(2)), cpus = int(state.range(3));
    const int processors = Processors(cpus);
    const std::string stem = kWork + "/wide" + std::to_string(width) + "x" +
                             std::to_string(height) + "_" + std::to_string(faces) + "faces";
    // Wider than a JPEG can be: made as an 8-bit TIFF first.
    const std::string eight = stem + "_rgb8.tif", source = stem + "_rgb16_described.tif";
    if (!fs::exists(source)) {
        std::vector<sk::bench::PhotoTile> tiles;
        const std::vector<sk::bench::PhotoTile> twelve = TwelveFaces();
        for (int i = 0; i < faces; ++i) tiles.push_back(twelve[size_t(i) % twelve.size()]);
        if (!sk::bench::MakeTiledPhotograph(tiles, faces, width, height, eight))
            return state.SkipWithError("could not make the photograph");
        if (!SaveAsTiff16(eight, source, true))
            return state.SkipWithError("could not save the TIFF");
    }
    const std::string target = Work(source);
    long peakKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FreshCopy(source, target);
        state.ResumeTiming();
        const ProgramRun run = RunProgram({"-p", "1936028743", target}, cpus);
        if (!run.ok) return state.SkipWithError("silkenshade failed");
        peakKiB = std::max(peakKiB, run.peakKiB);
    }
    const double pixels = double(width) * double(height);
    const double counted = CountedBytes(width, height, true, processors);
    const double peak = double(peakKiB) * 1024.0;
    state.counters["peak_MB"] = peak / (1024.0 * 1024.0);
    state.counters["B_per_px"] = peak / pixels;
    state.counters["threads"] = double(std::max(2, processors));
    state.counters["counted_MB"] = counted / (1024.0 * 1024.0);
    state.counters["counted_over_peak"] = counted / peak;
    state.counters["load"] = LoadAverage();
}
BENCHMARK(BM_WidePicturePeak)
    ->ArgNames({"width", "height", "faces", "cpus"})
    ->Args({65535, 320, 60, 4})
    ->Args({16384, 320, 60, 4})
    ->Args({65535, 366, 60, 4})
    ->Args({48000, 500, 60, 4})
    ->Args({65535, 732, 60, 4})
    ->Args({17520, 412, 60, 4})
    ->Args({65535, 320, 60, 0})
    ->Args({17520, 412, 60, 0})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

// The peak of a later picture of a batch: a 96-megapixel JPEG of the twelve faces tiled
// (12000 x 8000), then the 48-megapixel one of BM_HeaviestSettingsPeak (8490 x 5660) as a
// 16-bit RGB TIFF, retouched in one run ("-l" with both, Enhance: Glamour) on the first `cpus`
// processors (0: all of them), and the second alone in a run of its own. The batch's peak is
// taken afresh once the program names the second picture (its peak resident memory is reset
// through /proc/<pid>/clear_refs), so that second_peak_MB is what the memory held while the
// second picture was retouched, what the first left kept for reuse included;
// second_counted_MB is what the check counted for it and counted_over_peak their ratio.
// alone_peak_MB is the second picture's peak in a run alone and later_over_alone
// second_peak_MB over it. peak_MB is the whole batch's peak.
void BM_BatchLaterPicturePeak(benchmark::State& state) {
    if (!Prepare()) return state.SkipWithError("could not prepare the photographs");
    if (!fs::exists(ProgramPath())) return state.SkipWithError("silkenshade is not built");
    const int cpus = int(state.range(0));
    const int processors = Processors(cpus);
    const std::string first = kWork + "/batch96mp_12faces.jpg";
    const std::string secondJpeg = kWork + "/batch48mp_12faces.jpg";
    const std::string second = kWork + "/batch48mp_12faces_rgb16.tif";
    if (!fs::exists(first) && !sk::bench::MakeTiledPhotograph(TwelveFaces(), 4, 12000, 8000, first))
        return state.SkipWithError("could not make the photograph");
    if (!fs::exists(second) &&
        (!sk::bench::MakeTiledPhotograph(TwelveFaces(), 4, 8490, 5660, secondJpeg) ||
         !SaveAsTiff16(secondJpeg, second, false)))
        return state.SkipWithError("could not make the TIFF");
    const std::string list = kWork + "/batch_list.txt";
    {
        std::ofstream out(list);
        out << Work(first) << "\n" << Work(second) << "\n";
    }
    long peakKiB = 0, secondKiB = 0, aloneKiB = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FreshCopy(first, Work(first));
        FreshCopy(second, Work(second));
        state.ResumeTiming();
        const ProgramRun run =
            RunProgram({"-p", "1936028743", "-l", list}, cpus, "Processing 2 of 2");
        if (!run.ok || run.afterMarkKiB == 0) return state.SkipWithError("silkenshade failed");
        peakKiB = std::max(peakKiB, run.peakKiB);
        secondKiB = std::max(secondKiB, run.afterMarkKiB);
        state.PauseTiming();
        FreshCopy(second, Work(second));
        const ProgramRun alone = RunProgram({"-p", "1936028743", Work(second)}, cpus);
        if (!alone.ok) return state.SkipWithError("silkenshade failed");
        aloneKiB = std::max(aloneKiB, alone.peakKiB);
        state.ResumeTiming();
    }
    const double counted = CountedBytes(8490, 5660, true, processors);
    const double peak = double(secondKiB) * 1024.0;
    state.counters["peak_MB"] = double(peakKiB) / 1024.0;
    state.counters["second_peak_MB"] = peak / (1024.0 * 1024.0);
    state.counters["threads"] = double(std::max(2, processors));
    state.counters["second_counted_MB"] = counted / (1024.0 * 1024.0);
    state.counters["counted_over_peak"] = counted / peak;
    state.counters["alone_peak_MB"] = double(aloneKiB) / 1024.0;
    state.counters["later_over_alone"] = double(secondKiB) / double(aloneKiB);
    state.counters["load"] = LoadAverage();
}
BENCHMARK(BM_BatchLaterPicturePeak)
    ->ArgNames({"cpus"})
    ->Arg(4)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
