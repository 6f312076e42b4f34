// The filter window's start on real files, on the headless window system: what the files'
// headers tell against them (and a decode that failed before the photograph shown first) is
// named in one message once the window runs; what only a decode finds is marked in the image
// strip when its loader reaches the picture, and named after OK. A thumbnail's tooltip gives
// the reason.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include "app/backends.h"
#include "app/filter_window_run.h"
#include "app/preview_loader.h"
#include "app/program.h"
#include "app/standalone_application.h"
#include "compute/device.h"
#include "dialogs/dialog_host.h"
#include "filterwindow/filter_mob.h"
#include "images/standalone_image.h"
#include "platform/imaging/encoder.h"
#include "platform/text/utf.h"
#include "platform/ui/headless_backend.h"
#include "platform/ui/window_system.h"
#include "settings/parameter_schema.h"
#include "tests/app/large_photo.h"
#include "tests/support/jpeg_mutants.h"
#include "tests/support/maker_note_tiff.h"
#include "tests/support/photos.h"
#include "toolkit/image_strip.h"

namespace fs = std::filesystem;

namespace {

class MetaOnlyFunction : public CApplicationFunction {
  public:
    using CApplicationFunction::CApplicationFunction;
    const CSKApplicationMeta* GetMeta() const override { return &meta_; }
    bool BeginSession() override { return true; }
    bool RunOnCurrentImage(bool) override { return false; }

  private:
    CSKApplicationMeta meta_;
};

class AcceptingPrompt : public sk::AgreementPrompt {
  public:
    sk::AgreementAnswer Ask(int) override { return {true, 0}; }
};

class StartMessageTest : public ::testing::Test {
  protected:
    StartMessageTest() : loop_(platform::ClockKind::Virtual) {}
    void SetUp() override {
        char pattern[] = "/tmp/sk_start_XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        fs::create_directories(dir_ + "/config");
        fs::create_directories(dir_ + "/run");
        ::chmod((dir_ + "/run").c_str(), 0700);
        previousFolder_ = SetApplicationDataFolder(platform::Utf8ToUtf16(dir_ + "/config"));
        device_.reset(parallel_sdk::CreateCpuDevice("test"));
        SetImageDevice(device_.get());
        // A good photograph, one cut off in its picture data (its header whole), an empty file
        // and a photograph smaller than the filter needs.
        const std::string good =
            sk::test::CopyPhotoTo("group_face-api_sample1.jpg", dir_ + "/good.jpg");
        ASSERT_FALSE(good.empty());
        std::ifstream in(good, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::ofstream(dir_ + "/cut.jpg", std::ios::binary) << bytes.substr(0, bytes.size() / 3);
        std::ofstream(dir_ + "/empty.jpg", std::ios::binary).close();
        ASSERT_TRUE(sk::test::WriteLargePhoto(dir_ + "/small.jpg", 200, 150));
        sk::g_DialogMessageBox = [this](CGenericControl*, const std::u16string& text, unsigned) {
            messages_.push_back(platform::Utf16ToUtf8(text));
            // What the strip holds as the message comes.
            auto* window = dynamic_cast<CSilkenshadeFilterMob*>(sk::MainWindow());
            stripItems_.push_back(window != nullptr && window->GetImageStrip() != nullptr
                                      ? window->GetImageStrip()->GetItemCount()
                                      : -1);
            return 1;
        };
    }
    void TearDown() override {
        sk::g_DialogMessageBox = nullptr;
        SetImageDevice(nullptr);
        SetApplicationDataFolder(previousFolder_);
        fs::remove_all(dir_);
    }

    // Runs the program with the window on the files. The tooltips of the strip's items are
    // read as the window opens and again once the strip's loader has settled; then the window
    // ends with OK or Cancel.
    void Start(const std::vector<std::string>& names, bool ok = false, bool noWindow = false) {
        messages_.clear();
        stripItems_.clear();
        opening_.clear();
        tooltips_.clear();
        marks_.clear();
        pickedTooltips_.clear();
        pickedMarks_.clear();
        windowShown_ = false;
        std::vector<std::string> args{"silkenshade"};
        if (noWindow) args.push_back("-h");
        for (const std::string& name : names) args.push_back(dir_ + "/" + name);
        AcceptingPrompt prompt;
        std::ostringstream err;
        sk::ProgramServices s;
        s.makeImage = sk::MakeImageFileFactory(device_.get());
        s.makeFunction = [](CApplication* app) { return std::make_unique<MetaOnlyFunction>(app); };
        s.agreement = &prompt;
        s.err = &err;
        s.instance.runtime_dir = dir_ + "/run";
        s.instance.pause_before_send = false;
        s.instance.display = ":3";
        s.showMessage = [this](const std::string& text) { messages_.push_back(text); };
        std::unique_ptr<platform::WindowSystem> windows;
        platform::HeadlessBackend* headless = nullptr;
        s.openDisplay = [&] {
            auto backend = std::make_unique<platform::HeadlessBackend>();
            headless = backend.get();
            windows = std::make_unique<platform::WindowSystem>(std::move(backend), loop_);
            return true;
        };
        const auto read = [&](std::vector<std::string>& into) {
            auto* window = dynamic_cast<CSilkenshadeFilterMob*>(sk::MainWindow());
            ASSERT_NE(window, nullptr);
            CImgBtnContainer* strip = window->GetImageStrip();
            ASSERT_NE(strip, nullptr);
            for (size_t i = 0; i < names.size(); ++i)
                into.push_back(
                    platform::Utf16ToUtf8(strip->Button(static_cast<int>(i))->GetTooltipText({})));
        };
        s.showFilterWindow = [&](CApplication& app) {
            windowShown_ = true;
            auto* loader = dynamic_cast<CPreviewLoader*>(
                dynamic_cast<CStandalonePluginApplication&>(app).GetImageLoad());
            headless->Call([&] { read(opening_); });
            // Once loaded: what the window shows, then it closes.
            const auto readMarks = [&](std::vector<CImageStripSource::ItemMark>& into) {
                CImageStripSource* source = dynamic_cast<CSilkenshadeFilterMob*>(sk::MainWindow())
                                                ->GetImageStrip()
                                                ->GetSource();
                for (size_t i = 0; i < names.size(); ++i)
                    into.push_back(source->MarkOf(static_cast<int32_t>(i)));
            };
            const std::function<void()> loaded = [&, ok] {
                read(tooltips_);
                readMarks(marks_);
                auto* window = dynamic_cast<CSilkenshadeFilterMob*>(sk::MainWindow());
                // The photographs picked in the strip, one after the other, each followed by
                // what the strip shows then.
                for (const int pick : picks_) {
                    window->GetImageStrip()->Button(pick)->OnClick({});
                    read(pickedTooltips_.emplace_back());
                    readMarks(pickedMarks_.emplace_back());
                }
                if (ok)
                    window->CloseWithOK();
                else
                    window->CancelAndClose();
            };
            // The loader decodes on its own thread in real time; the window's poll runs on
            // the virtual clock.
            const auto awaitLoad = [&] {
                TickUntil(
                    headless, [loader] { return loader->PendingIndices().empty(); }, loaded);
            };
            // A later launch on the window's display hands its files over while the window
            // runs; the window takes them up on its loop.
            std::thread sender;
            if (!handOver_.empty()) {
                headless->Call([&] {
                    sender = std::thread([&] {
                        std::vector<std::string> paths;
                        for (const std::string& name : handOver_)
                            paths.push_back(dir_ + "/" + name);
                        handOverRole_ = platform::ipc::SingleInstanceStep(paths, s.instance).role;
                    });
                });
                TickUntil(
                    headless, [this] { return !messages_.empty(); },
                    [&] {
                        sender.join();
                        awaitLoad();
                    });
            } else {
                awaitLoad();
            }
            return sk::RunFilterWindow(app);
        };
        status_ = sk::RunProgram(args, s);
        err_ = err.str();
    }

    // Lets the window's loop run on the virtual clock until `done` holds (threads of their own
    // work in real time meanwhile), then 200 ticks more, then runs `next` as a step. The limit
    // only guards a hang.
    static void TickUntil(platform::HeadlessBackend* headless, std::function<bool()> done,
                          std::function<void()> next) {
        TickUntil(headless, std::move(done), std::move(next),
                  std::chrono::steady_clock::now() + std::chrono::seconds(60));
    }
    static void TickUntil(platform::HeadlessBackend* headless, std::function<bool()> done,
                          std::function<void()> next, std::chrono::steady_clock::time_point guard) {
        headless->Wait(50).Call([=] {
            if (!done() && std::chrono::steady_clock::now() < guard) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                TickUntil(headless, done, next, guard);
                return;
            }
            for (int i = 0; i < 200; ++i) headless->Wait(50);
            headless->Call(next);
        });
    }

    platform::EventLoop loop_;
    std::unique_ptr<parallel_sdk::x_device> device_;
    std::string dir_;
    std::u16string previousFolder_;
    std::vector<std::string> messages_;
    std::vector<int> stripItems_;                  // per message: the items of the strip as it came
    std::vector<std::string> opening_, tooltips_;  // as the window opens, once loaded
    std::vector<std::string> handOver_;            // files a later launch hands over
    platform::ipc::InstanceRole handOverRole_ = platform::ipc::InstanceRole::Alone;
    std::vector<CImageStripSource::ItemMark> marks_;  // the strip's marks once loaded
    std::vector<int> picks_;                          // thumbnails picked once loaded, in turn
    std::vector<std::vector<std::string>> pickedTooltips_;  // after each pick
    std::vector<std::vector<CImageStripSource::ItemMark>> pickedMarks_;
    bool windowShown_ = false;
    std::string err_;
    int status_ = -1;
};

// Photographs whose headers tell that they cannot be retouched are named in one message at
// start, in command-line order, whatever their place. One cut off in its picture data is found
// by the strip's loader: its thumbnail is marked, its tooltip says why, and the run names it
// after OK.
TEST_F(StartMessageTest, HeaderFaultsAreNamedAtStartAndDecodeFaultsWhenLoaded) {
    struct Case {
        std::vector<std::string> order;
        std::vector<std::string> namedAtStart;
    } cases[] = {
        {{"good.jpg", "cut.jpg", "empty.jpg", "small.jpg"}, {"empty.jpg", "small.jpg"}},
        // A first photograph that opens but is too small: the window shows the next one.
        {{"small.jpg", "good.jpg", "cut.jpg", "empty.jpg"}, {"small.jpg", "empty.jpg"}},
    };
    const std::map<std::string, std::string> reasons = {
        {"empty.jpg", "could not be opened: the file is empty"},
        {"small.jpg", "could not be filtered: " + sk::WhyTooSmall(200, 150)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.order[0]);
        Start(c.order, true);
        ASSERT_EQ(messages_.size(), 1u);
        std::istringstream lines(messages_[0]);
        std::vector<std::string> named;
        for (std::string line; std::getline(lines, line);) named.push_back(line);
        ASSERT_EQ(named.size(), c.namedAtStart.size()) << messages_[0];
        for (size_t k = 0; k < named.size(); ++k) {
            const std::string& name = c.namedAtStart[k];
            if (reasons.count(name)) {
                EXPECT_EQ(named[k], name + ": " + reasons.at(name));
            } else {
                EXPECT_EQ(named[k].rfind(name + ": could not be opened: ", 0), 0u) << named[k];
            }
        }
        ASSERT_EQ(opening_.size(), c.order.size());
        ASSERT_EQ(tooltips_.size(), c.order.size());
        for (size_t i = 0; i < c.order.size(); ++i) {
            const std::string& name = c.order[i];
            SCOPED_TRACE(name);
            if (name == "good.jpg") {
                EXPECT_EQ(tooltips_[i], "good.jpg");
            } else if (reasons.count(name)) {
                EXPECT_EQ(opening_[i], name + "\n" + reasons.at(name));
                EXPECT_EQ(tooltips_[i], opening_[i]);
            } else {
                // The cut file: unmarked until the loader has reached it (unless the start
                // decoded it), then marked with the decoder's reason.
                if (i > 0) {
                    EXPECT_EQ(opening_[i], name);
                }
                EXPECT_EQ(tooltips_[i].rfind(name + "\ncould not be opened: ", 0), 0u)
                    << tooltips_[i];
            }
        }
        EXPECT_NE(err_.find("cut.jpg: could not be opened"), std::string::npos) << err_;
        EXPECT_EQ(status_, 1);
    }
}

// Files handed over to the open window that cannot be opened (not there, a folder, empty) are
// named in one message as the start names them, once the strip holds them; one already open is
// not added again.
TEST_F(StartMessageTest, HandedOverFilesThatCannotBeOpenedAreNamedAsAtStart) {
    fs::create_directory(dir_ + "/folder.jpg");
    handOver_ = {"missing.jpg", "good.jpg", "folder.jpg", "empty.jpg"};
    Start({"good.jpg"});
    EXPECT_EQ(handOverRole_, platform::ipc::InstanceRole::HandedOver);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0],
              "missing.jpg: could not be opened: not found\n"
              "folder.jpg: could not be opened: not a regular file\n"
              "empty.jpg: could not be opened: the file is empty");
    EXPECT_EQ(stripItems_, std::vector<int>{4});
}

// A first photograph that does not open (here: cut off in its picture data, which only its
// decode finds) opens no window: one message names it, and the program ends with 1.
TEST_F(StartMessageTest, AFirstPhotographThatDoesNotOpenOpensNoWindow) {
    Start({"cut.jpg", "good.jpg"});
    EXPECT_FALSE(windowShown_);
    EXPECT_EQ(status_, 1);
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_[0].rfind("cut.jpg: could not be opened: ", 0), 0u) << messages_[0];
    EXPECT_NE(
        messages_[0].find("\nThe first photograph could not be opened, so none was opened.\n"),
        std::string::npos)
        << messages_[0];
    EXPECT_NE(err_.find("/good.jpg: not retouched: the first photograph could not be opened"),
              std::string::npos)
        << err_;
}

// A photograph whose scan data is damaged decodes, but is never written back. The strip's
// loader finds the damage as the save's decode does: once loaded, its thumbnail is marked as
// shown but never saved, and its tooltip gives the reason a headless run names it with.
TEST_F(StartMessageTest, DamagedScanDataIsMarkedOnceLoadedWithTheReasonOfTheRun) {
    using sk::test::JpegBytes;
    std::ifstream in(sk::test::PhotoPath("group_face-api_sample1.jpg"), std::ios::binary);
    const JpegBytes good{std::istreambuf_iterator<char>(in), {}};
    const sk::test::ScanSpan scan = sk::test::ScanSpans(good).front();
    JpegBytes ones = good;  // 64 one bits mid-scan: no Huffman code is all ones
    for (size_t i = (scan.begin + scan.end) / 2 & ~size_t{1}, n = 0; n < 8; i += 2, ++n)
        ones[i] = 0xFF, ones[i + 1] = 0x00;
    JpegBytes leftover = good;  // bytes other than padding after the scan's last block
    leftover.insert(leftover.begin() + static_cast<std::ptrdiff_t>(scan.end), 24, 0x5A);
    const struct {
        const char* name;
        JpegBytes bytes;
        const char* damage;
    } cases[] = {
        {"bad_code.jpg", ones, "Corrupt JPEG data: bad Huffman code"},
        {"early_end.jpg", sk::test::ScanCut(good, 0.6, true),
         "Corrupt JPEG data: premature end of data segment"},
        {"after_last_block.jpg", leftover, "the scan data goes on after the last block of a scan"},
        {"impossible_dc.jpg", sk::test::RandomBytesMidScan(good, 400, false),
         "a block is brighter or darker than 8-bit samples can be"},
        {"corrupt_table.jpg", sk::test::HuffmanValueSetToFF(good, true),
         "a Huffman table is corrupt"},
    };
    std::vector<std::string> names{"good.jpg"};
    for (const auto& c : cases) {
        std::ofstream(dir_ + "/" + c.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        names.push_back(c.name);
    }
    Start(names, true);
    ASSERT_TRUE(windowShown_);
    EXPECT_TRUE(messages_.empty());  // nothing their headers tell
    const std::vector<std::string> opening = opening_, tooltips = tooltips_;
    const std::vector<CImageStripSource::ItemMark> marks = marks_;
    const std::string windowErr = err_;
    Start(names, false, true);
    const std::string headlessErr = err_;

    ASSERT_EQ(tooltips.size(), names.size());
    ASSERT_EQ(marks.size(), names.size());
    EXPECT_EQ(marks[0], CImageStripSource::ItemMark::None);
    EXPECT_EQ(tooltips[0], "good.jpg");
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string reason = std::string("damaged JPEG data (") + c.damage + "): not saved";
        EXPECT_EQ(opening[i + 1], c.name);  // unmarked until the loader has reached it
        EXPECT_EQ(tooltips[i + 1], std::string(c.name) + "\n" + reason);
        EXPECT_EQ(marks[i + 1], CImageStripSource::ItemMark::ReadOnly);
        const std::string line = dir_ + "/" + c.name + ": " + reason + "\n";
        EXPECT_NE(headlessErr.find(line), std::string::npos) << headlessErr;
        EXPECT_NE(windowErr.find(line), std::string::npos) << windowErr;
        std::ifstream file(dir_ + "/" + c.name, std::ios::binary);
        EXPECT_TRUE(JpegBytes(std::istreambuf_iterator<char>(file), {}) == c.bytes);
    }
}

// A 24-bit BMP of 320 x 320 pixels, as a download named .jpg may be.
void WriteBmp(const std::string& path) {
    constexpr uint32_t kSide = 320, kRow = kSide * 3, kPixels = kRow * kSide;
    std::string bytes(54 + kPixels, '\0');
    const auto put = [&bytes](size_t at, uint32_t v, int n) {
        for (int i = 0; i < n; ++i) bytes[at + i] = static_cast<char>(v >> (8 * i));
    };
    bytes[0] = 'B';
    bytes[1] = 'M';
    put(2, 54 + kPixels, 4);
    put(10, 54, 4);
    put(14, 40, 4);
    put(18, kSide, 4);
    put(22, kSide, 4);
    put(26, 1, 2);
    put(28, 24, 2);
    for (uint32_t i = 0; i < kPixels; ++i) bytes[54 + i] = static_cast<char>(i * 7 % 251);
    std::ofstream(path, std::ios::binary) << bytes;
}

// A BMP named .jpg or .tif is refused as a .bmp is, for what it holds: padlocked in the strip
// with the reason, left out of the run without a window before any work, and left as it is.
TEST_F(StartMessageTest, AFileOfAnotherFormatIsNotWrittenBackWhateverItsName) {
    const std::vector<std::string> names = {"good.jpg", "bmp.jpg", "bmp.tif", "bmp.bmp"};
    for (size_t i = 1; i < names.size(); ++i) WriteBmp(dir_ + "/" + names[i]);
    std::ifstream in(dir_ + "/bmp.bmp", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    Start(names, true);
    ASSERT_TRUE(windowShown_);
    const std::vector<std::string> tooltips = tooltips_;
    const std::vector<CImageStripSource::ItemMark> marks = marks_;
    Start(names, false, true);
    const std::string headlessErr = err_;
    const std::string whatever =
        "it is a BMP file whatever its name: only JPEG and TIFF files are written back";
    const std::string reasons[] = {whatever, whatever, "only JPEG and TIFF files are written back"};
    ASSERT_EQ(marks.size(), names.size());
    ASSERT_EQ(tooltips.size(), names.size());
    EXPECT_EQ(marks[0], CImageStripSource::ItemMark::None);
    for (size_t i = 1; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        const std::string& why = reasons[i - 1];
        EXPECT_EQ(marks[i], CImageStripSource::ItemMark::ReadOnly);
        EXPECT_EQ(tooltips[i], names[i] + "\nnot saved: " + why);
        const std::string line = dir_ + "/" + names[i] + ": could not be saved: " + why + "\n";
        EXPECT_NE(headlessErr.find(line), std::string::npos) << headlessErr;
        std::ifstream file(dir_ + "/" + names[i], std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), bytes);
    }
}

// A 320 x 320 RGB TIFF with an alpha channel beside its colour, as an image editor writes it.
bool WriteRgbaTiff(const std::string& path) {
    namespace img = platform::imaging;
    constexpr int kSide = 320;
    img::PixelBuffer picture;
    if (!picture.Allocate(kSide, kSide, img::PixelLayout::kBgr8)) return false;
    const img::PixelView view = picture.View();
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide * 3; ++x) view.Row(y)[x] = static_cast<uint8_t>(x * 7 ^ y * 3);
    auto alpha = std::make_shared<img::TiffExtraChannel>();
    alpha->extraSampleKind = 2;  // unassociated alpha
    alpha->width = alpha->height = kSide;
    alpha->samples.assign(size_t{kSide} * kSide, 0x80);
    auto metadata = std::make_shared<img::SourceMetadata>();
    metadata->format = img::FileFormat::kTiff;
    metadata->tiffExtra = alpha;
    img::SaveOptions options;
    options.format = img::SaveFormat::kTiff;
    options.metadata = metadata;
    return img::SaveFile(path, view, options).ok;
}

// A TIFF with an alpha channel named .jpg is padlocked as the window opens, wherever it stands,
// with the reason its save gives (the first photograph's decode tells it, the others' headers);
// after OK the run names it so and leaves it as it is.
TEST_F(StartMessageTest, ATiffWithAnAlphaChannelNamedJpgIsPadlockedAtOnceWhereverItStands) {
    ASSERT_TRUE(WriteRgbaTiff(dir_ + "/rgba.tif"));
    fs::copy_file(dir_ + "/rgba.tif", dir_ + "/rgba.jpg");
    std::ifstream in(dir_ + "/rgba.jpg", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    const std::string reason = "its alpha channel cannot be written into a JPEG file: not saved";
    const std::vector<std::string> orders[] = {{"rgba.jpg", "good.jpg"}, {"good.jpg", "rgba.jpg"}};
    for (const std::vector<std::string>& order : orders) {
        const size_t at = order[0] == "rgba.jpg" ? 0 : 1;
        SCOPED_TRACE(at);
        Start(order, true);
        ASSERT_TRUE(windowShown_);
        ASSERT_EQ(opening_.size(), order.size());
        ASSERT_EQ(marks_.size(), order.size());
        EXPECT_EQ(opening_[at], "rgba.jpg\n" + reason);
        EXPECT_EQ(tooltips_[at], opening_[at]);
        EXPECT_EQ(marks_[at], CImageStripSource::ItemMark::ReadOnly);
        EXPECT_NE(err_.find(dir_ + "/rgba.jpg: " + reason + "\n"), std::string::npos) << err_;
        std::ifstream file(dir_ + "/rgba.jpg", std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), bytes);
    }
}

// A TIFF whose maker note has more entries than are read back is refused for it when it is
// opened (its header does not tell it): its thumbnail is padlocked from then on, with the reason
// a headless run names it with, also once another photograph is picked; the file stays as it was.
TEST_F(StartMessageTest, AMetadataRefusalStaysMarkedOnceThePhotographHasBeenOpened) {
    // The decoder opens a file for reading and writing: a copy, as the checkout may be read-only.
    std::string error;
    const sk::test::Picture astronaut = sk::test::Decode(
        sk::test::CopyPhotoTo("portrait_astronaut_skimage.png", dir_ + "/astronaut.png", &error));
    EXPECT_EQ(error, "");
    ASSERT_TRUE(astronaut.ok());
    ASSERT_TRUE(sk::test::WriteTiffWithMakerNote(dir_ + "/note.tif", astronaut.pixels.View(), 512));
    std::ifstream in(dir_ + "/note.tif", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), {}};
    Start({"good.jpg", "note.tif"}, false, true);
    const std::string headlessErr = err_;
    const std::string prefix = dir_ + "/note.tif: ";
    const size_t at = headlessErr.find(prefix);
    ASSERT_NE(at, std::string::npos) << headlessErr;
    const std::string reason =
        headlessErr.substr(at + prefix.size(), headlessErr.find('\n', at) - at - prefix.size());
    EXPECT_NE(reason.find("256 entries"), std::string::npos) << reason;
    const std::string marked = "note.tif\n" + reason;
    using Mark = CImageStripSource::ItemMark;
    const struct {
        std::vector<std::string> order;
        std::vector<int> picks;
        bool knownAtOpen;  // the first photograph is opened before the window shows
    } cases[] = {
        {{"good.jpg", "note.tif"}, {1, 0}, false},
        {{"note.tif", "good.jpg"}, {1}, true},
    };
    for (const auto& c : cases) {
        const size_t note = c.order[0] == "note.tif" ? 0 : 1;
        SCOPED_TRACE(note);
        picks_ = c.picks;
        Start(c.order);
        ASSERT_TRUE(windowShown_);
        ASSERT_EQ(tooltips_.size(), 2u);
        ASSERT_EQ(marks_.size(), 2u);
        EXPECT_EQ(tooltips_[note], c.knownAtOpen ? marked : "note.tif");
        EXPECT_EQ(marks_[note], c.knownAtOpen ? Mark::ReadOnly : Mark::None);
        ASSERT_EQ(pickedTooltips_.size(), c.picks.size());
        for (size_t k = 0; k < c.picks.size(); ++k) {
            SCOPED_TRACE("after picking " + c.order[static_cast<size_t>(c.picks[k])]);
            EXPECT_EQ(pickedTooltips_[k][note], marked);
            EXPECT_EQ(pickedMarks_[k][note], Mark::ReadOnly);
            EXPECT_EQ(pickedTooltips_[k][1 - note], "good.jpg");
            EXPECT_EQ(pickedMarks_[k][1 - note], Mark::None);
        }
    }
    picks_.clear();
    std::ifstream file(dir_ + "/note.tif", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), bytes);
}

// The check made at start reads only the file's status and header.
TEST_F(StartMessageTest, TheHeaderCheckNamesWhatTheFileAndItsHeaderTell) {
    ASSERT_TRUE(sk::test::WriteLargePhoto(dir_ + "/square.jpg", 320, 320));
    ASSERT_TRUE(sk::test::WriteLargePhoto(dir_ + "/narrow.jpg", 319, 4000));
    fs::create_directory(dir_ + "/folder.jpg");
    std::ofstream(dir_ + "/notes.jpg") << "not a picture at all";
    // Only a header, declaring 65535 x 65535 pixels: nothing is decoded to refuse it.
    const unsigned char huge[] = {0xFF, 0xD8, 0xFF, 0xC0, 0x00, 0x11, 0x08, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0x03, 0x01, 0x22, 0x00, 0x02,
                                  0x11, 0x01, 0x03, 0x11, 0x01, 0xFF, 0xD9};
    std::ofstream(dir_ + "/huge.jpg", std::ios::binary)
        .write(reinterpret_cast<const char*>(huge), sizeof huge);
    const std::string opened = "could not be opened: ", filtered = "could not be filtered: ";
    const struct {
        const char* name;
        std::string why;
    } cases[] = {
        {"missing.jpg", opened + "not found"},
        {"empty.jpg", opened + "the file is empty"},
        {"folder.jpg", opened + "not a regular file"},
        {"notes.jpg", opened + "not an image format this program reads"},
        {"small.jpg", filtered + sk::WhyTooSmall(200, 150)},
        {"square.jpg", ""},
        {"narrow.jpg", filtered + sk::WhyTooSmall(319, 4000)},
        {"huge.jpg", opened + "the picture is 65535 x 65535 pixels, more than this program reads "
                              "(at most 65535 pixels a side and 268 megapixels)"},
        {"cut.jpg", ""},  // its header is whole: the decode finds the rest
        {"good.jpg", ""},
    };
    const sk::ImageFileFactory make = sk::MakeImageFileFactory(device_.get());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<sk::ImageFile> image = make(dir_ + "/" + c.name);
        EXPECT_EQ(sk::WhyHeaderRefuses(*image), c.why);
        EXPECT_EQ(image->FullPicture(), nullptr);
    }
}

}  // namespace
