/*
 * Checks how the program reads its command line and its list files. A table of argument lists is
 * run through ParseCommandLine and compared field by field. ParseDecimal is checked on its own,
 * since "-p" reads its value through it. ProgramCommand is checked against a scratch folder that
 * holds the program, a link to it and another program of the same name. The list-file tests cover
 * the line rules, the size bounds and the kinds of file that the readers accept or refuse.
 */
#include "app/command_line.h"
#include <sys/stat.h>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <sstream>

using sk::CommandLine;

namespace {

// Puts a program name in front as argv[0], so each case lists only what the user typed after it.
CommandLine Parse(std::vector<std::string> args) {
    args.insert(args.begin(), "silkenshade");
    return sk::ParseCommandLine(args);
}

}  // namespace

TEST(CommandLineTest, OptionTable) {
    using V = std::vector<std::string>;
    // Rows without "-p" expect a preset of -1. Options are read only from the front. "-h" after a
    // path is itself a path, and a "-p" with nothing after it is dropped. The last "-l" that has a
    // value wins, and a bare trailing "-l" keeps the earlier one. "-hurry" and "-list" act as "-h"
    // and "-l". "-x" and "-" are skipped. "-p word" gives 0 and "-p -12x" gives -12, by
    // ParseDecimal. "-p --" takes "--" as its value.
    struct Case {
        V args;
        int preset;
        bool headless;
        bool list;
        std::string listFile;
        V paths;
    } cases[] = {
        {{"-h", "a.jpg"}, -1, true, false, "", {"a.jpg"}},
        {{"a.jpg", "-h"}, -1, false, false, "", {"a.jpg", "-h"}},
        {{"-p", "7", "a.jpg"}, 7, false, false, "", {"a.jpg"}},
        {{"-p", "word", "a.jpg"}, 0, false, false, "", {"a.jpg"}},
        {{"-p", "-12x", "a.jpg"}, -12, false, false, "", {"a.jpg"}},
        {{"-p", "-1", "a.jpg"}, sk::kNoPreset, false, false, "", {"a.jpg"}},  // none
        {{"a.jpg", "-p"}, -1, false, false, "", {"a.jpg", "-p"}},
        {{"-p"}, -1, false, false, "", {}},
        {{"-h", "-p"}, -1, true, false, "", {}},
        {{"-l", "list.txt", "a.jpg"}, -1, false, true, "list.txt", {"a.jpg"}},
        {{"-list", "one", "-l", "two"}, -1, false, true, "two", {}},
        {{"-l", "one", "-l"}, -1, false, true, "one", {}},
        {{"-x", "-", "a.jpg"}, -1, false, false, "", {"a.jpg"}},
        {{"-hurry", "a.jpg"}, -1, true, false, "", {"a.jpg"}},
        {{}, -1, false, false, "", {}},
        // "--" ends the options: a photograph whose name begins with "-" can be given.
        {{"-h", "--", "-h.jpg", "--"}, -1, true, false, "", {"-h.jpg", "--"}},
        {{"--", "-l", "x"}, -1, false, false, "", {"-l", "x"}},
        {{"-p", "--", "a.jpg"}, 0, false, false, "", {"a.jpg"}},  // the value of "-p"
        {{"-h", "--"}, -1, true, false, "", {}},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        // Names the row's arguments in any failure, since every row shares the same EXPECT lines.
        SCOPED_TRACE(joined);
        const CommandLine cl = Parse(c.args);
        EXPECT_EQ(cl.presetId, c.preset);
        EXPECT_EQ(cl.headless, c.headless);
        EXPECT_EQ(cl.listMode, c.list);
        EXPECT_EQ(cl.listFile, c.listFile);
        EXPECT_EQ(cl.paths, c.paths);
    }
}

TEST(CommandLineTest, DecimalLikeStrToInt) {
    // Only leading digits count, after an optional minus sign. A leading space, an empty string or
    // a lone "-" gives 0. 4294967297 is 2^32 + 1, so accumulating modulo 2^32 leaves 1.
    EXPECT_EQ(sk::ParseDecimal("42"), 42);
    EXPECT_EQ(sk::ParseDecimal("-3"), -3);
    EXPECT_EQ(sk::ParseDecimal("12abc"), 12);
    EXPECT_EQ(sk::ParseDecimal(" 5"), 0);
    EXPECT_EQ(sk::ParseDecimal(""), 0);
    EXPECT_EQ(sk::ParseDecimal("-"), 0);
    EXPECT_EQ(sk::ParseDecimal("4294967297"), 1);  // wraps, never overflows
}

// The command named in messages is one the user can run again: as typed when that starts this
// very program, else the program's own path.
TEST(CommandLineTest, ProgramCommandAsItWasStarted) {
    namespace fs = std::filesystem;
    // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array, not a string
    // literal.
    char pattern[] = "/tmp/sk_command_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string self = dir + "/build/app/silkenshade";
    fs::create_directories(dir + "/build/app");
    fs::create_directories(dir + "/linked");
    fs::create_directories(dir + "/other");
    // Two executables share the name silkenshade: self, which is passed to ProgramCommand as the
    // program's own path, and one in "other". "linked" holds only a symlink to self. This lets
    // PATH find self, find another program first, or find nothing.
    for (const std::string& file : {self, dir + "/other/silkenshade"}) {
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, fs::perms::owner_all);
    }
    fs::create_symlink(self, dir + "/linked/silkenshade");
    // A bare name is kept only when the first PATH hit leads to self. Otherwise self's path is
    // used. A path containing a slash is returned as typed. A name with a space or quote is
    // shell-quoted, each ' written as '\'' inside single quotes.
    struct Case {
        std::string argv0, path, command;
    } cases[] = {
        {"/opt/sk/silkenshade", "", "/opt/sk/silkenshade"},
        {"build/app/silkenshade", "", "build/app/silkenshade"},  // relative, as typed
        {"silkenshade", "/nowhere:" + dir + "/linked", "silkenshade"},
        {"silkenshade", dir + "/other:" + dir + "/linked", self},  // the PATH finds another one
        {"silkenshade", "/nowhere", self},
        {"", "", self},
        {"/my dir/it's", "", "'/my dir/it'\\''s'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.argv0 + " with PATH " + c.path);
        EXPECT_EQ(sk::ProgramCommand(c.argv0, c.path, self), c.command);
    }
    fs::remove_all(dir);
}

TEST(ListFileTest, LineTable) {
    // The 1500-byte path stays under the bound, so it shows that long lines are not cut.
    const std::string long_path = "/photos/" + std::string(1500, 'p') + ".jpg";
    // The text after a line's first tab is the path, so "x\ty\t/c.jpg" keeps "y\t/c.jpg". A line
    // without a tab is taken whole. Empty lines are skipped, a trailing \r is dropped, and a last
    // line without a newline still counts.
    std::istringstream in(
        "label\t/a/b.jpg\n"
        "x\ty\t/c.jpg\n"
        "/d e.jpg\n"
        "\n"
        "crlf\t/f.jpg\r\n" +
        long_path + "\n" + "/last-without-newline.jpg");
    const std::vector<std::string> expected = {
        "/a/b.jpg", "y\t/c.jpg", "/d e.jpg", "/f.jpg", long_path, "/last-without-newline.jpg"};
    EXPECT_EQ(sk::ReadListLines(in), expected);
}

TEST(ListFileTest, EmptyFirstLineDoesNotHideTheOthers) {
    std::istringstream in("\n/a.jpg\n");
    EXPECT_EQ(sk::ReadListLines(in), std::vector<std::string>{"/a.jpg"});
}

// An unreadable file gives nullopt, so the caller can tell it apart from an empty list.
TEST(ListFileTest, MissingFileIsNotAnEmptyList) {
    EXPECT_FALSE(sk::ReadListFile("/nonexistent/list.txt").has_value());
}

TEST(ListFileTest, BoundsAndFileKindsFailWithAReason) {
    char pattern[] = "/tmp/sk_list_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    const std::string longLine = dir + "/long.txt", huge = dir + "/huge.txt", fifo = dir + "/fifo";
    // The second line is '/' plus kMaxListPathBytes bytes, one byte over the bound, after a valid
    // first line. The whole file is refused, not just that line.
    std::ofstream(longLine) << "/ok.jpg\n/" << std::string(sk::kMaxListPathBytes, 'a') << "\n";
    std::ofstream(huge) << "/x.jpg\n";
    std::filesystem::resize_file(huge, sk::kMaxListFileBytes + 1);  // sparse: costs nothing
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        std::string reason;  // empty: read, as an empty list
    } cases[] = {
        {"/dev/zero", "the list file is not a regular file"},
        {longLine, "a line holds a path longer than the system allows (4096 bytes)"},
        {huge, "the list file is larger than 64 MB"},
        {fifo, ""},  // no writer: read at once as empty, never waited for in open()
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        const auto paths = sk::ReadListFile(c.path, &why);
        EXPECT_EQ(paths.has_value(), c.reason.empty());
        EXPECT_EQ(why, c.reason);
    }
    // A NUL byte would cut the name short: the file opened (and the extension checked) would
    // not be the one the line names. The whole list is refused, as for the other bounds.
    std::istringstream nul(std::string("/ok.jpg\nphoto.png\0.jpg\n", 23));
    std::string nulWhy;
    EXPECT_FALSE(sk::ReadListLines(nul, &nulWhy).has_value());
    EXPECT_EQ(nulWhy, "a line holds a NUL byte, which no file name can contain");
    // A path of exactly the bound is read; the stream reader applies the same bounds.
    const std::string longest = "/" + std::string(sk::kMaxListPathBytes - 1, 'b');
    std::istringstream fits("x\t" + longest + "\r\n");
    EXPECT_EQ(sk::ReadListLines(fits), std::vector<std::string>{longest});
    // A stream with no newline at all, three times the bound, is refused with the path-length
    // reason.
    std::istringstream endless(std::string(sk::kMaxListPathBytes * 3, 'c'));
    std::string why;
    EXPECT_FALSE(sk::ReadListLines(endless, &why).has_value());
    EXPECT_EQ(why, "a line holds a path longer than the system allows (4096 bytes)");
    std::filesystem::remove_all(dir);
}
