// Makes the two JPEG seeds of the image fuzz corpora that carry the features small synthetic
// files lack, from photographs the project may hold:
//   every_metadata_block_adobergb.jpg: EXIF, IPTC inside a Photoshop resource block (IRB), XMP
//       and an Adobe RGB profile, baseline;
//   orient5_progressive.jpg: progressive, EXIF orientation 5 (transposed), with the profile.
// Usage: fuzz_make_image_seeds <portrait.jpg> <jpeg with an Adobe RGB profile> <output folder>
// The corpus image_decode takes both, made from the bundled sample portrait
// (resources/sample/portrait_grace_hopper_matplotlib.jpg) and the profile of
// tests/data/photos/meta_adobergb_xmp_iptc_pillow.jpg; image_save takes a copy of the first.

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <jpeglib.h>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#pragma GCC diagnostic pop

namespace {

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

struct Rgb {
    int width = 0, height = 0;
    std::vector<unsigned char> pixels;  // rows of width x 3 bytes
};

// Decodes a JPEG to RGB; with `icc`, also its embedded profile.
bool ReadJpeg(const std::string& path, Rgb* rgb, std::vector<unsigned char>* icc) {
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
    rgb->width = int(d.output_width);
    rgb->height = int(d.output_height);
    rgb->pixels.resize(size_t(rgb->width) * rgb->height * 3);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = rgb->pixels.data() + size_t(d.output_scanline) * rgb->width * 3;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(file);
    return true;
}

// The box (x0, y0, w, h) of `source` averaged down to width x height.
Rgb Shrink(const Rgb& source, int x0, int y0, int w, int h, int width, int height) {
    Rgb out;
    out.width = width;
    out.height = height;
    out.pixels.resize(size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                const int sx0 = x0 + x * w / width, sx1 = x0 + (x + 1) * w / width;
                const int sy0 = y0 + y * h / height, sy1 = y0 + (y + 1) * h / height;
                int sum = 0, n = 0;
                for (int sy = sy0; sy < sy1; ++sy)
                    for (int sx = sx0; sx < sx1; ++sx, ++n)
                        sum += source.pixels[(size_t(sy) * source.width + sx) * 3 + c];
                out.pixels[(size_t(y) * width + x) * 3 + c] = (unsigned char)((sum + n / 2) / n);
            }
    return out;
}

bool WriteJpeg(const std::string& path, const Rgb& rgb, const std::vector<unsigned char>& icc,
               bool progressive) {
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
    c.image_width = JDIMENSION(rgb.width);
    c.image_height = JDIMENSION(rgb.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 85, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    jpeg_write_icc_profile(&c, icc.data(), unsigned(icc.size()));
    for (int y = 0; y < rgb.height; ++y) {
        JSAMPROW row = const_cast<unsigned char*>(rgb.pixels.data()) + size_t(y) * rgb.width * 3;
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    return std::fclose(file) == 0;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s <portrait.jpg> <jpeg with a profile> <output folder>\n",
                     argv[0]);
        return 2;
    }
    Rgb portrait, unused;
    std::vector<unsigned char> icc;
    if (!ReadJpeg(argv[1], &portrait, nullptr) || !ReadJpeg(argv[2], &unused, &icc)) return 1;
    if (icc.empty()) {
        std::fprintf(stderr, "%s: no embedded profile\n", argv[2]);
        return 1;
    }
    if (portrait.width < 360 || portrait.height < 340) {
        std::fprintf(stderr, "%s: smaller than the face box\n", argv[1]);
        return 1;
    }
    const std::string out = argv[3];
    // The face, square and upright; and taller than wide, so that a transposed picture shows.
    const Rgb square = Shrink(portrait, 170, 140, 190, 190, 48, 48);
    const Rgb tall = Shrink(portrait, 170, 100, 180, 240, 36, 48);
    const std::string every = out + "/every_metadata_block_adobergb.jpg";
    const std::string turned = out + "/orient5_progressive.jpg";
    if (!WriteJpeg(every, square, icc, false) || !AddMetadata(every, 1, true)) return 1;
    if (!WriteJpeg(turned, tall, icc, true) || !AddMetadata(turned, 5, false)) return 1;
    return 0;
}
