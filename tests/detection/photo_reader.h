#pragma once
// Test and benchmark helper: reads a JPEG photograph into 8-bit BGR with libjpeg and builds the
// half-size detection input the program uses (the image pyramid's level 1).
#include <cerrno>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "detection/detection_input.h"

namespace sk::test {

struct BgrPhoto {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;  // rows of width x 3 bytes, blue first
    int32_t Stride() const { return width * 3; }
};

namespace detail {
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};
inline void OnJpegError(j_common_ptr info) {
    auto* err = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, err->message);
    std::longjmp(err->jump, 1);
}
}  // namespace detail

// False for a missing or unreadable file, with the reason in `error` when given.
inline bool ReadJpeg(const std::string& path, BgrPhoto& photo, std::string* error = nullptr) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    jpeg_decompress_struct info;
    detail::JpegError err;
    info.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = detail::OnJpegError;
    if (setjmp(err.jump)) {
        if (error) *error = path + ": " + err.message;
        jpeg_destroy_decompress(&info);
        std::fclose(file);
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_stdio_src(&info, file);
    jpeg_read_header(&info, TRUE);
    info.out_color_space = JCS_RGB;
    jpeg_start_decompress(&info);
    photo.width = static_cast<int32_t>(info.output_width);
    photo.height = static_cast<int32_t>(info.output_height);
    photo.pixels.assign(static_cast<size_t>(photo.width) * photo.height * 3, 0);
    while (info.output_scanline < info.output_height) {
        uint8_t* row =
            photo.pixels.data() + static_cast<size_t>(info.output_scanline) * photo.Stride();
        JSAMPROW rows[1] = {row};
        jpeg_read_scanlines(&info, rows, 1);
        for (int32_t x = 0; x < photo.width; ++x) std::swap(row[3 * x], row[3 * x + 2]);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(file);
    return true;
}

// The photo at half size (2 x 2 box average), as the image pyramid's level 1.
inline BgrPhoto HalfSize(const BgrPhoto& src) {
    BgrPhoto half;
    half.width = src.width / 2;
    half.height = src.height / 2;
    half.pixels.resize(static_cast<size_t>(half.width) * half.height * 3);
    for (int32_t y = 0; y < half.height; ++y) {
        const uint8_t* a = src.pixels.data() + static_cast<size_t>(2 * y) * src.Stride();
        const uint8_t* b = a + src.Stride();
        uint8_t* out = half.pixels.data() + static_cast<size_t>(y) * half.Stride();
        for (int32_t x = 0; x < half.width * 3; ++x) {
            const int32_t c = x % 3;
            const int32_t i = (x / 3) * 6 + c;
            out[x] = static_cast<uint8_t>((a[i] + a[i + 3] + b[i] + b[i + 3] + 2) / 4);
        }
    }
    return half;
}

// A detection input over `half`, a half-size copy of a source of sourceWidth x sourceHeight.
inline ks::fd::api::DetectionInput MakeInput(const BgrPhoto& half, int32_t sourceWidth,
                                             int32_t sourceHeight, parallel_sdk::x_device* device) {
    ks::fd::api::DetectionInput in;
    in.pixels = half.pixels.data();
    in.width = half.width;
    in.height = half.height;
    in.sourceWidth = sourceWidth;
    in.sourceHeight = sourceHeight;
    in.stride = half.Stride();
    in.scaleX = static_cast<float>(sourceWidth) / static_cast<float>(half.width);
    in.scaleY = static_cast<float>(sourceHeight) / static_cast<float>(half.height);
    in.device = device;
    return in;
}

}  // namespace sk::test
