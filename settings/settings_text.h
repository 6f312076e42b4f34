#pragma once
// Reading the text of a settings file, and what is said of one that cannot be read.
//
// A settings file that exists but cannot be read (empty, cut off, not a settings document, too
// large) is never taken for a missing one: its reader names it and what is wrong with it. The
// preferences and the last-used settings are then moved aside beside themselves, so that their
// bytes survive the defaults written in their place; an unreadable preset stays where it is and
// is left out. A file that cannot be read is never written over.
// A symbolic link that leads to no file (it names none, or cannot be followed) holds nothing to
// read: it reads as missing and stays a link; its write names it (see platform::WriteTarget).
// So does a folder, FIFO or device in the file's place, or a link to one. A read-only file is
// read as usual, but neither moved aside nor written over: its write names it.
// A malformed number in a document is no such fault: it reads as 0 or as its leading digits,
// and an indexed item without a comma is skipped, the rest of the file being read as usual.
// Nor is an element left open inside a whole document (one that still has its closing
// </rdf:RDF>): that element reads as missing (an indexed value stops at its first item left
// open) and the rest of the file is read as usual.
#include <string>
#include <string_view>

#include "settings/generic_file.h"

enum class SettingsFileKind { kPreferences, kLastUsed, kPreset };

// A settings file that could not be read.
struct SettingsFileProblem {
    SettingsFileKind kind = SettingsFileKind::kPreset;
    std::u16string path;
    std::string why;          // what is wrong with it
    std::u16string keptAs;    // where its bytes were moved; empty when they were not moved
    std::string whyNotMoved;  // why they could not be moved aside, when they were to be
};

// One line (UTF-8) naming the file, what is wrong with it and what became of it (when it was
// to be moved aside).
std::string DescribeSettingsProblem(const SettingsFileProblem& problem);

// What is wrong with the text of a settings document; empty when it reads as one.
std::string WhyNotSettingsDocument(std::u16string_view text);

enum class SettingsTextResult { kRead, kMissing, kUnreadable };

// Reads the file as a settings document: its UTF-16 text, or its 8-bit text (files written by
// other tools) when only that reads as one. kUnreadable with `why` set when the file exists but
// does not hold a readable settings document.
SettingsTextResult ReadSettingsText(const CGenericFile& file, std::u16string& text,
                                    std::string& why);

// ReadSettingsText; when the file is unreadable, fills `problem` (when given) and, with
// `moveAside`, moves the file aside.
SettingsTextResult ReadSettingsFile(CGenericFile& file, SettingsFileKind kind, bool moveAside,
                                    std::u16string& text, SettingsFileProblem* problem);

// Why the file at the file's path must not be written over (it exists and cannot be read);
// empty when it may be.
std::string WhyNotWriteOver(const CGenericFile& file);
