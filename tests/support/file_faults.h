#pragma once
// What a test program linked with the file-faults library (tests/support/file_faults.c) asks of
// it: the fault ("swap-before", "swap-after", "quota"; nullptr for none) that the writes of the
// file named `name` meet, the object put in a swapped file's place ("symlink", "hardlink",
// "file", "fifo") and the file a link names; or a swap made at once.

#include <filesystem>
#include <string>
#include <vector>

extern "C" void sk_file_faults_arm(const char* fault, const char* name, const char* kind,
                                   const char* other);
// Whether renameat2 with flags fails as on a file system without them (0: it does not).
extern "C" void sk_file_faults_plain_renames(int plain);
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
