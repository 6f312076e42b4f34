// How long the filter window takes to appear with the preview of a 24-megapixel photograph
// (the group photograph enlarged to 6000 x 4000), opened alone or as the first of forty copies:
// from the launch of the built program to the moment the screen shows the picture inside the
// preview, read back from the X display every few milliseconds. The other photographs' previews
// are the image strip's to load: they should cost the window's opening little. Needs a display
// with a window manager (Xvfb and openbox will do).
//
//   DISPLAY=:N bench_window_open
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "bench/scaled_photograph.h"
#include "tests/app/program_scratch.h"
#include "tests/app/x11_program_driver.h"

namespace fs = std::filesystem;

namespace {

// The scratch folder with its accepted agreement and the 24-megapixel photograph, made on
// first use and removed when the program ends; empty when it cannot be made.
std::string g_scratch;

const std::string& Prepared() {
    static bool made = false;
    if (!made) {
        made = true;
        g_scratch = sk::test::MakeProgramScratch("sk_window_bench");
        if (!g_scratch.empty() &&
            !sk::bench::MakeScaledPhotograph("group_face-api_sample1.jpg", 6000, 4000,
                                             g_scratch + "/group24mp.jpg")) {
            std::error_code ec;
            fs::remove_all(g_scratch, ec);
            g_scratch.clear();
        }
    }
    return g_scratch;
}

void BM_WindowWithPreview24MP(benchmark::State& state) {
    sk::test::X11Driver x;
    const std::string& dir = Prepared();
    if (!x.Usable() || dir.empty()) {
        state.SkipWithError("needs a display with XTest and the shared test photographs");
        return;
    }
    // The photographs, copies of one: the program is killed before it could save any.
    std::vector<std::string> photos;
    for (int i = 0; i < state.range(0); ++i) {
        photos.push_back("photo" + std::to_string(i) + ".jpg");
        fs::copy_file(dir + "/group24mp.jpg", dir + "/" + photos.back(),
                      fs::copy_options::overwrite_existing);
    }
    double windowSeconds = 0;
    for (auto _ : state) {
        const auto start = sk::test::Clock::now();
        const pid_t pid = sk::test::StartProgram(SK_PROGRAM, photos, dir, "window");
        bool shown = false;
        if (pid > 0) {
            const Window window = x.WaitForWindow(pid, std::chrono::seconds(60));
            windowSeconds = std::chrono::duration<double>(sk::test::Clock::now() - start).count();
            int ox = 0, oy = 0;
            if (window != 0) x.Origin(window, &ox, &oy);
            const auto end = start + std::chrono::seconds(60);
            while (window != 0 && !shown && sk::test::Clock::now() < end) {
                const sk::test::Pixels p =
                    x.Grab(ox + sk::test::kPreviewFrom.x, oy + sk::test::kPreviewFrom.y,
                           sk::test::kPreviewTo.x - sk::test::kPreviewFrom.x,
                           sk::test::kPreviewTo.y - sk::test::kPreviewFrom.y);
                shown = sk::test::Spread(p) > 12;
                if (!shown) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const double seconds =
            std::chrono::duration<double>(sk::test::Clock::now() - start).count();
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (!shown) {
            state.SkipWithError("the window did not show the picture within 60 s");
            return;
        }
        state.SetIterationTime(seconds);
    }
    for (const std::string& photo : photos) fs::remove(dir + "/" + photo);
    // When the window itself was mapped, before its preview showed the picture.
    state.counters["window_mapped_s"] = windowSeconds;
}
BENCHMARK(BM_WindowWithPreview24MP)
    ->ArgName("photographs")
    ->Arg(1)
    ->Arg(40)
    ->Iterations(1)
    ->Repetitions(7)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    if (!g_scratch.empty()) fs::remove_all(g_scratch, ec);
    return 0;
}
