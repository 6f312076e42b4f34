// A file that holds first bytes which cannot be read (a failing memory card, a FUSE file system
// whose reads fail from there on: the file-faults library linked in, tests/support/file_faults.c)
// tells no format. The decode, which the preview of a photograph in the image strip reaches
// without the header check, and the header check each name it unreadable, never of a format this
// program does not read nor free of faults.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/imaging/decoder.h"
#include "platform/imaging/header_probe.h"
#include "tests/platform/imaging/test_files.h"
#include "tests/support/file_faults.h"

namespace platform::imaging {
namespace {

TEST(FirstBytes, ThatCannotBeReadNameTheFileUnreadableInTheDecodeAndTheHeaderCheck) {
    imaging_test::ScratchDir dir;
    const std::string path = dir.Path() + "/photo.tif";
    ASSERT_TRUE(imaging_test::WriteColourTiff(path, 48, 32));
    // None of its first bytes, too few to tell a TIFF, all but the last of those read.
    for (const char* readable : {"0", "3", "31"}) {
        SCOPED_TRACE(readable);
        ::setenv("SK_FAULT_READABLE", readable, 1);
        const sk::test::FileFault fault("unreadable", "photo.tif");
        EXPECT_EQ(imaging_test::DecodeToBuffer(path, {}).result.error, "the file cannot be read");
        EXPECT_EQ(ReadHeaderFacts(path, 0).fault, "the file cannot be read");
    }
    ::unsetenv("SK_FAULT_READABLE");
}

}  // namespace
}  // namespace platform::imaging
