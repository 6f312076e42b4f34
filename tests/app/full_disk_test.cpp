// The built program on a disk that runs out of room during a save (a private tmpfs, mounted in
// a mount namespace of the run's own through unshare): the photograph stays byte for byte, the
// program names it with "the disk is full" and ends with status 1, and no temporary
// file is left in its folder.

#include <gtest/gtest.h>
#include <tiffio.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/app/program_fixture.h"
#include "tests/support/photos.h"
#include "tests/support/tiff_fields.h"

namespace {

// An uncompressed 8-bit RGB TIFF of 1200 x 1000 with an XMP packet of about 300 KB (a long
// caption). False when it cannot be written.
bool WriteTiffWithBigXmp(const std::string& path) {
    const std::string packet =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
        "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
        "rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description><rdf:Alt>"
        "<rdf:li xml:lang=\"x-default\">" +
        std::string(300 * 1000, 'w') +
        "</rdf:li></rdf:Alt></dc:description></rdf:Description></rdf:RDF></x:xmpmeta>";
    return sk::test::WriteRampTiff(path, 1200, 1000, packet);
}

uint64_t Pages(uint64_t bytes) {
    return (bytes + 4095) / 4096 * 4096;
}

class FullDisk : public ProgramFixture {};

// Each photograph in a tmpfs with `room` bytes beside it: for the TIFF, room for its pixels but
// not for its XMP packet; for the JPEG, a third of its size.
TEST_F(FullDisk, ASaveThatRunsOutOfRoomLeavesThePhotographAndEndsWithStatusOne) {
    if (std::system("unshare -m true >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "no private mount permitted (unshare -m)";
    const std::string tif = dir_ + "/source.tif";
    ASSERT_TRUE(WriteTiffWithBigXmp(tif));
    if (!sk::test::HavePhoto("group_face-api_sample1.jpg"))
        GTEST_SKIP() << "the group photograph is absent";
    // A writable copy: cp gives the photograph on the tmpfs its source's mode.
    const std::string jpg =
        sk::test::CopyPhotoTo("group_face-api_sample1.jpg", dir_ + "/source.jpg");
    ASSERT_FALSE(jpg.empty());
    struct Case {
        std::string name, source;
        uint64_t room;
    } cases[] = {
        {"photo.tif", tif, 1200 * 1000 * 3 + 64 * 1024},
        {"photo.jpg", jpg, std::filesystem::file_size(jpg) / 3},
    };
    const std::string disk = dir_ + "/disk";
    std::filesystem::create_directories(disk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string photo = disk + "/" + c.name;
        const uint64_t size = Pages(std::filesystem::file_size(c.source)) + c.room;
        // The checks run inside the namespace, where the tmpfs is; their answers go beside it
        // (the escaped $? is the inner shell's status).
        const std::string script =
            "mount --make-rprivate / && mount -t tmpfs -o size=" + std::to_string(size) +
            " none '" + disk + "' && cp '" + c.source + "' '" + photo + "' && cd '" + dir_ +
            "' && XDG_CONFIG_HOME='" + dir_ + "/cfg' XDG_RUNTIME_DIR='" + dir_ + "/run' '" +
            SK_PROGRAM "' -h '" + photo + "' </dev/null 2>'" + dir_ + "/stderr.txt'; echo \\$? >'" +
            dir_ + "/status.txt'; cmp -s '" + c.source + "' '" + photo + "' && echo same >'" +
            dir_ + "/same.txt'; ls -A '" + disk + "' >'" + dir_ + "/left.txt'";
        std::filesystem::remove(dir_ + "/same.txt");
        ASSERT_EQ(std::system(("unshare -m sh -c \"" + script + "\"").c_str()), 0);
        EXPECT_EQ(ReadAll(dir_ + "/status.txt"), "1\n");
        const std::string said = ReadAll(dir_ + "/stderr.txt");
        EXPECT_NE(said.find(c.name), std::string::npos) << said;
        EXPECT_NE(said.find("the disk is full"), std::string::npos) << said;
        EXPECT_EQ(said.find("cannot be written back"), std::string::npos) << said;
        EXPECT_EQ(ReadAll(dir_ + "/same.txt"), "same\n");
        EXPECT_EQ(ReadAll(dir_ + "/left.txt"), c.name + "\n");
    }
}

}  // namespace
