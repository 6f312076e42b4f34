// The built program's TIFF saves with the file-faults library loaded before it
// (tests/support/file_faults.c). No byte is written through a shared mapping of a file, and a
// save works where the new file cannot be mapped shared (a FUSE file system opened with
// direct_io) or cannot be mapped at all, and on a FUSE file system, where neither the photograph
// nor the new file is mapped, whatever the descriptor written reads. A disk that fills up at any
// write into the new file once
// its metadata is being written (exiv2's bytes, the rewrites of the first directory, the bytes
// put back) fails the save with "the disk is full" and status 1, and leaves the photograph as it
// was and nothing beside it.

#include <gtest/gtest.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/app/program_fixture.h"
#include "tests/support/tiff_fields.h"

namespace {

namespace fs = std::filesystem;

// A camera's TIFF: TIFF/EP tags and a resolution of one half in its first directory, an Exif
// block and a Pentax maker note whose header names the file's byte order, as the camera writes
// it ("AOC\0II"; exiv2 writes "MM", and the save puts the mark back). False when it cannot be
// written.
bool WriteCameraTiff(const std::string& path) {
    const auto tags = [](TIFF* tif) {
        TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
        TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
        return sk::test::SetEpTags(tif);
    };
    if (!sk::test::WriteRampTiff(path, 480, 360, {}, tags)) return false;
    try {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Image.Make"] = "PENTAX Corporation";
        exif["Exif.Image.Model"] = "PENTAX K10D";
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 125);
        exif["Exif.Pentax.Quality"] = uint16_t(2);
        exif["Exif.Pentax.ModelID"] = uint32_t(76830);
        image->writeMetadata();
    } catch (const Exiv2::AnyError&) {
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    sk::test::TiffBytes file(std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {}));
    const uint8_t mm[] = {'A', 'O', 'C', 0, 'M', 'M'};
    const auto mark = std::search(file.b.begin(), file.b.end(), mm, mm + 6);
    if (mark == file.b.end() || !file.RemoveEntry(TIFFTAG_YRESOLUTION)) return false;
    mark[4] = mark[5] = 'I';
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(
        out.write(reinterpret_cast<const char*>(file.b.data()), std::streamsize(file.b.size())));
}

// An RGB TIFF of 480 x 360 pixels of `bits` bits a sample (uncompressed, or as `compression`
// says), in strips of `rows` rows or, with `rows` 0, in tiles of 64 x 64 pixels, given a camera's make by exiv2, which writes the
// file anew with its first directory before its pixels (as cameras write it): cut short, the file
// keeps its directory. False when it cannot be written.
bool WriteDirectoryFirstTiff(const std::string& path, int bits, uint32_t rows,
                             uint16_t compression = COMPRESSION_NONE) {
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    if (!tif) return false;
    sk::test::SetRgbTiffFields(tif, 480, 360, compression, PHOTOMETRIC_RGB, bits);
    if (rows > 0) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rows);
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, 64);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, 64);
    }
    const uint32_t pieces = rows > 0 ? TIFFNumberOfStrips(tif) : TIFFNumberOfTiles(tif);
    const tmsize_t size = rows > 0 ? TIFFStripSize(tif) : TIFFTileSize(tif);
    std::vector<uint8_t> piece(static_cast<size_t>(size));
    bool written = true;
    for (uint32_t i = 0; i < pieces && written; ++i) {
        for (size_t b = 0; b < piece.size(); ++b) piece[b] = uint8_t(b * 7 + i);
        written = (rows > 0 ? TIFFWriteEncodedStrip(tif, i, piece.data(), size)
                            : TIFFWriteEncodedTile(tif, i, piece.data(), size)) == size;
    }
    TIFFClose(tif);
    if (!written) return false;
    try {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        image->exifData()["Exif.Image.Make"] = "PENTAX Corporation";
        image->writeMetadata();
    } catch (const Exiv2::AnyError&) {
        return false;
    }
    return true;
}

// The photographs, each written by its way into the new file: exiv2 changes bytes in place
// (a plain TIFF); exiv2 writes the file anew (as long as it, or longer), and the save puts back
// the TIFF/EP values, takes out the half of a resolution that the source has not and puts back
// the note's mark, each with a write of its own (a camera's TIFF); libtiff rewrites the first
// directory to put back an XMP packet that exiv2 cannot parse. `writes`: the least number of
// writes into the new file from its first mapping on.
struct Photo {
    const char* name;
    std::function<bool(const std::string&)> write;
    int writes;
};
const Photo kPhotos[] = {
    {"plain", [](const std::string& path) { return sk::test::WriteRampTiff(path, 480, 360); }, 1},
    {"camera", WriteCameraTiff, 7},
    {"unparsed packet",
     [](const std::string& path) {
         return sk::test::WriteRampTiff(
             path, 480, 360, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><a></b></x:xmpmeta>");
     },
     2},
};

class TiffSaveWrites : public ProgramFixture {
  protected:
    void SetUp() override {
        ProgramFixture::SetUp();
        fs::create_directories(dir_ + "/photos");
    }

    // The source of `photo`, written once.
    std::string Source(const Photo& photo) {
        const std::string path = dir_ + "/" + photo.name + ".tif";
        if (!fs::exists(path)) {
            EXPECT_TRUE(photo.write(path)) << photo.name;
        }
        return path;
    }

    // Saves a copy of `source` as photos/p.tif with `environment` for the file-faults library
    // (the fault's name set), and returns the exit status.
    int Save(const std::string& source, const std::string& environment) {
        fs::copy_file(source, Saved(), fs::copy_options::overwrite_existing);
        return RunProgram({"-p", "1936028737", "photos/p.tif"},
                          "LD_PRELOAD='" SK_FILE_FAULTS "' SK_FAULT_NAME=p.tif " + environment);
    }

    std::string Saved() const { return dir_ + "/photos/p.tif"; }

    std::vector<std::string> InFolder() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_ + "/photos"))
            names.push_back(e.path().filename().string());
        return names;
    }
};

// Where the photograph and its new file can be mapped privately alone, or not at all, or lie on
// a FUSE file system (one that reads old bytes through the descriptor written, before the sync
// and after it, as fusefat 0.1a does, among them), each photograph is opened and saved byte for
// byte as where they can be mapped shared. No save maps a file shared to write through it, and on
// FUSE neither the photograph nor its new file is mapped at all.
TEST_F(TiffSaveWrites, ATiffIsOpenedAndSavedWhereItsFilesCannotBeMappedOrLieOnFuse) {
    const std::string log = dir_ + "/mappings.txt";
    const std::string logged = " SK_FAULT_MAP_LOG='" + log + "'";
    for (const Photo& photo : kPhotos) {
        SCOPED_TRACE(photo.name);
        const std::string source = Source(photo);
        ASSERT_EQ(Save(source, logged), 0) << stderr_;
        const std::string saved = ReadAll(Saved());
        ASSERT_NE(saved, ReadAll(source));
        EXPECT_FALSE(fs::exists(log)) << ReadAll(log);
        for (const char* fault : {"nomap-shared", "nomap", "fuse", "fuse-stale"}) {
            SCOPED_TRACE(fault);
            EXPECT_EQ(Save(source, std::string("SK_FAULT=") + fault + logged), 0) << stderr_;
            EXPECT_EQ(stderr_.find("silkenshade: "), std::string::npos) << stderr_;
            EXPECT_TRUE(ReadAll(Saved()) == saved);
            EXPECT_FALSE(fs::exists(log)) << ReadAll(log);
            fs::remove(log);
        }
    }
}

// Each write into the new file from its first mapping on fails in turn for want of room (one
// run for each, until a run meets no fault).
TEST_F(TiffSaveWrites, AFullDiskAtAnyWriteOfTheMetadataFailsTheSaveAndLeavesThePhotograph) {
    const std::string fired = dir_ + "/fired";
    for (const Photo& photo : kPhotos) {
        SCOPED_TRACE(photo.name);
        const std::string source = Source(photo);
        const std::string before = ReadAll(source);
        int failed = 0;
        for (int write = 1; write <= 40; ++write) {
            SCOPED_TRACE("write " + std::to_string(write));
            fs::remove(fired);
            const int status =
                Save(source, "SK_FAULT=nospace SK_FAULT_COUNT=" + std::to_string(write) +
                                 " SK_FAULT_FIRED='" + fired + "'");
            if (!fs::exists(fired)) {
                EXPECT_EQ(status, 0) << stderr_;
                break;
            }
            ++failed;
            EXPECT_EQ(status, 1);
            // Named once, and nothing else.
            EXPECT_NE(stderr_.find("silkenshade: photos/p.tif: could not be saved: the new file "
                                   "could not be written: the disk is full\n"),
                      std::string::npos)
                << stderr_;
            EXPECT_EQ(stderr_.find("silkenshade: ", stderr_.find("silkenshade: ") + 1),
                      std::string::npos)
                << stderr_;
            EXPECT_TRUE(ReadAll(Saved()) == before);
            EXPECT_EQ(InFolder(), std::vector<std::string>{"p.tif"});
        }
        EXPECT_GE(failed, photo.writes);
    }
}

// A photograph whose bytes cannot be read to its size (cut by another program while it is
// opened; a read error of a failing memory card or of a FUSE file system past its first bytes,
// or at its very first) is named at open with the reason, exit status 1, never a signal, and
// left as it is; the photographs of the run before and after it are saved. The same of the new
// file at the save fails that save and leaves the photograph as it was and nothing beside it.
TEST_F(TiffSaveWrites, AFileThatCannotBeReadToItsEndIsNamedAndTheRunGoesOn) {
    const std::string others[] = {dir_ + "/photos/a.tif", dir_ + "/photos/q.tif"};
    const std::string unread =
        "silkenshade: photos/p.tif: could not be opened: the file cannot be read\n";
    struct Case {
        const char* environment;
        std::string said;
        bool cut;  // whether the photograph is left cut (as it was when it was named)
    };
    const Case cases[] = {
        {"SK_FAULT=cut", unread, true},
        {"SK_FAULT=unreadable", unread, false},
        {"SK_FAULT=unreadable SK_FAULT_READABLE=0", unread, false},
        {"SK_FAULT=cut-new",
         "silkenshade: photos/p.tif: could not be saved: metadata could not be written: the new "
         "file could not be read: Input/output error\n",
         false},
    };
    // Its directory at its end (as libtiff writes it), or at its start (as exiv2 does).
    for (const Photo& photo : {kPhotos[0], kPhotos[1]}) {
        const std::string source = Source(photo);
        const std::string before = ReadAll(source);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(photo.name) + ", " + c.environment);
            fs::copy_file(source, Saved(), fs::copy_options::overwrite_existing);
            for (const std::string& other : others)
                fs::copy_file(source, other, fs::copy_options::overwrite_existing);
            const int status =
                RunProgram({"-p", "1936028737", "photos/a.tif", "photos/p.tif", "photos/q.tif"},
                           "LD_PRELOAD='" SK_FILE_FAULTS "' SK_FAULT_NAME=p.tif " +
                               std::string(c.environment));
            EXPECT_EQ(status, 1) << stderr_;
            EXPECT_NE(stderr_.find(c.said), std::string::npos) << stderr_;
            EXPECT_EQ(stderr_.find("silkenshade: ", stderr_.find("silkenshade: ") + 1),
                      std::string::npos)
                << stderr_;
            EXPECT_TRUE(ReadAll(Saved()) == (c.cut ? before.substr(0, 1024) : before));
            for (const std::string& other : others) EXPECT_TRUE(ReadAll(other) != before) << other;
            std::vector<std::string> names = InFolder();
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"a.tif", "p.tif", "q.tif"}));
        }
    }
}

// A TIFF cut short (its directory before its pixels) is named at open with the first strip or
// tile that runs past the file's end and how many of its bytes the file holds, whether its
// strips are read in runs or one by one: 8- or 16-bit strips, one strip (which libtiff reads in
// pieces of 5 rows, 7200 bytes), tiles, LZW and Deflate strips (cut half-way through one). A
// whole file whose reads fail from the same byte on cannot be read, and is named so, not as
// damaged. Each is left as it is.
TEST_F(TiffSaveWrites, ACutTiffIsNamedWithTheStripItEndsInAndAnUnreadableOneIsNot) {
    struct Case {
        const char* name;
        int bits;
        uint32_t rows;   // of a strip; 0: tiles
        uint32_t piece;  // the strip or tile that the file ends 1000 bytes into (from 0)
        std::string reason;
        uint16_t compression = COMPRESSION_NONE;  // compressed: cut half-way through the piece
    };
    const std::string cut = "could not be opened: damaged TIFF file: ";
    const std::string held = " runs past the end of the file, which holds 1000 of its ";
    const std::string half = " runs past the end of the file, which holds ";
    std::vector<Case> cases = {
        {"strips.tif", 8, 10, 20, cut + "strip 21 of 36" + held + "14400 bytes"},
        {"deep.tif", 16, 10, 20, cut + "strip 21 of 36" + held + "28800 bytes"},
        {"one strip.tif", 8, 360, 40, cut + "strip 41 of 72" + held + "7200 bytes"},
        {"tiles.tif", 8, 0, 30, cut + "tile 31 of 48" + held + "12288 bytes"},
        {"lzw.tif", 8, 10, 20, cut + "strip 21 of 36" + half, COMPRESSION_LZW},
        {"deflate.tif", 16, 0, 30, cut + "tile 31 of 48" + half, COMPRESSION_ADOBE_DEFLATE},
        // Whole, its reads failing from where strips.tif ends.
        {"p.tif", 8, 10, 20, "could not be opened: the file cannot be read"},
    };
    ASSERT_TRUE(sk::test::WriteRampTiff(dir_ + "/photos/a.tif", 480, 360));
    std::vector<std::string> args = {"-p", "1936028737", "photos/a.tif"};
    std::vector<std::string> kept;
    std::string readable;  // bytes of p.tif
    for (Case& c : cases) {
        const std::string path = dir_ + "/photos/" + c.name;
        ASSERT_TRUE(WriteDirectoryFirstTiff(path, c.bits, c.rows, c.compression)) << c.name;
        uint64_t end = 0;
        if (TIFF* tif = TIFFOpen(path.c_str(), "r")) {
            const uint64_t count = TIFFGetStrileByteCount(tif, c.piece);
            const uint64_t into = c.compression == COMPRESSION_NONE ? 1000 : count / 2;
            end = TIFFGetStrileOffset(tif, c.piece) + into;
            if (c.compression != COMPRESSION_NONE)
                c.reason += std::to_string(into) + " of its " + std::to_string(count) + " bytes";
            TIFFClose(tif);
        }
        ASSERT_GT(end, 1000u) << c.name;
        if (c.name == std::string("p.tif")) {
            readable = std::to_string(end);
        } else {
            fs::resize_file(path, end);
        }
        kept.push_back(ReadAll(path));
        args.push_back(std::string("photos/") + c.name);
    }
    EXPECT_EQ(RunProgram(args, "LD_PRELOAD='" SK_FILE_FAULTS
                               "' SK_FAULT=unreadable SK_FAULT_NAME=p.tif SK_FAULT_READABLE=" +
                                   readable),
              1);
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_NE(stderr_.find(std::string("silkenshade: photos/") + cases[i].name + ": " +
                               cases[i].reason + "\n"),
                  std::string::npos)
            << stderr_;
        EXPECT_TRUE(ReadAll(dir_ + "/photos/" + cases[i].name) == kept[i]);
    }
}

// On a file system that refuses any cut of a file (FAT through FUSE), each photograph is saved as
// anywhere: none of their new files needs a cut. A write into the new file that such a file
// system refuses (EPERM, its answer on a full disk) is named in the system's words: the folder
// was writable. So is each of the writes from the new file's first mapping on (exiv2's, and
// those that put back a camera's TIFF/EP values, take out a half of its resolution and put back
// its note's mark), never as an item that cannot be written.
TEST_F(TiffSaveWrites, ASaveNeedsNoCutAndARefusedWriteIsNamedInTheSystemsWords) {
    for (const Photo& photo : kPhotos) {
        SCOPED_TRACE(photo.name);
        const std::string source = Source(photo);
        const std::string before = ReadAll(source);
        ASSERT_EQ(Save(source, ""), 0) << stderr_;
        const std::string saved = ReadAll(Saved());
        EXPECT_EQ(Save(source, "SK_FAULT=notruncate"), 0) << stderr_;
        EXPECT_TRUE(ReadAll(Saved()) == saved);
        for (int write = 1; write <= photo.writes; ++write) {
            SCOPED_TRACE("write " + std::to_string(write));
            EXPECT_EQ(Save(source, "SK_FAULT=noperm SK_FAULT_COUNT=" + std::to_string(write)), 1);
            EXPECT_NE(stderr_.find("silkenshade: photos/p.tif: could not be saved: the new file "
                                   "could not be written: Operation not permitted\n"),
                      std::string::npos)
                << stderr_;
            EXPECT_TRUE(ReadAll(Saved()) == before);
            EXPECT_EQ(InFolder(), std::vector<std::string>{"p.tif"});
        }
    }
}

// A FUSE file system that stores other bytes than were written into the new file (as fusefat
// 0.1a does with a small write near another) fails the save, and so does a shortage of memory
// for the bytes written, which the comparison needs (named so, whichever step of the save then
// found the new file unreadable): the photograph stays as it was.
TEST_F(TiffSaveWrites, ANewFileTheFileSystemStoredOtherwiseIsNotSaved) {
    const struct {
        const char* fault;
        const char* said;
    } cases[] = {
        {"fuse-garbles",
         "the new file could not be written: the file system stored other bytes than were "
         "written"},
        {"fuse-short", "not enough memory"},
    };
    for (const Photo& photo : kPhotos) {
        const std::string source = Source(photo);
        const std::string before = ReadAll(source);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(photo.name) + ", " + c.fault);
            EXPECT_EQ(Save(source, std::string("SK_FAULT=") + c.fault), 1);
            EXPECT_NE(stderr_.find(std::string("silkenshade: photos/p.tif: could not be saved: ") +
                                   c.said + "\n"),
                      std::string::npos)
                << stderr_;
            EXPECT_TRUE(ReadAll(Saved()) == before);
            EXPECT_EQ(InFolder(), std::vector<std::string>{"p.tif"});
        }
    }
}

}  // namespace
