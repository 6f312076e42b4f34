#pragma once
// A file (or folder) in the program's per-user settings tree: $XDG_CONFIG_HOME (default
// ~/.config), then "Kestrivane", "SK4", "4.0" and a sub-folder such as "Settings" or "System".
// Text is stored as UTF-16 little-endian without a byte-order mark.
#include <cstdint>
#include <string>
#include <vector>

// Files larger than this are not read (settings files are small).
inline constexpr int64_t kMaxSettingsFileBytes = 16 * 1024 * 1024;

// The per-user application-data folder: the replacement when one was set, else $XDG_CONFIG_HOME,
// else $HOME/.config; empty when none can be determined.
std::u16string ApplicationDataFolder();
// Replaces the application-data folder (tests); an empty text restores the default. Returns the
// previous replacement.
std::u16string SetApplicationDataFolder(std::u16string folder);

// Appends a separator unless the path is empty or ends in "/" or "\", then the name.
void AppendPathName(std::u16string& path, std::u16string_view name);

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
    // Appends the full paths of the regular files in the folder of the path whose names end in
    // "." and the extension, in the order the file system reports them.
    virtual void ListFiles(std::vector<std::u16string>& list,
                           const std::u16string& extension) const;
    // Writes the text as UTF-16 through a temporary file beside the target and renames it over
    // the target; false when anything fails, in which case the previous file is untouched.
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

  private:
    bool ReadBytes(std::string& bytes) const;

    std::u16string m_path;
};
