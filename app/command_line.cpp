#include "app/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

namespace sk {

CommandLine ParseCommandLine(std::span<const std::string> args) {
    CommandLine cl;
    size_t i = 1;
    bool pathsLeft = true;
    while (i < args.size() && !args[i].empty() && args[i][0] == '-') {
        if (args[i] == "--") {  // the end of the options: every later argument is a path
            ++i;
            break;
        }
        const char letter = args[i].size() > 1 ? args[i][1] : '\0';
        if (letter == 'l' || letter == 'p') {
            if (i + 1 >= args.size()) {
                pathsLeft = false;  // the option lacks its argument: nothing is left for paths
                break;
            }
            if (letter == 'l') {
                cl.listMode = true;
                cl.listFile = args[i + 1];
            } else {
                cl.presetId = ParseDecimal(args[i + 1]);
                cl.presetGiven = true;
                cl.presetText = args[i + 1];
            }
            i += 2;
            continue;
        }
        if (letter == 'h') cl.headless = true;
        ++i;  // "-h", or an unknown letter or a lone "-", which is skipped
    }
    if (pathsLeft) cl.paths.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return cl;
}

namespace {

bool SameFile(const std::string& a, const std::string& b) {
    struct stat sa {};
    struct stat sb {};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// The text as one word of a POSIX shell.
std::string ShellWord(const std::string& text) {
    const bool plain = !text.empty() && text.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_@%+=:,./-") == std::string::npos;
    if (plain) return text;
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

}  // namespace

std::string ProgramCommand(const std::string& argv0, const std::string& path,
                           const std::string& self) {
    if (argv0.find('/') != std::string::npos) return ShellWord(argv0);
    // A bare name runs what the PATH finds first: this program only when that is its file.
    if (!argv0.empty()) {
        for (size_t start = 0; start <= path.size();) {
            size_t end = path.find(':', start);
            if (end == std::string::npos) end = path.size();
            const std::string dir = path.substr(start, end - start);
            const std::string candidate = (dir.empty() ? "." : dir) + "/" + argv0;
            if (::access(candidate.c_str(), X_OK) == 0) {
                if (SameFile(candidate, self)) return ShellWord(argv0);
                break;
            }
            start = end + 1;
        }
    }
    return ShellWord(self.empty() ? argv0 : self);
}

int ParseDecimal(std::string_view text) {
    size_t i = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative) i = 1;
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<uint32_t>(text[i] - '0');
    if (negative) value = 0u - value;
    return static_cast<int>(value);
}

namespace {

std::string LineTooLong() {
    return "a line holds a path longer than the system allows (" +
           std::to_string(kMaxListPathBytes) + " bytes)";
}

// The path of a line: the text after its first tab, or the whole line.
std::string_view PathOfLine(std::string_view line) {
    const size_t tab = line.find('\t');
    return tab == std::string_view::npos ? line : line.substr(tab + 1);
}

std::string FileTooLarge() {
    return "the list file is larger than " + std::to_string(kMaxListFileBytes >> 20) + " MB";
}

// Takes the complete lines out of `pending`; false with `error` set when one breaks a bound.
bool TakeLines(std::string& pending, bool atEnd, std::vector<std::string>& paths,
               std::string* error) {
    size_t start = 0;
    for (;;) {
        const size_t end = pending.find('\n', start);
        if (end == std::string::npos && !(atEnd && start < pending.size())) break;
        const size_t stop = end == std::string::npos ? pending.size() : end;
        std::string_view line(pending.data() + start, stop - start);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);  // CR LF line endings
        const std::string_view path = PathOfLine(line);
        if (path.size() > kMaxListPathBytes) {
            if (error) *error = LineTooLong();
            return false;
        }
        // A name ends at a NUL byte: the file opened would not be the one the line names.
        if (path.find('\0') != std::string_view::npos) {
            if (error) *error = "a line holds a NUL byte, which no file name can contain";
            return false;
        }
        if (!path.empty()) paths.emplace_back(path);
        start = stop + 1;
        if (end == std::string::npos) break;
    }
    pending.erase(0, std::min(start, pending.size()));
    // An unfinished line whose path is already longer than any path (plus a CR) can only fail
    // later. A label before the tab is bounded by the file size.
    if (PathOfLine(pending).size() > kMaxListPathBytes + 1) {
        if (error) *error = LineTooLong();
        return false;
    }
    return true;
}

// Reads chunks through `read` (bytes read, 0 at the end, negative on an error) into lines.
template <typename ReadChunk>
std::optional<std::vector<std::string>> ReadLines(ReadChunk read, std::string* error) {
    std::vector<std::string> paths;
    std::string pending;
    size_t total = 0;
    char chunk[16384];
    for (;;) {
        const long got = read(chunk, sizeof chunk);
        if (got < 0) {
            if (error) *error = "the list file could not be read";
            return std::nullopt;
        }
        if (got == 0) break;
        total += static_cast<size_t>(got);
        if (total > kMaxListFileBytes) {
            if (error) *error = FileTooLarge();
            return std::nullopt;
        }
        pending.append(chunk, static_cast<size_t>(got));
        if (!TakeLines(pending, false, paths, error)) return std::nullopt;
    }
    if (!TakeLines(pending, true, paths, error)) return std::nullopt;
    return paths;
}

}  // namespace

std::optional<std::vector<std::string>> ReadListLines(std::istream& in, std::string* error) {
    return ReadLines(
        [&in](char* out, size_t size) -> long {
            in.read(out, static_cast<std::streamsize>(size));
            if (in.bad()) return -1;
            return static_cast<long>(in.gcount());
        },
        error);
}

std::optional<std::vector<std::string>> ReadListFile(const std::string& path, std::string* error) {
    // Not blocking in open(): a FIFO without a writer must not stop the program there.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (error)
            *error = std::string("the list file could not be opened: ") + std::strerror(errno);
        return std::nullopt;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) {
        ::close(fd);
        if (error) *error = "the list file is not a regular file";
        return std::nullopt;
    }
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxListFileBytes) {
        ::close(fd);
        if (error) *error = FileTooLarge();
        return std::nullopt;
    }
    // Reads wait for a pipe's writer as an ordinary read would.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    try {
        auto paths = ReadLines(
            [fd](char* out, size_t size) -> long {
                for (;;) {
                    const ssize_t n = ::read(fd, out, size);
                    if (n < 0 && errno == EINTR) continue;
                    return static_cast<long>(n);
                }
            },
            error);
        ::close(fd);
        return paths;
    } catch (const std::bad_alloc&) {
        // Not a fault of the file: its lines take more memory than there is.
        ::close(fd);
        if (error) *error = "not enough memory";
        return std::nullopt;
    } catch (...) {
        ::close(fd);
        if (error) *error = "the list file could not be read";
        return std::nullopt;
    }
}

}  // namespace sk
