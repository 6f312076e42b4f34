// Runs the built program headless on copies of real photographs and checks the written files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <thread>
#include <utility>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/imaging/jpeg_scans.h"
#include "platform/text/utf.h"
#include "settings/generic_file.h"
#include "settings/parameter_schema.h"
#include "settings/presets.h"
#include "settings/session.h"
#include "tests/app/held_process.h"
#include "tests/app/large_photo.h"
#include "tests/app/picture_measures.h"
#include "tests/app/program_fixture.h"
#include "tests/support/jpeg_mutants.h"
#include "tests/support/jpeg_padding.h"
#include "tests/support/photos.h"
#include "tests/support/tiff_fields.h"

namespace fs = std::filesystem;
namespace img = platform::imaging;

namespace {

using sk::test::Decode;
using sk::test::DetailEnergy;
using sk::test::ExifPayload;
using sk::test::HasExif;
using sk::test::HoldStill;
using sk::test::MaxBlockDifference;
using sk::test::MeanDifference;
using sk::test::Picture;
using sk::test::Resume;

class EndToEnd : public ProgramFixture {
  protected:
    // A real camera's metadata, with its maker note, copied by exiftool into the portrait as a
    // TIFF of either byte order: the program refuses both at open, exit status 1, with `reason`,
    // and leaves them as they were.
    void ExpectCameraNoteRefused(const std::string& camera, const std::string& reason);

    std::string Copy(const std::string& name, const std::string& as = "") {
        const std::string to = dir_ + "/" + (as.empty() ? name : as);
        std::string error;
        sk::test::CopyPhotoTo(name, to, &error);
        EXPECT_EQ(error, "");
        return to;
    }

    // The program once over photo.jpg of the scratch folder: the photograph before and after.
    struct Reference {
        std::string original, retouched;
    };
    Reference RetouchOnce() {
        Reference r;
        r.original = ReadAll(dir_ + "/photo.jpg");
        EXPECT_EQ(RunProgram({"photo.jpg"}), 0) << stderr_;
        r.retouched = ReadAll(dir_ + "/photo.jpg");
        return r;
    }

    // Starts the program headless on photo.jpg after writing `bytes` into it; its standard
    // error goes to stderr.txt in the scratch folder.
    pid_t Launch(const std::string& bytes) {
        {
            std::ofstream out(dir_ + "/photo.jpg", std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        launched_ = sk::test::InodeOf(dir_ + "/photo.jpg");
        fs::remove(dir_ + "/stderr.txt");  // what an earlier run said is not this run's
        const std::string cmd =
            "cd '" + dir_ + "' && XDG_CONFIG_HOME='" + dir_ + "/cfg' XDG_RUNTIME_DIR='" + dir_ +
            "/run' exec '" SK_PROGRAM "' -h photo.jpg </dev/null 2>'" + dir_ + "/stderr.txt'";
        const pid_t pid = fork();
        if (pid == 0) {
            sk::test::DefaultStopSignals();
            execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        return pid;
    }

    // The size of a save's temporary file beside photo.jpg other than those named in `old`;
    // -1 when there is none.
    int64_t TempSize(const std::vector<std::string>& old = {}) {
        for (const auto& e : fs::directory_iterator(dir_)) {
            const std::string file = e.path().filename().string();
            if (file.rfind(".photo.jpg.", 0) != 0 ||
                std::find(old.begin(), old.end(), file) != old.end())
                continue;
            std::error_code ec;
            const auto size = fs::file_size(e.path(), ec);
            if (!ec) return static_cast<int64_t>(size);
        }
        return -1;
    }

    // What a run that Launch started shows of its work: photo.jpg announced on its standard
    // error, a save's temporary file (its size, -1 for none, those named in `old` aside) and
    // photo.jpg replaced by another file than the one Launch wrote.
    struct Seen {
        bool announced = false;
        int64_t temporary = -1;
        bool replaced = false;
    };
    Seen Look(const std::vector<std::string>& old = {}) {
        Seen seen;
        seen.announced =
            ReadAll(dir_ + "/stderr.txt").find("Processing 1 of 1 photo.jpg") != std::string::npos;
        seen.temporary = TempSize(old);
        seen.replaced = sk::test::InodeOf(dir_ + "/photo.jpg") != launched_;
        return seen;
    }

    // Saves `pixels` as an uncompressed TIFF in the scratch folder.
    bool SaveTiff(const std::string& name, const img::ConstPixelView& pixels) {
        img::SaveOptions tiff;
        tiff.format = img::SaveFormat::kTiff;
        return img::SaveFile(dir_ + "/" + name, pixels, tiff).ok;
    }

    ino_t launched_ = 0;  // photo.jpg as the last Launch wrote it
};

}  // namespace

TEST_F(EndToEnd, OneFaceJpegIsRetouchedInPlace) {
    const std::string file = Copy("portrait_grace_hopper_matplotlib.jpg", "hopper.jpg");
    const Picture before = Decode(file);
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(RunProgram({"hopper.jpg"}), 0) << stderr_;
    EXPECT_NE(stderr_.find("Processing 1 of 1 hopper.jpg..."), std::string::npos);
    const Picture after = Decode(file);
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.result.format, img::FileFormat::kJpeg);
    ASSERT_EQ(after.width(), before.width());
    ASSERT_EQ(after.height(), before.height());
    // Retouched somewhere, and still the same picture.
    EXPECT_GT(MaxBlockDifference(before, after), 2.0);
    EXPECT_LT(MeanDifference(before, after, 0, 0, after.width(), after.height()), 8.0);
    EXPECT_NE(ReadAll(file).find("Silkenshade (build"), std::string::npos);
    // A run without the window serves no socket.
    for (const auto& entry : fs::directory_iterator(dir_ + "/run"))
        EXPECT_FALSE(entry.is_socket()) << entry.path();
}

TEST_F(EndToEnd, GroupPhotographsKeepTheirMetadata) {
    const std::string a = Copy("group_face-api_sample1.jpg", "group1.jpg");
    const std::string b = Copy("group_face-api_sample6.jpg", "group6.jpg");
    const Picture beforeA = Decode(a);
    const Picture beforeB = Decode(b);
    EXPECT_EQ(RunProgram({"group1.jpg", "group6.jpg"}), 0) << stderr_;
    EXPECT_NE(stderr_.find("Processing 2 of 2 group6.jpg..."), std::string::npos);
    for (const auto& [path, before] : {std::pair{a, &beforeA}, std::pair{b, &beforeB}}) {
        SCOPED_TRACE(path);
        const Picture after = Decode(path);
        ASSERT_TRUE(after.ok());
        ASSERT_EQ(after.width(), before->width());
        EXPECT_GT(MaxBlockDifference(*before, after), 2.0);
        EXPECT_LT(MeanDifference(*before, after, 0, 0, after.width(), after.height()), 8.0);
        EXPECT_EQ(HasExif(after), HasExif(*before));
        EXPECT_EQ(img::JoinIccSegments(after.result.metadata->jpegSegments),
                  img::JoinIccSegments(before->result.metadata->jpegSegments));
        EXPECT_NE(ReadAll(path).find("Silkenshade (build"), std::string::npos);
    }
    // The camera's EXIF, with its GPS block, survives.
    const std::string exifBefore = ExifPayload(beforeA);
    const std::string exifAfter = ExifPayload(Decode(a));
    const bool intel = exifBefore.compare(6, 2, "II") == 0;
    const std::string gpsTag = intel ? std::string("\x25\x88", 2) : std::string("\x88\x25", 2);
    ASSERT_NE(exifBefore.find(gpsTag), std::string::npos);
    EXPECT_NE(exifAfter.find(gpsTag), std::string::npos);
    EXPECT_GE(exifAfter.size(), exifBefore.size() * 9 / 10);
}

TEST_F(EndToEnd, TiffAndTurnedJpegStayUpright) {
    // A TIFF and a JPEG stored turned (EXIF orientation 6), both made from the portrait.
    const Picture portrait = Decode(Copy("portrait_grace_hopper_matplotlib.jpg", "source.jpg"));
    ASSERT_TRUE(portrait.ok());
    ASSERT_TRUE(SaveTiff("portrait.tif", portrait.pixels.View()));
    auto meta = std::make_shared<img::SourceMetadata>();
    meta->format = img::FileFormat::kJpeg;
    const uint8_t exif[] = {'E',  'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0, 1, 0,
                            0x12, 1,   3,   0,   1, 0, 0,   0,   6,    0, 0, 0, 0, 0, 0, 0};
    meta->jpegSegments.push_back({0xE1, std::vector<uint8_t>(std::begin(exif), std::end(exif))});
    img::SaveOptions turned;
    turned.orientation = 6;
    turned.metadata = meta;
    ASSERT_TRUE(img::SaveFile(dir_ + "/turned.jpg", portrait.pixels.View(), turned).ok);
    const Picture beforeTiff = Decode(dir_ + "/portrait.tif");
    const Picture beforeTurned = Decode(dir_ + "/turned.jpg");
    ASSERT_TRUE(beforeTiff.ok() && beforeTurned.ok());
    ASSERT_EQ(beforeTurned.width(), portrait.width());  // decodes upright

    EXPECT_EQ(RunProgram({"portrait.tif", "turned.jpg"}), 0) << stderr_;

    const Picture afterTiff = Decode(dir_ + "/portrait.tif");
    ASSERT_TRUE(afterTiff.ok());
    EXPECT_EQ(afterTiff.result.format, img::FileFormat::kTiff);
    ASSERT_EQ(afterTiff.width(), portrait.width());
    // Lossless: what changed is the retouch alone, and the picture stays the same one.
    EXPECT_GT(MaxBlockDifference(beforeTiff, afterTiff), 1.0);
    EXPECT_LT(MeanDifference(beforeTiff, afterTiff, 0, 0, 512, 600), 8.0);
    EXPECT_NE(ReadAll(dir_ + "/portrait.tif").find("Silkenshade (build"), std::string::npos);

    const Picture afterTurned = Decode(dir_ + "/turned.jpg");
    ASSERT_TRUE(afterTurned.ok());
    ASSERT_EQ(afterTurned.width(), portrait.width());
    ASSERT_EQ(afterTurned.height(), portrait.height());
    int orientation = 0;
    EXPECT_TRUE(HasExif(afterTurned, &orientation));
    EXPECT_EQ(orientation, 6);
    // Upright and the same picture: a turned result would differ everywhere.
    EXPECT_LT(MeanDifference(beforeTurned, afterTurned, 0, 0, 512, 600), 8.0);
    EXPECT_GT(MaxBlockDifference(beforeTurned, afterTurned), 1.0);
}

TEST_F(EndToEnd, DefaultRetouchSmoothsTheFaceAndLeavesTheBackground) {
    // A lossless copy, so that every change is the retouch's.
    const Picture portrait = Decode(Copy("portrait_grace_hopper_matplotlib.jpg", "source.jpg"));
    ASSERT_TRUE(portrait.ok());
    ASSERT_TRUE(SaveTiff("face.tif", portrait.pixels.View()));
    const Picture before = Decode(dir_ + "/face.tif");
    ASSERT_TRUE(before.ok());
    EXPECT_EQ(RunProgram({"face.tif"}), 0) << stderr_;
    const Picture after = Decode(dir_ + "/face.tif");
    ASSERT_TRUE(after.ok());
    ASSERT_EQ(after.width(), 512);
    ASSERT_EQ(after.height(), 600);
    // The middle of the face (cheeks, nose, wrinkles) loses fine detail; the flag at the left
    // edge, behind the person, is no skin of hers and stays as it was.
    const int fx0 = 210, fy0 = 168, fx1 = 322, fy1 = 281;
    const double detailBefore = DetailEnergy(before, fx0, fy0, fx1, fy1);
    const double detailAfter = DetailEnergy(after, fx0, fy0, fx1, fy1);
    EXPECT_LT(detailAfter, detailBefore * 0.9) << detailBefore << " -> " << detailAfter;
    EXPECT_GT(MeanDifference(before, after, fx0, fy0, fx1, fy1), 2.0);
    EXPECT_LT(MeanDifference(before, after, 0, 0, 60, 250), 0.5);
}

TEST_F(EndToEnd, SixteenBitTiffIsSavedAtItsOwnDepth) {
    const Picture portrait = Decode(Copy("portrait_grace_hopper_matplotlib.jpg", "source.jpg"));
    ASSERT_TRUE(portrait.ok());
    img::PixelBuffer deep;
    ASSERT_TRUE(deep.Allocate(portrait.width(), portrait.height(), img::PixelLayout::kRgb16));
    const img::PixelView d = deep.View();
    const img::ConstPixelView s = portrait.pixels.View();
    for (int y = 0; y < s.height; ++y) {
        auto* out = reinterpret_cast<uint16_t*>(d.Row(y));
        for (int x = 0; x < s.width; ++x)
            for (int c = 0; c < 3; ++c) out[3 * x + c] = uint16_t(s.Row(y)[3 * x + 2 - c] * 257);
    }
    ASSERT_TRUE(SaveTiff("deep.tif", deep.View()));
    const Picture before = Decode(dir_ + "/deep.tif");
    ASSERT_EQ(before.result.layout, img::PixelLayout::kRgb16);

    EXPECT_EQ(RunProgram({"deep.tif"}), 0) << stderr_;
    const Picture after = Decode(dir_ + "/deep.tif");
    ASSERT_TRUE(after.ok());
    EXPECT_EQ(after.result.layout, img::PixelLayout::kRgb16);
    ASSERT_EQ(after.width(), before.width());
    ASSERT_EQ(after.height(), before.height());
    long changed = 0, fine = 0;  // samples changed, and changed by less than one 8-bit step
    for (int y = 0; y < after.height(); ++y) {
        const auto* a = reinterpret_cast<const uint16_t*>(before.pixels.View().Row(y));
        const auto* b = reinterpret_cast<const uint16_t*>(after.pixels.View().Row(y));
        for (int x = 0; x < 3 * after.width(); ++x) {
            if (a[x] != b[x]) ++changed;
            if (a[x] != b[x] && std::abs(int(a[x]) - int(b[x])) < 257) ++fine;
        }
    }
    EXPECT_GT(changed, 1000);
    EXPECT_GT(fine, 0);  // a result computed at 16 bits, not an 8-bit result widened
}

TEST_F(EndToEnd, FailuresAreNamedAndLeaveFilesUntouched) {
    SK_REQUIRE_PHOTOS("tiff_lzw_face_xmp_cameraicc_exiv2.tiff");
    const std::string small = Copy("tiff_lzw_face_xmp_cameraicc_exiv2.tiff", "small.tiff");
    const std::string good = Copy("portrait_grace_hopper_matplotlib.jpg", "good.jpg");
    std::ofstream(dir_ + "/broken.jpg") << "not a picture";
    const std::string smallBytes = ReadAll(small);
    EXPECT_EQ(RunProgram({"good.jpg", "broken.jpg", "small.tiff"}), 1);
    EXPECT_NE(stderr_.find("broken.jpg: could not be opened"), std::string::npos) << stderr_;
    EXPECT_NE(stderr_.find("small.tiff: could not be filtered: the picture is "), std::string::npos)
        << stderr_;
    EXPECT_NE(stderr_.find("smaller than the 320 x 320 pixels the filter needs"), std::string::npos)
        << stderr_;
    EXPECT_EQ(stderr_.find("good.jpg:"), std::string::npos) << stderr_;
    EXPECT_EQ(ReadAll(small), smallBytes);  // too small to filter: not rewritten
    EXPECT_NE(ReadAll(good).find("Silkenshade (build"), std::string::npos);
    // A first image that does not open starts nothing.
    EXPECT_EQ(RunProgram({"broken.jpg", "good.jpg"}), 1);
    EXPECT_NE(stderr_.find("broken.jpg: could not be opened"), std::string::npos);
}

// A valid photograph whose decode finds too little memory (the program's address space held
// to 200 MB, on two processors) is named as short of memory, never as damaged, by its own name:
// exit status 1, the photograph unchanged and no temporary file left beside it.
TEST_F(EndToEnd, AShortageOfMemoryIsNamedAsSuch) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves more address space than the limit";
#endif
    // Its picture alone (189 MB) is more than the limit leaves after the program's start.
    ASSERT_TRUE(sk::test::WriteLargePhoto(dir_ + "/large.jpg", 9000, 7000));
    img::PixelBuffer deep;
    ASSERT_TRUE(deep.Allocate(4000, 3000, img::PixelLayout::kRgb16));
    for (int y = 0; y < 3000; ++y) {
        auto* row = reinterpret_cast<uint16_t*>(deep.View().Row(y));
        for (int x = 0; x < 3 * 4000; ++x) row[x] = uint16_t(x * 5 + y * 11);
    }
    ASSERT_TRUE(SaveTiff("deep.tif", std::as_const(deep).View()));
    deep = img::PixelBuffer();
    for (const std::string name : {"large.jpg", "deep.tif"}) {
        SCOPED_TRACE(name);
        const std::string path = dir_ + "/" + name, before = ReadAll(path);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            cpu_set_t allowed, two;
            CPU_ZERO(&two);
            if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
                for (int c = 0, taken = 0; c < CPU_SETSIZE && taken < 2; ++c)
                    if (CPU_ISSET(c, &allowed)) CPU_SET(c, &two), ++taken;
                sched_setaffinity(0, sizeof two, &two);
            }
            const rlimit limit{rlim_t{200} << 20, rlim_t{200} << 20};
            const int err =
                ::open((dir_ + "/stderr.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = ::open("/dev/null", O_RDONLY);
            if (err < 0 || in < 0 || ::chdir(dir_.c_str()) != 0 ||
                ::setrlimit(RLIMIT_AS, &limit) != 0)
                _exit(99);
            ::dup2(err, 2);
            ::dup2(in, 0);
            const std::string config = "XDG_CONFIG_HOME=" + dir_ + "/cfg",
                              runtime = "XDG_RUNTIME_DIR=" + dir_ + "/run";
            const char* argv[] = {SK_PROGRAM, "-h", name.c_str(), nullptr};
            const char* envp[] = {config.c_str(), runtime.c_str(), nullptr};
            ::execve(SK_PROGRAM, const_cast<char**>(argv), const_cast<char**>(envp));
            _exit(98);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        stderr_ = ReadAll(dir_ + "/stderr.txt");
        ASSERT_TRUE(WIFEXITED(status)) << stderr_;
        EXPECT_EQ(WEXITSTATUS(status), 1) << stderr_;
        EXPECT_NE(stderr_.find(name + ": could not be opened: not enough memory"),
                  std::string::npos)
            << stderr_;
        EXPECT_EQ(stderr_.find("damaged"), std::string::npos) << stderr_;
        EXPECT_EQ(stderr_.find(".sk-"), std::string::npos) << stderr_;
        EXPECT_TRUE(ReadAll(path) == before);
        for (const auto& e : fs::directory_iterator(dir_))
            EXPECT_EQ(e.path().filename().string().find(".sk-"), std::string::npos) << e.path();
    }
}

// "-p" with an id no preset has changes nothing: no photograph and no settings file is touched,
// and the program does not report success.
TEST_F(EndToEnd, AnUnknownPresetIdChangesNothing) {
    const std::string file = Copy("portrait_grace_hopper_matplotlib.jpg", "hopper.jpg");
    const std::string photo = ReadAll(file);
    const auto settings = [this] {
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : fs::recursive_directory_iterator(dir_ + "/cfg"))
            files.emplace_back(entry.path().string(),
                               entry.is_regular_file() ? ReadAll(entry.path().string()) : "");
        return files;
    };
    const auto before = settings();
    EXPECT_EQ(RunProgram({"-p", "12345", "hopper.jpg"}), 2);
    EXPECT_NE(stderr_.find("silkenshade: -p 12345: no preset has this id; nothing was done."),
              std::string::npos)
        << stderr_;
    EXPECT_TRUE(ReadAll(file) == photo);
    EXPECT_TRUE(settings() == before);
}

// Without a terminal the agreement is not asked for: the program says why it is asked again
// (the preferences could not be read) and how to run it, as it was started.
TEST_F(EndToEnd, TheAgreementWithoutATerminalSaysWhyAndWhatToRun) {
    const std::string file = Copy("portrait_grace_hopper_matplotlib.jpg", "hopper.jpg");
    const std::string photo = ReadAll(file);
    const std::string preferences = dir_ + "/cfg/Kestrivane/SK4/4.0/Settings/Preferences.xml";
    const std::string whole = ReadAll(preferences);
    ASSERT_FALSE(whole.empty());
    std::ofstream(preferences, std::ios::binary | std::ios::trunc)
        << whole.substr(0, whole.size() / 2);
    EXPECT_EQ(RunProgram({"hopper.jpg"}), 1);
    EXPECT_NE(stderr_.find("silkenshade: the licence agreement has to be accepted again, because "
                           "the preferences could not be read (see above), and there is no "
                           "terminal to ask."),
              std::string::npos)
        << stderr_;
    EXPECT_NE(stderr_.find("\n    " SK_PROGRAM " -h photo.jpg\n"), std::string::npos) << stderr_;
    EXPECT_TRUE(ReadAll(file) == photo);
}

// A LastUsed.xml kept as a loop of symbolic links (LastUsed.xml -> LastUsed.xml.loop ->
// LastUsed.xml) or as a link to a folder is no unreadable file: nothing is moved aside or written
// in its place. One made read-only is read (the preset given applies over it) and left byte for
// byte. Each time the photograph is retouched, the file is named as a settings file that could
// not be saved, and the run fails.
TEST_F(EndToEnd, ALastUsedLinkOrReadOnlyFileStaysAsItIs) {
    const std::string file = Copy("portrait_grace_hopper_matplotlib.jpg", "hopper.jpg");
    const std::string photo = ReadAll(file);
    const std::string settings = sk::test::ScratchPresetFolder(dir_);
    const std::string link = settings + "/LastUsed.xml";
    const std::string folder = dir_ + "/dotfiles";
    const auto names = [&settings] {
        std::map<std::string, std::string> found;
        for (const auto& entry : fs::directory_iterator(settings))
            found[entry.path().filename().string()] =
                entry.is_symlink() ? fs::read_symlink(entry.path()).string() : "";
        return found;
    };
    enum class Shape { kLoop, kLinkToFolder, kReadOnly };
    const struct Case {
        Shape shape;
        const char* what;
        std::string why;
    } cases[] = {
        {Shape::kLoop, "loop",
         "it is a symbolic link that cannot be followed: Too many levels of symbolic links"},
        {Shape::kLinkToFolder, "link to a folder", "it is a symbolic link to a folder"},
        {Shape::kReadOnly, "read-only", "it is read-only; the file is left as it was"},
    };
    // The last-used settings as the program writes them, for the read-only row.
    SetApplicationDataFolder(platform::Utf8ToUtf16(dir_ + "/cfg"));
    CSDKValueList values;
    CSKApplicationMeta().RegisterParameters(values);
    CSession session;
    session.SetValueList(values);
    EXPECT_TRUE(session.SaveLastUsed());
    SetApplicationDataFolder(u"");
    const std::string lastUsed = ReadAll(link);
    ASSERT_FALSE(lastUsed.empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << photo;
        fs::remove(link);
        fs::remove(link + ".loop");
        switch (c.shape) {
            case Shape::kLoop:
                fs::create_symlink("LastUsed.xml.loop", link);
                fs::create_symlink("LastUsed.xml", link + ".loop");
                break;
            case Shape::kLinkToFolder:
                fs::create_directories(folder);
                fs::create_symlink(folder, link);
                break;
            case Shape::kReadOnly:
                std::ofstream(link, std::ios::binary) << lastUsed;
                ::chmod(link.c_str(), 0444);
                break;
        }
        const auto before = names();
        EXPECT_EQ(RunProgram({"-p", "1936028741", "hopper.jpg"}), 1);
        EXPECT_NE(stderr_.find("silkenshade: " + link + ": could not be saved: " + c.why + "\n"),
                  std::string::npos)
            << stderr_;
        EXPECT_EQ(stderr_.find("could not be read"), std::string::npos) << stderr_;
        EXPECT_EQ(names(), before);  // the links as they were, nothing moved aside or added
        if (c.shape == Shape::kLinkToFolder) {
            EXPECT_TRUE(fs::is_empty(folder));
        }
        if (c.shape == Shape::kReadOnly) {
            EXPECT_TRUE(ReadAll(link) == lastUsed);
        }
        const std::string retouched = ReadAll(file);
        EXPECT_FALSE(retouched == photo);
        EXPECT_NE(retouched.find("Silkenshade (build"), std::string::npos);
    }
}

// A LastUsed.xml the user made read-only that holds just what the run saves is left alone and
// nothing failed: exit 0, with its bytes, its time and the folder as they were. One that is cut
// off as well is named once, when it is read, and is not written: exit 1.
TEST_F(EndToEnd, AReadOnlyLastUsedFailsTheRunOnlyWhenItWouldChange) {
    const std::string file = Copy("portrait_grace_hopper_matplotlib.jpg", "hopper.jpg");
    const std::string photo = ReadAll(file);
    const std::string settings = sk::test::ScratchPresetFolder(dir_);
    const std::string lastUsed = settings + "/LastUsed.xml";
    const auto names = [&settings] {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(settings))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    };
    ASSERT_EQ(RunProgram({"-p", "1936028741", "hopper.jpg"}), 0) << stderr_;
    const std::string saved = ReadAll(lastUsed);
    ASSERT_FALSE(saved.empty());

    ::chmod(lastUsed.c_str(), 0444);
    const struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, lastUsed.c_str(), old, 0), 0);
    const auto before = names();
    std::ofstream(file, std::ios::binary | std::ios::trunc) << photo;
    EXPECT_EQ(RunProgram({"-p", "1936028741", "hopper.jpg"}), 0) << stderr_;
    EXPECT_EQ(stderr_.find("LastUsed.xml"), std::string::npos) << stderr_;
    EXPECT_TRUE(ReadAll(lastUsed) == saved);
    struct stat st {};
    ASSERT_EQ(::stat(lastUsed.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(names(), before);
    EXPECT_FALSE(ReadAll(file) == photo);

    // Cut off in its middle, and read-only.
    ::chmod(lastUsed.c_str(), 0644);
    const std::string cut = saved.substr(0, saved.size() / 2);
    std::ofstream(lastUsed, std::ios::binary | std::ios::trunc) << cut;
    ::chmod(lastUsed.c_str(), 0444);
    std::ofstream(file, std::ios::binary | std::ios::trunc) << photo;
    EXPECT_EQ(RunProgram({"-p", "1936028741", "hopper.jpg"}), 1) << stderr_;
    const std::string named = "silkenshade: " + lastUsed +
                              ": could not be read: it is incomplete: it ends before its closing "
                              "</rdf:RDF> tag; it could not be moved aside (it is read-only), so "
                              "it stays as it is and is not written over, and the last-used "
                              "settings start from their defaults\n";
    EXPECT_NE(stderr_.find(named), std::string::npos) << stderr_;
    size_t lines = 0;
    for (size_t at = stderr_.find(lastUsed); at != std::string::npos;
         at = stderr_.find(lastUsed, at + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << "named more than once:\n" << stderr_;
    EXPECT_TRUE(ReadAll(lastUsed) == cut);
    EXPECT_EQ(names(), before);
    EXPECT_FALSE(ReadAll(file) == photo);
}

// A JPEG whose data lost part of its picture, or cannot fill the picture it declares, is
// refused before any work and left byte for byte, with the reason named; the photograph beside
// them is retouched. That includes an end lost and filled with zeros (before the end of image or
// with it), whatever the coding. "--" lets a name that begins with "-" through.
TEST_F(EndToEnd, DamagedJpegsAreNeverWrittenBack) {
    namespace t = sk::test;
    auto bytesOf = [](const std::string& name) {
        const std::string text = ReadAll(sk::test::PhotoPath(name));
        return t::JpegBytes(text.begin(), text.end());
    };
    const std::string good = Copy("portrait_grace_hopper_matplotlib.jpg", "good.jpg");
    const t::JpegBytes photo = bytesOf("portrait_grace_hopper_matplotlib.jpg");
    const t::JpegBytes group = bytesOf("group_face-api_sample1.jpg");
    const t::JpegBytes arithmetic = t::Recode(photo, {.arithmetic = true});
    const t::JpegBytes thumbnail =
        t::Recode(bytesOf("orient6_hopper_pillow.jpg"), {.arithmetic = true});
    // Blocks read from a wrong table, or from zeros after the data ended, add up beyond what
    // 8-bit samples can be.
    const std::string outside =
        "damaged JPEG data (a block is brighter or darker than 8-bit samples can be): not saved";
    // The last `n` bytes before the end of image (with `endToo`, the last `n`) set to zero.
    auto lostToZeros = [](t::JpegBytes jpeg, size_t n, bool endToo) {
        const auto end = jpeg.end() - (endToo ? 0 : 2);
        std::fill(end - static_cast<std::ptrdiff_t>(n), end, 0x00);
        return jpeg;
    };
    const t::JpegBytes optimized = t::Recode(group, {.optimize = true});
    const t::JpegBytes restarts = t::Recode(group, {.restartRows = 1, .optimize = true});
    t::JpegBytes beforeRestart = restarts;  // up to the second restart marker
    const std::vector<size_t> markers = t::RestartMarkers(restarts);
    std::fill(beforeRestart.begin() + static_cast<std::ptrdiff_t>((markers[0] + markers[1]) / 2),
              beforeRestart.begin() + static_cast<std::ptrdiff_t>(markers[1]), 0x00);
    const std::string zeros =
        " is followed by zero bits and a zero byte or more, as where lost data is filled with "
        "zeros): not saved";
    struct Case {
        const char* name;
        t::JpegBytes bytes;
        std::string reason;
    } cases[] = {
        {"-cut.jpg", t::ScanCut(photo, 0.66, true),
         "damaged JPEG data (Corrupt JPEG data: premature end of data segment): not saved"},
        {"table.jpg", t::HuffmanValueSetToFF(group), outside},
        {"random.jpg", t::RandomBytesMidScan(group, 400, false), "damaged JPEG data ("},
        {"arithmetic.jpg", t::ScanCut(arithmetic, 0.6, true), outside},
        {"bomb.jpg", t::DeclaredSize(thumbnail, 10000, 10000),
         "could not be opened: damaged JPEG file: the scan data ends at row "},
        {"padded.jpg", t::WithComment(t::DeclaredSize(photo, 10000, 10000), 60000),
         "could not be opened: damaged JPEG file: its data is far too short for a picture of "
         "10000 x 10000 pixels"},
        {"zeroed optimized.jpg", lostToZeros(optimized, 8, false),
         "damaged JPEG data (the last block of a scan" + zeros},
        {"zeroed optimized end.jpg", lostToZeros(optimized, 4096, true),
         "damaged JPEG data (the last block of a scan" + zeros},
        {"zeroed restarts.jpg", beforeRestart,
         "damaged JPEG data (the last block before a restart marker" + zeros},
        {"zeroed baseline.jpg", lostToZeros(group, 64, false), "damaged JPEG data ("},
        {"zeroed progressive end.jpg",
         lostToZeros(t::Recode(group, {.progressive = true}), 512, true), "could not be opened"},
    };
    std::vector<std::string> args = {"--", "good.jpg"};
    for (const Case& c : cases) {
        std::ofstream(dir_ + "/" + c.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        args.push_back(c.name);
    }
    EXPECT_EQ(RunProgram(args), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(stderr_.find(std::string("silkenshade: ") + c.name + ": " + c.reason),
                  std::string::npos)
            << stderr_;
        EXPECT_EQ(stderr_.find(std::string(" ") + c.name + "..."), std::string::npos);
        EXPECT_EQ(ReadAll(dir_ + "/" + c.name), std::string(c.bytes.begin(), c.bytes.end()));
    }
    EXPECT_NE(ReadAll(good).find("Silkenshade (build"), std::string::npos);
}

// A TIFF damaged where libtiff finds the damage (its first directory past its end, that
// directory's entries running past its end, a compression scheme libtiff does not know) is named
// in libtiff's words, without the file's name that libtiff begins some of them with, and a strip
// of LZW data past its end by that strip: the reason names the file once.
TEST_F(EndToEnd, ADamagedTiffIsNamedInLibtiffsWordsAndByItsNameOnce) {
    namespace t = sk::test;
    const std::string plain = dir_ + "/plain.tif", lzw = dir_ + "/lzw.tif";
    ASSERT_TRUE(t::WriteRampTiff(plain, 480, 360));
    ASSERT_TRUE(t::WriteRampTiff(lzw, 480, 360, {}, [](TIFF* tif) {
        return TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW) == 1 &&
               TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 8) == 1;
    }));
    // The size of the LZW strip moved away, the second.
    uint64_t stripBytes = 0;
    if (TIFF* tif = TIFFOpen(lzw.c_str(), "r")) {
        stripBytes = TIFFGetStrileByteCount(tif, 1);
        TIFFClose(tif);
    }
    ASSERT_GT(stripBytes, 0u);
    const auto bytesOf = [](const std::string& path) {
        const std::string text = ReadAll(path);
        return t::TiffBytes(std::vector<uint8_t>(text.begin(), text.end()));
    };
    t::TiffBytes lost = bytesOf(plain), entries = bytesOf(plain), scheme = bytesOf(plain),
                 moved = bytesOf(lzw);
    lost.Put(4, uint32_t(lost.b.size() + 4096), 4);
    entries.Put(entries.FirstDirectory(), 1000, 2);
    scheme.Put(scheme.Entry(TIFFTAG_COMPRESSION) + 8, 12345, 2);
    moved.Put(moved.Get(moved.Entry(TIFFTAG_STRIPOFFSETS) + 8, 4) + 4, 0x7F000000, 4);
    const struct {
        const char* name;
        const t::TiffBytes& bytes;
        std::string reason;
    } cases[] = {
        {"lost.tif", lost, "Can not read TIFF directory count"},
        {"entries.tif", entries, "Can not read TIFF directory"},
        // Named by its strip (libtiff would name the first row of the strip it read before).
        {"moved.tif", moved,
         "strip 2 of 45 runs past the end of the file, which holds 0 of its " +
             std::to_string(stripBytes) + " bytes"},
        {"scheme.tif", scheme, "Compression scheme 12345 strip decoding is not implemented"},
    };
    std::vector<std::string> args = {"plain.tif"};
    for (const auto& c : cases) {
        std::ofstream(dir_ + "/" + c.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.b.data()),
                   static_cast<std::streamsize>(c.bytes.b.size()));
        args.push_back(c.name);
    }
    EXPECT_EQ(RunProgram(args), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(stderr_.find(std::string("silkenshade: ") + c.name +
                               ": could not be opened: damaged TIFF file: " + c.reason + "\n"),
                  std::string::npos)
            << stderr_;
        EXPECT_TRUE(ReadAll(dir_ + "/" + c.name) ==
                    std::string(c.bytes.b.begin(), c.bytes.b.end()));
    }
}

// Photographs whose scans end in 0-bit padding (as some cameras and programs write them) are
// no damage: retouched and saved, and what follows the picture (a second picture appended, a
// camera's multi-picture preview and thumbnail) stays after the new picture byte for byte.
TEST_F(EndToEnd, PhotographsPaddedWithZeroBitsAreSavedWithWhatFollowsThem) {
    namespace t = sk::test;
    auto bytesOf = [](const std::string& name) {
        const std::string text = ReadAll(t::PhotoPath(name));
        return t::JpegBytes(text.begin(), text.end());
    };
    auto zeroPadded = [](const t::JpegBytes& jpeg) {
        t::RepadCount count;
        t::JpegBytes out = t::Repadded(jpeg, {true, true, 0x00}, &count);
        EXPECT_GT(count.rewritten, 0);
        return out;
    };
    const t::JpegBytes photo = bytesOf("portrait_grace_hopper_matplotlib.jpg");
    const t::JpegBytes second = bytesOf("orient6_hopper_pillow.jpg");
    struct Case {
        std::string name;
        t::JpegBytes bytes;
        size_t trailer;  // bytes after the picture's end of image
    };
    std::vector<Case> cases = {
        {"baseline.jpg", zeroPadded(photo), 0},
        {"progressive.jpg", zeroPadded(t::Recode(photo, {.progressive = true})), 0},
        {"restarts.jpg", zeroPadded(t::Recode(photo, {.restartRows = 1})), 0},
        {"second picture.jpg", zeroPadded(photo), second.size()},
    };
    cases.back().bytes.insert(cases.back().bytes.end(), second.begin(), second.end());
    const std::string camera = "large_24mp_nikon_xmp_iptc_exiv2.jpg";
    if (t::HavePhoto(camera)) {
        const t::JpegBytes original = bytesOf(camera);
        const size_t end =
            platform::imaging::detail::WalkJpegScans(original.data(), original.size()).pictureEnd;
        ASSERT_GT(end, 0u);
        const t::JpegBytes padded = zeroPadded(original);
        // Its multi-picture index counts from inside the picture: the length must not change.
        ASSERT_EQ(padded.size(), original.size());
        cases.push_back({"camera.jpg", padded, original.size() - end});
    }
    std::vector<std::string> args;
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.empty()) << c.name;
        std::ofstream(dir_ + "/" + c.name, std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()),
                   static_cast<std::streamsize>(c.bytes.size()));
        args.push_back(c.name);
    }
    EXPECT_EQ(RunProgram(args), 0) << stderr_;
    EXPECT_EQ(stderr_.find("damaged"), std::string::npos) << stderr_;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string saved = ReadAll(dir_ + "/" + c.name);
        EXPECT_NE(saved.find("Silkenshade (build"), std::string::npos);
        ASSERT_GT(saved.size(), c.trailer + 2);
        const std::string trailer(c.bytes.end() - static_cast<std::ptrdiff_t>(c.trailer),
                                  c.bytes.end());
        EXPECT_EQ(saved.substr(saved.size() - c.trailer), trailer);
        EXPECT_EQ(saved.substr(saved.size() - c.trailer - 2, 2), "\xFF\xD9");
    }
    if (!t::HavePhoto(camera)) GTEST_SKIP() << t::AbsentPhotoReason(camera);
}

// Hidden files beside the photographs: temporary files of saves.
std::vector<std::string> HiddenFiles(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name[0] == '.') names.push_back(name);
    }
    return names;
}

TEST_F(EndToEnd, EveryNameTheSystemAllowsIsOpenedAndSaved) {
    // Not UTF-8 (Latin-1 "ä"), and the longest name a folder takes.
    const std::string latin1 = "portr\xE4t.jpg";
    const std::string longest = std::string(251, 'n') + ".jpg";
    const std::string a = Copy("portrait_grace_hopper_matplotlib.jpg", latin1);
    const std::string b = Copy("portrait_grace_hopper_matplotlib.jpg", longest);
    const std::string before = ReadAll(a);
    EXPECT_EQ(RunProgram({latin1, longest}), 0) << stderr_;
    for (const auto& path : {a, b}) {
        const std::string after = ReadAll(path);
        EXPECT_NE(after, before);
        EXPECT_NE(after.find("Silkenshade (build"), std::string::npos);
    }
    EXPECT_TRUE(HiddenFiles(dir_).empty());
}

TEST_F(EndToEnd, OnlyJpegAndTiffAreWorkedOnAndEachPhotographOnce) {
    const std::string png = Copy("portrait_astronaut_skimage.png", "astronaut.png");
    // A PNG named as a TIFF: what it holds decides.
    const std::string named = Copy("portrait_astronaut_skimage.png", "astronaut.tif");
    const std::string jpg = Copy("portrait_grace_hopper_matplotlib.jpg", "hopper.jpg");
    const std::string pngBytes = ReadAll(png);
    fs::create_directory(dir_ + "/sub");
    fs::create_symlink(jpg, dir_ + "/link.jpg");
    EXPECT_EQ(RunProgram({"astronaut.png", "astronaut.tif", "hopper.jpg", "sub/../hopper.jpg",
                          "link.jpg"}),
              1);
    // Refused before any work, with the reason; the photograph named three ways is retouched
    // once.
    EXPECT_NE(stderr_.find("astronaut.png: could not be saved: only JPEG and TIFF files are "
                           "written back"),
              std::string::npos)
        << stderr_;
    EXPECT_NE(stderr_.find("astronaut.tif: could not be saved: it is a PNG file whatever its "
                           "name: only JPEG and TIFF files are written back"),
              std::string::npos)
        << stderr_;
    EXPECT_EQ(ReadAll(named), pngBytes);
    EXPECT_EQ(stderr_.find("Processing 1 of 2"), std::string::npos) << stderr_;
    EXPECT_NE(stderr_.find("Processing 1 of 1 hopper.jpg"), std::string::npos) << stderr_;
    EXPECT_EQ(ReadAll(png), pngBytes);
    EXPECT_NE(ReadAll(jpg).find("Silkenshade (build"), std::string::npos);
}

TEST_F(EndToEnd, AnRgbaTiffKeepsItsAlphaByteForByte) {
    const Picture portrait = Decode(Copy("portrait_grace_hopper_matplotlib.jpg", "source.jpg"));
    ASSERT_TRUE(portrait.ok());
    // The portrait with an alpha channel of its own, as an image editor writes it.
    auto extra = std::make_shared<img::TiffExtraChannel>();
    extra->extraSampleKind = 2;  // unassociated alpha
    extra->width = portrait.width();
    extra->height = portrait.height();
    for (int y = 0; y < extra->height; ++y)
        for (int x = 0; x < extra->width; ++x)
            extra->samples.push_back(static_cast<uint8_t>((x * 7) ^ (y * 3)));
    auto meta = std::make_shared<img::SourceMetadata>();
    meta->format = img::FileFormat::kTiff;
    meta->tiffExtra = extra;
    img::SaveOptions rgba;
    rgba.format = img::SaveFormat::kTiff;
    rgba.metadata = meta;
    ASSERT_TRUE(img::SaveFile(dir_ + "/rgba.tif", portrait.pixels.View(), rgba).ok);
    const Picture before = Decode(dir_ + "/rgba.tif");
    ASSERT_TRUE(before.ok() && before.result.metadata->tiffExtra);
    EXPECT_EQ(before.result.metadata->tiffExtra->samples, extra->samples);

    EXPECT_EQ(RunProgram({"rgba.tif"}), 0) << stderr_;
    const Picture after = Decode(dir_ + "/rgba.tif");
    ASSERT_TRUE(after.ok() && after.result.metadata->tiffExtra);
    EXPECT_EQ(after.result.metadata->tiffExtra->samples, extra->samples);
    EXPECT_EQ(after.result.metadata->tiffExtra->extraSampleKind, 2);
    EXPECT_GT(MaxBlockDifference(before, after), 1.0);  // the colour was retouched
}

// The portrait as an 8-bit LZW RGB TIFF carrying a photographer's tags (artist,
// orientation, page number, white point, primaries); with `alphaBits`, as RGB of that many bits
// with an alpha channel instead; written in libtiff's `mode` ("w8" BigTIFF, "wb" big-endian).
bool WriteTaggedPortrait(const std::string& path, const Picture& portrait, int alphaBits = 0,
                         const char* mode = "w") {
    TIFF* tif = TIFFOpen(path.c_str(), mode);
    if (!tif) {
        return false;
    }
    const int w = portrait.width(), h = portrait.height();
    const int bits = alphaBits ? alphaBits : 8, spp = alphaBits ? 4 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    if (alphaBits) {
        const uint16_t alpha = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &alpha);
    }
    sk::test::SetPortraitTags(tif);
    std::vector<uint8_t> row(static_cast<size_t>(TIFFScanlineSize(tif)));
    bool written = true;
    for (int y = 0; y < h && written; ++y) {
        const uint8_t* bgr = portrait.pixels.View().Row(y);
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < w; ++x) {
            for (int s = 0; s < spp; ++s) {
                const unsigned v = s < 3 ? bgr[3 * x + 2 - s] : 255u;
                const size_t bit = (size_t(x) * spp + s) * bits;
                row[bit / 8] = uint8_t(row[bit / 8] | (v >> (8 - bits)) << (8 - bits - bit % 8));
            }
        }
        written = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(tif);
    return written;
}

// Photographs whose metadata or channels a save would lose are named by the program before any
// retouch and left byte for byte: a BigTIFF (as tiffcp -8 converts the portrait) when it is
// opened, a TIFF whose artist's text lies past its end, a TIFF with a clipping path without its
// units (which the TIFF writer cannot write) and a 4-bit RGB TIFF with an alpha channel without
// running the filter on them. The classic TIFF is retouched and keeps its tags.
TEST_F(EndToEnd, APhotographThatWouldLoseMetadataIsNamedBeforeTheRetouch) {
    const Picture portrait = Decode(Copy("portrait_grace_hopper_matplotlib.jpg", "source.jpg"));
    ASSERT_TRUE(portrait.ok());
    ASSERT_TRUE(WriteTaggedPortrait(dir_ + "/m.tif", portrait));
    // Without tiffcp, the same picture as libtiff writes it as BigTIFF.
    if (std::system(
            ("tiffcp -8 '" + dir_ + "/m.tif' '" + dir_ + "/big.tif' 2>/dev/null").c_str()) != 0) {
        ASSERT_TRUE(WriteTaggedPortrait(dir_ + "/big.tif", portrait, 0, "w8"));
    }
    // The artist's text pointed past the end of the file.
    fs::copy_file(dir_ + "/m.tif", dir_ + "/unread.tif");
    {
        std::string bytes = ReadAll(dir_ + "/unread.tif");
        ASSERT_EQ(bytes.substr(0, 2), "II");
        const auto u32 = [&bytes](size_t at) {
            uint32_t v = 0;
            std::memcpy(&v, &bytes[at], 4);
            return v;
        };
        const size_t ifd = u32(4);
        const size_t n = uint8_t(bytes[ifd]) | uint8_t(bytes[ifd + 1]) << 8;
        bool patched = false;
        for (size_t i = 0; i < n; ++i) {
            const size_t e = ifd + 2 + 12 * i;
            if ((uint8_t(bytes[e]) | uint8_t(bytes[e + 1]) << 8) != TIFFTAG_ARTIST) {
                continue;
            }
            const uint32_t past = uint32_t(bytes.size() + 4096);
            std::memcpy(&bytes[e + 8], &past, 4);
            patched = true;
        }
        ASSERT_TRUE(patched);
        std::ofstream(dir_ + "/unread.tif", std::ios::binary | std::ios::trunc) << bytes;
    }
    ASSERT_TRUE(WriteTaggedPortrait(dir_ + "/alpha4.tif", portrait, 4));
    fs::copy_file(dir_ + "/m.tif", dir_ + "/clip.tif");
    {
        TIFF* tif = TIFFOpen((dir_ + "/clip.tif").c_str(), "r+");
        ASSERT_NE(tif, nullptr);
        const uint8_t path[] = {0, 1, 0, 0, 0, 0, 0, 0, 0, 5, 7, 14, 21, 28};
        TIFFSetField(tif, TIFFTAG_CLIPPATH, uint32_t(sizeof path), path);
        ASSERT_EQ(TIFFRewriteDirectory(tif), 1);
        TIFFClose(tif);
    }
    const struct {
        const char* name;
        std::string said;
    } refused[] = {
        {"big.tif", "big.tif: could not be opened: BigTIFF files are not supported"},
        {"unread.tif",
         "unread.tif: the artist (Artist) of its first directory cannot be read: not saved"},
        {"clip.tif",
         "clip.tif: the clip path (ClipPath) of its first directory cannot be written back: not "
         "saved"},
        {"alpha4.tif",
         "alpha4.tif: its alpha or extra channels would be lost (only one alpha channel beside 8- "
         "or 16-bit RGB is written back): not saved"},
    };
    std::map<std::string, std::string> before;
    for (const auto& r : refused) before[r.name] = ReadAll(dir_ + "/" + r.name);
    EXPECT_EQ(RunProgram({"m.tif", "big.tif", "unread.tif", "clip.tif", "alpha4.tif"}), 1)
        << stderr_;
    for (const auto& r : refused) {
        SCOPED_TRACE(r.name);
        EXPECT_NE(stderr_.find(r.said), std::string::npos) << stderr_;
        EXPECT_EQ(stderr_.find(std::string(" ") + r.name + "..."), std::string::npos) << stderr_;
        EXPECT_TRUE(ReadAll(dir_ + "/" + r.name) == before[r.name]);
    }
    EXPECT_EQ(stderr_.find("m.tif:"), std::string::npos) << stderr_;
    TIFF* tif = TIFFOpen((dir_ + "/m.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    char *artist = nullptr, *software = nullptr;
    uint16_t orientation = 0, page = 9, pages = 9;
    float *white = nullptr, *primaries = nullptr;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_SOFTWARE, &software) && software &&
                std::string(software).find("Silkenshade (build") != std::string::npos);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ARTIST, &artist) && artist &&
                std::string(artist) == "Jane Roe");
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation == 1);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PAGENUMBER, &page, &pages) && page == 0 && pages == 1);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_WHITEPOINT, &white) && white);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PRIMARYCHROMATICITIES, &primaries) && primaries);
    TIFFClose(tif);
}

// A camera's maker note that the metadata library reads in its file's byte order is saved with
// the photograph, though an entry has a type that library does not know: a Canon PowerShot S40's
// note (12 entries, little-endian, carried by exiftool into the portrait as a little-endian TIFF)
// whose 9th entry is given type 16, and in its place an EOS 40D's note of one entry of type 768
// (as a picture editor left it), which the other byte order reads as 256 entries running past its
// end. So is the S40's note so changed where exiftool left it little-endian in a big-endian TIFF,
// read in its own order (its count 12 reads 3072 in the file's); the S40's values read the same in
// exiftool after the save. The 40D's note big-endian, carried by exiftool into a little-endian
// TIFF, whose count 1 the file's order reads as 256 entries from the bytes after it, is read in
// its own order and saved as it was, the file written big-endian. The S40's note counted as 300
// entries, which its size holds, is named before any retouch, in words a photographer reads, and
// left byte for byte.
TEST_F(EndToEnd, AMakerNoteReadInItsFilesOrderIsSavedAndOneTooLargeIsNamed) {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    }
    const Picture portrait = Decode(Copy("portrait_grace_hopper_matplotlib.jpg", "source.jpg"));
    ASSERT_TRUE(portrait.ok());
    const std::string camera = Copy("makernote_canon_S40_npmexif.jpg", "camera.jpg");
    ASSERT_TRUE(WriteTaggedPortrait(dir_ + "/s40.tif", portrait));
    ASSERT_TRUE(WriteTaggedPortrait(dir_ + "/mm.tif", portrait, 0, "wb"));
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -tagsfromfile '" + camera +
                           "' -all:all '" + dir_ + "/s40.tif' '" + dir_ + "/mm.tif'")
                              .c_str()),
              0);
    std::string s40 = ReadAll(dir_ + "/s40.tif"), mm = ReadAll(dir_ + "/mm.tif");
    ASSERT_EQ(mm.substr(0, 2), "MM");
    // The note's count and first entry, and the MakerNote entry of its Exif directory (UNDEFINED,
    // 458 bytes) that points at it.
    const std::string first("\x0c\x00\x01\x00\x03\x00\x28\x00\x00\x00", 10);
    const size_t note = s40.find(first), noteInMm = mm.find(first);
    ASSERT_NE(note, std::string::npos);
    ASSERT_NE(noteInMm, std::string::npos);
    const auto put = [](std::string& bytes, size_t at, size_t v, int n) {
        for (int i = 0; i < n; ++i) bytes[at + i] = char(v >> 8 * i);
    };
    std::string entry("\x7c\x92\x07\x00\xca\x01\x00\x00\0\0\0\0", 12);
    put(entry, 8, note, 4);
    const size_t size = s40.find(entry) + 4;  // of the note
    ASSERT_NE(size, std::string::npos + 4);
    std::string eos = s40, many = s40;
    put(s40, note + 2 + 12 * 8 + 2, 16, 2);
    put(mm, noteInMm + 2 + 12 * 8 + 2, 16, 2);
    eos.replace(note, 18, std::string("\x01\x00\x00\x02\x00\x03", 6) + std::string(12, '\0'));
    put(eos, size, 18, 4);
    const std::string eosNoteMm =
        std::string("\x00\x01\x02\x00\x03\x00", 6) + std::string(12, '\0');
    std::string eosMm = eos;
    eosMm.replace(note, 18, eosNoteMm);
    ASSERT_LE(note + 2 + 12 * 300 + 4, many.size());
    put(many, note, 300, 2);
    put(many, size, 2 + 12 * 300 + 4, 4);
    for (const auto& [name, bytes] : {std::pair{"s40.tif", &s40},
                                      {"mm.tif", &mm},
                                      {"eos.tif", &eos},
                                      {"many.tif", &many},
                                      {"eos_mm.tif", &eosMm}}) {
        std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << *bytes;
    }
    ASSERT_TRUE(WriteTaggedPortrait(dir_ + "/eos_in_ii.tif", portrait));
    ASSERT_EQ(std::system(("exiftool -q -q -overwrite_original -tagsfromfile '" + dir_ +
                           "/eos_mm.tif' -all:all '" + dir_ + "/eos_in_ii.tif'")
                              .c_str()),
              0);
    std::string eosInIi = ReadAll(dir_ + "/eos_in_ii.tif");
    ASSERT_NE(eosInIi.find(eosNoteMm), std::string::npos);
    // The maker note's values as exiftool reads them (every one as a number, unnamed tags too).
    const auto values = [this](const std::string& name) {
        const std::string out = dir_ + "/" + name + ".values";
        EXPECT_EQ(std::system(("exiftool -j -n -u -MakerNotes:all '" + dir_ + "/" + name +
                               "' | grep -v SourceFile > '" + out + "'")
                                  .c_str()),
                  0);
        return ReadAll(out);
    };
    const std::map<std::string, std::string> before = {{"s40.tif", values("s40.tif")},
                                                       {"mm.tif", values("mm.tif")}};
    ASSERT_NE(before.at("mm.tif").find("\"CanonFirmwareVersion\""), std::string::npos);
    EXPECT_EQ(RunProgram({"s40.tif", "mm.tif", "eos.tif", "many.tif", "eos_in_ii.tif"}), 1)
        << stderr_;
    EXPECT_NE(stderr_.find("many.tif: its maker note (the camera's own data) is too large to be "
                           "kept: it has more than 256 entries: not saved"),
              std::string::npos)
        << stderr_;
    EXPECT_TRUE(ReadAll(dir_ + "/many.tif") == many);
    for (const auto& [name, bytes] : {std::pair{"s40.tif", &s40},
                                      {"mm.tif", &mm},
                                      {"eos.tif", &eos},
                                      {"eos_in_ii.tif", &eosInIi}}) {
        EXPECT_EQ(stderr_.find(std::string(name) + ":"), std::string::npos) << stderr_;
        EXPECT_FALSE(ReadAll(dir_ + "/" + name) == *bytes) << name;
    }
    for (const auto& [name, was] : before) EXPECT_EQ(values(name), was) << name;
    // The 40D's note as it was, its MakerNote entry (UNDEFINED, 18 bytes) big-endian.
    const std::string saved = ReadAll(dir_ + "/eos_in_ii.tif");
    EXPECT_EQ(saved.substr(0, 2), "MM");
    const size_t entryAt = saved.find(std::string("\x92\x7c\x00\x07\x00\x00\x00\x12", 8));
    ASSERT_NE(entryAt, std::string::npos);
    size_t noteAt = 0;
    for (int i = 0; i < 4; ++i) noteAt = noteAt << 8 | uint8_t(saved[entryAt + 8 + i]);
    EXPECT_EQ(saved.substr(noteAt, 18), eosNoteMm);
}

// A Pentax K10D's note (big-endian, after its header "AOC\0MM"), carried by exiftool into TIFFs
// of either order, its directory's count alone damaged to 256, which its size does not hold (the
// other order reads it as 1): each is named before any retouch for its entries running past its
// end, and left byte for byte, the big-endian one never turned little-endian with one entry of
// the note's bytes written back in place of the camera's values. So is a Minolta DiMAGE 7i's
// note (big-endian, 8 entries and 12,252 bytes) carried into a little-endian TIFF, its count
// damaged to 256, which its size holds: the file's order reads it as one entry of no TIFF type,
// which would be written back alone in place of the camera's 52 values; it is named for its
// count.
TEST_F(EndToEnd, AMakerNoteWhoseCountAloneIsDamagedIsNamedAndTheFileKeepsItsByteOrder) {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    }
    SK_REQUIRE_PHOTOS("makernote_pentax_K10D_exiftool.jpg", "makernote_minolta_7i_exiftool.jpg",
                      "portrait_grace_hopper_matplotlib.jpg");
    const Picture portrait = Decode(Copy("portrait_grace_hopper_matplotlib.jpg", "source.jpg"));
    ASSERT_TRUE(portrait.ok());
    const std::string camera = Copy("makernote_pentax_K10D_exiftool.jpg", "camera.jpg");
    const std::string minolta = Copy("makernote_minolta_7i_exiftool.jpg", "minolta.jpg");
    ASSERT_TRUE(WriteTaggedPortrait(dir_ + "/mm.tif", portrait, 0, "wb"));
    ASSERT_TRUE(WriteTaggedPortrait(dir_ + "/ii.tif", portrait, 0, "wl"));
    ASSERT_TRUE(WriteTaggedPortrait(dir_ + "/7i.tif", portrait, 0, "wl"));
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -tagsfromfile '" + camera +
                           "' -all:all '" + dir_ + "/mm.tif' '" + dir_ + "/ii.tif'")
                              .c_str()),
              0);
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -tagsfromfile '" + minolta +
                           "' -all:all '" + dir_ + "/7i.tif'")
                              .c_str()),
              0);
    const std::string kRunsPast =
        "its maker note is damaged (its entries run past its end), so it would not be written back "
        "with its values: not saved";
    const std::string kCount =
        "its maker note is damaged (its count of entries is wrong), so it would not be written "
        "back with its values: not saved";
    std::map<std::string, std::string> damaged;
    // The note's header and its directory's count, big-endian: 72 entries; or the 7i's 8 and its
    // first entry, its version (UNDEFINED, 4 bytes: "MLT0").
    const std::string k10d("AOC\0MM\0\x48", 8), dimage("\0\x08\0\0\0\x07\0\0\0\x04MLT0", 14);
    for (const auto& [name, start] :
         {std::pair{"mm.tif", &k10d}, {"ii.tif", &k10d}, {"7i.tif", &dimage}}) {
        std::string bytes = ReadAll(dir_ + "/" + name);
        const size_t note = bytes.find(*start);
        ASSERT_NE(note, std::string::npos) << name;
        const size_t at = note + (start == &k10d ? 6 : 0);
        bytes[at] = 1;
        bytes[at + 1] = 0;
        std::ofstream(dir_ + "/" + name, std::ios::binary | std::ios::trunc) << bytes;
        damaged[name] = bytes;
    }
    ASSERT_EQ(damaged.at("mm.tif").substr(0, 2), "MM");
    ASSERT_EQ(damaged.at("ii.tif").substr(0, 2), "II");
    ASSERT_EQ(damaged.at("7i.tif").substr(0, 2), "II");
    EXPECT_EQ(RunProgram({"mm.tif", "ii.tif", "7i.tif"}), 1) << stderr_;
    for (const auto& [name, bytes] : damaged) {
        EXPECT_NE(stderr_.find(name + ": " + (name == "7i.tif" ? kCount : kRunsPast)),
                  std::string::npos)
            << stderr_;
        EXPECT_TRUE(ReadAll(dir_ + "/" + name) == bytes) << name;
    }
}

void EndToEnd::ExpectCameraNoteRefused(const std::string& camera, const std::string& reason) {
    ASSERT_EQ(std::system("exiftool -ver >/dev/null 2>&1"), 0)
        << "exiftool is not installed (scripts/setup installs it)";
    const std::string& dir = dir_;
    const Picture portrait = Decode(Copy("portrait_grace_hopper_matplotlib.jpg", "source.jpg"));
    ASSERT_TRUE(portrait.ok());
    ASSERT_TRUE(WriteTaggedPortrait(dir + "/ii.tif", portrait));
    ASSERT_TRUE(WriteTaggedPortrait(dir + "/mm.tif", portrait, 0, "wb"));
    ASSERT_EQ(std::system(("exiftool -q -q -overwrite_original -tagsfromfile '" +
                           sk::test::PhotoPath(camera) + "' -all:all '" + dir + "/ii.tif' '" + dir +
                           "/mm.tif'")
                              .c_str()),
              0);
    const std::string ii = ReadAll(dir + "/ii.tif"), mm = ReadAll(dir + "/mm.tif");
    ASSERT_EQ(mm.substr(0, 2), "MM");
    EXPECT_EQ(RunProgram({"ii.tif", "mm.tif"}), 1) << stderr_;
    for (const char* name : {"ii.tif", "mm.tif"}) {
        EXPECT_NE(stderr_.find(std::string(name) + ": " + reason + ": not saved"),
                  std::string::npos)
            << stderr_;
    }
    EXPECT_TRUE(ReadAll(dir + "/ii.tif") == ii);
    EXPECT_TRUE(ReadAll(dir + "/mm.tif") == mm);
}

// A Ricoh camera's note, which exiv2 reads no item of, carried as its bytes: its directory
// follows a header and points at its values by their place in the file.
TEST_F(EndToEnd, ARicohNoteThatPointsAtItsValuesByTheirPlaceInTheFileIsRefusedAtOpen) {
    const std::string camera = "makernote_ricoh_RR1_exiftool.jpg";
    if (!sk::test::HavePhoto(camera)) GTEST_SKIP() << sk::test::AbsentPhotoReason(camera);
    ExpectCameraNoteRefused(camera,
                            "its maker note (of RICOH) points at its values by their place in the "
                            "file, which changes when it is written back, so it would not be "
                            "written back with its values");
}

// An Olympus E-1's note, whose equipment, camera settings and focus information are blocks of
// bytes holding directories whose offsets count from outside them: exiv2 writes them elsewhere.
TEST_F(EndToEnd, AnOlympusNoteWhoseSubDirectoriesASaveWouldMoveIsRefusedAtOpen) {
    const std::string camera = "makernote_olympus_E1_exiftool.jpg";
    if (!sk::test::HavePhoto(camera)) GTEST_SKIP() << sk::test::AbsentPhotoReason(camera);
    ExpectCameraNoteRefused(
        camera,
        "its maker note's equipment info (Equipment) (a sub-directory) cannot be written back");
}

// A Sony DSLR-A100's note, whose Minolta directory (pointed at by a LONG entry, 0xb028) exiv2
// reads and writes back at another place, pointing at it there, carried by exiftool into the
// portrait as TIFFs of either byte order: both are saved, and every value of the note reads the
// same in exiftool afterwards, but the place of the camera's preview (of no bytes), which exiv2
// sets as it writes the note.
TEST_F(EndToEnd, ASonyA100NoteWhoseMinoltaDirectoryExiv2WritesBackIsSaved) {
    if (std::system("exiftool -ver >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "exiftool is not installed (scripts/setup installs it)";
    }
    SK_REQUIRE_PHOTOS("makernote_sony_A100_exiv2.exv", "portrait_grace_hopper_matplotlib.jpg");
    const Picture portrait = Decode(Copy("portrait_grace_hopper_matplotlib.jpg", "source.jpg"));
    ASSERT_TRUE(portrait.ok());
    ASSERT_TRUE(WriteTaggedPortrait(dir_ + "/ii.tif", portrait));
    ASSERT_TRUE(WriteTaggedPortrait(dir_ + "/mm.tif", portrait, 0, "wb"));
    ASSERT_EQ(std::system(("exiftool -q -q -overwrite_original -tagsfromfile '" +
                           sk::test::PhotoPath("makernote_sony_A100_exiv2.exv") + "' -all:all '" +
                           dir_ + "/ii.tif' '" + dir_ + "/mm.tif'")
                              .c_str()),
              0);
    ASSERT_EQ(ReadAll(dir_ + "/mm.tif").substr(0, 2), "MM");
    const auto values = [this](const std::string& name) {
        const std::string out = dir_ + "/" + name + ".values";
        EXPECT_EQ(std::system(("exiftool -j -n -u -MakerNotes:all --PreviewImageStart '" + dir_ +
                               "/" + name + "' | grep -v SourceFile > '" + out + "'")
                                  .c_str()),
                  0);
        return ReadAll(out);
    };
    const std::string ii = values("ii.tif"), mm = values("mm.tif");
    ASSERT_NE(ii.find("\"MinoltaQuality\": 2"), std::string::npos) << ii;
    EXPECT_EQ(RunProgram({"ii.tif", "mm.tif"}), 0) << stderr_;
    EXPECT_EQ(values("ii.tif"), ii);
    EXPECT_EQ(values("mm.tif"), mm);
}

// The portrait as an 8-bit LZW TIFF, grey (the mean of its channels) or RGB, carrying `icc`.
bool WritePortraitWithProfile(const std::string& path, const Picture& portrait, bool grey,
                              const std::vector<uint8_t>& icc) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) {
        return false;
    }
    const int w = portrait.width(), h = portrait.height(), spp = grey ? 1 : 3;
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc.size()), icc.data());
    std::vector<uint8_t> row(size_t(w) * spp);
    bool written = true;
    for (int y = 0; y < h && written; ++y) {
        const uint8_t* bgr = portrait.pixels.View().Row(y);
        for (int x = 0; x < w; ++x) {
            if (grey) {
                row[x] = uint8_t((bgr[3 * x] + bgr[3 * x + 1] + bgr[3 * x + 2]) / 3);
            } else {
                for (int s = 0; s < 3; ++s) row[3 * x + s] = bgr[3 * x + 2 - s];
            }
        }
        written = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(tif);
    return written;
}

// A grey TIFF with an RGB profile (as grey conversions that keep the source's profile write
// it) is retouched and saved as 16-bit RGB with that profile, byte for byte; the portrait in RGB
// with a CMYK profile is named before the retouch and left byte for byte.
TEST_F(EndToEnd, AGreyPictureKeepsItsRgbProfileAndAProfileOfAnotherKindIsNamed) {
    const Picture portrait = Decode(Copy("portrait_grace_hopper_matplotlib.jpg", "source.jpg"));
    // An Adobe RGB profile, as the photograph carries it.
    const Picture adobe = Decode(Copy("meta_adobergb_xmp_iptc_pillow.jpg", "adobe.jpg"));
    ASSERT_TRUE(portrait.ok() && adobe.ok() && adobe.result.profile);
    const std::vector<uint8_t> rgbIcc = adobe.result.profile->Bytes();
    std::vector<uint8_t> cmykIcc = rgbIcc;
    std::memcpy(&cmykIcc[16], "CMYK", 4);  // the colour space its header declares
    ASSERT_TRUE(WritePortraitWithProfile(dir_ + "/g.tif", portrait, true, rgbIcc));
    ASSERT_TRUE(WritePortraitWithProfile(dir_ + "/c.tif", portrait, false, cmykIcc));
    const std::string grey = ReadAll(dir_ + "/g.tif"), cmyk = ReadAll(dir_ + "/c.tif");
    EXPECT_EQ(RunProgram({"g.tif", "c.tif"}), 1) << stderr_;
    EXPECT_NE(stderr_.find("c.tif: its colour profile is a CMYK profile, not one for its RGB "
                           "colours: not saved"),
              std::string::npos)
        << stderr_;
    EXPECT_EQ(stderr_.find(" c.tif..."), std::string::npos) << stderr_;
    EXPECT_TRUE(ReadAll(dir_ + "/c.tif") == cmyk);
    EXPECT_EQ(stderr_.find("g.tif:"), std::string::npos) << stderr_;
    EXPECT_FALSE(ReadAll(dir_ + "/g.tif") == grey);
    TIFF* tif = TIFFOpen((dir_ + "/g.tif").c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t photometric = 0, bits = 0;
    uint32_t count = 0;
    void* icc = nullptr;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) &&
                photometric == PHOTOMETRIC_RGB);
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &bits) && bits == 16);
    ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &count, &icc) && icc);
    EXPECT_TRUE(std::vector<uint8_t>(static_cast<uint8_t*>(icc),
                                     static_cast<uint8_t*>(icc) + count) == rgbIcc);
    TIFFClose(tif);
}

// The portrait as an LZW TIFF with a unit of resolution and no resolution (netpbm's default; what
// `tiffset -s 296 2` leaves) is retouched with a factory preset and saved: exit status 0, the unit
// in the saved file, no resolution added, the photographer's tags kept.
TEST_F(EndToEnd, AUnitOfResolutionWithoutAResolutionIsSavedWithIt) {
    const Picture portrait = Decode(Copy("portrait_grace_hopper_matplotlib.jpg", "source.jpg"));
    ASSERT_TRUE(portrait.ok());
    const std::string path = dir_ + "/r.tif";
    ASSERT_TRUE(WriteTaggedPortrait(path, portrait));
    TIFF* tif = TIFFOpen(path.c_str(), "r+");  // as tiffset sets a tag
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    ASSERT_EQ(TIFFRewriteDirectory(tif), 1);
    TIFFClose(tif);
    const std::string before = ReadAll(path);
    EXPECT_EQ(RunProgram({"-p", "1936028737", "r.tif"}), 0) << stderr_;
    EXPECT_EQ(stderr_.find("r.tif:"), std::string::npos) << stderr_;
    EXPECT_FALSE(ReadAll(path) == before);
    tif = TIFFOpen(path.c_str(), "r");
    ASSERT_NE(tif, nullptr);
    uint16_t unit = 0;
    float resolution = 0;
    char* artist = nullptr;
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_RESOLUTIONUNIT, &unit) && unit == RESUNIT_INCH);
    EXPECT_FALSE(TIFFGetField(tif, TIFFTAG_XRESOLUTION, &resolution));
    EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ARTIST, &artist) && artist &&
                std::string(artist) == "Jane Roe");
    TIFFClose(tif);
}

// Killed with SIGKILL at several moments of a 24-megapixel run, the photograph is the original
// or the complete retouch, whichever the run had on disk then, and the next run leaves no
// temporary file behind. Each moment is taken from what the run shows (the photograph
// announced, its save's temporary file begun, half and fully written, the photograph replaced);
// the run is held still there, looked at again and killed where it stands.
TEST_F(EndToEnd, AKilledSaveLeavesTheOriginalOrTheCompleteRetouch) {
    const std::string name = "large_24mp_nikon_xmp_iptc_exiv2.jpg";
    SK_REQUIRE_PHOTOS(name);
    const std::string photo = Copy(name, "photo.jpg");
    const Reference ref = RetouchOnce();
    const std::string &original = ref.original, &retouched = ref.retouched;
    ASSERT_NE(retouched, original);
    // Temporary files an earlier kill left are not the save in progress.
    std::vector<std::string> left;
    enum class Moment { Retouching, TempStarted, TempHalf, TempComplete, AfterRename };
    const char* names[] = {"while retouching", "temporary file begun", "temporary file half",
                           "temporary file complete", "after the rename"};
    const int64_t full = static_cast<int64_t>(retouched.size());
    for (Moment moment : {Moment::Retouching, Moment::TempStarted, Moment::TempHalf,
                          Moment::TempComplete, Moment::AfterRename}) {
        SCOPED_TRACE(names[static_cast<int>(moment)]);
        left = HiddenFiles(dir_);
        const pid_t pid = Launch(original);
        bool killed = false;
        Seen held;
        int status = 0;
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid) break;  // finished before the moment
            const Seen seen = Look(left);
            const bool now = (moment == Moment::Retouching && seen.announced &&
                              seen.temporary < 0 && !seen.replaced) ||
                             (moment == Moment::TempStarted && seen.temporary >= 0) ||
                             (moment == Moment::TempHalf && seen.temporary >= full / 2) ||
                             (moment == Moment::TempComplete && seen.temporary >= full) ||
                             (moment == Moment::AfterRename && seen.replaced);
            if (now) {
                if (!HoldStill(pid, &status)) break;  // it ended meanwhile
                held = Look(left);
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                killed = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const std::string now = ReadAll(photo);
        if (!killed) {
            // On a busy machine a run can end before its moment is seen; then it saved in full.
            GTEST_LOG_(INFO) << names[static_cast<int>(moment)] << ": the run ended before";
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            EXPECT_TRUE(now == retouched) << now.size();
            continue;
        }
        EXPECT_TRUE(now == (held.replaced ? retouched : original))
            << now.size() << (held.replaced ? ", replaced when killed" : ", not yet replaced");
    }
    // The next run cleans up what the killed saves left.
    EXPECT_EQ(RunProgram({"photo.jpg"}), 0) << stderr_;
    EXPECT_TRUE(HiddenFiles(dir_).empty());
}

// Asked to stop by SIGTERM, SIGHUP or Ctrl+C at a moment of a 24-megapixel run, the program
// finishes the save in hand or leaves the photograph as it was, leaves no temporary file
// beside it, and ends with the cancelled status. Each moment is taken from what the run shows
// (the instance lock, the photograph announced, its save's temporary file begun and fully
// written); the run is held still there and looked at again, and the signal is sent before it
// goes on, so that the outcome is judged by what it had done when the signal came. A photograph
// already replaced then has been saved: the run has nothing left to cancel, and ends with 0 or,
// if the stop still came before the batch's end, as cancelled.
TEST_F(EndToEnd, AStopSignalFinishesTheSaveInHandAndLeavesNoTemporary) {
    const std::string photo = dir_ + "/photo.jpg";
    ASSERT_TRUE(sk::test::WriteLargePhoto(photo, 6000, 4000));
    const Reference ref = RetouchOnce();
    const std::string &original = ref.original, &retouched = ref.retouched;
    ASSERT_NE(retouched, original);
    const int64_t full = static_cast<int64_t>(retouched.size());
    const std::string lock = LockFile();

    enum class Moment { Starting, Retouching, SaveBegun, SaveWritten };
    const struct {
        const char* what;
        int signal;
        Moment moment;
    } cases[] = {
        {"SIGTERM as it starts", SIGTERM, Moment::Starting},
        {"SIGTERM while retouching", SIGTERM, Moment::Retouching},
        {"SIGTERM with the temporary file begun", SIGTERM, Moment::SaveBegun},
        {"SIGTERM with the temporary file written", SIGTERM, Moment::SaveWritten},
        {"SIGHUP while retouching", SIGHUP, Moment::Retouching},
        {"SIGHUP with the temporary file begun", SIGHUP, Moment::SaveBegun},
        {"SIGINT with the temporary file begun", SIGINT, Moment::SaveBegun},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(lock);
        const pid_t pid = Launch(original);
        bool signalled = false;
        Seen held;
        int status = 0;
        for (;;) {
            if (waitpid(pid, &status, WNOHANG) == pid) break;  // finished before the moment
            const Seen seen = Look();
            // The lock file is made once the program is under way.
            const bool now = (c.moment == Moment::Starting && fs::exists(lock)) ||
                             (c.moment == Moment::Retouching && seen.announced &&
                              seen.temporary < 0 && !seen.replaced) ||
                             (c.moment == Moment::SaveBegun && seen.temporary >= 0) ||
                             (c.moment == Moment::SaveWritten && seen.temporary >= full);
            if (now) {
                if (!HoldStill(pid, &status)) break;  // it ended meanwhile
                held = Look();
                Resume(pid, c.signal);
                waitpid(pid, &status, 0);
                signalled = true;
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        const std::string now = ReadAll(photo);
        const std::string err = ReadAll(dir_ + "/stderr.txt");
        EXPECT_TRUE(HiddenFiles(dir_).empty());
        EXPECT_TRUE(now == original || now == retouched) << now.size();
        const bool cancelled = err.find("cancelled") != std::string::npos;
        if (signalled && held.replaced) {
            // Saved before the stop. The run ends with 0, as cancelled if the stop came before
            // its batch's end, or by the signal in its last instants, once it has put its
            // handlers away.
            EXPECT_EQ(now, retouched);
            if (WIFSIGNALED(status)) {
                EXPECT_EQ(WTERMSIG(status), c.signal);
            } else {
                EXPECT_EQ(WEXITSTATUS(status), cancelled ? 1 : 0) << err;
            }
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        if (!signalled) {
            // On a busy machine a run can end before its moment is seen; then it saved in full.
            GTEST_LOG_(INFO) << c.what << ": the run ended before";
            EXPECT_EQ(WEXITSTATUS(status), 0) << err;
            EXPECT_EQ(now, retouched);
            continue;
        }
        EXPECT_EQ(WEXITSTATUS(status), 1) << err;
        EXPECT_TRUE(cancelled) << err;
        if (held.temporary >= 0) {
            EXPECT_EQ(now, retouched) << "the save in hand was not finished";
        }
        if (!held.announced) {
            EXPECT_EQ(now, original);
        }
    }
}
