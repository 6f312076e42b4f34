#pragma once
// Sample photographs for the tests. The project holds those whose licence allows it
// (tests/data/photos, and the bundled sample portrait); the others are read from the shared
// folder beside the checkout when it is there. A test skips only when its photograph is absent;
// one that is present but does not load is a failure.

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <system_error>
#include <vector>

namespace sk::test {

// The folders that may hold photographs, looked in in this order.
inline constexpr const char* kPhotoFolders[] = {SK_SOURCE_DIR "/tests/data/photos",
                                                SK_SOURCE_DIR "/resources/sample", SK_TESTDATA_DIR};

// Where photograph `name` is, or empty when no folder holds it.
inline std::string PhotoPath(const std::string& name) {
    namespace fs = std::filesystem;
    for (const char* dir : kPhotoFolders) {
        std::error_code ec;
        const fs::path path = fs::path(dir) / name;
        if (fs::is_regular_file(path, ec)) return path.string();
    }
    return {};
}

inline bool HavePhoto(const std::string& name) {
    return !PhotoPath(name).empty();
}

// The reason a test gives when it skips. The wording up to the colon is the same for every such
// skip, so that a test run can count them under one reason.
inline std::string AbsentPhotoReason(const std::string& names) {
    return "GPL/LGPL photograph not in the repository and no " SK_TESTDATA_DIR ": " + names;
}

// The photographs of a list that are absent, named in one line; empty when all are there.
inline std::string AbsentPhotos(std::initializer_list<std::string> names) {
    std::string absent;
    for (const std::string& name : names)
        if (!HavePhoto(name)) absent += (absent.empty() ? "" : ", ") + name;
    return absent;
}

// Skips the test (from its body) unless every photograph named is there.
#define SK_REQUIRE_PHOTOS(...)                                                  \
    if (const std::string sk_absent_ = ::sk::test::AbsentPhotos({__VA_ARGS__}); \
        !sk_absent_.empty())                                                    \
    GTEST_SKIP() << ::sk::test::AbsentPhotoReason(sk_absent_)

// For a table of photographs: cases whose photograph is absent are passed over (Absent() is
// true for them) and the test is reported skipped at its end, after the cases that ran.
class AbsentPhotoCases {
  public:
    bool Absent(const std::string& name) {
        if (HavePhoto(name)) return false;
        names_ += (names_.empty() ? "" : ", ") + name;
        return true;
    }
    bool Any() const { return !names_.empty(); }
    std::string Reason() const { return AbsentPhotoReason(names_); }

  private:
    std::string names_;
};

#define SK_SKIP_IF_CASES_ABSENT(cases) \
    if ((cases).Any()) GTEST_SKIP() << (cases).Reason()

// Copies photograph `name` to `to`, replacing a file there, and makes the copy writable by its
// owner whatever the source's mode: the decoder and the program open a photograph for reading
// and writing, and the photographs' folders may be read-only. The copy's path, or empty (with
// why in `error` when given) when the photograph is absent or could not be copied.
inline std::string CopyPhotoTo(const std::string& name, const std::string& to,
                               std::string* error = nullptr) {
    namespace fs = std::filesystem;
    const std::string source = PhotoPath(name);
    std::string why;
    if (source.empty()) {
        why = "absent: " + name;
    } else {
        std::error_code ec;
        fs::copy_file(source, to, fs::copy_options::overwrite_existing, ec);
        if (!ec)
            fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::add, ec);
        if (ec) why = "cannot copy " + source + ": " + ec.message();
    }
    if (error) *error = why;
    return why.empty() ? to : std::string();
}

// A writable copy of a photograph (the decoder opens only files it could write back) in a fresh
// folder of its own, removed with the object. Tests run as parallel processes, and several
// engineers' runs share the temporary directory: no two copies may share a name.
class PhotoCopy {
  public:
    explicit PhotoCopy(const std::string& name) {
        namespace fs = std::filesystem;
        if (!HavePhoto(name)) {
            error_ = "absent: " + name;
            return;
        }
        std::string pattern = (fs::temp_directory_path() / "sk-photo-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            error_ = "no scratch folder for " + name;
            return;
        }
        dir_ = pattern;
        path_ = CopyPhotoTo(name, (fs::path(dir_) / name).string(), &error_);
    }
    ~PhotoCopy() {
        std::error_code ignored;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
    }
    PhotoCopy(const PhotoCopy&) = delete;
    PhotoCopy& operator=(const PhotoCopy&) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string& path() const { return path_; }  // empty when the copy failed
    const std::string& error() const { return error_; }

  private:
    std::string dir_, path_, error_;
};

}  // namespace sk::test
