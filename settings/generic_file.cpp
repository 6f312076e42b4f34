#include "settings/generic_file.h"

#include "engine/values/value_clock.h"
#include "platform/system/file_writes.h"
#include "platform/system/unfinished_writes.h"
#include "platform/text/utf.h"
#include "settings/ui_texts.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <utility>

namespace {

std::mutex g_folderLock;
std::u16string g_folderOverride;

std::mutex g_writeLock;
std::vector<SettingsWriteFailure> g_writeFailures;

std::string Native(std::u16string_view path) {
    return platform::Utf16ToUtf8(path);
}

bool EndsWithSeparator(std::u16string_view path) {
    return !path.empty() && (path.back() == u'/' || path.back() == u'\\');
}

bool IsDirectory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder; an existing folder is fine. On failure `why` (when given) says why.
bool MakeFolder(const std::string& path, std::string* why = nullptr) {
    if (::mkdir(path.c_str(), 0700) == 0) return true;
    const int error = errno;
    if (error == EEXIST && IsDirectory(path)) return true;
    if (why)
        *why = "the folder " + path + " could not be made: " +
               (error == EEXIST ? std::string("a file that is not a folder has its name")
                                : platform::WriteFailure(error));
    return false;
}

// Creates every missing level of an absolute folder path.
bool MakeFolders(const std::string& path, std::string* why = nullptr) {
    if (path.empty() || path[0] != '/') {
        if (why) *why = "there is no folder for the settings (neither XDG_CONFIG_HOME nor HOME)";
        return false;
    }
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1))
        if (pos > 1 && !MakeFolder(path.substr(0, pos), why)) return false;
    return MakeFolder(path, why);
}

// Renames the file unless the new name is taken; 0 or the error number.
int MoveWithoutReplacing(const std::string& from, const std::string& to) {
    // Whole once begun (a hard link and the removal of the old name): a forced end of the
    // program waits for it.
    platform::ReplaceSection moving;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    if (errno != EINVAL && errno != ENOSYS) return errno;
    // A file system without that flag: a hard link never replaces a file either.
    if (::link(from.c_str(), to.c_str()) != 0) return errno;
    ::unlink(from.c_str());
    return 0;
}

}  // namespace

std::u16string ApplicationDataFolder() {
    {
        std::lock_guard<std::mutex> lock(g_folderLock);
        if (!g_folderOverride.empty()) return g_folderOverride;
    }
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && config[0] == '/')
        return platform::Utf8ToUtf16(config);
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return platform::Utf8ToUtf16(std::string(home) + "/.config");
    return std::u16string();
}

std::u16string SetApplicationDataFolder(std::u16string folder) {
    std::lock_guard<std::mutex> lock(g_folderLock);
    return std::exchange(g_folderOverride, std::move(folder));
}

std::u16string TextFromUtf16Bytes(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size() / 2);
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const char16_t c = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                                 (static_cast<unsigned char>(bytes[i + 1]) << 8));
        if (c == 0) break;
        text.push_back(c);
    }
    return text;
}

std::u16string TextFrom8BitBytes(std::string_view bytes) {
    std::u16string text;
    text.reserve(bytes.size());
    for (char b : bytes) {
        if (b == 0) break;
        // Bytes 0x80 to 0xFF become the code points of the same number.
        text.push_back(static_cast<char16_t>(static_cast<unsigned char>(b)));
    }
    return text;
}

void AppendPathName(std::u16string& path, std::u16string_view name) {
    if (!path.empty() && !EndsWithSeparator(path)) path += u'/';
    path += name;
}

std::string DescribeSettingsWriteFailure(const SettingsWriteFailure& failure) {
    return platform::Utf16ToUtf8(failure.path) + ": could not be saved: " + failure.why +
           (failure.kept ? "; the file is left as it was" : "");
}

void NoteSettingsWrite(const std::u16string& path, const std::string& why, bool kept,
                       bool unreadable) {
    std::lock_guard<std::mutex> lock(g_writeLock);
    std::erase_if(g_writeFailures,
                  [&path](const SettingsWriteFailure& failure) { return failure.path == path; });
    if (!why.empty()) g_writeFailures.push_back({path, why, kept, unreadable});
}

std::vector<SettingsWriteFailure> TakeSettingsWriteFailures() {
    std::lock_guard<std::mutex> lock(g_writeLock);
    return std::exchange(g_writeFailures, {});
}

void CGenericFile::AssignPath(const std::u16string& path) {
    if (&path != &m_path) m_path = path;
}

void CGenericFile::AssignPathText(const char16_t* path) {
    m_path = path ? path : u"";
}

bool CGenericFile::SetPath(const char16_t* subFolder, const char16_t* name,
                           const char16_t* extension, const char16_t* maker,
                           const char16_t* product, const char16_t* version) {
    return ComposePath(subFolder, name, extension, maker, product, version, true);
}

bool CGenericFile::FindPath(const char16_t* subFolder, const char16_t* name,
                            const char16_t* extension, const char16_t* maker,
                            const char16_t* product, const char16_t* version) {
    return ComposePath(subFolder, name, extension, maker, product, version, false);
}

bool CGenericFile::ComposePath(const char16_t* subFolder, const char16_t* name,
                               const char16_t* extension, const char16_t* maker,
                               const char16_t* product, const char16_t* version, bool create) {
    if (!subFolder || !*subFolder) return false;
    m_error.clear();
    m_errorPath.clear();
    std::u16string folder = ApplicationDataFolder();
    const std::u16string levels[] = {
        maker ? maker : u"Kestrivane",
        product ? std::u16string(product) : g_UiTexts(4),
        version ? std::u16string(version) : g_UiTexts(3),
        subFolder,
    };
    // The file the path names, for a failure to be named by.
    const auto fail = [&](std::string why) {
        m_error = std::move(why);
        std::u16string intended = folder;
        for (const std::u16string& level : levels) AppendPathName(intended, level);
        if (name && *name) AppendPathName(intended, name);
        if (extension && *extension) intended += u'.' + std::u16string(extension);
        m_errorPath = std::move(intended);
        return false;
    };
    std::string why;
    if (folder.empty())
        return fail("there is no folder for the settings (neither XDG_CONFIG_HOME nor HOME)");
    if (create && !MakeFolders(Native(folder), &why)) return fail(why);
    const std::u16string base = folder;
    for (const std::u16string& level : levels) {
        // A level is one folder name: separators or dot names would leave the tree.
        if (level.empty() || level == u"." || level == u".." ||
            level.find_first_of(u"/\\") != std::u16string::npos) {
            folder = base;
            return fail("a folder name of the settings is not a single name");
        }
        AppendPathName(folder, level);
        if (create && !MakeFolder(Native(folder), &why)) {
            folder = base;
            return fail(why);
        }
    }
    m_path = folder;
    if (name && *name) SetName(name);
    if (extension && *extension) SetExtension(extension);
    return true;
}

void CGenericFile::ListFiles(std::vector<std::u16string>& list,
                             const std::u16string& extension) const {
    const std::string folder = Native(m_path);
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    const std::u16string suffix = u"." + extension;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string native = entry->d_name;
        std::u16string name = platform::Utf8ToUtf16(native);
        // Names that do not convert back unchanged could not be opened again.
        if (platform::Utf16ToUtf8(name) != native) continue;
        if (name.size() < suffix.size() ||
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        std::u16string path = m_path;
        AppendPathName(path, name);
        struct stat st {};
        if (::stat(Native(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        list.push_back(std::move(path));
    }
    ::closedir(dir);
}

bool CGenericFile::WriteText(const std::u16string& text) {
    m_errorPath.clear();
    if (m_path.empty()) {
        m_error = "the file has no name";
        return false;
    }
    m_error.clear();
    m_targetGiven = false;
    // A settings file kept as a symbolic link (to a folder of the user's own) is written where
    // the link leads: the link stays a link. A link that names no file, or leads to a folder,
    // is not written; nor is a read-only file (see platform::WriteThroughTemporary).
    const std::string target = platform::WriteTarget(Native(m_path), &m_error);
    if (target.empty()) return false;
    std::string bytes;
    bytes.reserve(text.size() * 2);
    for (char16_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    // A file that already holds these very bytes is left alone: there is nothing to write, and
    // so nothing fails, not even where the file is read-only. Its time stays as it was.
    if (platform::FileHolds(target, bytes)) return true;
    // A new settings file is private to its user, as the program writes it itself.
    return platform::WriteThroughTemporary(
        target, 0600, false,
        [&bytes](int fd) {
            return platform::WriteAll(fd, bytes.data(), bytes.size())
                       ? std::string()
                       : "the new file could not be written: " +
                             platform::WriteIntoFileFailure(errno);
        },
        &m_error, &m_targetGiven);
}

void CGenericFile::NoteWrite(bool written) const {
    if (written) {
        NoteSettingsWrite(m_path, {}, true);
        return;
    }
    const std::u16string& path = FailedPath();
    // Only a file is said to be left as it was: not a folder, not a link that leads nowhere,
    // not another file that took its name.
    struct stat st {};
    const bool kept =
        !m_targetGiven && ::stat(Native(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
    NoteSettingsWrite(path, m_error.empty() ? std::string("it could not be written") : m_error,
                      kept);
}

bool CGenericFile::ReadBytes(std::string& bytes, std::string* why) const {
    const auto fail = [why](std::string reason) {
        if (why) *why = std::move(reason);
        return false;
    };
    if (m_path.empty()) return fail({});
    // A folder, FIFO, socket or device in the file's place (directly or through a link) holds
    // no settings and no bytes to keep: it reads as missing, is never moved aside, and a write
    // of it names it and leaves it. It is not even opened; one put there meanwhile is opened
    // without blocking and found below.
    const std::string path = Native(m_path);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return fail({});
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        // No file: nothing wrong. A symbolic link that leads to no file (it names none, or
        // it cannot be followed, as in a loop) has no content either: it is left as it is, and
        // a write of it names it (see platform::WriteTarget).
        if (error == ENOENT || error == ENOTDIR || error == ELOOP) return fail({});
        return fail(std::string("it cannot be opened: ") + std::strerror(error));
    }
    std::string reason;
    if (::fstat(fd, &st) != 0) {
        reason = std::string("it cannot be read: ") + std::strerror(errno);
    } else if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail({});
    } else if (st.st_size > kMaxSettingsFileBytes) {
        reason = "it holds " + std::to_string(st.st_size) + " bytes, more than the " +
                 std::to_string(kMaxSettingsFileBytes >> 20) + " MB a settings file may hold";
    } else {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        int error = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error = errno;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (error != 0)
            reason = std::string("it cannot be read: ") + std::strerror(error);
        else if (done != bytes.size())
            reason = "it became shorter while it was read";
    }
    ::close(fd);
    return reason.empty() || fail(reason);
}

std::u16string CGenericFile::MoveAside(std::string* why) {
    if (m_path.empty()) {
        if (why) *why = "the file has no name";
        return {};
    }
    const time_t now = static_cast<time_t>(CurrentTimeSeconds());
    struct tm local {};
    char stamp[32] = "";
    if (::localtime_r(&now, &local)) std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    const std::string from = Native(m_path);
    // A file the user made read-only stays where it is, as no write may replace it.
    if (platform::IsReadOnly(from)) {
        if (why) *why = "it is read-only";
        return {};
    }
    int error = 0;
    for (int n = 1; n <= 1000; ++n) {
        std::string to = from + ".unreadable-" + stamp;
        if (n > 1) {
            to += '-';
            to += std::to_string(n);
        }
        error = MoveWithoutReplacing(from, to);
        if (error == 0) return platform::Utf8ToUtf16(to);
        if (error != EEXIST) break;
    }
    if (why) *why = std::strerror(error);
    return {};
}

bool CGenericFile::ReadText16(std::u16string& out) const {
    std::string bytes;
    if (!ReadBytes(bytes)) return false;
    out = TextFromUtf16Bytes(bytes);
    return true;
}

bool CGenericFile::ReadText8(std::u16string& out) const {
    std::string bytes;
    if (!ReadBytes(bytes)) return false;
    out = TextFrom8BitBytes(bytes);
    return true;
}

bool CGenericFile::Exists() const {
    struct stat st {};
    return !m_path.empty() && ::stat(Native(m_path).c_str(), &st) == 0;
}

void CGenericFile::SetName(const char16_t* name) {
    AppendPathName(m_path, name ? name : u"");
}

void CGenericFile::SetExtension(const char16_t* extension) {
    m_path += u'.';
    m_path += extension ? extension : u"";
}

bool CGenericFile::Delete(const std::u16string& path) {
    const std::u16string& target = path.empty() ? m_path : path;
    if (target.empty()) return false;
    const std::string native = Native(target);
    struct stat st {};
    if (::lstat(native.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    return ::unlink(native.c_str()) == 0;
}
