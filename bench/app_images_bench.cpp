// Decoding and saving the 24-megapixel sample JPEG through the image-file code, against
// libjpeg-turbo's own djpeg | cjpeg pipeline on the same file at the same quality.
// Run: build/bench/bench_app_images --benchmark_repetitions=5

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "compute/device.h"
#include "images/image_encoding.h"
#include "images/standalone_image.h"
#include "platform/text/utf.h"
#include "tests/support/photos.h"

// Declared here so that both spawns hand the children this process's environment, which
// `posix_spawnp` needs in order to search PATH for djpeg and cjpeg.
extern char** environ;

namespace {

const std::string kSample = sk::test::PhotoPath("large_24mp_nikon_xmp_iptc_exiv2.jpg");
// 11/12 is about 0.917. kQualityText passes the same setting to cjpeg, so both benchmarks encode
// at one quality.
constexpr float kQuality = 11.0f / 12.0f;  // the quality preference's default, libjpeg 92
constexpr const char* kQualityText = "92";

std::string ScratchPath(const char* name) {
    return (std::filesystem::temp_directory_path() / name).string();
}

void CopyFile(const std::string& from, const std::string& to) {
    // Overwriting lets every iteration start again from the untouched sample, even after the
    // previous Save rewrote the scratch copy.
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    // The copy keeps the sample's permissions, so they are reset to owner read/write; otherwise a
    // read-only sample would make Save fail on the copy.
    std::filesystem::permissions(
        to, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

void SilkenshadeLoadAndSave(benchmark::State& state) {
    if (!std::filesystem::exists(kSample)) {
        state.SkipWithError("no shared test photographs");
        return;
    }
    // The device and the save-settings source are global hooks. They are set once, before the
    // loop, and the loaded image uses them.
    std::unique_ptr<parallel_sdk::xcpu_device> device(parallel_sdk::CreateCpuDevice("SKLR"));
    SetImageDevice(device.get());
    SetImageSaveSettingsSource([] { return ImageSaveSettings{kQuality, 0}; });
    const std::string path = ScratchPath("sk-bench-24mp.jpg");
    for (auto _ : state) {
        // The fresh copy and the new image object are kept out of the timing, so only Load plus
        // Save is measured.
        state.PauseTiming();
        CopyFile(kSample, path);
        CFileStandaloneImage image;
        image.SetPath(platform::Utf8ToUtf16(path).c_str());
        state.ResumeTiming();
        // Save runs only after a successful Load. On failure the run is marked skipped and the
        // loop is left at once.
        if (!image.Load() || !image.Save()) {
            state.SkipWithError("load or save failed");
            break;
        }
    }
    // The hooks are cleared before `device` is destroyed at the end of scope, so no image code
    // keeps a pointer to a freed device.
    SetImageDevice(nullptr);
    SetImageSaveSettingsSource(nullptr);
    std::filesystem::remove(path);
}
BENCHMARK(SilkenshadeLoadAndSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs `djpeg sample | cjpeg -quality 92 > out` as two processes joined by a pipe.
bool RunDjpegCjpeg(const std::string& out) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return false;
    // O_CLOEXEC keeps the output file out of the decoder. dup2 in the encoder clears the flag on
    // its stdout copy.
    const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    posix_spawn_file_actions_t decodeActions, encodeActions;
    posix_spawn_file_actions_init(&decodeActions);
    posix_spawn_file_actions_init(&encodeActions);
    posix_spawn_file_actions_adddup2(&decodeActions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&decodeActions, pipeFds[0]);
    posix_spawn_file_actions_adddup2(&encodeActions, pipeFds[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&encodeActions, outFd, STDOUT_FILENO);
    // Each child closes the pipe end it does not use, and the parent closes both afterwards. cjpeg
    // sees end of input only once djpeg's write end is the last one open, and djpeg's exit closes
    // it.
    posix_spawn_file_actions_addclose(&encodeActions, pipeFds[1]);
    char* decodeArgs[] = {const_cast<char*>("djpeg"), const_cast<char*>(kSample.c_str()), nullptr};
    char* encodeArgs[] = {const_cast<char*>("cjpeg"), const_cast<char*>("-quality"),
                          const_cast<char*>(kQualityText), nullptr};
    pid_t decoder = -1, encoder = -1;
    // Short-circuit: if the open fails nothing is spawned, and if djpeg fails to spawn cjpeg is
    // not started.
    const bool started =
        outFd >= 0 &&
        posix_spawnp(&decoder, "djpeg", &decodeActions, nullptr, decodeArgs, environ) == 0 &&
        posix_spawnp(&encoder, "cjpeg", &encodeActions, nullptr, encodeArgs, environ) == 0;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    if (outFd >= 0) ::close(outFd);
    posix_spawn_file_actions_destroy(&decodeActions);
    posix_spawn_file_actions_destroy(&encodeActions);
    // The statuses start nonzero, so a process that never started counts as a failure. A status of
    // 0 means a normal exit with code 0.
    int decodeStatus = 1, encodeStatus = 1;
    // The pids stay -1 unless the spawn succeeded, so only started children are waited for.
    if (decoder > 0) ::waitpid(decoder, &decodeStatus, 0);
    if (encoder > 0) ::waitpid(encoder, &encodeStatus, 0);
    return started && decodeStatus == 0 && encodeStatus == 0;
}

void DjpegPipeCjpeg(benchmark::State& state) {
    if (!std::filesystem::exists(kSample)) {
        state.SkipWithError("no shared test photographs");
        return;
    }
    const std::string out = ScratchPath("sk-bench-24mp-cjpeg.jpg");
    for (auto _ : state) {
        if (!RunDjpegCjpeg(out)) {
            state.SkipWithError("djpeg or cjpeg missing or failed (libjpeg-turbo-progs)");
            break;
        }
    }
    // The output is kept until all iterations end, since each run truncates and rewrites it.
    std::filesystem::remove(out);
}
BENCHMARK(DjpegPipeCjpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
