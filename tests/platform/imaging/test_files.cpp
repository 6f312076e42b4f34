/*
 * Helpers that build and inspect test photographs: scratch folders, whole-file byte reads and
 * writes, decodes into buffers the test owns, JPEG and TIFF fixtures written through libjpeg and
 * libtiff, hand-built TIFF structures, and XMP placed into or read out of a file. DecodeToBuffer
 * is the decode path the others build on: DecodeForSave calls it with metadata on, and SamePixels
 * and SaveOptionsFor take the Decoded it returns. WriteWithXmp writes its JPEG through WriteJpeg
 * and then splices in a segment, and SavedXmp reads the packet back from either format.
 */
#include "tests/platform/imaging/test_files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

// After the C++ headers: libjpeg needs FILE declared.
#include <jpeglib.h>
#include <lcms2.h>
#include <tiffio.h>

#include "tests/support/photos.h"
#include "tests/support/tiff_fields.h"

namespace imaging_test {

ScratchDir::ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sk-imaging-XXXXXX").string();
    // mkdtemp replaces the X's in place; when it fails path_ stays empty, so Path() is empty and
    // the destructor removes nothing.
    if (::mkdtemp(pattern.data())) path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

std::string TestDataPath(const std::string& name) {
    return sk::test::PhotoPath(name);
}

std::string CopySample(const ScratchDir& dir, const std::string& name) {
    const std::string to = dir.Path() + "/" + name;
    // The copy is then made mode 0644, so the owner can write it even when the sample is
    // read-only.
    WriteBytes(to, ReadBytes(TestDataPath(name)));
    ::chmod(to.c_str(), 0644);
    return to;
}

std::vector<unsigned char> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives the same empty result as an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes) {
    // Truncates any existing file; a failed open or write is not reported.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Decoded DecodeToBuffer(const std::string& path, const platform::imaging::DecodeOptions& options,
                       int64_t* asked) {
    using platform::imaging::PixelLayout;
    Decoded d;
    // Cleared first, so a decode that never asks for pixels reports 0.
    if (asked) *asked = 0;
    // The decoder names the size and layout; the buffer is allocated to match and its view
    // returned, or an empty view when Allocate fails. The product is taken in 64 bits so large
    // sizes such as 50000 x 50000 do not overflow int.
    d.result = platform::imaging::DecodeFile(path, options, [&](int w, int h, PixelLayout l) {
        if (asked) *asked = int64_t{w} * h;
        return d.pixels.Allocate(w, h, l) ? d.pixels.View() : platform::imaging::PixelView{};
    });
    return d;
}

Decoded DecodeForSave(const std::string& path) {
    platform::imaging::DecodeOptions options;
    options.readMetadata = true;
    return DecodeToBuffer(path, options);
}

void InsertSegment(const std::string& path, int marker, const std::vector<unsigned char>& payload) {
    std::vector<unsigned char> b = ReadBytes(path);
    if (b.size() < 6) return;
    // Bytes 0-1 hold the start marker and 2-3 the first segment's marker, and 4-5 its big-endian
    // length, which counts those two length bytes; a JFIF length of 16 puts the insertion point at
    // 4 + 16 = 20.
    const size_t afterFirst = 4 + (size_t(b[4]) << 8 | b[5]);
    // The length field counts its own two bytes plus the payload.
    const size_t length = payload.size() + 2;
    std::vector<unsigned char> segment = {0xFF, static_cast<unsigned char>(marker),
                                          static_cast<unsigned char>(length >> 8),
                                          static_cast<unsigned char>(length)};
    segment.insert(segment.end(), payload.begin(), payload.end());
    b.insert(b.begin() + std::ptrdiff_t(afterFirst), segment.begin(), segment.end());
    WriteBytes(path, b);
}

std::vector<unsigned char> CraftedTiff(const std::vector<std::vector<CraftedEntry>>& directories,
                                       size_t pixels, const std::vector<uint32_t>& next) {
    // Little-endian "II", the magic 42, and the first directory at offset 8.
    std::vector<unsigned char> b = {'I', 'I', 42, 0, 8, 0, 0, 0};
    const auto put = [&b](uint32_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) b.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    std::vector<uint32_t> at;
    // Each directory takes a 2-byte count, 12 bytes an entry and a 4-byte link; directories of 3
    // and 1 entries sit at 8 and 50, and the pixels start at 68.
    uint32_t end = 8;
    for (const auto& entries : directories) {
        at.push_back(end);
        end += uint32_t(2 + 12 * entries.size() + 4);
    }
    // kPixelsAt also has its top 16 bits set, so it is tested first; any other value with those
    // bits set names a directory by its low 16 bits, and at.at throws for an index past the last
    // one. Every other value is written as it is.
    const auto value = [&at, end](uint32_t v) {
        const bool directory = v != kPixelsAt && (v & 0xFFFF0000) == 0xFFFF0000;
        return v == kPixelsAt ? end : directory ? at.at(v & 0xFFFF) : v;
    };
    for (size_t i = 0; i < directories.size(); ++i) {
        put(uint32_t(directories[i].size()), 2);
        for (const CraftedEntry& e : directories[i]) {
            put(e.tag, 2);
            put(e.type, 2);
            put(e.count, 4);
            put(value(e.value), 4);
        }
        // A directory with no entry in `next` links to 0, which ends the chain.
        put(i < next.size() ? value(next[i]) : 0, 4);
    }
    // Pixel byte i is i * 7 cut to 8 bits, a pattern that is not all one value.
    for (size_t i = 0; i < pixels; ++i) b.push_back(static_cast<unsigned char>(i * 7));
    return b;
}

bool WriteJpeg(const std::string& path, int width, int height, int components,
               const std::function<uint8_t(int x, int y, int c)>& value, int hSample, int vSample,
               const std::vector<uint8_t>& icc, int quality) {
    FILE* out = std::fopen(path.c_str(), "wb");
    if (!out) return false;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    // With the standard error manager, a libjpeg error ends the process rather than returning
    // false.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, out);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = components;
    // The colour space is set before jpeg_set_defaults, which chooses the defaults from it.
    c.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    // The sampling is set after jpeg_set_defaults, which would otherwise overwrite it.
    c.comp_info[0].h_samp_factor = hSample;
    c.comp_info[0].v_samp_factor = vSample;
    jpeg_start_compress(&c, TRUE);
    // The profile is written between jpeg_start_compress and the first scanline, where libjpeg
    // accepts extra markers.
    if (!icc.empty()) jpeg_write_icc_profile(&c, icc.data(), static_cast<unsigned>(icc.size()));
    std::vector<uint8_t> row(static_cast<size_t>(width) * components);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int k = 0; k < components; ++k) row[x * components + k] = value(x, y, k);
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    // Only the close's result is reported.
    return std::fclose(out) == 0;
}

std::vector<uint8_t> ProfileBytes(void* profile) {
    cmsUInt32Number size = 0;
    // The first call with no buffer reports the size, and the second fills a buffer of that size.
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    // The profile is closed here; the caller must not use it afterwards.
    cmsCloseProfile(profile);
    return bytes;
}

bool HaveExiftool() {
    // Only an exit status of 0 counts as installed.
    return std::system("exiftool -ver >/dev/null 2>&1") == 0;
}

std::string Exiftool(const std::string& arguments, const std::string& path) {
    // The path is wrapped in single quotes and error output is discarded, so only standard output
    // is read until the pipe ends.
    const std::string command = "exiftool " + arguments + " '" + path + "' 2>/dev/null";
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

bool WriteColourTiff(const std::string& path, int width, int height, const TiffStorage& storage) {
    // "b" and "l" select big- or little-endian byte order.
    TIFF* tif = TIFFOpen(path.c_str(), storage.bigEndian ? "wb" : "wl");
    if (!tif) return false;
    const bool jpeg = storage.compression == COMPRESSION_JPEG;
    sk::test::SetRgbTiffFields(tif, static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                               static_cast<uint16_t>(storage.compression),
                               jpeg ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB);
    if (jpeg) TIFFSetField(tif, TIFFTAG_JPEGQUALITY, 90);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 300.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    if (!storage.icc.empty())
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(storage.icc.size()), storage.icc.data());
    std::vector<uint8_t> row(size_t(width) * 3);
    bool written = true;
    // Writing stops at the first failed scanline, but the file is still closed.
    for (int y = 0; y < height && written; ++y) {
        for (int x = 0; x < width; ++x) {
            // Red rises across the width and green down the height, and blue follows x - y; at
            // width 40, x = 39 gives red 39 * 255 / 40 = 248.
            row[3 * x] = uint8_t(x * 255 / width);
            row[3 * x + 1] = uint8_t(y * 255 / height);
            row[3 * x + 2] = uint8_t(128 + (x - y) / 4);
        }
        written = TIFFWriteScanline(tif, row.data(), uint32_t(y), 0) == 1;
    }
    TIFFClose(tif);
    return written;
}

bool SamePixels(const Decoded& a, const Decoded& b) {
    // The sizes and layouts must match before any row is read.
    if (!a.result.ok || !b.result.ok || a.result.layout != b.result.layout ||
        a.result.width != b.result.width || a.result.height != b.result.height)
        return false;
    const platform::imaging::ConstPixelView va = a.pixels.View(), vb = b.pixels.View();
    // Only a row's pixel bytes are compared, row by row through Row(y), so any bytes past the
    // pixels in a row are ignored.
    const size_t row = va.width * BytesPerPixel(va.layout);
    for (int y = 0; y < va.height; ++y) {
        if (std::memcmp(va.Row(y), vb.Row(y), row) != 0) return false;
    }
    return true;
}

platform::imaging::SaveOptions SaveOptionsFor(const Decoded& d,
                                              platform::imaging::SaveFormat format,
                                              bool checkOpened) {
    platform::imaging::SaveOptions o;
    o.format = format;
    o.orientation = d.result.orientation;
    o.profile = d.result.profile;
    o.metadata = d.result.metadata;
    o.creatorTool = kCreator;
    o.jpegQuality = 11.0f / 12.0f;
    // The opened stamp is set only on request; without it the save does not check whether the file
    // has changed.
    if (checkOpened) o.opened = d.result.stamp;
    return o;
}

std::vector<unsigned char> TiffTagBytes(const std::string& path, uint32_t tag) {
    TIFF* tif = TIFFOpen(path.c_str(), "r");
    if (!tif) return {};
    uint32_t count = 0;
    void* data = nullptr;
    std::vector<unsigned char> bytes;
    // For a counted tag, libtiff returns the count and a pointer into its own storage, so the
    // bytes are copied before TIFFClose.
    if (TIFFGetField(tif, tag, &count, &data) && data)
        bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + count);
    TIFFClose(tif);
    return bytes;
}

std::string XmpPacket(const std::string& descriptions) {
    return "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
           "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
           "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">" +
           descriptions + "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

namespace {

// sizeof counts the trailing zero, so the zero is both written and searched for as part of the
// name.
constexpr char kXmpName[] = "http://ns.adobe.com/xap/1.0/";  // with its zero, the segment's name

}  // namespace

bool WriteWithXmp(const std::string& path, const std::string& packet, bool bigEndian) {
    const auto value = [](int x, int y, int k) { return uint8_t(x * 3 + y * 2 + k * 50); };
    // A name ending in "tif" writes a TIFF, and any other name writes a JPEG.
    if (path.substr(path.size() - 3) == "tif") {
        TIFF* tif = TIFFOpen(path.c_str(), bigEndian ? "wb" : "wl");
        if (!tif) return false;
        sk::test::SetRgbTiffFields(tif, 40, 30, COMPRESSION_LZW, PHOTOMETRIC_RGB);
        TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(packet.size()), packet.data());
        std::vector<uint8_t> row(40 * 3);
        bool written = true;
        for (uint32_t y = 0; y < 30 && written; ++y) {
            for (int x = 0; x < 40; ++x)
                for (int k = 0; k < 3; ++k) row[size_t(x * 3 + k)] = value(x, int(y), k);
            written = TIFFWriteScanline(tif, row.data(), y, 0) == 1;
        }
        TIFFClose(tif);
        return written;
    }
    if (!WriteJpeg(path, 40, 30, 3, value)) return false;
    std::vector<unsigned char> b = ReadBytes(path);
    // Requires the file to begin with an APP0 segment right after the start marker, as WriteJpeg
    // writes it.
    if (b.size() <= 6 || b[2] != 0xFF || b[3] != 0xE0) return false;
    const size_t afterJfif = 4 + (size_t(b[4]) << 8 | b[5]);
    // The length bytes start as 0 and are filled once the segment's size is known.
    std::vector<unsigned char> segment = {0xFF, 0xE1, 0, 0};
    segment.insert(segment.end(), kXmpName, kXmpName + sizeof kXmpName);
    segment.insert(segment.end(), packet.begin(), packet.end());
    // The length covers everything after the marker, including the two length bytes themselves.
    const size_t length = segment.size() - 2;
    // A length above 0xFFFF does not fit the 16-bit field.
    if (length > 0xFFFF || afterJfif > b.size()) return false;
    segment[2] = uint8_t(length >> 8);
    segment[3] = uint8_t(length);
    b.insert(b.begin() + std::ptrdiff_t(afterJfif), segment.begin(), segment.end());
    WriteBytes(path, b);
    return true;
}

std::string SavedXmp(const std::string& path) {
    if (path.substr(path.size() - 3) == "tif") {
        const std::vector<unsigned char> tag = TiffTagBytes(path, TIFFTAG_XMLPACKET);
        return std::string(tag.begin(), tag.end());
    }
    const std::vector<unsigned char> b = ReadBytes(path);
    const auto at = std::search(b.begin(), b.end(), kXmpName, kXmpName + sizeof kXmpName);
    if (at == b.end()) return {};
    const size_t start = size_t(at - b.begin());
    // The two bytes before the name hold the segment length, which counts from those bytes. A
    // 100-byte packet with the 29-byte name gives 131, so the end is start - 2 + 131, that is
    // start + 29 + 100.
    const size_t length = size_t(b[start - 2]) << 8 | b[start - 1];
    return std::string(b.begin() + std::ptrdiff_t(start + sizeof kXmpName),
                       b.begin() + std::ptrdiff_t(start - 2 + length));
}

}  // namespace imaging_test
