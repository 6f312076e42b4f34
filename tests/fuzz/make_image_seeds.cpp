// Makes every named seed of the image fuzz corpora (the seeds named by a SHA-1 were found by
// libFuzzer and are not made here): small synthetic pictures in each format and layout the
// decoder reads, JPEGs damaged in the ways the decoder must survive, and JPEGs made from
// photographs the project holds. See tests/fuzz/corpus/README.md for the list.
//
// Usage: fuzz_make_image_seeds <repository folder> <corpus folder>
// Writes <corpus>/image_decode/ and <corpus>/image_save/ (copies of some of the first). Reads
// resources/sample/portrait_grace_hopper_matplotlib.jpg (public domain) and, under
// tests/data/photos, meta_adobergb_xmp_iptc_pillow.jpg (its Adobe RGB profile),
// cmyk_ycck_adobe_pillow.jpg and orient6_hopper_pillow.jpg (Pillow's, HPND), of which it
// crops a corner without loss through libjpeg-turbo's jpegtran (on the PATH).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <jpeglib.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

#include "tests/support/jpeg_mutants.h"

extern char** environ;

namespace {

using Bytes = std::vector<unsigned char>;

bool WriteFile(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        return false;
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

bool ReadFile(const std::string& path, Bytes* bytes) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::perror(path.c_str());
        return false;
    }
    unsigned char buffer[65536];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes->insert(bytes->end(), buffer, buffer + got);
    std::fclose(file);
    return true;
}

// Little- and big-endian fields.
void Le16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
    Le16(b, v & 0xFFFF);
    Le16(b, v >> 16);
}
void Be32(Bytes& b, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uint8_t(v >> shift));
}

// ---- JPEG through libjpeg ----

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};

void OnError(j_common_ptr info) {
    char message[JMSG_LENGTH_MAX];
    info->err->format_message(info, message);
    std::fprintf(stderr, "libjpeg: %s\n", message);
    std::longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1);
}

// A decoded picture: rows of width x components bytes.
struct Picture {
    int width = 0, height = 0, components = 3;
    Bytes pixels;
    unsigned char& At(int x, int y, int c) {
        return pixels[(size_t(y) * width + x) * components + c];
    }
};

// Decodes a JPEG to RGB; with `icc`, also its embedded profile.
bool ReadJpeg(const std::string& path, Picture* out, Bytes* icc = nullptr) {
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        std::perror(path.c_str());
        return false;
    }
    jpeg_decompress_struct d{};
    JpegError err{};
    d.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&d);
        std::fclose(file);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, file);
    jpeg_save_markers(&d, JPEG_APP0 + 2, 0xFFFF);
    jpeg_read_header(&d, TRUE);
    if (icc) {
        JOCTET* data = nullptr;
        unsigned size = 0;
        if (jpeg_read_icc_profile(&d, &data, &size)) {
            icc->assign(data, data + size);
            std::free(data);
        }
    }
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    out->width = int(d.output_width);
    out->height = int(d.output_height);
    out->components = 3;
    out->pixels.resize(size_t(out->width) * out->height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = &out->At(0, int(d.output_scanline), 0);
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(file);
    return true;
}

// The box (x0, y0, w, h) of `source` averaged down to width x height.
Picture Shrink(const Picture& source, int x0, int y0, int w, int h, int width, int height) {
    Picture out;
    out.width = width;
    out.height = height;
    out.components = source.components;
    out.pixels.resize(size_t(width) * height * out.components);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < out.components; ++c) {
                const int sx0 = x0 + x * w / width, sx1 = x0 + (x + 1) * w / width;
                const int sy0 = y0 + y * h / height, sy1 = y0 + (y + 1) * h / height;
                int sum = 0, n = 0;
                for (int sy = sy0; sy < sy1; ++sy)
                    for (int sx = sx0; sx < sx1; ++sx, ++n)
                        sum +=
                            source.pixels[(size_t(sy) * source.width + sx) * source.components + c];
                out.At(x, y, c) = (unsigned char)((sum + n / 2) / n);
            }
    return out;
}

struct JpegOptions {
    int quality = 75;
    bool progressive = false;
    bool fullChroma = false;  // 4:4:4 instead of 4:2:0
    Bytes icc;                // embedded when not empty
};

// Encodes grey (1 component) or RGB (3), with libjpeg's defaults otherwise.
bool WriteJpeg(const std::string& path, const Picture& picture, const JpegOptions& options) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        std::perror(path.c_str());
        return false;
    }
    jpeg_compress_struct c{};
    JpegError err{};
    c.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = OnError;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::fclose(file);
        return false;
    }
    jpeg_create_compress(&c);
    jpeg_stdio_dest(&c, file);
    c.image_width = JDIMENSION(picture.width);
    c.image_height = JDIMENSION(picture.height);
    c.input_components = picture.components;
    c.in_color_space = picture.components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, options.quality, TRUE);
    if (options.fullChroma) c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 1;
    if (options.progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    if (!options.icc.empty())
        jpeg_write_icc_profile(&c, options.icc.data(), unsigned(options.icc.size()));
    for (int y = 0; y < picture.height; ++y) {
        JSAMPROW row = const_cast<unsigned char*>(
            &picture.pixels[size_t(y) * picture.width * picture.components]);
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(file) == 0;
}

// A synthetic picture with value(x, y, component) in every sample.
Picture Pattern(int width, int height, int components,
                const std::function<int(int x, int y, int c)>& value) {
    Picture p;
    p.width = width;
    p.height = height;
    p.components = components;
    p.pixels.resize(size_t(width) * height * components);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < components; ++c) p.At(x, y, c) = uint8_t(value(x, y, c));
    return p;
}

// The colour ramp of the synthetic seeds, repeated every 16 pixels: red across, green down,
// blue along the diagonal.
int Ramp(int x, int y, int c) {
    x %= 16;
    y %= 16;
    return c == 0 ? 16 * x : c == 1 ? 16 * y : 8 * (x + y);
}

// Adds the metadata blocks; exiv2 keeps the profile and writes IPTC into a Photoshop block.
bool AddMetadata(const std::string& path, int orientation, bool everyBlock) {
    try {
        auto image = Exiv2::ImageFactory::open(path);
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Image.Make"] = "Silkenshade test";
        exif["Exif.Image.Model"] = "Seed maker";
        exif["Exif.Image.Orientation"] = uint16_t(orientation);
        exif["Exif.Image.DateTime"] = "2026:01:02 03:04:05";
        exif["Exif.Photo.DateTimeOriginal"] = "2026:01:02 03:04:05";
        exif["Exif.Photo.ColorSpace"] = uint16_t(0xFFFF);  // uncalibrated: the profile says
        if (everyBlock) {
            exif["Exif.Image.Artist"] = "U.S. Navy";
            exif["Exif.Image.Copyright"] = "Public domain";
            exif["Exif.GPSInfo.GPSVersionID"] = "2 2 0 0";
            exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
            exif["Exif.GPSInfo.GPSLatitude"] = "38/1 53/1 0/1";
            Exiv2::IptcData& iptc = image->iptcData();
            iptc["Iptc.Application2.Caption"] = "Sample portrait";
            iptc["Iptc.Application2.Keywords"] = "portrait";
            iptc["Iptc.Application2.Byline"] = "U.S. Navy";
            iptc["Iptc.Application2.City"] = "Arlington";
            Exiv2::XmpData& xmp = image->xmpData();
            xmp["Xmp.dc.title"] = "lang=x-default Sample portrait";
            xmp["Xmp.dc.creator"] = "U.S. Navy";
            xmp["Xmp.xmp.CreatorTool"] = "Silkenshade seed maker";
            xmp["Xmp.photoshop.ColorMode"] = "3";
        }
        image->writeMetadata();
        return true;
    } catch (const Exiv2::Error& e) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), e.what());
        return false;
    }
}

// ---- the other formats, written field by field ----

// A BMP with a 40-byte header (124 for `v5`); `palette` holds BGRA entries or, with
// compression 3, the colour masks.
Bytes Bmp(int width, int height, int bpp, int compression, const Bytes& palette, int used,
          const Bytes& pixels, bool v5 = false) {
    const uint32_t header = v5 ? 124 : 40;
    const uint32_t offset = 14 + header + (v5 ? 0 : uint32_t(palette.size()));
    Bytes b = {'B', 'M'};
    Le32(b, offset + uint32_t(pixels.size()));
    Le32(b, 0);
    Le32(b, offset);
    Le32(b, header);
    Le32(b, uint32_t(width));
    Le32(b, uint32_t(height));
    Le16(b, 1);
    Le16(b, uint32_t(bpp));
    Le32(b, uint32_t(compression));
    Le32(b, uint32_t(pixels.size()));
    Le32(b, 2835);  // 72 dpi
    Le32(b, 2835);
    Le32(b, uint32_t(used));
    Le32(b, 0);
    b.insert(b.end(), palette.begin(), palette.end());
    if (v5) b.resize(14 + header, 0);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// Rows of `width` pixels of `bpp` bits from index(x, row), each padded to 4 bytes.
Bytes BmpRows(int width, int rows, int bpp, const std::function<uint32_t(int x, int row)>& value) {
    const size_t stride = (size_t(width) * bpp + 31) / 32 * 4;
    Bytes out(stride * rows, 0);
    for (int r = 0; r < rows; ++r)
        for (int x = 0; x < width; ++x) {
            const uint32_t v = value(x, r);
            unsigned char* row = &out[stride * r];
            if (bpp < 8) {
                const int bit = x * bpp;
                row[bit / 8] |= uint8_t(v << (8 - bpp - bit % 8));
            } else {
                for (int k = 0; k < bpp / 8; ++k)
                    row[size_t(x) * bpp / 8 + k] = uint8_t(v >> (8 * k));
            }
        }
    return out;
}

// An uncompressed single-strip TIFF, its directory first: `samples` channels of `bits` bits
// (contiguous, or one plane after another), an extra sample kind and a colour map when given.
Bytes Tiff(int width, int height, int samples, int bits, int photometric, int planar,
           const Bytes& data, int extra = -1, const std::vector<uint16_t>& colourMap = {}) {
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    };
    const int entries = 10 + (extra >= 0 || !colourMap.empty() ? 1 : 0);
    uint32_t at = 8 + 2 + 12 * entries + 4;  // past the directory
    Bytes tail;
    const auto place = [&](const std::vector<uint16_t>& shorts) {
        const uint32_t where = at + uint32_t(tail.size());
        for (uint16_t s : shorts) Le16(tail, s);
        return where;
    };
    uint32_t bitsValue = uint32_t(bits);
    if (samples > 1) bitsValue = place(std::vector<uint16_t>(size_t(samples), uint16_t(bits)));
    uint32_t mapValue = 0;
    if (!colourMap.empty()) mapValue = place(colourMap);
    const uint32_t dataAt = at + uint32_t(tail.size());
    std::vector<Entry> dir = {
        {256, 3, 1, uint32_t(width)},           {257, 3, 1, uint32_t(height)},
        {258, 3, uint32_t(samples), bitsValue}, {259, 3, 1, 1},
        {262, 3, 1, uint32_t(photometric)},     {273, 4, 1, dataAt},
        {277, 3, 1, uint32_t(samples)},         {278, 3, 1, uint32_t(height)},
        {279, 4, 1, uint32_t(data.size())},     {284, 3, 1, uint32_t(planar)}};
    if (!colourMap.empty()) dir.push_back({320, 3, uint32_t(colourMap.size()), mapValue});
    if (extra >= 0) dir.push_back({338, 3, 1, uint32_t(extra)});
    Bytes b = {'I', 'I', 42, 0};
    Le32(b, 8);
    Le16(b, uint32_t(dir.size()));
    for (const Entry& e : dir) {
        Le16(b, e.tag);
        Le16(b, e.type);
        Le32(b, e.count);
        Le32(b, e.value);
    }
    Le32(b, 0);
    b.insert(b.end(), tail.begin(), tail.end());
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

void PngChunk(Bytes& b, const char* type, const Bytes& data) {
    Be32(b, uint32_t(data.size()));
    Bytes typed(type, type + 4);
    typed.insert(typed.end(), data.begin(), data.end());
    b.insert(b.end(), typed.begin(), typed.end());
    Be32(b, uint32_t(crc32(0, typed.data(), uInt(typed.size()))));
}

// A PNG of rows without filtering, compressed at zlib's default level; PLTE and tRNS when
// given.
Bytes Png(int width, int height, int bitDepth, int colourType, const Bytes& rows,
          const Bytes& palette = {}, const Bytes& transparency = {}) {
    Bytes b = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes header;
    Be32(header, uint32_t(width));
    Be32(header, uint32_t(height));
    header.insert(header.end(), {uint8_t(bitDepth), uint8_t(colourType), 0, 0, 0});
    PngChunk(b, "IHDR", header);
    if (!palette.empty()) PngChunk(b, "PLTE", palette);
    if (!transparency.empty()) PngChunk(b, "tRNS", transparency);
    uLongf size = compressBound(uLong(rows.size()));
    Bytes packed(size);
    compress(packed.data(), &size, rows.data(), uLong(rows.size()));
    packed.resize(size);
    PngChunk(b, "IDAT", packed);
    PngChunk(b, "IEND", {});
    return b;
}

// Rows of a 16 x 16 PNG: a filter byte (none) before each row of value(x, y) samples.
Bytes PngRows(int bytesPerPixel, const std::function<Bytes(int x, int y)>& value) {
    Bytes rows;
    for (int y = 0; y < 16; ++y) {
        rows.push_back(0);
        for (int x = 0; x < 16; ++x) {
            const Bytes pixel = value(x, y);
            rows.insert(rows.end(), pixel.begin(), pixel.begin() + bytesPerPixel);
        }
    }
    return rows;
}

// ---- the seeds ----

// 16 x 16 samples of the ramp, one after another, for the TIFF seeds.
Bytes TiffSamples(int samples, bool sixteen, bool planes,
                  const std::function<int(int x, int y, int c)>& value) {
    Bytes out;
    const auto put = [&](int v) {
        if (sixteen) {
            Le16(out, uint32_t(v) * 257);
        } else {
            out.push_back(uint8_t(v));
        }
    };
    if (planes) {
        for (int c = 0; c < samples; ++c)
            for (int y = 0; y < 16; ++y)
                for (int x = 0; x < 16; ++x) put(value(x, y, c));
    } else {
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                for (int c = 0; c < samples; ++c) put(value(x, y, c));
    }
    return out;
}

bool MakeOtherFormats(const std::string& dir) {
    const auto index4 = [](int x, int y) { return uint32_t((x + y) % 4); };
    const Bytes rgbMasks = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};  // red, green, blue
    Bytes bgr3 = {0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0xFF, 0, 0, 0};            // red, green, blue
    Bytes bgr4 = bgr3;
    bgr4.insert(bgr4.end(), {9, 9, 9, 0});
    const Bytes mono = {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0};
    const Bytes masks565 = {0, 0xF8, 0, 0, 0xE0, 0x07, 0, 0, 0x1F, 0, 0, 0};
    const struct {
        const char* name;
        Bytes bytes;
    } files[] = {
        {"mono.bmp", Bmp(17, 5, 1, 0, mono, 2,
                         BmpRows(17, 5, 1, [](int x, int r) { return uint32_t((x + r) % 2); }))},
        {"pal4.bmp", Bmp(9, 7, 4, 0, bgr3, 3,
                         BmpRows(9, 7, 4, [](int x, int r) { return uint32_t((x + r) % 3); }))},
        {"pal8_topdown.bmp", Bmp(9, -7, 8, 0, bgr4, 4, BmpRows(9, 7, 8, index4))},
        {"rgb24.bmp", Bmp(9, 7, 24, 0, {}, 0, BmpRows(9, 7, 24, [](int x, int r) {
                              return uint32_t(20 * x | 20 * r << 8 | 9 * (x + r) << 16);
                          }))},
        {"bitfields32.bmp", Bmp(6, 5, 32, 3, rgbMasks, 0, BmpRows(6, 5, 32, [](int x, int r) {
                                    const uint32_t red = x ^ 3 * r, green = 2 * x ^ 2 * r,
                                                   blue = 3 * x ^ r;
                                    return blue | green << 8 | red << 16;
                                }))},
        {"rgb565_v5.bmp", Bmp(6, 5, 16, 3, masks565, 0,
                              BmpRows(6, 5, 16, [](int x, int r) { return uint32_t(997 * x + 31 * r); }),
                              true)},
        {"grey8.tif", Tiff(16, 16, 1, 8, 1, 1, TiffSamples(1, false, false, [](int x, int y, int) {
                               return 16 * x + y;
                           }))},
        {"rgb8.tif", Tiff(16, 16, 3, 8, 2, 1, TiffSamples(3, false, false, Ramp))},
        {"rgb16.tif", Tiff(16, 16, 3, 16, 2, 1, TiffSamples(3, true, false, Ramp))},
        {"planar.tif", Tiff(16, 16, 3, 8, 2, 2, TiffSamples(3, false, true, Ramp))},
        {"rgba8.tif", Tiff(16, 16, 4, 8, 2, 1, TiffSamples(4, false, false,
                                                           [](int x, int y, int c) {
                                                               return c < 3 ? Ramp(x, y, c) : x * y;
                                                           }),
                           2)},
        {"palette.tif",
         [&] {
             std::vector<uint16_t> map(768, 0);
             for (int i = 0; i < 3; ++i) map[size_t(256 * i + i)] = 65535;
             map[3] = map[256 + 3] = map[512 + 3] = 100;
             return Tiff(16, 16, 1, 8, 3, 1,
                         TiffSamples(1, false, false, [](int x, int y, int) { return (x + y) % 4; }),
                         -1, map);
         }()},
        {"grey16.png", Png(16, 16, 16, 0, PngRows(2, [](int x, int y) {
                               const int v = 4000 * x + y;
                               return Bytes{uint8_t(v >> 8), uint8_t(v)};
                           }))},
        {"rgb8.png", Png(16, 16, 8, 2, PngRows(3, [](int x, int y) {
                             return Bytes{uint8_t(Ramp(x, y, 0)), uint8_t(Ramp(x, y, 1)),
                                          uint8_t(Ramp(x, y, 2))};
                         }))},
        {"rgba8.png", Png(16, 16, 8, 6, PngRows(4, [](int x, int y) {
                              return Bytes{uint8_t(Ramp(x, y, 0)), uint8_t(Ramp(x, y, 1)),
                                           uint8_t(Ramp(x, y, 2)), uint8_t(16 * x)};
                          }))},
        {"palette.png",
         Png(16, 16, 8, 3,
             PngRows(1, [](int x, int y) { return Bytes{uint8_t((x + y) % 4)}; }),
             {0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 9, 9, 9}, {0x80})},
        // 2 x 2 pixels, written by hand byte by byte.
        {"tiny.gif", {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x02, 0x00, 0x02, 0x00, 0x80, 0x00,
                      0xFF, 0x00, 0x00, 0x00, 0xFF, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x02,
                      0x00, 0x02, 0x00, 0x00, 0x02, 0x02, 0x8C, 0x51, 0x00, 0x3B}},
    };
    for (const auto& f : files)
        if (!WriteFile(dir + "/" + f.name, f.bytes)) return false;
    return true;
}

// The synthetic JPEGs and those damaged from them.
bool MakeJpegs(const std::string& dir) {
    const Picture colour = Pattern(32, 32, 3, Ramp);
    const Picture grey = Pattern(32, 32, 1, [](int x, int y, int) { return (8 * x + y) & 255; });
    JpegOptions q80;
    q80.quality = 80;
    JpegOptions full = q80;
    full.fullChroma = true;
    JpegOptions progressive;
    progressive.progressive = true;
    if (!WriteJpeg(dir + "/baseline420.jpg", colour, q80) ||
        !WriteJpeg(dir + "/s444.jpg", colour, full) ||
        !WriteJpeg(dir + "/progressive.jpg", colour, progressive) ||
        !WriteJpeg(dir + "/grey.jpg", grey, {}))
        return false;
    Bytes baseline, stepwise;
    if (!ReadFile(dir + "/baseline420.jpg", &baseline) ||
        !ReadFile(dir + "/progressive.jpg", &stepwise))
        return false;
    const Bytes eoi = {0xFF, 0xD9};
    const size_t data = sk::test::ScanSpans(baseline).front().begin;
    const size_t middle = data + (baseline.size() - 2 - data) / 2;
    // The scan ends half-way.
    Bytes cut(baseline.begin(), baseline.begin() + long(middle));
    cut.insert(cut.end(), eoi.begin(), eoi.end());
    // Sixteen bytes in the middle of the scan hold codes of no Huffman table.
    Bytes badCodes = baseline;
    for (size_t i = 0; i < 16; i += 2) {
        badCodes[middle + i] = 0xFF;
        badCodes[middle + i + 1] = 0;
    }
    // The frame claims 16384 x 16384 pixels for the scan of 32 x 32.
    const Bytes bomb = sk::test::DeclaredSize(baseline, 16384, 16384);
    // Three bytes between the scan and its end marker.
    Bytes extraneous(baseline.begin(), baseline.end() - 2);
    extraneous.insert(extraneous.end(), {0x12, 0x34, 0x56, 0xFF, 0xD9});
    // Complete without its end marker, and with 64 zero bytes before it.
    const Bytes unended(baseline.begin(), baseline.end() - 2);
    Bytes zeroPadded = unended;
    zeroPadded.insert(zeroPadded.end(), 64, 0x00);
    zeroPadded.insert(zeroPadded.end(), eoi.begin(), eoi.end());
    // The progressive file ends after two thirds, before its last scans.
    Bytes progressiveCut(stepwise.begin(), stepwise.begin() + long(stepwise.size() * 2 / 3));
    progressiveCut.insert(progressiveCut.end(), eoi.begin(), eoi.end());
    // The baseline picture recoded without loss: arithmetic-coded, also progressive, and with a
    // restart marker after every row of blocks; the arithmetic one cut after 60% of its scan data,
    // and claiming 10000 x 10000 pixels.
    using sk::test::Recode;
    const Bytes arithmetic = Recode(baseline, {.arithmetic = true});
    const Bytes arithmeticProgressive = Recode(baseline, {.arithmetic = true, .progressive = true});
    const Bytes restarts = Recode(baseline, {.restartRows = 1});
    if (arithmetic.empty() || arithmeticProgressive.empty() || restarts.empty()) {
        std::fprintf(stderr, "recoding baseline420.jpg failed\n");
        return false;
    }
    return WriteFile(dir + "/damaged_cut_scan.jpg", cut) &&
           WriteFile(dir + "/damaged_bad_huffman.jpg", badCodes) &&
           WriteFile(dir + "/bomb_16384_short_scan.jpg", bomb) &&
           WriteFile(dir + "/extraneous_before_eoi.jpg", extraneous) &&
           WriteFile(dir + "/complete_without_eoi.jpg", unended) &&
           WriteFile(dir + "/zero_padded_before_eoi.jpg", zeroPadded) &&
           WriteFile(dir + "/damaged_progressive_cut.jpg", progressiveCut) &&
           WriteFile(dir + "/arithmetic.jpg", arithmetic) &&
           WriteFile(dir + "/arithmetic_progressive.jpg", arithmeticProgressive) &&
           WriteFile(dir + "/restarts.jpg", restarts) &&
           WriteFile(dir + "/damaged_arithmetic_cut.jpg",
                     sk::test::ScanCut(arithmetic, 0.6, true)) &&
           WriteFile(dir + "/bomb_10000_arithmetic.jpg",
                     sk::test::DeclaredSize(arithmetic, 10000, 10000));
}

// The top-left 48 x 48 pixels of a JPEG, cropped without decoding and with every marker kept:
// jpegtran -crop 48x48+0+0 -copy all <source> > <target>.
bool CropCorner(const std::string& source, const std::string& target) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> args = {"jpegtran", "-crop", "48x48+0+0", "-copy", "all", source};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, "jpegtran", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    if (failed || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "jpegtran failed on %s\n", source.c_str());
        return false;
    }
    return true;
}

// The JPEGs made from photographs: the sample portrait's face with every metadata block and an
// Adobe RGB profile, and progressive with orientation 5; a corner of Pillow's CMYK sample and of
// its portrait with orientation 6.
bool MakeFromPhotographs(const std::string& repository, const std::string& dir) {
    const std::string photos = repository + "/tests/data/photos/";
    Picture portrait, profiled;
    Bytes icc;
    if (!ReadJpeg(repository + "/resources/sample/portrait_grace_hopper_matplotlib.jpg",
                  &portrait) ||
        !ReadJpeg(photos + "meta_adobergb_xmp_iptc_pillow.jpg", &profiled, &icc))
        return false;
    if (icc.empty() || portrait.width < 360 || portrait.height < 340) {
        std::fprintf(stderr, "the sample portrait or the Adobe RGB profile is not as expected\n");
        return false;
    }
    // The face, square and upright; and taller than wide, so that a transposed picture shows.
    JpegOptions withProfile;
    withProfile.quality = 85;
    withProfile.icc = icc;
    const std::string every = dir + "/every_metadata_block_adobergb.jpg";
    if (!WriteJpeg(every, Shrink(portrait, 170, 140, 190, 190, 48, 48), withProfile) ||
        !AddMetadata(every, 1, true))
        return false;
    withProfile.progressive = true;
    const std::string transposed = dir + "/orient5_progressive.jpg";
    if (!WriteJpeg(transposed, Shrink(portrait, 170, 100, 180, 240, 36, 48), withProfile) ||
        !AddMetadata(transposed, 5, false))
        return false;
    for (const char* name : {"cmyk_ycck_adobe_pillow.jpg", "orient6_hopper_pillow.jpg"})
        if (!CropCorner(photos + name, dir + "/" + name)) return false;
    return true;
}

bool Copy(const std::string& from, const std::string& to) {
    Bytes bytes;
    return ReadFile(from, &bytes) && WriteFile(to, bytes);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <repository folder> <corpus folder>\n", argv[0]);
        return 2;
    }
    const std::string repository = argv[1];
    const std::string decode = std::string(argv[2]) + "/image_decode";
    const std::string save = std::string(argv[2]) + "/image_save";
    std::error_code ec;
    std::filesystem::create_directories(decode, ec);
    std::filesystem::create_directories(save, ec);
    if (!MakeOtherFormats(decode) || !MakeJpegs(decode) || !MakeFromPhotographs(repository, decode))
        return 1;
    // The save target takes the seeds whose saving differs: damaged JPEGs, both JPEG sampling
    // kinds, turned and profiled JPEGs, and the TIFF layouts that are written back.
    for (const char* name :
         {"damaged_bad_huffman.jpg", "damaged_cut_scan.jpg", "every_metadata_block_adobergb.jpg",
          "grey8.tif", "orient6_hopper_pillow.jpg", "rgb16.tif", "rgba8.tif", "s444.jpg"})
        if (!Copy(decode + "/" + name, save + "/" + name)) return 1;
    return 0;
}
