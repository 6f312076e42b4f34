#pragma once
// Runs a piece of a test in a child process where a write fails as it does for a user: on a full
// disk (a small tmpfs mounted over a folder, in a mount namespace of the child's own) or in a
// folder that cannot be written (the child gives up the capabilities that let root write into
// any folder, so a folder's mode binds whoever runs the test). The file-size limit has its own
// runner (file_size_limit.h).

#include <fcntl.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "tests/support/file_size_limit.h"

namespace sk::test {

// The exit code of a child that could not set the failure up (the test is skipped).
inline constexpr int kNoSetUp = 77;

// Runs body in a child after setUp (a child that cannot set up exits with kNoSetUp). The limit
// passed on is RLIM_INFINITY: no file-size limit.
inline LimitedRun RunInChild(const std::function<bool()>& setUp,
                             const std::function<int(std::string* said)>& body) {
    return RunUnderFileSizeLimit(RLIM_INFINITY, [&](std::string* said) {
        if (!setUp()) return kNoSetUp;
        return body(said);
    });
}

namespace detail {

inline bool WriteProcFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::close(fd);
    return ok;
}

}  // namespace detail

// Mounts a tmpfs of `bytes` over the folder, seen by this process only. False when the system
// allows no mount namespace here.
inline bool MountSmallDisk(const std::string& folder, size_t bytes) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (uid == 0) {
        if (::unshare(CLONE_NEWNS) != 0) return false;
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
        detail::WriteProcFile("/proc/self/setgroups", "deny");
        if (!detail::WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !detail::WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            return false;
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    return ::mount("sk-test-disk", folder.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Fills the disk of the folder: a file "filler" grows until no byte more fits.
inline void FillDisk(const std::string& folder) {
    const int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const std::string block(4096, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    while (::write(fd, block.data(), 1) > 0) {
    }
    ::close(fd);
}

// Gives up the capabilities that let root read and write past a file's or folder's mode.
inline bool HonourFileModes() {
    if (::geteuid() != 0) return true;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[2] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return false;
    const unsigned drop =
        (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER);
    for (__user_cap_data_struct& d : data) {
        d.effective &= ~drop;
        d.permitted &= ~drop;
        d.inheritable &= ~drop;
    }
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace sk::test
