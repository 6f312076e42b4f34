// Golden output: SHA-256 sums of the retouched pixels for fixed inputs and default settings,
// recorded before the speed work on the engine and the main job. Any change of these sums is a
// change of the output and must be deliberate.
//   - the engine alone on the 24-megapixel enlargement the engine benchmark uses;
//   - the engine on a group photograph with 1, 2, 4 and 8 workers;
//   - the built program ("-h") on uncompressed TIFF copies of photographs (detection, the batch
//     restart and the engine), so the saved pixels are exactly the engine's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/enlarged_sample.h"
#include "engine/pipeline.h"
#include "engine/work_image_registry.h"
#include "kernels/kernel_registry.h"
#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/text/utf.h"
#include "settings/generic_file.h"
#include "settings/parameter_schema.h"
#include "settings/presets.h"
#include "tests/app/program_scratch.h"
#include "tests/support/photos.h"

namespace fs = std::filesystem;
namespace img = platform::imaging;

namespace {

// SHA-256 (hex) of rows of `rowBytes` bytes, through the system's sha256sum.
template <class RowAt>
std::string Sha256OfRows(int rows, size_t rowBytes, RowAt rowAt) {
    char tmpl[] = "/tmp/sk_golden_XXXXXX";
    const int fd = mkstemp(tmpl);
    if (fd < 0) return {};
    close(fd);
    {
        std::ofstream out(tmpl, std::ios::binary);
        for (int y = 0; y < rows; ++y)
            out.write(reinterpret_cast<const char*>(rowAt(y)), std::streamsize(rowBytes));
    }
    std::string hex;
    if (FILE* p = popen(("sha256sum '" + std::string(tmpl) + "'").c_str(), "r")) {
        char buf[65] = {};
        if (fread(buf, 1, 64, p) == 64) hex = buf;
        pclose(p);
    }
    fs::remove(tmpl);
    return hex;
}

std::string Sha256OfImage(const xImage& image) {
    return Sha256OfRows(int(image.height), image.width * image.bitsPerPixel / 8,
                        [&](int y) { return image.buffer->RowPointer(y); });
}

parallel_sdk::xcpu_device* Device() {
    static std::unique_ptr<parallel_sdk::xcpu_device> device(CreateKernelDevice(u"SKLR"));
    return device.get();
}

// Runs the engine with default settings and the whole-image face entry; the output's sum.
std::string EngineOutputSha(xImage* source, uint32_t workers) {
    sk::GetWorkImageRegistry().SetDevice(Device());
    sk::EndEngineSession();
    sk::FaceMap faces = sk::MakeWholeImageFaceMap(int32_t(source->width), int32_t(source->height));
    std::unique_ptr<sk::FilterDataTab> record(sk::CreateFilterDataTab(source, 0));
    if (!record || !sk::InitImagePyramid(record.get())) return "no record";
    sk::SetFilterFaceMap(record.get(), &faces);
    std::unique_ptr<xImage> output(sk::CreateOutputImage(record.get()));
    record->device->threadCount = workers;
    if (!output ||
        sk::RunAllFilters(sk::EngineSettings::Defaults(), record.get(), output.get(), nullptr, {})
            .Empty())
        return "run failed";
    std::string sum = Sha256OfImage(*output);
    output.reset();
    record.reset();
    sk::EndEngineSession();
    return sum;
}

// Decodes a photograph into `image`; why it did not, or empty.
std::string DecodeToDevice(const std::string& name, std::unique_ptr<xImage>& image) {
    const sk::test::PhotoCopy copy(name);
    if (!copy.ok()) return copy.error();
    const img::DecodeResult r =
        img::DecodeFile(copy.path(), {}, [&](int w, int h, img::PixelLayout layout) {
            img::PixelView v;
            image = std::make_unique<xImage>(Device(), nullptr, nullptr);
            if (layout != img::PixelLayout::kBgr8 ||
                !image->CreateOwned(size_t(w), size_t(h), 1, true, true))
                return v;
            v.data = image->buffer->RowPointer(0), v.width = w, v.height = h;
            v.stride = image->stride, v.layout = layout;
            return v;
        });
    if (r.ok) return {};
    image.reset();
    return name + ": " + r.error;
}

TEST(GoldenOutput, EngineOnTheEnlargedSample24Mp) {
    ASSERT_TRUE(sk::test::HavePhoto("group_face-api_sample1.jpg"));
    auto source = sk::bench::MakeEnlargedSample(Device(), 6000, 4000);
    ASSERT_TRUE(source);
    EXPECT_EQ(EngineOutputSha(source.get(), 8),
              "7a22e1bbef8049927180300152342716c702e2d31de177cbea49898155ddd840");
}

TEST(GoldenOutput, EngineOnAGroupPhotographWithEachWorkerCount) {
    std::unique_ptr<xImage> source;
    const std::string error = DecodeToDevice("group_face-api_sample3.jpg", source);
    ASSERT_TRUE(source) << error;
    for (uint32_t workers : {1u, 2u, 4u, 8u})
        EXPECT_EQ(EngineOutputSha(source.get(), workers),
                  "5cc5b18437020028693d3df78513f0c510644dad3b6a43a08a5dcb05c98c50fe")
            << workers << " workers";
}

// The built program on uncompressed TIFF copies: the saved pixels are the engine's output.
class GoldenProgram : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = sk::test::MakeProgramScratch("sk_golden_run");
        ASSERT_FALSE(dir_.empty());
    }
    void TearDown() override {
        if (!dir_.empty()) fs::remove_all(dir_);
    }

    // Decodes a photograph, scales it to width x height (0: as it is) and saves it as an
    // uncompressed TIFF in the scratch folder; its path, or empty (with the reason recorded as a
    // test failure).
    std::string TiffCopy(const std::string& name, int width = 0, int height = 0) {
        const sk::test::PhotoCopy source(name);
        if (!source.ok()) {
            ADD_FAILURE() << source.error();
            return {};
        }
        img::PixelBuffer decoded, scaled;
        const img::DecodeResult r =
            img::DecodeFile(source.path(), {0, true}, [&](int w, int h, auto layout) {
                return decoded.Allocate(w, h, layout) ? decoded.View() : img::PixelView{};
            });
        if (!r.ok) {
            ADD_FAILURE() << name << ": " << r.error;
            return {};
        }
        img::ConstPixelView pixels = decoded.View();
        if (width > 0) {
            if (!scaled.Allocate(width, height, r.layout) ||
                !img::OrientAndScale(decoded.View(), 1, scaled.View()))
                return {};
            pixels = scaled.View();
        }
        img::SaveOptions tiff;
        tiff.format = img::SaveFormat::kTiff;
        const std::string path = dir_ + "/" + fs::path(name).stem().string() + ".tif";
        return img::SaveFile(path, pixels, tiff).ok ? path : std::string();
    }

    // A skin-toned picture without a face (soft gradients and blotchy texture) saved as an
    // uncompressed TIFF in the scratch folder; its path, or empty.
    std::string FacelessTiff() {
        constexpr int kWidth = 1200, kHeight = 800;
        img::PixelBuffer pixels;
        if (!pixels.Allocate(kWidth, kHeight, img::PixelLayout::kBgr8)) return {};
        const img::PixelView v = pixels.View();
        for (int y = 0; y < kHeight; ++y) {
            uint8_t* row = v.Row(y);
            for (int x = 0; x < kWidth; ++x) {
                uint32_t n = uint32_t(x / 5) * 73856093u ^ uint32_t(y / 5) * 19349663u;
                n = n * 1664525u + 1013904223u;
                const int noise = int((n >> 24) % 21) - 10;
                const int r = 200 + x * 30 / kWidth + noise, g = 150 + y * 20 / kHeight + noise,
                          b = 120 + noise;
                row[3 * x] = uint8_t(b), row[3 * x + 1] = uint8_t(g), row[3 * x + 2] = uint8_t(r);
            }
        }
        img::SaveOptions tiff;
        tiff.format = img::SaveFormat::kTiff;
        const std::string path = dir_ + "/faceless.tif";
        return img::SaveFile(path, pixels.View(), tiff).ok ? path : std::string();
    }

    // Runs the program headless on the files, in one process and in this order; the sum of the
    // pixels it saved into the last one, or why not.
    std::string RetouchedSha(const std::vector<std::string>& files) {
        std::string names;
        for (const std::string& file : files) {
            if (file.empty()) return "no input";
            names += " '" + file + "'";
        }
        if (files.empty()) return "no input";
        const std::string cmd = "cd '" + dir_ + "' && XDG_CONFIG_HOME='" + dir_ +
                                "/cfg' XDG_RUNTIME_DIR='" + dir_ + "/run' '" SK_PROGRAM "' -h" +
                                names + " </dev/null 2>/dev/null";
        const int status = std::system(cmd.c_str());
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "program failed";
        return PixelSha(files.back());
    }
    std::string RetouchedSha(const std::string& file) { return RetouchedSha(std::vector{file}); }

    // The sum of the pixels of the file, or why not.
    static std::string PixelSha(const std::string& file) {
        img::PixelBuffer out;
        const img::DecodeResult r =
            img::DecodeFile(file, {0, true}, [&](int w, int h, img::PixelLayout layout) {
                return out.Allocate(w, h, layout) ? out.View() : img::PixelView{};
            });
        if (!r.ok) return "not decodable";
        const img::ConstPixelView v = std::as_const(out).View();
        return Sha256OfRows(v.height, size_t(v.width) * img::BytesPerPixel(v.layout),
                            [&](int y) { return v.Row(y); });
    }

    std::string dir_;
};

TEST_F(GoldenProgram, PhotographsWithFaces) {
    EXPECT_EQ(RetouchedSha(TiffCopy("group_face-api_sample3.jpg")),
              "9e377f2542715d5c79617ca785ce437de8c21f3306cfead46b37b9b041e70c4f");
    EXPECT_EQ(RetouchedSha(TiffCopy("portrait_grace_hopper_matplotlib.jpg")),
              "ed0fa580abb6f76fd5391152486b29b9f97b7e4c162a82349a140ea68b1cdbea");
}

// No face is detected: the engine works on the whole-image entry that detection hands over, and
// the skin colours measured over the whole picture. (Until these were measured, the sum was
// 767cec296470e948d8376daed33f4fe4f8757901b500d58be769e6a8419125ec.)
constexpr const char* kFacelessSha =
    "7c089012ffcabf6f92c2682845ad1944618b5cfc50abbfe5138ea57729716ef9";

TEST_F(GoldenProgram, PictureWithoutFaces) {
    const std::string file = FacelessTiff();
    ASSERT_FALSE(file.empty());
    const std::string before = PixelSha(file);
    const std::string after = RetouchedSha(file);
    EXPECT_NE(after, before);  // retouched
    EXPECT_EQ(after, kFacelessSha);
}

// Retouched after a photograph with faces, in the same run or in the next one (which starts
// from the settings the last run left), a picture without a face takes nothing of that
// photograph's skin colours: the same pixels after either of two portraits.
TEST_F(GoldenProgram, PictureWithoutFacesAfterAPortrait) {
    for (const char* portrait : {"group_face-api_sample3.jpg", "portrait_astronaut_skimage.png"}) {
        SCOPED_TRACE(portrait);
        EXPECT_EQ(RetouchedSha({TiffCopy(portrait), FacelessTiff()}), kFacelessSha);
        EXPECT_NE(RetouchedSha(TiffCopy(portrait)), "program failed");
        EXPECT_EQ(RetouchedSha(FacelessTiff()), kFacelessSha) << "in the next run";
    }
}

TEST_F(GoldenProgram, EnlargedGroupPhotograph24Mp) {
    EXPECT_EQ(RetouchedSha(TiffCopy("group_face-api_sample1.jpg", 6000, 4000)),
              "238f559141dee35b977eba397e9ae9857862d38a067f0cf0a5119d76a478c22c");
}

}  // namespace
