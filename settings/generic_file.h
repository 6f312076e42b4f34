#pragma once
// A file (or folder) in the program's per-user settings tree: $XDG_CONFIG_HOME (default
// ~/.config), then "Kestrivane", "SK4", "4.0" and a sub-folder such as "Settings" or "System".
// Text is stored as UTF-16 little-endian without a byte-order mark.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Files larger than this are not read (settings files are small).
inline constexpr int64_t kMaxSettingsFileBytes = 16 * 1024 * 1024;

// The per-user application-data folder: the replacement when one was set, else $XDG_CONFIG_HOME,
// else $HOME/.config; empty when none can be determined.
std::u16string ApplicationDataFolder();
// Replaces the application-data folder (tests); an empty text restores the default. Returns the
// previous replacement.
std::u16string SetApplicationDataFolder(std::u16string folder);

// A UTF-16 little-endian text up to its first zero code unit (an odd last byte is dropped).
std::u16string TextFromUtf16Bytes(std::string_view bytes);
// An 8-bit text up to its first zero byte, each byte widened to one code unit.
std::u16string TextFrom8BitBytes(std::string_view bytes);

// Appends a separator unless the path is empty or ends in "/" or "\", then the name.
void AppendPathName(std::u16string& path, std::u16string_view name);

// A settings file whose newest contents could not be written.
struct SettingsWriteFailure {
    std::u16string path;
    std::string why;    // what went wrong, in the user's terms
    bool kept = false;  // the file as it was before is still there
    // Not written over because it cannot be read: the read that found it named it already,
    // saying that it is not written over.
    bool unreadable = false;
};

// One line (UTF-8) naming the file, why it could not be written and what became of it.
std::string DescribeSettingsWriteFailure(const SettingsWriteFailure& failure);

// The settings files whose last write failed, for the program to name when it ends: a write
// of the file that succeeds later takes its failure off the list. Taking empties the list.
void NoteSettingsWrite(const std::u16string& path, const std::string& why, bool kept,
                       bool unreadable = false);
std::vector<SettingsWriteFailure> TakeSettingsWriteFailures();

class CGenericFile {
  public:
    CGenericFile() = default;
    virtual ~CGenericFile() = default;

    virtual const std::u16string& GetPath() const { return m_path; }
    virtual void AssignPath(const std::u16string& path);
    virtual void AssignPathText(const char16_t* path);
    // Builds and creates the folder chain (maker, product, version, sub-folder; null stands for
    // "Kestrivane", "SK4" and "4.0"), then appends name and extension when given. False, with
    // the path unchanged, when the sub-folder is missing or a level cannot be made.
    virtual bool SetPath(const char16_t* subFolder, const char16_t* name = nullptr,
                         const char16_t* extension = nullptr, const char16_t* maker = nullptr,
                         const char16_t* product = nullptr, const char16_t* version = nullptr);
    // The same path as SetPath, but no folder is created (for reading folders that may be
    // absent, such as the previous version's).
    bool FindPath(const char16_t* subFolder, const char16_t* name = nullptr,
                  const char16_t* extension = nullptr, const char16_t* maker = nullptr,
                  const char16_t* product = nullptr, const char16_t* version = nullptr);
    // Appends the full paths of the regular files in the folder of the path whose names end in
    // "." and the extension, in the order the file system reports them.
    virtual void ListFiles(std::vector<std::u16string>& list,
                           const std::u16string& extension) const;
    // Writes the text as UTF-16 through a temporary file beside the target and renames it over
    // the target (for a symbolic link, the file it names: the link stays a link); false when
    // anything fails, in which case the previous file is untouched, no temporary file is left
    // and LastError() says why. The file-size limit fails the write instead of ending the
    // program.
    virtual bool WriteText(const std::u16string& text);
    // Reads an 8-bit text file up to its first zero byte, each byte widened to one code unit.
    virtual bool ReadText8(std::u16string& out) const;
    // Reads a UTF-16 file up to its first zero code unit (an odd last byte is dropped).
    virtual bool ReadText16(std::u16string& out) const;
    virtual bool Exists() const;
    virtual void SetName(const char16_t* name);
    virtual void SetExtension(const char16_t* extension);
    // Deletes the given file, or the object's own when the given path is empty; true when a file
    // was deleted. Folders are never deleted.
    virtual bool Delete(const std::u16string& path = std::u16string());

    // Reads the whole file (a regular file of at most kMaxSettingsFileBytes). False when it
    // cannot be read; `why` then says why, and stays empty when the file does not exist, is a
    // symbolic link that leads to no file (names none, or cannot be followed), or is no regular
    // file (a folder, FIFO or device, or a link to one).
    bool ReadBytes(std::string& bytes, std::string* why = nullptr) const;
    // Moves the file aside, into the same folder, as its name + ".unreadable-YYYYMMDD-HHMMSS"
    // (local time), adding "-2", "-3" ... when that name is taken: an earlier file is never
    // replaced. A read-only file (platform::IsReadOnly) is not moved. The new path; empty, with
    // `why` set, when the file could not be moved.
    std::u16string MoveAside(std::string* why = nullptr);

    // Why the last SetPath or WriteText failed; empty after one that succeeded.
    const std::string& LastError() const { return m_error; }
    // The file the failure concerns: the path that SetPath was to make, or the path written.
    const std::u16string& FailedPath() const { return m_errorPath.empty() ? m_path : m_errorPath; }
    // Notes the outcome of the last write of this file for the program's closing report (see
    // NoteSettingsWrite): a success, or a failure with LastError().
    void NoteWrite(bool written) const;

  private:
    bool ComposePath(const char16_t* subFolder, const char16_t* name, const char16_t* extension,
                     const char16_t* maker, const char16_t* product, const char16_t* version,
                     bool create);

    std::u16string m_path;
    std::string m_error;
    std::u16string m_errorPath;  // the file a failed SetPath was to name
    bool m_targetGiven = false;  // a failed write's file lost its name to another file
};
