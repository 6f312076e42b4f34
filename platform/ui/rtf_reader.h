// A small RTF reader for the program's own rich texts (the agreement): paragraphs of runs
// with bold, italic and underline, font sizes, alignment, line breaks, tabs and Unicode.
// Tables, pictures and fields are skipped. Damaged or hostile input gives what was read so
// far; nesting and size are bounded.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct RichRun {
    std::u16string text;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    int half_points = 24;  // font size in half points
    friend bool operator==(const RichRun&, const RichRun&) = default;
};

struct RichParagraph {
    enum class Align { Left, Center, Right, Justify };
    std::vector<RichRun> runs;
    Align align = Align::Left;
    int start_indent = 0;  // twips
    int right_indent = 0;  // twips
    std::u16string PlainText() const;
};

struct RichText {
    std::vector<RichParagraph> paragraphs;
    std::u16string PlainText() const;  // paragraphs joined with '\n'
};

// False when the input is not RTF at all (no "{\rtf" at its start).
bool ParseRtf(const std::string& rtf, RichText* out);

}  // namespace platform
