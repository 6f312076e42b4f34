#include "dialogs/preset_actions.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/system/file_writes.h"
#include "platform/text/utf.h"
#include "platform/ui/message_box.h"
#include "settings/parameter_schema.h"
#include "toolkit/standard_window_controls.h"

namespace sk {

namespace {

std::u16string LowerAscii(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + (u'a' - u'A'));
    return text;
}

std::filesystem::path Native(const std::u16string& path) {
    return std::filesystem::path(platform::Utf16ToUtf8(path));
}

bool FileExists(const std::u16string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(Native(path).c_str(), &st) == 0;
}

// The folder part of a preset's file path, with its trailing "/".
std::u16string FolderOf(const std::u16string& path, const std::u16string& fallback) {
    const size_t slash = path.find_last_of(u'/');
    return slash == std::u16string::npos ? fallback : path.substr(0, slash + 1);
}

// What became of one file of a copy.
struct CopyOutcome {
    enum Kind { kCopied, kKept, kFailed } kind = kFailed;
    std::string why;          // for kFailed: the reason, in the words of the other writes
    bool targetKept = false;  // for kFailed: a file was there and is left as it was
};

// Copies the contents of a regular file through a temporary file beside the target, renamed
// over it only when whole, so that a copy that fails (a full disk, the file-size limit, a folder
// that cannot be written) leaves the target as it was and no temporary file behind. A target
// that is a symbolic link is written where the link leads; the link stays. A new file gets the
// mode the umask (and a default ACL of the folder) leaves of `newMode`; a file written over
// keeps its own mode and, where allowed, its owner. An existing target is written over only when
// allowed, and never when it is the source itself (kKept in both cases).
CopyOutcome CopyFileContents(const std::string& from, const std::string& to, bool overwrite,
                             mode_t newMode) {
    CopyOutcome outcome;
    const auto fail = [&outcome](std::string why) {
        outcome.kind = CopyOutcome::kFailed;
        outcome.why = std::move(why);
        return outcome;
    };
    const std::string target = platform::WriteTarget(to, &outcome.why);
    if (target.empty()) return fail(outcome.why);
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (in < 0) return fail(std::string("it cannot be read: ") + std::strerror(errno));
    struct stat source {};
    if (::fstat(in, &source) != 0 || !S_ISREG(source.st_mode)) {
        ::close(in);
        return fail("it is not a regular file");
    }
    struct stat st {};
    const bool exists = ::stat(target.c_str(), &st) == 0;
    // A folder (or another file that is not a regular file) of the name can never be written
    // over: named whatever the answer to overwriting, which is not asked for it.
    if (exists && !S_ISREG(st.st_mode)) {
        ::close(in);
        return fail(S_ISDIR(st.st_mode) ? "a folder has its name"
                                        : "a file that is not a regular file has its name");
    }
    if (exists && (!overwrite || (st.st_dev == source.st_dev && st.st_ino == source.st_ino))) {
        ::close(in);
        outcome.kind = CopyOutcome::kKept;
        return outcome;
    }
    outcome.targetKept = exists;
    // A read-only file stays as it is: writing over it in place was refused, and a rename must
    // not get round that (root included, as for photographs).
    if (exists && ((st.st_mode & 0222) == 0 || ::access(target.c_str(), W_OK) != 0)) {
        ::close(in);
        return fail("the file is read-only");
    }

    bool targetGiven = false;
    const bool written = platform::WriteThroughTemporary(
        target, newMode, true,
        [in](int fd) {
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(in, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) return std::string("it cannot be read: ") + std::strerror(errno);
                if (n == 0) return std::string();
                if (!platform::WriteAll(fd, buffer, static_cast<size_t>(n)))
                    return "the new file could not be written: " +
                           platform::WriteIntoFileFailure(errno);
            }
        },
        &outcome.why, &targetGiven);
    ::close(in);
    if (written) {
        outcome.kind = CopyOutcome::kCopied;
    } else {
        outcome.kind = CopyOutcome::kFailed;
        // A file there now (the one written over, or one made meanwhile) is left as it was,
        // unless another took its name after the rename.
        struct stat now {};
        outcome.targetKept = !targetGiven && ::stat(target.c_str(), &now) == 0;
    }
    return outcome;
}

}  // namespace

bool ShowsNothing(std::u16string_view text) {
    // The white space of Unicode: spaces of every width, tabs and line breaks.
    const auto blank = [](char32_t c) {
        return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
               (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
               c == 0x205F || c == 0x3000;
    };
    // Control characters, and the format characters that draw nothing of their own. The signs
    // written before numbers (U+0600 to U+0605 and their like) are format characters too, but
    // they draw a mark, so they are not among them.
    const auto invisible = [](char32_t c) {
        return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0xAD || c == 0x61C || c == 0x180E ||
               (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
               (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF ||
               (c >= 0xFFF9 && c <= 0xFFFB) || (c >= 0x13430 && c <= 0x1343F) ||
               (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || c == 0xE0001 ||
               (c >= 0xE0020 && c <= 0xE007F);
    };
    // Letters and marks that draw nothing: the Hangul fillers, the blank Braille pattern, the
    // combining grapheme joiner and the variation selectors, which only choose how the
    // character before them is drawn.
    const auto empty = [](char32_t c) {
        return c == 0x115F || c == 0x1160 || c == 0x3164 || c == 0xFFA0 || c == 0x2800 ||
               c == 0x034F || (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF);
    };
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        // A surrogate left here is unpaired: it is in neither set.
        if (!blank(c) && !invisible(c) && !empty(c)) return false;
    }
    return true;
}

PresetManagerActions::PresetManagerActions(DialogHost& host, CGenericControl* owner)
    : host_(host), owner_(owner), location_(host.PresetLocation()) {
    const CSDKValue* root = host_.CurrentValues().Find(kRootParameterId);
    const CPreset* current = root ? host_.Presets().FindPresetById(root->GetValue()) : nullptr;
    userPresetCurrent_ = current != nullptr && !current->IsFactory();
}

bool PresetManagerActions::AskYes(const std::u16string& text) {
    return DialogMessageBox(owner_, text, platform::MB_YESNO | platform::MB_ICONQUESTION) ==
           platform::IDYES;
}

void PresetManagerActions::Inform(const std::u16string& text, unsigned icon) {
    DialogMessageBox(owner_, text, platform::MB_OK | icon);
}

void PresetManagerActions::Reload() {
    host_.LoadPresets(true);
    if (listChanged_) listChanged_();
}

void PresetManagerActions::ShowLocation() {
    CPreferences& preferences = host_.Preferences();
    const std::u16string stored = preferences.GetPresetLocation();
    preferences.SetPresetLocation(location_);
    Reload();
    preferences.SetPresetLocation(stored);
}

bool PresetManagerActions::Browse() {
    std::u16string folder = location_;
    if (!BrowseForFolder(&folder, owner_, u"Preset Location")) return false;
    location_ = folder;
    ShowLocation();
    return true;
}

void PresetManagerActions::Reset() {
    location_ = host_.SettingsFolder();
    ShowLocation();
}

bool PresetManagerActions::OnRenameDone(CPreset& preset, const std::u16string& text,
                                        bool nameEdited) {
    const std::u16string folder = FolderOf(preset.GetFilePath(), location_);
    CPreset updated = preset;
    if (nameEdited) {
        if (text == preset.GetName()) return true;
        // A preset file without a name is never read as a preset: the preset would be lost. A
        // name of spaces or invisible characters alone would make a preset whose row shows
        // nothing.
        if (ShowsNothing(text)) {
            Inform(kPresetNameMissingText, platform::MB_ICONINFORMATION);
            return false;
        }
        // Refused when another user preset has the name (ignoring case) or when the new name
        // leads to a file that is not the preset's own: writing it would replace another file.
        const std::u16string lowered = LowerAscii(text);
        std::u16string target = folder;
        AppendPathName(target, PresetFileName(preset.GetGroup(), text));
        bool clash = target != preset.GetFilePath() && FileExists(target);
        for (const CPreset& other : host_.Presets().GetPresets()) {
            if (&other == &preset || other.IsFactory()) continue;
            if (LowerAscii(other.GetName()) == lowered || other.GetFilePath() == target)
                clash = true;
        }
        if (clash) {
            Inform(kPresetExistsText, platform::MB_ICONINFORMATION);
            return false;
        }
        updated.SetName(text);
    } else {
        if (text == preset.GetDescription()) return true;
        updated.SetDescription(text);
    }
    // A preset whose file the user made read-only is left as it is: a rename would remove the
    // file, new notes would replace it.
    if (const std::u16string& own = preset.GetFilePath();
        !own.empty() && platform::IsReadOnly(Native(own).string())) {
        Inform(u"The preset could not be written to its file: " + own + u": it is read-only.",
               platform::MB_ICONERROR);
        return false;
    }
    // New notes go into the preset's own file, wherever its name would lead: a user's copy of a
    // preset file keeps the name, and must not be written over the file it was copied from.
    // A write that fails is told at once, naming the file and the reason.
    CPresetFile file;
    std::string why;
    const bool inOwnFile = !nameEdited && !preset.GetFilePath().empty();
    if (inOwnFile ? !file.SaveInOwnFile(updated, host_.CurrentValues(), &why)
                  : !file.Save(updated, false, true, host_.CurrentValues(), folder, &why)) {
        Inform(why.empty() ? std::u16string(u"The preset could not be written to its file.")
                           : u"The preset could not be written to its file: " +
                                 platform::Utf8ToUtf16(why) + u".",
               platform::MB_ICONERROR);
        return false;
    }
    // The previous file goes only after the new one is written, and only when it is another
    // file: two names may lead to the same file name.
    const std::u16string previous = preset.GetFilePath();
    if (!previous.empty() && previous != updated.GetFilePath()) CGenericFile().Delete(previous);
    preset = std::move(updated);
    return true;
}

std::u16string PresetManagerActions::DeleteQuestion(const std::vector<const CPreset*>& checked,
                                                    const CPreset* selected) {
    std::u16string text = u"Are you sure you want to permanently delete the ";
    if (checked.empty()) {
        if (selected == nullptr) return {};
        return text + u"preset '" + selected->GetName() + u"'?";
    }
    if (checked.size() == 1) return text + u"checked preset '" + checked[0]->GetName() + u"'?";
    text += platform::Utf8ToUtf16(std::to_string(checked.size())) + u" checked presets?\n";
    for (size_t i = 0; i < checked.size() && i < 4; ++i)
        text += u"\n'" + checked[i]->GetName() + u"'";
    if (checked.size() > 4) text += u"\n...";
    return text;
}

bool PresetManagerActions::Delete(const std::vector<const CPreset*>& checked,
                                  const CPreset* selected) {
    const std::u16string question = DeleteQuestion(checked, selected);
    if (question.empty() || !AskYes(question)) return false;
    // Each preset is found by itself, never by its id: a user's copy of a preset file keeps
    // the id, and the first preset with it may be another file.
    const std::vector<const CPreset*> chosen =
        checked.empty() ? std::vector<const CPreset*>{selected} : checked;
    std::vector<CPreset>& presets = host_.Presets().GetPresets();
    std::vector<size_t> removed;
    std::u16string failed;
    for (const CPreset* preset : chosen) {
        const auto it = std::find_if(presets.begin(), presets.end(),
                                     [preset](const CPreset& p) { return &p == preset; });
        if (it == presets.end()) continue;
        const std::u16string& path = it->GetFilePath();
        // A file the user made read-only stays, as it does for every other write.
        if (FileExists(path) && platform::IsReadOnly(Native(path).string())) {
            failed += u"\n'" + it->GetName() + u"': it is read-only";
            continue;
        }
        if (FileExists(path) && !CGenericFile().Delete(path)) {
            failed += u"\n'" + it->GetName() + u"'";
            continue;  // kept in the list: its file is still there
        }
        removed.push_back(static_cast<size_t>(it - presets.begin()));
    }
    // From the back, so that the positions still to be removed stay where they were.
    std::sort(removed.rbegin(), removed.rend());
    removed.erase(std::unique(removed.begin(), removed.end()), removed.end());
    for (size_t index : removed) presets.erase(presets.begin() + static_cast<ptrdiff_t>(index));
    if (listChanged_) listChanged_();
    if (!failed.empty())
        Inform(u"These presets could not be deleted:\n" + failed, platform::MB_ICONERROR);
    return true;
}

int PresetManagerActions::CopyPresetFiles(const std::vector<std::u16string>& sources,
                                          const std::u16string& folder, bool forOthers) {
    // Overwriting is asked only for a regular file of a copy's name (a link followed): a folder,
    // a FIFO, a device, a socket or a link that names nothing can never be written over, and
    // its copy is refused with the reason, whatever the answer would have been.
    bool clash = false;
    for (const std::u16string& source : sources) {
        std::u16string target = folder;
        AppendPathName(target, FileNamePart(source));
        struct stat st {};
        if (::stat(Native(target).c_str(), &st) == 0 && S_ISREG(st.st_mode)) clash = true;
    }
    const bool overwrite = clash && AskYes(kOverwriteQuestion);

    // An export is for others: a new file gets the mode the umask gives. The program's own
    // preset folder keeps its files private, as it writes them itself.
    const mode_t newMode = forOthers ? 0666 : 0600;
    int copied = 0;
    std::u16string failures;
    for (const std::u16string& source : sources) {
        const std::u16string name = FileNamePart(source);
        std::u16string target = folder;
        AppendPathName(target, name);
        const CopyOutcome outcome =
            CopyFileContents(Native(source), Native(target), overwrite, newMode);
        if (outcome.kind == CopyOutcome::kCopied) ++copied;
        if (outcome.kind != CopyOutcome::kFailed) continue;
        failures += u"\n'" + name + u"': " + platform::Utf8ToUtf16(outcome.why) +
                    (outcome.targetKept ? u"; the file there is left as it was" : u"");
    }
    const std::u16string count = platform::Utf8ToUtf16(std::to_string(copied));
    std::u16string text = count + (copied == 1 ? u" file copied" : u" files copied");
    if (!failures.empty()) text += u"\n\nThese files could not be copied:" + failures;
    Inform(text, failures.empty() ? platform::MB_ICONINFORMATION : platform::MB_ICONERROR);
    return copied;
}

bool PresetManagerActions::Export(const std::vector<const CPreset*>& checked) {
    if (checked.empty()) return false;
    std::u16string folder = location_;
    if (!BrowseForFolder(&folder, owner_, u"Export Path")) return false;
    std::vector<std::u16string> paths;
    for (const CPreset* preset : checked) paths.push_back(preset->GetFilePath());
    CopyPresetFiles(paths, folder, true);
    return true;
}

bool PresetManagerActions::Import() {
    std::u16string folder = location_;
    if (!BrowseForFolder(&folder, owner_, u"Import Path")) return false;
    CPreferences& preferences = host_.Preferences();
    const std::u16string stored = preferences.GetPresetLocation();
    preferences.SetPresetLocation(folder);
    host_.LoadPresets(true);
    std::optional<std::vector<std::u16string>> picked;
    if (importPicker_) picked = importPicker_();
    if (picked) CopyPresetFiles(*picked, location_, false);
    preferences.SetPresetLocation(stored);
    ShowLocation();
    return true;
}

void PresetManagerActions::OnOK() {
    CPreferences& preferences = host_.Preferences();
    if (location_ != preferences.GetPresetLocation()) {
        preferences.SetPresetLocation(location_);
        host_.SavePreferences();
        // A user preset of the old folder cannot stay current; custom settings that were never
        // saved as a preset are kept.
        CSDKValue* root = host_.CurrentValues().Find(kRootParameterId);
        if (root != nullptr && userPresetCurrent_) {
            const int64_t defaultPreset = ParamIdOf("setA");
            host_.ApplyPresetById(defaultPreset);
            root->SetValue(static_cast<int32_t>(defaultPreset));
        }
    }
    Reload();
}

void PresetManagerActions::OnCancel() {
    Reload();
}

}  // namespace sk
