/*
 * Turns RTF bytes into paragraphs of formatted runs for the rich text view. ParseRtf checks for
 * the "{\rtf" header after any leading whitespace, caps the input length, runs one Reader over it
 * and drops trailing empty paragraphs. Reader walks the bytes once with a stack of State copies,
 * one per group: '{' pushes a copy and '}' pops it, so formatting set inside a group ends with it.
 * Text bytes and escapes go through Append, which extends the last run or opens a new one when the
 * format differs, and control words go through Control; a skipped destination hides everything to
 * the end of its group.
 */
#include "platform/ui/rtf_reader.h"

#include <cctype>
#include <cstdlib>

namespace platform {

namespace {

// 8 << 20 is 8,388,608 bytes; longer input is cut there.
constexpr std::size_t kMaxInput = 8u << 20;
// A '{' that would nest past this depth ends the whole read, keeping what was read before it.
constexpr int kMaxDepth = 64;

// Windows-1252 bytes 0x80..0x9F; the rest of the code page is Latin-1.
constexpr char16_t kCp1252High[32] = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

// Only 0x80..0x9F go through the table; every other byte keeps its value as the code point.
char16_t FromCp1252(unsigned char b) {
    if (b >= 0x80 && b <= 0x9F) return kCp1252High[b - 0x80];
    return static_cast<char16_t>(b);
}

struct State {
    // Copied into each new run, so a run's format is the group's format at the moment its first
    // character was appended.
    RichRun format;
    RichParagraph::Align align = RichParagraph::Align::Left;
    bool skip = false;  // inside a destination that is not text
    int uc = 1;         // characters that stand in for a \u character
};

class Reader {
  public:
    Reader(const std::string& in, RichText* out) : in_(in), out_(out) {}

    void Run() {
        out_->paragraphs.emplace_back();
        std::vector<State> stack{State{}};
        int pending_skip = 0;  // fallback characters still to skip after \u
        while (pos_ < in_.size()) {
            char c = in_[pos_++];
            // push_back can move the stack's elements, so st is used only on paths that leave the
            // stack alone; the control-word path takes stack.back() afresh.
            State& st = stack.back();
            if (c == '{') {
                if (static_cast<int>(stack.size()) >= kMaxDepth) return;
                stack.push_back(stack.back());
                continue;
            }
            if (c == '}') {
                // A '}' with no open group ends the read; the base State is never popped.
                if (stack.size() <= 1) return;
                stack.pop_back();
                continue;
            }
            // Raw line breaks are ignored; paragraphs come only from \par.
            if (c == '\r' || c == '\n') continue;
            if (c != '\\') {
                if (pending_skip > 0) {
                    --pending_skip;
                    continue;
                }
                if (!st.skip) Append(st, FromCp1252(static_cast<unsigned char>(c)));
                continue;
            }
            if (pos_ >= in_.size()) return;
            char n = in_[pos_];
            if (n == '\\' || n == '{' || n == '}') {
                ++pos_;
                if (pending_skip > 0) {
                    --pending_skip;
                } else if (!st.skip) {
                    Append(st, static_cast<char16_t>(n));
                }
                continue;
            }
            if (n == '\'') {
                ++pos_;
                // Example: \'41 gives 0x41. A bad or short pair gives -1, appends nothing, and
                // still uses up one fallback slot.
                int value = Hex2();
                if (pending_skip > 0) {
                    --pending_skip;
                } else if (!st.skip && value >= 0) {
                    Append(st, FromCp1252(static_cast<unsigned char>(value)));
                }
                continue;
            }
            if (n == '*') {
                ++pos_;
                // \* marks the rest of the current group as a destination to skip.
                st.skip = true;
                continue;
            }
            if (n == '~' || n == '_' || n == '-') {
                ++pos_;
                // \~ appends a non-breaking space and \_ a non-breaking hyphen, while \- appends
                // nothing.
                if (!st.skip && n != '-') Append(st, n == '~' ? u'\u00A0' : u'\u2011');
                continue;
            }
            // Any other control symbol is consumed and dropped.
            if (!std::isalpha(static_cast<unsigned char>(n))) {
                ++pos_;  // a control symbol we do not use
                continue;
            }
            std::string word;
            // A control word is at most 32 letters.
            while (pos_ < in_.size() && std::isalpha(static_cast<unsigned char>(in_[pos_])) &&
                   word.size() < 32)
                word.push_back(in_[pos_++]);
            bool has_param = false;
            long param = 0;
            std::size_t start = pos_;
            // The parameter is an optional '-' and digits, 10 characters at most counting the
            // sign; "\fs24" gives word "fs" with parameter 24, and a lone '-' gives 0.
            if (pos_ < in_.size() &&
                (in_[pos_] == '-' || std::isdigit(static_cast<unsigned char>(in_[pos_])))) {
                ++pos_;
                while (pos_ < in_.size() && std::isdigit(static_cast<unsigned char>(in_[pos_])) &&
                       pos_ - start < 10)
                    ++pos_;
                param = std::strtol(in_.substr(start, pos_ - start).c_str(), nullptr, 10);
                has_param = true;
            }
            // One space after a control word is its delimiter and is not text.
            if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;
            pending_skip = 0;
            Control(stack.back(), word, has_param, param, &pending_skip);
        }
    }

  private:
    int Hex2() {
        // Returns -1 and consumes nothing when two hex digits are not there.
        if (pos_ + 2 > in_.size()) return -1;
        char buf[3] = {in_[pos_], in_[pos_ + 1], 0};
        if (!std::isxdigit(static_cast<unsigned char>(buf[0])) ||
            !std::isxdigit(static_cast<unsigned char>(buf[1])))
            return -1;
        pos_ += 2;
        return static_cast<int>(std::strtol(buf, nullptr, 16));
    }

    // The paragraph takes the alignment in force at each appended character, so the last one
    // decides. Example: "a{\b b}c" makes three runs.
    void Append(const State& st, char16_t c) {
        RichParagraph& p = out_->paragraphs.back();
        p.align = st.align;
        if (p.runs.empty() || p.runs.back().bold != st.format.bold ||
            p.runs.back().italic != st.format.italic ||
            p.runs.back().underline != st.format.underline ||
            p.runs.back().half_points != st.format.half_points) {
            RichRun run = st.format;
            run.text.clear();
            p.runs.push_back(run);
        }
        p.runs.back().text.push_back(c);
    }

    void Control(State& st, const std::string& w, bool has_param, long param, int* skip_after) {
        static const char* const kSkipped[] = {"fonttbl",
                                               "colortbl",
                                               "stylesheet",
                                               "info",
                                               "pict",
                                               "header",
                                               "footer",
                                               "object",
                                               "fldinst",
                                               "listtable",
                                               "listoverridetable",
                                               "generator",
                                               "themedata",
                                               "latentstyles"};
        for (const char* d : kSkipped)
            if (w == d) {
                // Setting skip on this group's copy means popping the group ends the skipping.
                st.skip = true;
                return;
            }
        // Inside a skipped group every other word is ignored, \par included.
        if (st.skip) return;
        // A word with no parameter or a non-zero one turns on; \b0 turns bold off.
        bool on = !has_param || param != 0;
        if (w == "par") {
            // A new paragraph starts with the current alignment; character formatting carries on
            // in the state.
            out_->paragraphs.emplace_back();
            out_->paragraphs.back().align = st.align;
        } else if (w == "line") {
            Append(st, u'\n');
        } else if (w == "tab") {
            Append(st, u'\t');
        } else if (w == "b") {
            st.format.bold = on;
        } else if (w == "i") {
            st.format.italic = on;
        } else if (w == "ul") {
            st.format.underline = on;
        } else if (w == "ulnone") {
            st.format.underline = false;
        } else if (w == "fs" && has_param && param > 0 && param < 2000) {
            st.format.half_points = static_cast<int>(param);
        } else if (w == "plain") {
            // Resets every character property to a default run's values, the size included.
            st.format = RichRun{};
        } else if (w == "pard") {
            // Only the alignment is reset.
            st.align = RichParagraph::Align::Left;
        } else if (w == "qc") {
            st.align = RichParagraph::Align::Center;
        } else if (w == "qr") {
            st.align = RichParagraph::Align::Right;
        } else if (w == "qj") {
            st.align = RichParagraph::Align::Justify;
        } else if (w == "ql") {
            st.align = RichParagraph::Align::Left;
        } else if (w == "uc" && has_param && param >= 0 && param < 10) {
            st.uc = static_cast<int>(param);
        } else if (w == "u" && has_param) {
            long v = param < 0 ? param + 65536 : param;
            if (v >= 0 && v <= 0xFFFF) Append(st, static_cast<char16_t>(v));
            *skip_after = st.uc;
        } else if (w == "emdash") {
            Append(st, u'\u2014');
        } else if (w == "endash") {
            Append(st, u'\u2013');
        } else if (w == "bullet") {
            Append(st, u'\u2022');
        } else if (w == "lquote") {
            Append(st, u'\u2018');
        } else if (w == "rquote") {
            Append(st, u'\u2019');
        } else if (w == "ldblquote") {
            Append(st, u'\u201C');
        } else if (w == "rdblquote") {
            Append(st, u'\u201D');
        }
    }

    const std::string& in_;
    RichText* out_;
    std::size_t pos_ = 0;
};

}  // namespace

// The runs' text joined with nothing between them.
std::u16string RichParagraph::PlainText() const {
    std::u16string s;
    for (const RichRun& r : runs) s += r.text;
    return s;
}

std::u16string RichText::PlainText() const {
    std::u16string s;
    for (std::size_t i = 0; i < paragraphs.size(); ++i) {
        // Paragraphs are separated by one newline, with none after the last.
        if (i) s.push_back(u'\n');
        s += paragraphs[i].PlainText();
    }
    return s;
}

bool ParseRtf(const std::string& rtf, RichText* out) {
    if (out == nullptr) return false;
    out->paragraphs.clear();
    // Leading whitespace is allowed; anything else before "{\rtf" fails with out left empty.
    std::size_t start = rtf.find_first_not_of(" \t\r\n");
    if (start == std::string::npos || rtf.compare(start, 5, "{\\rtf") != 0) return false;
    std::string bounded = rtf.substr(start, kMaxInput);
    Reader(bounded, out).Run();
    // A trailing empty paragraph after the last \par carries nothing.
    while (out->paragraphs.size() > 1 && out->paragraphs.back().runs.empty())
        out->paragraphs.pop_back();
    // True whenever the header matched, even if the read stopped early at a depth or brace limit.
    return true;
}

}  // namespace platform
