// Decoding a JPEG through the program's decoder, which hands libjpeg-turbo the file in small
// pieces (its careful Huffman path, which reports damage) and walks the markers to check the
// scans against the picture, against the library's own fastest decode of the same file from
// memory (its fast path, no checks): what finding silent damage costs. Full size, 8-bit
// blue-green-red; the file is read from the page cache by both.
// Arg 0: the 24-megapixel camera photograph (shared photographs); 1: a 2.5-megapixel group
// photograph (in the project). The preview decode of the image strip is measured beside them.
// The same photographs as JPEG-compressed TIFFs (YCbCr, strips of 16 rows) through the TIFF
// decoder, full size and preview: libtiff's decode with the JPEG checks of every strip.
// Last, our own reading of an XMP packet (the properties a rewrite must keep): fields nested 400
// and 997 deep under a namespace of 10,000 characters, a flat packet of about 5 MB, and a
// description of 10,000 attributes (about 250 KB) under a namespace of 10,000 characters.
// And the open and save of a JPEG holding 1, 16 or 160 copies of one XMP segment of some 53 KB
// (2,600 attributes, which exiv2 parses slowly): each copy should cost what its bytes do.
// Then a TIFF's open as the program opens it for a save (the decode with its metadata, and the
// check that the metadata would be written whole): a 1-megapixel TIFF with an XMP packet of
// about 5 MB (150,000 keywords), and a 12-megapixel one with a small packet; and the save of a
// 12-megapixel 16-bit TIFF with its metadata, and the open of a TIFF whose maker note of 10 or
// 100 MB holds 255 entries that point into it. Last, the memory that the system cannot write
// out (anonymous and shared memory) at its highest during the save of 12-megapixel TIFFs, and
// during the open of TIFFs for a save.
//
//   bench_platform_imaging --benchmark_repetitions=9 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <malloc.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/imaging/decoder.h"
#include "platform/imaging/encoder.h"
#include "platform/imaging/xmp_packet.h"
#include "tests/support/maker_note_tiff.h"
#include "tests/support/photos.h"
#include "tests/support/proc_status.h"
#include "tests/support/tiff_fields.h"

// After the C++ headers: libjpeg needs FILE declared.
#include <jpeglib.h>
#include <tiffio.h>

namespace {

namespace img = platform::imaging;

const char* const kPhotos[] = {"large_24mp_nikon_xmp_iptc_exiv2.jpg", "group_face-api_sample1.jpg"};

// The file decoded by the program's decoder in every iteration, full size for bound 0.
void DecodeRepeatedly(benchmark::State& state, const std::string& path, int bound) {
    img::DecodeOptions options;
    options.bound = bound;
    img::PixelBuffer pixels;
    for (auto _ : state) {
        const img::DecodeResult r =
            img::DecodeFile(path, options, [&](int w, int h, img::PixelLayout l) {
                return pixels.Allocate(w, h, l) ? pixels.View() : img::PixelView{};
            });
        if (!r.ok || !r.damage.empty())
            return state.SkipWithError(("the file did not decode: " + r.error + r.damage).c_str());
    }
}

// The photograph decoded by the program's decoder.
void DecodeWithProgram(benchmark::State& state, int bound) {
    // A writable copy: the decoder opens only files it could write back.
    const sk::test::PhotoCopy copy(kPhotos[state.range(0)]);
    if (!copy.ok()) return state.SkipWithError(copy.error().c_str());
    DecodeRepeatedly(state, copy.path(), bound);
}

void BM_ProgramDecode(benchmark::State& state) {
    DecodeWithProgram(state, 0);
}
BENCHMARK(BM_ProgramDecode)->ArgName("photo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The image strip's preview: the same decoder scaled down to a longer side of about 480
// pixels. Its entropy decode is still the whole file's, with the same damage checks.
void BM_ProgramPreviewDecode(benchmark::State& state) {
    DecodeWithProgram(state, 480);
}
BENCHMARK(BM_ProgramPreviewDecode)->ArgName("photo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_LibraryFastDecode(benchmark::State& state) {
    const sk::test::PhotoCopy copy(kPhotos[state.range(0)]);
    if (!copy.ok()) return state.SkipWithError(copy.error().c_str());
    const std::string& path = copy.path();
    img::PixelBuffer pixels;
    for (auto _ : state) {
        std::ifstream in(path, std::ios::binary);
        const std::vector<unsigned char> file{std::istreambuf_iterator<char>(in),
                                              std::istreambuf_iterator<char>()};
        jpeg_decompress_struct c{};
        jpeg_error_mgr error{};
        c.err = jpeg_std_error(&error);
        jpeg_create_decompress(&c);
        jpeg_mem_src(&c, file.data(), static_cast<unsigned long>(file.size()));
        jpeg_read_header(&c, TRUE);
        c.out_color_space = JCS_EXT_BGR;
        jpeg_start_decompress(&c);
        if (!pixels.Allocate(static_cast<int>(c.output_width), static_cast<int>(c.output_height),
                             img::PixelLayout::kBgr8))
            return state.SkipWithError("no memory");
        const img::PixelView view = pixels.View();
        while (c.output_scanline < c.output_height) {
            JSAMPROW row = view.Row(static_cast<int>(c.output_scanline));
            jpeg_read_scanlines(&c, &row, 1);
        }
        jpeg_finish_decompress(&c);
        jpeg_destroy_decompress(&c);
    }
}
BENCHMARK(BM_LibraryFastDecode)->ArgName("photo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The photograph as a JPEG-compressed TIFF beside its copy: YCbCr 4:2:0 at quality 90, in
// strips of 16 rows, as libtiff writes it. Empty when it cannot be written.
std::string WriteJpegTiff(const std::string& photo) {
    img::PixelBuffer pixels;
    const img::DecodeResult r = img::DecodeFile(photo, {}, [&](int w, int h, img::PixelLayout l) {
        return pixels.Allocate(w, h, l) ? pixels.View() : img::PixelView{};
    });
    if (!r.ok || r.layout != img::PixelLayout::kBgr8) return {};
    const std::string path = photo + ".tif";
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) return {};
    const img::ConstPixelView v = static_cast<const img::PixelBuffer&>(pixels).View();
    sk::test::SetRgbTiffFields(tif, static_cast<uint32_t>(v.width), static_cast<uint32_t>(v.height),
                               COMPRESSION_JPEG, PHOTOMETRIC_YCBCR);
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    std::vector<uint8_t> rgb(static_cast<size_t>(v.width) * 3);
    bool written = true;
    for (int y = 0; y < v.height && written; ++y) {
        const uint8_t* row = v.Row(y);
        for (int x = 0; x < v.width; ++x)
            for (int c = 0; c < 3; ++c) rgb[x * 3 + c] = row[x * 3 + 2 - c];
        written = TIFFWriteScanline(tif, rgb.data(), static_cast<uint32_t>(y)) >= 0;
    }
    TIFFClose(tif);
    return written ? path : std::string();
}

void DecodeJpegTiff(benchmark::State& state, int bound) {
    const sk::test::PhotoCopy copy(kPhotos[state.range(0)]);
    if (!copy.ok()) return state.SkipWithError(copy.error().c_str());
    const std::string path = WriteJpegTiff(copy.path());
    if (path.empty()) return state.SkipWithError("the JPEG-compressed TIFF was not written");
    DecodeRepeatedly(state, path, bound);
}

void BM_ProgramJpegTiffDecode(benchmark::State& state) {
    DecodeJpegTiff(state, 0);
}
BENCHMARK(BM_ProgramJpegTiffDecode)
    ->ArgName("photo")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

void BM_ProgramJpegTiffPreviewDecode(benchmark::State& state) {
    DecodeJpegTiff(state, 480);
}
BENCHMARK(BM_ProgramJpegTiffPreviewDecode)
    ->ArgName("photo")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// An XMP packet of `depth` nested fields under a namespace of `name` characters, or, with depth
// 0, of `fields` simple properties side by side.
std::string XmpBenchPacket(int depth, size_t name, int fields) {
    std::string p =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:a=\"http://example.com/" +
        std::string(name, 'a') + "/\" xmp:CreatorTool=\"Tool\">";
    for (int i = 0; i < depth; ++i) p += "<a:x rdf:parseType=\"Resource\">";
    p += "<a:y>v</a:y>";
    for (int i = 0; i < depth; ++i) p += "</a:x>";
    for (int i = 0; i < fields; ++i)
        p += "<a:f" + std::to_string(i % 1000) + ">value</a:f" + std::to_string(i % 1000) + ">";
    return p + "</rdf:Description></rdf:RDF></x:xmpmeta>";
}

// An XMP packet whose description gives `count` attributes of different names a namespace of
// `name` characters.
std::string XmpAttributesPacket(int count, size_t name) {
    std::string p =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:a=\"http://example.com/" +
        std::string(name, 'a') + "/\"";
    for (int i = 0; i < count; ++i) p += " a:Label" + std::to_string(i) + "=\"A portrait\"";
    return p + "/></rdf:RDF></x:xmpmeta>";
}

void BM_XmpReading(benchmark::State& state) {
    const int kind = static_cast<int>(state.range(0));
    const std::string packet = kind == 0   ? XmpBenchPacket(400, 10000, 0)
                               : kind == 1 ? XmpBenchPacket(997, 10000, 0)
                               : kind == 2 ? XmpBenchPacket(0, 40, 200000)
                                           : XmpAttributesPacket(10000, 10000);
    for (auto _ : state) {
        img::detail::XmpProperties properties;
        if (!img::detail::ReadXmpProperties(packet, &properties)) state.SkipWithError("unread");
        benchmark::DoNotOptimize(properties.Count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * packet.size()));
    state.counters["packet_bytes"] = static_cast<double>(packet.size());
    state.counters["parser_bytes"] = static_cast<double>(img::detail::XmpParserMostHeld());
}
BENCHMARK(BM_XmpReading)
    ->ArgName("deep400_deep997_flat5MB_attributes10k")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Unit(benchmark::kMillisecond);

// An XMP segment's payload: a packet with a creator tool and `attributes` attributes of its
// description, in a namespace of some 300 characters.
std::vector<char> RepeatedXmpPayload(int attributes) {
    std::string p =
        "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') +
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmlns:e=\"http://example.com/" +
        std::string(300, 'a') + "/\" xmp:CreatorTool=\"Camera 1.0\"";
    for (int i = 0; i < attributes; ++i)
        p += " e:a" + std::to_string(i) + "=\"value " + std::to_string(i) + "\"";
    p += "/></rdf:RDF></x:xmpmeta>";
    return {p.begin(), p.end()};
}

// Opens and saves a JPEG (the group photograph) holding `state.range(0)` copies of one XMP
// segment, as the program does: the metadata read, the creator tool set.
void BM_RepeatedXmpSegments(benchmark::State& state) {
    const sk::test::PhotoCopy copy(kPhotos[1]);
    if (!copy.ok()) return state.SkipWithError(copy.error().c_str());
    std::ifstream in(copy.path(), std::ios::binary);
    std::vector<char> file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const std::vector<char> payload = RepeatedXmpPayload(2600);
    std::vector<char> segment = {'\xFF', '\xE1', static_cast<char>((payload.size() + 2) >> 8),
                                 static_cast<char>((payload.size() + 2) & 0xFF)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    std::vector<char> with(file.begin(), file.begin() + 2);
    for (int64_t i = 0; i < state.range(0); ++i)
        with.insert(with.end(), segment.begin(), segment.end());
    with.insert(with.end(), file.begin() + 2, file.end());
    const char kCreator[] = "Kestrivane Silkenshade (build 4501)";
    img::PixelBuffer pixels;
    for (auto _ : state) {
        state.PauseTiming();
        std::ofstream(copy.path(), std::ios::binary | std::ios::trunc)
            .write(with.data(), static_cast<std::streamsize>(with.size()));
        state.ResumeTiming();
        img::DecodeOptions options;
        options.readMetadata = true;
        options.creatorTool = kCreator;
        const img::DecodeResult r =
            img::DecodeFile(copy.path(), options, [&](int w, int h, img::PixelLayout l) {
                return pixels.Allocate(w, h, l) ? pixels.View() : img::PixelView{};
            });
        if (!r.ok) return state.SkipWithError(("the file did not open: " + r.error).c_str());
        img::SaveOptions save;
        save.metadata = r.metadata;
        save.creatorTool = kCreator;
        const img::SaveResult saved =
            img::SaveFile(copy.path(), std::as_const(pixels).View(), save);
        if (!saved.ok)
            return state.SkipWithError(("the file was not saved: " + saved.error).c_str());
    }
    state.counters["segments"] = static_cast<double>(state.range(0));
    state.counters["segment_bytes"] = static_cast<double>(segment.size());
}
BENCHMARK(BM_RepeatedXmpSegments)
    ->ArgName("copies")
    ->Arg(1)
    ->Arg(16)
    ->Arg(160)
    ->Unit(benchmark::kMillisecond);

// A scratch folder for the TIFFs below, removed with what it holds.
class BenchFolder {
  public:
    BenchFolder() {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/sk-bench-XXXXXX";
        if (::mkdtemp(pattern.data())) path_ = pattern;
    }
    ~BenchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

// An uncompressed RGB TIFF of `width` x `height` with samples of `bits` bits, a camera's make,
// an artist, and an XMP packet of `keywords` keywords (about 33 bytes each); with `keywords`
// below 0, the picture's own fields alone (whose save exiv2 changes in place). False when it
// cannot be written.
bool WriteBenchTiff(const std::string& path, uint32_t width, uint32_t height, int bits,
                    int keywords) {
    std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:subject><rdf:Bag>";
    for (int i = 0; i < keywords; ++i)
        packet += "<rdf:li>keyword " + std::to_string(i) + "</rdf:li>\n";
    packet += "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>";
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    if (!tif) return false;
    sk::test::SetRgbTiffFields(tif, width, height, COMPRESSION_NONE, PHOTOMETRIC_RGB, bits);
    if (keywords >= 0) {
        TIFFSetField(tif, TIFFTAG_MAKE, "Camera maker");
        TIFFSetField(tif, TIFFTAG_ARTIST, "Jane Roe");
        TIFFSetField(tif, TIFFTAG_XMLPACKET, static_cast<uint32_t>(packet.size()), packet.data());
    }
    std::vector<uint8_t> row(width * 3 * static_cast<size_t>(bits / 8));
    bool written = true;
    for (uint32_t y = 0; y < height && written; ++y) {
        for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>((i * 7 + y) ^ i);
        written = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
    }
    TIFFClose(tif);
    return written;
}

// The open of a TIFF for a save, as the program opens it: decoded with its metadata, then
// checked for what its save would not write back.
img::DecodeResult OpenForSave(const std::string& path, img::PixelBuffer* pixels,
                              std::string* refusal) {
    img::DecodeOptions options;
    options.readMetadata = true;
    img::DecodeResult r = img::DecodeFile(path, options, [&](int w, int h, img::PixelLayout l) {
        return pixels->Allocate(w, h, l) ? pixels->View() : img::PixelView{};
    });
    if (r.ok) *refusal = img::WhyNotSavedAs(img::SaveFormat::kTiff, r.metadata, r.profile);
    return r;
}

// The two TIFFs the check is measured on: 1 MP with an XMP packet of about 5 MB, or 12 MP with a
// small one.
bool WriteCheckedTiff(const std::string& path, bool bigXmp) {
    return WriteBenchTiff(path, bigXmp ? 1000 : 4000, bigXmp ? 1000 : 3000, 8,
                          bigXmp ? 150000 : 20);
}

void BM_TiffOpenWithCheck(benchmark::State& state) {
    const BenchFolder folder;
    const std::string path = folder.path() + "/photo.tif";
    if (folder.path().empty() || !WriteCheckedTiff(path, state.range(0) == 0))
        return state.SkipWithError("the TIFF could not be written");
    img::PixelBuffer pixels;
    for (auto _ : state) {
        std::string refusal;
        const img::DecodeResult r = OpenForSave(path, &pixels, &refusal);
        if (!r.ok || !refusal.empty())
            return state.SkipWithError(("not opened for a save: " + r.error + refusal).c_str());
    }
}
BENCHMARK(BM_TiffOpenWithCheck)
    ->ArgName("1mp_xmp5mb_12mp")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond);

// The check alone, of the same TIFFs' metadata (decoded once).
void BM_TiffCheck(benchmark::State& state) {
    const BenchFolder folder;
    const std::string path = folder.path() + "/photo.tif";
    if (folder.path().empty() || !WriteCheckedTiff(path, state.range(0) == 0))
        return state.SkipWithError("the TIFF could not be written");
    img::PixelBuffer pixels;
    std::string refusal;
    const img::DecodeResult r = OpenForSave(path, &pixels, &refusal);
    if (!r.ok) return state.SkipWithError(("not opened: " + r.error).c_str());
    for (auto _ : state) {
        refusal = img::WhyNotSavedAs(img::SaveFormat::kTiff, r.metadata, r.profile);
        if (!refusal.empty()) return state.SkipWithError(("refused: " + refusal).c_str());
    }
}
BENCHMARK(BM_TiffCheck)->ArgName("1mp_xmp5mb_12mp")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Writes a TIFF (WriteBenchTiff) of 12 megapixels (4000 x 3000), or 50 (8192 x 6144) with
// `fifty`, at `path` in `folder` and opens it for a save as the program does: its picture in
// `pixels`, the options of its save in `save`. Empty, or why it cannot.
std::string OpenBenchTiff(const BenchFolder& folder, const std::string& path, int bits,
                          int keywords, img::PixelBuffer* pixels, img::SaveOptions* save,
                          bool fifty = false) {
    if (folder.path().empty() ||
        !WriteBenchTiff(path, fifty ? 8192 : 4000, fifty ? 6144 : 3000, bits, keywords))
        return "the TIFF could not be written";
    std::string refusal;
    const img::DecodeResult r = OpenForSave(path, pixels, &refusal);
    if (!r.ok || !refusal.empty()) return "not opened for a save: " + r.error + refusal;
    save->format = img::SaveFormat::kTiff;
    save->metadata = r.metadata;
    save->profile = r.profile;
    save->creatorTool = "Kestrivane Silkenshade (build 4501)";
    return {};
}

// The save of a 12-megapixel TIFF of 16-bit samples with its metadata (opened once): an XMP
// packet and items libtiff does not write, so that exiv2 writes the file anew, or (inplace 1)
// the picture's own fields alone, which exiv2 changes in place.
void BM_TiffSave(benchmark::State& state) {
    const BenchFolder folder;
    const std::string path = folder.path() + "/photo.tif";
    img::PixelBuffer pixels;
    img::SaveOptions save;
    const int keywords = state.range(0) != 0 ? -1 : 20;
    if (const std::string why = OpenBenchTiff(folder, path, 16, keywords, &pixels, &save);
        !why.empty())
        return state.SkipWithError(why.c_str());
    for (auto _ : state) {
        const img::SaveResult saved = img::SaveFile(path, std::as_const(pixels).View(), save);
        if (!saved.ok)
            return state.SkipWithError(("the file was not saved: " + saved.error).c_str());
    }
}
BENCHMARK(BM_TiffSave)->ArgName("inplace")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The save of a photograph as JPEG with its metadata (decoded once): the 24-megapixel camera
// photograph with its Exif, XMP and IPTC, or the 2.5-megapixel group photograph.
void BM_JpegSave(benchmark::State& state) {
    const sk::test::PhotoCopy copy(kPhotos[state.range(0)]);
    if (!copy.ok()) return state.SkipWithError(copy.error().c_str());
    img::PixelBuffer pixels;
    img::DecodeOptions options;
    options.readMetadata = true;
    const img::DecodeResult r = img::DecodeFile(copy.path(), options, [&](int w, int h,
                                                                        img::PixelLayout l) {
        return pixels.Allocate(w, h, l) ? pixels.View() : img::PixelView{};
    });
    if (!r.ok) return state.SkipWithError(("the file did not decode: " + r.error).c_str());
    img::SaveOptions save;
    save.format = img::SaveFormat::kJpeg;
    save.metadata = r.metadata;
    save.profile = r.profile;
    save.creatorTool = "Kestrivane Silkenshade (build 4501)";
    for (auto _ : state) {
        const img::SaveResult saved = img::SaveFile(copy.path(), std::as_const(pixels).View(), save);
        if (!saved.ok)
            return state.SkipWithError(("the file was not saved: " + saved.error).c_str());
    }
}
BENCHMARK(BM_JpegSave)->ArgName("photo")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The open for a save of a small TIFF whose Canon maker note of `note_mb` MB holds 255 LONG
// entries pointing into a value that fills the note (WriteTiffWithLargeMakerNote): the check of
// what each points at should cost the note's size once, not once for each entry. The open ends
// in a refusal, after every check: exiv2 writes no value that large into its Exif block.
void BM_TiffOpenWithLargeMakerNote(benchmark::State& state) {
    const BenchFolder folder;
    const std::string path = folder.path() + "/photo.tif";
    img::PixelBuffer picture;
    if (folder.path().empty() || !picture.Allocate(64, 48, img::PixelLayout::kBgr8))
        return state.SkipWithError("no scratch folder or picture");
    for (int y = 0; y < 48; ++y) {
        uint8_t* row = picture.View().Row(y);
        for (int i = 0; i < 64 * 3; ++i) row[i] = static_cast<uint8_t>(i * 5 + y);
    }
    const auto size = static_cast<uint32_t>(state.range(0) << 20);
    if (!sk::test::WriteTiffWithLargeMakerNote(path, std::as_const(picture).View(), size, 255))
        return state.SkipWithError("the TIFF could not be written");
    const std::string kRefusal = "the item 0x7fff of its maker note cannot be written back";
    img::PixelBuffer pixels;
    for (auto _ : state) {
        std::string refusal;
        const img::DecodeResult r = OpenForSave(path, &pixels, &refusal);
        if (!r.ok || refusal != kRefusal)
            return state.SkipWithError(("not opened as expected: " + r.error + refusal).c_str());
    }
}
BENCHMARK(BM_TiffOpenWithLargeMakerNote)
    ->ArgName("note_mb")
    ->Arg(10)
    ->Arg(100)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

// The memory of this process that the system cannot write out to make room (anonymous memory
// and shared memory, a file in memory among it: RssAnon + RssShmem of /proc/self/status), in
// bytes; -1 when it cannot be read.
int64_t UnwritableBytes() {
    const long anon = sk::test::StatusKib("RssAnon"), shared = sk::test::StatusKib("RssShmem");
    return anon < 0 || shared < 0 ? -1 : (int64_t(anon) + shared) * 1024;
}

// The highest UnwritableBytes() seen while it runs, sampled by a thread of its own every
// 200 microseconds (a save's peaks last milliseconds at least).
class UnwritablePeak {
  public:
    UnwritablePeak() : peak_(UnwritableBytes()) {
        sampler_ = std::thread([this] {
            while (!stop_.load()) {
                const int64_t now = UnwritableBytes();
                int64_t seen = peak_.load();
                while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~UnwritablePeak() { Stop(); }
    int64_t Stop() {
        if (sampler_.joinable()) {
            stop_.store(true);
            sampler_.join();
        }
        return std::max(peak_.load(), UnwritableBytes());
    }

  private:
    std::atomic<int64_t> peak_;
    std::atomic<bool> stop_{false};
    std::thread sampler_;
};

// Runs `step` (an error, or empty when it went well) once an iteration and sets the counters
// peak_mib, the highest RssAnon + RssShmem during a step, and rise_mib, its rise over what the
// process held before it.
template <typename Step>
void MeasureUnwritable(benchmark::State& state, Step step) {
    int64_t peak = 0, rise = 0;
    for (auto _ : state) {
        ::malloc_trim(0);
        const int64_t before = UnwritableBytes();
        UnwritablePeak during;
        const std::string error = step();
        const int64_t most = during.Stop();
        if (!error.empty()) return state.SkipWithError(error.c_str());
        if (before < 0 || most < 0) return state.SkipWithError("no /proc/self/status");
        peak = std::max(peak, most);
        rise = std::max(rise, most - before);
    }
    constexpr double kMiB = 1024.0 * 1024.0;
    state.counters["peak_mib"] = static_cast<double>(peak) / kMiB;
    state.counters["rise_mib"] = static_cast<double>(rise) / kMiB;
}

// The memory that cannot be written out during the save of a 12-megapixel TIFF (uncompressed,
// 8- or 16-bit, with an XMP packet of a few hundred bytes or of about 5 MB; one of 50
// megapixels, 16-bit, with the small packet), opened once: the
// highest RssAnon + RssShmem during the save (peak_mib) and its rise over what the process held
// before it (the picture and its metadata: rise_mib). Compare builds by these counters.
void BM_TiffSaveMemory(benchmark::State& state) {
    const int bits = static_cast<int>(state.range(0));
    const bool bigXmp = state.range(1) != 0;
    const BenchFolder folder;
    const std::string path = folder.path() + "/photo.tif";
    img::PixelBuffer pixels;
    img::SaveOptions save;
    if (const std::string why = OpenBenchTiff(folder, path, bits, bigXmp ? 150000 : 20, &pixels,
                                              &save, state.range(2) == 50);
        !why.empty())
        return state.SkipWithError(why.c_str());
    MeasureUnwritable(state, [&]() -> std::string {
        const img::SaveResult saved = img::SaveFile(path, std::as_const(pixels).View(), save);
        return saved.ok ? std::string() : "the file was not saved: " + saved.error;
    });
}
BENCHMARK(BM_TiffSaveMemory)
    ->ArgNames({"bits", "xmp5mb", "mp"})
    ->Args({8, 0, 12})
    ->Args({8, 1, 12})
    ->Args({16, 0, 12})
    ->Args({16, 1, 12})
    ->Args({16, 0, 50})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// The memory that cannot be written out during the open of a TIFF for a save (OpenForSave):
// source 0, 12 megapixels of 8-bit samples, uncompressed, with a small XMP packet; 1, the same of
// 16-bit samples; 2, 1 megapixel with an XMP packet of about 5 MB; 3, the group photograph as a
// JPEG-compressed TIFF (strips of 16 rows). The highest RssAnon + RssShmem during the open
// (peak_mib) and its rise over what the process held before it (rise_mib), the picture among it.
void BM_TiffOpenMemory(benchmark::State& state) {
    const BenchFolder folder;
    const int source = static_cast<int>(state.range(0));
    std::string path = folder.path() + "/photo.tif";
    std::optional<sk::test::PhotoCopy> copy;
    if (source == 3) {
        copy.emplace(kPhotos[1]);
        if (!copy->ok()) return state.SkipWithError(copy->error().c_str());
        path = WriteJpegTiff(copy->path());
    } else if (folder.path().empty() ||
               !WriteBenchTiff(path, source == 2 ? 1000 : 4000, source == 2 ? 1000 : 3000,
                               source == 1 ? 16 : 8, source == 2 ? 150000 : 20)) {
        path.clear();
    }
    if (path.empty()) return state.SkipWithError("the TIFF could not be written");
    MeasureUnwritable(state, [&]() -> std::string {
        img::PixelBuffer pixels;
        std::string refusal;
        const img::DecodeResult r = OpenForSave(path, &pixels, &refusal);
        return r.ok && refusal.empty() ? std::string()
                                       : "not opened for a save: " + r.error + refusal;
    });
}
BENCHMARK(BM_TiffOpenMemory)
    ->ArgName("source")
    ->DenseRange(0, 3)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
