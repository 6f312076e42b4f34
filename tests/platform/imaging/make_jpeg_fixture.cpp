// Writes a JPEG made from another for measuring the program by hand: recoded progressive, only
// its first scans kept, declaring another size, padded with 0 bits after every scan and before
// every restart marker (what follows its picture kept). For example the file whose scans leave
// part of a 10000 x 10000 picture out:
//
//   make_jpeg_fixture photo.jpg out.jpg --progressive --keep-scans 4 --declare 10000 10000

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/platform/imaging/test_files.h"
#include "tests/support/jpeg_mutants.h"
#include "tests/support/jpeg_padding.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: make_jpeg_fixture in.jpg out.jpg [--progressive] [--keep-scans N] "
                     "[--declare W H] [--zero-padding]\n");
        return 2;
    }
    sk::test::JpegBytes jpeg = imaging_test::ReadBytes(argv[1]);
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--progressive") {
            jpeg = sk::test::Recode(jpeg, {.progressive = true});
        } else if (option == "--keep-scans" && i + 1 < argc) {
            jpeg = sk::test::ScansDropped(jpeg, std::strtoul(argv[++i], nullptr, 10));
        } else if (option == "--declare" && i + 2 < argc) {
            const int w = std::atoi(argv[i + 1]), h = std::atoi(argv[i + 2]);
            jpeg = sk::test::DeclaredSize(jpeg, w, h);
            i += 2;
        } else if (option == "--zero-padding") {
            jpeg = sk::test::Repadded(jpeg, {true, true, 0x00});
        } else {
            std::fprintf(stderr, "make_jpeg_fixture: unknown option %s\n", option.c_str());
            return 2;
        }
        if (jpeg.empty()) {
            std::fprintf(stderr, "make_jpeg_fixture: %s failed\n", option.c_str());
            return 1;
        }
    }
    imaging_test::WriteBytes(argv[2], jpeg);
    return 0;
}
