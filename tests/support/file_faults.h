#pragma once
// What a test program linked with the file-faults library (tests/support/file_faults.c) asks of
// it: the fault ("swap-before", "swap-after", "swap-old-after", "quota", "fuse", "fuse-garbles",
// "fuse-stale", "fuse-short"; nullptr for none) that the writes of the file named `name` meet,
// the object put in a swapped file's place ("symlink", "hardlink", "file", "fifo", "none") and
// the file a link names; calls refused as by a file system without them; or a swap made at once.

#include <filesystem>
#include <string>
#include <vector>

extern "C" void sk_file_faults_arm(const char* fault, const char* name, const char* kind,
                                   const char* other);
// Whether renameat2 with flags fails as on a file system without them (0: it does not).
extern "C" void sk_file_faults_plain_renames(int plain);
// Refuses calls with the errno values given (0: the call is made): every exchange of two names
// (renameat2's RENAME_EXCHANGE), a hard link of a temporary file of the file named, fchmod of
// such a file.
extern "C" void sk_file_faults_refuse(int exchange, int link, int chmod);
// Moves what `path` names aside (to `path` + ".aside") and puts the object of `kind` there now.
extern "C" void sk_file_faults_swap(const char* path, const char* kind, const char* other);

namespace sk::test {

// Arms a fault for the life of the object.
class FileFault {
  public:
    FileFault(const char* fault, const char* name, const char* kind = "",
              const char* other = "") {
        sk_file_faults_arm(fault, name, kind, other);
    }
    ~FileFault() { sk_file_faults_arm(nullptr, nullptr, nullptr, nullptr); }
    FileFault(const FileFault&) = delete;
    FileFault& operator=(const FileFault&) = delete;
};

// Refuses calls (see sk_file_faults_refuse) for the life of the object.
class RefusedCalls {
  public:
    RefusedCalls(int exchange, int link, int chmod) {
        sk_file_faults_refuse(exchange, link, chmod);
    }
    ~RefusedCalls() { sk_file_faults_refuse(0, 0, 0); }
    RefusedCalls(const RefusedCalls&) = delete;
    RefusedCalls& operator=(const RefusedCalls&) = delete;
};

// What another user may put under a name: a kind of object and the type it is seen as.
struct Planted {
    const char* kind;
    std::filesystem::file_type type;
};
inline constexpr Planted kPlanted[] = {
    {"symlink", std::filesystem::file_type::symlink},
    {"hardlink", std::filesystem::file_type::regular},
    {"file", std::filesystem::file_type::regular},
    {"fifo", std::filesystem::file_type::fifo},
};

// What a swap around a write of the file named `name` may leave in `folder`: its temporary files
// (".<name>.sk-*", one moved aside among them) and the file moved aside from the name itself
// ("<name>.aside").
inline std::vector<std::filesystem::path> SwapLeftovers(const std::string& folder,
                                                        const std::string& name) {
    const std::string temporary = "." + name + ".sk-", aside = name + ".aside";
    std::vector<std::filesystem::path> left;
    for (const auto& e : std::filesystem::directory_iterator(folder)) {
        const std::string n = e.path().filename().string();
        if (n.starts_with(temporary) || n == aside) left.push_back(e.path());
    }
    return left;
}

}  // namespace sk::test
